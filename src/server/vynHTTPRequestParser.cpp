/*
 * Parses an HTTP/1.1 request head out of a growing input buffer and decodes request bodies sent
 * with a length or in chunks. Parse is called again with all unconsumed input each time more
 * arrives; FScanned keeps how far the search for the blank line got, so each call rescans only new
 * bytes. Checks on the method and target run on partial input too, so a head gets the same status
 * however its bytes are split. A whole head is copied into FStorage and split into fields by
 * ParseHead, and every view in FHead points into that copy. TvynHTTPBodyDecoder is a byte-level
 * state machine that hands back at most one piece of body data per Feed call.
 */
#include "vynHTTPRequestParser.h"

#include <cstring>

namespace vyn {

namespace {

// RFC 9110 tchar.
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // The c != 0 test is needed because strchr also finds the string's terminating NUL.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(std::string_view AText) {
  if (AText.empty()) return false;
  for (unsigned char c : AText) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

std::string_view TrimOWS(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t')) AText.remove_prefix(1);
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t')) AText.remove_suffix(1);
  return AText;
}

// Calls AEach with each trimmed, non-empty element of a comma-separated list.
template <typename F>
void ForEachListItem(std::string_view AList, F AEach) {
  while (!AList.empty()) {
    const size_t comma = AList.find(',');
    std::string_view item = TrimOWS(AList.substr(0, comma));
    // Empty items, as in "close,,keep-alive" or a trailing comma, are skipped.
    if (!item.empty()) AEach(item);
    if (comma == std::string_view::npos) break;
    AList.remove_prefix(comma + 1);
  }
}

// The longest method taken (the registered ones have at most 17 characters).
constexpr size_t MaxMethodLength = 32;

}  // namespace

// Case folding covers ASCII letters only; any other byte must match exactly.
bool SameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
    if (a >= 'A' && a <= 'Z') a |= 0x20;
    if (b >= 'A' && b <= 'Z') b |= 0x20;
    if (a != b) return false;
  }
  return true;
}

// Returns the first matching field; VFound tells a present empty value from a missing field.
std::string_view TvynHTTPRequestHead::Header(std::string_view AName, bool* VFound) const {
  for (const auto& h : Headers) {
    if (SameText(h.Name, AName)) {
      if (VFound) *VFound = true;
      return h.Value;
    }
  }
  if (VFound) *VFound = false;
  return {};
}

void TvynHTTPRequestHead::Clear() {
  Method = Target = Path = Query = {};
  VersionMinor = 1;
  Headers.clear();
  ContentLength = -1;
  Chunked = false;
  KeepAlive = true;
  ExpectContinue = false;
  Upgrade = false;
}

void TvynHTTPRequestParser::Reset() {
  FScanned = 0;
  FErrorStatus = 0;
  // FHead and FStorage stay as they are until the next whole head replaces them.
  FErrorText = "";
}

TvynParseResult TvynHTTPRequestParser::Fail(int AStatus, const char* AText) {
  FErrorStatus = AStatus;
  FErrorText = AText;
  return TvynParseResult::Error;
}

