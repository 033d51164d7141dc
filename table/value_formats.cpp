#include "table/value_formats.h"

#include "table/csv_format.h"

#include <algorithm>

using rowferry::table::StripBlanks;

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The shape of a number in a style: its integer digits, its decimals, whether it groups
// thousands, and whether it begins with a zero followed by more integer digits.
struct TNumberShape {
    int IntegerDigits = 0;
    int Scale = 0;
    bool Grouped = false;
    bool LeadingZero = false;
};

bool ReadNumberShape(std::string_view text, TNumberStyle style, TNumberShape& shape)
{
    const char group = style == TNumberStyle::Italian ? '.' : ',';
    const char point = style == TNumberStyle::Italian ? ',' : '.';
    const std::size_t n = text.size();
    std::size_t i = 0;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    shape = {};
    shape.LeadingZero = i < n && text[i] == '0'; // until more integer digits tell
    int run = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            ++run;
            ++shape.IntegerDigits;
        } else if (c == group) {
            // The first group has one to three digits and no leading zero, every later one
            // three: "0.123" is no Italian thousand.
            if (run == 0 || (shape.Grouped ? run != 3 : run > 3)
                || (!shape.Grouped && shape.LeadingZero))
                return false;
            shape.Grouped = true;
            run = 0;
        } else {
            break;
        }
    }
    if (shape.IntegerDigits == 0 || (shape.Grouped && run != 3))
        return false;
    shape.LeadingZero = shape.LeadingZero && shape.IntegerDigits > 1;
    if (i == n)
        return true;
    if (text[i] != point)
        return false;
    for (++i; i < n && IsDigit(text[i]); ++i)
        ++shape.Scale;
    return shape.Scale > 0 && i == n;
}

// The digit runs of a date and its time, before the order decides which is the day.
struct TDateParts {
    int First = 0, Second = 0, Third = 0;
    bool YearFirst = false; // four digits first: year, month, day
    bool TwoDigitYear = false; // the year (Third) was written with two digits
    bool HasTime = false;
    int Hour = 0, Minute = 0, Second2 = 0;
    std::string_view Fraction;
};

// Reads 1 to `most` digits at i.
[[gnu::always_inline]] inline bool Digits(
    std::string_view text, std::size_t& i, int most, int& value, int& count)
{
    value = 0;
    count = 0;
    while (i < text.size() && IsDigit(text[i]) && count < most + 1) {
        value = value * 10 + (text[i] - '0');
        ++count;
        ++i;
    }
    return count >= 1 && count <= most;
}

bool ReadDateParts(std::string_view text, TDateParts& parts)
{
    if (text.size() < 6)
        return false;
    std::size_t i = 0;
    int count = 0;
    if (!Digits(text, i, 4, parts.First, count) || (count != 4 && count > 2) || i >= text.size())
        return false;
    parts.YearFirst = count == 4;
    const char separator = text[i];
    if (separator != '/' && separator != '-' && separator != '.')
        return false;
    ++i;
    if (!Digits(text, i, 2, parts.Second, count) || i >= text.size() || text[i] != separator)
        return false;
    ++i;
    if (!Digits(text, i, parts.YearFirst ? 2 : 4, parts.Third, count)
        || (!parts.YearFirst && count != 4 && count != 2))
        return false;
    parts.TwoDigitYear = !parts.YearFirst && count == 2;
    if (parts.TwoDigitYear)
        parts.Third = TwoDigitYear(parts.Third);
    if (i == text.size())
        return true;
    if (text[i] != ' ' && text[i] != 'T')
        return false;
    ++i;
    parts.HasTime = true;
    if (!Digits(text, i, 2, parts.Hour, count) || i >= text.size() || text[i] != ':')
        return false;
    ++i;
    if (!Digits(text, i, 2, parts.Minute, count) || count != 2)
        return false;
    if (i < text.size() && text[i] == ':') {
        ++i;
        if (!Digits(text, i, 2, parts.Second2, count) || count != 2)
            return false;
        if (i < text.size() && text[i] == '.') {
            const std::size_t start = ++i;
            while (i < text.size() && IsDigit(text[i]))
                ++i;
            if (i == start)
                return false;
            parts.Fraction = text.substr(start, i - start);
        }
    }
    return i == text.size() && parts.Hour < 24 && parts.Minute < 60 && parts.Second2 < 60;
}

