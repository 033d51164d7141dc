/*
 * Converts text between UTF-8 and UTF-16, writes the tokens of a server's reply and takes a
 * client's bulk-load message apart. Writer builds one buffer from small field writers, so the
 * order of the calls is the layout on the wire, and its TDS version decides the width of the
 * fields that grew in 7.2. In the other direction, read_bulk_rows learns each column's framing
 * from COLMETADATA and needs it to split the ROW tokens that follow, as these carry no types.
 */
#include "tests/db/tds_wire.h"

namespace tds_wire {

// The lead byte tells how many bytes follow and which of its own bits count. E2 82 AC: 0xE2 & 0x0F
// gives 2, then two shifts by six give 0x82 and 0x20AC. Continuation bytes are masked, not
// checked, so the text is expected to be valid UTF-8.
std::u16string utf8_to_utf16(std::string_view text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        char32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += extra + 1;
        // Above 0xFFFF a character takes two units: 0x1F600 less 0x10000 is 0xF600, whose top ten
        // bits give 0xD83D and low ten bits 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        // A surrogate pair becomes one code point and so one UTF-8 sequence. The bound stops a
        // high surrogate at the very end from reading past the text; it is then written alone in
        // three bytes.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// Units are put together byte by byte, so neither the alignment of `data` nor the host's byte
// order matters; `data` must hold 2 * units bytes.
std::string utf16le_to_utf8(const std::uint8_t* data, std::size_t units)
{
    std::u16string text(units, u'\0');
    for (std::size_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return utf16_to_utf8(text);
}

void Writer::u16(std::uint16_t value)
{
    u8(static_cast<std::uint8_t>(value));
    u8(static_cast<std::uint8_t>(value >> 8));
}

void Writer::u32(std::uint32_t value)
{
    u16(static_cast<std::uint16_t>(value));
    u16(static_cast<std::uint16_t>(value >> 16));
}

void Writer::u64(std::uint64_t value)
{
    u32(static_cast<std::uint32_t>(value));
    u32(static_cast<std::uint32_t>(value >> 32));
}

void Writer::u32_big_endian(std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        u8(static_cast<std::uint8_t>(value >> shift));
}

void Writer::raw(const std::vector<std::uint8_t>& data)
{
    bytes_.insert(bytes_.end(), data.begin(), data.end());
}

void Writer::utf16(std::string_view text)
{
    for (char16_t unit : utf8_to_utf16(text))
        u16(unit);
}

// The count is in UTF-16 units, not UTF-8 bytes: "città" is six bytes but counts 5. It has one
// byte, so the text must stay within 255 units.
void Writer::b_varchar(std::string_view text)
{
    u8(static_cast<std::uint8_t>(utf8_to_utf16(text).size()));
    utf16(text);
}

void Writer::us_varchar(std::string_view text)
{
    u16(static_cast<std::uint16_t>(utf8_to_utf16(text).size()));
    utf16(text);
}

void Writer::env_change(std::uint8_t type, std::string_view new_value, std::string_view old_value)
{
    sized_token(0xE3, [&] {
        u8(type);
        b_varchar(new_value);
        b_varchar(old_value);
    });
}

// Cannot go through env_change, which writes UTF-16 text: a collation is raw bytes with a byte
// count, here 5, and the closing 0 is an empty old value.
void Writer::env_change_collation()
{
    sized_token(0xE3, [&] {
        u8(7); // SQL collation: Latin1_General_CI_AS
        raw({ 5, 0x09, 0x04, 0xD0, 0x00, 0x34 });
        u8(0);
    });
}

void Writer::message(bool error, std::int32_t number, std::uint8_t state, std::uint8_t severity,
    std::string_view text)
{
    sized_token(error ? 0xAA : 0xAB, [&] {
        u32(static_cast<std::uint32_t>(number));
        u8(state);
        u8(severity);
        us_varchar(text);
        b_varchar("TDSTEST"); // server name
        b_varchar(""); // procedure name
        if (tds72())
            u32(1); // line number
        else
            u16(1);
    });
}

void Writer::login_ack()
{
    sized_token(0xAD, [&] {
        u8(1); // interface: T-SQL
        u32_big_endian(version_);
        b_varchar("Microsoft SQL Server");
        raw({ 15, 0, 0x07, 0xD0 }); // 15.0.2000
    });
}

void Writer::column_metadata(const std::vector<TableColumn>& columns)
{
    u8(0x81);
    u16(static_cast<std::uint16_t>(columns.size()));
    for (const TableColumn& column : columns) {
        if (tds72())
            u32(0); // user type
        else
            u16(0);
        if (column.identity) {
            u16(0x0010); // identity, not nullable
            u8(0x38); // INT4
        } else {
            u16(0x0009); // nullable, updatable
            u8(column.unicode ? 0xE7 : 0xA7); // NVARCHAR, BIGVARCHAR
            // The length is in bytes: NVARCHAR(20) is announced as 40, VARCHAR(20) as 20. kMax
            // must not be doubled, since 0xFFFF itself is the mark of a (MAX) column.
            u16(column.size == TableColumn::kMax || !column.unicode ? column.size
                                                                    : 2 * column.size);
            raw({ 0x09, 0x04, 0xD0, 0x00, 0x34 }); // Latin1_General_CI_AS
        }
        b_varchar(column.name);
    }
}

void Writer::done(std::uint16_t status, std::uint64_t count)
{
    u8(0xFD);
    u16(status);
    u16(0xC1); // current command
    // DONE carries no length, so the client relies on the version to know where it ends: 13 bytes
    // from 7.2 on, 9 before.
    if (tds72())
        u64(count);
    else
        u32(static_cast<std::uint32_t>(count));
}

namespace {

// Reads fields in order. The first read that does not fit sets `failed_` for good; from then on
// numbers come back as 0 and strings empty, so a caller may read several fields and check once.
// The payload is held by reference and must outlive the reader.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& data)
        : data_(data)
    {
    }
    bool more() const { return at_ < data_.size(); }
    std::uint8_t u8() { return need(1) ? data_[at_++] : 0; }
    std::uint16_t u16()
    {
        // Needs a statement of its own: the operands of | have no fixed order, and the low byte
        // must be read first.
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | (u8() << 8));
    }
    std::uint32_t u32()
    {
        const std::uint32_t low = u16();
        return low | (static_cast<std::uint32_t>(u16()) << 16);
    }
    std::string bytes(std::size_t size)
    {
        if (!need(size))
            return {};
        std::string out(reinterpret_cast<const char*>(data_.data() + at_), size);
        at_ += size;
        return out;
    }
    bool failed() const { return failed_; }

private:
    bool need(std::size_t size)
    {
        if (at_ + size > data_.size())
            failed_ = true;
        return !failed_;
    }
    const std::vector<std::uint8_t>& data_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// How a column's values are framed: a one-byte length, a two-byte length, or a fixed size.
struct Framing {
    int length_bytes = 0;
    std::size_t fixed = 0;
    bool unicode = false;
    bool chunked = false; // (MAX): a total length, then chunks
};

} // namespace

// Makes one pass and stops at DONE, at the end of the payload or at the first error. Rows read
// before an error stay in the result, the last one perhaps padded with empty values or NULLs, so
// look at `error` before `rows`.
BulkRows read_bulk_rows(const std::vector<std::uint8_t>& payload)
{
    BulkRows out;
    Reader in(payload);
    std::vector<Framing> framing;
    while (in.more() && !in.failed() && out.error.empty()) {
        const std::uint8_t token = in.u8();
        if (token == 0x81) { // COLMETADATA
            const std::uint16_t count = in.u16();
            for (std::uint16_t i = 0; i < count && !in.failed(); ++i) {
                in.u32(); // user type (TDS 7.2 and later)
                in.u16(); // flags
                const std::uint8_t type = in.u8();
                Framing frame;
                switch (type) {
                case 0x30:
                    frame.fixed = 1;
                    break; // INT1
                case 0x34:
                    frame.fixed = 2;
                    break; // INT2
                case 0x38:
                    frame.fixed = 4;
                    break; // INT4
                case 0x26: // INTN
                    in.u8();
                    frame.length_bytes = 1;
                    break;
                case 0xA7: // BIGVARCHAR
                case 0xAF: // BIGCHAR
                case 0xE7: // NVARCHAR
                case 0xEF: // NCHAR
                    // A declared length of 0xFFFF marks (MAX), whose values come in chunks; any
                    // other length is dropped, as each value brings its own.
                    frame.chunked = in.u16() == 0xFFFF;
                    in.bytes(5); // collation
                    frame.length_bytes = 2;
                    frame.unicode = type == 0xE7 || type == 0xEF;
                    break;
                default:
                    out.error = "unexpected column type " + std::to_string(type);
                    return out;
                }
                framing.push_back(frame);
                const std::uint8_t units = in.u8();
                const std::string name = in.bytes(2 * std::size_t(units));
                // Goes by the size actually read: bytes() returns nothing when the name is cut
                // short, and `units` would then run past it.
                out.names.push_back(utf16le_to_utf8(
                    reinterpret_cast<const std::uint8_t*>(name.data()), name.size() / 2));
            }
        } else if (token == 0xD1) { // ROW
            std::vector<std::optional<std::string>> row;
            for (const Framing& frame : framing) {
                std::size_t size = frame.fixed;
                bool null = false;
                std::string value;
                if (frame.chunked) {
                    const std::uint64_t total = in.u32() | (std::uint64_t(in.u32()) << 32);
                    // Only a total of all ones matters, and it means NULL. Any other total is not
                    // compared with the chunks, which go on until one of length 0: "abc" may come
                    // as 2 "ab", 1 "c", 0.
                    null = total == ~std::uint64_t(0);
                    for (std::uint32_t chunk; !null && !in.failed() && (chunk = in.u32()) != 0;)
                        value += in.bytes(chunk);
                } else if (frame.length_bytes == 1) {
                    size = in.u8();
                    // Length 0 is NULL here, as an integer has no empty value; in the two-byte
                    // case below, 0 is an empty string and 0xFFFF is NULL.
                    null = size == 0;
                } else if (frame.length_bytes == 2) {
                    size = in.u16();
                    null = size == 0xFFFF;
                }
                if (null) {
                    row.emplace_back();
                    continue;
                }
                if (!frame.chunked)
                    value = in.bytes(size);
                // Converted only once the value is whole, since a chunk may end in the middle of a
                // character.
                if (frame.unicode)
                    value = utf16le_to_utf8(
                        reinterpret_cast<const std::uint8_t*>(value.data()), value.size() / 2);
                row.emplace_back(std::move(value));
            }
            out.rows.push_back(std::move(row));
        } else if (token == 0xFD) { // DONE
            break; // the end of the rows
        } else {
            out.error = "unexpected token " + std::to_string(token);
        }
    }
    if (in.failed())
        out.error = "the message ends inside a token";
    return out;
}

} // namespace tds_wire
