// What a program does around a request of the component with a URL a person typed:
// the credentials written into the URL, a URL that names no usable scheme or host, and
// what a server that refused the request without credentials asked for.
//
// Threads: the functions keep no state of their own; each works on a component that only
// the calling thread uses at the time.
#pragma once

#include "vynIdHTTP.h"

namespace vyn {

// The user information of a URL ("user:password@"), percent-decoded.
struct TvynURLCredentials {
  bool Given = false;        // the URL had user information
  String User;
  bool HasPassword = false;  // a colon followed the user name
  String Password;
};

// Takes the user information out of AURL, which goes on without it.
TvynURLCredentials TakeURLCredentials(String& AURL);

// Makes ACredentials the user name and password of AClient's next requests, answered in
// the scheme the server's challenge offers; credentials not Given make none. A scheme
// object kept from earlier requests (Basic stays with the request) goes, so that nothing
// of earlier credentials reaches the next server.
void UseCredentials(TIdHTTP& AClient, const TvynURLCredentials& ACredentials);

// Raises EIdUnknownProtocol unless AURL begins with http:// or https:// (any case) and
// names a host: the component would take anything else as relative to the URL of its
// previous request and send it to that host.
void CheckAbsoluteURL(const String& AURL);

// The authentication schemes a 401 (AProxy false) or 407 answer offers, the first word
// of each challenge, in order, each once, joined by ", ", control characters escaped;
// empty when it offers none.
String OfferedAuthSchemes(TIdHTTPResponse& AResponse, bool AProxy);

}  // namespace vyn
