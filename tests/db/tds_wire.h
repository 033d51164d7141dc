#pragma once

// Byte-level pieces of the TDS protocol for the test server: little- and big-endian fields,
// UTF-16LE strings, and the tokens a server sends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tds_wire {

// Packet types.
constexpr std::uint8_t kSqlBatch = 0x01;
constexpr std::uint8_t kReply = 0x04;
constexpr std::uint8_t kBulkLoad = 0x07;
constexpr std::uint8_t kAttention = 0x06;
constexpr std::uint8_t kLogin7 = 0x10;
constexpr std::uint8_t kPrelogin = 0x12;

// DONE status bits.
constexpr std::uint16_t kDoneMore = 0x01; // more statements of the batch follow
constexpr std::uint16_t kDoneError = 0x02;
constexpr std::uint16_t kDoneCount = 0x10;
constexpr std::uint16_t kDoneAttention = 0x20;

std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
// UTF-16LE bytes to UTF-8.
std::string utf16le_to_utf8(const std::uint8_t* data, std::size_t units);

// A column of a table the test server describes: an identity column is INT, the others
// VARCHAR(size) in the server's collation (Latin1_General_CI_AS, code page 1252) or, when
// `unicode`, NVARCHAR(size); a size of kMax is (MAX).
struct TableColumn {
    static constexpr std::uint16_t kMax = 0xFFFF;
    std::string name;
    bool identity = false;
    std::uint16_t size = 0;
    bool unicode = false;
};

class Writer {
public:
    explicit Writer(std::uint32_t tds_version)
        : version_(tds_version)
    {
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    bool tds72() const { return version_ >= 0x72000000; }

    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value);
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);
    void u32_big_endian(std::uint32_t value);
    void raw(const std::vector<std::uint8_t>& data);
    void utf16(std::string_view text);
    void b_varchar(std::string_view text); // one-byte character count
    void us_varchar(std::string_view text); // two-byte character count

    // Tokens.
    void env_change(std::uint8_t type, std::string_view new_value, std::string_view old_value);
    void env_change_collation();
    void message(bool error, std::int32_t number, std::uint8_t state, std::uint8_t severity,
        std::string_view text);
    void login_ack();
    void column_metadata(const std::vector<TableColumn>& columns);
    void done(std::uint16_t status, std::uint64_t count);

private:
    // A token with a two-byte length: writes the header, runs `body`, then fills the length.
    template <class TBody> void sized_token(std::uint8_t token, TBody body)
    {
        u8(token);
        const std::size_t at = bytes_.size();
        u16(0);
        body();
        const std::size_t size = bytes_.size() - at - 2;
        bytes_[at] = static_cast<std::uint8_t>(size);
        bytes_[at + 1] = static_cast<std::uint8_t>(size >> 8);
    }

    std::uint32_t version_;
    std::vector<std::uint8_t> bytes_;
};

// The rows of a bulk-load message (COLMETADATA, then ROW tokens): each row's values in the
// order of `names`, std::nullopt for NULL; VARCHAR values as their bytes on the wire,
// NVARCHAR values in UTF-8.
struct BulkRows {
    std::vector<std::string> names;
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::string error; // what could not be read, empty when all was
};
BulkRows read_bulk_rows(const std::vector<std::uint8_t>& payload);

} // namespace tds_wire
