// What the window's tests share: a scripted server's chunked answers, running the event
// loop until something holds, and a fixture with a window whose errors are collected.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <string>

#include "FSSEClient.h"
#include "vynScriptedPeer.h"

// Messages in failures as text.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }

namespace vyn::test {

inline const char* const ChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

inline QString URLOf(const TScriptedPeer& APeer) {
  return QStringLiteral("http://127.0.0.1:%1/sse.php").arg(APeer.Port());
}

// Runs AAction on the window's thread the next time it processes events.
inline void Post(QObject* AReceiver, std::function<void()> AAction) {
  QMetaObject::invokeMethod(AReceiver, std::move(AAction), Qt::QueuedConnection);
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

// Empties the program's settings (the remembered splits) before a window is made, so
// that each test starts from the window's own layout.
struct TFreshSettings {
  TFreshSettings() { QSettings().clear(); }
};

class WindowTest : public testing::Test {
protected:
  void SetUp() override {
    ErrorReport() = [this](QWidget*, const QString& AMessage) { Errors << AMessage; };
  }
  QStringList LogEntries() const { return Form.Log->toPlainText().split(u'\n'); }
  // Presses "Get SSE" and lets the window run until the stream has ended.
  bool Stream(const QString& AURL) {
    Form.txtURL->setText(AURL);
    Form.btnGetSSE->click();
    return ProcessUntil([this] { return !Form.Streaming(); });
  }

  QStringList Errors;
  TFreshSettings FreshSettings;
  TForm16 Form;
};

}  // namespace vyn::test
