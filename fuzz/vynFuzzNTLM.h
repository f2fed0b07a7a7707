// An NTLM scheme taken to its second step as the engine drives it: "TESTDOM\alice" with
// a password, the first 401 answered with the Type 1, then ALine as the server's
// challenge. The scheme's Authentication then reads that challenge.
#pragma once

#include "vynIdAuthentication.h"

namespace vyn::fuzz {

inline void NTLMToSecondStep(TIdAuthentication& AScheme, const String& ALine) {
  AScheme.SetUsername(u"TESTDOM\\alice");
  AScheme.SetPassword(u"s3cret");
  AScheme.AuthParams().Add(u"NTLM");
  AScheme.Next();
  AScheme.Authentication();
  AScheme.AuthParams().Clear();
  AScheme.AuthParams().Add(ALine);
  AScheme.Next();
}

}  // namespace vyn::fuzz
