/*
 * Converts whole byte buffers between the supported encodings and UTF-8 with the platform's
 * converter: the Windows code-page functions under _WIN32, iconv elsewhere. ConvertToUtf8 drops a
 * byte-order mark, allocates the output once at its largest possible size, fills it part by part
 * while telling progress, and shrinks it to what was written. ConvertFromUtf8 goes the other way
 * one character at a time, composing UTF-16 units itself and calling the converter just for
 * non-ASCII characters of single-byte encodings.
 */
#include "table/text_conversion.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace rowferry::table {

namespace {

// Input is converted in parts of this size, so that progress is told and a cancel is seen.
constexpr std::size_t PartSize = std::size_t { 1 } << 20;

bool IsUtf16(TTextEncoding encoding)
{
    return encoding == TTextEncoding::Utf16LE || encoding == TTextEncoding::Utf16BE;
}

// Drops just the mark of the byte order asked for; single-byte encodings have none here, so their
// bytes pass unchanged. Both converters work on the result, so the counts told to progress leave
// out the two mark bytes.
std::string_view WithoutMark(std::string_view bytes, TTextEncoding encoding)
{
    const std::string_view mark = encoding == TTextEncoding::Utf16LE ? std::string_view("\xFF\xFE")
        : encoding == TTextEncoding::Utf16BE                         ? std::string_view("\xFE\xFF")
                                                                     : std::string_view();
    if (!mark.empty() && bytes.substr(0, 2) == mark)
        bytes.remove_prefix(2);
    return bytes;
}

// The most bytes the UTF-8 form can take: a single byte becomes at most three (the euro sign),
// a UTF-16 unit of two bytes at most three, a pair of four bytes four.
std::size_t MostBytes(std::string_view bytes, TTextEncoding encoding)
{
    // 1000 bytes of UTF-16 get 1504 bytes of room: 500 units of three bytes, and 4 to spare.
    if (IsUtf16(encoding))
        return bytes.size() + bytes.size() / 2 + 4;
    // Counting the high bytes first avoids reserving three times the input for mostly ASCII text:
    // 1000 bytes with 10 high ones get 1000 + 20 + 4 = 1024.
    const auto high = static_cast<std::size_t>(std::count_if(
        bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    return bytes.size() + 2 * high + 4;
}

} // namespace

#ifdef _WIN32

namespace {
// UTF-16 has no entry because both callers handle its units themselves. The 0 of the default is
// CP_ACP, the system's own code page, so Utf8 and Detect must not get this far.
UINT CodePage(TTextEncoding encoding)
{
    switch (encoding) {
    case TTextEncoding::Windows1252:
        return 1252;
    case TTextEncoding::Iso8859_1:
        return 28591;
    case TTextEncoding::Iso8859_15:
        return 28605;
    default:
        return 0;
    }
}
} // namespace

TConversion ConvertToUtf8(std::string_view bytes, TTextEncoding encoding, TFileBytes& out,
    const std::function<bool(std::size_t)>& progress)
{
    bytes = WithoutMark(bytes, encoding);
    if (!out.Allocate(MostBytes(bytes, encoding)))
        return TConversion::Failed;
    std::size_t written = 0;
    std::wstring wide;
    for (std::size_t done = 0; done < bytes.size();) {
        // A part is at most 1 MiB, which keeps the int lengths of the Windows calls below in
        // range.
        std::size_t part = std::min(PartSize, bytes.size() - done);
        if (IsUtf16(encoding)) {
            // UTF-16 parts hold whole units; an odd last byte is left for a round of its own,
            // where part becomes 0.
            part &= ~std::size_t { 1 };
            wide.resize(part / 2);
            for (std::size_t i = 0; i < wide.size(); ++i) {
                const auto a = static_cast<unsigned char>(bytes[done + 2 * i]);
                const auto b = static_cast<unsigned char>(bytes[done + 2 * i + 1]);
                wide[i] = static_cast<wchar_t>(
                    encoding == TTextEncoding::Utf16LE ? (a | (b << 8)) : ((a << 8) | b));
            }
            // A pair split between two parts goes whole into the next.
            if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF
                && done + part < bytes.size()) {
                // Converted alone, neither half of a pair gives its character. Taking two bytes
                // off part as well makes the next round start at the high surrogate.
                wide.pop_back();
                part -= 2;
            }
            if (part == 0) { // an odd last byte
                out.Data()[written++] = bytes[done];
                ++done;
                continue;
            }
        } else {
            const UINT codePage = CodePage(encoding);
            // This first call, without an output buffer, just returns how many wide characters the
            // part needs.
            const int length = ::MultiByteToWideChar(
                codePage, 0, bytes.data() + done, static_cast<int>(part), nullptr, 0);
            wide.resize(static_cast<std::size_t>(length));
            ::MultiByteToWideChar(
                codePage, 0, bytes.data() + done, static_cast<int>(part), wide.data(), length);
        }
        // The room left is capped because the parameter is an int, while the output buffer may
        // exceed 2 GiB.
        written += static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, wide.data(),
            static_cast<int>(wide.size()), out.Data() + written,
            static_cast<int>(std::min<std::size_t>(out.Size() - written, 0x7FFFFFFF)), nullptr,
            nullptr));
        done += part;
        if (progress && !progress(done))
            return TConversion::Cancelled;
    }
    out.Shrink(written);
    return TConversion::Done;
}

