/*
 * Keeps the stream's events in a table model and filters them through a proxy, and builds the view
 * around both. Rows arrive in TEventsView::Add, which passes them to the chart and the type list
 * at once but holds them in FHeld until a call asks to follow. On such a call the assembled text
 * and then the model take the same held rows, and the model trims them to its limits.
 * TEventsFilter reads rows from the model by source row, and the view maps proxy indexes back
 * through the filter to fill the detail and the copied data. The dropped count adds the rows the
 * model dropped to the rows that overflowed while they were held.
 */
#include "FEventsView.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "FWindowFit.h"
#include "vynJSONIndent.h"

namespace vyn {

// ---- The table's rows ------------------------------------------------------------------

void TEventsModel::Clear() {
  beginResetModel();
  FRows.clear();
  FDataChars = 0;
  FDropped = 0;
  endResetModel();
}

void TEventsModel::Append(std::vector<TEventRow>& ARows) {
  if (ARows.empty()) return;
  // Rows beyond the limits go before they are shown: older first, new ones too when
  // one frame brings more than the table keeps. Past the count, a twentieth more goes
  // at once: removing rows from the top costs the table as much for one as for many.
  int64_t chars = FDataChars;
  // chars starts as the size the table would have with every new row kept, and falls as the loop
  // below drops rows.
  for (const TEventRow& row : ARows) chars += row.Data.size();
  size_t dropOld = 0;
  const size_t total = FRows.size() + ARows.size();
  // For example, 99,990 kept rows plus 20 new ones make 100,010, which is over MaxEvents, so keep
  // becomes 95,000 and the 5,010 oldest rows go. At or below the count every row is kept unless
  // the characters pass MaxDataChars.
  const size_t keep = total > static_cast<size_t>(MaxEvents) ? MaxEvents - MaxEvents / 20 : total;
  // dropOld counts through the old rows first and then the new ones, as one sequence from oldest
  // to newest.
  while (dropOld < total && (total - dropOld > keep || chars > MaxDataChars)) {
    const TEventRow& gone = dropOld < FRows.size() ? FRows[dropOld] : ARows[dropOld - FRows.size()];
    chars -= gone.Data.size();
    ++dropOld;
  }
  FDropped += static_cast<int64_t>(dropOld);
  const size_t fromOld = std::min(dropOld, FRows.size());
  if (fromOld > 0) {
    // The old rows are removed from row 0 before any insert, so the insert below starts at FRows'
    // size after the removal.
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(fromOld) - 1);
    FRows.erase(FRows.begin(), FRows.begin() + static_cast<std::ptrdiff_t>(fromOld));
    endRemoveRows();
  }
  const size_t fromNew = dropOld - fromOld;
  // When the drops reached into the new rows, only their tail is inserted; when every new row
  // went, nothing is.
  if (fromNew < ARows.size()) {
    const int first = static_cast<int>(FRows.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(ARows.size() - fromNew) - 1);
    std::move(ARows.begin() + static_cast<std::ptrdiff_t>(fromNew), ARows.end(), std::back_inserter(FRows));
    endInsertRows();
  }
  // chars now counts the data of exactly the rows left in FRows.
  FDataChars = chars;
  // Clearing ARows empties the caller's vector; for the view this is FHeld, which makes Holding()
  // false again.
  ARows.clear();
}

int TEventsModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TEventsModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : ColumnCount; }

