/*
 * Fetches a server-sent event stream on a worker thread and shows the raw body in a log, the
 * parsed events in a table, and the counts in a status line. A press of "Get SSE" resolves and
 * checks the request, sets the trust, opens temporary spool files and starts RunStream on
 * FRequest. On that thread the client's callbacks decode pieces into FPending and queue event rows
 * and notices under FLock; they also append the body and the JSON lines to the spools under
 * FSaveLock. Every 16 ms a GUI timer swaps out the pending data and notifies FDrained, which lets
 * a request thread that is waiting for room go on. The end of the request is posted back to the
 * GUI thread, where StreamEnded joins the thread before another press can start one.
 */
#include "FSSEClient.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QShortcut>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cstdlib>

#include "vynEventStreamReport.h"
#include "vynRequestSetup.h"

namespace vyn {

// A function-local static, built on the first call and returned by reference so that a test can
// assign another reporter; the default blocks in a modal box parented to AParent until Ok is
// pressed.
TErrorReport& ErrorReport() {
  static TErrorReport report = [](QWidget* AParent, const QString& AMessage) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), AMessage, QMessageBox::Ok, AParent);
    // The message holds the server's text: shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  };
  return report;
}

// Replaceable in the same way; the default returns the chosen path, or an empty string when the
// dialog is cancelled.
TSaveFileAsk& SaveFileAsk() {
  static TSaveFileAsk ask = [](QWidget* AParent, const QString& ACaption, const QString& AFilter) {
    return QFileDialog::getSaveFileName(AParent, ACaption, QString(), AFilter);
  };
  return ask;
}

// ---- Text of the stream ------------------------------------------------------------------------

namespace {

// The bytes of a UTF-8 sequence that AByte begins; 1 for a byte that begins none.
int SequenceLength(uint8_t AByte) {
  // Bytes below 0xC2 are ASCII, continuation bytes or the overlong leads 0xC0 and 0xC1, and all
  // count as 1; 0xC2–0xDF lead 2 bytes, 0xE0–0xEF lead 3 and 0xF0–0xF4 lead 4; 0xF5 and above
  // begin no valid sequence.
  if (AByte < 0xC2) return 1;
  if (AByte < 0xE0) return 2;
  if (AByte < 0xF0) return 3;
  return AByte < 0xF5 ? 4 : 1;
}

}  // namespace

// Example: with nothing held, a piece of 'A' followed by the first two bytes of a three-byte
// character gives size 3; i=2 is a continuation byte and is skipped; i=1 is the lead with length
// 3, and 1+3 > 3, so complete=1. Only "A" is decoded and two bytes stay held. When the third byte
// arrives, the scan reaches the lead at i=0 with 0+3 = 3, so all three decode as one character.
QString TUtf8Pieces::Decode(const String& APiece) {
  const qsizetype held = FHeld.size();
  FHeld.resize(held + static_cast<qsizetype>(APiece.size()));
  // The piece carries one byte per UTF-16 unit, so narrowing each unit to char gives back the
  // received byte.
  std::transform(APiece.begin(), APiece.end(), FHeld.data() + held, [](char16_t c) { return static_cast<char>(c); });
  // A sequence begun in the last three bytes and not complete waits for the next piece.
  const qsizetype size = FHeld.size();
  qsizetype complete = size;
  // The scan goes back at most three bytes, because an unfinished sequence of at most four bytes
  // has at most three present. It stops at the first byte that is not a continuation byte. If the
  // last three bytes are all continuation bytes, complete stays at size and fromUtf8 turns them
  // into U+FFFD.
  for (qsizetype i = size - 1; i >= 0 && i >= size - 3; --i) {
    const auto byte = static_cast<uint8_t>(FHeld[i]);
    if ((byte & 0xC0) == 0x80) continue;
    if (i + SequenceLength(byte) > size) complete = i;
    break;
  }
  QString text = QString::fromUtf8(FHeld.constData(), complete);
  FHeld.remove(0, complete);
  return text;
}

// At most three bytes of one unfinished sequence can be held here. They become a single U+FFFD,
// and clearing FHeld leaves the decoder empty for any later use.
QString TUtf8Pieces::Finish() {
  if (FHeld.isEmpty()) return QString();
  FHeld.clear();
  return QString(QChar::ReplacementCharacter);  // one character cut short
}

// Counts events by the event-stream framing: a blank line ends an event only if the event had a
// non-comment line. CR, LF and CR LF each end a line, and FAfterCR carries over between pieces, so
// a CR at the end of one piece and an LF at the start of the next end one line. Example: "data:
// x\n\n" sets FEventHasFields on its first line end and counts one event on the blank line. ":
// ping\n\n" is a comment, so its blank line counts nothing.
void TEventCounter::Add(const String& APiece) {
  for (const char16_t c : APiece) {
    if (c == u'\n' && FAfterCR) {  // the LF of a CR LF
      FAfterCR = false;
      continue;
    }
    FAfterCR = c == u'\r';
    if (c != u'\r' && c != u'\n') {
      // The post-increment tests for the first character of a line; a line that begins with ':' is
      // a comment and does not make the event count.
      if (FLineLength++ == 0) FLineIsComment = c == u':';
      continue;
    }
    if (FLineLength == 0) {
      if (FEventHasFields) ++FEvents;
      FEventHasFields = false;
    } else if (!FLineIsComment) {
      FEventHasFields = true;
    }
    FLineLength = 0;
  }
}

