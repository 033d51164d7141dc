/*
 * Stands in for the user: each dialog call is recorded, WhileShown runs if set, and only then is a
 * reply taken from the front of a queue. The hook can therefore still queue the reply to the very
 * dialog it is given.
 */
#include "recording_dialogs.h"

#include <QStringList>

void TRecordingDialogs::Record(TShownDialog dialog)
{
    Shown.push_back(dialog);
    // The hook gets the local copy, not the element in Shown, so it may empty or grow Shown
    // without invalidating its argument.
    if (WhileShown)
        WhileShown(dialog);
}

bool TRecordingDialogs::Answer()
{
    if (Answers.empty())
        return true;
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
}

void TRecordingDialogs::Notice(const QString& text)
{
    Record({ TShownDialog::Notice, QStringLiteral("ZOLT Rowferry"), text });
}

void TRecordingDialogs::Message(const QString& caption, const QString& text, TMessageKind kind)
{
    Record({ TShownDialog::Message, caption, text, kind });
}

bool TRecordingDialogs::ErrorBox(const QString& text)
{
    Record({ TShownDialog::ErrorBox, QStringLiteral("ZOLT Rowferry"), text, TMessageKind::Error });
    return Answer();
}

bool TRecordingDialogs::Confirm(const QString& caption, const QString& text)
{
    Record({ TShownDialog::Confirm, caption, text });
    return Answer();
}

std::vector<QString> TRecordingDialogs::OpenFiles(const QString& title, const QString& fileName)
{
    // One call uses one queued answer however many paths it holds: "a\nb" gives two paths, an
    // empty string one empty path, Cancel none.
    const std::optional<QString> answer = OpenFile(title, fileName);
    if (!answer)
        return {};
    const QStringList paths = answer->split(QLatin1Char('\n'));
    return std::vector<QString>(paths.begin(), paths.end());
}

std::optional<QString> TRecordingDialogs::OpenFile(const QString& title, const QString& fileName)
{
    FileDialogStarts.push_back(fileName);
    Record({ TShownDialog::OpenFile, title, fileName });
    if (Files.empty())
        return std::nullopt;
    // A cancelled dialog is queued as nullopt; a chosen file as its path.
    const std::optional<QString>& front = Files.front();
    // Copied out before pop_front, which destroys the element front refers to.
    QString chosen = front ? *front : QString();
    const bool cancelled = !front;
    Files.pop_front();
    if (cancelled)
        return std::nullopt;
    return chosen;
}

std::vector<QString> TRecordingDialogs::TakeTexts()
{
    std::vector<QString> texts;
    for (const TShownDialog& dialog : Shown)
        texts.push_back(dialog.Text);
    Shown.clear();
    return texts;
}

std::vector<TShownDialog> TRecordingDialogs::Take()
{
    std::vector<TShownDialog> shown;
    // The swap leaves Shown empty; FileDialogStarts and unused answers stay.
    shown.swap(Shown);
    return shown;
}
