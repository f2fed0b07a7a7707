// The window's events view, pause and saving, streaming from scripted loopback servers:
// the table's rows, gaps and detail for a known stream, the filter, the notices, the
// log and the table held while paused or scrolled away, and the saved body and events.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "WindowTestSupport.h"
#include "vynEventStreamReport.h"

namespace vyn {
namespace {

using namespace test;

// The text of a table cell as shown, by row of the filtered table.
QString Cell(const TEventsView& AView, int ARow, int AColumn) {
  return AView.Filter->index(ARow, AColumn).data().toString();
}

TEST_F(WindowTest, EventsViewShowsTheEventsWithTheirGapsDetailAndNotices) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead);
  // The first event split inside a line and inside "\u00e9"; a stall of 400 ms before
  // the second; a field no client knows.
  peer.Write(Chunk("id: 7\nevent: tick\ndata: {\"name\":\"caf\xC3")).Write(Chunk("\xA9\",\"n\":[1,2]}\n\n"));
  peer.Pause(400).Write(Chunk("colour: red\ndata: plain\ndata: two\n\n")).Write("0\r\n\r\n").Close();
  peer.Start();
  Form.btnEvents->click();
  ASSERT_TRUE(Stream(URLOf(peer)));
  EXPECT_TRUE(peer.Join());
  EXPECT_TRUE(Errors.isEmpty());
  EXPECT_FALSE(Form.EventsView->isHidden());
  EXPECT_GT(Form.width(), 543);

  const TEventsView& view = *Form.EventsView;
  ASSERT_EQ(view.Filter->rowCount(), 2);
  EXPECT_EQ(Cell(view, 0, TEventsModel::colId), "7");
  EXPECT_EQ(Cell(view, 0, TEventsModel::colType), "tick");
  EXPECT_EQ(Cell(view, 0, TEventsModel::colSize), "26");  // "é" is two bytes
  EXPECT_EQ(Cell(view, 0, TEventsModel::colData), QString::fromUtf16(u"{\"name\":\"caf\u00E9\",\"n\":[1,2]}"));
  EXPECT_EQ(Cell(view, 0, TEventsModel::colGap), "");
  // The id stays with the events after it; the second event's data has its line feed
  // shown as a mark.
  EXPECT_EQ(Cell(view, 1, TEventsModel::colId), "7");
  EXPECT_EQ(Cell(view, 1, TEventsModel::colType), "message");
  EXPECT_EQ(Cell(view, 1, TEventsModel::colData), QString::fromUtf16(u"plain\u21B5two"));
  const double gap = Cell(view, 1, TEventsModel::colGap).toDouble();
  EXPECT_GE(gap, 350);
  EXPECT_LT(gap, 10000);
  EXPECT_GE(Cell(view, 1, TEventsModel::colTime).toDouble() - Cell(view, 0, TEventsModel::colTime).toDouble(), 0.35);
  EXPECT_GE(view.Chart->LongestGap(), 0.35);

  // The detail shows the selected event whole, JSON indented, other text as it is.
  view.Table->selectRow(0);
  EXPECT_EQ(view.Detail->toPlainText(),
            QString::fromUtf16(u"{\n  \"name\": \"caf\u00E9\",\n  \"n\": [\n    1,\n    2\n  ]\n}"));
  view.Table->selectRow(1);
  EXPECT_EQ(view.Detail->toPlainText(), "plain\ntwo");

  // The answer had no Cache-Control; the unknown field is the stream's fifth line.
  EXPECT_EQ(view.Notices->toPlainText(),
            "headers: no Cache-Control: a cache or proxy on the way may hold the stream (send no-cache)\n"
            "line 5: unknown field, ignored: colour: red");
  EXPECT_TRUE(view.lblDropped->isHidden());

  // Folding the view away gives the window its width back; the next stream starts afresh.
  Form.btnEvents->click();
  EXPECT_EQ(Form.width(), 543);
  TScriptedPeer again;
  again.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk("data: new\n\n")).Write("0\r\n\r\n").Close();
  again.Start();
  ASSERT_TRUE(Stream(URLOf(again)));
  ASSERT_EQ(view.Filter->rowCount(), 1);
  EXPECT_EQ(Cell(view, 0, TEventsModel::colData), "new");
  EXPECT_EQ(view.Detail->toPlainText(), "");
}

