// The program as a process: the profile file beside the executable whatever the working folder,
// --version, and the exit codes of the ways the program ends.

#include "profiles/password_codec.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

namespace {

// A copy of an executable in a folder of its own, run with a private configuration folder and
// the offscreen platform.
class ProgramProcess : public ::testing::Test {
protected:
    // Gives the executable a folder of its own, because the profile file is looked for beside it.
    // Call this before anything that uses Program. The ASSERT macros need a function that returns
    // void.
    void Install(const QString& executable)
    {
        ASSERT_TRUE(Bin.isValid() && Elsewhere.isValid() && Config.isValid());
        Program = Bin.filePath(QFileInfo(executable).fileName());
        ASSERT_TRUE(QFile::copy(executable, Program));
        QFile::setPermissions(Program, QFile::permissions(executable));
    }
    // Only builds the path. Whether the file exists is what the tests ask.
    QString ProfilePath() const { return Bin.filePath(QStringLiteral("servers.csv")); }

    QProcessEnvironment Environment() const
    {
        // Starts from the real environment, so whatever else the program needs to run stays set,
        // and replaces two variables. XDG_CONFIG_HOME moves the user's key for the passwords into
        // Config, away from the real one of whoever runs the tests.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Config.path());
        return env;
    }

    // Runs the probe to its end; its output lines and exit code.
    std::pair<QStringList, int> RunProbe(const QString& answers, const QString& steps)
    {
        QProcess process;
        QProcessEnvironment env = Environment();
        env.insert(QStringLiteral("ROWFERRY_PROBE_ANSWERS"), answers);
        env.insert(QStringLiteral("ROWFERRY_PROBE_STEPS"), steps);
        process.setProcessEnvironment(env);
        // A program that looked for its file by a relative path would find or create it here and
        // not in Bin.
        process.setWorkingDirectory(Elsewhere.path());
        process.start(Program, {});
        EXPECT_TRUE(process.waitForFinished(60000));
        // Skipping empty parts drops the piece after the last newline, so the output "exit|0" with
        // its newline gives one line, not two.
        const QStringList lines = QString::fromUtf8(process.readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A crash gives -1, which matches none of the expected codes, 0 and 217.
        return { lines, process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1 };
    }

    // Holds the program and its profile file. Each test gets new folders, and they are removed
    // with the fixture.
    QTemporaryDir Bin;
    // The working folder of the processes, kept apart from Bin so that the two cannot be confused.
    QTemporaryDir Elsewhere;
    // The private configuration folder. Two runs within one test share it.
    QTemporaryDir Config;
    // Full path of the copy, empty until Install has run.
    QString Program;
};

TEST_F(ProgramProcess, RowferryOpensTheProfileFileBesideItselfNotInTheWorkingFolder)
{
    Install(QStringLiteral(ROWFERRY_EXECUTABLE));
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.setWorkingDirectory(Elsewhere.path());
    process.start(Program, {});
    ASSERT_TRUE(process.waitForStarted());
    // Without a profile file the program creates it empty beside itself, then reports the
    // missing columns in the error box, where it waits for the user.
    for (int i = 0; i < 300 && !QFile::exists(ProfilePath()); ++i)
        QThread::msleep(50);
    // The wait above lasts at most 300 times 50 ms, 15 seconds, so a program that creates nothing
    // fails here and does not hang the test.
    EXPECT_TRUE(QFile::exists(ProfilePath()));
    EXPECT_FALSE(QFile::exists(QDir(Elsewhere.path()).filePath(QStringLiteral("servers.csv"))));
    // Still running means that the error box is open and waiting.
    EXPECT_EQ(process.state(), QProcess::Running);
    // Nobody can answer the box on the offscreen platform, so the process is killed, then waited
    // for before its folders are removed.
    process.kill();
    process.waitForFinished();
}

TEST_F(ProgramProcess, VersionNamesTheProfileFileAndNeedsNoDisplay)
{
    Install(QStringLiteral(ROWFERRY_EXECUTABLE));
    QProcess process;
    QProcessEnvironment env = Environment();
    // This also takes out the offscreen platform that Environment has just set. With no display
    // left, the answer must come before any window system is needed.
    for (const char* name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(Elsewhere.path());
    process.start(Program, { QStringLiteral("--version") });
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The whole output is compared: two lines, the second with the full path of the file beside
    // the program, though that file does not exist.
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()),
        QStringLiteral("ZOLT Rowferry 1.0.1.2\nProfili: ") + ProfilePath() + QLatin1Char('\n'));
    // Asking is no use of the file: nothing is created.
    EXPECT_FALSE(QFile::exists(ProfilePath()));
}

TEST_F(ProgramProcess, HelpMistakesAndNoDisplayAreAnsweredOnTheTerminal)
{
    Install(QStringLiteral(ROWFERRY_EXECUTABLE));
    QProcessEnvironment noDisplay = Environment();
    for (const char* name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
        noDisplay.remove(QString::fromLatin1(name));
    // Code 0 goes with an answer on stdout, code 2 with one on stderr. The case without arguments
    // asks for the window itself. The last one passes an option of Qt, which is not taken for an
    // unknown command but answered with the import command that needs no display.
    const struct {
        QStringList Arguments;
        int ExitCode;
        QString Output; // on stdout for help, on stderr otherwise
    } cases[] = {
        { { QStringLiteral("--help") }, 0, QStringLiteral("import [OPZIONI]") },
        { { QStringLiteral("-h") }, 0, QStringLiteral("import [OPZIONI]") },
        { { QStringLiteral("imprt") }, 2, QStringLiteral("comando sconosciuto: imprt") },
        { { QStringLiteral("--vesion") }, 2, QStringLiteral("comando sconosciuto: --vesion") },
        { {}, 2, QStringLiteral("ha bisogno di uno schermo grafico") },
        { { QStringLiteral("-platform"), QStringLiteral("xcb") }, 2,
            QStringLiteral("rowferry import --profile") },
    };
    for (const auto& c : cases) {
        QProcess process;
        process.setProcessEnvironment(noDisplay);
        process.setWorkingDirectory(Elsewhere.path());
        process.start(Program, c.Arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QString name = c.Arguments.join(QLatin1Char(' '));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << name.toStdString();
        EXPECT_EQ(process.exitCode(), c.ExitCode) << name.toStdString() << err.toStdString();
        // Only part of the text is looked for, on the stream that belongs to the exit code. The
        // same text on the other stream fails.
        EXPECT_TRUE((c.ExitCode == 0 ? out : err).contains(c.Output))
            << name.toStdString() << ": " << out.toStdString() << err.toStdString();
        // All the cases share one folder, so a file created by one of them would show here.
        EXPECT_FALSE(QFile::exists(ProfilePath())) << name.toStdString();
    }
}

// Replaces the program with a probe that takes its dialog answers and its steps from the
// environment. It prints a line for each error box, with caption and text, and a last line with
// the exit code.
class Probe : public ProgramProcess {
protected:
    void SetUp() override { Install(QStringLiteral(PROBE_EXECUTABLE)); }
};

TEST_F(Probe, WithoutAProfileFileCancelEndsWithZero)
{
    const auto [lines, code] = RunProbe(QStringLiteral("cancel"), QString());
    EXPECT_EQ(code, 0);
    ASSERT_EQ(lines.size(), 2);
    // Line breaks inside the message arrive as a backslash and an r, so a box stays on one line
    // when RunProbe splits the output.
    EXPECT_EQ(lines[0],
        QStringLiteral("errorbox|ZOLT Rowferry|dbsrv : Field not found : \"descr\".\\r\\rPress OK "
                       "to ignore and risk data corruption.\\rPress Cancel to kill the program."));
    EXPECT_EQ(lines[1], QStringLiteral("exit|0"));
    EXPECT_TRUE(QFile::exists(ProfilePath()));
    // The created file has no header either, which is why the field descr is not found.
    EXPECT_EQ(QFile(ProfilePath()).size(), 0);
}

TEST_F(Probe, EsciEndsWithZeroAndWritesTheChangedProfiles)
{
    // A clear password is enough to make the table changed: it has to be sealed on the way out,
    // without any edit by the user.
    WriteBytes(ProfilePath(),
        std::string(ProfileHeader) + ProfileLine("Uno", "h", "0", "u", "in-chiaro", "d", "mssql"));
    const auto [lines, code] = RunProbe(QString(), QStringLiteral("esci"));
    EXPECT_EQ(code, 0);
    // No answer is supplied because no dialog is expected. A box would add a line here.
    EXPECT_EQ(lines, QStringList { QStringLiteral("exit|0") });
    const std::string file = ReadBytes(ProfilePath());
    EXPECT_EQ(file.find("in-chiaro"), std::string::npos) << file;
    EXPECT_NE(file.find(std::string(TPasswordCodec::Prefix)), std::string::npos);

    // The close button ends it the same way.
    const auto [closeLines, closeCode] = RunProbe(QString(), QStringLiteral("close"));
    // This run starts from the file the first one left, where the password is already sealed.
    EXPECT_EQ(closeCode, 0);
    EXPECT_EQ(closeLines, QStringList { QStringLiteral("exit|0") });
}

TEST_F(Probe, CancelInAHandlersErrorBoxEndsWithZeroAfterTheWindowsAreDestroyed)
{
    // The first profile is valid and opens without a message. The second has text where a number
    // belongs, so the error comes only when the step next moves to it.
    WriteBytes(ProfilePath(),
        std::string(ProfileHeader) + ProfileLine("Uno", "h", "0", "u", "in-chiaro", "d", "mssql")
            + ProfileLine("Due", "h", "non-numero", "u", "p", "d", "mssql"));
    const auto [lines, code] = RunProbe(QStringLiteral("cancel"), QStringLiteral("next,esci"));
    EXPECT_EQ(code, 0);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("errorbox|ZOLT Rowferry|\"non-numero\" is an invalid integer.\\r\\r")));
    // The table was still closed: the clear password is sealed in the file.
    EXPECT_EQ(ReadBytes(ProfilePath()).find("in-chiaro"), std::string::npos);
}

TEST_F(Probe, AFailureOutsideEveryHandlerEndsWith217AfterOkAndZeroAfterCancel)
{
    const std::string profiles
        = std::string(ProfileHeader) + ProfileLine("Uno", "h", "0", "u", "in-chiaro", "d", "mssql");
    // The same failure runs twice and only the answer differs: after OK the code is 217, after
    // Cancel it is 0.
    for (const auto& [answer, expected] : { std::pair { "ok", 217 }, std::pair { "cancel", 0 } }) {
        // The round before may have left a folder or a file at this path. Each of the two calls
        // removes one kind and does nothing when there is none, as in the first round.
        QDir(ProfilePath()).removeRecursively();
        QFile::remove(ProfilePath());
        // The clear password forces a write when the table closes, and that write is what fails
        // once the path is blocked.
        WriteBytes(ProfilePath(), profiles);
        const auto [lines, code]
            = RunProbe(QString::fromLatin1(answer), QStringLiteral("block-profile-file,esci"));
        EXPECT_EQ(code, expected) << answer;
        // One box and the exit line, whichever answer is given: the failure is reported once.
        ASSERT_EQ(lines.size(), 2) << answer;
        EXPECT_TRUE(
            lines[0].startsWith(QStringLiteral("errorbox|ZOLT Rowferry|Unable to create file")))
            << lines[0].toStdString();
    }
}

} // namespace
