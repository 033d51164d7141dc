/*
 * Reads and writes whole files as bytes for the tests, and points HOME at a temporary folder for
 * as long as a THomeFolder lives.
 */
#include "profiles_test_support.h"

#include <QFile>
#include <gtest/gtest.h>

std::string ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

void WriteBytes(const QString& path, std::string_view bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes.data(), qint64(bytes.size()));
}

THomeFolder::THomeFolder()
    : FPrevious(qgetenv("HOME"))
{
    EXPECT_TRUE(FFolder.isValid());
    qputenv("HOME", QFile::encodeName(FFolder.path()));
}

THomeFolder::~THomeFolder()
{
    // This body runs before FFolder is destroyed, so HOME no longer names the temporary folder
    // when that is removed.
    qputenv("HOME", FPrevious);
}