// An event whose indenting would take hundreds of times its size: the detail shows the
// first MiBs of the layout and says that the rest is cut.
TEST_F(WindowTest, EventsViewCutsALongIndentedDetail) {
  std::string data = std::string(256, '[') + "1";
  for (int i = 0; i < 20000; ++i) data += ",1";
  data += std::string(256, ']');  // 40 KiB, laid out 10 M characters
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk("data: " + data + "\n\n")).Write("0\r\n\r\n").Close();
  peer.Start();
  Form.btnEvents->click();
  ASSERT_TRUE(Stream(URLOf(peer)));
  EXPECT_TRUE(peer.Join());
  const TEventsView& view = *Form.EventsView;
  ASSERT_EQ(view.Filter->rowCount(), 1);
  view.Table->selectRow(0);
  const QString detail = view.Detail->toPlainText();
  EXPECT_EQ(detail.size(), (4 << 20) + TEventsView::CutNote.size());
  EXPECT_TRUE(detail.startsWith("[\n  [\n    [")) << detail.left(20).toStdString();
  EXPECT_TRUE(detail.endsWith(TEventsView::CutNote));
}

// The notices of answers whose headers keep a stream from arriving as sent, or that are
// no event stream at all; the body shows all the same.
TEST_F(WindowTest, HeaderProblemsOfTheAnswerAreNotices) {
  struct THeaderCase {
    std::string Head;
    std::string Body;
    QString Notices;
  } cases[] = {
      {"Content-Type: text/plain\r\nCache-Control: no-cache\r\nContent-Length: 9\r\n", "data: x\n\n",
       "headers: Content-Type text/plain is not text/event-stream"},
      {"Content-Type: text/plain\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n", "",
       "headers: Content-Type text/plain is not text/event-stream"},
      {"Content-Type: text/event-stream\r\nCache-Control: no-cache\r\nX-Accel-Buffering: yes\r\n"
       "Content-Length: 9\r\n",
       "data: x\n\n", "headers: X-Accel-Buffering: yes: the proxy in front buffers the stream"},
      {"Content-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-cache\r\nContent-Length: 9\r\n",
       "data: x\n\n", ""},
  };
  for (const THeaderCase& c : cases) {
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 200 OK\r\n" + c.Head + "\r\n" + c.Body).Close();
    peer.Start();
    ASSERT_TRUE(Stream(URLOf(peer)));
    EXPECT_EQ(Form.EventsView->Notices->toPlainText(), c.Notices) << c.Head;
    EXPECT_EQ(Form.Log->toPlainText(), QString::fromStdString(c.Body)) << c.Head;
  }
  EXPECT_TRUE(Errors.isEmpty());
}

// A stream of nothing but unknown fields makes a notice of every line: the list keeps
// the newest within its limit, and the stream is not held up by them.
TEST_F(WindowTest, NoticesKeepTheNewestWithinTheirLimit) {
  const int lines = TEventsView::MaxNotices * 3;
  std::string body;
  for (int i = 0; i < lines; ++i) body += "x: " + std::to_string(i) + "\n";
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk(body)).Write("0\r\n\r\n").Close();
  peer.Start();
  ASSERT_TRUE(Stream(URLOf(peer)));
  const QTextDocument* notices = Form.EventsView->Notices->document();
  EXPECT_EQ(notices->blockCount(), TEventsView::MaxNotices);
  EXPECT_EQ(notices->lastBlock().text(),
            QStringLiteral("line %1: unknown field, ignored: x: %2").arg(lines).arg(lines - 1));
  EXPECT_TRUE(Form.Log->toPlainText().endsWith(QStringLiteral("x: %1\n").arg(lines - 1)));
}

