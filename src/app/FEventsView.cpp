#include "FEventsView.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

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
  for (const TEventRow& row : ARows) chars += row.Data.size();
  size_t dropOld = 0;
  const size_t total = FRows.size() + ARows.size();
  const size_t keep = total > static_cast<size_t>(MaxEvents) ? MaxEvents - MaxEvents / 20 : total;
  while (dropOld < total && (total - dropOld > keep || chars > MaxDataChars)) {
    const TEventRow& gone = dropOld < FRows.size() ? FRows[dropOld] : ARows[dropOld - FRows.size()];
    chars -= gone.Data.size();
    ++dropOld;
  }
  FDropped += static_cast<int64_t>(dropOld);
  const size_t fromOld = std::min(dropOld, FRows.size());
  if (fromOld > 0) {
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(fromOld) - 1);
    FRows.erase(FRows.begin(), FRows.begin() + static_cast<std::ptrdiff_t>(fromOld));
    endRemoveRows();
  }
  const size_t fromNew = dropOld - fromOld;
  if (fromNew < ARows.size()) {
    const int first = static_cast<int>(FRows.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(ARows.size() - fromNew) - 1);
    std::move(ARows.begin() + static_cast<std::ptrdiff_t>(fromNew), ARows.end(), std::back_inserter(FRows));
    endInsertRows();
  }
  FDataChars = chars;
  ARows.clear();
}

int TEventsModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TEventsModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : ColumnCount; }

QVariant TEventsModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid()) return {};
  const TEventRow& row = Row(AIndex.row());
  if (ARole == Qt::TextAlignmentRole && AIndex.column() <= colGap)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (ARole == Qt::TextAlignmentRole && AIndex.column() == colSize)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (ARole != Qt::DisplayRole) return {};
  switch (AIndex.column()) {
    case colTime: return QString::number(row.Arrival, 'f', 3);
    case colGap: return row.Gap < 0 ? QString() : QString::number(row.Gap * 1000, 'f', 1);
    case colId: return row.Id;
    case colType: return row.Type;
    case colSize: return QString::number(row.Size);
    case colData: {
      // One line: the data's line feeds as a visible mark.
      QString start = row.Data.left(ShownDataChars);
      start.replace(u'\n', QChar(0x21B5));
      return row.Data.size() > ShownDataChars ? start + QChar(0x2026) : start;
    }
  }
  return {};
}

QVariant TEventsModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole) return {};
  static const char* const names[ColumnCount] = {"Time (s)", "Gap (ms)", "Id", "Type", "Size", "Data"};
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
  if (!FType.isNull() && row.Type != FType) return false;
  if (FText.isEmpty()) return true;
  return row.Id.contains(FText, Qt::CaseInsensitive) || row.Type.contains(FText, Qt::CaseInsensitive) ||
         row.Data.contains(FText, Qt::CaseInsensitive);
}

// ---- The gap chart ---------------------------------------------------------------------

TGapChart::TGapChart(QWidget* AParent) : QWidget(AParent) {
  setAccessibleName(QStringLiteral("Gap chart"));
  setAccessibleDescription(Caption());
}

void TGapChart::Clear() {
  std::fill(FGaps.begin(), FGaps.end(), 0.0F);
  FNewest = -1;
  FNow = 0;
  FLastArrival = -1;
  FLive = false;
  update();
}

void TGapChart::Add(double AArrival, double AGap) {
  const auto bucket = static_cast<int64_t>(AArrival * BucketsPerSecond);
  // Buckets passed over since the newest had no event end in them.
  for (int64_t b = std::max(FNewest + 1, bucket - Buckets + 1); b <= bucket; ++b) FGaps[b % Buckets] = 0;
  FNewest = std::max(FNewest, bucket);
  float& slot = FGaps[bucket % Buckets];
  slot = std::max(slot, static_cast<float>(std::max(AGap, 0.0)));
  FLastArrival = AArrival;
}

void TGapChart::SetNow(double ANow, bool ALive) {
  FNow = ANow;
  FLive = ALive;
  if (const QString caption = Caption(); caption != accessibleDescription()) setAccessibleDescription(caption);
  update();
}

double TGapChart::Silence() const { return FLive && FLastArrival >= 0 ? FNow - FLastArrival : 0; }

QString TGapChart::Caption() const {
  QString caption = QStringLiteral("Gaps over the last %1 s, longest %2 ms").arg(Seconds).arg(LongestGap() * 1000, 0, 'f', 0);
  if (const double silence = Silence(); silence > 0)
    caption += QStringLiteral(", silent for %1 ms").arg(silence * 1000, 0, 'f', 0);
  return caption;
}

