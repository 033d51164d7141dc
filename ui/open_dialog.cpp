/*
 * Passes the title and last path to the application's dialogs; cancelling leaves the earlier
 * choice untouched.
 */
#include "ui/open_dialog.h"

#include "ui/dialogs.h"

TOpenDialog::TOpenDialog(TDialogs& dialogs)
    : FDialogs(dialogs)
{
}

bool TOpenDialog::Execute()
{
    const std::optional<QString> chosen = FDialogs.OpenFile(Title, FileName);
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}

bool TOpenDialog::ExecuteMany()
{
    const std::vector<QString> chosen = FDialogs.OpenFiles(Title, FileName);
    if (chosen.empty())
        return false;
    FileName = chosen.front();
    // The empty check above keeps begin() + 1 valid; one chosen file empties Others.
    Others = QStringList(chosen.begin() + 1, chosen.end());
    return true;
}