TEST_F(WindowTest, FilterKeepsTheEventsWithTheTextInIdTypeOrDataAndTheTypeChosen) {
  std::string body;
  for (int i = 1; i <= 30; ++i)
    body += "id: " + std::to_string(i) + "\nevent: " + (i % 3 == 0 ? "Alarm" : "tick") + "\ndata: value " +
            std::to_string(i * 10) + (i == 17 ? "\ndata: " + std::string(500, '.') + "needle" : "") + "\n\n";
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk(body)).Write("0\r\n\r\n").Close();
  peer.Start();
  Form.btnEvents->click();
  ASSERT_TRUE(Stream(URLOf(peer)));
  const TEventsView& view = *Form.EventsView;
  // The type filter lists the stream's types as they came.
  QStringList types;
  for (int i = 0; i < view.cmbType->count(); ++i) types << view.cmbType->itemText(i);
  EXPECT_EQ(types, (QStringList{"All types", "tick", "Alarm"}));
  struct TFilterCase {
    const char* Text;
    const char* Type;  // nullptr: all types
    QStringList Ids;
  } cases[] = {
      {"alarm", nullptr, {"3", "6", "9", "12", "15", "18", "21", "24", "27", "30"}},  // the type, any case
      {"value 25", nullptr, {"25"}},                                                    // the data
      {"needle", nullptr, {"17"}},  // beyond the start the table shows
      {"29", nullptr, {"29"}},      // the id ("value 290" has no "29" after "value 2")
      {"nothing like it", nullptr, {}},
      {"", "Alarm", {"3", "6", "9", "12", "15", "18", "21", "24", "27", "30"}},
      {"value 1", "tick", {"1", "10", "11", "13", "14", "16", "17", "19"}},  // both filters
      {"alarm", "tick", {}},
  };
  for (const TFilterCase& c : cases) {
    view.txtFilter->setText(QString::fromLatin1(c.Text));
    view.cmbType->setCurrentIndex(c.Type ? view.cmbType->findText(QString::fromLatin1(c.Type)) : 0);
    QStringList ids;
    for (int r = 0; r < view.Filter->rowCount(); ++r) ids << Cell(view, r, TEventsModel::colId);
    EXPECT_EQ(ids, c.Ids) << c.Text << " " << (c.Type ? c.Type : "all types");
  }
  view.txtFilter->clear();
  view.cmbType->setCurrentIndex(0);
  EXPECT_EQ(view.Filter->rowCount(), 30);
  // A new stream lists its own types.
  TScriptedPeer again;
  again.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk("event: other\ndata: x\n\n")).Write("0\r\n\r\n").Close();
  again.Start();
  ASSERT_TRUE(Stream(URLOf(again)));
  EXPECT_EQ(view.cmbType->count(), 2);
  EXPECT_EQ(view.cmbType->itemText(1), "other");
}

// A stream of numbered lines, one every few milliseconds, each its own event.
void Trickle(TScriptedPeer& APeer, int AFrom, int ATo, int APauseMs) {
  for (int i = AFrom; i < ATo; ++i)
    APeer.Pause(APauseMs).Write(Chunk("data: " + std::to_string(i) + "\n\n"));
}