int DaysIn(int month, int year)
{
    static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))
        return 29;
    return days[month - 1];
}

bool ValidDay(int year, int month, int day)
{
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DaysIn(month, year);
}

// The date of parts in an order; false when it names no day of the calendar.
bool ResolveDate(const TDateParts& parts, TDateOrder order, TDateTimeValue& out)
{
    if (parts.YearFirst) {
        out.Year = parts.First;
        out.Month = parts.Second;
        out.Day = parts.Third;
    } else if (order == TDateOrder::YearMonthDay) {
        return false;
    } else {
        const bool dayFirst = order == TDateOrder::DayMonthYear;
        out.Year = parts.Third;
        out.Day = dayFirst ? parts.First : parts.Second;
        out.Month = dayFirst ? parts.Second : parts.First;
    }
    out.HasTime = parts.HasTime;
    out.Hour = parts.Hour;
    out.Minute = parts.Minute;
    out.Second = parts.Second2;
    out.Fraction = parts.Fraction;
    return ValidDay(out.Year, out.Month, out.Day);
}

} // namespace

bool ReadNumber(std::string_view text, TNumberStyle style, TNumberText& out)
{
    text = StripBlanks(text);
    TNumberShape shape;
    if (!ReadNumberShape(text, style, shape))
        return false;
    const char point = style == TNumberStyle::Italian ? ',' : '.';
    out.Digits.clear();
    for (char c : text) {
        if (IsDigit(c) || c == '-')
            out.Digits += c;
        else if (c == point)
            out.Digits += '.';
    }
    out.IntegerDigits = shape.IntegerDigits;
    out.Scale = shape.Scale;
    return true;
}

bool ReadDateTime(std::string_view text, TDateOrder order, TDateTimeValue& out, bool twoDigitYears)
{
    TDateParts parts;
    return ReadDateParts(StripBlanks(text), parts) && (twoDigitYears || !parts.TwoDigitYear)
        && ResolveDate(parts, order, out);
}

int TwoDigitYear(int year)
{
    return year < 30 ? 2000 + year : 1900 + year;
}

void TValueTally::Note(std::int64_t& count, TOdd& first, std::string_view value, std::size_t where)
{
    if (count++ == 0) {
        first.Where = where;
        first.Value.assign(value.substr(0, 60));
    }
}

void TValueTally::Add(std::string_view value, std::size_t where)
{
    // Blanks at the ends are dropped, as ReadNumber and ReadDateTime drop them.
    while (!value.empty() && static_cast<unsigned char>(value.front()) <= 32)
        value.remove_prefix(1);
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= 32)
        value.remove_suffix(1);
    if (value.empty())
        return;
    ++FValues;
    if (FNotNumber < 2 && !FLeadingZeros)
        AddNumber(value, where);
    if (FNotDate < 2)
        AddDate(value, where);
}

void TValueTally::AddNumber(std::string_view value, std::size_t where)
{
    // Most numbers are plain digits, which read the same in either style.
    const std::size_t sign = value[0] == '-' || value[0] == '+' ? 1 : 0;
    std::size_t end = sign;
    while (end < value.size() && IsDigit(value[end]))
        ++end;
    if (end == value.size() && end > sign) {
        const int digits = static_cast<int>(end - sign);
        if (digits > 1 && value[sign] == '0') {
            FLeadingZeros = true;
        } else {
            for (TNumbers* numbers : { &FItalian, &FInternational }) {
                numbers->IntegerDigits = std::max(numbers->IntegerDigits, digits);
                numbers->LongPlain = numbers->LongPlain || digits > 3;
            }
        }
        return;
    }
    TNumberShape italian, international;
    // A style the column's values already broke need not be tried again.
    const bool it = FItalian.Valid && ReadNumberShape(value, TNumberStyle::Italian, italian);
    const bool intl = FInternational.Valid
        && ReadNumberShape(value, TNumberStyle::International, international);
    if (!it && !intl) {
        Note(FNotNumber, FFirstNotNumber, value, where);
    } else if ((!it || italian.LeadingZero) && (!intl || international.LeadingZero)) {
        FLeadingZeros = true;
    } else {
        const auto take = [](TNumbers& numbers, bool valid, const TNumberShape& shape) {
            if (!valid) {
                numbers.Valid = false;
                return;
            }
            numbers.IntegerDigits = std::max(numbers.IntegerDigits, shape.IntegerDigits);
            numbers.Scale = std::max(numbers.Scale, shape.Scale);
            numbers.Grouped = numbers.Grouped || shape.Grouped;
            numbers.LongPlain = numbers.LongPlain || (!shape.Grouped && shape.IntegerDigits > 3);
        };
        take(FItalian, it, italian);
        take(FInternational, intl, international);
    }
}

