// The file format as read: line breaks, the header, field sizes, values and the byte-order mark.

#include "table/csv_format.h"
#include "table/file_access.h"
#include "table/record_buffer.h"
#include "table_test_util.h"

#include <algorithm>

using namespace rowferry::table;
using namespace rowferry::table::test;
using Records = std::vector<std::vector<std::string>>;

namespace {

// Used by two suites: LineBreaks compares all the records of Expected, Values just the first.
struct TBytesCase {
    const char* Name;
    std::string Bytes;
    Records Expected;
};

void PrintTo(const TBytesCase& value, std::ostream* out)
{
    *out << value.Name;
}

// Gives the end of the test's name, so each Name must be unique in its suite and made of letters
// and digits.
std::string CaseName(const testing::TestParamInfo<TBytesCase>& info)
{
    return info.param.Name;
}

// ---- Line breaks ---------------------------------------------------------------------------

class LineBreaks : public testing::TestWithParam<TBytesCase> { };

// Each input starts with the header "v", so Expected lists the lines after it.
TEST_P(LineBreaks, SplitIntoRecords)
{
    TTempDir dir;
    auto table = OpenSource(dir, GetParam().Bytes);
    EXPECT_EQ(Walk(*table), GetParam().Expected);
    // Checked apart from the walk, so that the count and the records reached by moving must agree.
    EXPECT_EQ(table->RecordCount(), static_cast<int>(GetParam().Expected.size()));
}

// CR followed by LF is one break, while each other CR or LF is a break of its own: "a\n\rb" has an
// empty record in the middle, and "a\r\r\nb" splits at CR and then at CR LF. A final break ends
// the last line without starting another, so "a\n\n" gives "a" and one empty record. Lines of
// blanks count as records, with an empty value.
INSTANTIATE_TEST_SUITE_P(Table, LineBreaks,
    testing::Values(TBytesCase { "Lf", "v\na\nb\n", { { "a" }, { "b" } } },
        TBytesCase { "CrLf", "v\r\na\r\nb\r\n", { { "a" }, { "b" } } },
        TBytesCase { "LoneCr", "v\ra\rb\r", { { "a" }, { "b" } } },
        TBytesCase { "Mixed", "v\r\na\nb\rc", { { "a" }, { "b" }, { "c" } } },
        TBytesCase { "NoFinalBreak", "v\na\nb", { { "a" }, { "b" } } },
        TBytesCase { "LfCrIsTwoBreaks", "v\na\n\rb", { { "a" }, { "" }, { "b" } } },
        TBytesCase { "CrCrLf", "v\na\r\r\nb", { { "a" }, { "" }, { "b" } } },
        TBytesCase { "TwoBreaksAtEnd", "v\na\n\n", { { "a" }, { "" } } },
        TBytesCase { "BlankLinesAreRecords", "v\n\n   \nx", { { "" }, { "" }, { "x" } } },
        TBytesCase { "HeaderOnly", "v\r\n", {} }, TBytesCase { "HeaderWithoutBreak", "v", {} }),
    CaseName);

// A break that falls where one read chunk ends and the next begins.
struct TChunkCase {
    const char* Name;
    std::string AtBoundary; // the bytes before and after the boundary
    Records Expected;
};

void PrintTo(const TChunkCase& value, std::ostream* out)
{
    *out << value.Name;
}

class BreaksAcrossReadChunks : public testing::TestWithParam<TChunkCase> { };

// Pads the first value so that the two bytes of AtBoundary lie on either side of the end of the
// first read chunk.
TEST_P(BreaksAcrossReadChunks, SplitAsInOneChunk)
{
    // The size 4 cuts the long filler to "aaaa", which keeps the expected records short.
    const std::string header = "v=4\n";
    const std::string& around = GetParam().AtBoundary;
    // For "\r\n" the header takes 4 bytes and the filler the chunk size less 5, so CR is the last
    // byte of the first chunk and LF the first of the second.
    const std::size_t filler = ReadChunkSize - header.size() - around.size() / 2;
    TTempDir dir;
    auto table = OpenSource(dir, header + std::string(filler, 'a') + around + "end\n");
    EXPECT_EQ(Walk(*table), GetParam().Expected);
}

// A CR at the end of a chunk can be judged only with the next byte: LF completes the break, while
// "b" belongs to the next line and gives "bend". In LineGoesOn there is no break, so filler, "bc"
// and "end" are one record.
INSTANTIATE_TEST_SUITE_P(Table, BreaksAcrossReadChunks,
    testing::Values(TChunkCase { "CrLf", "\r\n", { { "aaaa" }, { "end" } } },
        TChunkCase { "LoneCr", "\rb", { { "aaaa" }, { "bend" } } },
        TChunkCase { "LfCr", "\n\r", { { "aaaa" }, { "" }, { "end" } } },
        TChunkCase { "LineGoesOn", "bc", { { "aaaa" } } }),
    [](const testing::TestParamInfo<TChunkCase>& info) { return std::string(info.param.Name); });

// A file of several read chunks splits into the same lines as one read at once.
TEST(LineBreaks, SeveralReadChunksSplitLikeOne)
{
    // Size 40 leaves room for the 22 letters a value may end with and a number of up to 18 digits,
    // so no value is cut.
    std::string bytes = "v=40\n";
    Records expected;
    const char* const breaks[] = { "\n", "\r\n", "\r" };
    // The extra 1000 bytes carry the file into a fourth chunk.
    for (std::size_t n = 0; bytes.size() < 3 * ReadChunkSize + 1000; ++n) {
        // Values change in length from line to line, so breaks fall at shifting places. Each
        // starts with a digit, so a lone CR before it cannot pair up with an LF.
        const std::string value = std::to_string(n * 7919) + std::string(n % 23, 'x');
        bytes += value + breaks[n % 3];
        expected.push_back({ value });
    }
    TTempDir dir;
    auto table = OpenSource(dir, bytes);
    EXPECT_EQ(table->RecordCount(), static_cast<int>(expected.size()));
    EXPECT_EQ(Walk(*table), expected);
}

// ---- Values --------------------------------------------------------------------------------

class Values : public testing::TestWithParam<TBytesCase> { };

// Reads one line under three columns and checks its values; columns the line does not reach must
// be empty but not null.
TEST_P(Values, ReadAsFieldText)
{
    TTempDir dir;
    // The header gives no sizes, so the fields take the length of the longest line. The last line
    // has 16 bytes, more than any case needs, and so keeps the values from being cut.
    auto table = OpenSource(dir, "a;b;c\n" + GetParam().Bytes + "\nwxyzwxyzwxyzwxyz\n");
    EXPECT_EQ(CurrentValues(*table), GetParam().Expected.front());
    for (int i = 0; i < table->FieldCount(); ++i)
        EXPECT_FALSE(table->Fields(i).IsNull()) << "a value read from a line is never null";
}

// A quote opens a quoted value only at its start, after blanks at most, and closes it only before
// a delimiter or the line's end. If that fails, the rest of the line is one raw value:
// "\"ab\"x;c;d" stays whole, quotes and delimiters included. A doubled quote inside stands for
// one. Leading spaces and tabs are dropped outside quotes, while trailing spaces go even inside
// them, so "\" a \"" gives " a". A trailing tab stays.
INSTANTIATE_TEST_SUITE_P(Table, Values,
    testing::Values(TBytesCase { "Plain", "1;2;3", { { "1", "2", "3" } } },
        TBytesCase { "QuotedDelimiter", "a;\"b;c\";d", { { "a", "b;c", "d" } } },
        TBytesCase { "DoubledQuotes", "\"a\"\"b\";c", { { "a\"b", "c", "" } } },
        TBytesCase { "DoubledQuoteBeforeDelimiter", "\"a\"\";b\";c", { { "a\";b", "c", "" } } },
        TBytesCase { "QuoteInsideUnquoted", "a\"b;c", { { "a\"b", "c", "" } } },
        TBytesCase { "BytesAfterClosingQuote", "\"ab\"x;c;d", { { "\"ab\"x;c;d", "", "" } } },
        TBytesCase { "BlankAfterClosingQuote", "\"ab\" ;c", { { "\"ab\" ;c", "", "" } } },
        TBytesCase { "NeverClosed", "\"abc;d", { { "\"abc;d", "", "" } } },
        TBytesCase { "EmptyQuoted", "\"\";b", { { "", "b", "" } } },
        TBytesCase { "OnlyAQuote", "\"\"\"\"", { { "\"", "", "" } } },
        TBytesCase { "LeadingBlanksDropped", "  a;\t\tb; c", { { "a", "b", "c" } } },
        TBytesCase { "TrailingSpacesDropped", "a  ;b ;c", { { "a", "b", "c" } } },
        TBytesCase { "TrailingTabKept", "x\t;b", { { "x\t", "b", "" } } },
        TBytesCase { "QuotedBlanksKeepLeading", "\" a \";b", { { " a", "b", "" } } },
        TBytesCase { "FewerValues", "1", { { "1", "", "" } } },
        TBytesCase { "ExtraValuesIgnored", "1;2;3;4;5", { { "1", "2", "3" } } },
        TBytesCase { "EmptyLine", "", { { "", "", "" } } },
        TBytesCase { "ZeroByteEndsLine", std::string("a;b\0c;d", 7), { { "a", "b", "" } } },
        TBytesCase {
            "NonAscii", "\xC3\xA0;\xFF\xFE;\x80", { { "\xC3\xA0", "\xFF\xFE", "\x80" } } }),
    CaseName);

// With trimming off the values come back padded with spaces to the field's size: "x  " becomes
// four characters, and the empty second value three spaces.
TEST(Values, WithoutTrimSpaceAValueFillsItsSlot)
{
    TTempDir dir;
    WriteBytes(dir.File("in.csv"), "a=4;b=3\nx  ;\n");
    auto table = SourceTable(dir.File("in.csv"));
    // Has to be set before Open, as an open table refuses it.
    table->SetTrimSpace(false);
    table->Open();
    EXPECT_EQ(CurrentValues(*table), (std::vector<std::string> { "x   ", "   " }));
}

TEST(Values, ValuesGoToFieldsByPosition)
{
    // A blank name keeps its place under a name of its own: no value moves to another column.
    TTempDir dir;
    // The 2 must land in Field2, named after its position counted from 1, and the 3 in c.
    auto table = OpenSource(dir, "a;;c\n1;2;3\n");
    EXPECT_EQ(FieldNames(*table), (std::vector<std::string> { "a", "Field2", "c" }));
    EXPECT_EQ(CurrentValues(*table), (std::vector<std::string> { "1", "2", "3" }));
}

TEST(Values, OnlyMultiLineLetsACrOrLfFollowAQuoteInsideAValue)
{
    TRecordBuffer record;
    // A quoted value with a quote and a CR in the middle, then a second value.
    const std::string line = "\"a\"\rb\";c";
    record.Reset(2, true);
    // With the flag false the quote before the CR closes the value. What follows up to the
    // delimiter is passed over, and c is still the second value.
    ReadDelimitedValues(line, ';', false, record);
    EXPECT_EQ(record.Value(0), "a");
    EXPECT_EQ(record.Value(1), "c");
    // The same record is used again, so it is reset before the second reading.
    record.Reset(2, true);
    // With the flag true the quote and the CR are text, and the value runs on to the quote before
    // the delimiter.
    ReadDelimitedValues(line, ';', true, record);
    EXPECT_EQ(record.Value(0), "a\"\rb");
    EXPECT_EQ(record.Value(1), "c");
}

// Lines are read in blocks of bytes: quotes, zero bytes and delimiters read alike wherever they
// fall, at a block's edge, in a line's last partial block or in a line shorter than a block.
TEST(Values, ReadAlikeAtEveryPositionInTheLine)
{
    struct TCase {
        std::string Bytes;
        std::vector<std::string> Expected;
    };
    // In the third case blanks follow the closing quote, so the raw value runs from the opening
    // quote to the line's end, and only the blanks before it are dropped. In the eighth a zero
    // byte ends the line before the closing quote, which leaves the raw "\"a".
    const std::vector<TCase> cases {
        { "a;\"b;c\";d", { "a", "b;c", "d" } },
        { "\"a\"\"b\";c", { "a\"b", "c", "" } },
        { "   \"b;c\"  ;d", { "\"b;c\"  ;d", "", "" } },
        { "  \"b;c\";d", { "b;c", "d", "" } },
        { "a\"b;c", { "a\"b", "c", "" } },
        { "\"abc;d", { "\"abc;d", "", "" } },
        { std::string("a;b\0c;d", 7), { "a", "b", "" } },
        { std::string("\"a\0b\";c", 7), { "\"a", "", "" } },
        { " \t a;\tb; c", { "a", "b", "c" } },
        { "1;2;3;4;5", { "1", "2", "3" } },
        { "x;;", { "x", "", "" } },
    };
    TRecordBuffer record;
    for (const TCase& item : cases) {
        // Offsets up to 149 carry the case's bytes across several blocks. At 0 the first value is
        // empty and the line starts with the delimiter.
        for (std::size_t offset = 0; offset < 150; ++offset) {
            const std::string first(offset, 'p');
            const std::string line = first + ";" + item.Bytes;
            // Four columns: one for the filler and three for the case, so of "1;2;3;4;5" the last
            // two values are still ignored.
            record.Reset(4, true);
            ReadDelimitedValues(line, ';', false, record);
            std::vector<std::string> values;
            for (int k = 0; k < record.FieldCount(); ++k)
                values.emplace_back(record.Value(k));
            std::vector<std::string> expected { first };
            expected.insert(expected.end(), item.Expected.begin(), item.Expected.end());
            // Stops at the first mismatch, as a fault could otherwise be reported for most of the
            // 150 offsets.
            ASSERT_EQ(values, expected) << "bytes after " << offset << " others: " << item.Bytes;
        }
    }
}

// The check of a source measures lines without reading their values: what it measures is what
// the reader reads (value count, unquoted lengths with and without trailing spaces, whether a
// value beyond the columns is blank) wherever the delimiters and quotes fall; a zero byte
// leaves the line to the reader.
TEST(Values, LinesMeasureAsTheyRead)
{
    // Written with ';' and changed to the delimiter under test in the loop. They cover blanks,
    // values beyond the columns, quotes that close, double up or stay open, and zero bytes.
    const std::vector<std::string> tails {
        "a;b;c",
        " \t a ;\tb  ; c ",
        "x;;",
        "1;2;3;4;5",
        "1;2;3; ;\t",
        "1;2;3;;z",
        "1;2;3;\"\";\" \"",
        "1;2;3;\"\"\"\"",
        "   ",
        "",
        ";",
        "a;b\"c",
        "\"a;b\";\"c\"\"d \" ;e",
        "  \"q\"  ;r",
        "\"a\"x;b",
        "\"never closed; a ",
        "\"a\"\rb\";c",
        "\"a\"\"",
        std::string("a;b\0c;d", 7),
        std::string("\"a\0b\";c", 7),
    };
    // Fewer than the five values of some tails, so that values beyond the measured columns occur.
    constexpr int Columns = 4;
    TRecordBuffer record;
    TRecordBuffer wide;
    // A blank delimiter (TAB, space) is never skipped as a blank: the tails are read with each.
    for (const char delimiter : { ';', '\t', ' ' }) {
        for (const bool keep : { false, true }) {
            for (std::string tail : tails) {
                // Changes the loop's own copy, so the next delimiter starts again from the ';'
                // form.
                std::replace(tail.begin(), tail.end(), ';', delimiter);
                for (std::size_t offset = 0; offset < 40; ++offset) {
                    for (const bool trim : { false, true }) {
                        for (const bool multiLine : { false, true }) {
                            // A first value of offset bytes moves the rest over the blocks of
                            // sixteen.
                            const std::string line = offset == 0
                                ? tail
                                : std::string(offset - 1, 'p') + std::string(1, delimiter) + tail;
                            // 99 is longer than any line built here (56 bytes at most), so a
                            // length that was not filled in cannot pass for a right one.
                            std::vector<std::size_t> lengths(Columns, 99);
                            TLineMeasure measure;
                            const bool measured = MeasureLine(
                                line, delimiter, multiLine, trim, lengths, measure, '"', {}, keep);
                            // A zero byte must be the one reason for a refusal here; there is then
                            // nothing to compare, and the loop goes on.
                            ASSERT_EQ(measured, line.find('\0') == std::string::npos) << line;
                            if (!measured)
                                continue;
                            // One column more than is measured, so the first value beyond them has
                            // a place too.
                            record.Reset(Columns + 1, true);
                            const int values = ReadDelimitedValues(
                                line, delimiter, multiLine, record, '"', keep);
                            ASSERT_EQ(measure.Values, values) << line;
                            for (int k = 0; k < std::min(values, Columns); ++k) {
                                std::string_view value = record.Value(k);
                                // Applies by hand what MeasureLine was asked to do: trailing
                                // spaces do not count when trim is on. Tabs still count.
                                while (trim && !value.empty() && value.back() == ' ')
                                    value.remove_suffix(1);
                                ASSERT_EQ(lengths[static_cast<std::size_t>(k)], value.size())
                                    << line << " #" << k;
                            }
                            // A line of n bytes has at most n delimiters and so n + 1 values: this
                            // record has room for all of them.
                            wide.Reset(static_cast<int>(line.size()) + 1, true);
                            const int all
                                = ReadDelimitedValues(line, delimiter, multiLine, wide, '"', keep);
                            bool more = false;
                            // With ';' at offset 0, "1;2;3; ;\t" has a lone tab beyond the fourth
                            // column, which is blank and gives false, while the z of "1;2;3;;z"
                            // gives true.
                            for (int k = Columns; k < all; ++k)
                                more = more || !IsBlank(wide.Value(k));
                            ASSERT_EQ(measure.MoreNonBlank, more) << line;
                        }
                    }
                }
            }
        }
    }
    std::vector<std::size_t> lengths(2);
    TLineMeasure measure;
    // With a double quote as the delimiter the line is not measured.
    EXPECT_FALSE(MeasureLine("a\"b", '"', false, false, lengths, measure));
}

// A break inside a value lasts in memory and in the file's bytes, but not through another reading.
TEST(Values, MultiLineValuesAreQuotedAndSplitAgainWhenTheFileIsRead)
{
    TTempDir dir;
    WriteBytes(dir.File("in.csv"), "a=20;b=20\n1;2\n");
    auto table = SourceTable(dir.File("in.csv"));
    table->SetAllowMultiLine(true);
    table->Open();
    table->Edit();
    table->Fields(0).SetAsString("x\r\ny");
    table->Post();
    EXPECT_EQ(CurrentValues(*table), (std::vector<std::string> { "x\r\ny", "2" }));
    // The table is closed before its file is read. The lines end in CR LF afterwards, though the
    // file was written with LF.
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("in.csv")), "a=20;b=20\r\n\"x\r\ny\";2\r\n");
    table->Open();
    // Lines are split before quotes are looked at. The first line, "\"x", is an unclosed quote and
    // stays raw; in the second the quote comes after the y and is plain text.
    EXPECT_EQ(Walk(*table), (Records { { "\"x", "" }, { "y\"", "2" } }));
}

