/*
 * Collects header lines from a caller's line reader, up to the empty line, under a line limit.
 */
#include "vynIdHeaderBlock.h"

#include "vynIdException.h"
#include "vynIdResourceStrings.h"

namespace vyn {

void ReadHeaderBlock(const std::function<String()>& AReadLine, TStrings& AHeaders, int32_t AMaxLines) {
  for (int32_t lines = 0;; ++lines) {
    const String line = AReadLine();
    if (line.empty()) return;
    // Checked before Add: AMaxLines lines pass, and the next non-empty one raises.
    if (AMaxLines > 0 && lines >= AMaxLines) EIdException::Toss(RSHTTPMaxHeaderLinesExceeded);
    AHeaders.Add(line);
  }
}

}  // namespace vyn
