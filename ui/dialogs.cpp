#include "ui/dialogs.h"

#include "profiles/settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

QWidget* Owner()
{
    return QApplication::activeWindow();
}

// Message texts break lines with carriage returns; the platform's label breaks at line feeds.
QString Displayed(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

int Show(QMessageBox::Icon icon, const QString& caption, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton escape)
{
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
    if (added[0].second)
        box.setDefaultButton(added[0].second);
    for (const auto& [which, button] : added)
        if (button && which == escape)
            box.setEscapeButton(button);
    box.exec();
    for (const auto& [which, button] : added)
        if (button && button == box.clickedButton())
            return which;
    return escape;
}

} // namespace

void TStandardDialogs::Notice(const QString& text)
{
    Show(QMessageBox::NoIcon, QString::fromUtf8(settings::ApplicationTitle), text, QMessageBox::Ok,
        QMessageBox::Ok);
}

void TStandardDialogs::Message(const QString& caption, const QString& text, TMessageKind kind)
{
    Show(kind == TMessageKind::Error ? QMessageBox::Critical : QMessageBox::Information, caption,
        text, QMessageBox::Ok, QMessageBox::Ok);
}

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

std::optional<QString> TStandardDialogs::OpenFile(const QString& title, const QString& fileName)
{
    QFileDialog dialog(Owner(), title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The typed name need not exist: opening it reports the failure.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setSizeGripEnabled(true);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> TStandardDialogs::SaveFile(const QString& title, const QString& fileName)
{
    QFileDialog dialog(Owner(), title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setSizeGripEnabled(true);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::vector<QString> TStandardDialogs::OpenFiles(const QString& title, const QString& fileName)
{
    QFileDialog dialog(Owner(), title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // One typed name need not exist (opening it reports the failure); several must.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setSizeGripEnabled(true);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    return std::vector<QString>(files.begin(), files.end());
}
