#include "FWindowFit.h"

#include <QCoreApplication>
#include <QLayout>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace vyn {

QRect FitWithin(const QRect& AFrame, const QRect& AAvailable) {
  QRect frame(AFrame.topLeft(), AFrame.size().boundedTo(AAvailable.size()));
  frame.moveLeft(std::clamp(frame.left(), AAvailable.left(), AAvailable.right() - frame.width() + 1));
  frame.moveTop(std::clamp(frame.top(), AAvailable.top(), AAvailable.bottom() - frame.height() + 1));
  return frame;
}

void SettleLayout(QWidget* APane) {
  // A round for each parent: one round sends only the requests posted before it.
  for (const QWidget* parent = APane; parent && !parent->isWindow(); parent = parent->parentWidget())
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (QLayout* layout = APane->window()->layout()) layout->activate();
}

void ResizeOnScreen(QWidget* AWindow, const QSize& ASize) {
  const QScreen* screen = AWindow->screen();
  if (!screen) {
    AWindow->resize(ASize);
    return;
  }
  // What the frame adds around the client area; nothing before the window is shown.
  const QSize border = AWindow->frameGeometry().size() - AWindow->size();
  const QRect frame = FitWithin(QRect(AWindow->frameGeometry().topLeft(), ASize + border), screen->availableGeometry());
  AWindow->resize(frame.size() - border);
  AWindow->move(frame.topLeft());
}

QList<int> SavedSplit(const QSplitter* ASplitter, const QString& AKey) {
  const QList<QVariant> saved = QSettings().value(AKey).toList();
  QList<int> sizes;
  if (saved.size() != ASplitter->count()) return sizes;
  for (const QVariant& size : saved) {
    // A size the user cannot have dragged to: the settings file was edited.
    if (size.toInt() < 0) return {};
    sizes << size.toInt();
  }
  return sizes;
}

void RememberSplit(QSplitter* ASplitter, const QString& AKey) {
  if (const QList<int> sizes = SavedSplit(ASplitter, AKey); !sizes.isEmpty()) ASplitter->setSizes(sizes);
  QObject::connect(ASplitter, &QSplitter::splitterMoved, ASplitter, [ASplitter, AKey] {
    QList<QVariant> sizes;
    for (const int size : ASplitter->sizes()) sizes << size;
    QSettings().setValue(AKey, sizes);
  });
}

}  // namespace vyn
