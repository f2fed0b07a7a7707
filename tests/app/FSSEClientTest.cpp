// The SSE client window on the offscreen platform, streaming from scripted loopback
// servers: what the log shows, Cancel and closing in every state, errors, the status
// line, the keys, and presses while a stream runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <string>

#include "FSSEClient.h"
#include "vynScriptedPeer.h"

namespace vyn {
namespace {

using test::TScriptedPeer;

const char* const ChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

QString URLOf(const TScriptedPeer& APeer) {
  return QStringLiteral("http://127.0.0.1:%1/sse.php").arg(APeer.Port());
}

// One chunk of a chunked body.
std::string Chunk(const std::string& AData) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", AData.size());
  return size + AData + "\r\n";
}

// Runs AAction on the window's thread the next time it processes events.
void Post(QObject* AReceiver, std::function<void()> AAction) {
  QMetaObject::invokeMethod(AReceiver, std::move(AAction), Qt::QueuedConnection);
}

// Processes window events until ADone holds or AMSec pass; whether it holds. The default
// only catches a hang: a sanitizer build on a busy machine takes many times as long as a
// release build (the 32 MiB log test took over 10 s there).
bool ProcessUntil(const std::function<bool()>& ADone, int AMSec = 60000) {
  const uint64_t start = TickCount64();
  while (!ADone()) {
    if (TicksSince(start) > static_cast<uint64_t>(AMSec)) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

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
  TForm16 Form;
};

TEST_F(WindowTest, ControlsAndWindowSettings) {
  EXPECT_EQ(Form.windowTitle(), "SSE Client");
  EXPECT_EQ(Form.size(), QSize(543, 449));
  EXPECT_FALSE(Form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(Form.windowFlags() & Qt::WindowMinimizeButtonHint);
  const struct {
    QWidget* Control;
    QRect Geometry;
  } controls[] = {
      {Form.Label3, {114, 8, 23, 13}},     {Form.Label6, {22, 56, 17, 13}},     {Form.btnGetSSE, {24, 25, 75, 25}},
      {Form.btnCancel, {441, 25, 75, 25}}, {Form.txtURL, {114, 27, 295, 21}},   {Form.Log, {24, 75, 492, 350}},
      {Form.lblStatus, {24, 429, 492, 16}},
  };
  for (const auto& c : controls) EXPECT_EQ(c.Control->geometry(), c.Geometry) << c.Control->metaObject()->className();
  EXPECT_EQ(Form.Label3->text(), "URL:");
  EXPECT_EQ(Form.Label6->text(), "Log");
  EXPECT_EQ(Form.btnGetSSE->text(), "Get SSE");
  EXPECT_EQ(Form.btnCancel->text(), "Cancel");
  EXPECT_EQ(Form.txtURL->text(), "https://localhost:8443/sse.php");
  EXPECT_TRUE(Form.Log->toPlainText().isEmpty());
  EXPECT_TRUE(Form.lblStatus->text().isEmpty());
  EXPECT_EQ(Form.btnGetSSE->nextInFocusChain(), Form.btnCancel);
  EXPECT_EQ(Form.btnCancel->nextInFocusChain(), Form.txtURL);
  EXPECT_EQ(Form.txtURL->nextInFocusChain(), Form.Log);
  EXPECT_EQ(Form.Log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(Form.Log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_TRUE(Form.Log->isReadOnly());
}

TEST_F(WindowTest, EveryPieceBecomesOneEntryInArrivalOrderDecodedAsUtf8) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead);
  // "é" split between two pieces, a byte that is no UTF-8, and a stream that ends in
  // the middle of "€".
  for (const char* piece : {"data 1", "data 2\n", "\xC3", "\xA9!", "x\xFFy", "end \xE2\x82"})
    peer.Pause(30).Write(Chunk(piece));
  peer.Write("0\r\n\r\n").Close();
  peer.Start();
  Form.Log->setPlainText(QStringLiteral("old text"));
  ASSERT_TRUE(Stream(URLOf(peer)));
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(LogEntries(), (QStringList{"data 1", "data 2", "", QString::fromUtf16(u"\u00E9!"),
                                       QString::fromUtf16(u"x\uFFFDy"), QString::fromUtf16(u"end \uFFFD")}));
  EXPECT_TRUE(Errors.isEmpty());
  EXPECT_TRUE(Form.btnGetSSE->isEnabled());
  EXPECT_EQ(Form.lblStatus->text(), "Ended by the server");
}

TEST_F(WindowTest, StatusLineCountsEventsAndBytesWhileConnected) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead);
  // Two events, the second split over two pieces; a comment alone is no event.
  peer.Write(Chunk("id: 1\r\ndata: a\r\n\r\n: keep-alive\n\ndata: b\r")).Pause(30).Write(Chunk("\n\r\n"));
  peer.Pause(400).Write("0\r\n\r\n").Close();
  peer.Start();
  Form.txtURL->setText(URLOf(peer));
  Form.btnGetSSE->click();
  EXPECT_TRUE(Form.lblStatus->text().startsWith("Connecting to 127.0.0.1...")) << Form.lblStatus->text().toStdString();
  EXPECT_TRUE(ProcessUntil([this] { return Form.lblStatus->text().startsWith("Connected: 2 events, 43 bytes, last piece 0.2 s ago"); }))
      << Form.lblStatus->text().toStdString();
  EXPECT_TRUE(ProcessUntil([this] { return !Form.Streaming(); }));
  EXPECT_EQ(Form.lblStatus->text(), "Ended by the server");
}

// A server that stops answering: the window keeps repainting and reacting, and both
// Cancel and closing end the stream within their limits, in each state it can be in.
struct TSilence {
  const char* Name;
  bool Answered;  // headers and one piece came before the silence
  bool Close;     // the window is closed rather than cancelled
};

void PrintTo(const TSilence& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class SilentServerTest : public WindowTest, public testing::WithParamInterface<TSilence> {};

TEST_P(SilentServerTest, WindowStaysResponsiveAndTheStreamEndsAtOnce) {
  const TSilence& c = GetParam();
  Form.show();
  TScriptedPeer peer;
  std::atomic<bool> silent{false};
  peer.ReadUntil("\r\n\r\n");
  if (c.Answered) peer.Write(ChunkedHead).Write(Chunk("A"));
  peer.Do([&] { silent = true; }).Pause(3000).Write(Chunk("B")).Close();
  peer.Start();
  Form.txtURL->setText(URLOf(peer));
  Form.btnGetSSE->click();
  ASSERT_TRUE(ProcessUntil([&] { return silent.load(); }));
  if (c.Answered) {
    ASSERT_TRUE(ProcessUntil([this] { return Form.Log->toPlainText() == "A"; }));
  }

  // While nothing arrives the window handles its events: timers, a resize, a repaint.
  uint64_t last = TickCount64();
  uint64_t longestGap = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, TicksSince(last));
    last = TickCount64();
  });
  tick.start(10);
  Form.resize(600, 500);
  Form.update();
  ProcessUntil([] { return false; }, 300);
  tick.stop();
  EXPECT_LT(longestGap, 100u);
  EXPECT_EQ(Form.size(), QSize(600, 500));

  const uint64_t start = TickCount64();
  if (c.Close)
    Form.close();
  else
    Form.btnCancel->click();
  EXPECT_TRUE(ProcessUntil([this] { return !Form.Streaming(); }, 1000));
  EXPECT_LT(TicksSince(start), c.Close ? 1000u : 100u);
  EXPECT_EQ(Form.Log->toPlainText(), c.Answered ? "A" : "");
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(", ").toStdString();
  EXPECT_EQ(Form.lblStatus->text(), "Cancelled");
  EXPECT_EQ(Form.isVisible(), !c.Close);
  peer.Stop();
}

