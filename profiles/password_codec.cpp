/*
 * Seals stored passwords with the current user's key and opens them again, creating that key file
 * when there is none. Decode and Encode are built to round-trip: what Decode cannot open it hands
 * back unchanged, and Encode passes such text through untouched, so rewriting a row does not
 * destroy it. Both get the key from Key(), which asks the key source and keeps either the key or
 * the failure message for the codec's later calls. CheckReadable turns a value that is still
 * sealed after decoding into an error for the user. The static functions work on the key file
 * itself and share its path, not a codec's remembered state.
 */
#include "profiles/password_codec.h"

#include "profiles/profile_location.h"
#include "table/database_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <sodium.h>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// A sealed value is laid out as nonce, then authentication tag, then encrypted text; Encode and
// Decode both find their offsets from these two sizes. Changing the layout makes existing stored
// passwords unreadable.
constexpr std::size_t NonceSize = crypto_secretbox_NONCEBYTES;
constexpr std::size_t MacSize = crypto_secretbox_MACBYTES;

// Calling this repeatedly is harmless: sodium_init returns 1 when the library is already set up,
// and only a negative result is a failure.
void InitSodium()
{
    if (sodium_init() < 0)
        throw std::runtime_error("The password protection library cannot start");
}

std::optional<std::string> FromBase64(std::string_view text)
{
    // Base64 text decodes to fewer bytes than it has characters, so a buffer of the text's own
    // length is large enough; it is cut to the real length afterwards.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    // With no characters to ignore and no end pointer, libsodium accepts the text only if all of
    // it is base64: a stray space or line break makes the value undecodable.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
            text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::string ToBase64(const std::string& bytes)
{
    // The encoded length libsodium reports includes a closing zero: 43 bytes need 61, of which 60
    // are text.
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
    // The shortest acceptable value is a nonce and a tag with no text, 24 + 16 = 40 bytes. Decode
    // relies on this floor, since it subtracts both sizes without checking again.
    if (!bytes || bytes->size() < NonceSize + MacSize)
        return std::nullopt;
    return bytes;
}

QString UserKeyFolder()
{
    return UserConfigFolder();
}

// A key file that was just created may still be being written by another instance of the
// program; one older than this that is not a key will not become one.
constexpr qint64 FreshKeyMilliseconds = 2000;

// The message of a key that cannot be had: the file, what is wrong, and what to do.
std::runtime_error KeyFailure(const QString& path, const QString& what)
{
    return std::runtime_error((QStringLiteral("Il file della chiave delle password \"")
        + QDir::toNativeSeparators(path) + QStringLiteral("\" ") + what
        + QStringLiteral(". Finché non c'è una chiave valida le password salvate non si "
                         "possono aprire e quelle nuove non vengono salvate (le altre "
                         "modifiche ai profili sì). Per continuare, mettere da parte quel "
                         "file (spostarlo o rinominarlo) e avviare di nuovo il programma, che "
                         "crea una nuova chiave: le password salvate andranno poi digitate di "
                         "nuovo."))
                                  .toStdString());
}

// Missing is the one result that lets UserKey create a file; Unusable must stay distinct from it,
// so that a damaged or unreadable key is reported and not replaced.
enum class TKeyRead { Read, Missing, Unusable };

// Reads the key file; for an unusable one, why goes to reason.
TKeyRead ReadKey(const QString& path, TPasswordCodec::TKey& key, QString& reason)
{
    const QFileInfo info(path);
    // A symbolic link whose target is gone does not "exist" for QFileInfo; the second test keeps
    // it from counting as Missing, and it then fails on opening as Unusable.
    if (!info.exists() && !info.isSymLink())
        return TKeyRead::Missing;
    if (info.isDir()) {
        reason = QStringLiteral("non si può usare: al suo posto c'è una cartella");
        return TKeyRead::Unusable;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("non si può leggere (") + file.errorString() + QStringLiteral(")");
        return TKeyRead::Unusable;
    }
    // Asks for one byte more than a key, so a file that is too long shows up as 33 bytes instead
    // of passing as a key by its first 32. The message takes its size from info because this read
    // is capped.
    const QByteArray bytes = file.read(qint64(key.size()) + 1);
    if (bytes.size() != qsizetype(key.size())) {
        reason = bytes.isEmpty() ? QStringLiteral("non si può usare: è vuoto")
                                 : QStringLiteral("non si può usare: è danneggiato (%1 byte "
                                                  "invece di %2)")
                                       .arg(info.size())
                                       .arg(key.size());
        return TKeyRead::Unusable;
    }
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return TKeyRead::Read;
}

// Reads the key, waiting a moment when the file is being written by another instance.
TKeyRead ReadKeyWaiting(const QString& path, TPasswordCodec::TKey& key, QString& reason)
{
    // Tries again for about a second at most (50 pauses of 20 ms). Missing and Read end the loop
    // at once.
    TKeyRead result = ReadKey(path, key, reason);
    for (int attempt = 0; attempt < 50 && result == TKeyRead::Unusable; ++attempt) {
        const QFileInfo info(path);
        // Waiting helps only with a short, recent file. One that already has 32 bytes or more is
        // unusable for another reason, and time will not mend it.
        if (!info.isFile() || info.size() >= qint64(key.size())
            || info.lastModified().msecsTo(QDateTime::currentDateTime()) > FreshKeyMilliseconds)
            break;
        QThread::msleep(20);
        result = ReadKey(path, key, reason);
    }
    return result;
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

QString TPasswordCodec::UserKeyPath()
{
    return UserKeyFolder() + QStringLiteral("/profile.key");
}

TPasswordCodec::TKey TPasswordCodec::UserKey()
{
    // Repeated here because this function is static and may run before any codec has been
    // constructed.
    InitSodium();
    // The notice this returns is dropped here. On systems other than Windows, a caller who wants
    // to show it has to call RestrictUserKey before the key is first asked for, as the rights may
    // already be corrected afterwards.
    RestrictUserKey();
    const QString folder = UserKeyFolder();
    const QString path = UserKeyPath();
    TKey key {};
    QString reason;
    switch (ReadKeyWaiting(path, key, reason)) {
    case TKeyRead::Read:
        return key;
    case TKeyRead::Unusable:
        throw KeyFailure(path, reason);
    case TKeyRead::Missing:
        break;
    }
    if (!QDir().mkpath(folder))
        throw KeyFailure(path, QStringLiteral("non si può creare: la cartella non si può creare"));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(path);
    // NewOnly makes creation fail when the file exists, so of two instances starting together one
    // creates the key and the other cannot overwrite it, which would make passwords sealed with
    // the first key unreadable.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // Another instance is creating it at this moment: its key is the one.
        if (ReadKeyWaiting(path, key, reason) == TKeyRead::Read)
            return key;
        // An unusable file found on the second read has filled reason, which says more than the
        // failed creation; with the file still missing, the open error is reported.
        throw KeyFailure(path,
            reason.isEmpty()
                ? QStringLiteral("non si può creare (") + file.errorString() + QStringLiteral(")")
                : reason);
    }
    // Owner-only before the key is written, so it is never readable by others.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    randombytes_buf(key.data(), key.size());
    const bool written = file.write(reinterpret_cast<const char*>(key.data()), qint64(key.size()))
        == qint64(key.size());
    // The flush brings out write errors that buffering would hide. The partial file is removed,
    // because the next start would take it for a damaged key and refuse to create a new one.
    if (!file.flush() || !written) {
        file.close();
        file.remove();
        throw KeyFailure(path,
            QStringLiteral("non si può scrivere (") + file.errorString() + QStringLiteral(")"));
    }
    file.close();
    return key;
}

std::optional<std::string> TPasswordCodec::RestrictUserKey()
{
#ifdef _WIN32
    // The user's configuration folder is the user's own; its rights are the system's.
    return std::nullopt;
#else
    bool wasOpen = false;
    struct stat info { };
    const QByteArray folder = QFile::encodeName(UserKeyFolder());
    // The mask 077 covers all rights of group and others, 022 just their write rights. A folder at
    // 0755 is tightened to 0700 silently, while one at 0775 also counts as having been open.
    if (::stat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077)) {
        // Others listing the folder see no key; others writing in it could swap the key.
        wasOpen = (info.st_mode & 022) != 0;
        ::chmod(folder.constData(), (info.st_mode & 0700) | 0700);
    }
    const QByteArray file = QFile::encodeName(UserKeyPath());
    // For the file any right of others is enough for the notice: at 0644 they could already have
    // read the key.
    if (::stat(file.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077)) {
        wasOpen = true;
        ::chmod(file.constData(), 0600);
    }
    if (!wasOpen)
        return std::nullopt;
    return (QStringLiteral("Il file della chiave delle password \"")
        + QDir::toNativeSeparators(UserKeyPath())
        + QStringLiteral("\" era accessibile ad altri utenti di questo computer: ora lo è solo al "
                         "proprietario. Chi lo ha letto nel frattempo può aprire le password "
                         "salvate nei profili: conviene cambiarle."))
        .toStdString();
#endif
}

