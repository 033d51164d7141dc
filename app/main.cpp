// Rowferry: copies the records of a delimited text file into a PostgreSQL or
// SQL Server table. Without arguments it starts the wizard; a first argument that names a
// command ("import", "--version", "--help") runs that command on the terminal instead. Other
// arguments beginning with a single dash are the platform's own (-platform, -style...);
// anything else is a mistake, answered with the usage and exit code 2.

#include "cli/import_command.h"
#include "cli/program_help.h"
#include "ui/dialogs.h"
#include "ui/program.h"

#include <QApplication>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int PrintVersion(const QStringList& /*arguments*/)
{
    QTextStream(stdout) << VersionText(QCoreApplication::applicationDirPath());
    return 0;
}

int PrintHelp(const QStringList& /*arguments*/)
{
    std::fputs(ProgramHelp, stdout);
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
    { "--help", PrintHelp },
    { "-h", PrintHelp },
    { "import", Import },
};

const TCommand* FindCommand(int argc, char* argv[])
{
    for (const TCommand& command : Commands)
        if (argc > 1 && std::strcmp(argv[1], command.Name) == 0)
            return &command;
    return nullptr;
}

// A first argument that is no command and no option of the platform's (which begin with a
// single dash): a mistyped command ("imprt") or an unknown option ("--vesion").
bool IsMistake(int argc, char* argv[])
{
    return argc > 1 && (argv[1][0] != '-' || argv[1][1] == '-' || argv[1][1] == '\0');
}

bool Set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// Whether the window can be shown: on X11 and Wayland a display must be named, unless a
// platform that needs none is chosen (offscreen, vnc...). Windows and macOS always have one.
bool HasDisplay(int argc, char* argv[])
{
#if defined(_WIN32) || defined(__APPLE__)
    (void)argc;
    (void)argv;
    return true;
#else
    std::string platform = Set("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0)
            platform = argv[i + 1];
    if (!platform.empty() && !platform.starts_with("xcb") && !platform.starts_with("wayland"))
        return true;
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    if (const TCommand* command = FindCommand(argc, argv)) {
        // No window: works without a display.
        QCoreApplication app(argc, argv);
        return command->Run(QCoreApplication::arguments());
    }
    if (IsMistake(argc, argv)) {
        std::fprintf(stderr, "rowferry: comando sconosciuto: %s\n\n%s", argv[1], ProgramHelp);
        return 2;
    }
    if (!HasDisplay(argc, argv)) {
        std::fputs(NoDisplayMessage, stderr);
        return 2;
    }
    QApplication app(argc, argv);
    TStandardDialogs dialogs;
    return RunProgram(dialogs, QCoreApplication::applicationDirPath());
}