INSTANTIATE_TEST_SUITE_P(EveryState, SilentServerTest,
                         testing::Values(TSilence{"NoAnswerCancel", false, false}, TSilence{"NoAnswerClose", false, true},
                                         TSilence{"StreamingCancel", true, false},
                                         TSilence{"StreamingClose", true, true}),
                         [](const testing::TestParamInfo<TSilence>& AInfo) { return AInfo.param.Name; });

TEST_F(WindowTest, CancelStopsTheStreamAndTheNextPressStreamsAgain) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk("A")).Pause(50);
  peer.Do([this] { Post(Form.btnCancel, [this] { Form.btnCancel->click(); }); });
  peer.Pause(200).Write(Chunk("C")).Pause(100).Write("0\r\n\r\n").StepTimeout(1000).Close();
  peer.Start();
  ASSERT_TRUE(Stream(URLOf(peer)));
  peer.Stop();
  EXPECT_EQ(LogEntries(), QStringList{"A"});
  EXPECT_TRUE(Errors.isEmpty());

  // The flag is cleared and the client reused; no descriptor of the last stream stays.
  const int descriptors = test::OpenFileDescriptorCount();
  TvynHTTP1Client* client = Form.GetHTTPClient();
  {
    TScriptedPeer again;
    again.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk("D")).Write("0\r\n\r\n").Close();
    again.Start();
    ASSERT_TRUE(Stream(URLOf(again)));
    EXPECT_TRUE(again.Join());
  }
  EXPECT_EQ(LogEntries(), QStringList{"D"});
  EXPECT_EQ(Form.GetHTTPClient(), client);
  EXPECT_EQ(Form.lblStatus->text(), "Ended by the server");
  // Clearing the log for the new stream keeps it without an undo record of every piece.
  EXPECT_FALSE(Form.Log->document()->isUndoRedoEnabled());
  EXPECT_EQ(test::OpenFileDescriptorCount(), descriptors);
}