// ---- Header and field definitions ----------------------------------------------------------

struct THeaderCase {
    const char* Name;
    // The header line without its break.
    std::string Line;
    char Delimiter;
    std::vector<std::string> Tokens;
};

void PrintTo(const THeaderCase& value, std::ostream* out)
{
    *out << value.Name;
}

class HeaderTokens : public testing::TestWithParam<THeaderCase> { };

TEST_P(HeaderTokens, SplitAsNames)
{
    EXPECT_EQ(TokenizeHeader(GetParam().Line, GetParam().Delimiter), GetParam().Tokens);
}

// A delimiter ends a name and does not announce another: "a;b;" gives two names, ";;" two empty
// ones, and an empty line none. Trailing blanks stay at this step, as in "b ", and are stripped
// only when the fields are defined. An unclosed quote does not swallow the rest, unlike in a
// value: "\"ab;c" is still split at the delimiter.
INSTANTIATE_TEST_SUITE_P(Table, HeaderTokens,
    testing::Values(THeaderCase { "Plain", "a;b;c", ';', { "a", "b", "c" } },
        THeaderCase { "BlanksAndQuotes", "a; b ;\"c d\"", ';', { "a", "b ", "c d" } },
        THeaderCase { "QuotesInsideName", "a\"b\"c;d", ';', { "a\"b\"c", "d" } },
        THeaderCase { "DelimiterAtEnd", "a;b;", ';', { "a", "b" } },
        THeaderCase { "BlankAtEnd", "a;b; ", ';', { "a", "b" } },
        THeaderCase { "TwoDelimiters", "a;;c", ';', { "a", "", "c" } },
        THeaderCase { "DelimiterBlankDelimiter", "a; ;c", ';', { "a", "", "c" } },
        THeaderCase { "OnlyDelimiters", ";;", ';', { "", "" } },
        // Two quotes inside a quoted name are one, as a name is written with a quote in it.
        THeaderCase { "DoubledQuotesAreOneQuote", "\"a\"\"b\";c", ';', { "a\"b", "c" } },
        THeaderCase { "DoubledQuotesAtTheEnds", "\"\"\"x\"\"\";\"\"\"\"", ';', { "\"x\"", "\"" } },
        THeaderCase { "QuotedDelimiterAfterAPair", "\"a\"\";b\";c", ';', { "a\";b", "c" } },
        THeaderCase { "BytesAfterClosingQuoteDropped", "\"a\" x;b", ';', { "a", "b" } },
        // A stray quote is a character of its name, and the names after it are names.
        THeaderCase { "UnclosedQuote", "\"ab;c", ';', { "\"ab", "c" } },
        THeaderCase {
            "ZeroByteIsNotBlank", std::string("\0a;b", 4), ';', { std::string("\0a", 2), "b" } },
        THeaderCase { "TabDelimitersInARowLeaveAnEmptyName", "a\t\tb\t", '\t', { "a", "", "b" } },
        THeaderCase { "SpaceDelimiterBeforeTheFirstName", " a  b", ' ', { "", "a", "", "b" } },
        THeaderCase { "Empty", "", ';', {} }),
    [](const testing::TestParamInfo<THeaderCase>& info) { return std::string(info.param.Name); });

