// Rowferry: copies the records of a semicolon-separated text file into a PostgreSQL or
// SQL Server table. The program takes no arguments and reads no settings besides servers.csv.

#include "ui/dialogs.h"
#include "ui/program.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TStandardDialogs dialogs;
    return RunProgram(dialogs, QCoreApplication::applicationDirPath());
}
