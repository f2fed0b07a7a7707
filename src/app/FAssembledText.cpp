/*
 * Joins one field of each event's JSON data into a single read-only text, with a label counting
 * the events that had the field and those that did not. Reset reads the dotted path typed in
 * txtPath, splits it into FPath and rebuilds the whole text from every row the model holds. Append
 * then adds only newly arrived rows at the end of the document, so Reset must run again whenever
 * the path changes. Join, used by both, extracts the field, adds it to the text and updates the
 * FJoined and FWithout counts that ShowCounts displays. FieldOf holds no state; it does the
 * parsing and the walk along the path.
 */
#include "FAssembledText.h"

#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "FEventsView.h"

namespace vyn {

TAssembledText::TAssembledText(QWidget* AParent) : QWidget(AParent) {
  txtPath = new QLineEdit(this);
  txtPath->setPlaceholderText(QStringLiteral("a field of the events' JSON data, e.g. choices.0.delta.content"));
  txtPath->setClearButtonEnabled(true);
  txtPath->setAccessibleDescription(QStringLiteral("The field whose text every event adds to the assembled text"));
  auto* label = new QLabel(QStringLiteral("Field:"), this);
  label->setBuddy(txtPath);
  Text = new QPlainTextEdit(this);
  Text->setReadOnly(true);
  Text->setUndoRedoEnabled(false);
  Text->setAccessibleName(QStringLiteral("Assembled text"));
  Text->setAccessibleDescription(QStringLiteral("The field of every event, joined as the events arrive"));
  lblCounts = new QLabel(this);
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label, 0, 0);
  layout->addWidget(txtPath, 0, 1);
  layout->addWidget(Text, 1, 0, 1, 2);
  layout->addWidget(lblCounts, 2, 0, 1, 2);
}

std::optional<QString> TAssembledText::FieldOf(const QString& AData, const QStringList& APath) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(AData.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return std::nullopt;
  QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
  for (const QString& step : APath) {
    bool isIndex = false;
    // A step that parses as a number is used as an index only when the current value is an array;
    // on an object the same step is looked up as a member name, so "0" works for both.
    const int index = step.toInt(&isIndex);
    if (value.isArray() && isIndex && index >= 0 && index < value.toArray().size())
      value = value.toArray().at(index);
    else if (value.isObject() && value.toObject().contains(step))
      value = value.toObject().value(step);
    else
      return std::nullopt;
  }
  switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Double:
    case QJsonValue::Bool:
    // Wrapping the scalar in a one-item array and cutting off the brackets gives its own JSON
    // text. For example, 2.5 becomes [2.5] and is returned as 2.5, and null becomes [null] and is
    // returned as null.
    case QJsonValue::Null: return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    default: return std::nullopt;
  }
}

void TAssembledText::Join(const TEventRow& ARow, QString& VText) {
  if (const std::optional<QString> field = FieldOf(ARow.Data, FPath)) {
    VText += *field;
    ++FJoined;
  } else {
    ++FWithout;
  }
}

void TAssembledText::Reset(const TEventsModel& AModel) {
  const QString path = txtPath->text().trimmed();
  // An empty field turns joining off: FPath stays empty, no row is joined and ShowCounts leaves
  // the label blank.
  FPath = path.isEmpty() ? QStringList() : path.split(u'.');
  FJoined = FWithout = 0;
  QString text;
  if (!FPath.isEmpty())
    for (int row = 0; row < AModel.rowCount(); ++row) Join(AModel.Row(row), text);
  Text->setPlainText(text);
  ShowCounts();
}

void TAssembledText::Append(const std::vector<TEventRow>& ARows) {
  if (FPath.isEmpty() || ARows.empty()) return;
  QString text;
  // All new pieces are gathered first, so the document takes a single insert for each call.
  for (const TEventRow& row : ARows) Join(row, text);
  // Where the text ends, without a line break of its own: the pieces run together.
  QTextCursor end(Text->document());
  end.movePosition(QTextCursor::End);
  end.insertText(text);
  ShowCounts();
}

void TAssembledText::ShowCounts() {
  lblCounts->setText(FPath.isEmpty() ? QString()
                                     : QStringLiteral("%1 events joined, %2 without the field").arg(FJoined).arg(FWithout));
}

}  // namespace vyn