// Names joined into a line of names read back as they were: quotes, delimiters, blanks inside.
TEST(HeaderTokens, JoinedNamesReadBackAsTheyWere)
{
    // Mixes names that need quoting (a quote, a delimiter, a blank inside) with a plain and a
    // non-ASCII one; reading must undo exactly what joining added.
    const std::vector<std::string> names
        = { "Nota \"x\"", "a;b", "\"", "c d", "Città", "plain", "\"\"q\"\"" };
    EXPECT_EQ(TokenizeHeader(JoinSchema(names, ';', '"'), ';', '"'), names);
}

struct TDefsCase {
    const char* Name;
    std::string Bytes;
    // Runs parallel to Sizes: entry i of both describes field i.
    std::vector<std::string> Names;
    std::vector<int> Sizes;
};

void PrintTo(const TDefsCase& value, std::ostream* out)
{
    *out << value.Name;
}

class FieldDefinitions : public testing::TestWithParam<TDefsCase> { };

TEST_P(FieldDefinitions, NamesAndSizes)
{
    TTempDir dir;
    auto table = OpenSource(dir, GetParam().Bytes);
    EXPECT_EQ(FieldNames(*table), GetParam().Names);
    EXPECT_EQ(FieldSizes(*table), GetParam().Sizes);
    for (int i = 0; i < table->FieldCount(); ++i) {
        // FieldNo counts from 1, while the index counts from 0.
        EXPECT_EQ(table->FieldDefs()[static_cast<std::size_t>(i)].FieldNo, i + 1);
        EXPECT_EQ(table->Fields(i).FieldName(), GetParam().Names[static_cast<std::size_t>(i)]);
        EXPECT_EQ(table->Fields(i).Size(), GetParam().Sizes[static_cast<std::size_t>(i)]);
    }
}