QString TPasswordCodec::SetAsideUserKey()
{
    const QString path = UserKeyPath();
    QString aside = path + QStringLiteral(".guasto");
    // Tries .guasto, then .guasto-2, .guasto-3 and so on until a name is free, so keys set aside
    // earlier are kept. Dangling links count as taken.
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".guasto-%1").arg(n);
    if (!QDir().rename(path, aside))
        throw KeyFailure(
            path, QStringLiteral("non si può rinominare in \"") + aside + QStringLiteral("\""));
    return aside;
}

// After the first call either FKey or FKeyProblem is set, and whichever it is stops further calls
// to the source. The members are mutable so that the const Decode and Encode can load the key on
// demand. The pointer refers to the codec's own copy and must not outlive it.
const TPasswordCodec::TKey* TPasswordCodec::Key() const
{
    if (!FKey && !FKeyProblem) {
        try {
            FKey = FKeySource();
        } catch (const std::exception& e) {
            FKeyProblem = e.what();
        }
    }
    return FKey ? &*FKey : nullptr;
}

std::optional<std::string> TPasswordCodec::KeyProblem() const
{
    Key();
    return FKeyProblem;
}

void TPasswordCodec::RetryKey()
{
    // A key already loaded stays; only a failure is forgotten.
    FKeyProblem.reset();
}

