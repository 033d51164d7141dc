// Where the profiles live: beside the program when its folder holds them or may be written,
// otherwise in the user's configuration folder, which is then made for the user alone.

#include "profiles/profile_location.h"
#include "profiles_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The permission bits of owner, group and others (Qt's "user" bits repeat the owner's).
QFile::Permissions ModeOf(const QString& path)
{
    return QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

constexpr QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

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
    THomeFolder Home;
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
        // Finding the file creates nothing; opening it for the window does.
        EXPECT_EQ(FindProfileFile(exeDir), expected);
        EXPECT_FALSE(QFileInfo::exists(ConfigFolder()));
        EXPECT_EQ(QFileInfo::exists(Beside()), c.HoldsProfiles);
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
    const std::string profiles = std::string(ProfileHeader) + "Uno,h,0,u,p,d,mssql\r\n";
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

} // namespace
