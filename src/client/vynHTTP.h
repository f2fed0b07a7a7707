// The HTTP client component as applications place it: TvynIdHTTP with its settings
// published.
//
// Threads: as TvynIdHTTP's (vynHTTP_Client.h): distinct components may run requests on
// different threads at once; one component is used by one thread at a time, and its
// handlers run on the thread of the request.
#pragma once

#include "vynHTTP_Client.h"

namespace vyn {

class TvynHTTP1Client : public TvynIdHTTP {
public:
  using TvynIdHTTP::TvynIdHTTP;
};

}  // namespace vyn
