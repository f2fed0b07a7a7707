// The events view's "Assembled text": one field of every event's JSON data joined into
// one text as the events arrive (for a stream of tokens, choices.0.delta.content).
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace vyn {

struct TEventRow;
class TEventsModel;

class TAssembledText : public QWidget {
public:
  explicit TAssembledText(QWidget* AParent = nullptr);

  // The field a path names in the JSON text AData: names of members and numbers of array
  // items, separated by dots. A string gives its text, a number, true, false or null its
  // JSON text; nothing when AData is no JSON, the field is missing or is an object or array.
  static std::optional<QString> FieldOf(const QString& AData, const QStringList& APath);

  // Starts afresh with the events AModel keeps, under the path typed in txtPath.
  void Reset(const TEventsModel& AModel);
  // Joins the field of ARows, newly arrived, to the text.
  void Append(const std::vector<TEventRow>& ARows);

  QLineEdit* txtPath;
  QPlainTextEdit* Text;
  // How many events gave the field and how many did not.
  QLabel* lblCounts;

private:
  void Join(const TEventRow& ARow, QString& VText);
  void ShowCounts();

  QStringList FPath;
  int64_t FJoined = 0;
  int64_t FWithout = 0;
};

}  // namespace vyn
