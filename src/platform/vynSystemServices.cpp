/*
 * Fills buffers from the kernel's random source, builds version 4 GUID text from sixteen of those
 * bytes, and starts xdg-open on a URL without waiting for it. CreateGUIDText throws whenever
 * RandomBytes does.
 */
#include "vynSystemServices.h"

#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace vyn {

void RandomBytes(uint8_t* ABuffer, size_t ASize) {
  while (ASize > 0) {
    // getrandom may return fewer bytes than asked, so the loop advances by n and asks again for
    // the rest.
    const ssize_t n = ::getrandom(ABuffer, ASize, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Exception(u"The system's random source failed: " + FromUtf8(std::strerror(errno)));
    ABuffer += n;
    ASize -= static_cast<size_t>(n);
  }
}

String CreateGUIDText() {
  uint8_t b[16];
  RandomBytes(b, sizeof b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  String text = u"{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += u'-';
    text += IntToHex(b[i], 2);
  }
  return text + u"}";
}

bool OpenURL(const String& AURL) {
  const std::string url = ToUtf8(AURL);
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // A nonzero result means the program could not be started, so no reaping thread is created.
  if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  // Reaped in the background so that no zombie is left, however long it runs.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace vyn
