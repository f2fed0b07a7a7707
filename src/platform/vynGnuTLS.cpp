#include "vynGnuTLS.h"

#include <mutex>

#include "vynDynLibs.h"

namespace vyn {

namespace {

TGnuTLS GGnuTLS;
String GLoadError;

// The library stays loaded until the process ends: sessions, credentials and keys made
// through it may outlive any owner that could unload it.
String Load() {
  const String file = DynLibraryFile("VYN_GNUTLS_LIBRARY", u"libgnutls.so.30");
  const TLibHandle library = LoadDynLibrary(file);
  if (!library) return u"cannot load " + file + u" (" + DynLibError() + u")";
  TGnuTLS entries;
  const char* missing = nullptr;
#define VYN_GNUTLS_LOAD(AName) \
  if (!missing && !GetDynProc(library, #AName, entries.AName)) missing = #AName;
  VYN_GNUTLS_ENTRIES(VYN_GNUTLS_LOAD)
#undef VYN_GNUTLS_LOAD
  gnutls_free_function* freeFunction = nullptr;  // the variable's address
  if (!missing && !(GetDynProc(library, "gnutls_free", freeFunction) && *freeFunction)) missing = "gnutls_free";
  if (missing) return file + u" has no " + FromUtf8(missing);
  entries.gnutls_free = *freeFunction;
  GGnuTLS = entries;
  return String();
}

}  // namespace

bool LoadGnuTLS() {
  static std::once_flag once;
  std::call_once(once, [] { GLoadError = Load(); });
  return GLoadError.empty();
}

String GnuTLSLoadError() { return LoadGnuTLS() ? String() : GLoadError; }

const TGnuTLS& GnuTLS() { return GGnuTLS; }

}  // namespace vyn
