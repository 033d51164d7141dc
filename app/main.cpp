// Rowferry: copies the records of a semicolon-separated text file into a PostgreSQL or
// SQL Server table, through the window or, with "rowferry import ...", from a command line.

#include "cli/import_command.h"
#include "ui/dialogs.h"
#include "ui/program.h"

#include <QApplication>
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "import") == 0) {
        // No window and no display.
        QCoreApplication app(argc, argv);
        return RunImportCommand(
            QCoreApplication::arguments(), QCoreApplication::applicationDirPath());
    }
    QApplication app(argc, argv);
    TStandardDialogs dialogs;
    return RunProgram(dialogs, QCoreApplication::applicationDirPath());
}