void TValueTally::AddDate(std::string_view value, std::size_t where)
{
    TDateParts parts;
    TDateTimeValue date;
    bool fits = ReadDateParts(value, parts);
    if (fits && parts.YearFirst) {
        fits = ResolveDate(parts, TDateOrder::YearMonthDay, date);
    } else if (fits) {
        const bool dayFirst = ResolveDate(parts, TDateOrder::DayMonthYear, date);
        const bool monthFirst = ResolveDate(parts, TDateOrder::MonthDayYear, date);
        fits = dayFirst || monthFirst;
        if (fits) {
            FSlashed = true;
            FDayFirst = FDayFirst && dayFirst;
            FMonthFirst = FMonthFirst && monthFirst;
        }
    }
    if (!fits) {
        Note(FNotDate, FFirstNotDate, value, where);
        return;
    }
    FTime = FTime || parts.HasTime;
    if (parts.TwoDigitYear)
        Note(FTwoDigitYears, FFirstTwoDigitYear, value, where);
}

void TValueTally::Merge(const TValueTally& later)
{
    const auto odd
        = [](std::int64_t& count, TOdd& first, std::int64_t laterCount, const TOdd& laterFirst) {
              if (count == 0 && laterCount > 0)
                  first = laterFirst;
              count += laterCount;
          };
    const auto numbers = [](TNumbers& to, const TNumbers& from) {
        to.Valid = to.Valid && from.Valid;
        to.Grouped = to.Grouped || from.Grouped;
        to.LongPlain = to.LongPlain || from.LongPlain;
        to.IntegerDigits = std::max(to.IntegerDigits, from.IntegerDigits);
        to.Scale = std::max(to.Scale, from.Scale);
    };
    FValues += later.FValues;
    FLeadingZeros = FLeadingZeros || later.FLeadingZeros;
    numbers(FItalian, later.FItalian);
    numbers(FInternational, later.FInternational);
    odd(FNotNumber, FFirstNotNumber, later.FNotNumber, later.FFirstNotNumber);
    FDayFirst = FDayFirst && later.FDayFirst;
    FMonthFirst = FMonthFirst && later.FMonthFirst;
    FSlashed = FSlashed || later.FSlashed;
    FTime = FTime || later.FTime;
    odd(FNotDate, FFirstNotDate, later.FNotDate, later.FFirstNotDate);
    odd(FTwoDigitYears, FFirstTwoDigitYear, later.FTwoDigitYears, later.FFirstTwoDigitYear);
}

int TValueTally::StyleVote() const
{
    if (FValues == 0 || FNotNumber > 0 || FLeadingZeros)
        return 0;
    if (FItalian.Usable() != FInternational.Usable())
        return FItalian.Usable() ? 1 : -1;
    return 0;
}

