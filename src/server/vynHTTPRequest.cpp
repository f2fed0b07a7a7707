/*
 * Decodes percent-escapes in paths and query texts, finds a query parameter by walking the raw
 * query pair by pair and decoding each name before comparing it, and readies a request object for
 * the next request on the same connection.
 */
#include "vynHTTPRequest.h"

namespace vyn {

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // OR-ing 0x20 folds 'A'..'F' onto 'a'..'f', so both cases give 10..15; other bytes give -1.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}
}  // namespace

void PercentDecode(std::string_view AText, std::string& VOut, bool APlusIsSpace) {
  VOut.clear();
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    // Only a '%' followed by two hex digits is decoded: "%41" becomes 'A' and i skips both digits,
    // while "%4" or "%zz" are copied byte for byte.
    if (c == '%' && i + 2 < AText.size()) {
      const int hi = HexValue(AText[i + 1]), lo = HexValue(AText[i + 2]);
      if (hi >= 0 && lo >= 0) {
        VOut.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    VOut.push_back(APlusIsSpace && c == '+' ? ' ' : c);
  }
}

std::string TvynHTTPRequest::QueryParam(std::string_view AName, bool* VFound) const {
  std::string_view query = FHead->Query;
  std::string name, value;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    PercentDecode(pair.substr(0, eq), name, true);
    if (name == AName) {
      if (VFound) *VFound = true;
      // A name without '=' ("a&b=1" asked for "a") is found with an empty value.
      if (eq != std::string_view::npos) PercentDecode(pair.substr(eq + 1), value, true);
      return value;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (VFound) *VFound = false;
  return {};
}

void TvynHTTPRequest::Reset() {
  FPath.clear();
  FPathRest = {};
  // A buffer grown past 64 KiB by a large body is released by swapping with an empty string, so
  // the connection does not keep it for later requests; smaller ones keep their storage.
  if (FBody.capacity() > 64 * 1024) std::string().swap(FBody);
  FBody.clear();
  FBodyComplete = false;
  FOnBodyData = nullptr;
  FOnBodyEnd = nullptr;
}

}  // namespace vyn
