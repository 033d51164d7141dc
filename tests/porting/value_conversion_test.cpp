// Formats found in a column's values, and values rewritten into what the server reads the same
// way whatever its settings.

#include "porting/destination_check.h"
#include "porting/value_conversion.h"
#include "table/csv_dataset.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <tuple>

using namespace porting;

namespace {

// Follows imported text from raw column values to what PostgreSQL and SQL Server accept. A tally
// takes in a column's values and then names one format for them; that format is applied to an
// import column, whose kind, number style and date order steer the conversion of single values.
// The catalog tests parse a server's description of a table, fit import columns to it and collect
// the problems to report before anything is sent. Expected messages are compared word for word, so
// a change of wording in the converter or the checks fails here too. Two tests read real CSV
// files, the rest work in memory.
TValueFormat Found(
    const std::vector<std::string>& values, TNumberStyle style = TNumberStyle::Italian)
{
    TValueTally tally;
    for (std::size_t i = 0; i < values.size(); ++i)
        tally.Add(values[i], i + 2);
    TValueFormat format = tally.Format(style);
    // The line of the odd value needs a second question to the tally, because ExceptWhere takes
    // the finished format. A column that is plain text has no near miss to point at, so it is left
    // alone.
    if (format.ExceptKind != TValueKind::Text)
        format.ExceptLine = static_cast<std::int64_t>(tally.ExceptWhere(format));
    return format;
}

// One column of values with the kind and the exact words it must give. Name only labels a failure.
struct TFormatCase {
    const char* Name;
    std::vector<std::string> Values;
    TValueKind Kind;
    const char* Words;
};

TEST(ValueFormats, EveryValueOfAColumnDecidesItsFormat)
{
    // Each value can rule a reading out. In "below one", 0.123 and 1.5 cannot be grouped
    // thousands, so the dot is a decimal mark, and the scale is the longest found, 3. In "day and
    // month contradict", 13/01 needs the day first and 01/13 the month first; neither reading is
    // short of just one odd value in a clear majority, so the column is text with no line to
    // blame. 31/02/2026 still has the shape of a date with the day first, so it is named as the
    // exception.
    const TFormatCase cases[] = {
        { "italian amounts", { "1.234,56", "-4.321,00", "0,5", "" }, TValueKind::Decimal,
            "numero (1.234,56), 2 decimali" },
        { "international amounts", { "1,234.56", "-0.5", "12" }, TValueKind::Decimal,
            "numero (1,234.56), 2 decimali" },
        { "below one", { "0.123", "1.5" }, TValueKind::Decimal, "numero (1,234.56), 3 decimali" },
        { "integers", { "3", "-12", "+7", " 42 " }, TValueKind::Integer, "numero intero (1.234)" },
        { "italian thousands", { "1.234.567", "12.345" }, TValueKind::Integer,
            "numero intero (1.234)" },
        // Italian thousands only when every long value groups them: here 1.234 is a decimal.
        { "grouped and plain long mixed", { "1.234", "12345" }, TValueKind::Decimal,
            "numero (1,234.56), 3 decimali" },
        { "dates day first", { "05/12/2026", "11/01/2026", "31/1/2026" }, TValueKind::Date,
            "data (gg/mm/aaaa)" },
        { "day first, nothing tells", { "05/12/2026", "11/01/2026" }, TValueKind::Date,
            "data (gg/mm/aaaa), giorno prima del mese (supposto: nessun valore lo distingue)" },
        { "month first shown by a value", { "05/12/2026", "12/31/2026" }, TValueKind::Date,
            "data (mm/gg/aaaa)" },
        { "dots and dashes", { "05.12.2026", "5-1-2026" }, TValueKind::Date,
            "data (gg/mm/aaaa), giorno prima del mese (supposto: nessun valore lo distingue)" },
        { "iso dates", { "2026-12-05", "2024-2-29" }, TValueKind::Date, "data (aaaa-mm-gg)" },
        { "date and time", { "05/12/2026 10:30", "13/12/2026 08:15:59", "14/12/2026" },
            TValueKind::DateTime, "data e ora (gg/mm/aaaa hh:mm)" },
        { "iso date and time", { "2026-12-05T10:30:00.125", "2026-12-05 23:59" },
            TValueKind::DateTime, "data e ora (aaaa-mm-gg hh:mm)" },
        { "postcodes", { "00184", "20121" }, TValueKind::Text,
            "testo (valori con zeri iniziali: codici, non numeri)" },
        { "codes like 007", { "7", "007" }, TValueKind::Text,
            "testo (valori con zeri iniziali: codici, non numeri)" },
        { "one odd value", { "1.234,56", "n/d", "3,5" }, TValueKind::Text,
            "testo: numero (1.234,56), 2 decimali tranne riga 3: 'n/d'" },
        { "no such day", { "31/02/2026", "01/01/2026" }, TValueKind::Text,
            "testo: data (gg/mm/aaaa) tranne riga 2: '31/02/2026'" },
        { "day and month contradict", { "13/01/2026", "01/13/2026" }, TValueKind::Text, "testo" },
        { "two-digit years", { "05/12/26", "06/12/26" }, TValueKind::Text,
            "testo (date con l'anno a due cifre: lette come date solo se richiesto)" },
        { "one two-digit year", { "05/12/2026", "06/12/26" }, TValueKind::Text,
            "testo (date con l'anno a due cifre: lette come date solo se richiesto)" },
        { "words", { "Rossi", "Bianchi" }, TValueKind::Text, "testo" },
        { "exponent", { "1e5", "2E3" }, TValueKind::Text, "testo" },
        { "empty", { "", " " }, TValueKind::Text, "testo" },
    };
    for (const TFormatCase& c : cases) {
        // The style is left at Italian, which matters only where the values fit both styles.
        const TValueFormat format = Found(c.Values);
        EXPECT_EQ(format.Kind, c.Kind) << c.Name;
        EXPECT_EQ(FormatWords(format), c.Words) << c.Name;
    }
}

TEST(ValueFormats, AThousandAloneFollowsTheFileStyle)
{
    // Read alone, 1.234 is one thousand two hundred thirty-four in Italian style and a little over
    // one in international style. The style passed to Format breaks the tie, and the kind changes
    // with it.
    EXPECT_EQ(Found({ "1.234" }, TNumberStyle::Italian).Kind, TValueKind::Integer);
    const TValueFormat international = Found({ "1.234" }, TNumberStyle::International);
    EXPECT_EQ(international.Kind, TValueKind::Decimal);
    EXPECT_EQ(international.Scale, 3);
    // One value only one style reads decides for the column.
    EXPECT_EQ(
        Found({ "1.234", "5,5" }, TNumberStyle::International).Numbers, TNumberStyle::Italian);
}

// A value with the column settings it is read under. Number style and date order are given rather
// than found, so each row tests the conversion apart from the detection.
struct TConversionCase {
    TValueKind Kind;
    TNumberStyle Numbers;
    TDateOrder Dates;
    const char* Value;
    const char* PostgreSQL; // nullptr: invalid; "NULL": null
    const char* SqlServer;
};

// Two-digit years only when the user says so: then "26" is 2026 and "75" is 1975, as a
// spreadsheet reads them, and the check and the conversion agree.
TEST(ValueFormats, TwoDigitYearsAreDatesOnlyWhenAsked)
{
    TValueTally tally;
    std::size_t line = 2;
    for (const char* value : { "05/12/26", "31/01/75", "1/2/29 10:30", "29/02/00" })
        tally.Add(value, line++);
    // Without the third argument the permission for short years is off, and the same tally gives
    // text. The tally keeps what it has seen, so it can be asked again below with other settings.
    EXPECT_EQ(tally.Format(TNumberStyle::Italian).Kind, TValueKind::Text);
    const TValueFormat asked = tally.Format(TNumberStyle::Italian, {}, true);
    EXPECT_EQ(asked.Kind, TValueKind::DateTime);
    EXPECT_EQ(FormatWords(asked), "data e ora (gg/mm/aa hh:mm)");

    std::vector<ImportColumn> columns(1);
    // The permission must travel with the format into the column, since ConvertValue sees only the
    // column and not the tally.
    ApplyFormats(columns, { asked }, false, Dialect::PostgreSQL);
    ImportColumn column = columns[0];
    EXPECT_TRUE(column.TwoDigitYears);
    // Set by hand so that the conversions below do not depend on the kind ApplyFormats chose.
    column.Convert = TValueKind::DateTime;
    // The century is settled before the day is checked: 29/02/00 becomes 2000, a leap year, and
    // converts, while 29/02/01 becomes 2001, which has no such day. Allowing two digits does not
    // shut out four, as 5/12/2026 shows.
    const std::pair<const char*, const char*> cases[]
        = { { "05/12/26", "2026-12-05 00:00:00" }, { "31/01/75", "1975-01-31 00:00:00" },
              { "1/2/29 10:30", "2029-02-01 10:30:00" }, { "29/02/00", "2000-02-29 00:00:00" },
              { "29/02/01", nullptr }, { "5/12/2026", "2026-12-05 00:00:00" } };
    for (const auto& [value, expected] : cases) {
        std::string out;
        const Conversion result = ConvertValue(value, column, Dialect::PostgreSQL, out);
        // The output string is looked at only when the result is Value; on any other result its
        // content is not relied on.
        EXPECT_EQ(
            result == Conversion::Value ? out : "(invalid)", expected ? expected : "(invalid)")
            << value;
    }
    // The same value that converted above must fail once the flag is off, or a column could accept
    // dates the check had called text.
    column.TwoDigitYears = false;
    std::string out;
    EXPECT_EQ(ConvertValue("05/12/26", column, Dialect::PostgreSQL, out), Conversion::Invalid);
}

TEST(ValueConversion, ValuesBecomeTheServersOwnForm)
{
    const auto it = TNumberStyle::Italian;
    const auto intl = TNumberStyle::International;
    const auto dmy = TDateOrder::DayMonthYear;
    const auto mdy = TDateOrder::MonthDayYear;
    const TValueKind number = TValueKind::Decimal, integer = TValueKind::Integer,
                     date = TValueKind::Date, stamp = TValueKind::DateTime;
    // Numbers are rewritten as text digit by digit: the row with 30 digits before the comma and 12
    // after would lose digits in a double. Under Italian style 12.34 is refused rather than read
    // as 1234, because a dot must be followed by groups of three. An integer may have decimals
    // only if they are zero, so 12,00 passes and 12,50 does not. A date column takes a time of
    // 00:00 but refuses 10:30, which it would have to drop. Dates that start with the year are
    // read the same under either order.
    const TConversionCase cases[] = {
        { number, it, dmy, "1.234,56", "1234.56", "1234.56" },
        { number, it, dmy, "-4.321,00", "-4321.00", "-4321.00" },
        { number, it, dmy, "0,1", "0.1", "0.1" },
        { number, it, dmy, "+5", "5", "5" },
        { number, it, dmy, "123.456.789.012.345.678.901.234.567.890,123456789012",
            "123456789012345678901234567890.123456789012",
            "123456789012345678901234567890.123456789012" },
        { number, it, dmy, "0,000000000000000000000001", "0.000000000000000000000001",
            "0.000000000000000000000001" },
        { number, intl, dmy, "1,234.56", "1234.56", "1234.56" },
        { number, it, dmy, "1,234.56", nullptr, nullptr },
        { number, it, dmy, "12.34", nullptr, nullptr },
        { number, it, dmy, "n/d", nullptr, nullptr },
        { number, it, dmy, "", "NULL", "NULL" },
        { number, it, dmy, "  ", "NULL", "NULL" },
        { integer, it, dmy, "1.500", "1500", "1500" },
        { integer, it, dmy, "12,00", "12", "12" },
        { integer, it, dmy, "12,50", nullptr, nullptr },
        { integer, it, dmy, "007", "007", "007" },
        { date, it, dmy, "05/12/2026", "2026-12-05", "20261205" },
        { date, it, dmy, "11/01/2026", "2026-01-11", "20260111" },
        { date, it, mdy, "11/01/2026", "2026-11-01", "20261101" },
        { date, it, dmy, "2026-1-5", "2026-01-05", "20260105" },
        { date, it, dmy, "29/02/2023", nullptr, nullptr },
        { date, it, dmy, "05/12/2026 00:00", "2026-12-05", "20261205" },
        { date, it, dmy, "05/12/2026 10:30", nullptr, nullptr },
        { date, it, dmy, "5 dicembre", nullptr, nullptr },
        { stamp, it, dmy, "05/12/2026 9:05", "2026-12-05 09:05:00", "20261205 09:05:00" },
        { stamp, it, dmy, "2026-12-05T10:30:15.25", "2026-12-05 10:30:15.25",
            "20261205 10:30:15.25" },
        { stamp, it, dmy, "05/12/2026", "2026-12-05 00:00:00", "20261205 00:00:00" },
        { stamp, it, dmy, "05/12/2026 24:00", nullptr, nullptr },
    };
    for (const TConversionCase& c : cases) {
        ImportColumn column;
        column.Name = "c";
        column.Convert = c.Kind;
        column.Numbers = c.Numbers;
        column.Dates = c.Dates;
        // SQL Server gets the date without dashes, since its older datetime type reads 2026-12-05
        // differently under some language settings, while 20261205 has one meaning.
        for (const auto& [dialect, expected] : { std::pair { Dialect::PostgreSQL, c.PostgreSQL },
                 std::pair { Dialect::MSSQL, c.SqlServer } }) {
            std::string out;
            const Conversion result = ConvertValue(c.Value, column, dialect, out);
            // The three outcomes are folded into one string, so that a null, a refusal and a
            // converted value cannot pass for one another.
            const std::string shown = result == Conversion::Invalid ? "(invalid)"
                : result == Conversion::Null                        ? "NULL"
                                                                    : out;
            EXPECT_EQ(shown, expected ? expected : "(invalid)") << c.Value;
        }
    }
}

// A value that does not convert is said with the way the column's values are written.
TEST(ValueConversion, AValueThatDoesNotConvertSaysHowTheColumnIsWritten)
{
    // The integer rows change only the number style, and the sample in the message must change
    // with it. The date row leaves the column's date order at its default, whose sample puts the
    // day first.
    const std::tuple<TValueKind, TNumberStyle, const char*> cases[] = {
        { TValueKind::Integer, TNumberStyle::Italian, "un numero intero (scritto come 1.234)" },
        { TValueKind::Integer, TNumberStyle::International,
            "un numero intero (scritto come 1,234)" },
        { TValueKind::Decimal, TNumberStyle::Italian, "un numero (scritto come 1.234,56)" },
        { TValueKind::Date, TNumberStyle::Italian, "una data (scritto come gg/mm/aaaa)" },
    };
    for (const auto& [kind, numbers, words] : cases) {
        ImportColumn column;
        column.Name = "c";
        column.Convert = kind;
        column.Numbers = numbers;
        EXPECT_EQ(InvalidValueText(column, "n/d"),
            std::string("il valore 'n/d' della colonna \"c\" non è ") + words);
    }
}

// Rounding carries through every digit and keeps the sign; the decimals a type keeps.
TEST(ValueConversion, DecimalsRoundHalfAwayFromZero)
{
    // In 999.995 the dropped 5 turns the last 9 into 10 and the carry runs on past the decimal
    // point, adding a digit: 1000.00. With no decimals kept the point goes too, as in -10. Values
    // already short enough are not padded: 12.5 stays 12.5.
    const struct {
        const char* Digits;
        int Kept;
        const char* Rounded;
    } cases[] = {
        { "1234.565", 2, "1234.57" },
        { "1234.564", 2, "1234.56" },
        { "999.995", 2, "1000.00" },
        { "-9.5", 0, "-10" },
        { "-0.004", 2, "-0.00" },
        { "0.12345678905", 10, "0.1234567891" },
        { "12.5", 2, "12.5" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundedDigits(c.Digits, c.Kept), c.Rounded) << c.Digits;
    // Only decimals that would be lost count as extra: the 5 of 1.235 does, the trailing zeros of
    // 1.2300 do not.
    EXPECT_TRUE(HasExtraDecimals("1.235", 2));
    EXPECT_FALSE(HasExtraDecimals("1.2300", 2));
    // A negative count means the type sets no fixed number of decimals, so nothing is extra.
    // DecimalsKept gives the same -1 for such types.
    EXPECT_FALSE(HasExtraDecimals("1.23456", -1));
    EXPECT_EQ(DecimalsKept("numeric(12,2)"), 2);
    EXPECT_EQ(DecimalsKept("DECIMAL(38,10)"), 10);
    // A precision without a scale means a scale of zero, unlike bare numeric below, which has no
    // limit at all in PostgreSQL.
    EXPECT_EQ(DecimalsKept("numeric(7)"), 0);
    EXPECT_EQ(DecimalsKept("money"), 4);
    EXPECT_EQ(DecimalsKept("numeric"), -1);
    EXPECT_EQ(DecimalsKept("double precision"), -1);
}

TEST(ValueConversion, TextColumnsKeepEveryByte)
{
    // A column left at its defaults is a text column.
    ImportColumn column;
    std::string out;
    // Here an empty value is a value, whereas the typed columns above turn it into a null. The
    // output string is reused from one round to the next, so the conversion must replace its
    // content and not add to it.
    for (const char* value : { "", " 1.234,56 ", "00184", "05/12/2026", "a\\b'c\r\n" }) {
        EXPECT_EQ(ConvertValue(value, column, Dialect::PostgreSQL, out), Conversion::Value);
        EXPECT_EQ(out, value);
    }
}

TEST(TableCatalog, ColumnsAsEachServerDescribesThem)
{
    // Each row holds name, type, not null and has default, split by tabs. The type arrives already
    // written out, with its size or scale in parentheses.
    const std::vector<TableColumn> postgres = ParseTableColumns(Dialect::PostgreSQL,
        "idkey\tinteger\t1\t1\nimporto\tnumeric(12,2)\t0\t0\ndata\tdate\t1\t0\n"
        "nome\tcharacter varying(20)\t0\t0\nora\ttimestamp without time zone\t0\t0");
    // An assertion that stops the test, because the lines below index the vector.
    ASSERT_EQ(postgres.size(), 5u);
    EXPECT_EQ(postgres[0].Kind, TValueKind::Integer);
    EXPECT_TRUE(postgres[0].HasDefault);
    EXPECT_EQ(postgres[1].Kind, TValueKind::Decimal);
    EXPECT_EQ(postgres[2].Kind, TValueKind::Date);
    EXPECT_TRUE(postgres[2].NotNull);
    EXPECT_EQ(postgres[3].Kind, TValueKind::Text);
    EXPECT_EQ(postgres[3].Size, 20);
    EXPECT_EQ(postgres[4].Kind, TValueKind::DateTime);

    // SQL Server rows hold name, bare type, length in bytes, precision, scale, not null and has
    // default. The full type has to be put together from them: decimal with 12 and 2 becomes
    // decimal(12,2).
    const std::vector<TableColumn> sqlServer = ParseTableColumns(Dialect::MSSQL,
        "idkey\tint\t4\t10\t0\t1\t1\nImporto\tdecimal\t9\t12\t2\t0\t0\n"
        "nome\tnvarchar\t40\t0\t0\t0\t0\nnote\tvarchar\t-"
        "1\t0\t0\t0\t0\nQuando\tdatetime\t8\t0\t0\t0\t0");
    ASSERT_EQ(sqlServer.size(), 5u);
    EXPECT_EQ(sqlServer[1].Type, "decimal(12,2)");
    EXPECT_EQ(sqlServer[1].Kind, TValueKind::Decimal);
    // An nvarchar character takes two bytes, so a length of 40 means 20 characters. A varchar
    // length needs no halving, and -1 stands for max.
    EXPECT_EQ(sqlServer[2].Size, 20);
    EXPECT_EQ(sqlServer[3].Type, "varchar(max)");
    EXPECT_EQ(sqlServer[4].Kind, TValueKind::DateTime);
    EXPECT_TRUE(ParseTableColumns(Dialect::MSSQL, "").empty());

    // Names are compared as each server folds them.
    EXPECT_NE(FindTableColumn(sqlServer, "importo", Dialect::MSSQL), nullptr);
    // The result points into the vector passed in, so it is good only while that vector lives and
    // is not resized.
    EXPECT_EQ(FindTableColumn(postgres, "Importo", Dialect::PostgreSQL), &postgres[1]);
    EXPECT_EQ(FindTableColumn(postgres, "costo", Dialect::PostgreSQL), nullptr);

    // A column stored in mixed case is found by its exact name first, and the statements then
    // name it quoted; a quoted name is only ever the stored name itself.
    const std::vector<TableColumn> mixed = ParseTableColumns(
        Dialect::PostgreSQL, "cliente\ttext\t0\t0\nCliente\ttext\t0\t0\nNote\ttext\t0\t0");
    EXPECT_EQ(FindTableColumn(mixed, "Cliente", Dialect::PostgreSQL), &mixed[1]);
    // No column is stored as CLIENTE, so the name is folded to lower case and reaches cliente, not
    // Cliente.
    EXPECT_EQ(FindTableColumn(mixed, "CLIENTE", Dialect::PostgreSQL), &mixed[0]);
    EXPECT_EQ(FindTableColumn(mixed, "\"CLIENTE\"", Dialect::PostgreSQL), nullptr);
    EXPECT_EQ(FindTableColumn(mixed, "\"Note\"", Dialect::PostgreSQL), &mixed[2]);
    // Folding changes the name asked for and not the stored one, so a bare note cannot reach a
    // column stored as Note.
    EXPECT_EQ(FindTableColumn(mixed, "note", Dialect::PostgreSQL), nullptr);
    std::vector<ImportColumn> columns(3);
    columns[0].Name = "CLIENTE";
    columns[1].Name = "Cliente";
    columns[2].Name = "\"Note\"";
    // Fitting rewrites the name only where the bare one would reach another column: an unquoted
    // Cliente would be folded by the server and land in cliente.
    FitToTable(columns, mixed, Dialect::PostgreSQL);
    EXPECT_EQ(columns[0].Name, "CLIENTE"); // reaches "cliente" as it is
    EXPECT_EQ(columns[1].Name, "\"Cliente\"");
    EXPECT_EQ(columns[2].Name, "\"Note\"");
    columns[2].Name = "\"quando\"";
    FitToTable(columns, sqlServer, Dialect::MSSQL);
    EXPECT_EQ(columns[2].Name, "Quando"); // DB-Library reads double quotes as a string
    // A name as written, in brackets on SQL Server, finds its stored column; a stored name that
    // is no plain one goes in brackets, a closing bracket inside doubled.
    const std::vector<TableColumn> written = ParseTableColumns(
        Dialect::MSSQL, "Site ID\tvarchar\t10\t0\t0\t0\t0\na]b\tvarchar\t10\t0\t0\t0\t0");
    std::vector<ImportColumn> asWritten(2);
    asWritten[0].Name = "[site id]";
    // Double quotes are accepted when looking a column up on SQL Server too, but the name that
    // goes into statements comes back in brackets.
    asWritten[1].Name = "\"a]b\"";
    EXPECT_EQ(FindTableColumn(written, asWritten[0].Name, Dialect::MSSQL), &written[0]);
    FitToTable(asWritten, written, Dialect::MSSQL);
    EXPECT_EQ(asWritten[0].Name, "[Site ID]");
    EXPECT_EQ(asWritten[1].Name, "[a]]b]");
}

TEST(TableCatalog, WhatCannotWorkIsSaidBeforeSending)
{
    // The column idkey is not null, yet it may stay unfilled because it has a default; importo may
    // stay unfilled because it takes nulls. Only cliente must be supplied.
    const std::vector<TableColumn> table = ParseTableColumns(Dialect::PostgreSQL,
        "idkey\tinteger\t1\t1\nimporto\tnumeric(12,2)\t0\t0\ncliente\ttext\t1\t0");
    std::vector<ImportColumn> columns(2);
    columns[0].Name = "importo";
    columns[1].Field = 1;
    columns[1].Name = "sconto";
    // The check runs both ways, and one wrong name shows in both: sconto has no column to go to,
    // and cliente is left without a source. Renaming that one column below clears both messages.
    EXPECT_EQ(DestinationProblems(columns, table, "fatture", Dialect::PostgreSQL),
        (std::vector<std::string> {
            "La tabella 'fatture' non ha la colonna \"sconto\": scegliere la colonna della "
            "tabella da riempire o escludere la colonna del file.",
            "La colonna \"cliente\" della tabella 'fatture' non ammette valori vuoti e non ha "
            "un valore predefinito, ma nessuna colonna del file la riempie." }));
    columns[1].Name = "Cliente";
    EXPECT_TRUE(DestinationProblems(columns, table, "fatture", Dialect::PostgreSQL).empty());
    FitToTable(columns, table, Dialect::PostgreSQL);
    // The kind to convert to comes from the table's column, not from the values in the file.
    EXPECT_EQ(columns[0].Convert, TValueKind::Decimal);
    EXPECT_EQ(columns[1].Convert, TValueKind::Text);
}

// Each value against the limits of the type its column has, as SQL Server names its types:
// integers by their range, decimals by their digits, text by its characters (not its bytes).
TEST(TableCatalog, ValuesAreTriedAgainstTheLimitsOfEachType)
{
    // The limits follow from these rows: decimal(5,2) leaves three digits before the point, so
    // 999.99 is the largest value, and nvarchar with 6 bytes holds 3 characters.
    const std::vector<TableColumn> table = ParseTableColumns(Dialect::MSSQL,
        "n\ttinyint\t1\t3\t0\t0\t0\nq\tsmallint\t2\t5\t0\t0\t0\nd\tdecimal\t5\t5\t2\t0\t0\n"
        "c\tnvarchar\t6\t0\t0\t0\t0");
    const std::string path = ::testing::TempDir() + "rf_limits.csv";
    {
        // Binary mode keeps the line ends and the UTF-8 bytes exactly as written. The block closes
        // the stream, so the content is on disk before the data set opens it.
        std::ofstream out(path, std::ios::binary);
        out << "n;q;d;c\n"
               "255;-32768;999,99;\xC3\xA0\xC3\xA8\xC3\xAC\n"
               "-1;32768;1000,00;\xC3\xA0\xC3\xA8\xC3\xAC\xC3\xB2\n"
               "0;-0;1,005;\n";
    }
    TCsvDataSet source;
    source.SetDelimiter(';');
    source.SetFirstLineAsSchema(true);
    source.SetReadOnly(true);
    source.SetFileName(path);
    source.Open();
    std::vector<ImportColumn> columns = ImportColumns({ "n", "q", "d", "c" });
    // Gives each column its kind from the table; the number style keeps its default, which has to
    // read the comma in 999,99 as the decimal mark.
    FitToTable(columns, table, Dialect::MSSQL);
    EXPECT_EQ(ValueProblems(source, columns, table, Dialect::MSSQL),
        (std::vector<std::string> {
            "Riga 3 del file: il valore '-1' della colonna \"n\" non rientra nel tipo tinyint.",
            "Riga 3 del file: il valore '32768' della colonna \"q\" non rientra nel tipo smallint.",
            "Riga 3 del file: il valore '1000,00' della colonna \"d\" non rientra nel tipo "
            "decimal(5,2).",
            "Riga 4 del file: il valore '1,005' della colonna \"d\" ha più decimali dei 2 che la "
            "colonna conserva (decimal(5,2)): non entra, a meno di arrotondarlo (\"Arrotonda i "
            "decimali in più\", --round).",
            "Riga 3 del file: il valore '\xC3\xA0\xC3\xA8\xC3\xAC\xC3\xB2' della colonna \"c\" è "
            "di 4 caratteri, la colonna ne contiene al massimo 3 (nvarchar(3)).",
        }));
    // From record 3 on, as a run that goes on from there.
    EXPECT_EQ(ValueProblems(source, columns, table, Dialect::MSSQL, 3).size(), 1u);
    // Closed before the file is removed, as some systems refuse to delete an open file.
    source.Close();
    std::remove(path.c_str());
}

TEST(TableDefinition, TypesFoundDeclareTheColumns)
{
    TValueFormat amount;
    amount.Kind = TValueKind::Decimal;
    amount.Precision = 6;
    amount.Scale = 2;
    // The declared type is wider than the values found, 14 digits for 6, so that larger amounts
    // still fit later; the scale stays as found.
    EXPECT_EQ(TypeForFormat(amount, Dialect::PostgreSQL), "numeric(14,2)");
    EXPECT_EQ(TypeForFormat(amount, Dialect::MSSQL), "decimal(14,2)");
    TValueFormat count;
    count.Kind = TValueKind::Integer;
    count.Precision = 4;
    EXPECT_EQ(TypeForFormat(count, Dialect::MSSQL), "int");
    // Twelve digits go beyond the range of int, which ends at 2147483647, so the type moves up to
    // bigint.
    count.Precision = 12;
    EXPECT_EQ(TypeForFormat(count, Dialect::PostgreSQL), "bigint");
    TValueFormat when;
    when.Kind = TValueKind::DateTime;
    EXPECT_EQ(TypeForFormat(when, Dialect::MSSQL), "datetime2");
    EXPECT_EQ(TypeForFormat(when, Dialect::PostgreSQL), "timestamp");
    // A text format gives no type, and the definition then falls back on the column's width, as
    // nome does below with varchar(20).
    EXPECT_EQ(TypeForFormat(TValueFormat {}, Dialect::PostgreSQL), "");

    // A type given for a column wins over its width, so the 9 of importo does not appear. The key
    // column idkey is added in front without being asked for.
    EXPECT_EQ(TableDefinition(
                  Dialect::PostgreSQL, "t", { { "importo", 9, "numeric(14,2)" }, { "nome", 20 } }),
        (std::vector<std::string> { "-- POSTGRESQL", "CREATE TABLE t (",
            "idkey serial primary key,", "importo numeric(14,2),", "nome varchar(20)", ")" }));
}

TEST(SourceCheck, AnItalianExportShowsItsFormats)
{
    TCsvDataSet source;
    source.SetDelimiter(';');
    source.SetFirstLineAsSchema(true);
    source.SetReadOnly(true);
    source.SetFileName(ROWFERRY_FIXTURES "/vendite_it.csv");
    source.Open();
    // Goes through the records and gives a format for each column, along with one number style for
    // the whole file.
    const TSourceCheck check = source.CheckRecords();
    // Stops the test on a wrong count, since the loop below indexes the columns by the number of
    // expected words.
    ASSERT_EQ(check.Columns.size(), 5u);
    EXPECT_EQ(check.Numbers, TNumberStyle::Italian);
    const std::vector<std::string> words
        = { "testo", "numero (1.234,56), 2 decimali", "data (gg/mm/aaaa)",
              "testo (valori con zeri iniziali: codici, non numeri)", "numero intero (1.234)" };
    for (std::size_t k = 0; k < words.size(); ++k)
        EXPECT_EQ(FormatWords(check.Columns[k].Format), words[k]) << k;
}

} // namespace
