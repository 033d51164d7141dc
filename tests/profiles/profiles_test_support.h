#pragma once

// What the tests of the profiles share with the window tests: whole files read and written as
// bytes, the profile file's line of column names, and a home folder of the test's own.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <string>
#include <string_view>

std::string ReadBytes(const QString& path);
void WriteBytes(const QString& path, std::string_view bytes);

inline constexpr const char* ProfileHeader = "descr,host,port,user,pass,database,dbtype\r\n";

// A home folder of its own for the test's life (the user's configuration folder, and so the
// password key, lives in it), the previous one back afterwards.
class THomeFolder {
public:
    THomeFolder();
    ~THomeFolder();
    THomeFolder(const THomeFolder&) = delete;
    THomeFolder& operator=(const THomeFolder&) = delete;

    QString Path() const { return FFolder.path(); }

private:
    QTemporaryDir FFolder;
    QByteArray FPrevious;
};
