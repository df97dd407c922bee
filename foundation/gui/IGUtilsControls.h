#pragma once

#include <QString>

class QAbstractItemView;
class QWidget;

// Enables or disables a control together with what belongs to it: a label's
// buddy, and the controls inside a container. Edit boxes, combo boxes, text
// edits and item views also get the window background when enabled and the
// button-face background when disabled, so a disabled field looks disabled in
// every style. Nothing happens for no control.
void SetControlTreeEnabled(QWidget *control, bool enabled);

// Makes the window lay out its contents again at its current size.
void ForceRelayout(QWidget *window);

// Grid lines around the cells of a report-style list. A selected row keeps
// the highlight and its highlighted text.
void ShowGridLines(QAbstractItemView *view);

// A tooltip that shows Text as it is. Qt reads a tooltip that looks like
// markup as rich text (an image tag in a title would be loaded); such a text
// is given escaped, any other unchanged.
QString PlainToolTip(const QString &Text);
