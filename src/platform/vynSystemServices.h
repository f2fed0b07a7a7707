// Services the operating system offers programs: random bytes, GUIDs, and opening a
// URL with the user's default handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vynSysUtils.h"

namespace vyn {

// ASize bytes from the kernel's random source (getrandom). Raises Exception when the
// source fails, which it does not once the system has booted.
void RandomBytes(uint8_t* ABuffer, size_t ASize);

// A new random (version 4) GUID in its text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// upper-case hexadecimal.
String CreateGUIDText();

// Asks the desktop to open AURL with its default handler: runs "xdg-open AURL" without a
// shell, found through PATH, and does not wait for it (the handler may run as long as
// the user keeps it open). Whether the program could be started.
bool OpenURL(const String& AURL);

}  // namespace vyn