TEST_F(WindowTest, PauseHoldsTheLogAndTheTableAndResumeShowsWhatArrived) {
  TScriptedPeer peer;
  std::atomic<bool> paused{false};
  std::atomic<bool> resumed{false};
  QString logAtResume;
  int rowsAtResume = -1;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead);
  Trickle(peer, 0, 10, 10);
  peer.Do([&] { Post(Form.btnPause, [&] { Form.btnPause->click(); paused = true; }); });
  Trickle(peer, 10, 40, 10);
  peer.Do([&] {
    while (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  Trickle(peer, 40, 50, 10);
  peer.Do([&] {
    Post(Form.btnPause, [&] {
      logAtResume = Form.Log->toPlainText();
      rowsAtResume = Form.EventsView->Filter->rowCount();
      Form.btnPause->click();
      resumed = true;
    });
  });
  Trickle(peer, 50, 60, 10);
  peer.Write("0\r\n\r\n").Close();
  peer.Start();
  // Shown, so that the log and the table lay out and scroll as on a screen.
  Form.show();
  Form.btnEvents->click();
  Form.txtURL->setText(URLOf(peer));
  Form.btnGetSSE->click();
  ASSERT_TRUE(ProcessUntil([&] { return paused.load(); }));
  EXPECT_EQ(Form.btnPause->text(), "Resume");
  const QString atPause = Form.Log->toPlainText();
  const int rowsAtPause = Form.EventsView->Filter->rowCount();
  // While paused, nothing arriving changes what is shown, though the stream runs on.
  ASSERT_TRUE(ProcessUntil([&] { return resumed.load() || !Form.Streaming(); }));
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(ProcessUntil([&] { return !Form.Streaming(); }));
  EXPECT_EQ(logAtResume, atPause);
  EXPECT_EQ(rowsAtResume, rowsAtPause);
  EXPECT_LT(rowsAtPause, 40);
  EXPECT_TRUE(peer.Join());
  // Everything is shown once resumed, in order.
  QString all;
  for (int i = 0; i < 60; ++i) all += QStringLiteral("data: %1\n\n").arg(i);
  EXPECT_EQ(Form.Log->toPlainText(), all);
  ASSERT_EQ(Form.EventsView->Filter->rowCount(), 60);
  EXPECT_EQ(Cell(*Form.EventsView, 59, TEventsModel::colData), "59");
  EXPECT_EQ(Form.btnPause->text(), "Pause");
}

TEST_F(WindowTest, NothingMovesUnderAReaderWhoScrolledUpAndTheEndFollowsAgain) {
  TScriptedPeer peer;
  std::atomic<bool> scrolled{false};
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead);
  // Enough lines for both to scroll.
  std::string first;
  for (int i = 0; i < 300; ++i) first += "data: " + std::to_string(i) + "\n\n";
  peer.Write(Chunk(first)).Pause(200);
  peer.Do([&] {
    Post(&Form, [&] {
      Form.Log->verticalScrollBar()->setValue(10);
      Form.EventsView->Table->verticalScrollBar()->setValue(10);
      scrolled = true;
    });
    while (!scrolled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  Trickle(peer, 300, 330, 10);
  peer.Pause(300).Write("0\r\n\r\n").Close();
  peer.Start();
  // Shown, so that the log and the table lay out and scroll as on a screen.
  Form.show();
  Form.btnEvents->click();
  Form.txtURL->setText(URLOf(peer));
  Form.btnGetSSE->click();
  ASSERT_TRUE(ProcessUntil([&] { return scrolled.load(); }));
  const QString text = Form.Log->toPlainText();
  const int rows = Form.EventsView->Filter->rowCount();
  ASSERT_TRUE(ProcessUntil([&] { return !Form.Streaming(); }));
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(Form.Log->toPlainText(), text);
  EXPECT_EQ(Form.Log->verticalScrollBar()->value(), 10);
  EXPECT_EQ(Form.EventsView->Filter->rowCount(), rows);
  EXPECT_EQ(Form.EventsView->Table->verticalScrollBar()->value(), 10);
  // Back at the end, each shows what arrived meanwhile and follows again.
  Form.Log->verticalScrollBar()->setValue(Form.Log->verticalScrollBar()->maximum());
  EXPECT_TRUE(Form.Log->toPlainText().endsWith("data: 329\n\n"));
  QScrollBar* tableBar = Form.EventsView->Table->verticalScrollBar();
  tableBar->setValue(tableBar->maximum());
  EXPECT_EQ(Form.EventsView->Filter->rowCount(), 330);
  EXPECT_EQ(tableBar->value(), tableBar->maximum());
}

TEST_F(WindowTest, SavesTheBodyByteForByteAndTheEventsAsJSONLines) {
  // CR LF and CR line ends, a NUL, bytes that are no UTF-8, and "€" split between
  // pieces: the saved body is the bytes sent, whatever the log made of them.
  const std::string pieces[] = {"id: 1\r\ndata: a\xE2\x82", "\xAC\r\n\r\n", std::string("data: \xFF\x00x\r\r", 11),
                                "event: e\ndata: {\"q\":\"\\\"\"}\n\n"};
  std::string sent;
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead);
  for (const std::string& piece : pieces) {
    peer.Pause(20).Write(Chunk(piece));
    sent += piece;
  }
  peer.Write("0\r\n\r\n").Close();
  peer.Start();
  ASSERT_TRUE(Stream(URLOf(peer)));
  EXPECT_TRUE(peer.Join());

  QTemporaryDir dir;
  QString asked;
  QString file;
  SaveFileAsk() = [&](QWidget*, const QString& ACaption, const QString&) {
    asked = ACaption;
    return file;
  };
  const auto read = [](const QString& AFile) {
    QFile in(AFile);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << AFile.toStdString();
    return in.readAll().toStdString();
  };
  file = dir.filePath("body.sse");
  Form.actSaveBody->trigger();
  EXPECT_EQ(asked, "Save the raw body");
  EXPECT_EQ(read(file), sent);

  file = dir.filePath("events.jsonl");
  Form.actSaveEvents->trigger();
  EXPECT_EQ(asked, "Save the events");
  const std::string events = read(file);
  // The lines ssecat --events writes: the same writer, with the seconds since the press.
  TvynEventStreamEvent first{u"message", u"a\u20AC", u"1", -1};
  TvynEventStreamEvent second{u"message", String(u"\uFFFD\0x", 3), u"1", -1};
  TvynEventStreamEvent third{u"e", u"{\"q\":\"\\\"\"}", u"1", -1};
  std::string expected;
  size_t at = 0;
  for (const TvynEventStreamEvent* e : {&first, &second, &third}) {
    const size_t t = events.find("\"t\":", at);
    ASSERT_NE(t, std::string::npos) << events;
    const double seconds = std::stod(events.substr(t + 4));
    EXPECT_GT(seconds, 0);
    EXPECT_LT(seconds, 60);
    expected += EventJSONLine(*e, seconds);
    at = events.find('\n', t) + 1;
  }
  EXPECT_EQ(events, expected);

  // A file that cannot be written is reported, and nothing else happens.
  file = dir.filePath("no such folder/body.sse");
  Form.actSaveBody->trigger();
  ASSERT_EQ(Errors.size(), 1);
  EXPECT_TRUE(Errors[0].startsWith("Cannot write " + file)) << Errors[0].toStdString();
  // Cancelling the dialog saves nothing.
  file.clear();
  Form.actSaveEvents->trigger();
  EXPECT_EQ(Errors.size(), 1);
}

// With nothing to save the window says so before it asks for a file, and writes none.
TEST_F(WindowTest, SaveWithNothingToSaveSaysSoAndWritesNoFile) {
  int asked = 0;
  SaveFileAsk() = [&](QWidget*, const QString&, const QString&) {
    ++asked;
    return QString();
  };
  Form.actSaveBody->trigger();
  Form.actSaveEvents->trigger();
  EXPECT_EQ(Errors, QStringList(2, "Nothing to save: no stream has been started yet."));
  // A body that is no event stream has bytes to save but no events.
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello").Close();
  peer.Start();
  ASSERT_TRUE(Stream(URLOf(peer)));
  Errors.clear();
  Form.actSaveEvents->trigger();
  EXPECT_EQ(Errors, QStringList{"Nothing to save: no events have arrived."});
  EXPECT_EQ(asked, 0);
  QTemporaryDir dir;
  EXPECT_EQ(Form.SaveStream(false, dir.filePath("events.jsonl")), "Nothing to save: no events have arrived.");
  EXPECT_FALSE(QFile::exists(dir.filePath("events.jsonl")));
  Form.actSaveBody->trigger();
  EXPECT_EQ(asked, 1);
}

// The chart draws each gap's bar at the moment the gap ended on its time axis, as high
// as the scale says: on the logarithmic one from a millisecond, a gap of 10 ms stands a
// third as high as one of 1 s; on the linear one it is a line.
TEST(GapChart, BarsStandAtTheirMomentOnTheChosenScale) {
  TGapChart chart;
  chart.resize(chart.fontMetrics().height() * 50, 8 * chart.fontMetrics().height());
  chart.Add(50.0, 0.010);
  chart.Add(55.0, 1.0);
  chart.SetNow(60.0, false);
  const QRect plot = chart.PlotArea();
  const auto heights = [&] {
    const QImage image = chart.grab().toImage();
    const double ratio = image.devicePixelRatio();
    std::map<int, int> bars;  // the bars' columns and heights
    for (int x = plot.left(); x <= plot.right(); ++x) {
      int h = 0;
      for (int y = plot.top(); y <= plot.bottom(); ++y)
        h += image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio)) == chart.palette().highlight().color();
      if (h > 0) bars[x] = h;
    }
    return bars;
  };
  std::map<int, int> bars = heights();
  // Two bars, where the axis puts 10 s and 5 s ago.
  const int width = std::max(1, plot.width() / (TGapChart::Seconds * TGapChart::BucketsPerSecond));
  std::vector<int> columns, expected;
  for (const auto& [x, h] : bars) columns.push_back(x);
  for (const int left : {chart.XOf(10), chart.XOf(5)})
    for (int x = left; x < left + width; ++x) expected.push_back(x);
  ASSERT_EQ(columns, expected);
  const int tall = bars.rbegin()->second;
  EXPECT_NEAR(bars.begin()->second, tall / 3.0, 1.5);
  EXPECT_GE(tall, plot.height() - 1);
  chart.SetLogScale(false);
  bars = heights();
  EXPECT_EQ(bars.begin()->second, 1);
  EXPECT_EQ(bars.rbegin()->second, tall);
}

// The assembled text joins the chosen field of every event's data as the events arrive,
// escapes resolved, and counts the events that lack it; another path joins afresh.
TEST_F(WindowTest, AssembledTextJoinsAFieldOfEveryEventLive) {
  TScriptedPeer peer;
  std::atomic<bool> more{false};
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk("data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"));
  // The rest once the window has shown the first piece.
  peer.Do([&] {
    for (const uint64_t start = TickCount64(); !more && TicksSince(start) < 10000;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  peer.Write(Chunk("data: {\"choices\":[{\"delta\":{\"content\":\"lo, \\\"w\\u00f6rld\\\"\\n\"}}]}\n\n"
                   "data: {\"choices\":[{\"delta\":{}}]}\n\ndata: [DONE]\n\n"));
  peer.Write("0\r\n\r\n").Close();
  peer.Start();
  Form.btnEvents->click();
  TAssembledText& assembled = *Form.EventsView->Assembled;
  assembled.txtPath->setText("choices.0.delta.content");
  Form.txtURL->setText(URLOf(peer));
  Form.btnGetSSE->click();
  ASSERT_TRUE(ProcessUntil([&] { return assembled.Text->toPlainText() == "Hel"; }, 10000));
  more = true;
  ASSERT_TRUE(ProcessUntil([this] { return !Form.Streaming(); }));
  EXPECT_EQ(assembled.Text->toPlainText(), QString::fromUtf16(u"Hello, \"w\u00F6rld\"\n"));
  EXPECT_EQ(assembled.lblCounts->text(), "2 events joined, 2 without the field");
  assembled.txtPath->setText("choices.0.delta");
  EXPECT_EQ(assembled.Text->toPlainText(), "");
  EXPECT_EQ(assembled.lblCounts->text(), "0 events joined, 4 without the field");
  assembled.txtPath->setText("choices.0.delta.content");
  EXPECT_EQ(assembled.Text->toPlainText(), QString::fromUtf16(u"Hello, \"w\u00F6rld\"\n"));
}

TEST(AssembledText, FieldOfAPath) {
  const struct {
    const char* Data;
    const char* Path;
    std::optional<QString> Field;
  } cases[] = {
      {R"({"a":{"b":"text"}})", "a.b", QString("text")},
      {R"({"a":[1,{"b":2.5}]})", "a.1.b", QString("2.5")},
      {R"([true,null])", "0", QString("true")},
      {R"([true,null])", "1", QString("null")},
      {R"({"a":[1]})", "a.1", std::nullopt},       // past the array's end
      {R"({"a":{"b":1}})", "a", std::nullopt},     // an object is no text
      {R"({"0":"named"})", "0", QString("named")}, // a number names a member of an object
      {"not json", "a", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TAssembledText::FieldOf(QString::fromUtf8(c.Data), QString::fromLatin1(c.Path).split(u'.')), c.Field)
        << c.Data << " " << c.Path;
}

TEST(EventsModel, KeepsTheNewestEventsWithinItsLimits) {
  TEventsModel model;
  const auto rows = [](int AFrom, int ATo, int AChars) {
    std::vector<TEventRow> out;
    const QString data(AChars, u'x');  // shared by the rows
    for (int i = AFrom; i < ATo; ++i) {
      TEventRow row;
      row.Number = i;
      row.Data = data;
      out.push_back(row);
    }
    return out;
  };
  auto batch = rows(0, TEventsModel::MaxEvents - 10, 1);
  model.Append(batch);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(model.Dropped(), 0);
  batch = rows(TEventsModel::MaxEvents - 10, TEventsModel::MaxEvents, 1);
  model.Append(batch);
  EXPECT_EQ(model.rowCount(), TEventsModel::MaxEvents);
  EXPECT_EQ(model.Dropped(), 0);
  // One more, and the oldest twentieth goes.
  const int kept = TEventsModel::MaxEvents - TEventsModel::MaxEvents / 20;
  batch = rows(TEventsModel::MaxEvents, TEventsModel::MaxEvents + 1, 1);
  model.Append(batch);
  EXPECT_EQ(model.rowCount(), kept);
  EXPECT_EQ(model.Dropped(), TEventsModel::MaxEvents + 1 - kept);
  EXPECT_EQ(model.Row(0).Number, TEventsModel::MaxEvents + 1 - kept);
  EXPECT_EQ(model.Row(model.rowCount() - 1).Number, TEventsModel::MaxEvents);
  // Large events: the data limit drops older ones, and a batch larger than the table
  // keeps its newest.
  const int big = static_cast<int>(TEventsModel::MaxDataChars / 4) + 1;
  batch = rows(0, 5, big);
  model.Append(batch);
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.Row(0).Number, 2);
  EXPECT_EQ(model.Dropped(), TEventsModel::MaxEvents + 1 + 2);
}

}  // namespace
}  // namespace vyn
