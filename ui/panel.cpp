/*
 * Paints a caption inside a sunken frame and reports fixed size hints. A new caption becomes the
 * accessible name too and schedules a repaint; an equal one returns early.
 */
#include "ui/panel.h"

#include <QAccessible>
#include <QPainter>

namespace {

constexpr int Indent = 6;

} // namespace

TPanel::TPanel(QWidget* parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
}

void TPanel::setCaption(const QString& caption)
{
    if (caption == FCaption)
        return;
    FCaption = caption;
    setAccessibleName(caption);
    update(contentsRect());
}

QSize TPanel::sizeHint() const
{
    return QSize(100, 26);
}

// Zero width lets a layout squeeze the panel below its caption's length.
QSize TPanel::minimumSizeHint() const
{
    return QSize(0, 26);
}

void TPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(
        contentsRect().adjusted(Indent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, FCaption);
}
