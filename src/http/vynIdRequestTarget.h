// What a URL from a server's answer may become before the engine requests it: its text
// when a header line carried it one character per byte, and the same URL without user
// information.
#pragma once

#include "vynIdGlobal.h"

namespace vyn {

// A URL as a header line carries it, one character per byte, made text again: the bytes
// decoded as UTF-8 when they are UTF-8, otherwise every byte above 0x7F as its "%XX"
// escape, so that no byte is lost or changed on its way back into a request line.
String URLFromHeaderBytes(StringView AValue);

// AURL without the user name and password of its authority; the rest as written.
String URLWithoutUserInfo(const String& AURL);

}  // namespace vyn
