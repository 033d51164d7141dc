#pragma once

// A panel with a caption drawn left-aligned, as the window's status panel. Setting the caption
// repaints the panel and nothing else: its size does not depend on the text, so no layout is
// recomputed, which keeps a caption that changes after every record cheap.

#include <QFrame>

class TPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
public:
    explicit TPanel(QWidget* parent = nullptr);

    QString caption() const { return FCaption; }
    void setCaption(const QString& caption);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString FCaption;
};
