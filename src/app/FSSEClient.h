// The SSE client window: a URL, "Get SSE", "Cancel", a log that shows the response body
// as it arrives, exactly as sent, and a status line under it.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FEventsView.h"
#include "FRequestPanel.h"
#include "vynEventSource.h"
#include "vynHTTP.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTemporaryFile;
class QTextCursor;
class QTimer;
class QToolButton;

namespace vyn {

// How a failed "Get SSE" is shown: a modal message box with the error's message. Tests
// replace it to see the message without a box.
using TErrorReport = std::function<void(QWidget* AParent, const QString& AMessage)>;
TErrorReport& ErrorReport();

// Asks for the file to save to (ACaption, AFilter as a file dialog takes them); empty:
// not saved. Tests replace it to save without a dialog.
using TSaveFileAsk = std::function<QString(QWidget* AParent, const QString& ACaption, const QString& AFilter)>;
TSaveFileAsk& SaveFileAsk();

// UTF-8 text of a byte stream that arrives in pieces. A character whose bytes are split
// between two pieces is held back and comes out whole with the next piece; bytes that
// are no UTF-8 come out as U+FFFD.
class TUtf8Pieces {
public:
  // The text of the bytes of APiece (one byte per character, 0 to 255) after what was
  // held back.
  QString Decode(const String& APiece);
  // A character cut short by the end of the stream, as U+FFFD.
  QString Finish();

private:
  QByteArray FHeld;
};

class TForm16 : public QWidget {
public:
  explicit TForm16(QWidget* AParent = nullptr);
  // Ends a running stream and waits for it: the request runs on a thread of its own
  // with this window's client.
  ~TForm16() override;

  // The client, created with the window on first call and destroyed with it.
  TvynHTTP1Client* GetHTTPClient();

  QLabel* Label3;
  QLabel* Label6;
  QPushButton* btnGetSSE;
  QPushButton* btnCancel;
  QLineEdit* txtURL;
  QPlainTextEdit* Log;
  // Under the log: connecting, connected with counts, ended or cancelled with them, or
  // the failure; a long text wraps, taking its lines from the log.
  QLabel* lblStatus;
  // Beside "Log", while a stream runs over https without verifying the server.
  QLabel* lblInsecure;
  // Unfolds the settings under the status line, in a pane that scrolls when the window
  // is too low for them; folded, the window has only the controls above.
  QToolButton* btnSettings;
  QScrollArea* scrSettings;
  QWidget* pnlSettings;
  // The server's certificate is checked against the system's trusted roots, and against
  // the certificates of this PEM file when one is named, and must be the URL host's.
  QLineEdit* txtCAFile;
  QPushButton* btnBrowseCA;
  // Turns that check off for the next stream.
  QCheckBox* chkInsecure;
  // The request: method, headers, body, sign-in, proxy, client certificate, time-outs.
  TRequestPanel* pnlRequest;
  // Holds the log and the events table where they are; what arrives meanwhile waits and
  // shows on resume. Scrolling either away from its end holds that one the same way.
  QToolButton* btnPause;
  // A menu: the body as received, byte for byte, or the events as JSON lines.
  QToolButton* btnSave;
  QAction* actSaveBody;
  QAction* actSaveEvents;
  // Unfolds the events view beside the log; folded, the window is as wide as before.
  QToolButton* btnEvents;
  TEventsView* EventsView;
  // The user's splits, remembered: the log and its status line over the settings; that
  // column beside the events view.
  QSplitter* splitLog;
  QSplitter* splitMain;

  // The URL the window opens with: the demo server's event-stream endpoint.
  static constexpr const char* DefaultURL = "https://localhost:8443/sse.php";
  // The log keeps the most recent lines within both limits (characters as UTF-16 units,
  // so 64 MiB of text); its first line then tells how many older lines were dropped.
  static constexpr int MaxLogLines = 100000;
  static constexpr int MaxLogChars = 32 * 1024 * 1024;
  // How often received text is added to the log and the status line is brought up to
  // date while a stream runs: one display frame.
  static constexpr int FrameMs = 16;
  // Received text waiting for the log beyond this makes the request wait for the next
  // frame, so that a stream faster than the log can show is slowed down, not stored.
  static constexpr int MaxPendingChars = 4 * 1024 * 1024;
  // Of an error status's body, the log shows at most this many characters.
  static constexpr int MaxErrorBodyChars = 64 * 1024;
  // A word of the status line longer than this may break anywhere.
  static constexpr int MaxUnbrokenChars = 40;
  // The window's first size, and the width the events view adds, in heights of the
  // window's font (11 pixels at 100 %: a window of 543 x 449, 605 more with the events).
  static constexpr double WindowWidthEm = 49.4;
  static constexpr double WindowHeightEm = 40.8;
  static constexpr double EventsWidthEm = 55;
  // The names under which the splits are kept in the program's settings.
  static constexpr const char* LogSplitKey = "window/log-split";
  static constexpr const char* MainSplitKey = "window/events-split";
  // Events waiting for the table beyond this make the request wait for the next frame,
  // as text waiting for the log does: a frame's work stays short (a flood of small
  // events would otherwise bring the table a hundred thousand rows at once), so a cancel
  // is seen at once.
  static constexpr size_t MaxPendingEvents = 10000;

