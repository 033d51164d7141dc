/*
 * Encodes text values as the length-prefixed fields of a binary COPY stream, all integers with the
 * high byte first. The caller's buffer is the one thing carried from call to call: it takes the
 * header once, then for each record a field count followed by that many fields or NULLs, and
 * finally the trailer. AppendPgBinaryField picks the encoder by kind. Each encoder parses and
 * checks the whole value before its first Put call, which is how a refused value leaves the buffer
 * untouched.
 */
#include "db/pg_binary_copy.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

namespace rowferry::db {

namespace {

// High byte first, whatever the host's own order: 0x1234 goes out as 0x12, 0x34. Put32 and Put64
// build on this, high half first.
void Put16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xff);
}

void Put32(std::string& out, std::uint32_t value)
{
    Put16(out, static_cast<std::uint16_t>(value >> 16));
    Put16(out, static_cast<std::uint16_t>(value & 0xffff));
}

void Put64(std::string& out, std::uint64_t value)
{
    Put32(out, static_cast<std::uint32_t>(value >> 32));
    Put32(out, static_cast<std::uint32_t>(value & 0xffffffffu));
}

// True for an empty text as well, so callers that need at least one digit check for that
// themselves.
bool AllDigits(std::string_view text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Reads the n digits at text[at], advancing at.
bool Digits(std::string_view text, std::size_t& at, std::size_t n, int& value)
{
    // The length is checked before substr and the indexing below; on failure neither at nor value
    // has changed.
    if (at + n > text.size() || !AllDigits(text.substr(at, n)))
        return false;
    value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value = value * 10 + (text[at + i] - '0');
    at += n;
    return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: January of year 0 becomes year -1, which is era -1, year
    // 399 of it.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
    // 306 for January.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 2000-01-01: era 4, day 146037 of it, result 10957.
    return std::int64_t { era } * 146097 + dayOfEra - 719468;
}

// "yyyy-mm-dd" and, with a time, " hh:mm:ss[.f...]": days from 2000-01-01 and microseconds
// into the day.
bool ReadDateTime(std::string_view text, bool withTime, std::int64_t& days, std::int64_t& micros)
{
    std::size_t at = 0;
    int year = 0, month = 0, day = 0;
    // The conditions must run in this order: each Digits call moves at to the separator, whose
    // bound is tested before text[at++] reads and passes it. Widths are fixed, so "2026-1-5" is
    // refused.
    if (!Digits(text, at, 4, year) || at >= text.size() || text[at++] != '-'
        || !Digits(text, at, 2, month) || at >= text.size() || text[at++] != '-'
        || !Digits(text, at, 2, day) || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    // Negative for dates before 2000: 1999-12-31 gives -1.
    days = DaysFromCivil(year, month, day) - DaysFromCivil(2000, 1, 1);
    micros = 0;
    if (at == text.size())
        return true;
    if (!withTime || (text[at] != ' ' && text[at] != 'T'))
        return false;
    ++at;
    int hour = 0, minute = 0, second = 0;
    if (!Digits(text, at, 2, hour) || at >= text.size() || text[at++] != ':'
        || !Digits(text, at, 2, minute) || at >= text.size() || text[at++] != ':'
        || !Digits(text, at, 2, second) || hour > 23 || minute > 59 || second > 59)
        return false;
    micros = ((std::int64_t { hour } * 60 + minute) * 60 + second) * 1000000;
    if (at == text.size())
        return true;
    // A point with nothing after it is refused, and so is an exponent, which from_chars would
    // otherwise accept.
    if (text[at++] != '.' || at == text.size() || !AllDigits(text.substr(at)))
        return false;
    // Microseconds exactly as the server makes them of the same text: the fraction read as a
    // double and rounded to the nearest (its own reading of "ss.fffffff").
    const char* start = text.data() + at - 1;
    double fraction = 0;
    // start points back at the point itself, so ".25" is read as 0.25 and adds 250000
    // microseconds.
    const auto [end, failure] = std::from_chars(start, text.data() + text.size(), fraction);
    if (failure != std::errc() || end != text.data() + text.size())
        return false;
    // May round up to a full 1000000, as ".9999999" does; being a plain sum, it carries into the
    // next second, or even the next day.
    micros += static_cast<std::int64_t>(std::rint(fraction * 1000000));
    return true;
}

// A plain number ("-0012.50"): its sign, the digits before the point without leading zeros,
// the digits after it.
bool ReadPlainNumber(
    std::string_view text, bool& negative, std::string_view& whole, std::string_view& decimals)
{
    negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    const std::size_t point = text.find('.');
    whole = text.substr(0, point);
    decimals = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // Tested before the zeros are stripped, since "0" ends with an empty whole part and is still a
    // number. ".5" passes; "5.", "-" and an empty text do not.
    if ((whole.empty() && decimals.empty()) || !AllDigits(whole) || !AllDigits(decimals)
        || (point != std::string_view::npos && decimals.empty()))
        return false;
    while (!whole.empty() && whole.front() == '0')
        whole.remove_prefix(1);
    return true;
}

const char* TypeName(PgBinaryKind kind)
{
    switch (kind) {
    case PgBinaryKind::Int2:
        return "smallint";
    case PgBinaryKind::Int4:
        return "integer";
    case PgBinaryKind::Int8:
        return "bigint";
    case PgBinaryKind::Numeric:
        return "numeric";
    case PgBinaryKind::Date:
        return "date";
    case PgBinaryKind::Timestamp:
        return "timestamp";
    case PgBinaryKind::Text:
        break;
    }
    return "text";
}

bool AppendInteger(std::string& out, PgBinaryKind kind, std::string_view value, std::string& error)
{
    bool negative = false;
    std::string_view whole, decimals;
    // Any decimals are refused, even zeros: "1.0" is not an integer here.
    if (!ReadPlainNumber(value, negative, whole, decimals) || !decimals.empty()) {
        error = "invalid input syntax for type " + std::string(TypeName(kind)) + ": \""
            + std::string(value) + "\"";
        return false;
    }
    const int bytes = kind == PgBinaryKind::Int2 ? 2 : kind == PgBinaryKind::Int4 ? 4 : 8;
    // The magnitude the type takes: 2^(8 bytes - 1), one more when negative.
    const std::uint64_t limit = (std::uint64_t { 1 } << (8 * bytes - 1)) - (negative ? 0 : 1);
    std::uint64_t magnitude = 0;
    // Nineteen digits always fit 64 unsigned bits, and leading zeros are already gone, so a longer
    // number is out of range for every kind.
    bool inRange = whole.size() <= 19;
    for (const char c : whole) {
        if (!inRange)
            break;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Asks whether magnitude * 10 + digit stays within limit without computing it first. For
        // smallint "32768", 3276 exceeds (32767 - 8) / 10 = 3275 and fails; for "-32768" the limit
        // is 32768, the quotient 3276, and it passes.
        inRange = magnitude <= (limit - digit) / 10;
        magnitude = magnitude * 10 + digit;
    }
    if (!inRange || magnitude > limit) {
        error = "value \"" + std::string(value) + "\" is out of range for type " + TypeName(kind);
        return false;
    }
    // Two's complement in unsigned arithmetic, which also covers the lowest value of each type.
    // The low bytes are then kept: -2 as smallint is 0xfffe.
    const std::uint64_t bits = negative ? ~magnitude + 1 : magnitude;
    Put32(out, static_cast<std::uint32_t>(bytes));
    if (bytes == 2)
        Put16(out, static_cast<std::uint16_t>(bits & 0xffff));
    else if (bytes == 4)
        Put32(out, static_cast<std::uint32_t>(bits & 0xffffffffu));
    else
        Put64(out, bits);
    return true;
}

// Example: "-1234567.5" gives the groups 123, 4567 and 5000, weight 1, the negative sign and one
// decimal, in 14 bytes after the length.
bool AppendNumeric(std::string& out, std::string_view value, std::string& error)
{
    bool negative = false;
    std::string_view whole, decimals;
    if (!ReadPlainNumber(value, negative, whole, decimals) || decimals.size() > 0x3fff) {
        error = "invalid input syntax for type numeric: \"" + std::string(value) + "\"";
        return false;
    }
    // Groups of four decimal digits, aligned on the point: the whole part padded on the left,
    // the decimals on the right.
    std::vector<std::uint16_t> groups;
    const std::size_t head = whole.size() % 4;
    std::size_t at = 0;
    const auto group = [](std::string_view digits) {
        std::uint16_t n = 0;
        for (const char c : digits)
            n = static_cast<std::uint16_t>(n * 10 + (c - '0'));
        return n;
    };
    if (head > 0) {
        groups.push_back(group(whole.substr(0, head)));
        at = head;
    }
    for (; at < whole.size(); at += 4)
        groups.push_back(group(whole.substr(at, 4)));
    // The power of 10000 that the first group stands for, taken before the decimals add theirs.
    // With no whole digits it is -1: "0.5" is 5000 * 10000^-1.
    const int weight = static_cast<int>(groups.size()) - 1;
    for (std::size_t i = 0; i < decimals.size(); i += 4) {
        std::uint16_t n = group(decimals.substr(i, 4));
        // A short last group is filled with zeros on the right: "5" means 5000, not 5.
        for (std::size_t pad = decimals.size() - i; pad < 4; ++pad)
            n = static_cast<std::uint16_t>(n * 10);
        groups.push_back(n);
    }
    bool zero = true;
    for (const std::uint16_t n : groups)
        zero = zero && n == 0;
    // Zero is sent without groups, with weight 0 and no sign, but keeps its decimals count:
    // "-0.00" still has two.
    if (zero)
        groups.clear();
    // Keeps the group count and the weight within a signed 16-bit field.
    if (groups.size() > 0x7fff) {
        error = "value overflows numeric format";
        return false;
    }
    // Four 16-bit fields come before the groups, hence the 8.
    Put32(out, static_cast<std::uint32_t>(8 + 2 * groups.size()));
    Put16(out, static_cast<std::uint16_t>(groups.size()));
    Put16(out, static_cast<std::uint16_t>(zero ? 0 : weight));
    Put16(out, negative && !zero ? 0x4000 : 0x0000);
    Put16(out, static_cast<std::uint16_t>(decimals.size()));
    for (const std::uint16_t n : groups)
        Put16(out, n);
    return true;
}

} // namespace

// One column without a kind is enough for TPgSession::BinaryKinds to send the whole load in text
// form, so a kind added here also needs its encoder in AppendPgBinaryField.
std::optional<PgBinaryKind> PgBinaryKindOf(unsigned oid)
{
    switch (oid) {
    case 25: // text
    case 1042: // bpchar
    case 1043: // varchar
        return PgBinaryKind::Text;
    case 21:
        return PgBinaryKind::Int2;
    case 23:
        return PgBinaryKind::Int4;
    case 20:
        return PgBinaryKind::Int8;
    case 1700:
        return PgBinaryKind::Numeric;
    case 1082:
        return PgBinaryKind::Date;
    case 1114:
        return PgBinaryKind::Timestamp;
    default:
        return std::nullopt;
    }
}

void AppendPgBinaryHeader(std::string& out)
{
    // The length is given because the signature ends in a NUL byte, which a plain C string append
    // would drop.
    out.append("PGCOPY\n\377\r\n\0", 11);
    Put32(out, 0); // flags
    Put32(out, 0); // no header extension
}

void AppendPgBinaryFieldCount(std::string& out, int fields)
{
    Put16(out, static_cast<std::uint16_t>(fields));
}

void AppendPgBinaryNull(std::string& out)
{
    // Length -1 with no bytes after it, distinct from an empty text, whose length is 0.
    Put32(out, 0xffffffffu);
}

void AppendPgBinaryTrailer(std::string& out)
{
    // A field count of -1 where the next record's count would stand ends the data.
    Put16(out, 0xffff);
}

bool AppendPgBinaryField(
    std::string& out, PgBinaryKind kind, std::string_view value, std::string& error)
{
    switch (kind) {
    case PgBinaryKind::Text:
        Put32(out, static_cast<std::uint32_t>(value.size()));
        out.append(value);
        return true;
    case PgBinaryKind::Int2:
    case PgBinaryKind::Int4:
    case PgBinaryKind::Int8:
        return AppendInteger(out, kind, value, error);
    case PgBinaryKind::Numeric:
        return AppendNumeric(out, value, error);
    case PgBinaryKind::Date:
    case PgBinaryKind::Timestamp: {
        std::int64_t days = 0, micros = 0;
        const bool stamp = kind == PgBinaryKind::Timestamp;
        if (!ReadDateTime(value, stamp, days, micros)) {
            error = "invalid input syntax for type " + std::string(TypeName(kind)) + ": \""
                + std::string(value) + "\"";
            return false;
        }
        if (!stamp && micros != 0) {
            error = "invalid input syntax for type date: \"" + std::string(value) + "\"";
            return false;
        }
        if (stamp) {
            Put32(out, 8);
            // One signed count of microseconds from 2000-01-01: "1999-12-31 23:00:00" is day -1
            // plus 82800000000, so -3600000000. A stamp without a time is midnight.
            Put64(out, static_cast<std::uint64_t>(days * 86400000000LL + micros));
        } else {
            Put32(out, 4);
            Put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(days)));
        }
        return true;
    }
    }
    return false;
}

} // namespace rowferry::db