// Cancels that land anywhere in a stream faster than the window shows: each one ends
// its stream at once and quietly, and the next press streams again. "At once" includes
// delivering the pieces that were received with the cancelled one (thousands of small
// chunks here), which a sanitizer build does many times slower. Showing the whole flood
// (80 MB of 15-byte events) would take seconds; the bounds leave room for a machine
// busy with the rest of the suite.
TEST_F(WindowTest, RepeatedCancelsOfAFloodEachEndTheStreamAtOnce) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr uint64_t AtOnceMs = 1000;
#else
  constexpr uint64_t AtOnceMs = 400;
#endif
  constexpr int Streams = 32;
  TScriptedPeer peer;
  for (int i = 0; i < Streams; ++i) {
    if (i > 0) peer.AcceptNext();
    peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).WriteRepeated(Chunk("id: 1\ndata: x\n\n"), 4000000);
  }
  peer.Start();
  Form.txtURL->setText(URLOf(peer));
  for (int i = 0; i < Streams; ++i) {
    Form.btnGetSSE->click();
    ASSERT_TRUE(Form.Streaming());
    ProcessUntil([] { return false; }, i % 8 * 5);
    const uint64_t start = TickCount64();
    Form.btnCancel->click();
    ASSERT_TRUE(ProcessUntil([this] { return !Form.Streaming(); }, 2000)) << "stream " << i;
    EXPECT_LT(TicksSince(start), AtOnceMs) << "stream " << i;
    EXPECT_EQ(Form.lblStatus->text(), "Cancelled") << "stream " << i;
  }
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(", ").toStdString();
  peer.Stop();
}

TEST_F(WindowTest, EnterInTheURLStartsAndEscapeCancels) {
  Form.show();
  Form.activateWindow();
  TScriptedPeer peer;
  std::atomic<bool> sent{false};
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk("A")).Do([&] { sent = true; }).Pause(3000).Close();
  peer.Start();
  Form.txtURL->setText(URLOf(peer));
  QTest::keyClick(Form.txtURL, Qt::Key_Return);
  EXPECT_TRUE(Form.Streaming());
  ASSERT_TRUE(ProcessUntil([&] { return sent && Form.Log->toPlainText() == "A"; }));
  // Esc cancels whichever control has the focus.
  QTest::keyClick(Form.Log, Qt::Key_Escape);
  EXPECT_TRUE(ProcessUntil([this] { return !Form.Streaming(); }, 1000));
  EXPECT_EQ(Form.lblStatus->text(), "Cancelled");
  peer.Stop();
}

