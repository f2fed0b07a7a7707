// The window's layout on its screen, its splits, keys and accessible names, through its
// widgets: it fits the screen it is on with everything unfolded (the suite runs these
// on a 1024 x 700 screen at 100 % and at 200 %, see tests/CMakeLists.txt), reflows when
// resized, keeps the splits the user dragged, answers its shortcuts, and names every
// control that takes focus; copying rows of the events table, and the gap chart's caption.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "WindowTestSupport.h"

namespace vyn {
namespace {

using namespace test;

// Where AControl lies in its window.
QRect InWindow(const QWidget* AControl) { return QRect(AControl->mapTo(AControl->window(), QPoint()), AControl->size()); }

// Every control of the window that shows, but those inside the scrolling settings.
QList<QWidget*> ShownControls(TForm16& AForm) {
  QList<QWidget*> shown;
  for (QWidget* child : AForm.findChildren<QWidget*>())
    if (child->isVisibleTo(&AForm) && !AForm.scrSettings->isAncestorOf(child) && child->focusPolicy() != Qt::NoFocus)
      shown << child;
  return shown;
}

// Shows the window with the settings and the events unfolded, as a person would.
void Unfold(TForm16& AForm) {
  AForm.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&AForm));
  AForm.btnSettings->click();
  AForm.btnEvents->click();
  QApplication::processEvents();
}

// With the settings and the events unfolded, the window lies within the screen it is on,
// every control that shows within the window; a picture of the screen is left in the
// build folder for a person to look at.
TEST_F(WindowTest, WindowLayoutFitsItsScreenWithEverythingUnfolded) {
  Unfold(Form);
  const QRect screen = Form.screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(Form.frameGeometry())) << "frame " << Form.frameGeometry().x() << "," << Form.frameGeometry().y()
                                                     << " " << Form.frameGeometry().width() << "x" << Form.frameGeometry().height();
  for (const QWidget* control : ShownControls(Form)) {
    EXPECT_TRUE(Form.rect().contains(InWindow(control))) << control->metaObject()->className() << " "
                                                         << control->accessibleName().toStdString();
    EXPECT_GT(control->width(), 0);
    EXPECT_GT(control->height(), 0);
  }
  // The log keeps room to read, and the settings scroll to the control Tab reaches, the
  // last of them.
  EXPECT_GE(Form.Log->height(), 5 * Form.Log->fontMetrics().lineSpacing());
  Form.btnSettings->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 40 && Form.focusWidget() != Form.pnlRequest->chkReconnect; ++i)
    QTest::keyClick(Form.focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(Form.focusWidget(), Form.pnlRequest->chkReconnect);
  QApplication::processEvents();
  const QRect reconnect(Form.pnlRequest->chkReconnect->mapTo(Form.scrSettings->viewport(), QPoint()),
                        Form.pnlRequest->chkReconnect->size());
  EXPECT_TRUE(Form.scrSettings->viewport()->rect().contains(reconnect));

  const QString picture = QDir::current().filePath(
      QStringLiteral("window-layout-%1x%2-at-%3.png")
          .arg(screen.width()).arg(screen.height()).arg(qRound(Form.devicePixelRatioF() * 100)));
  EXPECT_TRUE(Form.screen()->grabWindow(0).save(picture)) << picture.toStdString();
}

// Resizing reflows: the URL field and the log take the width, the log the height.
TEST_F(WindowTest, WindowLayoutReflowsWhenResized) {
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  const QSize url = Form.txtURL->size();
  const QSize log = Form.Log->size();
  Form.resize(Form.width() - 60, Form.height() - 80);
  ASSERT_TRUE(ProcessUntil([&] { return Form.Log->height() == log.height() - 80; }, 5000)) << Form.Log->height();
  EXPECT_EQ(Form.txtURL->width(), url.width() - 60);
  EXPECT_EQ(Form.Log->width(), log.width() - 60);
  EXPECT_LT(InWindow(Form.btnCancel).right(), Form.width());
  EXPECT_LT(InWindow(Form.lblStatus).bottom(), Form.height());
}

// A split dragged with the mouse is kept for the next window.
TEST_F(WindowTest, WindowLayoutKeepsTheSplitsTheUserDragged) {
  Unfold(Form);
  const auto drag = [](QSplitter* ASplitter, QPoint AMove) {
    QSplitterHandle* handle = ASplitter->handle(1);
    const QPoint middle = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, middle);
    // A move event of its own: the handle follows the mouse only while it is pressed.
    QMouseEvent move(QEvent::MouseMove, middle + AMove, handle->mapToGlobal(middle + AMove), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, middle + AMove);
  };
  // Within the room the view has above its least width, which a small screen leaves short.
  const int events = Form.EventsView->width();
  const int moved = std::min(40, (events - Form.EventsView->minimumSizeHint().width()) / 2);
  ASSERT_GT(moved, 2);
  drag(Form.splitMain, QPoint(moved, 0));
  drag(Form.EventsView->Split, QPoint(0, -30));
  EXPECT_EQ(Form.EventsView->width(), events - moved);
  const QList<int> viewSplit = Form.EventsView->Split->sizes();

  TForm16 again;
  Unfold(again);
  EXPECT_EQ(again.EventsView->width(), events - moved);
  EXPECT_EQ(again.EventsView->Split->sizes(), viewSplit);
}

