#pragma once

// Anchoring for absolutely placed controls: a control keeps its distances to the chosen edges of
// its parent, as they were in the layout's design size of the parent, whenever the parent is
// resized. A control anchored left and right (or top and bottom) stretches.

#include <QSize>
#include <Qt>

class QWidget;

void Anchor(QWidget* control, Qt::Edges edges, QSize designParentSize);
