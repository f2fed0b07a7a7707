#include "vynPublicSuffix.h"

#include <libpsl.h>

namespace vyn {

bool IsPublicSuffix(StringView ADomain) {
  // The built-in list is static data of the library: nothing to load or free.
  return psl_is_public_suffix(psl_builtin(), ToUtf8(ADomain).c_str()) != 0;
}

}  // namespace vyn
