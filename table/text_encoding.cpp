#include "table/text_encoding.h"

#include "table/csv_format.h"

#include <algorithm>
#include <cstring>

namespace {

bool StartsWith(std::string_view bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size()
        && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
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

std::optional<TTextEncoding> Utf16WithoutMark(std::string_view bytes)
{
    constexpr std::size_t Head = 4096;
    bytes = bytes.substr(0, std::min(bytes.size(), Head) & ~std::size_t { 1 });
    const std::size_t units = bytes.size() / 2;
    if (units < 2)
        return std::nullopt;
    std::size_t little = 0, big = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const bool first = bytes[i] == '\0', second = bytes[i + 1] == '\0';
        // A zero character is in no text: a file holding one is something else.
        if (first && second)
            return std::nullopt;
        little += second && !first;
        big += first && !second;
    }
    // Letters, digits and separators take most of a source's characters.
    if (little * 4 >= units * 3 && little > big)
        return TTextEncoding::Utf16LE;
    if (big * 4 >= units * 3 && big > little)
        return TTextEncoding::Utf16BE;
    return std::nullopt;
}

void CountInvalidLines(std::string_view bytes, std::int64_t first, TEncodingDetection& found)
{
    // Every line that holds a byte that is not UTF-8 is counted; the first is the evidence.
    std::int64_t line = first;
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
    } else if (const std::optional<TTextEncoding> utf16 = Utf16WithoutMark(bytes)) {
        found.Encoding = *utf16;
        return found;
    }
    CountInvalidLines(bytes, 1, found);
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
