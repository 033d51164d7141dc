// Rowferry: copies the records of a semicolon-separated text file into a PostgreSQL or
// SQL Server table. Without arguments it starts the wizard; a first argument that names a
// command ("import", "--version") runs that command on the terminal instead. Other arguments
// are the platform's own.

#include "cli/import_command.h"
#include "ui/dialogs.h"
#include "ui/program.h"

#include <QApplication>
#include <QTextStream>
#include <cstring>

namespace {

int PrintVersion(const QStringList& /*arguments*/)
{
    QTextStream(stdout) << VersionText(QCoreApplication::applicationDirPath());
    return 0;
}

int Import(const QStringList& arguments)
{
    return RunImportCommand(arguments, QCoreApplication::applicationDirPath());
}

// The commands: a name and what it runs, given the program's arguments (its name first).
struct TCommand {
    const char* Name;
    int (*Run)(const QStringList& arguments);
};

constexpr TCommand Commands[] = {
    { "--version", PrintVersion },
    { "import", Import },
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
        return command->Run(QCoreApplication::arguments());
    }
    QApplication app(argc, argv);
    TStandardDialogs dialogs;
    return RunProgram(dialogs, QCoreApplication::applicationDirPath());
}
