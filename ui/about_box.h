#pragma once

// The about box: the product's name and version, the maker, a link to the maker's site, and the
// profile file in use.

#include <QDialog>
#include <memory>

namespace Ui {
class TForm2;
}

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // Names the profile file in use on the bottom line, the home folder written as "~" and the
    // middle of a long path left out; the whole path is the line's tool tip.
    void ShowProfileFile(const QString& path);

    // The link's click: asks the system to open the maker's site; any failure goes unnoticed.
    void Label2Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TForm2> ui;
};