// The keys: Ctrl+Enter starts, Esc cancels, Ctrl+L goes to the URL, Ctrl+F to the
// events filter (unfolding the view), Ctrl+O and Ctrl+S open and save the request.
TEST_F(WindowTest, WindowLayoutShortcuts) {
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  QApplication::setActiveWindow(&Form);
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk("data: on\n\n")).Pause(20000).Close();
  peer.Start();
  Form.txtURL->setText(URLOf(peer));
  Form.pnlRequest->txtBody->setFocus();
  QTest::keyClick(Form.pnlRequest->txtBody, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(Form.Streaming());
  EXPECT_TRUE(Form.pnlRequest->txtBody->toPlainText().isEmpty());
  ASSERT_TRUE(ProcessUntil([this] { return Form.Log->toPlainText() == "data: on\n\n"; }, 10000));
  QTest::keyClick(&Form, Qt::Key_Escape);
  ASSERT_TRUE(ProcessUntil([this] { return !Form.Streaming(); }, 2000));
  EXPECT_TRUE(Form.lblStatus->text().startsWith("Cancelled")) << Form.lblStatus->text().toStdString();
  peer.Stop();

  QTest::keyClick(&Form, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(Form.btnEvents->isChecked());
  EXPECT_TRUE(Form.EventsView->txtFilter->hasFocus());
  QTest::keyClick(&Form, Qt::Key_L, Qt::ControlModifier);
  EXPECT_TRUE(Form.txtURL->hasFocus());
  EXPECT_EQ(Form.txtURL->selectedText(), Form.txtURL->text());

  // The request's file dialogs, closed as soon as they show.
  for (const auto& [key, title] : {std::pair{Qt::Key_O, "Open request"}, std::pair{Qt::Key_S, "Save request"}}) {
    QString shown;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (QWidget* dialog = QApplication::activeModalWidget()) {
        shown = dialog->windowTitle();
        dialog->close();
      }
    });
    closer.start(20);
    // Without a window manager, a window that moved from under the pointer is no longer active.
    Form.activateWindow();
    QApplication::setActiveWindow(&Form);
    QTest::keyClick(&Form, key, Qt::ControlModifier);
    EXPECT_EQ(shown, title);
  }
}

// Every control that takes focus has a name a screen reader reads: its own, or for a
// combo box (named by its value on this platform) its label's.
TEST_F(WindowTest, WindowLayoutNamesEveryControlForAScreenReader) {
  Unfold(Form);
  for (QWidget* control : Form.findChildren<QWidget*>()) {
    if (control->focusPolicy() == Qt::NoFocus || !control->isVisibleTo(&Form) || qobject_cast<QScrollBar*>(control)) continue;
    // A combo box's own line edit and a spin box's are the box's.
    if (qobject_cast<QComboBox*>(control->parentWidget()) || control->parentWidget()->inherits("QAbstractSpinBox")) continue;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(accessible, nullptr);
    QString name = accessible->text(QAccessible::Name);
    if (qobject_cast<QComboBox*>(control)) {
      const auto labels = accessible->relations(QAccessible::Label);
      name = labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
    }
    EXPECT_FALSE(name.trimmed().isEmpty()) << control->metaObject()->className() << " " << control->objectName().toStdString();
  }
  for (const auto& [control, name] : {std::pair<QWidget*, const char*>{Form.EventsView->Table, "Events"},
                                      {Form.EventsView->Chart, "Gap chart"}, {Form.Log, "Log"}})
    EXPECT_EQ(QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name), name);
}

// Copying rows of the table gives their whole data, not the start the table shows.
TEST_F(WindowTest, CopyingRowsGivesTheirWholeData) {
  const std::string first(300, 'a');
  const std::string second = "{\"x\":\"" + std::string(200, 'b') + "\"}";
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead);
  peer.Write(Chunk("data: " + first + "\n\ndata: skipped\n\ndata: " + second + "\n\n")).Write("0\r\n\r\n").Close();
  peer.Start();
  Form.show();
  Form.btnEvents->click();
  ASSERT_TRUE(Stream(URLOf(peer)));
  QTableView* table = Form.EventsView->Table;
  table->setFocus();
  table->selectRow(0);
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    table->visualRect(Form.EventsView->Filter->index(2, TEventsModel::colData)).center());
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(first + "\n" + second));
}

// The chart's caption tells the longest gap between events apart from the silence since
// the last one, which grows while the server says nothing.
TEST_F(WindowTest, GapChartTellsTheCurrentSilenceApartFromTheLongestGap) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Write(Chunk("data: 1\n\n")).Pause(300).Write(Chunk("data: 2\n\n"));
  peer.Pause(20000).Close();
  peer.Start();
  Form.btnEvents->click();
  Form.txtURL->setText(URLOf(peer));
  Form.btnGetSSE->click();
  const TGapChart& chart = *Form.EventsView->Chart;
  ASSERT_TRUE(ProcessUntil([&] { return chart.Silence() > 1.0; }, 10000));
  EXPECT_GE(chart.LongestGap(), 0.25);
  EXPECT_LT(chart.LongestGap(), 1.0);
  EXPECT_TRUE(chart.Caption().contains(QStringLiteral(", longest %1 ms, silent for ").arg(chart.LongestGap() * 1000, 0, 'f', 0)))
      << chart.Caption().toStdString();
  EXPECT_EQ(chart.accessibleDescription(), chart.Caption());
  Form.btnCancel->click();
  ASSERT_TRUE(ProcessUntil([this] { return !Form.Streaming(); }));
  // Once the stream has ended there is no silence to tell.
  EXPECT_EQ(chart.Silence(), 0);
  EXPECT_FALSE(chart.Caption().contains("silent"));
  peer.Stop();
}

}  // namespace
}  // namespace vyn