// A field without a valid size takes the length in bytes of the longest line, header included and
// breaks left out: "2;D'Amico\\srl" has 13 bytes, and "prezzo=10;nome" gives nome 14, the size's
// own text included. The byte-order mark is not counted, so "a;b" gives 3. Its literal is split
// because \xBF would otherwise take the following a as one more hex digit. An empty file gets a
// single field, Line, of 250.
INSTANTIATE_TEST_SUITE_P(Table, FieldDefinitions,
    testing::Values(TDefsCase { "LongestLineOfTheFile", "codice;nome\n1;Rossi\n2;D'Amico\\srl\n",
                        { "codice", "nome" }, { 13, 13 } },
        TDefsCase { "BreaksNotCounted", "ab;c\r\n123456\r\n", { "ab", "c" }, { 6, 6 } },
        TDefsCase { "BlanksAroundNamesStripped", " a ;\"b \"\n", { "a", "b" }, { 8, 8 } },
        TDefsCase { "ExplicitSize", "prezzo=10;nome\n", { "prezzo", "nome" }, { 10, 14 } },
        TDefsCase { "SizeWithBlanks", "a= 7 ;b\n", { "a", "b" }, { 7, 7 } },
        TDefsCase { "SizeNotANumber", "a=x;b\n", { "a", "b" }, { 5, 5 } },
        TDefsCase { "SizeMissing", "a=;b\n", { "a", "b" }, { 4, 4 } },
        TDefsCase { "SizeZero", "a=0;b\n", { "a", "b" }, { 0, 5 } },
        TDefsCase { "LargestSize", "a=65535\n", { "a" }, { 65535 } },
        // A size taken from a line is not held to what a schema may write.
        TDefsCase { "LongLineSizesTheFields", "a;b=3\n" + std::string(70000, 'x') + "\n",
            { "a", "b" }, { 70000, 3 } },
        TDefsCase { "BlankNameKeepsItsPlace", "a;;c\n", { "a", "Field2", "c" }, { 4, 4, 4 } },
        TDefsCase { "OnlyDelimiters", ";;;\n1;2\n", { "Field1", "Field2", "Field3" }, { 3, 3, 3 } },
        TDefsCase { "ByteOrderMarkNotInName",
            "\xEF\xBB\xBF"
            "a;b\n",
            { "a", "b" }, { 3, 3 } },
        TDefsCase { "EmptyFile", "", { "Line" }, { 250 } },
        TDefsCase { "BlankFirstLine", "  \n1;2\n", { "Line" }, { 3 } }),
    [](const testing::TestParamInfo<TDefsCase>& info) { return std::string(info.param.Name); });

