#include "ui/program.h"

#include "ui/app_icon.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/settings.h"

#include <QApplication>

int RunProgram(TDialogs& dialogs, const QString& exeDir)
{
    TApplication application(dialogs);
    try {
        QCoreApplication::setApplicationName(QString::fromUtf8(settings::ApplicationTitle));
        QCoreApplication::setApplicationVersion(QString::fromUtf8(settings::FileVersion));
        QApplication::setWindowIcon(ApplicationIcon());
        // The main window decides when the program ends (its close button, "Esci").
        QApplication::setQuitOnLastWindowClosed(false);

        TForm1 form1(application, exeDir);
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
