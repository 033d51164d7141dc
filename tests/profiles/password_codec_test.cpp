// Passwords in the profile file: sealed under the user's key, clear ones read as they are, and
// values sealed for someone else kept untouched.

#include "profiles/password_codec.h"
#include "profiles_test_support.h"
#include "table/database_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Checks how passwords are sealed into text for the profile file and opened again, and how the
// user's key file is made, refused and replaced. A codec gets its key from a function it is given,
// so the sealing tests run on fixed keys, while the PasswordKey tests work on the key file at the
// user's own path, permissions included. A sealed value that a codec cannot open passes through
// both Decode and Encode unchanged; CheckReadable is what turns it into an error.
TPasswordCodec::TKey KeyOf(unsigned char fill)
{
    TPasswordCodec::TKey key;
    key.fill(fill);
    return key;
}

// Two codecs that differ only in their key stand for two users.
class PasswordCodec : public ::testing::Test {
protected:
    TPasswordCodec Mine { [] { return KeyOf(1); } };
    TPasswordCodec Theirs { [] { return KeyOf(2); } };
};

TEST_F(PasswordCodec, SealedValuesOpenWithTheSameKeyOnly)
{
    const std::string sealed = Mine.Encode("s3cret, \"quoted\"");
    EXPECT_TRUE(sealed.starts_with(TPasswordCodec::Prefix));
    EXPECT_EQ(sealed.find("s3cret"), std::string::npos);
    // Only characters that need no quoting in a comma-separated line.
    EXPECT_EQ(sealed.find_first_of(",\" \r\n"), std::string::npos);
    EXPECT_EQ(Mine.Decode(sealed), "s3cret, \"quoted\"");
    EXPECT_FALSE(Mine.NeedsRewrite(sealed));
    // A fresh nonce every time.
    EXPECT_NE(Mine.Encode("s3cret, \"quoted\""), sealed);

    // Someone else's value is kept as stored, and written back unchanged.
    EXPECT_EQ(Theirs.Decode(sealed), sealed);
    EXPECT_TRUE(TPasswordCodec::IsSealed(Theirs.Decode(sealed)));
    // Encode recognises a sealed value and does not seal it a second time, so decoding and
    // encoding with the wrong key loses nothing.
    EXPECT_EQ(Theirs.Encode(Theirs.Decode(sealed)), sealed);
}

TEST_F(PasswordCodec, ClearValuesAreReadAsThePasswordAndRewritten)
{
    EXPECT_EQ(Mine.Decode("hand-written"), "hand-written");
    EXPECT_TRUE(Mine.NeedsRewrite("hand-written"));
    // No password: nothing to hide.
    EXPECT_EQ(Mine.Encode(""), "");
    EXPECT_FALSE(Mine.NeedsRewrite(""));
}

TEST_F(PasswordCodec, AValueWithTheSealedPrefixThatDoesNotOpenIsNeverAClearPassword)
{
    const std::string sealed = Mine.Encode("segreta");
    // Each value begins with the prefix, so it counts as sealed whatever follows. The last two
    // come from a good value and fail on opening, because a cut or altered box does not verify.
    const std::string damaged[] = {
        "rfpw1:not base64!", "rfpw1:",
        "rfpw1:AAAA", // too short for a nonce and a box
        sealed.substr(0, sealed.size() - 8), // cut
        sealed.substr(0, sealed.size() - 6) + "AAAAAA", // changed
    };
    for (const std::string& value : damaged) {
        EXPECT_EQ(Mine.Decode(value), value) << value;
        EXPECT_TRUE(TPasswordCodec::IsSealed(Mine.Decode(value))) << value;
        // Written back as it was, never sealed again as if it were the password.
        EXPECT_EQ(Mine.Encode(value), value) << value;
        EXPECT_FALSE(Mine.NeedsRewrite(value)) << value;
        // Decode gives no error of its own, so a caller that needs the password has to ask
        // CheckReadable about the decoded text.
        EXPECT_THROW(Mine.CheckReadable(Mine.Decode(value)), EDatabaseError) << value;
    }
    EXPECT_NO_THROW(Mine.CheckReadable(Mine.Decode(sealed)));
    EXPECT_NO_THROW(Mine.CheckReadable("chiara"));
}

TEST(PasswordCodecWithoutKey, AsksForTheKeyOnceAndKeepsEverythingButNewPasswords)
{
    int asked = 0;
    // Counts its calls and then throws, as a key that cannot be read would make it do.
    const TPasswordCodec broken([&asked]() -> TPasswordCodec::TKey {
        ++asked;
        throw std::runtime_error("chiave illeggibile");
    });
    const std::string sealed = TPasswordCodec([] { return KeyOf(1); }).Encode("segreta");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(broken.Decode(sealed), sealed);
    EXPECT_EQ(broken.KeyProblem(), "chiave illeggibile");
    EXPECT_EQ(asked, 1) << "the failure is remembered";
    // A sealed value goes back as it was; a clear one in the file stays; a new one cannot be
    // stored protected and is not stored.
    EXPECT_EQ(broken.Encode(sealed), sealed);
    // With a working key the answer for clear text is true, as tested above; without one, Encode
    // has only an empty text to give, and a rewrite would lose the password.
    EXPECT_FALSE(broken.NeedsRewrite("scritta-a-mano"));
    EXPECT_EQ(broken.Encode("nuova"), "");
    // Written out as try and catch because the message counts too: it must be the key's own
    // problem.
    try {
        broken.CheckReadable(sealed);
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "chiave illeggibile");
    }
}