// ---- The window --------------------------------------------------------------------------------

namespace {

// Sets the geometry and returns the same pointer with its own type, so that creating and placing a
// control is one assignment.
template <class TControl>
TControl* Place(TControl* AControl, int ALeft, int ATop, int AWidth, int AHeight) {
  AControl->setGeometry(ALeft, ATop, AWidth, AHeight);
  return AControl;
}

}  // namespace

// Every control gets a fixed pixel geometry. The events view and the settings panel start hidden,
// beyond the first 543 × 449 area, and btnEventsToggled and Relayout grow the window to show them.
TForm16::TForm16(QWidget* AParent) : QWidget(AParent) {
  setWindowTitle(QStringLiteral("SSE Client"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  resize(543, 449);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
  setAutoFillBackground(true);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);

  Label3 = Place(new QLabel(QStringLiteral("URL:"), this), 114, 8, 23, 13);
  Label6 = Place(new QLabel(QStringLiteral("Log"), this), 22, 56, 17, 13);
  btnGetSSE = Place(new QPushButton(QStringLiteral("Get SSE"), this), 24, 25, 75, 25);
  btnCancel = Place(new QPushButton(QStringLiteral("Cancel"), this), 441, 25, 75, 25);
  txtURL = Place(new QLineEdit(QString::fromLatin1(DefaultURL), this), 114, 27, 295, 21);
  Log = Place(new QPlainTextEdit(this), 24, 75, 492, 350);
  lblStatus = Place(new QLabel(this), 24, 429, 492, 16);
  lblStatus->setWordWrap(true);
  // It shows the server's text (a status line): as it is, never as markup.
  lblStatus->setTextFormat(Qt::PlainText);
  lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblInsecure = Place(new QLabel(QStringLiteral("Not verified: certificate not checked"), this), 50, 56, 212, 13);
  QPalette warning = lblInsecure->palette();
  warning.setColor(QPalette::WindowText, Qt::red);
  lblInsecure->setPalette(warning);
  lblInsecure->hide();
  btnSettings = Place(new QToolButton(this), 441, 53, 75, 19);
  btnSettings->setText(QStringLiteral("Settings"));
  btnSettings->setCheckable(true);
  btnPause = Place(new QToolButton(this), 266, 53, 50, 19);
  btnPause->setText(QStringLiteral("Pause"));
  btnPause->setCheckable(true);
  btnSave = Place(new QToolButton(this), 321, 53, 50, 19);
  btnSave->setText(QStringLiteral("Save"));
  btnSave->setPopupMode(QToolButton::InstantPopup);
  auto* saveMenu = new QMenu(btnSave);
  actSaveBody = saveMenu->addAction(QStringLiteral("Raw body..."));
  actSaveEvents = saveMenu->addAction(QStringLiteral("Events as JSON lines..."));
  btnSave->setMenu(saveMenu);
  btnEvents = Place(new QToolButton(this), 376, 53, 60, 19);
  btnEvents->setText(QStringLiteral("Events"));
  btnEvents->setCheckable(true);
  EventsView = Place(new TEventsView(this), 530, 25, EventsWidth, 400);
  EventsView->hide();
  pnlSettings = Place(new QWidget(this), 24, 449, 492, SettingsHeight);
  Place(new QLabel(QStringLiteral("CA file:"), pnlSettings), 0, 4, 45, 13);
  txtCAFile = Place(new QLineEdit(pnlSettings), 50, 0, 362, 21);
  txtCAFile->setPlaceholderText(QStringLiteral("PEM file of further trusted certificates (optional)"));
  btnBrowseCA = Place(new QPushButton(QStringLiteral("Browse..."), pnlSettings), 417, 0, 75, 21);
  chkInsecure = Place(new QCheckBox(QStringLiteral("Do not verify the server's certificate (insecure)"), pnlSettings),
                      0, 27, 492, 17);
  pnlRequest = new TRequestPanel(txtURL, pnlSettings);
  pnlRequest->move(0, 48);
  pnlSettings->hide();
  Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Log->setReadOnly(true);
  // Nothing in the log is ever undone; an undo record of every piece would grow without end.
  Log->setUndoRedoEnabled(false);
  for (QWidget* label : {static_cast<QWidget*>(Label3), static_cast<QWidget*>(Label6),
                         static_cast<QWidget*>(lblStatus), static_cast<QWidget*>(lblInsecure)})
    label->setFocusPolicy(Qt::NoFocus);
  setTabOrder(btnGetSSE, btnCancel);
  setTabOrder(btnCancel, txtURL);
  setTabOrder(txtURL, Log);
  setTabOrder(Log, btnPause);
  setTabOrder(btnPause, btnSave);
  setTabOrder(btnSave, btnEvents);
  setTabOrder(btnEvents, btnSettings);
  setTabOrder(btnSettings, txtCAFile);
  setTabOrder(txtCAFile, btnBrowseCA);
  setTabOrder(btnBrowseCA, chkInsecure);
  setTabOrder(chkInsecure, pnlRequest);

  connect(btnGetSSE, &QPushButton::clicked, this, [this] { btnGetSSEClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  // Enter in the URL field goes through the same click, and so through the FStreaming guard.
  connect(txtURL, &QLineEdit::returnPressed, btnGetSSE, &QPushButton::click);
  connect(btnSettings, &QToolButton::toggled, this, [this](bool AOn) { btnSettingsToggled(AOn); });
  connect(btnBrowseCA, &QPushButton::clicked, this, [this] { btnBrowseCAClick(); });
  connect(btnEvents, &QToolButton::toggled, this, [this](bool AOn) { btnEventsToggled(AOn); });
  // Pausing only relabels the button, because ShowInLog and EventsView->Add check btnPause on
  // every frame; resuming shows what waited at once, without waiting for the next frame.
  connect(btnPause, &QToolButton::toggled, this, [this](bool AOn) {
    btnPause->setText(AOn ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    if (!AOn) ShowPending();
  });
  // Back at the end, a log or table held by scrolling away shows what waited.
  connect(Log->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (!FHeldText.isEmpty() && LogFollows()) ShowPending();
  });
  connect(EventsView->Table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (EventsView->Holding() && EventsView->AtEnd()) ShowPending();
  });
  connect(actSaveBody, &QAction::triggered, this, [this] { SaveClick(true); });
  connect(actSaveEvents, &QAction::triggered, this, [this] { SaveClick(false); });
  // Escape cancels from anywhere in the window, running or not.
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] { btnCancelClick(); });

  // The timer runs only from the start in btnGetSSEClick to the stop in StreamEnded.
  FFrameTimer = new QTimer(this);
  FFrameTimer->setInterval(FrameMs);
  connect(FFrameTimer, &QTimer::timeout, this, [this] {
    ShowPending();
    ShowStreamStatus();
  });

  // Centred on the primary screen's available area; with no screen the window stays where Qt put
  // it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

// The cancel wakes any wait of the request thread and closes the event source. The join holds the
// window, and with it FHTTPClient and FEventSource, until RunStream has returned; StreamEnded
// already joins, so a collected thread is not joinable here.
TForm16::~TForm16() {
  if (FRequest.joinable()) {
    btnCancelClick();
    FRequest.join();
  }
}

// Creates the client and the event source together and wires their callbacks to this window.
// ApplyTrust destroys both so that the next call builds them anew. The callbacks capture this, and
// the destructor joins the request thread before the window goes.
TvynHTTP1Client* TForm16::GetHTTPClient() {
  if (!FHTTPClient) {
    FHTTPClient = std::make_unique<TvynHeaderLinesClient>();
    FHTTPClient->OnSSEMessage = [this](TObject* Sender, const String& aMessage, bool& Cancel) {
      OnSSEMessageEvent(Sender, aMessage, Cancel);
    };
    // On the request thread.
    FHTTPClient->OnConnected = [this](TObject*) { FConnected = true; };
    FEventSource = std::make_unique<TvynEventSource>(FHTTPClient.get());
    // The raw bytes come before any parsing, so the body spool gets them as received.
    FEventSource->OnBlock = [this](TIdBytesView ABytes, bool& Cancel) {
      OnBlock(ABytes);
      // After a cancel, what is still buffered is not parsed into events nobody shows.
      Cancel = FCancel;
    };
    FEventSource->OnEvent = [this](const TvynEventStreamEvent& AEvent, TvynEventSourceClock::time_point AArrival) {
      OnEvent(AEvent, AArrival);
    };
    FEventSource->OnNotice = [this](TvynEventStreamNotice ANotice, int64_t ALine, TIdBytesView ALineBytes) {
      AddNotice(QString::fromStdString(NoticeText(ANotice, ALine, ALineBytes)));
    };
  }
  return FHTTPClient.get();
}

// The steps run in this order: the guard, resetting the display, resolving and checking the
// request, trust, applying the request, opening the spools, and then the timer and the thread.
// Each refusal returns before the thread exists, with FStreaming still false, so the user can
// press again.
void TForm16::btnGetSSEClick() {
  if (FStreaming) return;
  FCancel = false;
  Log->clear();
  FDroppedLines = 0;
  FHeldText.clear();
  EventsView->Clear();
  // The request with its variables replaced and its file lines read: what cannot be
  // sent is refused before anything is.
  QString refused;
  TvynResolvedRequest request;
  try {
    request = pnlRequest->Resolve();
  } catch (const Exception& e) {
    refused = QString::fromStdU16String(e.Message());
  }
  // When Resolve threw, request is default-constructed, and the URL field's own text is used for
  // the host and the status.
  String url = refused.isEmpty() ? request.URL : txtURL->text().toStdU16String();
  const TvynURLCredentials credentials = TakeURLCredentials(url);
  // The host is only for the status line; an unparsable URL gives an empty host, and the status
  // then shows the whole URL.
  FHost = QUrl(QString::fromStdU16String(url)).host();
  {
    std::lock_guard<std::mutex> lock(FLock);
    FPending.clear();
    FBytes = 0;
    FLastPieceTick = 0;
    FEventCounter = TEventCounter();
    FPendingEvents.clear();
    FPendingNotices.clear();
    // What of the request is not sent (response handlers, option tags).
    for (const String& notice : request.Notices) FPendingNotices << QString::fromStdU16String(notice);
  }
  // These request-thread fields are reset before std::thread is constructed, and the thread's
  // start makes these writes visible to it.
  FConnected = false;
  FText = TUtf8Pieces();
  FLogHasEntries = false;
  FEventNumber = 0;
  FLastArrival = -1;
  FHeadersChecked = false;
  try {
    // Checked only when Resolve succeeded: the first refusal is the one reported.
    if (refused.isEmpty()) CheckAbsoluteURL(url);
  } catch (const Exception& e) {
    refused = QString::fromStdU16String(e.Message());
  }
  // The TLS layer would say only that it could not load it.
  const QString caFile = txtCAFile->text();
  if (refused.isEmpty() && !caFile.isEmpty() && !QFileInfo(caFile).isReadable())
    refused = QStringLiteral("The CA file cannot be read: ") + caFile;
  if (!refused.isEmpty()) {
    ShowStatus(refused);
    ErrorReport()(this, refused);
    return;
  }
  // ApplyTrust may replace the client, so it has to run before Apply configures the client that
  // will be used.
  ApplyTrust();
  // This press's request and credentials, or none: nothing of an earlier URL's goes to
  // this server.
  try {
    GetHTTPClient();
    pnlRequest->Apply(request, url, credentials, *FHTTPClient, *FEventSource);
  } catch (const Exception& e) {
    refused = QString::fromStdU16String(e.Message());
    ShowStatus(refused);
    ErrorReport()(this, refused);
    return;
  }
  {
    // Replacing the pointers deletes the previous stream's spools. If either file fails to open,
    // both are dropped, and SaveStream then has no spool to copy from.
    std::lock_guard<std::mutex> lock(FSaveLock);
    FBodyFile = std::make_unique<QTemporaryFile>();
    FEventsFile = std::make_unique<QTemporaryFile>();
    if (!FBodyFile->open() || !FEventsFile->open()) {
      FBodyFile.reset();
      FEventsFile.reset();
    }
  }
  // OnEvent measures arrivals from this point, and it is set before the thread can read it.
  FStart = TvynEventSourceClock::now();
  FStreaming = true;
  btnGetSSE->setEnabled(false);
  lblInsecure->setVisible(chkInsecure->isChecked() && TextEqualsIgnoreCase(StringView(url).substr(0, 8), u"https://"));
  ShowStatus(QStringLiteral("Connecting to %1...").arg(FHost.isEmpty() ? QString::fromStdU16String(url) : FHost));
  FFrameTimer->start();
  // The lambda copies url. FRequest was joined by the previous StreamEnded, and assigning to a
  // joinable std::thread would terminate the program.
  FRequest = std::thread([this, url] { RunStream(url); });
}

// Any difference between the client's TLS options and the settings (root file, verify flag, client
// certificate or key) drops the client. With no client yet, options is null and nothing is
// dropped.
void TForm16::ApplyTrust() {
  const String caFile = txtCAFile->text().toStdU16String();
  const bool verify = !chkInsecure->isChecked();
  const TvynIdHTTPTLS_Options* options = FHTTPClient ? FHTTPClient->TLSOptions() : nullptr;
  if (options && (options->RootCertFile() != caFile || options->VerifyCertificate() != verify ||
                  options->CertFile() != pnlRequest->CertFile() || options->KeyFile() != pnlRequest->KeyFile())) {
    // The event source holds FHTTPClient.get(), so it must go before the client it points to.
    FEventSource.reset();
    FHTTPClient.reset();
  }
  TvynIdHTTPTLS_Options& tls = *GetHTTPClient()->TLSOptions();
  tls.SetRootCertFile(caFile);
  tls.SetVerifyCertificate(verify);
}

void TForm16::btnSettingsToggled(bool AOn) {
  pnlSettings->setVisible(AOn);
  Relayout();
}

void TForm16::btnBrowseCAClick() {
  const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("CA file"), txtCAFile->text(),
                                                    QStringLiteral("Certificates (*.pem *.crt *.cer);;All files (*)"));
  if (!file.isEmpty()) txtCAFile->setText(file);
}