TEST_F(WindowTest, FailureIsReportedWithItsMessageAndTheWindowStaysUsable) {
  ASSERT_TRUE(Stream(QString()));
  EXPECT_EQ(Errors, QStringList{"Unknown Protocol"});
  EXPECT_EQ(Form.lblStatus->text(), "Unknown Protocol");
  EXPECT_TRUE(Form.btnGetSSE->isEnabled());

  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n").Close();
  peer.Start();
  ASSERT_TRUE(Stream(URLOf(peer)));
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(Errors, (QStringList{"Unknown Protocol", "HTTP/1.1 503 Busy"}));
}

TEST_F(WindowTest, SecondPressWhileStreamingDoesNotDisturbTheStream) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk("A")).Pause(50);
  peer.Do([this] {
    Post(Form.btnGetSSE, [this] {
      Form.btnGetSSE->click();    // disabled while streaming
      Form.btnGetSSE->clicked();  // even a click signal that gets through is ignored
    });
  });
  peer.Write(Chunk("B")).Pause(50).Write(Chunk("C") + "0\r\n\r\n").Close();
  peer.Start();
  ASSERT_TRUE(Stream(URLOf(peer)));
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(LogEntries(), (QStringList{"A", "B", "C"}));
  EXPECT_TRUE(Errors.isEmpty());
}

// The log keeps the most recent lines and says how many older ones it dropped.
TEST_F(WindowTest, LogKeepsTheMostRecentLines) {
  const int lines = TForm16::MaxLogLines + 20000;
  std::string body;
  std::string all;  // every line's text, run together
  size_t from20100 = 0;
  for (int i = 0; i < lines; ++i) {
    body += Chunk(std::to_string(i));
    if (i == 20100) from20100 = all.size();
    all += std::to_string(i);
  }
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(body).Write("0\r\n\r\n").Close();
  peer.Start();
  ASSERT_TRUE(Stream(URLOf(peer)));
  EXPECT_TRUE(peer.Join());
  const QTextDocument* doc = Form.Log->document();
  ASSERT_EQ(doc->blockCount(), TForm16::MaxLogLines + 1);
  // A chunk that a receive ends in comes as two pieces, so a few numbers take two lines;
  // the kept lines are still the end of the stream, in order, without a gap.
  const QString notice = doc->firstBlock().text();
  ASSERT_TRUE(notice.startsWith('(') && notice.endsWith(" older lines dropped)")) << notice.toStdString();
  const int dropped = notice.mid(1, notice.indexOf(' ') - 1).toInt();
  EXPECT_GE(dropped, 20000);
  EXPECT_LT(dropped, 20000 + 100);
  QString kept;
  for (QTextBlock b = doc->findBlockByNumber(1); b.isValid(); b = b.next()) kept += b.text();
  EXPECT_TRUE(QString::fromStdString(all).endsWith(kept));
  EXPECT_GE(kept.size(), static_cast<qsizetype>(all.size() - from20100));
}

TEST_F(WindowTest, LogKeepsItsTextWithinTheCharacterLimit) {
  // Long lines: the character limit is reached long before the line limit.
  const std::string line(16 * 1024 - 1, 'x');
  const int count = TForm16::MaxLogChars / static_cast<int>(line.size() + 1) + 500;
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).WriteRepeated(Chunk(line + "\n"), count).Write(Chunk("last"));
  peer.Write("0\r\n\r\n").Close();
  peer.Start();
  ASSERT_TRUE(Stream(URLOf(peer)));
  EXPECT_TRUE(peer.Join());
  const QTextDocument* doc = Form.Log->document();
  EXPECT_LE(doc->characterCount(), TForm16::MaxLogChars + 64);
  EXPECT_GT(doc->characterCount(), TForm16::MaxLogChars - 40 * 1024);
  EXPECT_TRUE(doc->firstBlock().text().endsWith("older lines dropped)")) << doc->firstBlock().text().toStdString();
  EXPECT_EQ(doc->lastBlock().text(), "last");
}

}  // namespace
}  // namespace vyn

int main(int argc, char** argv) {
  // Offscreen unless the caller chose a platform (a virtual display, say).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