QVariant TEventsModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid()) return {};
  const TEventRow& row = Row(AIndex.row());
  // Time and gap, the columns up to colGap, and size are right-aligned; any role other than
  // display then gives nothing.
  if (ARole == Qt::TextAlignmentRole && AIndex.column() <= colGap)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (ARole == Qt::TextAlignmentRole && AIndex.column() == colSize)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (ARole != Qt::DisplayRole) return {};
  switch (AIndex.column()) {
    case colTime: return QString::number(row.Arrival, 'f', 3);
    // The gap is kept in seconds and shown in milliseconds: 0.0125 shows as 12.5. The first
    // event's -1 shows as a blank cell.
    case colGap: return row.Gap < 0 ? QString() : QString::number(row.Gap * 1000, 'f', 1);
    case colId: return row.Id;
    case colType: return row.Type;
    case colSize: return QString::number(row.Size);
    case colData: {
      // One line: the data's line feeds as a visible mark.
      QString start = row.Data.left(ShownDataChars);
      start.replace(u'\n', QChar(0x21B5));
      // The ellipsis is added only for longer data: 200 characters show the first 120 and then the
      // mark.
      return row.Data.size() > ShownDataChars ? start + QChar(0x2026) : start;
    }
  }
  return {};
}

QVariant TEventsModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole) return {};
  static const char* const names[ColumnCount] = {"Time (s)", "Gap (ms)", "Id", "Type", "Size", "Data"};
  // Sections run from 0 to ColumnCount - 1, one name per column in TColumn order.
  return QString::fromLatin1(names[ASection]);
}

TEventsFilter::TEventsFilter(TEventsModel* AModel, QObject* AParent) : QSortFilterProxyModel(AParent), FModel(AModel) {
  setSourceModel(AModel);
}

void TEventsFilter::SetText(const QString& AText) {
  FText = AText;
  invalidateFilter();
}

void TEventsFilter::SetType(const QString& AType) {
  FType = AType;
  invalidateFilter();
}

bool TEventsFilter::filterAcceptsRow(int ARow, const QModelIndex&) const {
  const TEventRow& row = FModel->Row(ARow);
  // A null FType means any type. An empty but non-null FType matches only rows whose type is
  // empty.
  if (!FType.isNull() && row.Type != FType) return false;
  if (FText.isEmpty()) return true;
  // The search covers the whole data, not only the start that the table shows.
  return row.Id.contains(FText, Qt::CaseInsensitive) || row.Type.contains(FText, Qt::CaseInsensitive) ||
         row.Data.contains(FText, Qt::CaseInsensitive);
}

// ---- The view --------------------------------------------------------------------------