#else

namespace {
// The UTF-16 names state the byte order, so iconv need not look for a mark, which WithoutMark has
// already removed. A null name makes TIconv invalid and the conversion Failed.
const char* IconvName(TTextEncoding encoding)
{
    switch (encoding) {
    case TTextEncoding::Windows1252:
        return "WINDOWS-1252";
    case TTextEncoding::Iso8859_1:
        return "ISO-8859-1";
    case TTextEncoding::Iso8859_15:
        return "ISO-8859-15";
    case TTextEncoding::Utf16LE:
        return "UTF-16LE";
    case TTextEncoding::Utf16BE:
        return "UTF-16BE";
    default:
        return nullptr;
    }
}

// Owns one iconv descriptor and closes it on every way out of the conversion. It cannot be copied,
// since two owners would close the same descriptor twice.
class TIconv {
public:
    explicit TIconv(const char* from)
        : FHandle(from ? ::iconv_open("UTF-8", from) : reinterpret_cast<iconv_t>(-1))
    {
    }
    ~TIconv()
    {
        if (Valid())
            ::iconv_close(FHandle);
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle() const { return FHandle; }

private:
    iconv_t FHandle;
};
} // namespace

// iconv moves input and output forward itself, so after each call they show how far it got, even
// when it stopped at an error. On Cancelled the output keeps its full allocated size; Shrink runs
// just before Done.
TConversion ConvertToUtf8(std::string_view bytes, TTextEncoding encoding, TFileBytes& out,
    const std::function<bool(std::size_t)>& progress)
{
    TIconv converter(IconvName(encoding));
    if (!converter.Valid())
        return TConversion::Failed;
    bytes = WithoutMark(bytes, encoding);
    if (!out.Allocate(MostBytes(bytes, encoding)))
        return TConversion::Failed;
    const std::size_t unit = IsUtf16(encoding) ? 2 : 1;
    char* input = const_cast<char*>(bytes.data()); // iconv's prototype; it never writes there
    const char* const inputEnd = bytes.data() + bytes.size();
    const char* partEnd = bytes.data() + std::min(PartSize, bytes.size());
    char* output = out.Data();
    std::size_t outputLeft = out.Size();
    while (input < inputEnd) {
        std::size_t inputLeft = static_cast<std::size_t>(partEnd - input);
        const std::size_t result
            = ::iconv(converter.Handle(), &input, &inputLeft, &output, &outputLeft);
        // errno means something only after a result of -1; other results are counts, not errors.
        const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
        // EINVAL before the end: a sequence cut by the part's end goes on in the next part.
        const bool cut = error == EINVAL && partEnd != inputEnd;
        if (error != 0 && !cut) {
            if (error == EILSEQ || error == EINVAL) {
                // A unit that does not decode, or an incomplete one at the very end, stays as
                // it is.
                const std::size_t keep = std::min(unit, static_cast<std::size_t>(inputEnd - input));
                std::memcpy(output, input, keep);
                input += keep;
                output += keep;
                outputLeft -= keep;
                ::iconv(converter.Handle(), nullptr, nullptr, nullptr, nullptr);
            } else {
                return TConversion::Failed;
            }
        }
        if (input >= partEnd || cut) {
            // After a cut, input still points at the incomplete sequence. If a pair starts at byte
            // 1048574, the first part ends between its halves, and the next call starts at 1048574
            // with both in reach.
            partEnd = std::min(partEnd + PartSize, inputEnd);
            if (input > partEnd)
                partEnd = input;
            if (progress && !progress(static_cast<std::size_t>(input - bytes.data())))
                return TConversion::Cancelled;
        }
    }
    out.Shrink(static_cast<std::size_t>(output - out.Data()));
    return TConversion::Done;
}

#endif

namespace {

// The length of the valid UTF-8 sequence at text's start and its code point; 0 when the first
// byte begins none.
std::size_t Utf8Sequence(std::string_view text, char32_t& point)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms, and
    // leads from 0xF5 would pass 0x10FFFF. The text must not be empty, as its first byte is read
    // unchecked.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
        : lead >= 0xE0 && lead <= 0xEF                                  ? 3
        : lead >= 0xF0 && lead <= 0xF4                                  ? 4
                                                                        : 0;
    if (length == 0 || length > text.size())
        return 0;
    // The mask keeps the lead's payload bits. For E2 82 AC, the euro sign, 0x0F leaves 2, then the
    // loop makes 0x82 and 0x20AC.
    point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms are refused: E0 80 AF would give 0x2F, which fits in one byte.
    const bool shortest = (length == 2 && point >= 0x80) || (length == 3 && point >= 0x800)
        || (length == 4 && point >= 0x10000) || length == 1;
    if (!shortest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// One character of a single-byte encoding, through the platform's converter; false when the
// encoding has no byte for it.
bool EncodeCharacter(std::string_view character, TTextEncoding encoding, std::string& out)
{
#ifdef _WIN32
    // Two units are enough: a character beyond 0xFFFF takes a surrogate pair.
    wchar_t wide[2];
    const int units = ::MultiByteToWideChar(
        CP_UTF8, 0, character.data(), static_cast<int>(character.size()), wide, 2);
    char bytes[8];
    BOOL lost = FALSE;
    const int written = ::WideCharToMultiByte(
        CodePage(encoding), 0, wide, units, bytes, sizeof bytes, nullptr, &lost);
    // Without the check of lost, a default character would silently stand in for the one that has
    // no byte.
    if (written <= 0 || lost)
        return false;
    out.append(bytes, static_cast<std::size_t>(written));
    return true;
#else
    const iconv_t handle = ::iconv_open(IconvName(encoding), "UTF-8");
    if (handle == reinterpret_cast<iconv_t>(-1))
        return false;
    char bytes[8];
    char* input = const_cast<char*>(character.data()); // iconv's prototype; it never writes there
    std::size_t inputLeft = character.size();
    char* output = bytes;
    std::size_t outputLeft = sizeof bytes;
    const bool done = ::iconv(handle, &input, &inputLeft, &output, &outputLeft)
        != static_cast<std::size_t>(-1);
    ::iconv_close(handle);
    // Nothing has been appended yet, so the caller can still write the character as UTF-8.
    if (!done)
        return false;
    out.append(bytes, static_cast<std::size_t>(output - bytes));
    return true;
#endif
}

} // namespace

std::string ConvertFromUtf8(std::string_view text, TTextEncoding encoding)
{
    if (encoding == TTextEncoding::Utf8 || encoding == TTextEncoding::Detect)
        return std::string(text);
    std::string out;
    // Writes one UTF-16 unit in the byte order asked for: 0x20AC becomes AC 20 in little-endian,
    // 20 AC in big-endian.
    const auto unit = [&](char32_t value) {
        const auto high = static_cast<char>(value >> 8);
        const auto low = static_cast<char>(value & 0xFF);
        out += encoding == TTextEncoding::Utf16LE ? low : high;
        out += encoding == TTextEncoding::Utf16LE ? high : low;
    };
    while (!text.empty()) {
        char32_t point = 0;
        const std::size_t length = Utf8Sequence(text, point);
        if (length == 0) {
            out += text.front(); // a byte that did not decode, as it was
            text.remove_prefix(1);
            continue;
        }
        const std::string_view character = text.substr(0, length);
        text.remove_prefix(length);
        if (IsUtf16(encoding)) {
            if (point >= 0x10000) {
                // For U+1F600 the remainder is 0xF600: its upper bits, 0x3D, give 0xD83D and its
                // lower ten, 0x200, give 0xDE00.
                unit(0xD800 + ((point - 0x10000) >> 10));
                unit(0xDC00 + ((point - 0x10000) & 0x3FF));
            } else {
                unit(point);
            }
        } else if (point < 0x80) {
            // ASCII has the same byte in all three single-byte encodings, so the converter is not
            // needed.
            out += static_cast<char>(point);
        } else if (!EncodeCharacter(character, encoding, out)) {
            out.append(character);
        }
    }
    return out;
}

} // namespace rowferry::table
