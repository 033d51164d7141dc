// Rowferry: copies the records of a semicolon-separated text file into a PostgreSQL or
<<<<<<< HEAD
// SQL Server table. Without arguments it starts the wizard; a first argument that names a
// command runs that command on the terminal instead. Other arguments are the platform's own.
=======
// SQL Server table, through the window or, with "rowferry import ...", from a command line.
>>>>>>> engine

#include "cli/import_command.h"
#include "ui/dialogs.h"
#include "ui/program.h"

#include <QApplication>
<<<<<<< HEAD
#include <QTextStream>
#include <cstring>

namespace {

int PrintVersion(const QStringList& /*arguments*/)
{
    QTextStream(stdout) << VersionText(QCoreApplication::applicationDirPath());
    return 0;
}

// The commands: a name and what it runs, given the arguments after the name.
struct TCommand {
    const char* Name;
    int (*Run)(const QStringList& arguments);
};

constexpr TCommand Commands[] = {
    { "--version", PrintVersion },
};

const TCommand* FindCommand(int argc, char* argv[])
{
    for (const TCommand& command : Commands)
        if (argc > 1 && std::strcmp(argv[1], command.Name) == 0)
            return &command;
    return nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const TCommand* command = FindCommand(argc, argv)) {
        // No window: works without a display.
        QCoreApplication app(argc, argv);
        return command->Run(QCoreApplication::arguments().mid(2));
=======
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "import") == 0) {
        // No window and no display.
        QCoreApplication app(argc, argv);
        return RunImportCommand(
            QCoreApplication::arguments(), QCoreApplication::applicationDirPath());
>>>>>>> engine
    }
    QApplication app(argc, argv);
    TStandardDialogs dialogs;
    return RunProgram(dialogs, QCoreApplication::applicationDirPath());
}