TEventsView::TEventsView(QWidget* AParent) : QWidget(AParent) {
  Model = new TEventsModel(this);
  Filter = new TEventsFilter(Model, this);
  txtFilter = new QLineEdit(this);
  txtFilter->setPlaceholderText(QStringLiteral("Filter: text in the id, type or data"));
  txtFilter->setClearButtonEnabled(true);
  cmbType = new QComboBox(this);
  cmbType->addItem(QStringLiteral("All types"));
  cmbType->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  auto* typeLabel = new QLabel(QStringLiteral("Type:"), this);
  typeLabel->setBuddy(cmbType);
  lblDropped = new QLabel(this);
  lblDropped->hide();
  Chart = new TGapChart(this);
  // Its caption, four lines' height of bars and its time axis, in the window's font at any scale.
  Chart->setFixedHeight(6 * fontMetrics().lineSpacing());
  Table = new QTableView(this);
  Table->setModel(Filter);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setWordWrap(false);
  Table->verticalHeader()->hide();
  // Rows of one height: the table lays out a hundred thousand rows without measuring them.
  Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Every row gets the font's height plus 4 pixels.
  Table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  Table->horizontalHeader()->setStretchLastSection(true);
  for (const auto& [column, width] : {std::pair{TEventsModel::colTime, 64}, std::pair{TEventsModel::colGap, 60},
                                      std::pair{TEventsModel::colId, 60}, std::pair{TEventsModel::colType, 70},
                                      std::pair{TEventsModel::colSize, 50}})
    Table->setColumnWidth(column, width);
  Detail = new QPlainTextEdit(this);
  Detail->setReadOnly(true);
  Detail->setUndoRedoEnabled(false);
  Detail->setPlaceholderText(QStringLiteral("The selected event's data"));
  Notices = new QPlainTextEdit(this);
  Notices->setReadOnly(true);
  Notices->setUndoRedoEnabled(false);
  // Once there are MaxNotices lines, the editor drops the oldest.
  Notices->setMaximumBlockCount(MaxNotices);
  Notices->setPlaceholderText(QStringLiteral("Notices: lines a client ignores, headers that hold the stream back"));
  txtFilter->setAccessibleName(QStringLiteral("Filter"));
  txtFilter->setAccessibleDescription(txtFilter->placeholderText());
  Table->setAccessibleName(QStringLiteral("Events"));
  Table->setAccessibleDescription(QStringLiteral("The stream's events, newest last; Ctrl+C copies the selected rows' data"));
  Detail->setAccessibleName(QStringLiteral("Event data"));
  Detail->setAccessibleDescription(Detail->placeholderText());
  Notices->setAccessibleName(QStringLiteral("Notices"));
  Notices->setAccessibleDescription(Notices->placeholderText());
  // The same copy from the table's menu, shown with its key.
  auto* copy = new QAction(QStringLiteral("Copy the data"), Table);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutVisibleInContextMenu(true);
  // The action's key works only while the table has focus.
  copy->setShortcutContext(Qt::WidgetShortcut);
  Table->addAction(copy);
  Table->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(SelectedData()); });
  Table->installEventFilter(this);

  Split = new QSplitter(Qt::Vertical, this);
  Split->addWidget(Table);
  Assembled = new TAssembledText(this);
  tabDetail = new QTabWidget(this);
  tabDetail->addTab(Detail, QStringLiteral("Data"));
  tabDetail->addTab(Assembled, QStringLiteral("Assembled text"));
  tabDetail->setAccessibleName(QStringLiteral("Event data or assembled text"));
  Split->addWidget(tabDetail);
  Split->addWidget(Notices);
  Split->setStretchFactor(0, 3);
  Split->setStretchFactor(1, 2);
  Split->setChildrenCollapsible(false);
  // The notices are a few lines unless dragged larger.
  Split->setSizes({300, 200, 4 * fontMetrics().lineSpacing()});
  RememberSplit(Split, QString::fromLatin1(SplitKey));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* filters = new QHBoxLayout;
  filters->addWidget(txtFilter, 1);
  filters->addWidget(typeLabel);
  filters->addWidget(cmbType);
  layout->addLayout(filters);
  layout->addWidget(Chart);
  layout->addWidget(lblDropped);
  layout->addWidget(Split, 1);

  connect(txtFilter, &QLineEdit::textChanged, this, [this](const QString& AText) { Filter->SetText(AText); });
  // Any edit of the path rebuilds the text from the rows the model holds; held rows are joined
  // only when they reach the model.
  connect(Assembled->txtPath, &QLineEdit::textChanged, this, [this] { Assembled->Reset(*Model); });
  // The first item is any type; a type's item holds the type as its data (an empty type
  // is a type too, so the text would not tell).
  connect(cmbType, &QComboBox::currentIndexChanged, this, [this] { Filter->SetType(cmbType->currentData().toString()); });
  // The detail follows the current row, not the whole selection.
  connect(Table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { ShowDetail(); });
}

void TEventsView::Clear() {
  Model->Clear();
  // The model is cleared first, so Reset finds no rows; the typed path stays.
  Assembled->Reset(*Model);
  // Choosing the first item sets the filter back to any type, through the index connection, before
  // the type items are removed.
  cmbType->setCurrentIndex(0);
  while (cmbType->count() > 1) cmbType->removeItem(1);
  FTypes.clear();
  FHeld.clear();
  FHeldDropped = 0;
  Chart->Clear();
  Detail->clear();
  Notices->clear();
  ShowDropped();
}

bool TEventsView::AtEnd() const {
  const QScrollBar* bar = Table->verticalScrollBar();
  // With no scroll range both value and maximum are 0, so an empty or short table counts as at the
  // end.
  return bar->value() == bar->maximum();
}