// Shows or hides the view and widens or narrows the window by the same EventsWidth + 14, so
// alternating toggles return the window to its width; showing also fills the table at once.
void TForm16::btnEventsToggled(bool AOn) {
  EventsView->setVisible(AOn);
  const int added = EventsWidth + 14;
  resize(width() + (AOn ? added : -added), height());
  if (AOn) ShowPending();
}

// An empty path means the dialog was cancelled, and nothing is written.
void TForm16::SaveClick(bool ABody) {
  const QString file =
      SaveFileAsk()(this, ABody ? QStringLiteral("Save the raw body") : QStringLiteral("Save the events"),
                    ABody ? QStringLiteral("Event streams (*.txt *.sse);;All files (*)")
                          : QStringLiteral("JSON lines (*.jsonl);;All files (*)"));
  if (file.isEmpty()) return;
  const QString error = SaveStream(ABody, file);
  if (!error.isEmpty()) ErrorReport()(this, error);
}

// Under FSaveLock the spool is flushed and its name and size are taken. Only that many bytes are
// then copied, outside the lock, in chunks of at most 1 MiB. Example: 2.5 MiB is read as 1 MiB, 1
// MiB and 0.5 MiB; bytes the request thread appends after that are not copied.
QString TForm16::SaveStream(bool ABody, const QString& AFile) {
  QString from;
  qint64 size = 0;
  {
    // What the request thread wrote so far; it only appends, so the copy reads without
    // holding it up.
    std::lock_guard<std::mutex> lock(FSaveLock);
    QTemporaryFile* spool = ABody ? FBodyFile.get() : FEventsFile.get();
    if (spool) {
      spool->flush();
      from = spool->fileName();
      size = spool->size();
    }
  }
  QFile out(AFile);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return QStringLiteral("Cannot write %1: %2").arg(AFile, out.errorString());
  QFile in(from);
  // With no spool, from is empty and size is 0, so the loop does not run and the truncated output
  // stays empty.
  if (!from.isEmpty() && !in.open(QIODevice::ReadOnly))
    return QStringLiteral("Cannot read the stream's copy %1: %2").arg(from, in.errorString());
  QByteArray buffer;
  for (qint64 left = size; left > 0; left -= buffer.size()) {
    buffer = in.read(std::min<qint64>(left, 1 << 20));
    // An empty read before size bytes have been copied is an error or an early end of the copy.
    if (buffer.isEmpty()) return QStringLiteral("Cannot read the stream's copy %1: %2").arg(from, in.errorString());
    if (out.write(buffer) != buffer.size()) return QStringLiteral("Cannot write %1: %2").arg(AFile, out.errorString());
  }
  if (!out.flush()) return QStringLiteral("Cannot write %1: %2").arg(AFile, out.errorString());
  return QString();
}

