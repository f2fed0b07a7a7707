// The SSE client window on the offscreen platform, streaming from scripted loopback
// servers and openssl s_server: what the log shows, Cancel and closing in every state,
// errors, the status line, the keys, presses while a stream runs, the server's
// certificate and credentials in the URL.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "vynOpenSSLPeer.h"

namespace vyn {
namespace {

using namespace test;

TEST_F(WindowTest, ControlsAndWindowSettings) {
  EXPECT_EQ(Form.windowTitle(), "SSE Client");
  // In the window's font, 11 pixels high: the first size is that of the form it began as.
  EXPECT_EQ(Form.size(), QSize(543, 449));
  EXPECT_FALSE(Form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(Form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(Form.Label3->text(), "URL:");
  EXPECT_EQ(Form.Label6->text(), "Log");
  EXPECT_EQ(Form.btnGetSSE->text(), "Get SSE");
  EXPECT_EQ(Form.btnCancel->text(), "Cancel");
  EXPECT_EQ(Form.txtURL->text(), "https://localhost:8443/sse.php");
  EXPECT_TRUE(Form.Log->toPlainText().isEmpty());
  EXPECT_TRUE(Form.lblStatus->text().isEmpty());
  EXPECT_EQ(Form.Log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(Form.Log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_TRUE(Form.Log->isReadOnly());
  // The settings are folded away; the warning shows only while an unverified stream runs.
  EXPECT_TRUE(Form.scrSettings->isHidden());
  EXPECT_FALSE(Form.btnSettings->isChecked());
  EXPECT_TRUE(Form.lblInsecure->isHidden());

  // Where the controls are to each other: "URL:" over its field between "Get SSE" and
  // "Cancel", the log's bar, the log, the status line under it; none overlap.
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  const auto in = [this](const QWidget* AControl) { return QRect(AControl->mapTo(&Form, QPoint()), AControl->size()); };
  EXPECT_LE(in(Form.Label3).bottom(), in(Form.txtURL).top());
  EXPECT_EQ(in(Form.Label3).left(), in(Form.txtURL).left());
  EXPECT_LT(in(Form.btnGetSSE).right(), in(Form.txtURL).left());
  EXPECT_LT(in(Form.txtURL).right(), in(Form.btnCancel).left());
  for (const QWidget* button : {Form.btnPause, Form.btnSave, Form.btnEvents, Form.btnSettings}) {
    EXPECT_LT(in(Form.btnCancel).bottom(), in(button).top());
    EXPECT_LT(in(button).bottom(), in(Form.Log).top());
    EXPECT_LE(in(button).right(), in(Form.btnCancel).right());
  }
  EXPECT_LT(in(Form.Log).bottom(), in(Form.lblStatus).top());
  EXPECT_LE(in(Form.lblStatus).bottom(), Form.height());
  EXPECT_EQ(in(Form.btnGetSSE).left(), in(Form.Log).left());
  // The keyboard goes through the first four in their own order, then the row of buttons.
  const QWidget* const order[] = {Form.btnGetSSE, Form.btnCancel, Form.txtURL, Form.Log,
                                  Form.btnPause, Form.btnSave, Form.btnEvents, Form.btnSettings};
  // The chain also holds the controls' own parts (the log's scroll bars), so it is
  // compared by the order in which these come.
  std::vector<const QWidget*> chain;
  const QWidget* at = Form.btnGetSSE;
  do {
    if (std::find(std::begin(order), std::end(order), at) != std::end(order)) chain.push_back(at);
    at = at->nextInFocusChain();
  } while (at != Form.btnGetSSE && chain.size() < std::size(order));
  EXPECT_TRUE(std::equal(chain.begin(), chain.end(), std::begin(order), std::end(order)));
}

TEST_F(WindowTest, SettingsUnfoldUnderTheStatusLineAndFoldAwayAgain) {
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  Form.btnSettings->click();
  EXPECT_FALSE(Form.scrSettings->isHidden());
  // Higher, and as wide as the settings need.
  EXPECT_GT(Form.height(), 449);
  EXPECT_GE(Form.width(), 543);
  QApplication::processEvents();
  EXPECT_GE(Form.scrSettings->mapTo(&Form, QPoint()).y(), Form.lblStatus->mapTo(&Form, QPoint(0, Form.lblStatus->height())).y());
  EXPECT_LE(Form.scrSettings->mapTo(&Form, QPoint(0, Form.scrSettings->height())).y(), Form.height());
  EXPECT_TRUE(Form.txtCAFile->text().isEmpty());
  EXPECT_FALSE(Form.chkInsecure->isChecked());
  Form.btnSettings->click();
  EXPECT_TRUE(Form.scrSettings->isHidden());
  EXPECT_EQ(Form.size(), QSize(543, 449));
}

// The log shows the bytes as they came: a piece that ends inside a line or inside a
// character adds no line break, and the character comes out whole.
TEST_F(WindowTest, PiecesRunTogetherAsSentDecodedAsUtf8) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead);
  // A line over two pieces, "é" split between two pieces, "😀" over three, a
  // byte that is no UTF-8, and a stream that ends in the middle of "€".
  for (const char* piece : {"data 1", "data 2\n", "\xC3", "\xA9!", "\xF0\x9F", "\x98", "\x80\n", "x\xFFy", "end \xE2\x82"})
    peer.Pause(30).Write(Chunk(piece));
  peer.Write("0\r\n\r\n").Close();
  peer.Start();
  Form.Log->setPlainText(QStringLiteral("old text"));
  ASSERT_TRUE(Stream(URLOf(peer)));
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(Form.Log->toPlainText(), QString::fromUtf16(u"data 1data 2\n\u00E9!\U0001F600\nx\uFFFDyend \uFFFD"));
  EXPECT_TRUE(Errors.isEmpty());
  EXPECT_TRUE(Form.btnGetSSE->isEnabled());
  EXPECT_EQ(Form.lblStatus->text(), "Ended by the server: 0 events, 30 bytes");
}

// A line of a mebibyte arrives in dozens of receives and stays one line.
TEST_F(WindowTest, LongLineInManyPiecesStaysOneLine) {
  const std::string line(1024 * 1024, 'x');
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).WriteRepeated(Chunk(std::string(16384, 'x')), 64);
  peer.Write(Chunk("\ndata: next\n")).Write("0\r\n\r\n").Close();
  peer.Start();
  ASSERT_TRUE(Stream(URLOf(peer)));
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(LogEntries(), (QStringList{QString::fromStdString(line), "data: next", ""}));
}

TEST_F(WindowTest, StatusLineCountsEventsAndBytesWhileConnected) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead);
  // Two events, the second split over two pieces; a comment alone is no event, nor is a
  // block that only sets the retry time: the counts are those of the events table.
  peer.Write(Chunk("id: 1\r\ndata: a\r\n\r\n: keep-alive\n\nretry: 500\n\ndata: b\r")).Pause(30).Write(Chunk("\n\r\n"));
  peer.Pause(400).Write("0\r\n\r\n").Close();
  peer.Start();
  Form.txtURL->setText(URLOf(peer));
  Form.btnGetSSE->click();
  EXPECT_TRUE(Form.lblStatus->text().startsWith("Connecting to 127.0.0.1...")) << Form.lblStatus->text().toStdString();
  EXPECT_TRUE(ProcessUntil([this] { return Form.lblStatus->text().startsWith("Connected: 2 events, 55 bytes, last piece 0.2 s ago"); }))
      << Form.lblStatus->text().toStdString();
  EXPECT_TRUE(ProcessUntil([this] { return !Form.Streaming(); }));
  // The counts stay after the end.
  EXPECT_EQ(Form.lblStatus->text(), "Ended by the server: 2 events, 55 bytes");
  EXPECT_EQ(Form.EventsView->Model->rowCount(), 2);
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
  EXPECT_EQ(Form.lblStatus->text(), c.Answered ? "Cancelled: 0 events, 1 bytes" : "Cancelled: 0 events, 0 bytes");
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
  EXPECT_EQ(Form.lblStatus->text(), "Ended by the server: 0 events, 1 bytes");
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
    EXPECT_TRUE(Form.lblStatus->text().startsWith("Cancelled: ")) << "stream " << i;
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
  EXPECT_EQ(Form.lblStatus->text(), "Cancelled: 0 events, 1 bytes");
  peer.Stop();
}

TEST_F(WindowTest, FailureIsReportedWithItsMessageAndTheWindowStaysUsable) {
  const QString unknown = QStringLiteral("Unknown Protocol: \"\" does not begin with http:// or https://");
  ASSERT_TRUE(Stream(QString()));
  EXPECT_EQ(Errors, QStringList{unknown});
  EXPECT_EQ(Form.lblStatus->text(), unknown);
  EXPECT_TRUE(Form.btnGetSSE->isEnabled());

  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n").Close();
  peer.Start();
  ASSERT_TRUE(Stream(URLOf(peer)));
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(Errors, (QStringList{unknown, "HTTP/1.1 503 Busy (" + URLOf(peer) + ")"}));
  EXPECT_EQ(LogEntries(), QStringList{"HTTP/1.1 503 Busy"});
}

// What the URL field holds is refused unless it names http or https and a host: the
// client would take it as relative to the previous stream's URL and send it there.
TEST_F(WindowTest, URLWithoutAUsableSchemeOrHostIsRefusedBeforeAnythingIsSent) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk("A")).Write("0\r\n\r\n").Close();
  // A request that should not come, answered so that it would show.
  peer.AcceptNext().ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk("B")).Write("0\r\n\r\n").Close();
  peer.Start();
  ASSERT_TRUE(Stream(URLOf(peer)));
  ASSERT_EQ(LogEntries(), QStringList{"A"});
  const QString port = QString::number(peer.Port());
  const struct {
    QString URL, Error;
  } cases[] = {
      {"127.0.0.1:" + port + "/sse.php",
       "Unknown Protocol: \"127.0.0.1:" + port + "/sse.php\" does not begin with http:// or https://"},
      {"/sse.php", "Unknown Protocol: \"/sse.php\" does not begin with http:// or https://"},
      {"sse.php", "Unknown Protocol: \"sse.php\" does not begin with http:// or https://"},
      {"ftp://127.0.0.1:" + port + "/sse.php", "Unknown Protocol: ftp (only http:// and https:// URLs are streamed)"},
      {"file:///etc/passwd", "Unknown Protocol: file (only http:// and https:// URLs are streamed)"},
      {"http:///sse.php", "The URL names no host: \"http:///sse.php\""},
      {"https://user:pw@/sse.php", "The URL names no host: \"https:///sse.php\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.URL.toStdString());
    Errors.clear();
    ASSERT_TRUE(Stream(c.URL));
    EXPECT_EQ(Errors, QStringList{c.Error});
    EXPECT_EQ(Form.lblStatus->text(), c.Error);
    EXPECT_TRUE(Form.Log->toPlainText().isEmpty());
  }
  peer.Stop();
  EXPECT_EQ(QString::fromStdString(peer.Received()).count("GET /sse.php"), 1);
}