TEST(FieldDefinitions, ExplicitSizeCutsLongerValues)
{
    TTempDir dir;
    // The 14 digits are cut to the first 10 without an error.
    auto table = OpenSource(dir, "prezzo=10;nome\n12345678901234;x\n");
    EXPECT_EQ(table->FieldByName("prezzo").AsString(), "1234567890");
}

// A table whose values are typed in: its fields take at least the least size asked, whatever
// the file's lines; a size the file gives stays as given.
TEST(FieldDefinitions, TheLeastSizeAskedForWhereTheFileGivesNone)
{
    // The header of the first case has 41 bytes, so 1024 wins. In the second, b keeps its explicit
    // 12. In the third, the line of 2000 is longer than the least size and wins over it.
    const std::pair<std::string, std::vector<int>> cases[] = {
        { "descr,host,port,user,pass,database,dbtype\r\n",
            { 1024, 1024, 1024, 1024, 1024, 1024, 1024 } },
        { "a,b=12\r\n", { 1024, 12 } },
        { "a\r\n" + std::string(2000, 'x') + "\r\n", { 2000 } },
    };
    for (const auto& [bytes, sizes] : cases) {
        TTempDir dir;
        WriteBytes(dir.File("servers.csv"), bytes);
        auto table = ProfileTable(dir.File("servers.csv"));
        // Set before Open, where the sizes of the fields are worked out.
        table->SetMinFieldSize(1024);
        table->Open();
        EXPECT_EQ(FieldSizes(*table), sizes) << bytes.substr(0, 20);
        // Seven sizes mark the case with the profile columns, the one that has a host field.
        if (sizes.size() == 7) {
            // A socket folder longer than the header line, typed into a new profile.
            const std::string folder = "/home/utente/.local/share/rowferry/postgres/15/main/socket";
            table->Append();
            table->FieldByName("host").SetAsString(folder);
            table->Post();
            EXPECT_EQ(table->FieldByName("host").AsString(), folder);
            table->Close();
            // Opened again so that the value comes from the file and not from memory. The path has
            // 58 characters and would have been cut by a field of the header's 41.
            table->Open();
            table->First();
            EXPECT_EQ(table->FieldByName("host").AsString(), folder);
        }
    }
}