TvynParseResult TvynHTTPRequestParser::Parse(std::string_view AInput, size_t& VConsumed) {
  VConsumed = 0;
  // An error is sticky: every later call fails the same way until Reset.
  if (FErrorStatus != 0) return TvynParseResult::Error;
  // Empty lines before the request line.
  size_t start = 0;
  while (start < AInput.size() && (AInput[start] == '\r' || AInput[start] == '\n')) {
    // A CR must be followed by LF; a CR that is the last byte may still get its LF, so the bytes
    // before it are consumed and the parser waits.
    if (AInput[start] == '\r' && (start + 1 >= AInput.size() || AInput[start + 1] != '\n')) {
      if (start + 1 >= AInput.size()) {  // a CR at the end: wait for its LF
        VConsumed = start;
        FScanned = 0;
        return TvynParseResult::Incomplete;
      }
      return Fail(400, "bare CR");
    }
    ++start;
    // Bounds a run of blank lines by MaxHeaderBytes so that it cannot be read forever.
    if (start > FLimits.MaxHeaderBytes) return Fail(400, "empty lines");
  }
  if (start > 0) {
    // Consume the empty lines now so that the scan position stays relative to the line.
    VConsumed = start;
    FScanned = 0;
    // The blank lines are dropped on their own and Incomplete is returned even if the rest of the
    // head is already there; the request line is parsed on the next call with the remaining input.
    return TvynParseResult::Incomplete;
  }
  // Checks that hold for any part of the head as well as for all of it, so that a head
  // is refused with the same status however it arrives. A method is a short token: bytes
  // that cannot begin a request line (a TLS hello, binary noise) are refused at once.
  for (size_t i = 0; i < AInput.size() && i <= MaxMethodLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(AInput[i]);
    if (c == ' ' && i > 0) break;
    // The method may be at most MaxMethodLength bytes: a 32-byte method followed by a space stops
    // at i == 32 via the break above, while 33 token bytes fail. A leading space fails because
    // IsTokenChar(' ') is false.
    if (!IsTokenChar(c) || i == MaxMethodLength) return Fail(400, "malformed request line");
  }
  // The target so far: from the first space to the next blank, line end or end of input.
  const size_t sp1 = AInput.find(' ');
  if (sp1 != std::string_view::npos) {
    size_t targetEnd = AInput.find_first_of(" \r\n", sp1 + 1);
    if (targetEnd == std::string_view::npos) targetEnd = AInput.size();
    // This is the target's length so far: for "GET /abc" sp1 is 3 and targetEnd 8, giving 4, so a
    // too-long target is refused with 414 before the head ends.
    if (targetEnd - sp1 - 1 > FLimits.MaxTargetLength) return Fail(414, "target too long");
  }
  // The head ends with an empty line: "\n\r\n" or "\n\n".
  size_t pos = FScanned;
  size_t end = std::string_view::npos;
  while (pos < AInput.size()) {
    const void* hit = std::memchr(AInput.data() + pos, '\n', AInput.size() - pos);
    if (!hit) {
      pos = AInput.size();
      break;
    }
    const size_t lf = static_cast<const char*>(hit) - AInput.data();
    if (lf + 1 < AInput.size() && AInput[lf + 1] == '\n') {
      end = lf + 2;
      break;
    }
    if (lf + 2 < AInput.size() && AInput[lf + 1] == '\r' && AInput[lf + 2] == '\n') {
      end = lf + 3;
      break;
    }
    // When the input ends within two bytes after this LF, the blank line may still follow, so the
    // scan resumes from this LF next time: input ending in "\r\n\r" is looked at again.
    if (lf + 2 >= AInput.size()) {
      pos = lf;  // the line after may be the empty one: look again with more
      break;
    }
    pos = lf + 1;
  }
  if (end == std::string_view::npos) {
    FScanned = pos;
    // With no end found, input beyond MaxHeaderBytes is refused now rather than waiting for more.
    if (AInput.size() > FLimits.MaxHeaderBytes) return Fail(431, "head too large");
    return TvynParseResult::Incomplete;
  }
  // The bound includes the closing blank line.
  if (end > FLimits.MaxHeaderBytes) return Fail(431, "head too large");
  // The head is copied so its views stay valid after the caller drops or moves the consumed bytes.
  FStorage.assign(AInput.data(), end);
  FScanned = 0;
  const TvynParseResult result = ParseHead(0, end);
  // VConsumed is set only on success; after an error it stays 0.
  if (result == TvynParseResult::Done) VConsumed = end;
  return result;
}

