#include "ui/profile_location.h"

#include "ui/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

QString UserConfigFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString folder = QDir(base).filePath(QStringLiteral("rowferry"));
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

} // namespace

QString ProfileFilePath(const QString& exeDir)
{
    const QString fileName = QString::fromUtf8(settings::ProfileFileName);
    const QString beside = QDir(exeDir).filePath(fileName);
    if (QFileInfo::exists(beside) || CanCreateFilesIn(exeDir))
        return beside;
    return QDir(UserConfigFolder()).filePath(fileName);
}