// ---- Schema carried between opens ------------------------------------------------------------

// A source table opened on a first file, closed, then opened on a second: what carries over.
std::unique_ptr<TCsvDataSet> OpenOneThenOther(const TTempDir& dir, std::string_view firstBytes,
    std::string_view secondBytes, bool keepFirstOpen = false)
{
    WriteBytes(dir.File("first.csv"), firstBytes);
    WriteBytes(dir.File("second.csv"), secondBytes);
    auto table = SourceTable(dir.File("first.csv"));
    table->Open();
    // For a test that looks at the state left by the first file before it moves on by itself.
    if (keepFirstOpen)
        return table;
    // The file name of an open table cannot be set, so the table is closed first.
    table->Close();
    table->SetFileName(dir.File("second.csv"));
    table->Open();
    return table;
}

// The first open meets an empty file and turns the setting off by itself, with no call from the
// test.
TEST(Schema, EmptyFileSwitchesFirstLineAsSchemaOffUntilSetAgain)
{
    TTempDir dir;
    auto table = OpenOneThenOther(dir, "", "a;b\n1;2\n", true);
    EXPECT_FALSE(table->FirstLineAsSchema());
    EXPECT_TRUE(table->IsEmpty());
    // With no records the table is at its beginning and its end at once.
    EXPECT_TRUE(table->Bof());
    EXPECT_TRUE(table->Eof());
    EXPECT_EQ(table->RecordCount(), 0);
    table->Close();

    // The header is now a record, and the columns are numbered.
    table->SetFileName(dir.File("second.csv"));
    // Nothing has set the option again, so it is still off for the second file.
    table->Open();
    EXPECT_EQ(FieldNames(*table), (std::vector<std::string> { "Field1", "Field2" }));
    EXPECT_EQ(Walk(*table), (Records { { "a", "b" }, { "1", "2" } }));
}