// Both waits test FCancel under FLock. Setting it under the same lock means a thread that has just
// found the predicate false cannot miss the notify that follows.
void TForm16::btnCancelClick() {
  {
    // Under the lock, so that a request thread about to wait for the log sees it.
    std::lock_guard<std::mutex> lock(FLock);
    FCancel = true;
  }
  FDrained.notify_all();
  // Only a running stream: a cancel pressed before "Get SSE" has no lasting effect.
  if (FStreaming) FEventSource->Close();
}

// Decodes outside the lock, because FText belongs to the request thread. It then waits until the
// GUI has taken FPending below MaxPendingChars, or a cancel comes, and this slows the stream down
// to what the log can show. The Cancel it returns tells the client to stop reading.
void TForm16::OnSSEMessageEvent(TObject*, const String& aMessage, bool& Cancel) {
  QString text = FText.Decode(aMessage);
  {
    std::unique_lock<std::mutex> lock(FLock);
    FDrained.wait(lock, [this] { return FPending.size() < MaxPendingChars || FCancel; });
    // One byte per unit, so the piece's size is its byte count.
    FBytes += static_cast<int64_t>(aMessage.size());
    FLastPieceTick = TickCount64();
    FEventCounter.Add(aMessage);
    // The bytes as they came: a piece's end is no line's end.
    FPending += text;
    if (!text.isEmpty()) FLogHasEntries = true;
  }
  Cancel = FCancel;
}

