#include "ui/profile_location.h"

#include "ui/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString UserConfigFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString folder = QDir(base).filePath(QStringLiteral("rowferry"));
    // Created owner-only at once: the profiles and the password key live here.
    if (!QFileInfo::exists(folder) && QDir().mkpath(base))
        QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

QString ProfileFilePath(const QString& exeDir)
{
    const QString fileName = QString::fromUtf8(settings::ProfileFileName);
    const QString beside = QDir(exeDir).filePath(fileName);
    if (QFileInfo::exists(beside) || QFileInfo(exeDir).isWritable())
        return beside;
    return QDir(UserConfigFolder()).filePath(fileName);
}
