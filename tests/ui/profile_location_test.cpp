// Where the profiles live: beside the program when its folder holds them or may be written,
// otherwise in the user's configuration folder, which is then made for the user alone.

#include "ui/about_box.h"
#include "ui/profile_location.h"
#include "ui/program.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStandardPaths>
#include <unistd.h>

namespace {

// The permission bits of owner, group and others (Qt's "user" bits repeat the owner's).
QFile::Permissions ModeOf(const QString& path)
{
    return QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

constexpr QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// HOME moved to a folder of its own while the object lives; the standard folders follow it.
class TScopedHome {
public:
    TScopedHome()
        : FOldHome(qgetenv("HOME"))
    {
        qputenv("HOME", Folder.path().toLocal8Bit());
    }
    ~TScopedHome() { qputenv("HOME", FOldHome); }
    QTemporaryDir Folder;

private:
    QByteArray FOldHome;
};

// A program folder and a home folder of their own.
class ProfileLocation : public ::testing::Test {
protected:
    ~ProfileLocation() override { QFile::setPermissions(Bin.path(), OwnerOnly); }

    QString Beside() const { return Bin.filePath(QStringLiteral("servers.csv")); }
    static QString ConfigFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/rowferry");
    }
    void MakeReadOnly() const
    {
        QFile::setPermissions(Bin.path(), QFile::ReadOwner | QFile::ExeOwner);
    }

    QTemporaryDir Bin;
    TScopedHome Home;
};

enum class TFolder { Writable, ReadOnly, Missing };

struct TCase {
    const char* Name;
    TFolder Folder;
    bool HoldsProfiles;
    bool InConfigFolder;
};

const TCase Cases[] = {
    { "writable, empty: beside, a portable copy", TFolder::Writable, false, false },
    { "writable, with profiles: beside", TFolder::Writable, true, false },
    { "read-only, with profiles: beside, put there by an administrator", TFolder::ReadOnly, true,
        false },
    { "read-only, empty: the configuration folder, an installed program", TFolder::ReadOnly, false,
        true },
    { "no such folder: the configuration folder", TFolder::Missing, false, true },
};

TEST_F(ProfileLocation, BesideTheProgramOrInTheConfigurationFolder)
{
    const bool root = geteuid() == 0;
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        if (c.Folder == TFolder::ReadOnly && root)
            continue; // root writes every folder; the debian_package test runs these as nobody
        QDir(ConfigFolder()).removeRecursively();
        QFile::remove(Beside());
        if (c.HoldsProfiles)
            WriteBytes(Beside(), "descr,host\r\n");
        if (c.Folder == TFolder::ReadOnly)
            MakeReadOnly();
        const QString exeDir
            = c.Folder == TFolder::Missing ? Bin.filePath(QStringLiteral("manca")) : Bin.path();
        const QString expected = c.InConfigFolder
            ? ConfigFolder() + QStringLiteral("/servers.csv")
            : QDir(exeDir).filePath(QStringLiteral("servers.csv"));
        EXPECT_EQ(ProfileFilePath(exeDir), expected);
        QFile::setPermissions(Bin.path(), OwnerOnly);
        // Only an installed program needs the configuration folder; there a new user starts
        // with no profiles rather than no file.
        EXPECT_EQ(QFileInfo::exists(ConfigFolder()), c.InConfigFolder);
        if (c.InConfigFolder) {
            EXPECT_EQ(ModeOf(ConfigFolder()), OwnerOnly);
            EXPECT_EQ(ReadBytes(expected), ProfileHeader);
        }
        // Asking never touches a profile file beside the program.
        EXPECT_EQ(QFileInfo::exists(Beside()), c.HoldsProfiles);
    }
}

TEST_F(ProfileLocation, AProfileFileInTheConfigurationFolderIsKept)
{
    const QString inConfig = UserConfigFolder() + QStringLiteral("/servers.csv");
    const std::string profiles
        = std::string(ProfileHeader) + ProfileLine("Uno", "h", "0", "u", "p", "d", "mssql");
    WriteBytes(inConfig, profiles);
    EXPECT_EQ(ProfileFilePath(Bin.filePath(QStringLiteral("manca"))), inConfig);
    EXPECT_EQ(ReadBytes(inConfig), profiles);
}

TEST_F(ProfileLocation, TheConfigurationFolderIsMadeForItsOwnerAloneAndKeptWhenThere)
{
    const QString folder = UserConfigFolder();
    EXPECT_EQ(folder, ConfigFolder());
    ASSERT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(ModeOf(folder), OwnerOnly);
    WriteBytes(folder + QStringLiteral("/servers.csv"), "x");
    EXPECT_EQ(UserConfigFolder(), folder);
    EXPECT_EQ(ReadBytes(folder + QStringLiteral("/servers.csv")), "x");
}

TEST_F(ProfileLocation, VersionTextNamesTheProgramAndTheProfileFile)
{
    EXPECT_EQ(VersionText(Bin.path()),
        QStringLiteral("ZOLT Rowferry 1.0.1.2\nProfili: ") + QDir::toNativeSeparators(Beside())
            + QLatin1Char('\n'));
}

TEST_F(ProfileLocation, TheAboutBoxNamesTheProfileFileShortenedToFit)
{
    TForm2 box;
    auto* line = box.findChild<QLabel*>(QStringLiteral("Label5"));
    ASSERT_NE(line, nullptr);
    const QString deep = Home.Folder.filePath(QStringLiteral(".config/rowferry/servers.csv"));
    box.ShowProfileFile(deep);
    EXPECT_EQ(line->toolTip(), deep);
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Profili: ~")));
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("servers.csv")));
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());

    const QString longPath = QStringLiteral("/srv/condivisa/uffici/amministrazione/contabilità/"
                                            "strumenti/rowferry/servers.csv");
    box.ShowProfileFile(longPath);
    EXPECT_EQ(line->toolTip(), longPath);
    EXPECT_TRUE(line->text().contains(QChar(0x2026))); // the middle left out
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("servers.csv")));
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
}

class WindowProfileFile : public TWindowTest {
protected:
    TScopedHome Home;
};

TEST_F(WindowProfileFile, TheWindowOpensTheChosenFileAndTheAboutBoxNamesIt)
{
    StartWithProfiles({});
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_EQ(Form->ProfileFile(), ProfilePath());
    EXPECT_EQ(Form->dbsrv.FileName(),
        QFile::encodeName(QDir::toNativeSeparators(ProfilePath())).toStdString());
    EXPECT_EQ(Form->Form2().findChild<QLabel*>(QStringLiteral("Label5"))->toolTip(),
        QDir::toNativeSeparators(ProfilePath()));
}

TEST_F(WindowProfileFile, AnInstalledProgramsFirstStartOpensAnEmptyListSilently)
{
    // The executable's folder cannot take the file (here: it does not exist).
    Form = std::make_unique<TForm1>(App, Folder.filePath(QStringLiteral("bin")));
    const QString inConfig = UserConfigFolder() + QStringLiteral("/servers.csv");
    EXPECT_EQ(Form->ProfileFile(), inConfig);
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_TRUE(Form->dbsrv.Active());
    EXPECT_EQ(Form->dbsrv.RecordCount(), 0);
}

} // namespace