TEST(Schema, EmptyFileKeepsThePreviousColumnsAsItsFirstLine)
{
    TTempDir dir;
    // The second file is empty, but the table still knows the columns of the first, so the option
    // stays on, unlike in the test above.
    auto table = OpenOneThenOther(dir, "nome;\"c d\"\n1;2\n", "");
    EXPECT_TRUE(table->FirstLineAsSchema());
    EXPECT_EQ(FieldNames(*table), (std::vector<std::string> { "nome", "c d" }));
    // The sizes come from the line of names as it would be written: nome;"c d" has 10 bytes,
    // quotes included.
    EXPECT_EQ(FieldSizes(*table), (std::vector<int> { 10, 10 }));
    EXPECT_EQ(table->RecordCount(), 0);
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("second.csv")), "") << "the first line is not a change";

    // The line of names reaches the file only along with a real change, here the added record. The
    // record's empty last value is left out together with its delimiter.
    table->Open();
    table->Append();
    table->Fields(0).SetAsString("x");
    table->Post();
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("second.csv")), "nome;\"c d\"\r\nx\r\n");
}

TEST(Schema, BlankFirstLineUsesThePreviousColumns)
{
    TTempDir dir;
    // The blank line gives no names, so those of the first file serve. It is then read as a record
    // of empty values, which is why the option is expected to be off.
    auto table = OpenOneThenOther(dir, "a;b\n", " \n1;2\n");
    EXPECT_FALSE(table->FirstLineAsSchema());
    EXPECT_EQ(FieldNames(*table), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(Walk(*table), (Records { { "", "" }, { "1", "2" } }));
}

TEST(Schema, JoinQuotesEntriesThatNeedIt)
{
    // A blank, a quote and a delimiter each call for quotes, and a quote inside is doubled. An
    // empty entry among others is written as nothing, so the result ends with the delimiter.
    EXPECT_EQ(JoinSchema({ "a", "b c", "d\"e", "f;g", "" }, ';'), "a;\"b c\";\"d\"\"e\";\"f;g\";");
    // A single empty entry is quoted, which tells it apart from the empty list below.
    EXPECT_EQ(JoinSchema({ "" }, ';'), "\"\"");
    EXPECT_EQ(JoinSchema({}, ';'), "");
}

// ---- Byte-order mark -----------------------------------------------------------------------

TEST(ByteOrderMark, NotPartOfTheFirstValueAndKeptOnWriting)
{
    TTempDir dir;
    const std::string original = "\xEF\xBB\xBF"
                                 "x,y\n1,2\n";
    WriteBytes(dir.File("in.csv"), original);
    // Only the file name is set, so this also checks the defaults: a comma as the delimiter and a
    // first line read as a record.
    TCsvDataSet table;
    table.SetFileName(dir.File("in.csv"));
    table.Open();
    EXPECT_FALSE(table.FirstLineAsSchema());
    EXPECT_EQ(Walk(table), (Records { { "x", "y" }, { "1", "2" } }));
    // Moves to the second record, so that the line next to the mark is not the one edited.
    table.Last();
    table.Edit();
    table.Fields(1).SetAsString("3");
    table.Post();
    table.Close();
    // The mark is still in front, and the untouched first line has also changed its break to CR
    // LF.
    EXPECT_EQ(ReadBytes(dir.File("in.csv")),
        "\xEF\xBB\xBF"
        "x,y\r\n1,3\r\n");
}

} // namespace