  // Writes the stream's body so far (ABody) or its events as JSON lines to AFile; the
  // error's text, empty when saved. With nothing to save, no file is written.
  QString SaveStream(bool ABody, const QString& AFile);
  // Why there is nothing to save of the body (ABody) or the events; empty when there is.
  QString NothingToSave(bool ABody);

  // Whether a "Get SSE" is still running (its request thread has not been collected).
  bool Streaming() const { return FStreaming; }

protected:
  // Closing while a stream runs cancels it and closes the window once the request has
  // ended: the window owns the client that is still inside the call.
  void closeEvent(QCloseEvent* AEvent) override;

private:
  enum class TOutcome { Ended, Cancelled, Failed };

  void btnGetSSEClick();
  void btnCancelClick();
  void btnSettingsToggled(bool AOn);
  void btnBrowseCAClick();
  void btnEventsToggled(bool AOn);
  void SaveClick(bool ABody);
  // Request thread: a block as received, an event, a notice, the answer's headers.
  void OnBlock(TIdBytesView ABytes);
  void OnEvent(const TvynEventStreamEvent& AEvent, TvynEventSourceClock::time_point AArrival);
  void AddNotice(const QString& AText);
  // The answer's headers that keep a stream from arriving as sent, as notices.
  void CheckHeaders();
  // The trust and client certificate of the settings on the client. The client makes
  // its TLS handler once, so a change of them takes a new client.
  void ApplyTrust();
  // Runs on the request thread, once for every piece of the response body.
  void OnSSEMessageEvent(TObject* Sender, const String& aMessage, bool& Cancel);

  // The request thread: the stream from start to end, then StreamEnded on the GUI thread.
  void RunStream(const String& AURL);
  void StreamEnded(TOutcome AOutcome, const QString& AMessage);
  // What the failure of the last stream ended with, for a person; an error status, the
  // server's or a proxy's, also puts its status line and the start of its page into the
  // log, and a 401 or 407 names the schemes asked for.
  QString DescribeEnd(const TvynEventSourceEnd& AEnd);
  // Request thread: AStatus and the start of APage into the log.
  void LogErrorPage(const String& AStatus, const String& APage);
  // Adds the text received since the last frame to the log and updates the status line.
  void ShowPending();
  // Adds ANew to the log, or holds it while the log does not follow.
  void ShowInLog(const QString& ANew);
  bool LogFollows() const;
  void DropOldLines(QTextCursor& ACursor);
  void ShowStreamStatus();
  void ShowStatus(const QString& AText);
  // " (N events, M bytes)" of the stream so far.
  QString Counts();
  // The window's controls in their layouts, the keys, and the names a screen reader reads.
  void LayOut();
  void AddShortcuts();
  // A length of AEm heights of the window's font, in pixels.
  int Em(double AEm) const;

  std::atomic<bool> FCancel{false};
  // From the press of "Get SSE" until its request thread has been joined; "Get SSE" is
  // disabled meanwhile and a press that still gets through is ignored.
  bool FStreaming = false;
  bool FCloseRequested = false;
  std::unique_ptr<TvynHeaderLinesClient> FHTTPClient;
  // Streams with FHTTPClient, without reconnecting; Close from the GUI thread ends it.
  std::unique_ptr<TvynEventSource> FEventSource;
  std::thread FRequest;
  QTimer* FFrameTimer;

  // Shared between the request thread and the GUI thread.
  std::mutex FLock;
  std::condition_variable FDrained;  // FPending was taken by the GUI thread, or a cancel
  QString FPending;                  // text for the log
  std::atomic<bool> FConnected{false};
  int64_t FBytes = 0;
  uint64_t FLastPieceTick = 0;
  int64_t FEvents = 0;  // dispatched by the stream's parser, as the table shows them
  std::vector<TEventRow> FPendingEvents;
  QStringList FPendingNotices;

  // The body and the events of the stream as files for saving: written by the request
  // thread, read by a save, under their lock.
  std::mutex FSaveLock;
  std::unique_ptr<QTemporaryFile> FBodyFile;
  std::unique_ptr<QTemporaryFile> FEventsFile;

  // Request thread only.
  TUtf8Pieces FText;
  // The press: set before the thread starts, read by both threads after.
  TvynEventSourceClock::time_point FStart;
  int64_t FEventNumber = 0;
  double FLastArrival = -1;
  bool FHeadersChecked = false;
  bool FLogHasEntries = false;
  // GUI thread only.
  QString FHost;
  int64_t FDroppedLines = 0;
  QString FHeldText;  // received while the log did not follow
  // What unfolding the settings and the events view added to the window's size.
  QSize FSettingsAdded;
  QSize FEventsAdded;
};

}  // namespace vyn
