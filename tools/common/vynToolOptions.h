// What the command-line programs share: the options that set up the component for the
// connection they make (header lines, credentials, token sources, redirects, TLS, the
// traffic log, the proxy and the connect time-out), reading numbers and seconds, failing
// with a message and status, writing to standard output, and a deadline for --max-time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vynHTTP.h"
#include "vynHTTP_JWT_Client.h"
#include "vynHTTP_OAuth2_Client.h"
#include "vynRequestHeaders.h"

namespace tool {

// Exit status of a command line the program cannot take.
constexpr int ExitUsage = 2;

// The program's name begins its messages; AUsage follows a message about bad usage.
void SetProgram(std::string AName, std::string AUsage);
const std::string& ProgramName();
const std::string& ProgramUsage();

// Writes "NAME: AMessage" to standard error (and the usage after it for ExitUsage) and
// exits with AStatus.
[[noreturn]] void Fail(const std::string& AMessage, int AStatus);
// "NAME: AMessage" on standard error.
void Tell(const std::string& AMessage);

// AOption's value as a whole number from AMinimum up; bad usage otherwise.
int ParseInt(const std::string& AOption, const char* AText, long AMinimum = 0,
             const char* AWhat = "a number of milliseconds");
// AOption's value as a positive number of seconds, fractions allowed; bad usage otherwise.
double ParseSeconds(const std::string& AOption, const char* AText);

// Writes all of AData to standard output; false when the output is gone.
bool WriteAll(const uint8_t* AData, size_t ALength);

// The help lines of the shared options, in the order the programs list them: the
// connect time-out; the header lines; then credentials, redirects, TLS, the trace, the
// proxy and the token sources.
extern const char* const ConnectTimeoutHelp;
extern const char* const HeaderHelp;
extern const char* const ConnectionHelp;

// The component with the header lines a person gives; a line it cannot use, or a proxy
// URL, is bad usage.
class TToolClient : public vyn::TvynHeaderLinesClient {
public:
  void AddHeader(const std::string& ALine);
  void AddImpliedHeader(const std::string& AName, const std::string& AValue);
  void SetProxy(const std::string& AURL);
  // The environment's proxy for a request to AURL, ANoProxy instead of no_proxy.
  void UseEnvironmentProxy(const vyn::String& AURL, const std::optional<std::string>& ANoProxy);
};

// The shared options and the component they set up. The token sources come before the
// component, which refers to them until it is destroyed.
class TConnectionOptions {
public:
  vyn::TvynHTTPComponentClient_JWT JWT;
  vyn::TvynHTTPComponentClient_OAuth2 OAuth2;
  TToolClient Client;

  TConnectionOptions();

  // When AArgs[AIndex] is a shared option, takes it (and its value: AIndex moves on to
  // it) and answers true.
  bool Take(const std::vector<std::string>& AArgs, size_t& AIndex);
  // After the whole command line: refuses options that do not go together, takes the
  // credentials out of AURL (asking for a missing password on the terminal), wires the
  // token sources and the proxy, the one given or the environment's for a request to
  // AProxyFor (an http or https URL).
  void Apply(vyn::String& AURL, const vyn::String& AProxyFor);

  // --max-redirs: -1 for no limit.
  int MaxRedirs() const { return FMaxRedirs; }

private:
  // How credentials are sent: in the first scheme the server offers that the library
  // knows, as Basic with the first request, or only in answer to one scheme's challenge.
  enum class TAuthMode { amOffered, amBasic, amOnly };

  std::optional<std::string> FJWTKey;
  bool FVerify = true;
  int FMaxRedirs;
  std::string FUser;
  std::string FPassword;
  bool FHasPassword = false;
  bool FCurrentUser = false;  // -u :
  TAuthMode FAuthMode = TAuthMode::amOffered;
  vyn::String FOnlyScheme;
  std::optional<std::string> FProxyURL;  // "" for none, not even the environment's
  std::optional<std::string> FNoProxy;
  std::optional<std::string> FProxyUser;
};

// --max-time: after ASeconds, AEnd runs, and again every 100 ms (a connection still
// being made has no socket to shut down yet) until the deadline is destroyed, which
// waits for the thread.
class TDeadline {
public:
  TDeadline(double ASeconds, std::function<void()> AEnd);
  ~TDeadline();
  TDeadline(const TDeadline&) = delete;
  TDeadline& operator=(const TDeadline&) = delete;

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FDone = false;
  std::thread FThread;
};

}  // namespace tool