namespace {

// The UTF-8 size of UTF-16 text: 1 byte below 0x80, 2 below 0x800, 2 for each surrogate (4 for a
// pair) and 3 otherwise. Example: one ASCII unit and one surrogate pair give 1 + 2 + 2 = 5.
int64_t Utf8Size(const String& AText) {
  int64_t size = 0;
  for (const char16_t c : AText) size += c < 0x80 ? 1 : c < 0x800 ? 2 : (c >= 0xD800 && c < 0xE000) ? 2 : 3;
  return size;
}

}  // namespace

// The flag is set first, so the check runs once per stream, whether it comes from the first block
// or from RunStream.
void TForm16::CheckHeaders() {
  FHeadersChecked = true;
  for (const std::string& problem : EventStreamHeaderProblems(FHTTPClient->Response()))
    AddNotice(QStringLiteral("headers: ") + QString::fromStdString(problem));
}

void TForm16::OnBlock(TIdBytesView ABytes) {
  // With the first block: an answer of another type streams too, and says so.
  if (!FHeadersChecked) CheckHeaders();
  std::lock_guard<std::mutex> lock(FSaveLock);
  // The write happens under FSaveLock so that a save's flush and size see a spool that is not in
  // the middle of a write.
  if (FBodyFile) FBodyFile->write(reinterpret_cast<const char*>(ABytes.data()), static_cast<qint64>(ABytes.size()));
}

