// The SSE client window under load: opens the window on a paced event stream (the demo
// server's /events with a rate) and reads back, four times a second, the newest event
// the log shows and how long ago the server made it, with this process's CPU time and
// resident memory. Prints one line of figures at the end.
//
//   vyn_window_bench URL RATE SECONDS [--events-view]
//
// URL is the stream (RATE events a second for SECONDS seconds); the window runs on
// whatever Qt platform the environment names (a virtual display, or offscreen). With
// --events-view the events view is open beside the log, its table following too.
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FSSEClient.h"

namespace {

int64_t MonotonicMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// User and system time of this process, in microseconds.
int64_t CPUMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct TShown {
  int64_t Id = 0;
  int64_t MadeUs = 0;
};

// The newest whole event in the log: an "id:" line, a "data: t_us=" line and the blank
// line that ends it. A piece can end inside an event; that event is not counted yet.
TShown NewestEvent(const QPlainTextEdit& ALog) {
  QTextBlock block = ALog.document()->lastBlock();
  for (int looked = 0; block.isValid() && looked < 16; ++looked, block = block.previous()) {
    if (!block.text().isEmpty()) continue;
    const QTextBlock data = block.previous();
    const QTextBlock id = data.previous();
    if (!data.isValid() || !id.isValid() || !data.text().startsWith("data: t_us=") || !id.text().startsWith("id: "))
      continue;
    return {id.text().mid(4).toLongLong(), data.text().mid(11).toLongLong()};
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const bool eventsView = argc == 5 && std::string(argv[4]) == "--events-view";
  if (argc != 4 && !eventsView) {
    std::fprintf(stderr, "usage: vyn_window_bench URL RATE SECONDS [--events-view]\n");
    return 2;
  }
  const QString url = QString::fromUtf8(argv[1]);
  const int64_t rate = std::atoll(argv[2]);
  const int64_t seconds = std::atoll(argv[3]);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  vyn::ErrorReport() = [](QWidget*, const QString& AMessage) {
    std::fprintf(stderr, "vyn_window_bench: the stream failed: %s\n", qPrintable(AMessage));
  };
  vyn::TForm16 form;
  form.show();
  form.txtURL->setText(url);
  if (eventsView) form.btnEvents->click();

  const int64_t total = rate * seconds;
  int64_t start = 0;
  int64_t cpuStart = 0;
  TShown atEnd;            // the newest event shown when the last one was due
  int64_t lagAtEndMs = -1;
  int64_t worstLagMs = 0;  // after the first second
  double peakMiB = 0;
  QTimer sample;
  QObject::connect(&sample, &QTimer::timeout, [&] {
    const int64_t now = MonotonicMicroseconds();
    const TShown shown = NewestEvent(*form.Log);
    peakMiB = std::max(peakMiB, ResidentMiB());
    if (shown.Id == 0) return;
    const int64_t lagMs = (now - shown.MadeUs) / 1000;
    if (now - start > 1000000) worstLagMs = std::max(worstLagMs, lagMs);
    // The last sample before the last event was due (events are due up to SECONDS).
    if (now - start <= seconds * 1000000) {
      atEnd = shown;
      lagAtEndMs = lagMs;
    }
  });
  QObject::connect(&sample, &QTimer::timeout, [&] {
    if (!form.Streaming() || MonotonicMicroseconds() - start > (seconds + 30) * 1000000) application.quit();
  });
  QTimer::singleShot(0, [&] {
    start = MonotonicMicroseconds();
    cpuStart = CPUMicroseconds();
    form.btnGetSSE->click();
    sample.start(250);
  });
  application.exec();
  const double elapsed = static_cast<double>(MonotonicMicroseconds() - start) / 1e6;
  const double cpu = static_cast<double>(CPUMicroseconds() - cpuStart) / 1e6;
  const TShown last = NewestEvent(*form.Log);
  // rate, events made, last shown, shown a second up to the end, lag at the end, worst
  // lag, CPU share of one core, peak resident memory, how the stream ended
  std::printf("%lld %lld %lld %.0f %lld %lld %.0f %.1f %s\n", static_cast<long long>(rate),
              static_cast<long long>(total), static_cast<long long>(last.Id),
              static_cast<double>(atEnd.Id) / static_cast<double>(seconds), static_cast<long long>(lagAtEndMs),
              static_cast<long long>(worstLagMs), 100.0 * cpu / elapsed, peakMiB,
              qPrintable(form.lblStatus->text().replace(' ', '_')));
  return last.Id == total ? 0 : 1;
}
