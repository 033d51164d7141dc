#pragma once

// Checking bytes for UTF-8: the table reports a source's bytes that are not UTF-8, and the import
// and the database component refuse to send them. Header-only, so that the database component
// shares it without depending on the table.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace utf8_detail {
// The length of the well-formed sequence that starts at p (a byte of 0x80 or more), or 0.
inline std::size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end)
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
} // namespace utf8_detail

// The offset of the first byte that does not belong to a well-formed UTF-8 sequence (an
// overlong form, a surrogate or a code point past U+10FFFF included), or bytes.size().
inline std::size_t FindInvalidUtf8(std::string_view bytes)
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
            const std::size_t length = utf8_detail::Utf8SequenceLength(p, end);
            if (length == 0)
                return static_cast<std::size_t>(p - begin);
            p += length - 1;
        }
    }
    return bytes.size();
}

// The code point of the well-formed UTF-8 sequence at text[i] (i before its end), advancing i
// past it; a byte that starts none is passed over alone and gives nothing.
inline std::optional<std::uint32_t> NextCodePoint(std::string_view text, std::size_t& i)
{
    const auto* const p = reinterpret_cast<const unsigned char*>(text.data()) + i;
    if (p[0] < 0x80) {
        ++i;
        return p[0];
    }
    const std::size_t length = utf8_detail::Utf8SequenceLength(
        p, reinterpret_cast<const unsigned char*>(text.data()) + text.size());
    if (length == 0) {
        ++i;
        return std::nullopt;
    }
    std::uint32_t code = p[0] & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (p[k] & 0x3Fu);
    i += length;
    return code;
}