// Builds the table row: a running number, the seconds since FStart, the gap to the previous event
// (-1 for the first) and the data's UTF-8 size. Example: arrivals at 0.5 s and 1.25 s give the
// second row a gap of 0.75. The JSON line is built outside the lock, and then the method waits for
// room in FPendingEvents, as text waits for the log.
void TForm16::OnEvent(const TvynEventStreamEvent& AEvent, TvynEventSourceClock::time_point AArrival) {
  // The rest of a cancelled stream's block.
  if (FCancel) return;
  TEventRow row;
  row.Number = ++FEventNumber;
  row.Arrival = std::chrono::duration<double>(AArrival - FStart).count();
  row.Gap = FLastArrival < 0 ? -1 : row.Arrival - FLastArrival;
  FLastArrival = row.Arrival;
  row.Id = QString::fromStdU16String(AEvent.LastEventId);
  row.Type = QString::fromStdU16String(AEvent.EventType);
  row.Data = QString::fromStdU16String(AEvent.Data);
  row.Size = Utf8Size(AEvent.Data);
  {
    const std::string line = EventJSONLine(AEvent, row.Arrival);
    std::lock_guard<std::mutex> lock(FSaveLock);
    if (FEventsFile) FEventsFile->write(line.data(), static_cast<qint64>(line.size()));
  }
  std::unique_lock<std::mutex> lock(FLock);
  FDrained.wait(lock, [this] { return FPendingEvents.size() < MaxPendingEvents || FCancel; });
  FPendingEvents.push_back(std::move(row));
}

// Notices never wait for the GUI, so a stream of them cannot stall the request. The queue keeps
// the newest MaxNotices.
void TForm16::AddNotice(const QString& AText) {
  std::lock_guard<std::mutex> lock(FLock);
  // A line the list would drop at once is not kept: a stream of nothing but unknown
  // fields makes a notice of every line.
  if (FPendingNotices.size() == TEventsView::MaxNotices) FPendingNotices.removeFirst();
  FPendingNotices << AText;
}

// eseClosed, eseEnded and eseNoContent count as a normal end; any other reason, and any exception
// of either kind, counts as a failure. A cancel overrides both. StreamEnded is queued to the
// window's thread through invokeMethod, so it runs on the GUI thread after this function returns.
void TForm16::RunStream(const String& AURL) {
  TOutcome outcome = TOutcome::Ended;
  QString message;
  try {
    FEventSource->Request().URL = AURL;
    const TvynEventSourceEnd end = FEventSource->Run();
    // An answer without a body is checked too, unless it is the server's "no more".
    if (end.Reason == eseEnded && !FHeadersChecked) CheckHeaders();
    if (end.Reason != eseClosed && end.Reason != eseEnded && end.Reason != eseNoContent) {
      outcome = TOutcome::Failed;
      message = DescribeEnd(end);
    }
  } catch (const Exception& e) {
    outcome = TOutcome::Failed;
    message = QString::fromStdU16String(e.Message());
  } catch (const std::exception& e) {
    outcome = TOutcome::Failed;
    message = QString::fromUtf8(e.what());
  }
  // Whatever a connection cut short by the cancel made the request report.
  if (FCancel) outcome = TOutcome::Cancelled;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FPending += FText.Finish();  // the end of the last entry
  }
  QMetaObject::invokeMethod(
      this, [this, outcome, message] { StreamEnded(outcome, message); }, Qt::QueuedConnection);
}

// Runs on the request thread. Rethrowing the stored exception lets the catch pick its type; only
// an HTTP protocol error adds authentication hints and writes to the log. Example: a 407 with
// offered schemes gives "…\nThe proxy asks for authentication (schemes)"; a 401 also says whether
// a user name was sent.
QString TForm16::DescribeEnd(const TvynEventSourceEnd& AEnd) {
  QString message = QString::fromStdU16String(AEnd.Message);
  if (!AEnd.Error) return message;
  try {
    std::rethrow_exception(AEnd.Error);
  } catch (const EIdHTTPProtocolException& e) {
    const int32_t code = e.ErrorCode();
    if (code == 401 || code == 407) {
      const String schemes = OfferedAuthSchemes(FHTTPClient->Response(), code == 407);
      message += code == 401 ? QStringLiteral("\nThe server asks for authentication")
                             : QStringLiteral("\nThe proxy asks for authentication");
      if (!schemes.empty()) message += QStringLiteral(" (%1)").arg(QString::fromStdU16String(schemes));
      if (code == 401)
        message += FHTTPClient->Request().Username().empty()
                       ? QStringLiteral(": put user:password@ before the host in the URL.")
                       : QStringLiteral(": it did not accept the user name and password.");
    }
    // The status line, then as much of the page as the log shows.
    QString text = QString::fromStdU16String(EscapedControls(Trim(e.Message())));
    const String& body = e.ErrorMessage();
    if (!body.empty()) {
      text += u'\n';
      // Example: a 70000-unit body shows 65536 units, followed by "(4464 more characters of the
      // answer not shown)".
      text += QString::fromUtf16(body.data(), std::min<qsizetype>(static_cast<qsizetype>(body.size()), MaxErrorBodyChars));
      if (body.size() > static_cast<size_t>(MaxErrorBodyChars))
        text += QStringLiteral("\n(%1 more characters of the answer not shown)").arg(body.size() - MaxErrorBodyChars);
    }
    std::lock_guard<std::mutex> lock(FLock);
    // The newline is added only when the log already has text, so the error never starts with an
    // empty line.
    if (FLogHasEntries) FPending += u'\n';
    FPending += text;
    FLogHasEntries = true;
  } catch (...) {
    // Any other failure says all it has in its message.
  }
  return message;
}

