/*
 * Runs the program within one try block, so a failure from the window's creation, the message loop
 * or FormDestroy becomes the exit code HandleFatal returns. The translator and the application
 * object are declared before the block: they outlive the window and are still there for the catch.
 */
#include "ui/program.h"

#include "profiles/profile_location.h"
#include "profiles/settings.h"
#include "ui/app_icon.h"
#include "ui/application.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool InstallQtTranslations(QTranslator& translator)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Italian whatever the system's language; load tries qtbase_it_IT and then the shorter
    // qtbase_it.
    if (!translator.load(QLocale(QLocale::Italian, QLocale::Italy), QStringLiteral("qtbase"),
            QStringLiteral("_"), folder))
        return false;
    return QCoreApplication::installTranslator(&translator);
}

int RunProgram(TDialogs& dialogs, const QString& exeDir)
{
    QTranslator qtTexts;
    // The result is ignored: without the file Qt's built-in texts stay.
    InstallQtTranslations(qtTexts);
    TApplication application(dialogs);
    try {
        QCoreApplication::setApplicationName(QString::fromUtf8(settings::ApplicationTitle));
        QCoreApplication::setApplicationVersion(QString::fromUtf8(settings::FileVersion));
        QApplication::setWindowIcon(ApplicationIcon());
        // Lets the desktop match the windows to the installed menu entry and its icon.
        QGuiApplication::setDesktopFileName(QString::fromUtf8(settings::DesktopId));
        // The main window decides when the program ends (its close button, "Esci").
        QApplication::setQuitOnLastWindowClosed(false);

        TForm1 form1(application, exeDir);
        // The window's creation may already have halted the program; the loop is then skipped, but
        // FormDestroy still runs.
        if (!application.Halted()) {
            form1.show();
            QApplication::exec();
        }
        form1.FormDestroy();
    } catch (...) {
        return application.HandleFatal(std::current_exception());
    }
    return 0;
}

QString VersionText(const QString& exeDir)
{
    return QString::fromUtf8(settings::ApplicationTitle) + QLatin1Char(' ')
        + QString::fromUtf8(settings::FileVersion) + QStringLiteral("\nProfili: ")
        + QDir::toNativeSeparators(FindProfileFile(exeDir)) + QLatin1Char('\n');
}
