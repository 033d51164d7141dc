/*
 * Asks the dialogs for a file and remembers the answer; cancelling returns false and leaves
 * FileName untouched.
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
