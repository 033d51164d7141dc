#include "profiles/profile_location.h"

#include "profiles/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

QString ConfigBase()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString ConfigFolderIn(const QString& base)
{
    return QDir(base).filePath(QStringLiteral("rowferry"));
}

} // namespace

QString UserConfigFolderPath()
{
    return ConfigFolderIn(ConfigBase());
}

QString UserConfigFolder()
{
    const QString base = ConfigBase();
    const QString folder = ConfigFolderIn(base);
    // Created owner-only at once: the profiles and the password key live here.
    if (!QFileInfo::exists(folder) && QDir().mkpath(base))
        QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

namespace {

// Whether this user can create files in the folder. Trying is the one answer that access
// lists, read-only mounts and Windows' folder rights all agree with; the file goes at once.
bool CanCreateFilesIn(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".rowferry-XXXXXX")));
    return probe.open();
}

// A profile file with no profiles yet: the line of the columns that page 1 is bound to. A new
// user of an installed program starts with an empty list instead of a missing column.
void CreateEmptyProfileFile(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.write("descr,host,port,user,pass,database,dbtype\r\n");
}

} // namespace

QString FindProfileFile(const QString& exeDir)
{
    const QString fileName = QString::fromUtf8(settings::ProfileFileName);
    const QString beside = QDir(exeDir).filePath(fileName);
    if (QFileInfo::exists(beside) || CanCreateFilesIn(exeDir))
        return beside;
    return QDir(UserConfigFolderPath()).filePath(fileName);
}

QString ProfileFilePath(const QString& exeDir)
{
    const QString path = FindProfileFile(exeDir);
    const QString fileName = QString::fromUtf8(settings::ProfileFileName);
    if (path == QDir(UserConfigFolderPath()).filePath(fileName)) {
        UserConfigFolder();
        CreateEmptyProfileFile(path);
    }
    return path;
}
