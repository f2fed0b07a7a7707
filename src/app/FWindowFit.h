// The window on its screen: its size kept within the screen it is on, and the splits
// between its panes as the user dragged them, kept from one run to the next.
#pragma once

#include <QList>
#include <QRect>
#include <QString>

class QSplitter;
class QWidget;

namespace vyn {

// AFrame moved, and shrunk where it is larger, to lie within AAvailable.
QRect FitWithin(const QRect& AFrame, const QRect& AAvailable);

// Lays out APane's window at once after APane was shown or hidden, so that the window's
// least size holds before it is resized: the pane's change reaches the window only by
// requests that each parent in turn posts to its own parent.
void SettleLayout(QWidget* APane);

// Resizes the window AWindow to ASize (its client area), shrunk and moved as needed for
// its frame to stay within the available part of the screen it is on.
void ResizeOnScreen(QWidget* AWindow, const QSize& ASize);

// The sizes of ASplitter's panes saved under AKey, when there are some for each of its
// panes; empty otherwise.
QList<int> SavedSplit(const QSplitter* ASplitter, const QString& AKey);

// Sets ASplitter's sizes to those saved under AKey, and saves them whenever the user
// drags one of its handles.
void RememberSplit(QSplitter* ASplitter, const QString& AKey);

}  // namespace vyn
