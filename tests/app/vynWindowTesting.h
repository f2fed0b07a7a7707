// Shared by the window tests: waiting for the window while it processes its events,
// failure messages of texts, and chunks of a scripted peer's answer.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "vynIdGlobal.h"

// Messages in failures as text.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }

namespace vyn::test {

// One chunk of a chunked body.
inline std::string Chunk(const std::string& AData) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", AData.size());
  return size + AData + "\r\n";
}

// Processes window events until ADone holds or AMSec pass; whether it holds. The default
// only catches a hang: a sanitizer build on a busy machine takes many times as long as a
// release build (the 32 MiB log test took over 10 s there).
inline bool ProcessUntil(const std::function<bool()>& ADone, int AMSec = 60000) {
  const uint64_t start = TickCount64();
  while (!ADone()) {
    if (TicksSince(start) > static_cast<uint64_t>(AMSec)) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace vyn::test