// The join does not wait long: this call is queued as the last step of RunStream. The timer stops
// before the final ShowPending, and the events view's clock is set as stopped. When a close was
// requested, the window closes now, because FStreaming is false, and the error box is skipped.
void TForm16::StreamEnded(TOutcome AOutcome, const QString& AMessage) {
  FRequest.join();
  FFrameTimer->stop();
  ShowPending();
  FStreaming = false;
  btnGetSSE->setEnabled(true);
  lblInsecure->hide();
  EventsView->SetNow(std::chrono::duration<double>(TvynEventSourceClock::now() - FStart).count(), false);
  switch (AOutcome) {
    case TOutcome::Ended: ShowStatus(QStringLiteral("Ended by the server: ") + Counts()); break;
    case TOutcome::Cancelled: ShowStatus(QStringLiteral("Cancelled: ") + Counts()); break;
    case TOutcome::Failed:
      // Example: "Connection reset\n(after 3 events, 1200 bytes)"; with no bytes received, only
      // the message is shown.
      ShowStatus(FBytes > 0 ? AMessage + QStringLiteral("\n(after %1)").arg(Counts()) : AMessage);
      break;
  }
  if (FCloseRequested) {
    close();
    return;
  }
  if (AOutcome == TOutcome::Failed) ErrorReport()(this, AMessage);
}

// Swapping under the lock keeps the slow log and table work outside it. The notify then wakes a
// request thread that is waiting for room. The table follows only when it is not paused and is at
// its end.
void TForm16::ShowPending() {
  QString text;
  std::vector<TEventRow> events;
  QStringList notices;
  {
    std::lock_guard<std::mutex> lock(FLock);
    text.swap(FPending);
    events.swap(FPendingEvents);
    notices.swap(FPendingNotices);
  }
  FDrained.notify_all();
  ShowInLog(text);
  EventsView->Add(events, notices, !btnPause->isChecked() && EventsView->AtEnd());
}

bool TForm16::LogFollows() const {
  const QScrollBar* bar = Log->verticalScrollBar();
  return !btnPause->isChecked() && bar->value() == bar->maximum();
}

// Example: held text at MaxLogChars + 10 gives cut 10. The search for '\n' starts at index 9; a
// newline at index 50 makes cut 51, so the partial first line goes whole. The newlines removed are
// added to FDroppedLines. With no newline, exactly 10 characters are cut.
void TForm16::ShowInLog(const QString& ANew) {
  if (!LogFollows()) {
    FHeldText += ANew;
    // Held text keeps within the log's limit: whole lines go first, and count as dropped.
    if (FHeldText.size() > MaxLogChars) {
      qsizetype cut = FHeldText.size() - MaxLogChars;
      const qsizetype lineEnd = FHeldText.indexOf(u'\n', cut - 1);
      if (lineEnd >= 0) cut = lineEnd + 1;
      FDroppedLines += QStringView(FHeldText).left(cut).count(u'\n');
      FHeldText.remove(0, cut);
    }
    return;
  }
  // Shared, not copied, when nothing was held.
  const QString text = FHeldText.isEmpty() ? ANew : FHeldText + ANew;
  FHeldText.clear();
  if (text.isEmpty()) return;
  QScrollBar* bar = Log->verticalScrollBar();
  // One edit for the whole frame: the log lays out its visible part once.
  QTextCursor cursor(Log->document());
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  DropOldLines(cursor);
  cursor.endEditBlock();
  // Scrolling to the new maximum keeps the log following, so the next frame appends again.
  bar->setValue(bar->maximum());
}