TvynParseResult TvynHTTPRequestParser::ParseHead(size_t AStart, size_t AEnd) {
  FHead.Clear();
  std::string_view text(FStorage.data() + AStart, AEnd - AStart);
  bool first = true;
  bool sawCL = false, sawTE = false, otherCoding = false;
  int hosts = 0, chunkedCount = 0;
  bool connClose = false, connKeepAlive = false, connUpgrade = false;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A CR is allowed only as the last byte of a line.
    if (line.find('\r') != std::string_view::npos) return Fail(400, "bare CR");
    if (line.empty()) break;  // the end of the head
    if (first) {
      first = false;
      if (!ParseRequestLine(line)) return TvynParseResult::Error;
      continue;
    }
    if (!ParseField(line)) return TvynParseResult::Error;
    // The count is checked after each field is added, so MaxHeaderCount + 1 fields is the first
    // refused.
    if (FHead.Headers.size() > FLimits.MaxHeaderCount) return Fail(431, "too many fields");
    const TvynHTTPHeader& h = FHead.Headers.back();
    if (SameText(h.Name, "content-length")) {
      int64_t value = 0;
      bool any = false;
      bool bad = false;
      // "5, 5" (the same value repeated) is taken; anything else not a number is refused.
      ForEachListItem(h.Value, [&](std::string_view item) {
        int64_t v = 0;
        // At most 18 digits keeps v below 10^18, so v * 10 cannot overflow int64_t.
        if (item.size() > 18) {
          bad = true;  // more than a body could ever be
          return;
        }
        for (char c : item) {
          if (c < '0' || c > '9') {
            bad = true;
            return;
          }
          v = v * 10 + (c - '0');
        }
        if (any && v != value) bad = true;
        value = v;
        any = true;
      });
      if (bad || !any) return Fail(400, "bad Content-Length");
      // Separate Content-Length fields must carry the same value as well.
      if (sawCL && value != FHead.ContentLength) return Fail(400, "disagreeing Content-Length");
      sawCL = true;
      FHead.ContentLength = value;
    } else if (SameText(h.Name, "transfer-encoding")) {
      sawTE = true;
      ForEachListItem(h.Value, [&](std::string_view item) {
        if (SameText(item, "chunked")) ++chunkedCount;
        else otherCoding = true;
      });
    } else if (SameText(h.Name, "host")) {
      ++hosts;
    } else if (SameText(h.Name, "connection")) {
      ForEachListItem(h.Value, [&](std::string_view item) {
        if (SameText(item, "close")) connClose = true;
        else if (SameText(item, "keep-alive")) connKeepAlive = true;
        else if (SameText(item, "upgrade")) connUpgrade = true;
      });
    } else if (SameText(h.Name, "expect")) {
      // Only an Expect value of exactly "100-continue" (any case) is noted; other expectations are
      // ignored.
      if (SameText(h.Value, "100-continue")) FHead.ExpectContinue = true;
    }
  }
  if (first) return Fail(400, "no request line");
  if (sawTE) {
    // A head with Transfer-Encoding is refused for HTTP/1.0 and when Content-Length is also
    // present; otherwise exactly one "chunked" and no other coding is required.
    if (FHead.VersionMinor == 0) return Fail(400, "Transfer-Encoding in HTTP/1.0");
    if (sawCL) return Fail(400, "Content-Length with Transfer-Encoding");
    // Only chunked is implemented, so anything else is 501 and chunked twice is malformed.
    if (otherCoding) return Fail(501, "unknown transfer coding");
    if (chunkedCount != 1) return Fail(400, "bad Transfer-Encoding");
    FHead.Chunked = true;
  }
  // HTTP/1.1 needs exactly one Host field; HTTP/1.0 may omit it but may not repeat it.
  if (FHead.VersionMinor >= 1 && hosts != 1) return Fail(400, hosts ? "several Host fields" : "no Host");
  if (hosts > 1) return Fail(400, "several Host fields");
  // HTTP/1.1 keeps the connection unless "close" is listed; HTTP/1.0 keeps it only with
  // "keep-alive" and no "close".
  FHead.KeepAlive = FHead.VersionMinor >= 1 ? !connClose : (connKeepAlive && !connClose);
  // An upgrade needs both the Connection token and a non-empty Upgrade field.
  FHead.Upgrade = connUpgrade && !FHead.Header("upgrade").empty();
  return TvynParseResult::Done;
}

