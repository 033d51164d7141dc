/*
 * Turns passwords into sealed text and back with one per-user key. Encode and Decode both fetch
 * the key through Key(), which asks the key source on first need and caches the answer; UserKey is
 * the source for the current user and reads or creates the key file. SealedBytes decides what
 * counts as sealed, and Decode, Encode and NeedsRewrite all rest on it, so a value that cannot be
 * opened passes through Decode and Encode unchanged.
 */
#include "ui/password_codec.h"

#include "ui/profile_location.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <sodium.h>
#include <stdexcept>

namespace {

constexpr std::size_t NonceSize = crypto_secretbox_NONCEBYTES;
constexpr std::size_t MacSize = crypto_secretbox_MACBYTES;

void InitSodium()
{
    if (sodium_init() < 0)
        throw std::runtime_error("The password protection library cannot start");
}

// Decoded bytes are never more than the characters, so the text's size is room enough. With no end
// pointer given, trailing characters that are not base64 make the call fail instead of being
// ignored.
std::optional<std::string> FromBase64(std::string_view text)
{
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
            text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::string ToBase64(const std::string& bytes)
{
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating zero
    return text;
}

// The sealed bytes (nonce and box) of a stored value, when it has the sealed form.
std::optional<std::string> SealedBytes(std::string_view value)
{
    if (!value.starts_with(TPasswordCodec::Prefix))
        return std::nullopt;
    std::optional<std::string> bytes = FromBase64(value.substr(TPasswordCodec::Prefix.size()));
    // At least 24 + 16 = 40 bytes; this keeps the size subtractions in Decode from going below
    // zero.
    if (!bytes || bytes->size() < NonceSize + MacSize)
        return std::nullopt;
    return bytes;
}

bool ReadKey(QFile& file, TPasswordCodec::TKey& key)
{
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Asks for 33 bytes to tell a 32-byte file from a longer one. A shorter file, such as one
    // another instance is still writing, is refused too.
    const QByteArray bytes = file.read(qint64(key.size()) + 1);
    file.close();
    if (bytes.size() != qsizetype(key.size()))
        return false;
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return true;
}

} // namespace

TPasswordCodec::TPasswordCodec(TKeySource keySource)
    : FKeySource(std::move(keySource))
{
    InitSodium();
}

std::shared_ptr<TPasswordCodec> TPasswordCodec::ForCurrentUser()
{
    return std::make_shared<TPasswordCodec>(&TPasswordCodec::UserKey);
}

TPasswordCodec::TKey TPasswordCodec::UserKey()
{
    InitSodium();
    const QString folder = UserConfigFolder();
    const QString path = folder + QStringLiteral("/profile.key");
    TKey key {};
    QFile file(path);
    if (ReadKey(file, key))
        return key;
    if (!QFileInfo(folder).isDir())
        throw std::runtime_error("Cannot create the folder " + folder.toStdString());
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // NewOnly fails when the file exists, so of two instances starting together one writes the key
    // and the other waits below. An existing file of the wrong length is not replaced either: it
    // ends in the exception.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // Owner-only before the key is written, so it is never readable by others.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        randombytes_buf(key.data(), key.size());
        const bool written
            = file.write(reinterpret_cast<const char*>(key.data()), qint64(key.size()))
            == qint64(key.size());
        if (!file.flush() || !written) {
            file.close();
            // A partial file left behind would block NewOnly at every later start.
            file.remove();
            throw std::runtime_error("Cannot write the key file " + path.toStdString());
        }
        file.close();
        return key;
    }
    // Another instance is creating it at this moment: wait for its key.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (ReadKey(file, key))
            return key;
        // 50 tries of 20 ms: about one second in all.
        QThread::msleep(20);
    }
    throw std::runtime_error("Cannot read the key file " + path.toStdString());
}

const TPasswordCodec::TKey& TPasswordCodec::Key() const
{
    // When the source throws, FKey stays empty and the next call asks again.
    if (!FKey)
        FKey = FKeySource();
    return *FKey;
}

bool TPasswordCodec::IsSealed(std::string_view value)
{
    return SealedBytes(value).has_value();
}

std::string TPasswordCodec::Decode(std::string_view stored) const
{
    const std::optional<std::string> sealed = SealedBytes(stored);
    if (!sealed)
        return std::string(stored);
    const TKey* key = nullptr;
    try {
        key = &Key();
    } catch (const std::exception&) {
        return std::string(stored);
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->data());
    const auto* box = nonce + NonceSize;
    const std::size_t boxSize = sealed->size() - NonceSize;
    std::string clear(boxSize - MacSize, '\0');
    if (crypto_secretbox_open_easy(
            reinterpret_cast<unsigned char*>(clear.data()), box, boxSize, nonce, key->data())
        != 0)
        return std::string(stored);
    return clear;
}

std::string TPasswordCodec::Encode(std::string_view value) const
{
    // Nothing to hide in an empty password; a sealed value nobody could open stays as it was.
    if (value.empty() || IsSealed(value))
        return std::string(value);
    std::string sealed(NonceSize + MacSize + value.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // A fresh nonce for each call: the same password gives different text each time, and secretbox
    // must not see a nonce twice under one key.
    randombytes_buf(nonce, NonceSize);
    crypto_secretbox_easy(nonce + NonceSize, reinterpret_cast<const unsigned char*>(value.data()),
        value.size(), nonce, Key().data());
    // A 5-byte password makes 24 + 16 + 5 = 45 bytes, 60 base64 characters, 66 with the prefix.
    return std::string(Prefix) + ToBase64(sealed);
}

bool TPasswordCodec::NeedsRewrite(std::string_view stored) const
{
    return !stored.empty() && !IsSealed(stored);
}
