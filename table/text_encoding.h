#pragma once

// The character encodings a source file may be written in, how the encoding of a file is
// recognised, and their names as the window and the command line spell them.
//
// Names accepted by EncodingFromName (letter case ignored; the first of each row is the name
// EncodingName gives back):
//   "UTF-8"         also "UTF8"
//   "Windows-1252"  also "CP1252", "Windows1252"
//   "ISO-8859-1"    also "ISO8859-1", "Latin1", "Latin-1"
//   "ISO-8859-15"   also "ISO8859-15", "Latin9", "Latin-9"
//   "UTF-16LE"      also "UTF-16" (without a byte-order mark a file is taken as little-endian)
//   "UTF-16BE"

#include "table/utf8.h"

#include <cstdint>
#include <optional>
#include <string_view>

enum class TTextEncoding {
    // Look at the file when it opens (DetectEncoding) and read it in what was found.
    Detect,
    Utf8,
    Windows1252,
    Iso8859_1,
    Iso8859_15,
    Utf16LE,
    Utf16BE,
};

// What a look at a file's bytes found.
struct TEncodingDetection {
    TTextEncoding Encoding = TTextEncoding::Utf8;
    // The file begins with the byte-order mark of that encoding.
    bool ByteOrderMark = false;
    // The first line (from 1, as a text editor counts) holding bytes that are not UTF-8, and
    // how many such lines there are; 0 when every byte is valid UTF-8 (or a UTF-16 mark decided).
    std::int64_t FirstInvalidLine = 0;
    std::int64_t InvalidLines = 0;
};

// A UTF-8 byte-order mark, or valid UTF-8 throughout, gives UTF-8; a UTF-16 mark gives UTF-16
// of that byte order, and so does a file without a mark as Utf16WithoutMark finds it; anything
// else Windows-1252.
TEncodingDetection DetectEncoding(std::string_view bytes);

// Counts the lines that hold bytes that are not UTF-8 into found.InvalidLines (the first of all
// becoming FirstInvalidLine), the bytes beginning on file line `first` at a line's start.
void CountInvalidLines(std::string_view bytes, std::int64_t first, TEncodingDetection& found);

// UTF-16 without a byte-order mark, told by the zero bytes of its first lines (the first 4 KiB):
// the high byte of most characters of a Western text is zero, at every odd place in
// little-endian and every even place in big-endian. None when the bytes do not look so, or
// when they hold a zero character (two zero bytes at a character's place), which no text has.
std::optional<TTextEncoding> Utf16WithoutMark(std::string_view bytes);

// "UTF-8", "Windows-1252" ...; "" for Detect.
std::string_view EncodingName(TTextEncoding encoding);
// The encoding of one of the names above; none for any other text.
std::optional<TTextEncoding> EncodingFromName(std::string_view name);
