// Stand-in for the platform's public-suffix list (the domains under which anyone may
// register a name: "com", "co.uk", "github.io"), over libpsl and its built-in list.
#pragma once

#include "vynSystem.h"

namespace vyn {

// Whether ADomain (lower case, without a leading dot) is a public suffix. Names the
// list does not know fall under its default rule, so a single label such as "localhost"
// counts as one. IP address texts give nonsense: callers leave them out.
bool IsPublicSuffix(StringView ADomain);

}  // namespace vyn
