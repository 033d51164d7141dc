#pragma once

// Keeps the profile file's passwords out of the file in the clear. A password is stored as
// "rfpw1:" followed by the base64 of a random nonce and the password sealed with libsodium's
// secretbox under a key of the current user. A value without that prefix (a file written by
// hand) is the clear password itself and is sealed the next time the file is written. A sealed
// value this user cannot open is kept exactly as stored until a new password is typed.

#include "table/csv_dataset.h"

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

    // keySource is asked once, the first time a value is sealed or opened; what it throws goes
    // to that caller (a value to be opened is then kept as stored).
    explicit TPasswordCodec(TKeySource keySource);

    // The codec of the current user, whose key lives in the user's configuration folder
    // (rowferry/profile.key, readable by the user alone) and is created there when missing.
    static std::shared_ptr<TPasswordCodec> ForCurrentUser();
    // The key file of the current user; created with mode 0600 when missing. Throws
    // std::runtime_error when it can be neither read nor created.
    static TKey UserKey();

    // True for a stored form this codec recognises as sealed: a value it could not open, once
    // decoded, still reads like this.
    static bool IsSealed(std::string_view value);

    std::string Decode(std::string_view stored) const override;
    std::string Encode(std::string_view value) const override;
    bool NeedsRewrite(std::string_view stored) const override;

private:
    const TKey& Key() const;

    TKeySource FKeySource;
    mutable std::optional<TKey> FKey;
};