void TEventsView::AddTypes(const std::vector<TEventRow>& ARows) {
  for (const TEventRow& row : ARows) {
    // FTypes can grow to MaxTypes + 1. The extra entry marks that the disabled item was added, and
    // after that every row is skipped here.
    if (FTypes.size() > MaxTypes || FTypes.contains(row.Type)) continue;
    if (FTypes.size() == MaxTypes) {
      // Once, as the last item, which cannot be chosen: the text filter finds the others.
      cmbType->addItem(QStringLiteral("(more types: filter by text)"));
      // The combo box's default model is a QStandardItemModel, so the cast reaches the item to
      // disable.
      qobject_cast<QStandardItemModel*>(cmbType->model())->item(cmbType->count() - 1)->setEnabled(false);
    }
    FTypes.insert(row.Type);
    if (FTypes.size() <= MaxTypes) cmbType->addItem(row.Type, row.Type);
  }
}

void TEventsView::Add(std::vector<TEventRow>& ARows, const QStringList& ANotices, bool AFollow) {
  // The chart and the type list take every row as it arrives, whether it is held or not.
  for (const TEventRow& row : ARows) Chart->Add(row.Arrival, row.Gap);
  AddTypes(ARows);
  // One edit for the frame's notices.
  if (!ANotices.isEmpty()) Notices->appendPlainText(ANotices.join(u'\n'));
  if (!ARows.empty()) {
    std::move(ARows.begin(), ARows.end(), std::back_inserter(FHeld));
    ARows.clear();
    // Waiting rows keep within the table's count; the oldest of them go first.
    if (FHeld.size() > static_cast<size_t>(TEventsModel::MaxEvents)) {
      const size_t extra = FHeld.size() - TEventsModel::MaxEvents;
      FHeld.erase(FHeld.begin(), FHeld.begin() + static_cast<std::ptrdiff_t>(extra));
      FHeldDropped += static_cast<int64_t>(extra);
    }
  }
  // Without follow the rows only wait. They reach the table on the next call that follows, even
  // one that brings no new rows.
  if (!AFollow || FHeld.empty()) return;
  // The rows as the table takes them: those its limits drop at once are joined too.
  Assembled->Append(FHeld);
  // This must come after the assembled text takes the rows: Model->Append moves the rows out and
  // empties FHeld.
  Model->Append(FHeld);
  ShowDropped();
  Table->scrollToBottom();
}

void TEventsView::ShowDropped() {
  const int64_t dropped = Model->Dropped() + FHeldDropped;
  lblDropped->setVisible(dropped > 0);
  lblDropped->setText(QStringLiteral("(%1 older events dropped)").arg(dropped));
}

bool TEventsView::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == Table && AEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(AEvent)->matches(QKeySequence::Copy)) {
    QGuiApplication::clipboard()->setText(SelectedData());
    // Returning true consumes the key, so the table's own copy does not run.
    return true;
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

QString TEventsView::SelectedData() const {
  QModelIndexList rows = Table->selectionModel()->selectedRows();
  // selectedRows may come in the order the rows were selected; sorting by proxy row gives the
  // table's order.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& A, const QModelIndex& B) { return A.row() < B.row(); });
  QStringList data;
  // Each proxy row is mapped to its row in the model, because the filter hides rows and row
  // numbers differ.
  for (const QModelIndex& row : rows) data << Model->Row(Filter->mapToSource(row).row()).Data;
  return data.join(u'\n');
}

void TEventsView::ShowDetail() {
  // currentIndex is a proxy index. When no row is current, the mapped index is invalid and the
  // detail is cleared.
  const QModelIndex current = Filter->mapToSource(Table->currentIndex());
  if (!current.isValid()) {
    Detail->clear();
    return;
  }
  const TEventRow& row = Model->Row(current.row());
  const std::optional<TIndentedJSON> indented = IndentedJSON(row.Data.toStdU16String());
  // Data that is not JSON is shown exactly as it came.
  if (!indented) {
    Detail->setPlainText(row.Data);
    return;
  }
  QString text = QString::fromStdU16String(indented->Text);
  if (indented->Cut) text += CutNote;
  Detail->setPlainText(text);
}

}  // namespace vyn
