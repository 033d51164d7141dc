#pragma once

// Conversion of a whole file's bytes to UTF-8, through the platform's own converter (iconv
// here, the Windows code-page functions under _WIN32): no code tables of our own.

#include "table/file_access.h"
#include "table/text_encoding.h"

#include <functional>
#include <string>
#include <string_view>

namespace rowferry::table {

enum class TConversion { Done, Cancelled, Failed };

// Converts bytes written in encoding (neither Detect nor Utf8) into UTF-8 in out. A byte-order
// mark at the start is dropped. A byte that does not decode (for instance 0x81 in Windows-1252,
// or an unpaired UTF-16 surrogate, as its two bytes) is copied as it is, so the result holds
// invalid UTF-8 exactly there. progress, when set, is told how many input bytes are done and
// stops the conversion when it returns false (Cancelled). Failed when memory is short or the
// platform cannot convert from that encoding.
TConversion ConvertToUtf8(std::string_view bytes, TTextEncoding encoding, TFileBytes& out,
    const std::function<bool(std::size_t done)>& progress = {});

// The way back, for text that ConvertToUtf8 made (a few lines at a time): UTF-8 into encoding
// (Utf8 and Detect leave it as it is). A byte that is not part of valid UTF-8 (one that did not
// decode) is copied as it is, so what ConvertToUtf8 read comes back byte for byte; a character
// the encoding cannot write stays in UTF-8.
std::string ConvertFromUtf8(std::string_view text, TTextEncoding encoding);

} // namespace rowferry::table