bool TvynHTTPRequestParser::ParseRequestLine(std::string_view ALine) {
  const size_t sp1 = ALine.find(' ');
  if (sp1 == std::string_view::npos) return Fail(400, "malformed request line"), false;
  const size_t sp2 = ALine.find(' ', sp1 + 1);
  // The request line must hold exactly two spaces, so an empty part or a third space is refused.
  if (sp2 == std::string_view::npos || ALine.find(' ', sp2 + 1) != std::string_view::npos)
    return Fail(400, "malformed request line"), false;
  std::string_view method = ALine.substr(0, sp1);
  std::string_view target = ALine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = ALine.substr(sp2 + 1);
  if (!IsToken(method)) return Fail(400, "bad method"), false;
  if (target.empty()) return Fail(400, "empty target"), false;
  if (target.size() > FLimits.MaxTargetLength) return Fail(414, "target too long"), false;
  for (unsigned char c : target) {
    // Spaces, control bytes, DEL and any byte at or above 0x80 are refused in the target.
    if (c <= 0x20 || c >= 0x7F) return Fail(400, "bad character in target"), false;
  }
  // The version must be exactly eight bytes of the form "HTTP/d.d".
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] < '0' ||
      version[5] > '9' || version[7] < '0' || version[7] > '9')
    return Fail(400, "bad version"), false;
  // A major version other than 1, such as "HTTP/2.0", is 505; any minor other than 0 is taken as
  // 1, so "HTTP/1.9" counts as 1.1.
  if (version[5] != '1') return Fail(505, "version not supported"), false;
  FHead.VersionMinor = version[7] == '0' ? 0 : 1;
  FHead.Method = method;
  FHead.Target = target;
  if (target.front() == '/') {
    const size_t q = target.find('?');
    FHead.Path = target.substr(0, q);
    if (q != std::string_view::npos) FHead.Query = target.substr(q + 1);
  } else if (target == "*") {
    if (method != "OPTIONS") return Fail(400, "asterisk target"), false;
    FHead.Path = target;
  } else if (method == "CONNECT") {
    FHead.Path = target;  // authority form
  } else {
    // Absolute form: the path after the authority.
    const size_t scheme = target.find("://");
    // The absolute form needs a non-empty scheme before "://".
    if (scheme == std::string_view::npos || scheme == 0) return Fail(400, "bad target"), false;
    std::string_view rest = target.substr(scheme + 3);
    const size_t slash = rest.find_first_of("/?");
    if (slash == std::string_view::npos) {
      FHead.Path = "/";
    } else {
      std::string_view pathAndQuery = rest.substr(slash);
      const size_t q = pathAndQuery.find('?');
      FHead.Path = pathAndQuery.substr(0, q);
      if (FHead.Path.empty()) FHead.Path = "/";
      if (q != std::string_view::npos) FHead.Query = pathAndQuery.substr(q + 1);
    }
  }
  return true;
}

bool TvynHTTPRequestParser::ParseField(std::string_view ALine) {
  // A field line beginning with a space or tab is an obsolete folded continuation and is refused.
  if (ALine.front() == ' ' || ALine.front() == '\t') return Fail(400, "obsolete line folding"), false;
  const size_t colon = ALine.find(':');
  if (colon == std::string_view::npos) return Fail(400, "field without colon"), false;
  std::string_view name = ALine.substr(0, colon);
  // The name is not trimmed, so "Host : x" fails here because of the space before the colon.
  if (!IsToken(name)) return Fail(400, "bad field name"), false;
  std::string_view value = TrimOWS(ALine.substr(colon + 1));
  for (unsigned char c : value) {
    // Tabs and bytes at or above 0x80 are allowed in values; other control bytes and DEL are
    // refused.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return Fail(400, "bad character in field"), false;
  }
  FHead.Headers.push_back({name, value});
  return true;
}

// ---- TvynHTTPBodyDecoder ------------------------------------------------------------------

void TvynHTTPBodyDecoder::Start(bool AChunked, uint64_t AContentLength, uint64_t AMaxBody, size_t AMaxTrailerBytes) {
  FChunked = AChunked;
  FMax = AMaxBody;
  FReceived = 0;
  FErrorStatus = 0;
  FMaxTrailer = AMaxTrailerBytes;
  FTrailerBytes = 0;
  FLineBytes = 0;
  FSizeDigits = false;
  if (AChunked) {
    FState = sSize;
    FLeft = 0;
  } else {
    FLeft = AContentLength;
    // A zero Content-Length starts in sDone, so the body ends at once without data.
    FState = AContentLength > 0 ? sLength : sDone;
  }
}

TvynHTTPBodyDecoder::TResult TvynHTTPBodyDecoder::Error(int AStatus) {
  // The error is sticky: later Feed calls return brError without reading.
  FErrorStatus = AStatus;
  FState = sDone;
  return brError;
}

