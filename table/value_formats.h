#pragma once

// What the values of a column are written as: numbers in the Italian or the international way,
// dates day first, month first or year first, or plain text. The reading here never goes
// through binary floating point: a number is its decimal digits, moved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class TValueKind { Text, Integer, Decimal, Date, DateTime };

// Italian: "1.234,56" (dots between thousands, a decimal comma); international: "1,234.56".
enum class TNumberStyle { Italian, International };

// How the parts of a slashed date ("05/12/2026") are read. A date that begins with a four-digit
// year ("2026-12-05") is read year first whatever the order.
enum class TDateOrder { DayMonthYear, MonthDayYear, YearMonthDay };

// A number read in a style: Digits is its plain form ("-1234.56": a minus when negative, the
// integer digits as written, a point and the decimals when there are any).
struct TNumberText {
    std::string Digits;
    int IntegerDigits = 0;
    int Scale = 0;
};

// Reads a number (blanks at the ends allowed): an optional sign, the integer part with or
// without the style's thousands separator between groups of three, and the decimals after the
// style's decimal separator. False for anything else ("1e5", "12.34.5", "1,2,3", "").
bool ReadNumber(std::string_view text, TNumberStyle style, TNumberText& out);

struct TDateTimeValue {
    int Year = 0, Month = 0, Day = 0;
    bool HasTime = false;
    int Hour = 0, Minute = 0, Second = 0;
    std::string_view Fraction; // the digits after the seconds' point, if any
};

// Reads a date ("05/12/2026", "5-12-2026", "05.12.2026" in the order given; "2026-12-05"
// always year first) with an optional time after a blank or a 'T' ("hh:mm", "hh:mm:ss",
// "hh:mm:ss.fff"); blanks at the ends allowed. The year has four digits, or with twoDigitYears
// a slashed date's may have two (TwoDigitYear); the day must exist in its month. False
// otherwise.
bool ReadDateTime(
    std::string_view text, TDateOrder order, TDateTimeValue& out, bool twoDigitYears = false);

// The year a two-digit year stands for, as spreadsheets read it: 00 to 29 are 2000 to 2029,
// 30 to 99 are 1930 to 1999.
int TwoDigitYear(int year);

// The format found for a column from every one of its values (TValueTally::Format).
struct TValueFormat {
    TValueKind Kind = TValueKind::Text;
    TNumberStyle Numbers = TNumberStyle::Italian;
    TDateOrder Dates = TDateOrder::DayMonthYear;
    int Precision = 0; // digits of the largest number (integer digits plus Scale)
    int Scale = 0; // decimals of the number with the most
    bool DayFirstAssumed = false; // slashed dates with nothing to tell day from month
    bool LeadingZeros = false; // a value such as "00184": the column stays text
    bool TwoDigitYears = false; // dates read with two-digit years ("05/12/26"), as asked
    // Dates with two-digit years keep the column text, two-digit years not being asked for:
    // with them it would hold dates.
    bool TwoDigitYearsSeen = false;
    // A column whose every value but one has a format: that value's line (0 when none), its
    // text, and the format the others have.
    std::int64_t ExceptLine = 0;
    std::string ExceptValue;
    TValueKind ExceptKind = TValueKind::Text;
};

// Takes the values of one column, in file order, and finds their format. Cheap for a column
// already known to be text: Live() tells when taking more values can change nothing.
class TValueTally {
public:
    // where: the caller's position of the value (a line index), kept for the exception.
    void Add(std::string_view value, std::size_t where) { Add(value, where, value.size()); }
    // The same, where the `readable` bytes from the value's start (at least its own) may be
    // read: a value that is not the last of its line is looked at faster.
    void Add(std::string_view value, std::size_t where, std::size_t readable);
    // Takes the tally of the values that come after these.
    void Merge(const TValueTally& later);
    bool Live() const { return (FNotNumber < 2 && !FLeadingZeros) || FNotDate < 2; }
    // The style that the column's numbers can be read in only, when only one can; 0 otherwise.
    // +1 Italian, -1 international.
    int StyleVote() const;
    // The format, with `style` deciding numbers that read in either style ("1.234"). With
    // `dates` the user's order holds for slashed dates: a column whose dates do not all read in
    // it (or, for year first, any slashed column) is text. Dates with two-digit years are dates
    // only with twoDigitYears (the user said so): otherwise they are values of no format.
    TValueFormat Format(
        TNumberStyle style, std::optional<TDateOrder> dates = {}, bool twoDigitYears = false) const;
    // The position of the exception Format reports (ExceptLine is left 0 for the caller).
    std::size_t ExceptWhere(const TValueFormat& format) const;

private:
    struct TNumbers {
        bool Valid = true;
        bool Grouped = false; // a value with thousands separators
        bool LongPlain = false; // a value of more than three integer digits without
        int IntegerDigits = 0;
        int Scale = 0;
        bool Usable() const { return Valid && !(Grouped && LongPlain); }
    };
    struct TOdd {
        std::size_t Where = 0;
        std::string Value;
    };
    static void Note(std::int64_t& count, TOdd& first, std::string_view value, std::size_t where);
    // nonDigits: bit i set when byte i of a value of at most 16 bytes is not a digit, every
    // bit for a longer one.
    // shape: NumberShape of the value, kept when the value is taken as a number.
    void AddNumber(
        std::string_view value, std::size_t where, std::uint32_t nonDigits, std::uint64_t shape);
    void AddDate(std::string_view value, std::size_t where, std::uint32_t nonDigits);
    // The first value that is no date, two-digit years counting as such unless asked for.
    const TOdd& FirstNotDate(bool twoDigitYears) const;

    std::int64_t FValues = 0;
    bool FLeadingZeros = false;
    TNumbers FItalian, FInternational;
    // The shape of the last number taken (0 when none): another of that shape changes nothing.
    std::uint64_t FNumberShape = 0;
    std::int64_t FNotNumber = 0;
    TOdd FFirstNotNumber;
    bool FDayFirst = true, FMonthFirst = true; // slashed dates read validly that way
    bool FSlashed = false, FTime = false;
    std::int64_t FNotDate = 0;
    TOdd FFirstNotDate;
    std::int64_t FTwoDigitYears = 0; // dates whose year has two digits
    TOdd FFirstTwoDigitYear;
};

// "numero (1.234,56)", "data (gg/mm/aaaa)", "testo" ...: the format in the words page 2 and the
// command line show.
std::string FormatWords(const TValueFormat& format);
