#pragma once

// Every modal question or message the program puts to the user goes through TDialogs, so that
// the program's windows never call a message box or a file dialog directly. The program uses
// TStandardDialogs; tests answer with their own implementation.

#include <QString>
#include <optional>
#include <vector>

class QWidget;

enum class TMessageKind { Error, Information };

class TDialogs {
public:
    virtual ~TDialogs() = default;

    // Plain notice: the application title as caption, no icon, one OK button.
    virtual void Notice(const QString& text) = 0;
    // Message dialog: the caller's caption, the icon of the kind, one OK button.
    virtual void Message(const QString& caption, const QString& text, TMessageKind kind) = 0;
    // The error box: application title, error icon, OK and Cancel. The text holds single
    // carriage returns as line breaks. True for OK; false for Cancel or any other way out.
    virtual bool ErrorBox(const QString& text) = 0;
    // A question with OK and Cancel; true for OK.
    virtual bool Confirm(const QString& caption, const QString& text) = 0;
    // The open-file dialog with the given title, starting at fileName; the chosen full path, or
    // nothing when the user cancelled.
    virtual std::optional<QString> OpenFile(const QString& title, const QString& fileName) = 0;
    // The open-file dialog choosing several files at once: their full paths in the order
    // chosen, none when cancelled. By default the one-file dialog.
    virtual std::vector<QString> OpenFiles(const QString& title, const QString& fileName)
    {
        if (std::optional<QString> one = OpenFile(title, fileName))
            return { *one };
        return {};
    }
    // The save-file dialog, likewise; by default the open-file one (tests answer both alike).
    virtual std::optional<QString> SaveFile(const QString& title, const QString& fileName)
    {
        return OpenFile(title, fileName);
    }
};

// The platform's message boxes and file dialog, parented to the active window.
class TStandardDialogs : public TDialogs {
public:
    void Notice(const QString& text) override;
    void Message(const QString& caption, const QString& text, TMessageKind kind) override;
    bool ErrorBox(const QString& text) override;
    bool Confirm(const QString& caption, const QString& text) override;
    std::optional<QString> OpenFile(const QString& title, const QString& fileName) override;
    std::optional<QString> SaveFile(const QString& title, const QString& fileName) override;
    std::vector<QString> OpenFiles(const QString& title, const QString& fileName) override;
};
