// The HTTP/1.1 request parser of the reactor's server: the head (request line and header
// fields) of one request, taken from the bytes received so far, and the body's framing
// (TvynHTTPBodyDecoder: Content-Length or chunked). Both work on bytes, never block, keep
// no partial input of their own and refuse what RFC 9112 refuses, each with the status the
// server answers:
//   400  malformed request line or field, a field without a colon or with white space
//        before it, obsolete line folding, a bad or disagreeing Content-Length, both
//        Content-Length and Transfer-Encoding, no Host (HTTP/1.1) or several, a bad chunk
//   414  a request target longer than MaxTargetLength
//   431  a head longer than MaxHeaderBytes or with more than MaxHeaderCount fields
//   413  a body over MaxBodySize (for chunked bodies, as soon as the chunks pass it)
//   501  a transfer coding other than chunked
//   505  a version other than HTTP/1.0 and HTTP/1.1
// Line ends are CRLF; a bare LF is taken as one (as the usual servers do); a bare CR is
// refused. The parsed head's texts are views into the parser's own copy of the head, so
// they stay valid until the next head is parsed; a parser reuses its storage from request
// to request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyn {

struct TvynHTTPLimits {
  size_t MaxTargetLength = 8 * 1024;
  size_t MaxHeaderBytes = 16 * 1024;  // request line and fields together
  size_t MaxHeaderCount = 100;
  uint64_t MaxBodySize = 1024 * 1024;
};

struct TvynHTTPHeader {
  std::string_view Name;
  std::string_view Value;  // without surrounding white space
};

// ASCII case-insensitive comparison, for field names and tokens.
bool SameText(std::string_view A, std::string_view B);

struct TvynHTTPRequestHead {
  std::string_view Method;
  std::string_view Target;  // as sent
  std::string_view Path;    // Target up to '?' (origin form); "*" or the authority otherwise
  std::string_view Query;   // after '?', without it; empty when none
  int VersionMinor = 1;     // HTTP/1.<minor>
  std::vector<TvynHTTPHeader> Headers;
  // From the fields:
  int64_t ContentLength = -1;  // -1: none
  bool Chunked = false;
  bool KeepAlive = true;        // the client's wish: 1.1 unless "close", 1.0 only with "keep-alive"
  bool ExpectContinue = false;  // Expect: 100-continue
  bool Upgrade = false;         // Connection: upgrade with an Upgrade field
  // The value of the first field named AName, or an empty view (VFound false when asked).
  std::string_view Header(std::string_view AName, bool* VFound = nullptr) const;
  bool HasBody() const { return Chunked || ContentLength > 0; }
  void Clear();
};

enum class TvynParseResult { Incomplete, Done, Error };

class TvynHTTPRequestParser {
public:
  explicit TvynHTTPRequestParser(const TvynHTTPLimits& ALimits = {}) : FLimits(ALimits) {}
  void SetLimits(const TvynHTTPLimits& ALimits) { FLimits = ALimits; }
  const TvynHTTPLimits& Limits() const { return FLimits; }

  // Looks for a whole head at the start of AInput (all the bytes received and not yet
  // consumed; called again with more when Incomplete). Done: VConsumed is the head's
  // length and Head() is filled. Error: ErrorStatus() says the answer. Empty lines before
  // a request line are skipped (RFC 9112, 2.2).
  TvynParseResult Parse(std::string_view AInput, size_t& VConsumed);
  const TvynHTTPRequestHead& Head() const { return FHead; }
  int ErrorStatus() const { return FErrorStatus; }
  // A short reason for the error, for a log.
  const char* ErrorText() const { return FErrorText; }
  // Forgets the scan position; the next Parse starts a new request.
  void Reset();

private:
  TvynParseResult Fail(int AStatus, const char* AText);
  TvynParseResult ParseHead(size_t AStart, size_t AEnd);
  bool ParseRequestLine(std::string_view ALine);
  bool ParseField(std::string_view ALine);

  TvynHTTPLimits FLimits;
  TvynHTTPRequestHead FHead;
  std::string FStorage;  // the head's bytes, which the views point into
  size_t FScanned = 0;   // bytes of the input already searched for the head's end
  int FErrorStatus = 0;
  const char* FErrorText = "";
};

// The body's framing, fed the bytes after the head. Chunked bodies are decoded where they
// lie: each call hands out the data as views of the input; chunk extensions are ignored,
// trailer fields are read and dropped (counted against MaxHeaderBytes).
class TvynHTTPBodyDecoder {
public:
  enum TResult { brMore, brDone, brError };
  // A body of AContentLength bytes, or chunked when AChunked; AMaxBody bytes at most.
  void Start(bool AChunked, uint64_t AContentLength, uint64_t AMaxBody, size_t AMaxTrailerBytes = 16 * 1024);
  // Decodes from AData: VConsumed bytes taken, VData/VSize the body bytes among them (at
  // most one piece per call: call again while brMore consumed something). brDone when the
  // body has ended (VConsumed stops at its end); brError with ErrorStatus (400 or 413).
  TResult Feed(const char* AData, size_t ASize, size_t& VConsumed, const char*& VData, size_t& VSize);
  bool Done() const { return FState == sDone; }
  uint64_t Received() const { return FReceived; }
  int ErrorStatus() const { return FErrorStatus; }
  // What is still to come of a Content-Length body (0 for chunked bodies).
  uint64_t Remaining() const { return FChunked ? 0 : FLeft; }

private:
  enum TState { sLength, sSize, sSizeExt, sSizeLF, sData, sDataCR, sDataLF, sTrailer, sTrailerLF, sDone };
  TResult Error(int AStatus);
  TState FState = sDone;
  bool FChunked = false;
  uint64_t FLeft = 0;
  uint64_t FMax = 0;
  uint64_t FReceived = 0;
  size_t FLineBytes = 0;
  size_t FMaxTrailer = 0;
  size_t FTrailerBytes = 0;
  bool FSizeDigits = false;
  bool FTrailerLineEmpty = true;
  int FErrorStatus = 0;
};

}  // namespace vyn
