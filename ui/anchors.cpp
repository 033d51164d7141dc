/*
 * Gives an anchored control a helper object that watches the parent's resize events and places the
 * control again. Positions are computed from the geometry stored at the start, not from the
 * current one, so shrinking the parent to nothing and back loses nothing. Anchor therefore needs a
 * control that already has its parent and its design geometry.
 */
#include "ui/anchors.h"

#include <QEvent>
#include <QWidget>

namespace {

class TAnchor : public QObject {
public:
    // QRect::right() is left + width - 1, hence the extra 1: left 10 and width 80 in a design
    // width of 100 give FRight 10.
    TAnchor(QWidget* control, Qt::Edges edges, QSize design)
        : QObject(control)
        , FControl(control)
        , FEdges(edges)
        , FDesign(control->geometry())
        , FRight(design.width() - FDesign.right() - 1)
        , FBottom(design.height() - FDesign.bottom() - 1)
    {
        control->parentWidget()->installEventFilter(this);
        Apply(control->parentWidget()->size());
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && watched == FControl->parentWidget())
            Apply(FControl->parentWidget()->size());
        return false;
    }

private:
    void Apply(QSize parent)
    {
        int left = FDesign.left();
        int width = FDesign.width();
        // With those numbers and a parent now 150 wide, right is 140: anchored on both sides the
        // width becomes 130, on the right alone left becomes 60.
        if (FEdges & Qt::RightEdge) {
            const int right = parent.width() - FRight;
            if (FEdges & Qt::LeftEdge)
                width = std::max(0, right - left);
            else
                left = right - width;
        }
        int top = FDesign.top();
        int height = FDesign.height();
        if (FEdges & Qt::BottomEdge) {
            const int bottom = parent.height() - FBottom;
            if (FEdges & Qt::TopEdge)
                height = std::max(0, bottom - top);
            else
                top = bottom - height;
        }
        FControl->setGeometry(left, top, width, height);
    }

    QWidget* FControl;
    Qt::Edges FEdges;
    QRect FDesign;
    int FRight;
    int FBottom;
};

} // namespace

void Anchor(QWidget* control, Qt::Edges edges, QSize designParentSize)
{
    // The control is the helper's QObject parent and deletes it.
    new TAnchor(control, edges, designParentSize);
}