// Expects the password as Decode returned it, not the stored text: a sealed value that opens
// correctly would be refused here too if passed undecoded.
void TPasswordCodec::CheckReadable(std::string_view password) const
{
    if (!IsSealed(password))
        return;
    // The key's problem comes first because it explains the failure of every sealed value. With a
    // key at hand, the remaining causes are another key or damage.
    if (const std::optional<std::string> problem = KeyProblem())
        throw EDatabaseError(*problem);
    throw EDatabaseError("La password salvata di questa connessione non si può aprire: è stata "
                         "protetta da un altro utente o con un'altra chiave, oppure è "
                         "danneggiata. Digitare di nuovo la password.");
}

bool TPasswordCodec::IsSealed(std::string_view value)
{
    // Looks at the prefix alone, with no check that the rest is valid base64 or can be opened.
    return value.starts_with(Prefix);
}

std::string TPasswordCodec::Decode(std::string_view stored) const
{
    if (!IsSealed(stored))
        return std::string(stored);
    const std::optional<std::string> sealed = SealedBytes(stored);
    // The key is asked for only once the value has proved well formed, so malformed text does not
    // cause a key file to be created.
    const TKey* key = sealed ? Key() : nullptr;
    if (!key)
        return std::string(stored);
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->data());
    const auto* box = nonce + NonceSize;
    const std::size_t boxSize = sealed->size() - NonceSize;
    std::string clear(boxSize - MacSize, '\0');
    // The tag is verified as part of opening, so a wrong key or an altered byte gives a failure,
    // not garbled text.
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
    const TKey* key = Key();
    if (!key)
        return {};
    std::string sealed(NonceSize + MacSize + value.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // A new random nonce each time, since secretbox must not reuse one under the same key; the
    // same password therefore gives different text at each call. A password of 3 bytes becomes 24
    // + 16 + 3 = 43 bytes, 60 characters of base64 and 66 with the prefix.
    randombytes_buf(nonce, NonceSize);
    crypto_secretbox_easy(nonce + NonceSize, reinterpret_cast<const unsigned char*>(value.data()),
        value.size(), nonce, key->data());
    return std::string(Prefix) + ToBase64(sealed);
}

bool TPasswordCodec::NeedsRewrite(std::string_view stored) const
{
    // Without a key a clear value is left in the file as it is rather than dropped.
    return !stored.empty() && !IsSealed(stored) && Key();
}