// user:password@ in the URL answers the scheme the server asks for on the first press;
// the next press without them sends nothing of them, and a 401 says what was asked for.
TEST_F(WindowTest, CredentialsInTheURLAnswerTheChallengeAndStayWithTheirPress) {
  const char* const challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"vyn\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  TScriptedPeer first;
  first.ReadUntil("\r\n\r\n").Write(challenge).AcceptNext().ReadUntil("\r\n\r\n");
  first.Write(ChunkedHead).Write(Chunk("data: in")).Write("0\r\n\r\n").Close();
  first.Start();
  ASSERT_TRUE(Stream("http://user:p%40ss@127.0.0.1:" + QString::number(first.Port()) + "/sse.php"));
  EXPECT_TRUE(first.Join());
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(", ").toStdString();
  EXPECT_EQ(LogEntries(), QStringList{"data: in"});
  const std::string sent = first.Received();
  EXPECT_EQ(sent.find("Authorization"), sent.rfind("Authorization"));  // only the answer
  EXPECT_NE(sent.find("\r\nAuthorization: Basic dXNlcjpwQHNz\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("p%40ss"), std::string::npos);

  const std::string keptChallenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"vyn\"\r\nContent-Length: 6\r\n\r\ndenied";
  const struct {
    const char* Name;
    const char* Credentials;
    std::function<void(TScriptedPeer&)> Script;
    QString Told;
    QStringList Log;
  } cases[] = {
      // An answer to the challenge, with what an earlier press left behind, would come
      // on a new connection.
      {"none, two schemes offered", "",
       [](TScriptedPeer& APeer) {
         APeer.ReadUntil("\r\n\r\n");
         APeer.Write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"vyn\", nonce=\"abc\"\r\n"
                     "WWW-Authenticate: Basic realm=\"vyn\"\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
                     "Connection: close\r\n\r\nlogin first");
         APeer.StepTimeout(1000).AcceptNext().ReadUntil("\r\n\r\n");
         APeer.Write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n").Close();
       },
       "The server asks for authentication (Digest, Basic): put user:password@ before the host in the URL.",
       {"HTTP/1.1 401 Unauthorized", "login first"}},
      {"none, no challenge", "",
       [](TScriptedPeer& APeer) {
         APeer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n").Close();
       },
       "The server asks for authentication: put user:password@ before the host in the URL.",
       {"HTTP/1.1 401 Unauthorized"}},
      // Asked again for every answer, as often as the client answers.
      {"refused", "user:wrong@",
       [&](TScriptedPeer& APeer) {
         for (int i = 0; i < 4; ++i) APeer.ReadUntil("\r\n\r\n").Write(keptChallenge);
         APeer.Close();
       },
       "The server asks for authentication (Basic): it did not accept the user name and password.",
       {"HTTP/1.1 401 Unauthorized", "denied"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Errors.clear();
    TScriptedPeer peer;
    c.Script(peer);
    peer.Start();
    const QString url = "http://" + QString::fromLatin1(c.Credentials) + "127.0.0.1:" + QString::number(peer.Port()) + "/sse.php";
    ASSERT_TRUE(Stream(url));
    peer.Stop();
    const QString told = QStringLiteral("HTTP/1.1 401 Unauthorized (http://127.0.0.1:%1/sse.php)\n").arg(peer.Port()) + c.Told;
    EXPECT_EQ(Errors, QStringList{told});
    EXPECT_EQ(LogEntries(), c.Log);
    const std::string received = peer.Received();
    if (*c.Credentials == 0) {
      EXPECT_EQ(received.find("Authorization"), std::string::npos) << received;
    } else {
      EXPECT_NE(received.find("\r\nAuthorization: Basic dXNlcjp3cm9uZw==\r\n"), std::string::npos) << received;
    }
  }
}

// The log shows an error status's line and the start of its page; a long message wraps
// in the status line, which takes the lines it needs from the log.
TEST_F(WindowTest, ErrorStatusShowsItsPageInTheLogAndALongMessageWraps) {
  const std::string page = std::string(TForm16::MaxErrorBodyChars - 1, 'x') + "yz";
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n");
  peer.Write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page);
  peer.Close();
  peer.Start();
  const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(peer.Port()) + QString(300, u'p');
  ASSERT_TRUE(Stream(url));
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(LogEntries(), (QStringList{"HTTP/1.1 500 Internal Server Error",
                                       QString::fromStdString(page.substr(0, TForm16::MaxErrorBodyChars)),
                                       "(1 more characters of the answer not shown)"}));
  const QString message = "HTTP/1.1 500 Internal Server Error (" + url + ")";
  EXPECT_EQ(Errors, QStringList{message});
  EXPECT_EQ(Form.lblStatus->text().remove(QChar(0x200B)), message);
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  const QFontMetrics metrics(Form.lblStatus->font());
  const int logHeight = Form.Log->height();
  ASSERT_TRUE(ProcessUntil([&] { return Form.lblStatus->height() >= 3 * metrics.lineSpacing(); }, 5000));
  EXPECT_EQ(Form.lblStatus->height(), Form.lblStatus->heightForWidth(Form.lblStatus->width()));
  EXPECT_EQ(Form.height(), 449);

  // A short status gives the log its lines back.
  ASSERT_TRUE(Stream(QString()));
  EXPECT_TRUE(ProcessUntil([&] { return Form.lblStatus->height() < 2 * metrics.lineSpacing(); }, 5000));
  EXPECT_GT(Form.Log->height(), logHeight);
  EXPECT_EQ(Form.height(), 449);
}

// A status line with markup in it is shown as the text it is: as markup its line
// breaks would take four lines.
TEST_F(WindowTest, MarkupFromTheServerIsShownAsText) {
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 500 <b>A</b><br><br><br>\r\nContent-Length: 0\r\n\r\n").Close();
  peer.Start();
  ASSERT_TRUE(Stream(URLOf(peer)));
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(Errors, QStringList{"HTTP/1.1 500 <b>A</b><br><br><br> (" + URLOf(peer) + ")"});
  EXPECT_EQ(Form.lblStatus->heightForWidth(Form.lblStatus->width()), Form.lblStatus->fontMetrics().lineSpacing());
}

// The server's certificate is verified by default; a CA file or, explicitly, no
// verification make a server with a certificate of its own stream. Each press takes the
// settings as they are then, on the same window.
TEST_F(WindowTest, TheServersCertificateIsVerifiedAgainstTheSettingsOfEachPress) {
  const test::TTestCertificates& certs = test::TTestCertificates::Get();
  ASSERT_TRUE(certs.Ok);
  const QString refused = "TLS with localhost port PORT failed: Error connecting with SSL. "
                          "error:0A000086:SSL routines::certificate verify failed self-signed certificate (depth 0, "
                          "subject /O=vyn/CN=self-signed)";
  const std::string missing = certs.Dir + "/missing.pem";
  const struct {
    const char* Name;
    std::string CAFile;
    bool Insecure;
    QString Error;  // PORT stands for the server's port; empty: streams
  } cases[] = {
      {"verified, system roots only", "", false, refused},
      {"verified with its certificate as CA file", certs.SelfSigned.Cert, false, ""},
      {"verified with another CA", certs.OtherCACert, false, refused},
      {"not verified", "", true, ""},
      {"verified again", "", false, refused},
      {"not verified, with a CA file that does not fit", certs.OtherCACert, true, ""},
      {"a CA file that is not there", missing, false,
       "The CA file cannot be read: " + QString::fromStdString(missing)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Errors.clear();
    test::TOpenSSLServer server(certs.SelfSigned, {});
    ASSERT_TRUE(server.Ready());
    // s_server sends its standard input once the handshake is done.
    ASSERT_TRUE(server.Process().Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: one\n\n"));
    Form.txtCAFile->setText(QString::fromStdString(c.CAFile));
    Form.chkInsecure->setChecked(c.Insecure);
    Form.txtURL->setText(QStringLiteral("https://localhost:%1/sse.php").arg(server.Port()));
    Form.btnGetSSE->click();
    if (c.Error.isEmpty()) {
      ASSERT_TRUE(ProcessUntil([this] { return Form.Log->toPlainText() == "data: one\n\n"; }))
          << Form.lblStatus->text().toStdString();
      // The warning stays while the unverified stream runs, and goes with it.
      EXPECT_EQ(!Form.lblInsecure->isHidden(), c.Insecure);
      Form.btnCancel->click();
    }
    ASSERT_TRUE(ProcessUntil([this] { return !Form.Streaming(); }));
    EXPECT_TRUE(Form.lblInsecure->isHidden());
    if (c.Error.isEmpty()) {
      EXPECT_TRUE(Errors.isEmpty()) << Errors.join(", ").toStdString();
    } else {
      EXPECT_EQ(Errors, QStringList{QString(c.Error).replace("PORT", QString::number(server.Port()))});
      EXPECT_TRUE(Form.Log->toPlainText().isEmpty());
    }
  }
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
  EXPECT_EQ(Form.Log->toPlainText(), "ABC");
  EXPECT_TRUE(Errors.isEmpty());
}

// The log keeps the most recent lines and says how many older ones it dropped.
TEST_F(WindowTest, LogKeepsTheMostRecentLines) {
  const int lines = TForm16::MaxLogLines + 20000;
  std::string body;
  for (int i = 0; i < lines; ++i) body += Chunk(std::to_string(i) + "\n");
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(body).Write("0\r\n\r\n").Close();
  peer.Start();
  ASSERT_TRUE(Stream(URLOf(peer)));
  EXPECT_TRUE(peer.Join());
  const QTextDocument* doc = Form.Log->document();
  ASSERT_EQ(doc->blockCount(), TForm16::MaxLogLines + 1);
  // The empty line after the last line feed is the newest; the kept lines are the end
  // of the stream, in order, without a gap.
  EXPECT_EQ(doc->firstBlock().text(), "(20001 older lines dropped)");
  int expected = 20001;
  for (QTextBlock b = doc->findBlockByNumber(1); b != doc->lastBlock(); b = b.next())
    ASSERT_EQ(b.text(), QString::number(expected++));
  EXPECT_EQ(expected, lines);
  EXPECT_EQ(doc->lastBlock().text(), "");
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
  // The settings the window keeps go to a folder of the run's own, never the user's.
  QTemporaryDir settings;
  qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
  QApplication application(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("vyn"));
  QApplication::setApplicationName(QStringLiteral("SSE Client tests"));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
