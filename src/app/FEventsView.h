// The "Events" view of a stream: a table of the dispatched events with a filter, the
// selected event's data whole (JSON indented), a chart of the gaps between events, and
// the notices about the stream (lines a client ignores, headers that hold a stream back).
#pragma once

#include <QAbstractTableModel>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <vector>

#include "FAssembledText.h"
#include "FGapChart.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSplitter;
class QTableView;
class QTabWidget;

namespace vyn {

struct TEventRow {
  int64_t Number = 0;    // from 1 in the stream
  double Arrival = 0;    // seconds since the stream was asked for
  double Gap = -1;       // seconds since the event before; -1 for the first
  QString Id;
  QString Type;
  QString Data;
  int64_t Size = 0;      // of the data in UTF-8 bytes
};

// The newest events within both limits; Dropped tells how many older ones went. Once
// past MaxEvents, the table drops down to 95 % of it.
class TEventsModel : public QAbstractTableModel {
public:
  enum TColumn { colTime, colGap, colId, colType, colSize, colData, ColumnCount };
  static constexpr int MaxEvents = 100000;
  // The data of the kept events in characters; large events drop older ones sooner.
  static constexpr int64_t MaxDataChars = 64 * 1024 * 1024;
  // Of an event's data, the table shows the start.
  static constexpr int ShownDataChars = 120;

  using QAbstractTableModel::QAbstractTableModel;
  void Clear();
  void Append(std::vector<TEventRow>& ARows);
  const TEventRow& Row(int ARow) const { return FRows[static_cast<size_t>(ARow)]; }
  int64_t Dropped() const { return FDropped; }

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;

private:
  std::deque<TEventRow> FRows;
  int64_t FDataChars = 0;
  int64_t FDropped = 0;
};

// Rows whose id, type or whole data contain the filter text, in any letter case, and
// whose type is the one chosen (when one is).
class TEventsFilter : public QSortFilterProxyModel {
public:
  explicit TEventsFilter(TEventsModel* AModel, QObject* AParent);
  void SetText(const QString& AText);
  // AType: the type the rows must have; null for any.
  void SetType(const QString& AType);

protected:
  bool filterAcceptsRow(int ARow, const QModelIndex& AParent) const override;

private:
  TEventsModel* FModel;
  QString FText;
  QString FType;
};

class TEventsView : public QWidget {
public:
  explicit TEventsView(QWidget* AParent = nullptr);

  void Clear();
  // Events and notices that arrived since the last frame. The table takes the rows when
  // AFollow (and then shows the newest); otherwise they wait, within the table's limit,
  // so that nothing moves under a reader.
  void Add(std::vector<TEventRow>& ARows, const QStringList& ANotices, bool AFollow);
  void SetNow(double ANow, bool ALive) { Chart->SetNow(ANow, ALive); }
  // Whether the table shows its newest row (or has no scroll range).
  bool AtEnd() const;
  // Whether rows wait for the table to follow again.
  bool Holding() const { return !FHeld.empty(); }
  // The whole data of the selected rows, in the table's order, one row after another
  // on lines of their own: what "Copy" (Ctrl+C in the table) puts on the clipboard.
  QString SelectedData() const;

  TEventsModel* Model;
  TEventsFilter* Filter;
  QLineEdit* txtFilter;
  // "All types", then each type the stream has brought, in the order they came.
  QComboBox* cmbType;
  QLabel* lblDropped;
  TGapChart* Chart;
  QTableView* Table;
  QPlainTextEdit* Detail;
  // Beside the detail, in a tab of its own.
  TAssembledText* Assembled;
  QTabWidget* tabDetail;
  QPlainTextEdit* Notices;
  // The table over the detail over the notices, as the user dragged them.
  QSplitter* Split;

  static constexpr int MaxNotices = 10000;
  // The type filter lists at most this many types; a last item says when there are more.
  static constexpr int MaxTypes = 1000;
  static constexpr const char* SplitKey = "window/events-view-split";
  // Follows the detail's indented JSON when the layout was longer than the indenter keeps.
  static constexpr QStringView CutNote = u"\n\n(the rest of the indented text is cut)";

protected:
  // Ctrl+C in the table copies SelectedData: the table's own copy gives the shown cell,
  // its data cut short.
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  void ShowDetail();
  void ShowDropped();

  // Lists the types of ARows not listed yet.
  void AddTypes(const std::vector<TEventRow>& ARows);

  std::vector<TEventRow> FHeld;
  int64_t FHeldDropped = 0;
  QSet<QString> FTypes;  // listed, and one more once the list is full
};

}  // namespace vyn