TEST(PasswordKey, CreatedOnceForTheUserReadableByTheUserAlone)
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/rowferry/profile.key");
    const TPasswordCodec::TKey key = TPasswordCodec::UserKey();
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFile(path).size(), qint64(key.size()));
    // Keeps only the bits of group and others, none of which may be set.
    EXPECT_EQ(QFile::permissions(path)
            & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
        QFile::Permissions());
    // The second call reads the file back instead of making a new key, which would leave passwords
    // sealed earlier unreadable.
    EXPECT_EQ(TPasswordCodec::UserKey(), key);

    const auto codec = TPasswordCodec::ForCurrentUser();
    EXPECT_EQ(codec->Decode(codec->Encode("pw")), "pw");
}

// A way to spoil the key path: Make puts something there that cannot serve as a key.
struct TBadKey {
    const char* Name;
    std::function<void(const QString& path)> Make;
};

TEST(PasswordKey, AnUnusableKeyFileIsNamedInTheMessageAndCanBeSetAside)
{
    const TBadKey cases[] = {
        { "empty", [](const QString& path) { WriteBytes(path, ""); } },
        { "short", [](const QString& path) { WriteBytes(path, "12345"); } },
        { "long", [](const QString& path) { WriteBytes(path, std::string(40, 'k')); } },
        { "folder", [](const QString& path) { QDir().mkpath(path); } },
    };
    for (const TBadKey& bad : cases) {
        const THomeFolder home;
        const QString path = TPasswordCodec::UserKeyPath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        bad.Make(path);
        // An old file: nobody is still writing it.
        const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
        // A folder is left out, as it cannot be opened this way. ReadWrite does not truncate the
        // file, so it keeps the wrong size that the case is about.
        if (QFile file(path); !QFileInfo(path).isDir() && file.open(QIODevice::ReadWrite))
            file.setFileTime(old, QFileDevice::FileModificationTime);
        try {
            TPasswordCodec::UserKey();
            ADD_FAILURE() << bad.Name << ": no error";
        } catch (const std::runtime_error& e) {
            const QString message = QString::fromUtf8(e.what());
            EXPECT_TRUE(message.contains(QLatin1Char('"') + path + QLatin1Char('"')))
                << bad.Name << ": " << e.what();
            EXPECT_TRUE(message.contains(QStringLiteral("mettere da parte"))) << e.what();
        }
        // ForCurrentUser does not throw on a bad key as UserKey does: the codec is still made, and
        // KeyProblem tells what is wrong.
        const auto codec = TPasswordCodec::ForCurrentUser();
        EXPECT_TRUE(codec->KeyProblem().has_value()) << bad.Name;

        const QString aside = TPasswordCodec::SetAsideUserKey();
        EXPECT_EQ(aside, path + QStringLiteral(".guasto"));
        EXPECT_TRUE(QFileInfo::exists(aside)) << bad.Name;
        // The codec remembers the failure, so it has to be told to try again; with the old file
        // out of the way a new key of 32 bytes is made.
        codec->RetryKey();
        EXPECT_FALSE(codec->KeyProblem().has_value()) << bad.Name;
        EXPECT_EQ(QFile(path).size(), 32) << bad.Name;
        EXPECT_EQ(codec->Decode(codec->Encode("pw")), "pw");
    }
}

TEST(PasswordKey, AKeyOpenToOthersIsRestrictedToTheOwnerWithANotice)
{
    const THomeFolder home;
    const TPasswordCodec::TKey key = TPasswordCodec::UserKey();
    const QString path = TPasswordCodec::UserKeyPath();
    const QByteArray file = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    ASSERT_EQ(::chmod(file.constData(), 0644), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);

    const std::optional<std::string> notice = TPasswordCodec::RestrictUserKey();
    ASSERT_TRUE(notice.has_value());
    EXPECT_NE(notice->find(path.toStdString()), std::string::npos) << *notice;
    struct stat info { };
    ASSERT_EQ(::stat(file.constData(), &info), 0);
    // 0777 keeps the permission bits and drops the file type from st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(TPasswordCodec::RestrictUserKey().has_value()) << "said once";
    // Only the permissions may change; a new key would make stored passwords unreadable.
    EXPECT_EQ(TPasswordCodec::UserKey(), key);
}

} // namespace
