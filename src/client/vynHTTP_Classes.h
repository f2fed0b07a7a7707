// The proxy record of the HTTP client component.
//
// Threads: as every option record (vynSocket_Classes.h).
#pragma once

#include "vynTCP_Classes.h"

namespace vyn {

class TvynHTTPProxy_Options : public TvynTCPProxy_Options {};

}  // namespace vyn
