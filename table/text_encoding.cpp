#include "table/text_encoding.h"

#include "table/csv_format.h"

#include <cstring>

namespace {

bool StartsWith(std::string_view bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size()
        && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The length of the well-formed sequence that starts at p (a byte of 0x80 or more), or 0.
std::size_t SequenceLength(const unsigned char* p, const unsigned char* end)
{
    const unsigned char lead = p[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < length)
        return 0;
    if (p[1] < low || p[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return length;
}

// The number of line breaks in the bytes (CR LF counting once), and whether they end in a CR
// whose LF may follow.
std::int64_t CountBreaks(std::string_view bytes, bool& endsInCr)
{
    std::int64_t breaks = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && !(i == 0 && endsInCr))
            ++breaks;
        else if (bytes[i] == '\r' && !(i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            ++breaks;
        else if (bytes[i] == '\r')
            ++breaks, ++i;
    }
    endsInCr = !bytes.empty() && bytes.back() == '\r';
    return breaks;
}

struct TName {
    std::string_view Name;
    TTextEncoding Encoding;
};
// The first name of each encoding is the one it is shown with.
constexpr TName Names[] = {
    { "UTF-8", TTextEncoding::Utf8 },
    { "UTF8", TTextEncoding::Utf8 },
    { "Windows-1252", TTextEncoding::Windows1252 },
    { "CP1252", TTextEncoding::Windows1252 },
    { "Windows1252", TTextEncoding::Windows1252 },
    { "ISO-8859-1", TTextEncoding::Iso8859_1 },
    { "ISO8859-1", TTextEncoding::Iso8859_1 },
    { "Latin1", TTextEncoding::Iso8859_1 },
    { "Latin-1", TTextEncoding::Iso8859_1 },
    { "ISO-8859-15", TTextEncoding::Iso8859_15 },
    { "ISO8859-15", TTextEncoding::Iso8859_15 },
    { "Latin9", TTextEncoding::Iso8859_15 },
    { "Latin-9", TTextEncoding::Iso8859_15 },
    { "UTF-16LE", TTextEncoding::Utf16LE },
    { "UTF-16", TTextEncoding::Utf16LE },
    { "UTF-16BE", TTextEncoding::Utf16BE },
};

} // namespace

std::size_t FindInvalidUtf8(std::string_view bytes)
{
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = begin + bytes.size();
    const auto* p = begin;
    while (p < end) {
        // Text is mostly ASCII: sixteen bytes at a time while no byte has its top bit set.
        while (end - p >= 16) {
            std::uint64_t a = 0;
            std::uint64_t b = 0;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + 8, 8);
            if (((a | b) & 0x8080808080808080ull) != 0)
                break;
            p += 16;
        }
        const auto* const stop = end - p >= 16 ? p + 16 : end;
        for (; p < stop; ++p) {
            if (*p < 0x80)
                continue;
            const std::size_t length = SequenceLength(p, end);
            if (length == 0)
                return static_cast<std::size_t>(p - begin);
            p += length - 1;
        }
    }
    return bytes.size();
}

TEncodingDetection DetectEncoding(std::string_view bytes)
{
    TEncodingDetection found;
    if (StartsWith(bytes, "\xEF\xBB\xBF")) {
        found.ByteOrderMark = true;
        bytes.remove_prefix(3);
    } else if (StartsWith(bytes, "\xFF\xFE")) {
        found.Encoding = TTextEncoding::Utf16LE;
        found.ByteOrderMark = true;
        return found;
    } else if (StartsWith(bytes, "\xFE\xFF")) {
        found.Encoding = TTextEncoding::Utf16BE;
        found.ByteOrderMark = true;
        return found;
    }
    // Every line that holds a byte that is not UTF-8 is counted; the first is the evidence.
    std::int64_t line = 1;
    bool endsInCr = false;
    std::size_t from = 0;
    while (from < bytes.size()) {
        const std::size_t bad = from + FindInvalidUtf8(bytes.substr(from));
        if (bad == bytes.size())
            break;
        line += CountBreaks(bytes.substr(from, bad - from), endsInCr);
        if (found.InvalidLines++ == 0)
            found.FirstInvalidLine = line;
        // Go on after the end of this line.
        std::size_t next = bytes.find_first_of("\r\n", bad);
        if (next == std::string_view::npos)
            break;
        from = next;
    }
    // Without the mark, one line that is not UTF-8 makes the file a Windows one.
    if (found.InvalidLines > 0 && !found.ByteOrderMark)
        found.Encoding = TTextEncoding::Windows1252;
    return found;
}

std::string_view EncodingName(TTextEncoding encoding)
{
    for (const TName& name : Names)
        if (name.Encoding == encoding)
            return name.Name;
    return {};
}

std::optional<TTextEncoding> EncodingFromName(std::string_view name)
{
    for (const TName& entry : Names)
        if (rowferry::table::EqualsIgnoreCase(entry.Name, name))
            return entry.Encoding;
    return std::nullopt;
}
