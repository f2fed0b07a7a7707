// TForm16's layout, keys and accessible names: the controls in layouts and splitters
// that reflow with the window, and what a keyboard and a screen reader need.
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "FSSEClient.h"
#include "FWindowFit.h"

namespace vyn {

void TForm16::LayOut() {
  // The URL over its field, between "Get SSE" and "Cancel".
  auto* top = new QGridLayout;
  top->addWidget(Label3, 0, 1);
  top->addWidget(btnGetSSE, 1, 0);
  top->addWidget(txtURL, 1, 1);
  top->addWidget(btnCancel, 1, 2);
  top->setColumnStretch(1, 1);
  top->setHorizontalSpacing(Em(1.3));
  auto* logBar = new QHBoxLayout;
  logBar->addWidget(Label6);
  logBar->addWidget(lblInsecure);
  logBar->addStretch(1);
  for (QToolButton* button : {btnPause, btnSave, btnEvents, btnSettings}) {
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    logBar->addWidget(button);
  }

  auto* logPane = new QWidget(this);
  auto* logLayout = new QVBoxLayout(logPane);
  logLayout->setContentsMargins(0, 0, 0, 0);
  logLayout->setSpacing(4);
  logLayout->addWidget(Log, 1);
  logLayout->addWidget(lblStatus);

  auto* settings = new QGridLayout(pnlSettings);
  settings->setContentsMargins(0, 0, 0, 0);
  auto* caLabel = new QLabel(QStringLiteral("CA file:"), pnlSettings);
  caLabel->setBuddy(txtCAFile);
  settings->addWidget(caLabel, 0, 0);
  settings->addWidget(txtCAFile, 0, 1);
  settings->addWidget(btnBrowseCA, 0, 2);
  settings->addWidget(chkInsecure, 1, 0, 1, 3);
  settings->addWidget(pnlRequest, 2, 0, 1, 3);
  settings->setRowStretch(3, 1);
  // The settings scroll, rather than push the log off a low screen.
  scrSettings = new QScrollArea(this);
  scrSettings->setWidget(pnlSettings);
  scrSettings->setWidgetResizable(true);
  // Up and down only: the column is kept as wide as the settings ask, so that no
  // choice of theirs is cut.
  scrSettings->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrSettings->setMinimumWidth(pnlSettings->sizeHint().width() +
                               scrSettings->verticalScrollBar()->sizeHint().width());
  scrSettings->setFrameShape(QFrame::NoFrame);
  // The keyboard goes to the settings themselves; the pane scrolls to the one it reaches.
  scrSettings->setFocusPolicy(Qt::NoFocus);
  scrSettings->setAccessibleName(btnSettings->text());
  scrSettings->hide();

  splitLog = new QSplitter(Qt::Vertical, this);
  splitLog->addWidget(logPane);
  splitLog->addWidget(scrSettings);
  splitLog->setStretchFactor(0, 1);
  splitLog->setChildrenCollapsible(false);
  auto* logColumn = new QWidget(this);
  auto* column = new QVBoxLayout(logColumn);
  column->setContentsMargins(0, 0, 0, 0);
  column->addLayout(top);
  column->addLayout(logBar);
  column->addWidget(splitLog, 1);

  splitMain = new QSplitter(Qt::Horizontal, this);
  splitMain->addWidget(logColumn);
  splitMain->addWidget(EventsView);
  splitMain->setStretchFactor(0, 1);
  splitMain->setStretchFactor(1, 1);
  splitMain->setChildrenCollapsible(false);
  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(Em(2), Em(0.7), Em(2), Em(0.4));
  window->addWidget(splitMain);
  RememberSplit(splitLog, QString::fromLatin1(LogSplitKey));
  RememberSplit(splitMain, QString::fromLatin1(MainSplitKey));

  // The names a screen reader reads: a label names the control it is the buddy of when
  // both lie in one pane; the others are named here, and described where their purpose
  // is not obvious.
  Label3->setBuddy(txtURL);
  Label6->setBuddy(Log);
  Log->setAccessibleName(Label6->text());
  lblStatus->setAccessibleName(QStringLiteral("Status"));
  lblInsecure->setAccessibleName(lblInsecure->text());
  btnGetSSE->setAccessibleDescription(QStringLiteral("Streams the URL's events into the log (Ctrl+Enter)"));
  btnCancel->setAccessibleDescription(QStringLiteral("Ends the running stream (Esc)"));
  txtURL->setAccessibleDescription(QStringLiteral("The http or https URL to stream from (Ctrl+L)"));
  Log->setAccessibleDescription(QStringLiteral("The response body as it arrives"));
  btnPause->setAccessibleDescription(QStringLiteral("Holds the log and the events table where they are"));
  btnSave->setAccessibleDescription(QStringLiteral("Saves the raw body or the events of the stream"));
  btnEvents->setAccessibleDescription(QStringLiteral("Shows the events table beside the log (Ctrl+F: its filter)"));
  btnSettings->setAccessibleDescription(QStringLiteral("Shows the certificate and request settings under the log"));
  btnBrowseCA->setAccessibleName(QStringLiteral("Browse for the CA file"));

  // The keyboard goes through the window's first four controls in their own order (Get
  // SSE, Cancel, URL, Log), which people know from it, then through the rest as they are
  // laid out: the row of buttons, the settings, the events view.
  QWidget* const order[] = {btnGetSSE, btnCancel, txtURL, Log, btnPause, btnSave, btnEvents,
                            btnSettings, txtCAFile, btnBrowseCA, chkInsecure, pnlRequest, EventsView};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void TForm16::AddShortcuts() {
  auto add = [this](QKeySequence AKeys, auto AAction) {
    connect(new QShortcut(AKeys, this), &QShortcut::activated, this, AAction);
  };
  add(QKeySequence(Qt::CTRL | Qt::Key_Return), [this] { btnGetSSE->click(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_Enter), [this] { btnGetSSE->click(); });
  add(QKeySequence(Qt::Key_Escape), [this] { btnCancelClick(); });
  add(QKeySequence::Open, [this] { pnlRequest->btnOpen->click(); });
  add(QKeySequence::Save, [this] { pnlRequest->btnSave->click(); });
  add(QKeySequence::Find, [this] {
    btnEvents->setChecked(true);
    EventsView->txtFilter->setFocus(Qt::ShortcutFocusReason);
    EventsView->txtFilter->selectAll();
  });
  add(QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
    txtURL->setFocus(Qt::ShortcutFocusReason);
    txtURL->selectAll();
  });
}

}  // namespace vyn
