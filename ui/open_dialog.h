#pragma once

// The file-open dialog component: a title and the full path last chosen, which it keeps between
// uses; the dialog itself is shown through the application's dialogs.

#include <QString>
#include <QStringList>

class TDialogs;

class TOpenDialog {
public:
    explicit TOpenDialog(TDialogs& dialogs);

    QString Title;
    // The full path last chosen; the next dialog starts from it.
    QString FileName;

    // Shows the dialog; true when the user chose a file (FileName then holds it).
    bool Execute();
    // The same, several files chosen together: FileName holds the first, Others the rest.
    bool ExecuteMany();
    QStringList Others;

private:
    TDialogs& FDialogs;
};