// Block 0 is the dropped-lines notice once any line has been dropped, so counting starts after it.
// keep is the first block to stay: the later of the line limit and the character limit. Example: a
// notice and 100003 blocks give extraLines 2, so blocks 1 and 2 go and FDroppedLines rises by 2.
// The notice is then rewritten in place, or inserted as a new block 0.
void TForm16::DropOldLines(QTextCursor& ACursor) {
  QTextDocument* doc = Log->document();
  const int notice = FDroppedLines > 0 ? 1 : 0;
  const int extraLines = doc->blockCount() - notice - MaxLogLines;
  const int extraChars = doc->characterCount() - MaxLogChars;
  if (extraLines <= 0 && extraChars <= 0) return;
  const QTextBlock first = doc->findBlockByNumber(notice);
  QTextBlock keep = doc->findBlockByNumber(first.blockNumber() + std::max(extraLines, 0));
  if (extraChars > 0) {
    QTextBlock byChars = doc->findBlock(first.position() + extraChars);
    // findBlock returns the block that contains the position; if that block starts before it, the
    // block still holds some of the excess and is dropped too.
    if (byChars.position() < first.position() + extraChars) byChars = byChars.next();
    if (byChars.blockNumber() > keep.blockNumber()) keep = byChars;
  }
  // The last line stays, however long.
  if (!keep.isValid()) keep = doc->lastBlock();
  FDroppedLines += keep.blockNumber() - first.blockNumber();
  ACursor.setPosition(first.position());
  ACursor.setPosition(keep.position(), QTextCursor::KeepAnchor);
  ACursor.removeSelectedText();
  ACursor.movePosition(QTextCursor::Start);
  const QString text = QStringLiteral("(%1 older lines dropped)").arg(FDroppedLines);
  if (notice) {
    ACursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    ACursor.insertText(text);
  } else {
    ACursor.insertText(text + u'\n');
  }
}

// FLastPieceTick is 0 until the first piece arrives. Example: a TicksSince of 2345 shows as "last
// piece 2.3 s ago".
void TForm16::ShowStreamStatus() {
  if (!FConnected) return;  // still "Connecting to ..."
  uint64_t last;
  {
    std::lock_guard<std::mutex> lock(FLock);
    last = FLastPieceTick;
  }
  QString status = QStringLiteral("Connected: ") + Counts();
  EventsView->SetNow(std::chrono::duration<double>(TvynEventSourceClock::now() - FStart).count(), true);
  if (last != 0)
    status += QStringLiteral(", last piece %1 s ago").arg(static_cast<double>(TicksSince(last)) / 1000, 0, 'f', 1);
  ShowStatus(status);
}

// Under FLock because the request thread updates both counts.
QString TForm16::Counts() {
  std::lock_guard<std::mutex> lock(FLock);
  return QStringLiteral("%1 events, %2 bytes").arg(FEventCounter.Events()).arg(FBytes);
}

// Each word wider than the label gets a zero-width space after every unit, except after a high
// surrogate, so a surrogate pair stays together.
void TForm16::ShowStatus(const QString& AText) {
  // The label wraps at blanks only: a word wider than the line (a long URL) may break
  // after any of its characters.
  const QFontMetrics metrics(lblStatus->font());
  QString text;
  const QStringList lines = AText.split(u'\n');
  for (qsizetype l = 0; l < lines.size(); ++l) {
    if (l > 0) text += u'\n';
    const QStringList words = lines[l].split(u' ');
    for (qsizetype i = 0; i < words.size(); ++i) {
      if (i > 0) text += u' ';
      if (metrics.horizontalAdvance(words[i]) <= lblStatus->width()) {
        text += words[i];
        continue;
      }
      for (const QChar c : words[i]) {
        text += c;
        if (!c.isHighSurrogate()) text += QChar(0x200B);  // a zero-width break opportunity
      }
    }
  }
  // The timer calls this every frame, so an unchanged text neither sets the label nor lays out
  // again.
  if (lblStatus->text() == text) return;
  lblStatus->setText(text);
  Relayout();
}

// The status label is at least StatusHeight high and grows with wrapped text; the settings panel
// sits 4 pixels below it. The window changes only by the difference from FAddedHeight. Example:
// showing the settings with a one-line status changes added from 0 to SettingsHeight, so the
// window grows by that; hiding them shrinks it by the same amount.
void TForm16::Relayout() {
  const int statusHeight = std::max(StatusHeight, lblStatus->heightForWidth(lblStatus->width()));
  const int settingsHeight = btnSettings->isChecked() ? SettingsHeight : 0;
  const int added = statusHeight - StatusHeight + settingsHeight;
  lblStatus->resize(lblStatus->width(), statusHeight);
  pnlSettings->move(pnlSettings->x(), lblStatus->y() + statusHeight + 4);
  // By what the text and the settings add, so that a height the user chose stays his.
  if (added != FAddedHeight) resize(width(), height() + added - FAddedHeight);
  FAddedHeight = added;
}

// While a stream runs, the close is ignored and remembered, and StreamEnded closes the window once
// the thread has been joined. If the stream still runs a second later, std::_Exit(0) ends the
// process at once, without destructors.
void TForm16::closeEvent(QCloseEvent* AEvent) {
  if (!FStreaming) {
    AEvent->accept();
    return;
  }
  FCloseRequested = true;
  btnCancelClick();
  AEvent->ignore();
  // The cancel ends every wait of the request at once but a host-name lookup, which
  // nothing can interrupt: the program does not wait for one.
  QTimer::singleShot(1000, this, [this] {
    if (FStreaming) std::_Exit(0);
  });
}

}  // namespace vyn