double TGapChart::LongestGap() const {
  const auto now = static_cast<int64_t>(FNow * BucketsPerSecond);
  float longest = 0;
  for (int64_t b = std::max<int64_t>(0, now - Buckets + 1); b <= std::min(now, FNewest); ++b)
    longest = std::max(longest, FGaps[b % Buckets]);
  return longest;
}

void TGapChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = rect().adjusted(0, 0, -1, -1);
  painter.fillRect(area, palette().base());
  painter.setPen(palette().mid().color());
  painter.drawRect(area);
  const auto now = static_cast<int64_t>(FNow * BucketsPerSecond);
  const double silence = Silence();
  // The scale: the longest gap or silence shown, at least a tenth of a second.
  const double top = std::max({LongestGap(), silence, 0.1});
  const double width = static_cast<double>(area.width() - 2) / Buckets;
  const int height = area.height() - 14;
  auto bar = [&](int64_t ABucket, double AGap, const QColor& AColor) {
    const int x = area.left() + 1 + static_cast<int>((ABucket - (now - Buckets + 1)) * width);
    const int h = std::max(1, static_cast<int>(AGap / top * height));
    painter.fillRect(x, area.bottom() - h, std::max(1, static_cast<int>(width)), h, AColor);
  };
  for (int64_t b = std::max<int64_t>(0, now - Buckets + 1); b <= std::min(now, FNewest); ++b)
    if (FGaps[b % Buckets] > 0) bar(b, FGaps[b % Buckets], palette().highlight().color());
  if (silence > 0) bar(now, silence, QColor(Qt::red));
  painter.setPen(palette().text().color());
  painter.drawText(area.adjusted(4, 1, -4, 0), Qt::AlignLeft | Qt::AlignTop, Caption());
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
  // Its caption and four lines' height of bars, in the window's font at any scale.
  Chart->setFixedHeight(5 * fontMetrics().lineSpacing());
  Table = new QTableView(this);
  Table->setModel(Filter);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setWordWrap(false);
  Table->verticalHeader()->hide();
  // Rows of one height: the table lays out a hundred thousand rows without measuring them.
  Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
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
  copy->setShortcutContext(Qt::WidgetShortcut);
  Table->addAction(copy);
  Table->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(SelectedData()); });
  Table->installEventFilter(this);

  Split = new QSplitter(Qt::Vertical, this);
  Split->addWidget(Table);
  Split->addWidget(Detail);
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
  // The first item is any type; a type's item holds the type as its data (an empty type
  // is a type too, so the text would not tell).
  connect(cmbType, &QComboBox::currentIndexChanged, this, [this] { Filter->SetType(cmbType->currentData().toString()); });
  connect(Table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { ShowDetail(); });
}

void TEventsView::Clear() {
  Model->Clear();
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
  return bar->value() == bar->maximum();
}

void TEventsView::AddTypes(const std::vector<TEventRow>& ARows) {
  for (const TEventRow& row : ARows) {
    if (FTypes.size() > MaxTypes || FTypes.contains(row.Type)) continue;
    if (FTypes.size() == MaxTypes) {
      // Once, as the last item, which cannot be chosen: the text filter finds the others.
      cmbType->addItem(QStringLiteral("(more types: filter by text)"));
      qobject_cast<QStandardItemModel*>(cmbType->model())->item(cmbType->count() - 1)->setEnabled(false);
    }
    FTypes.insert(row.Type);
    if (FTypes.size() <= MaxTypes) cmbType->addItem(row.Type, row.Type);
  }
}

void TEventsView::Add(std::vector<TEventRow>& ARows, const QStringList& ANotices, bool AFollow) {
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
  if (!AFollow || FHeld.empty()) return;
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
    return true;
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

QString TEventsView::SelectedData() const {
  QModelIndexList rows = Table->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& A, const QModelIndex& B) { return A.row() < B.row(); });
  QStringList data;
  for (const QModelIndex& row : rows) data << Model->Row(Filter->mapToSource(row).row()).Data;
  return data.join(u'\n');
}

void TEventsView::ShowDetail() {
  const QModelIndex current = Filter->mapToSource(Table->currentIndex());
  if (!current.isValid()) {
    Detail->clear();
    return;
  }
  const TEventRow& row = Model->Row(current.row());
  const std::optional<TIndentedJSON> indented = IndentedJSON(row.Data.toStdU16String());
  if (!indented) {
    Detail->setPlainText(row.Data);
    return;
  }
  QString text = QString::fromStdU16String(indented->Text);
  if (indented->Cut) text += CutNote;
  Detail->setPlainText(text);
}

}  // namespace vyn
