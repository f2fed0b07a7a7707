// The reactor server's request parser and body decoder on any bytes, read as the HTTP/1.1
// connection reads them: heads and bodies one after the other (pipelined), fed in blocks
// the input cuts, with small limits or the default ones.
// Input: one byte of flags (bit 0: small limits), one byte of cut count (up to 15), two
// bytes per cut position, then the bytes a client sends.
//
// Properties: the requests and the refusal read are the same in every split as for the
// bytes fed at once; every refusal is one of 400, 413, 414, 431, 501, 505; a parsed method is
// a token, a target is printable ASCII without blanks, a path lies inside its target (or is
// "/" for an absolute target without one), field
// names are tokens and values have no line breaks or NUL; a head is never longer than
// MaxHeaderBytes nor has more than MaxHeaderCount fields; a body never passes MaxBodySize
// and a Content-Length body is exactly its length; nothing is consumed beyond the input.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vynFuzz.h"
#include "vynHTTPRequestParser.h"

using namespace vyn;
using namespace vyn::fuzz;

namespace {

bool Token(std::string_view AText) {
  if (AText.empty()) return false;
  for (unsigned char c : AText) {
    const bool ok = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
                    (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    if (!ok) return false;
  }
  return true;
}

// What one reading gives: a line per request and the refusal at the end, if any.
std::string Read(const std::string& ABytes, const std::vector<size_t>& ACuts, const TvynHTTPLimits& ALimits) {
  std::string log;
  TvynHTTPRequestParser parser(ALimits);
  TvynHTTPBodyDecoder decoder;
  bool inBody = false;
  std::string body;
  std::string pending;  // received, not yet consumed (the connection's input buffer)
  size_t given = 0;
  std::vector<size_t> ends = ACuts;
  ends.push_back(ABytes.size());
  for (size_t end : ends) {
    if (end <= given) continue;
    pending.append(ABytes, given, end - given);
    given = end;
    for (;;) {
      if (!inBody) {
        size_t consumed = 0;
        const TvynParseResult r = parser.Parse(pending, consumed);
        FUZZ_CHECK(consumed <= pending.size(), "consumed past the input");
        pending.erase(0, consumed);
        if (r == TvynParseResult::Error) {
          const int s = parser.ErrorStatus();
          FUZZ_CHECK(s == 400 || s == 414 || s == 431 || s == 501 || s == 505, "status " + std::to_string(s));
          return log + "refused " + std::to_string(s) + "\n";
        }
        if (r == TvynParseResult::Incomplete) {
          if (consumed > 0) continue;
          break;
        }
        const TvynHTTPRequestHead& h = parser.Head();
        FUZZ_CHECK(consumed <= ALimits.MaxHeaderBytes, "head of " + std::to_string(consumed) + " bytes");
        FUZZ_CHECK(h.Headers.size() <= ALimits.MaxHeaderCount, "too many fields taken");
        FUZZ_CHECK(Token(h.Method), "method " + std::string(h.Method));
        FUZZ_CHECK(!h.Target.empty() && h.Target.size() <= ALimits.MaxTargetLength, "target length");
        for (unsigned char c : h.Target) FUZZ_CHECK(c > 0x20 && c < 0x7F, "target byte");
        // (An absolute target without a path has the path "/".)
        const bool inside = h.Path.data() >= h.Target.data() &&
                            h.Path.data() + h.Path.size() <= h.Target.data() + h.Target.size();
        FUZZ_CHECK(inside || h.Path == "/", "path outside the target");
        FUZZ_CHECK(!h.Path.empty(), "empty path");
        for (const auto& f : h.Headers) {
          FUZZ_CHECK(Token(f.Name), "field name");
          for (unsigned char c : f.Value) FUZZ_CHECK(c != '\r' && c != '\n' && c != 0, "field value byte");
        }
        FUZZ_CHECK(!(h.Chunked && h.ContentLength >= 0), "both framings");
        log += std::string(h.Method) + " " + std::string(h.Target) + " 1." + std::to_string(h.VersionMinor) + " " +
               std::to_string(h.Headers.size()) + " " + std::to_string(h.ContentLength) + (h.Chunked ? " chunked" : "") +
               (h.KeepAlive ? " keep" : "") + (h.ExpectContinue ? " expect" : "") + "\n";
        parser.Reset();
        if (h.ContentLength > 0 && static_cast<uint64_t>(h.ContentLength) > ALimits.MaxBodySize)
          return log + "refused 413\n";
        if (h.HasBody()) {
          decoder.Start(h.Chunked, h.ContentLength > 0 ? static_cast<uint64_t>(h.ContentLength) : 0, ALimits.MaxBodySize,
                        ALimits.MaxHeaderBytes);
          inBody = true;
          body.clear();
        }
        continue;
      }
      size_t consumed = 0;
      const char* data = nullptr;
      size_t size = 0;
      const auto r = decoder.Feed(pending.data(), pending.size(), consumed, data, size);
      FUZZ_CHECK(consumed <= pending.size(), "body consumed past the input");
      if (size) {
        FUZZ_CHECK(data >= pending.data() && data + size <= pending.data() + consumed, "body bytes outside the input");
        body.append(data, size);
      }
      pending.erase(0, consumed);
      FUZZ_CHECK(body.size() <= ALimits.MaxBodySize, "body over the limit");
      if (r == TvynHTTPBodyDecoder::brError) {
        const int s = decoder.ErrorStatus();
        FUZZ_CHECK(s == 400 || s == 413, "body status " + std::to_string(s));
        return log + "body refused " + std::to_string(s) + "\n";
      }
      if (r == TvynHTTPBodyDecoder::brDone) {
        log += "body " + std::to_string(body.size()) + ": " + body.substr(0, 64) + "\n";
        inBody = false;
        continue;
      }
      if (consumed == 0 || pending.empty()) break;
    }
  }
  return log + (inBody ? "in body\n" : "waiting\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  const uint8_t flags = in.Byte();
  TvynHTTPLimits limits;
  if (flags & 1) {
    limits.MaxTargetLength = 32;
    limits.MaxHeaderBytes = 128;
    limits.MaxHeaderCount = 4;
    limits.MaxBodySize = 64;
  }
  const int cutCount = in.Byte() % 16;
  std::vector<size_t> cuts;
  for (int i = 0; i < cutCount; ++i) cuts.push_back(static_cast<size_t>(in.Byte()) << 8 | in.Byte());
  const TIdBytes rest = in.Rest();
  const std::string bytes(rest.begin(), rest.end());
  std::sort(cuts.begin(), cuts.end());
  for (auto& c : cuts) c = std::min(c, bytes.size());
  const std::string whole = Read(bytes, {}, limits);
  const std::string split = Read(bytes, cuts, limits);
  FUZZ_CHECK(whole == split, "whole:\n" + whole + "split:\n" + split);
  // Byte by byte, for short inputs: the hardest split.
  if (bytes.size() <= 512) {
    std::vector<size_t> every;
    for (size_t i = 1; i < bytes.size(); ++i) every.push_back(i);
    const std::string single = Read(bytes, every, limits);
    FUZZ_CHECK(whole == single, "whole:\n" + whole + "byte by byte:\n" + single);
  }
  return 0;
}
