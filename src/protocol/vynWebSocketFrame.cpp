/*
 * Checks whether a close code falls in the ranges a close frame may carry.
 */
#include "vynWebSocketFrame.h"

namespace vyn {

bool WSCloseCodeAllowed(uint16_t ACode) {
  if (ACode >= 3000 && ACode <= 4999) return true;
  // 1004 to 1006 and 1015 fall outside both ranges and are refused.
  return (ACode >= 1000 && ACode <= 1003) || (ACode >= 1007 && ACode <= 1014);
}

}  // namespace vyn
