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

// A program folder and a home folder of their own; the standard folders follow HOME.
class ProfileLocation : public ::testing::Test {
protected:
    ProfileLocation()
        : FOldHome(qgetenv("HOME"))
    {
        qputenv("HOME", Home.path().toLocal8Bit());
    }
    ~ProfileLocation() override
    {
        QFile::setPermissions(Bin.path(), OwnerOnly);
        qputenv("HOME", FOldHome);
    }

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
    QTemporaryDir Home;

private:
    QByteArray FOldHome;
};

struct TCase {
    const char* Name;
    bool HoldsProfiles;
    bool ReadOnly;
    bool InConfigFolder;
};

const TCase Cases[] = {
    { "writable, empty: beside, a portable copy", false, false, false },
    { "writable, with profiles: beside", true, false, false },
    { "read-only, with profiles: beside, put there by an administrator", true, true, false },
    { "read-only, empty: the configuration folder, an installed program", false, true, true },
};

TEST_F(ProfileLocation, BesideTheProgramOrInTheConfigurationFolder)
{
    const bool root = geteuid() == 0;
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        if (c.ReadOnly && root)
            continue; // root writes every folder; the debian_package test runs these as nobody
        QFile::remove(Beside());
        if (c.HoldsProfiles)
            WriteBytes(Beside(), "descr,host,port,user,pass,database,dbtype\r\n");
        if (c.ReadOnly)
            MakeReadOnly();
        const QString expected
            = c.InConfigFolder ? ConfigFolder() + QStringLiteral("/servers.csv") : Beside();
        EXPECT_EQ(ProfileFilePath(Bin.path()), expected);
        QFile::setPermissions(Bin.path(), OwnerOnly);
        // Only an installed program needs the configuration folder.
        EXPECT_EQ(QFileInfo::exists(ConfigFolder()), c.InConfigFolder);
        if (c.InConfigFolder) {
            EXPECT_EQ(ModeOf(ConfigFolder()), OwnerOnly);
        }
    }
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
    const QString deep = Home.filePath(QStringLiteral(".config/rowferry/servers.csv"));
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

class WindowProfileFile : public TWindowTest { };

TEST_F(WindowProfileFile, TheWindowOpensTheChosenFileAndTheAboutBoxNamesIt)
{
    StartWithProfiles({});
    EXPECT_EQ(Form->ProfileFile(), ProfilePath());
    EXPECT_EQ(Form->dbsrv.FileName(),
        QFile::encodeName(QDir::toNativeSeparators(ProfilePath())).toStdString());
    EXPECT_EQ(Form->Form2().findChild<QLabel*>(QStringLiteral("Label5"))->toolTip(),
        QDir::toNativeSeparators(ProfilePath()));
}

} // namespace