TValueFormat TValueTally::Format(
    TNumberStyle style, std::optional<TDateOrder> pinned, bool twoDigitYears) const
{
    TValueFormat format;
    if (FValues == 0)
        return format;
    // The numbers' reading: the one style they fit, or `style` when they fit both.
    const TNumbers* numbers = nullptr;
    if (FItalian.Usable() && FInternational.Usable())
        numbers = style == TNumberStyle::Italian ? &FItalian : &FInternational;
    else if (FItalian.Usable() || FInternational.Usable())
        numbers = FItalian.Usable() ? &FItalian : &FInternational;
    if (numbers) {
        format.Numbers = numbers == &FItalian ? TNumberStyle::Italian : TNumberStyle::International;
        format.Scale = numbers->Scale;
        format.Precision = numbers->IntegerDigits + numbers->Scale;
    }
    const TValueKind numberKind = format.Scale > 0 ? TValueKind::Decimal : TValueKind::Integer;
    // The dates' reading: year first, or for slashed dates the order every value fits.
    bool dates = true;
    if (FSlashed && pinned) {
        format.Dates = *pinned;
        dates = *pinned == TDateOrder::DayMonthYear ? FDayFirst
            : *pinned == TDateOrder::MonthDayYear   ? FMonthFirst
                                                    : false;
    } else if (FSlashed) {
        dates = FDayFirst || FMonthFirst;
        format.Dates = FDayFirst ? TDateOrder::DayMonthYear : TDateOrder::MonthDayYear;
        format.DayFirstAssumed = FDayFirst && FMonthFirst;
    } else {
        format.Dates = TDateOrder::YearMonthDay;
    }
    const TValueKind dateKind = FTime ? TValueKind::DateTime : TValueKind::Date;
    // Dates with two-digit years are no dates unless asked for.
    const bool shortYearsOut = !twoDigitYears && FTwoDigitYears > 0;
    const std::int64_t notDate = FNotDate + (shortYearsOut ? FTwoDigitYears : 0);
    const TOdd& firstNotDate = FirstNotDate(twoDigitYears);
    format.TwoDigitYears = twoDigitYears && FTwoDigitYears > 0;

    if (FLeadingZeros) {
        format.LeadingZeros = true;
        return format;
    }
    if (numbers && FNotNumber == 0) {
        format.Kind = numberKind;
        return format;
    }
    if (dates && notDate == 0) {
        format.Kind = dateKind;
        return format;
    }
    format.TwoDigitYearsSeen = shortYearsOut && dates && FNotDate == 0;
    // Every value but one fits: the column stays text, and that one value is named.
    if (numbers && FNotNumber == 1 && FValues > 1) {
        format.ExceptKind = numberKind;
        format.ExceptValue = FFirstNotNumber.Value;
    } else if (dates && notDate == 1 && FValues > 1) {
        format.ExceptKind = dateKind;
        format.ExceptValue = firstNotDate.Value;
    }
    return format;
}

std::size_t TValueTally::ExceptWhere(const TValueFormat& format) const
{
    const bool number
        = format.ExceptKind == TValueKind::Integer || format.ExceptKind == TValueKind::Decimal;
    return number ? FFirstNotNumber.Where : FirstNotDate(format.TwoDigitYears).Where;
}

const TValueTally::TOdd& TValueTally::FirstNotDate(bool twoDigitYears) const
{
    if (twoDigitYears || FTwoDigitYears == 0)
        return FFirstNotDate;
    return FNotDate == 0 || FFirstTwoDigitYear.Where < FFirstNotDate.Where ? FFirstTwoDigitYear
                                                                           : FFirstNotDate;
}

namespace {

std::string KindWords(const TValueFormat& format, TValueKind kind)
{
    const bool italian = format.Numbers == TNumberStyle::Italian;
    const auto pattern = [&] {
        switch (format.Dates) {
        case TDateOrder::DayMonthYear:
            return std::string(format.TwoDigitYears ? "gg/mm/aa" : "gg/mm/aaaa");
        case TDateOrder::MonthDayYear:
            return std::string(format.TwoDigitYears ? "mm/gg/aa" : "mm/gg/aaaa");
        case TDateOrder::YearMonthDay:
            break;
        }
        return std::string("aaaa-mm-gg");
    };
    switch (kind) {
    case TValueKind::Integer:
        return std::string("numero intero (") + (italian ? "1.234" : "1,234") + ")";
    case TValueKind::Decimal:
        return std::string("numero (") + (italian ? "1.234,56" : "1,234.56") + "), "
            + std::to_string(format.Scale) + (format.Scale == 1 ? " decimale" : " decimali");
    case TValueKind::Date:
        return "data (" + pattern() + ")";
    case TValueKind::DateTime:
        return "data e ora (" + pattern() + " hh:mm)";
    case TValueKind::Text:
        break;
    }
    return "testo";
}

} // namespace

std::string FormatWords(const TValueFormat& format)
{
    if (format.LeadingZeros)
        return "testo (valori con zeri iniziali: codici, non numeri)";
    if (format.TwoDigitYearsSeen)
        return "testo (date con l'anno a due cifre: lette come date solo se richiesto)";
    if (format.Kind == TValueKind::Text && format.ExceptKind != TValueKind::Text)
        return "testo: " + KindWords(format, format.ExceptKind) + " tranne riga "
            + std::to_string(format.ExceptLine) + ": '" + format.ExceptValue + "'";
    std::string words = KindWords(format, format.Kind);
    const bool date = format.Kind == TValueKind::Date || format.Kind == TValueKind::DateTime;
    if (date && format.DayFirstAssumed)
        words += ", giorno prima del mese (supposto: nessun valore lo distingue)";
    return words;
}
