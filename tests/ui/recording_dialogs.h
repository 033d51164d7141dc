#pragma once

// The dialogs of the tests: every dialog is recorded instead of shown, and answered from queues
// the test fills (OK, and "cancelled" for the file dialog, when a queue is empty).

#include "ui/dialogs.h"

#include <deque>
#include <functional>
#include <vector>

struct TShownDialog {
    enum TKind { Notice, Message, ErrorBox, Confirm, OpenFile };
    TKind Kind;
    QString Caption;
    QString Text;
    TMessageKind Icon = TMessageKind::Information;
};

class TRecordingDialogs : public TDialogs {
public:
    std::vector<TShownDialog> Shown;
    // Answers of ErrorBox and Confirm, in order: true for OK.
    std::deque<bool> Answers;
    // Answers of OpenFile, in order: a path, or nothing for Cancel.
    std::deque<std::optional<QString>> Files;
    // The start path each OpenFile was given.
    std::vector<QString> FileDialogStarts;
    // Runs while a dialog is "open", after it was recorded.
    std::function<void(const TShownDialog&)> WhileShown;

    void Notice(const QString& text) override;
    void Message(const QString& caption, const QString& text, TMessageKind kind) override;
    bool ErrorBox(const QString& text) override;
    bool Confirm(const QString& caption, const QString& text) override;
    std::optional<QString> OpenFile(const QString& title, const QString& fileName) override;
    // As OpenFile; an answer of several paths joined by line breaks chooses them all.
    std::vector<QString> OpenFiles(const QString& title, const QString& fileName) override;

    // The texts of the dialogs shown so far, and forgets them.
    std::vector<QString> TakeTexts();
    std::vector<TShownDialog> Take();

private:
    void Record(TShownDialog dialog);
    bool Answer();
};
