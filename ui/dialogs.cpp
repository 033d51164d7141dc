/*
 * Puts messages, questions and file choices to the user through Qt's modal dialogs, and returns
 * only when the user has answered. The message methods all go through Show, which builds the box,
 * adds the buttons and turns the click into a standard button value. The file methods go through
 * ChooseFiles, where an empty list stands for a cancelled dialog. No state is kept between calls;
 * the owner is looked up each time.
 */
#include "ui/dialogs.h"

#include "profiles/settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Null when no window of the program is active; the dialog then opens without a parent.
QWidget* Owner()
{
    return QApplication::activeWindow();
}

// Message texts break lines with carriage returns; the platform's label breaks at line feeds.
QString Displayed(const QString& text)
{
    QString shown = text;
    // The pairs go first: replacing single carriage returns before them would turn "a\r\nb" into
    // two line breaks.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

// Gives the button clicked, or escape when the box was closed in another way. The escape button
// must be among those requested.
int Show(QMessageBox::Icon icon, const QString& caption, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton escape)
{
    // Starts without standard buttons; those wanted are added below.
    QMessageBox box(icon, caption, Displayed(text), QMessageBox::NoButton, Owner());
    box.setTextFormat(Qt::PlainText);
    // The buttons are the program's own "OK" and "Cancel", whatever language Qt's texts are in:
    // buttons of its own, which no change of language renames.
    const std::pair<QMessageBox::StandardButton, QPushButton*> added[] = {
        { QMessageBox::Ok,
            buttons & QMessageBox::Ok ? box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole)
                                      : nullptr },
        { QMessageBox::Cancel,
            buttons & QMessageBox::Cancel
                ? box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole)
                : nullptr },
    };
    // Enter answers OK, in questions too.
    if (added[0].second)
        box.setDefaultButton(added[0].second);
    for (const auto& [which, button] : added)
        if (button && which == escape)
            box.setEscapeButton(button);
    box.exec();
    // For buttons added by hand, the result of exec is no StandardButton value, so the button
    // clicked is compared instead.
    for (const auto& [which, button] : added)
        if (button && button == box.clickedButton())
            return which;
    return escape;
}

} // namespace

void TStandardDialogs::Notice(const QString& text)
{
    // With OK as the only button, Escape and closing the window count as OK.
    Show(QMessageBox::NoIcon, QString::fromUtf8(settings::ApplicationTitle), text, QMessageBox::Ok,
        QMessageBox::Ok);
}

void TStandardDialogs::Message(const QString& caption, const QString& text, TMessageKind kind)
{
    Show(kind == TMessageKind::Error ? QMessageBox::Critical : QMessageBox::Information, caption,
        text, QMessageBox::Ok, QMessageBox::Ok);
}

// Cancel is the escape value, so closing the box never counts as consent.
bool TStandardDialogs::ErrorBox(const QString& text)
{
    return Show(QMessageBox::Critical, QString::fromUtf8(settings::ApplicationTitle), text,
               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
        == QMessageBox::Ok;
}

bool TStandardDialogs::Confirm(const QString& caption, const QString& text)
{
    return Show(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
               QMessageBox::Cancel)
        == QMessageBox::Ok;
}

namespace {

// The file dialog in the given modes, starting at fileName: the paths chosen, none when
// cancelled.
QStringList ChooseFiles(QWidget* owner, const QString& title, const QString& fileName,
    QFileDialog::AcceptMode accept, QFileDialog::FileMode files)
{
    QFileDialog dialog(owner, title);
    dialog.setAcceptMode(accept);
    dialog.setFileMode(files);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setSizeGripEnabled(true);
    // Without a name the dialog keeps its own starting folder.
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace

std::optional<QString> TStandardDialogs::OpenFile(const QString& title, const QString& fileName)
{
    // The typed name need not exist: opening it reports the failure.
    const QStringList chosen
        = ChooseFiles(Owner(), title, fileName, QFileDialog::AcceptOpen, QFileDialog::AnyFile);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.constFirst();
}

std::optional<QString> TStandardDialogs::SaveFile(const QString& title, const QString& fileName)
{
    const QStringList chosen
        = ChooseFiles(Owner(), title, fileName, QFileDialog::AcceptSave, QFileDialog::AnyFile);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.constFirst();
}

std::vector<QString> TStandardDialogs::OpenFiles(const QString& title, const QString& fileName)
{
    // Several at once: each one chosen exists.
    const QStringList chosen = ChooseFiles(
        Owner(), title, fileName, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles);
    // A cancelled dialog gives an empty list, hence an empty vector.
    return std::vector<QString>(chosen.begin(), chosen.end());
}