TvynHTTPBodyDecoder::TResult TvynHTTPBodyDecoder::Feed(const char* AData, size_t ASize, size_t& VConsumed,
                                                       const char*& VData, size_t& VSize) {
  VConsumed = 0;
  VData = nullptr;
  VSize = 0;
  if (FErrorStatus) return brError;
  size_t i = 0;
  // Each call returns after at most one piece of body data; the caller drops VConsumed bytes and
  // calls again with the rest.
  while (i < ASize) {
    const char c = AData[i];
    switch (FState) {
      case sDone:
        // Bytes after the body, such as a pipelined request, are left unconsumed.
        VConsumed = i;
        return brDone;
      case sLength: {
        // With FLeft 10 and 4 bytes available, all 4 are handed back, FLeft becomes 6 and brMore
        // asks for the rest.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(FLeft, ASize - i));
        VData = AData + i;
        VSize = take;
        FLeft -= take;
        FReceived += take;
        VConsumed = i + take;
        if (FLeft == 0) {
          FState = sDone;
          return brDone;
        }
        return brMore;
      }
      case sSize: {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') digit = (c | 0x20) - 'a' + 10;
        if (digit >= 0) {
          // This check keeps FLeft * 16 + digit within uint64_t.
          if (FLeft > (UINT64_MAX >> 4)) return Error(413);
          FLeft = FLeft * 16 + static_cast<uint64_t>(digit);
          FSizeDigits = true;
          // Leading zeros count too, so a size line of more than 32 digits is refused.
          if (++FLineBytes > 32) return Error(400);
          ++i;
          break;
        }
        if (!FSizeDigits) return Error(400);
        // A chunk must fit in what is left of FMax: with FMax 100, FReceived 90 and a size of 0x14
        // (20), 20 > 10 gives 413; the std::min keeps the subtraction from wrapping.
        if (FLeft > FMax - std::min(FMax, FReceived)) return Error(413);
        // An extension after ';' or a blank is skipped unread, up to 1024 bytes per line.
        if (c == ';' || c == ' ' || c == '\t') {
          FState = sSizeExt;
        } else if (c == '\r') {
          FState = sSizeLF;
        } else if (c == '\n') {
          // A bare LF also ends the size line; a size of 0 marks the last chunk and leads to the
          // trailer.
          FState = FLeft ? sData : sTrailer;
          FTrailerLineEmpty = true;
          FLineBytes = 0;
        } else {
          return Error(400);
        }
        ++i;
        break;
      }
      case sSizeExt:
        if (++FLineBytes > 1024) return Error(400);
        if (c == '\r') FState = sSizeLF;
        else if (c == '\n') {
          FState = FLeft ? sData : sTrailer;
          FTrailerLineEmpty = true;
          FLineBytes = 0;
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return Error(400);
        ++i;
        break;
      case sSizeLF:
        if (c != '\n') return Error(400);
        FState = FLeft ? sData : sTrailer;
        FTrailerLineEmpty = true;
        FLineBytes = 0;
        ++i;
        break;
      case sData: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(FLeft, ASize - i));
        VData = AData + i;
        VSize = take;
        FLeft -= take;
        FReceived += take;
        // Once the chunk's data is all taken, the CRLF ending it is expected next.
        if (FLeft == 0) FState = sDataCR;
        VConsumed = i + take;
        return brMore;
      }
      case sDataCR:
        if (c == '\r') FState = sDataLF;
        else if (c == '\n') {
          FState = sSize;
          FSizeDigits = false;
          FLineBytes = 0;
        } else return Error(400);
        ++i;
        break;
      case sDataLF:
        if (c != '\n') return Error(400);
        FState = sSize;
        FSizeDigits = false;
        FLineBytes = 0;
        ++i;
        break;
      case sTrailer:
        // Trailer fields are skipped without being parsed, and all their bytes together are
        // bounded by FMaxTrailer; an empty line ends the body.
        if (++FTrailerBytes > FMaxTrailer) return Error(400);
        if (c == '\r') {
          FState = sTrailerLF;
        } else if (c == '\n') {
          if (FTrailerLineEmpty) {
            FState = sDone;
            VConsumed = i + 1;
            return brDone;
          }
          FTrailerLineEmpty = true;
        } else {
          FTrailerLineEmpty = false;
        }
        ++i;
        break;
      case sTrailerLF:
        if (c != '\n') return Error(400);
        if (FTrailerLineEmpty) {
          FState = sDone;
          VConsumed = i + 1;
          return brDone;
        }
        FTrailerLineEmpty = true;
        FState = sTrailer;
        ++i;
        break;
    }
  }
  // All input was used without reaching the end of the body.
  VConsumed = i;
  return FState == sDone ? brDone : brMore;
}

}  // namespace vyn
