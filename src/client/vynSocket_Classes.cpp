/*
 * Implements copying of the socket layer's option records and hands the OpenSSL options to the
 * library binding. Each Assign copies fields only from a source of its own class or a subclass,
 * and passes any other source to its base class. Nested records are copied into the owned objects
 * and never replaced.
 */
#include "vynSocket_Classes.h"

#include "vynIdSSLOpenSSLHeaders.h"

namespace vyn {

void TvynSocketOpenSSL_Options::Assign(const TPersistent* ASource) {
  // dynamic_cast accepts subclasses too, so a TvynOpenSSLClient_Options source is copied here.
  if (auto source = dynamic_cast<const TvynSocketOpenSSL_Options*>(ASource)) {
    FAPIVersion = source->FAPIVersion;
    FLibPath = source->FLibPath;
    FLibPathCustom = source->FLibPathCustom;
    return;
  }
  TPersistent::Assign(ASource);
}

void PrepareOpenSSL(const TvynSocketOpenSSL_Options& AOptions) {
  switch (AOptions.APIVersion()) {
    // Each generation sets the binding's own index for it.
    case oslAPI_1_0: OpenSSLAPIVersion = 0; break;
    case oslAPI_1_1: OpenSSLAPIVersion = 1; break;
    case oslAPI_3_0: OpenSSLAPIVersion = 2; break;
  }
  switch (AOptions.LibPath()) {
    case oslpDefaultFolder: SetSSLLibPath(ProgramFolder()); break;
    case oslpCustomPath: SetSSLLibPath(AOptions.LibPathCustom()); break;
    // oslpNone leaves whatever path the binding already has.
    case oslpNone: break;
  }
}

void TvynSocketSChannel_Options::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynSocketSChannel_Options*>(ASource)) {
    FCertHash = source->FCertHash;
    FCertStoreName = source->FCertStoreName;
    FCertStorePath = source->FCertStorePath;
    FCipherList = source->FCipherList;
    return;
  }
  TPersistent::Assign(ASource);
}

void TvynSocketTLS_Options_Base::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynSocketTLS_Options_Base*>(ASource)) {
    FCertFile = source->FCertFile;
    FKeyFile = source->FKeyFile;
    FPassword = source->FPassword;
    FRootCertFile = source->FRootCertFile;
    FVersion = source->FVersion;
    FVerifyCertificate = source->FVerifyCertificate;
    FVerifyDepth = source->FVerifyDepth;
    return;
  }
  TPersistent::Assign(ASource);
}

// All nested records exist from construction, so the accessors never return null.
TvynSocketTLS_Options::TvynSocketTLS_Options()
    : FALPNProtocols(std::make_unique<TStringList>()),
      FOpenSSL_Options(std::make_unique<TvynOpenSSLClient_Options>()),
      FSChannel_Options(std::make_unique<TvynSChannelClient_Options>()) {}

void TvynSocketTLS_Options::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynSocketTLS_Options*>(ASource)) {
    FIOHandler = source->FIOHandler;
    // Copied into the owned list and record, so pointers handed out earlier keep pointing at the
    // current values.
    FALPNProtocols->Assign(source->FALPNProtocols.get());
    FOpenSSL_Options->Assign(source->FOpenSSL_Options.get());
    return;
  }
  // Reached only for a source that is not a TvynSocketTLS_Options; the base copies it if it is one
  // of its own.
  TvynSocketTLS_Options_Base::Assign(ASource);
}

void TvynSocketProxy_Options::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynSocketProxy_Options*>(ASource)) {
    FEnabled = source->FEnabled;
    FHost = source->FHost;
    FPort = source->FPort;
    FUsername = source->FUsername;
    FPassword = source->FPassword;
    FProxyType = source->FProxyType;
    return;
  }
  TPersistent::Assign(ASource);
}

}  // namespace vyn
