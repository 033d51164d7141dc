// Passwords in the profile file: sealed under the user's key, clear ones read as they are, and
// values sealed for someone else kept untouched.

#include "ui/password_codec.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

TPasswordCodec::TKey KeyOf(unsigned char fill)
{
    TPasswordCodec::TKey key;
    key.fill(fill);
    return key;
}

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
    EXPECT_EQ(Theirs.Encode(Theirs.Decode(sealed)), sealed);
}

TEST_F(PasswordCodec, ClearValuesAreReadAsThePasswordAndRewritten)
{
    EXPECT_EQ(Mine.Decode("hand-written"), "hand-written");
    EXPECT_TRUE(Mine.NeedsRewrite("hand-written"));
    // A prefix alone does not make a sealed value.
    EXPECT_EQ(Mine.Decode("rfpw1:not base64!"), "rfpw1:not base64!");
    EXPECT_TRUE(Mine.NeedsRewrite("rfpw1:not base64!"));
    EXPECT_TRUE(Mine.Encode("rfpw1:not base64!").starts_with(TPasswordCodec::Prefix));
    EXPECT_EQ(Mine.Decode(Mine.Encode("rfpw1:not base64!")), "rfpw1:not base64!");
    // No password: nothing to hide.
    EXPECT_EQ(Mine.Encode(""), "");
    EXPECT_FALSE(Mine.NeedsRewrite(""));
}

TEST(PasswordKey, CreatedOnceForTheUserReadableByTheUserAlone)
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/rowferry/profile.key");
    const TPasswordCodec::TKey key = TPasswordCodec::UserKey();
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFile(path).size(), qint64(key.size()));
    EXPECT_EQ(QFile::permissions(path)
            & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
        QFile::Permissions());
    EXPECT_EQ(TPasswordCodec::UserKey(), key);

    const auto codec = TPasswordCodec::ForCurrentUser();
    EXPECT_EQ(codec->Decode(codec->Encode("pw")), "pw");
}

} // namespace
