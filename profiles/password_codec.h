#pragma once

// Keeps the profile file's passwords out of the file in the clear. A password is stored as
// "rfpw1:" followed by the base64 of a random nonce and the password sealed with libsodium's
// secretbox under a key of the current user. A value without that prefix (a file written by
// hand) is the clear password itself and is sealed the next time the file is written. A value
// with the prefix that this user cannot open (sealed for someone else, or damaged) is never
// taken for a clear password: it is kept exactly as stored until a new password is typed.

#include "table/csv_dataset.h"

#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TPasswordCodec : public TValueCodec {
public:
    using TKey = std::array<unsigned char, 32>;
    using TKeySource = std::function<TKey()>;

    static constexpr std::string_view Prefix = "rfpw1:";

    // keySource is asked once, the first time a value is sealed or opened or KeyProblem is
    // asked; what it throws is remembered as the key's problem (until RetryKey), so a broken
    // key costs one attempt per run, not one per value.
    explicit TPasswordCodec(TKeySource keySource);

    // The codec of the current user, whose key lives in the user's configuration folder
    // (rowferry/profile.key, readable by the user alone) and is created there when missing.
    static std::shared_ptr<TPasswordCodec> ForCurrentUser();
    static QString UserKeyPath();
    // The key file of the current user; created with mode 0600 (its folder 0700) when missing.
    // Throws std::runtime_error, with a message for the user naming the file and what to do,
    // when it can be neither read nor created.
    static TKey UserKey();
    // Where others than the owner may read or change the key file or its folder, takes those
    // rights away; returns the notice for the user when the key had been open to others.
    static std::optional<std::string> RestrictUserKey();
    // Renames the current user's key file (an unusable one) aside, beside it, so that a new key
    // is created the next time one is needed; returns the new name. Throws std::runtime_error
    // when it cannot.
    static QString SetAsideUserKey();

    // The key's problem (the message of the key source's failure), or nothing when the key is
    // there. Asks the key source the first time.
    std::optional<std::string> KeyProblem() const;
    // Forgets the remembered problem: the key source is asked again when next needed.
    void RetryKey();
    // The check before a password is sent to a server: a password still in the sealed form
    // could not be opened here. Throws EDatabaseError saying why (the key's problem, or a
    // password sealed with another key or damaged) and that it must be typed again.
    void CheckReadable(std::string_view password) const;

    // True for a value with the sealed prefix: a value that this codec could not open, once
    // decoded, still reads like this.
    static bool IsSealed(std::string_view value);

    std::string Decode(std::string_view stored) const override;
    // Without a key a new password cannot be stored protected: it is not stored at all (the
    // empty text), while the other columns of the row are.
    std::string Encode(std::string_view value) const override;
    bool NeedsRewrite(std::string_view stored) const override;

private:
    // The key, or null when it cannot be had.
    const TKey* Key() const;

    TKeySource FKeySource;
    mutable std::optional<TKey> FKey;
    mutable std::optional<std::string> FKeyProblem;
};
