// The program as rowferry runs it (RunProgram), with dialogs that a test drives from outside:
// every dialog is written to standard output as one line, error boxes and confirmations are
// answered from ROWFERRY_PROBE_ANSWERS ("ok,cancel,..."; OK when none is left), and once the
// message loop runs, the steps of ROWFERRY_PROBE_STEPS ("next,esci,...") are carried out as
// the user would. A test-only program: rowferry itself reads no environment.

#include "recording_dialogs.h"
#include "ui/db_navigator.h"
#include "ui/main_window.h"
#include "ui/program.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

namespace {

QString Escaped(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

void Print(const TShownDialog& dialog)
{
    static const char* kinds[] = { "notice", "message", "errorbox", "confirm", "openfile" };
    const QString line = QString::fromLatin1(kinds[dialog.Kind]) + QLatin1Char('|') + dialog.Caption
        + QLatin1Char('|') + Escaped(dialog.Text) + QLatin1Char('\n');
    std::fputs(line.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

TForm1* MainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TForm1*>(widget))
            return form;
    }
    return nullptr;
}

// One user action on the running program.
void Step(const QString& step)
{
    TForm1* form = MainWindow();
    if (!form)
        return;
    if (step == QLatin1String("esci")) {
        form->menuBar()->actions()[0]->menu()->actions()[0]->trigger();
    } else if (step == QLatin1String("close")) {
        form->close();
    } else if (step == QLatin1String("next")) {
        form->findChild<TDBNavigator*>(QStringLiteral("DBNavigator1"))
            ->Button(TDBNavigator::nbNext)
            ->click();
    } else if (step == QLatin1String("block-profile-file")) {
        // The profile file's place becomes a folder: writing it at the end must fail.
        const QString path
            = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("servers.csv"));
        QFile::remove(path);
        QDir().mkdir(path);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TRecordingDialogs dialogs;
    for (const QString& answer :
        qEnvironmentVariable("ROWFERRY_PROBE_ANSWERS").split(QLatin1Char(','), Qt::SkipEmptyParts))
        dialogs.Answers.push_back(answer == QLatin1String("ok"));
    dialogs.WhileShown = [](const TShownDialog& dialog) { Print(dialog); };

    const QStringList steps
        = qEnvironmentVariable("ROWFERRY_PROBE_STEPS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    QTimer::singleShot(0, &app, [steps] {
        for (const QString& step : steps)
            Step(step);
    });
    const int code = RunProgram(dialogs, QCoreApplication::applicationDirPath());
    std::printf("exit|%d\n", code);
    return code;
}
