// A source file as people's tools write it: its encoding found and converted, quoted values
// over several lines, an end-of-file mark, stray quotes, and the check of its records.

#include "table/file_access.h"
#include "table_test_util.h"

#include <algorithm>
#include <atomic>
#include <set>

using namespace rowferry::table::test;
using rowferry::table::ReadChunkSize;
using Records = std::vector<std::vector<std::string>>;

namespace {

// The settings the wizard reads a source with.
std::unique_ptr<TCsvDataSet> WizardSource(const TTempDir& dir, std::string_view bytes)
{
    // Overwrites any in.csv already in the directory, so a second call with the same dir replaces
    // the first call's file. The three settings are made while the table is closed, since Open is
    // what reads the file with them; the table comes back open.
    WriteBytes(dir.File("in.csv"), bytes);
    auto table = SourceTable(dir.File("in.csv"));
    table->SetEncoding(TTextEncoding::Detect);
    table->SetQuotedLineBreaks(true);
    table->Open();
    return table;
}

// Starts from First, so it gives the same list wherever the cursor stood, for instance after Walk;
// it leaves the table at its end.
std::vector<int> FileLines(TLineDataSet& table)
{
    std::vector<int> lines;
    for (table.First(); !table.Eof(); table.Next())
        lines.push_back(table.FileLine());
    return lines;
}

// ---- Encodings -----------------------------------------------------------------------------

struct TDetectCase {
    const char* Name;
    std::string Bytes;
    TTextEncoding Encoding;
    bool Mark;
    std::int64_t FirstInvalidLine;
};

// GoogleTest finds this overload by its argument's type and prints the case's name in a failure
// message; without it the struct would be shown as raw bytes.
void PrintTo(const TDetectCase& value, std::ostream* out)
{
    *out << value.Name;
}

class Detect : public testing::TestWithParam<TDetectCase> { };

TEST_P(Detect, FindsTheEncodingAndTheFirstLineThatIsNotUtf8)
{
    const TDetectCase& item = GetParam();
    const TEncodingDetection found = DetectEncoding(item.Bytes);
    EXPECT_EQ(found.Encoding, item.Encoding);
    EXPECT_EQ(found.ByteOrderMark, item.Mark);
    EXPECT_EQ(found.FirstInvalidLine, item.FirstInvalidLine);
}

// Without a mark, one sequence that is not valid UTF-8 turns the answer to Windows-1252; with the
// UTF-8 mark the answer stays UTF-8 and the bad line is still told. Overlong forms, surrogates and
// a sequence cut by the end of the bytes count as invalid. A literal is split after a hex escape
// when the next character is itself a hex digit: "\xBFa" would be read as one escape. The length
// given to std::string keeps zero bytes that would otherwise end the text.
INSTANTIATE_TEST_SUITE_P(Table, Detect,
    testing::Values(TDetectCase { "Empty", "", TTextEncoding::Utf8, false, 0 },
        TDetectCase { "Ascii", "a;b\r\n1;2\r\n", TTextEncoding::Utf8, false, 0 },
        TDetectCase { "Utf8", "a;b\r\n1;Caff\xC3\xA8\r\n", TTextEncoding::Utf8, false, 0 },
        TDetectCase { "Utf8Mark",
            "\xEF\xBB\xBF"
            "a\r\n",
            TTextEncoding::Utf8, true, 0 },
        TDetectCase { "Utf8MarkWithBadLine",
            "\xEF\xBB\xBF"
            "a\r\nok\r\nx\xFFy\r\n",
            TTextEncoding::Utf8, true, 3 },
        TDetectCase { "Windows1252CrLf", "a;b\r\n1;2\r\n3;Caff\xE8\r\n", TTextEncoding::Windows1252,
            false, 3 },
        TDetectCase { "LoneCrAndLf", "a\rb\n\nc\r\n\xE8", TTextEncoding::Windows1252, false, 5 },
        TDetectCase { "CutSequenceAtTheEnd", "a\n\xC3", TTextEncoding::Windows1252, false, 2 },
        TDetectCase { "Overlong", "\xC0\xAF", TTextEncoding::Windows1252, false, 1 },
        TDetectCase { "Surrogate", "\xED\xA0\x80", TTextEncoding::Windows1252, false, 1 },
        TDetectCase { "Utf16LE",
            "\xFF\xFE"
            "a\0",
            TTextEncoding::Utf16LE, true, 0 },
        TDetectCase { "Utf16BE", "\xFE\xFF\0a", TTextEncoding::Utf16BE, true, 0 },
        TDetectCase { "Utf16LEWithoutMark", std::string("a\0;\0b\0\n\0", 8), TTextEncoding::Utf16LE,
            false, 0 },
        TDetectCase { "Utf16BEWithoutMark", std::string("\0a\0;\0b\0\n", 8), TTextEncoding::Utf16BE,
            false, 0 },
        // Zero characters: no text, whatever else the bytes hold.
        TDetectCase { "Binary",
            std::string("\x7F"
                        "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                16),
            TTextEncoding::Utf8, false, 0 }),
    [](const testing::TestParamInfo<TDetectCase>& info) { return std::string(info.param.Name); });

// The file is read in chunks and checked as it comes: a sequence cut by a chunk's end, or a bad
// byte far into an ASCII file, is judged as in a file read at once.
struct TChunkedDetectCase {
    const char* Name;
    std::size_t At; // where the bytes go, from the start of the file
    std::string Bytes;
    // Expected both from the table, which reads by chunks, and from DetectEncoding given all the
    // bytes at once.
    TTextEncoding Read;
};

void PrintTo(const TChunkedDetectCase& value, std::ostream* out)
{
    *out << value.Name;
}

class DetectAcrossChunks : public testing::TestWithParam<TChunkedDetectCase> { };

TEST_P(DetectAcrossChunks, FindsWhatOneReadFinds)
{
    const TChunkedDetectCase& item = GetParam();
    std::string bytes = "v\n";
    // Fills up to At with short lines and never goes past it: the last piece is cut to what is
    // left. With 5 bytes to go it adds four letters and a line break. The tested bytes therefore
    // begin exactly at offset At.
    while (bytes.size() < item.At)
        bytes += std::string(std::min<std::size_t>(40, item.At - bytes.size() - 1), 'a') + "\n";
    bytes.resize(item.At, 'a');
    // More text follows the tested bytes, so a sequence cut short here is judged by the byte after
    // it and not by the end of the file.
    bytes += item.Bytes + "\nend\n";
    TTempDir dir;
    auto table = WizardSource(dir, bytes);
    EXPECT_EQ(table->EncodingRead().Encoding, item.Read);
    EXPECT_EQ(DetectEncoding(bytes).Encoding, item.Read);
}

// At ReadChunkSize - 1 the first byte of \xC3\xA8 is the last of one chunk and the second opens
// the next; at ReadChunkSize - 2 the three-byte euro sign is split two and one. In
// CutSequenceAtTheChunkEnd a "z" comes where the second byte should be, so the carried byte must
// be found invalid. The last case shows that valid UTF-8 seen earlier does not settle the answer.
INSTANTIATE_TEST_SUITE_P(Table, DetectAcrossChunks,
    testing::Values(TChunkedDetectCase { "SequenceOverTheChunkEnd", ReadChunkSize - 1, "\xC3\xA8",
                        TTextEncoding::Utf8 },
        TChunkedDetectCase {
            "LongSequenceOverTheChunkEnd", ReadChunkSize - 2, "\xE2\x82\xAC", TTextEncoding::Utf8 },
        TChunkedDetectCase {
            "CutSequenceAtTheChunkEnd", ReadChunkSize - 1, "\xC3z", TTextEncoding::Windows1252 },
        TChunkedDetectCase { "BadByteInTheThirdChunk", 2 * ReadChunkSize + 77, "Caff\xE8",
            TTextEncoding::Windows1252 },
        TChunkedDetectCase { "BadByteAfterACrAtTheChunkEnd", ReadChunkSize - 1, "\r\xE8",
            TTextEncoding::Windows1252 },
        TChunkedDetectCase { "BadByteAfterValidOnes", ReadChunkSize + 5,
            "\xC3\xA8\n" + std::string(3000, 'b') + "\xFF", TTextEncoding::Windows1252 }),
    [](const testing::TestParamInfo<TChunkedDetectCase>& info) {
        // This becomes part of the test's name, so each Name must be unique in its suite and hold
        // only letters, digits or underscores.
        return std::string(info.param.Name);
    });

TEST(EncodingNames, EveryEncodingHasANameThatReadsBack)
{
    // The list is written out by hand: an encoding added to the type is checked only once it is
    // added here too.
    for (TTextEncoding encoding :
        { TTextEncoding::Utf8, TTextEncoding::Windows1252, TTextEncoding::Iso8859_1,
            TTextEncoding::Iso8859_15, TTextEncoding::Utf16LE, TTextEncoding::Utf16BE })
        EXPECT_EQ(EncodingFromName(EncodingName(encoding)), encoding) << EncodingName(encoding);
    // Names are read more freely than they are written: these aliases map to the same encodings,
    // and an unknown name gives no value instead of a default.
    EXPECT_EQ(EncodingFromName("cp1252"), TTextEncoding::Windows1252);
    EXPECT_EQ(EncodingFromName("latin9"), TTextEncoding::Iso8859_15);
    EXPECT_EQ(EncodingFromName("EBCDIC"), std::nullopt);
}

// ---- Files as the tools write them ----------------------------------------------------------

struct TSourceCase {
    const char* Name;
    std::string Bytes;
    TTextEncoding Read;
    // Column names and values are expected in UTF-8, whatever encoding the file has.
    std::vector<std::string> Columns;
    Records Expected;
    std::vector<int> Lines; // the file line of each record
};

void PrintTo(const TSourceCase& value, std::ostream* out)
{
    *out << value.Name;
}

class Source : public testing::TestWithParam<TSourceCase> { };

// The names, the values and the file lines are compared apart, so a line break inside a value must
// neither split the record nor shift the line numbers of the records after it.
TEST_P(Source, ReadsAsTheToolMeantIt)
{
    const TSourceCase& item = GetParam();
    TTempDir dir;
    auto table = WizardSource(dir, item.Bytes);
    EXPECT_EQ(table->EncodingRead().Encoding, item.Read);
    EXPECT_EQ(FieldNames(*table), item.Columns);
    EXPECT_EQ(Walk(*table), item.Expected);
    EXPECT_EQ(FileLines(*table), item.Lines);
}

// The spreadsheet's "CSV (separatore: punto e virgola)" on Italian Windows: Windows-1252, CRLF.
const std::string Windows1252Export = "codice;descrizione;prezzo\r\n"
                                      "1;Caff\xE8 Citt\xE0;\x80 2,50\r\n"
                                      "2;\"Perch\xE9 s\xEC; cos\xEC\";\x80 1\r\n";

INSTANTIATE_TEST_SUITE_P(Table, Source,
    testing::Values(TSourceCase { "Windows1252Export", Windows1252Export,
                        TTextEncoding::Windows1252, { "codice", "descrizione", "prezzo" },
                        { { "1", "Caff\xC3\xA8 Citt\xC3\xA0", "\xE2\x82\xAC 2,50" },
                            { "2", "Perch\xC3\xA9 s\xC3\xAC; cos\xC3\xAC", "\xE2\x82\xAC 1" } },
                        { 2, 3 } },
        TSourceCase { "Utf8WithMark",
            "\xEF\xBB\xBF"
            "citt\xC3\xA0;n\r\nRoma;1\r\n",
            TTextEncoding::Utf8, { "citt\xC3\xA0", "n" }, { { "Roma", "1" } }, { 2 } },
        // "Testo Unicode" of a spreadsheet: UTF-16 LE with its mark.
        TSourceCase { "Utf16LEExport",
            std::string("\xFF\xFE"
                        "a\0;\0b\0\r\0\n\0"
                        "1\0;\0\xE8\0\r\0\n\0"
                        "2\0;\0\xAC\x20\r\0\n\0",
                32),
            TTextEncoding::Utf16LE, { "a", "b" }, { { "1", "\xC3\xA8" }, { "2", "\xE2\x82\xAC" } },
            { 2, 3 } },
        // The same without the mark, as some export tools write it: known by its zero bytes.
        TSourceCase { "Utf16LEWithoutMark",
            std::string("a\0;\0b\0\r\0\n\0"
                        "1\0;\0\xE8\0\r\0\n\0"
                        "2\0;\0\xAC\x20\r\0\n\0",
                30),
            TTextEncoding::Utf16LE, { "a", "b" }, { { "1", "\xC3\xA8" }, { "2", "\xE2\x82\xAC" } },
            { 2, 3 } },
        TSourceCase { "Utf16BEWithoutMark",
            std::string("\0c\0;\0d\0\n\0"
                        "1\0;\0x\0\n",
                16),
            TTextEncoding::Utf16BE, { "c", "d" }, { { "1", "x" } }, { 2 } },
        TSourceCase { "Utf16BEExport",
            std::string("\xFE\xFF\0a\0\n\0"
                        "1",
                8),
            TTextEncoding::Utf16BE, { "a" }, { { "1" } }, { 2 } },
        TSourceCase { "CellWithLineBreaks",
            "a;note;b\r\n1;\"riga uno\r\nriga \"\"due\"\"\r\nriga tre\";x\r\n2;semplice;y\r\n",
            TTextEncoding::Utf8, { "a", "note", "b" },
            { { "1", "riga uno\r\nriga \"due\"\r\nriga tre", "x" }, { "2", "semplice", "y" } },
            { 2, 5 } },
        TSourceCase { "BreakRightAfterTheOpeningQuote", "a;b\n1;\"\nx\"\n2;3\n",
            TTextEncoding::Utf8, { "a", "b" }, { { "1", "\nx" }, { "2", "3" } }, { 2, 4 } },
        TSourceCase { "TrailingCtrlZ", "a;b\r\n1;2\r\n\x1A", TTextEncoding::Utf8, { "a", "b" },
            { { "1", "2" } }, { 2 } },
        TSourceCase { "CtrlZWithoutLastBreak", "a;b\r\n1;2\x1A", TTextEncoding::Utf8, { "a", "b" },
            { { "1", "2" } }, { 2 } },
        TSourceCase { "CtrlZInsideIsAByte", "a;b\r\n1;a\x1A\r\n", TTextEncoding::Utf8, { "a", "b" },
            { { "1", "a\x1A" } }, { 2 } },
        // A quote that never closes: its value ends at its own line's end, as without the setting.
        TSourceCase { "StrayQuoteToTheEnd", "a;b\r\n1;\"aperta\r\n2;3\r\n4;5\r\n",
            TTextEncoding::Utf8, { "a", "b" }, { { "1", "\"aperta" }, { "2", "3" }, { "4", "5" } },
            { 2, 3, 4 } },
        // Closing it further on would make a record of too many values.
        TSourceCase { "StrayQuoteClosedTooFar", "a;b\r\n\"1;2\r\n3;4\r\n5;\"6\";7;8\r\n8;9\r\n",
            TTextEncoding::Utf8, { "a", "b" },
            { { "\"1;2", "" }, { "3", "4" }, { "5", "6" }, { "8", "9" } }, { 2, 3, 4, 5 } },
        TSourceCase { "QuotesInsideAValueOpenNothing", "a;b\r\n1;5\" monitor\r\n2;3\r\n",
            TTextEncoding::Utf8, { "a", "b" }, { { "1", "5\" monitor" }, { "2", "3" } },
            { 2, 3 } }),
    [](const testing::TestParamInfo<TSourceCase>& info) { return std::string(info.param.Name); });

TEST(Source, WithoutTheSettingsLinesAndBytesReadAsBefore)
{
    TTempDir dir;
    // With neither setting made, the quoted value ends at its line break and keeps its opening
    // quote, the byte E8 is not converted, and the final 0x1A makes a fourth record with two empty
    // values.
    auto table = OpenSource(dir, "a;b\r\n1;\"x\r\ny\"\r\n\xE8;\x1A\r\n\x1A");
    EXPECT_EQ(
        Walk(*table), (Records { { "1", "\"x" }, { "y\"", "" }, { "\xE8", "" }, { "", "" } }));
    EXPECT_EQ(FileLines(*table), (std::vector<int> { 2, 3, 4, 5 }));
    EXPECT_EQ(table->EncodingRead().Encoding, TTextEncoding::Utf8);
}

// ---- Values as the file has them --------------------------------------------------------------

// A source read with the import's settings: every value byte for byte (or trimmed, when asked),
// empty lines passed over, a blank separator never skipped as a blank.
struct TExactCase {
    const char* Name;
    std::string Bytes;
    char Delimiter;
    // Trimming changes the values only: EdgeLines is the same for both settings, because the check
    // reports blanks at the edges even where reading removes them.
    bool Trim;
    std::vector<std::string> Columns;
    Records Expected;
    std::vector<int> Lines; // the file line of each record
    // Empty lines give no record but are still reported, and they still count in the numbering of
    // the lines after them.
    std::vector<std::int64_t> EmptyLines;
    std::vector<std::int64_t> EdgeLines; // records with values that begin or end with blanks
};

void PrintTo(const TExactCase& value, std::ostream* out)
{
    *out << value.Name;
}

class ExactSource : public testing::TestWithParam<TExactCase> { };

// Each case is read and checked with the same settings, then gets an appended record. This file's
// bytes are not converted, so the table can be changed, unlike one read from another encoding.
TEST_P(ExactSource, ReadsEveryValueWhereTheFileHasIt)
{
    const TExactCase& item = GetParam();
    TTempDir dir;
    WriteBytes(dir.File("in.csv"), item.Bytes);
    auto table = SourceTable(dir.File("in.csv"));
    table->SetDelimiter(item.Delimiter);
    table->SetQuotedLineBreaks(true);
    // The prefix is followed by the column's position, not by a count of unnamed columns: in
    // TabEmptyNames the first and third names are empty and become colonna_1 and colonna_3.
    table->SetUnnamedColumnPrefix("colonna_");
    table->SetKeepBlanks(!item.Trim);
    table->SetSkipEmptyLines(true);
    table->Open();
    EXPECT_EQ(FieldNames(*table), item.Columns);
    EXPECT_EQ(Walk(*table), item.Expected);
    EXPECT_EQ(FileLines(*table), item.Lines);
    const TSourceCheck check = table->CheckRecords();
    EXPECT_EQ(check.Records, static_cast<std::int64_t>(item.Expected.size()));
    EXPECT_EQ(check.EmptyLines.First, item.EmptyLines);
    EXPECT_EQ(check.EdgeBlanks.First, item.EdgeLines);
    // Holds for the case with a line of one blank under two columns as well: that line is a
    // record, yet it is not counted as one with too few values.
    EXPECT_EQ(check.FewerValues.Count, 0);
    // A record appended after a gap gets a number of its own.
    table->Append();
    table->Post();
    std::vector<int> numbers;
    for (table->First(); !table->Eof(); table->Next())
        numbers.push_back(table->RecNo());
    // The set drops repeated numbers, so equal sizes mean that no two records share one.
    EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()).size(), numbers.size());
}

INSTANTIATE_TEST_SUITE_P(Table, ExactSource,
    testing::Values(
        // As Python's csv writes excel-tab and a spreadsheet exports TAB: empty cells at the
        // start, in the middle and at the end of records and of the line of names.
        TExactCase { "TabEmptyValues", "a\tb\tc\n1\t\t3\n4\t5\t\n\t\t9\n", '\t', false,
            { "a", "b", "c" }, { { "1", "", "3" }, { "4", "5", "" }, { "", "", "9" } },
            { 2, 3, 4 }, {}, {} },
        TExactCase { "TabEmptyNames", "\tb\t\td\r\n1\t2\t3\t4\r\n", '\t', false,
            { "colonna_1", "b", "colonna_3", "d" }, { { "1", "2", "3", "4" } }, { 2 }, {},
            {} },
        TExactCase { "SpaceSeparated", "a b c\n1  3\n 5 6\n", ' ', false, { "a", "b", "c" },
            { { "1", "", "3" }, { "", "5", "6" } }, { 2, 3 }, {}, {} },
        TExactCase { "BlanksKept", "a;b;c\n  lead;trail  ;\"qtrail  \"\n   ;\tx;\" q \"\n", ';',
            false, { "a", "b", "c" },
            { { "  lead", "trail  ", "qtrail  " }, { "   ", "\tx", " q " } }, { 2, 3 }, {},
            { 2, 3 } },
        TExactCase { "BlanksTrimmedWhenAsked",
            "a;b;c\n  lead;trail  ;\"qtrail  \"\n   ;\tx;\" q \"\n", ';', true, { "a", "b", "c" },
            { { "lead", "trail", "qtrail" }, { "", "x", " q" } }, { 2, 3 }, {}, { 2, 3 } },
        TExactCase { "EmptyLinesAreNoRecords", "a;b\n\n1;2\r\n\r\n\r\n3;4\n\n", ';', false,
            { "a", "b" }, { { "1", "2" }, { "3", "4" } }, { 3, 6 }, { 2, 4, 5, 7 },
            {} },
        TExactCase { "EmptyLinesAfterTheNames", "a;b\n\n1;\"x\n\ny\"\n \n;\n\n", ';', false,
            { "a", "b" }, { { "1", "x\n\ny" }, { " ", "" }, { "", "" } }, { 3, 6, 7 },
            { 2, 8 }, { 6 } }),
    [](const testing::TestParamInfo<TExactCase>& info) { return std::string(info.param.Name); });

// The profile file keeps its reading: blanks trimmed, an empty line a record.
TEST(ExactSource, TheProfileFileReadsAsBefore)
{
    TTempDir dir;
    // The blank inside the quotes of "x " is trimmed as well, and so is the tab before y.
    WriteBytes(dir.File("servers.csv"), "descr,host\r\n  Prova , h \r\n\r\n\"x \",\ty\r\n");
    auto table = ProfileTable(dir.File("servers.csv"));
    table->Open();
    EXPECT_EQ(Walk(*table), (Records { { "Prova", "h" }, { "", "" }, { "x", "y" } }));
}

TEST(Source, AConvertedFileIsNeverWrittenBack)
{
    TTempDir dir;
    auto table = WizardSource(dir, Windows1252Export);
    // The table holds UTF-8 while the file holds Windows-1252, so Edit must be refused; the bytes
    // are compared after Close to show that closing writes nothing either.
    EXPECT_FALSE(table->CanModify());
    EXPECT_THROW(table->Edit(), EDatabaseError);
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("in.csv")), Windows1252Export);
}

TEST(Source, AChosenEncodingWinsOverWhatTheBytesSuggest)
{
    TTempDir dir;
    // The byte A4 is the currency sign in Windows-1252 and the euro sign in ISO 8859-15. Read as
    // UTF-8 it is invalid on its own and stays as it is.
    WriteBytes(dir.File("in.csv"), "a\r\n\xA4\r\n");
    auto table = SourceTable(dir.File("in.csv"));
    for (const auto& [encoding, value] : { std::pair { TTextEncoding::Windows1252, "\xC2\xA4" },
             std::pair { TTextEncoding::Iso8859_15, "\xE2\x82\xAC" },
             std::pair { TTextEncoding::Utf8, "\xA4" } }) {
        // The encoding is changed only while the table is closed, so each Open reads the same file
        // afresh.
        table->SetEncoding(encoding);
        table->Open();
        EXPECT_EQ(Walk(*table), (Records { { value } })) << EncodingName(encoding);
        table->Close();
    }
}

TEST(Source, AnOpenCanBeCancelledAndLeavesTheTableClosed)
{
    TTempDir dir;
    std::string bytes = "a;b\n";
    // Eight MiB, so that the progress function is called at least twice before the file is read to
    // its end.
    while (bytes.size() < (8u << 20))
        bytes += "1;valore\n";
    WriteBytes(dir.File("in.csv"), bytes);
    auto table = SourceTable(dir.File("in.csv"));
    std::uint64_t last = 0;
    int calls = 0;
    table->SetOpenProgress([&](std::uint64_t done, std::uint64_t total) {
        EXPECT_LE(done, total);
        last = done;
        // Returning false cancels the open. The first call gives 1 < 2 and goes on; the second
        // gives 2 < 2 and stops it.
        return ++calls < 2;
    });
    EXPECT_THROW(table->Open(), EOpenCancelled);
    EXPECT_FALSE(table->Active());
    EXPECT_LT(last, bytes.size());
    // An empty function takes the callback away. Left in place it would return false at once,
    // since calls is already 2, and cancel this open too.
    table->SetOpenProgress({});
    table->Open();
    // The line of names takes 4 bytes and each "1;valore\n" takes 9, so the size gives the number
    // of records.
    EXPECT_EQ(table->RecordCount(), static_cast<int>((bytes.size() - 4) / 9));
}

TEST(Source, AFilePreparedAsideLeavesTheOpenTableAsItIs)
{
    TTempDir dir;
    auto table = WizardSource(dir, "a\r\nvecchio\r\n");
    WriteBytes(dir.File("new.csv"), "b;c\r\n\xE8;\"x\r\ny\"\r\n");
    // Reads the other file while the table stays open on the first. The walk after it must still
    // give the old record, and a failed preparation of a missing file must not spoil the one
    // already made.
    auto prepared = table->PrepareOpen(dir.File("new.csv"), TTextEncoding::Detect);
    EXPECT_EQ(Walk(*table), (Records { { "vecchio" } }));
    EXPECT_THROW(
        table->PrepareOpen(dir.File("missing.csv"), TTextEncoding::Detect), EDatabaseError);
    table->Close();
    // The prepared file is taken over in this order: close the old one, set the new name, then
    // open with what was prepared.
    table->SetFileName(dir.File("new.csv"));
    table->Open(prepared);
    EXPECT_EQ(FieldNames(*table), (std::vector<std::string> { "b", "c" }));
    EXPECT_EQ(Walk(*table), (Records { { "\xC3\xA8", "x\r\ny" } }));
    EXPECT_EQ(table->EncodingRead().Encoding, TTextEncoding::Windows1252);
}

// Files are read in chunks of 2 MiB: characters cut by a chunk's end are still UTF-8.
TEST(Source, UtfEightAcrossTheChunksOfALargeFile)
{
    TTempDir dir;
    std::string bytes = "a\n";
    // Each line is 11 bytes: characters of three, two and four bytes, an x and the break. After
    // the 2-byte header, the second chunk's end at 4194304 falls 2 bytes into a line, since
    // 4194302 = 11 * 381300 + 2, and so cuts the euro sign.
    while (bytes.size() < (5u << 20))
        bytes += "\xE2\x82\xAC\xC3\xA8\xF0\x9F\x98\x80x\n";
    auto table = WizardSource(dir, bytes);
    EXPECT_EQ(table->EncodingRead().Encoding, TTextEncoding::Utf8);
    EXPECT_EQ(table->EncodingRead().InvalidLines, 0);
    table->Close();
    // One bad byte at the very end changes the answer for the whole file, although all the chunks
    // before it were valid UTF-8.
    WriteBytes(dir.File("in.csv"), bytes + "\xE8\n");
    table->Open();
    EXPECT_EQ(table->EncodingRead().Encoding, TTextEncoding::Windows1252);
    EXPECT_EQ(table->EncodingRead().FirstInvalidLine, table->RecordCount() + 1);
}

// A large file is split chunk by chunk as it is read: values over
// several lines, CR LF pairs, characters and quotes cut by any chunk's end read as in a small
// file. The group's length is odd, so that the chunks end at every place in it.
TEST(Source, ALargeFileReadsAsItsPartsAlone)
{
    const std::string header = "a;note;b\r\n";
    const std::string group = "1;\"riga uno\r\nriga \"\"due\"\"\r\nriga tre\";x\r\n"
                              "2;Citt\xC3\xA0 \xE2\x82\xAC;\"y\"\r"
                              "3;5\" monitor;\"\n\"\n";
    TTempDir dir;
    const auto small = WizardSource(dir, header + group);
    const Records groupRecords = Walk(*small);
    const std::vector<int> groupLines = FileLines(*small);
    ASSERT_EQ(groupRecords.size(), 3u);
    std::string bytes = header;
    Records expected;
    std::vector<int> lines;
    for (int n = 0; bytes.size() < 5 * ReadChunkSize; ++n) {
        bytes += group;
        expected.insert(expected.end(), groupRecords.begin(), groupRecords.end());
        // Each repetition moves the lines down by six: the second group's records begin at 8, 11
        // and 12.
        for (const int line : groupLines)
            lines.push_back(line + n * 6);
    }
    auto table = WizardSource(dir, bytes);
    EXPECT_EQ(table->EncodingRead().Encoding, TTextEncoding::Utf8);
    EXPECT_EQ(table->RecordCount(), static_cast<int>(expected.size()));
    // Compared inside EXPECT_TRUE, so a failure does not print the records.
    EXPECT_TRUE(Walk(*table) == expected);
    EXPECT_TRUE(FileLines(*table) == lines);
}

TEST(Source, ALineLongerThan16MiBReadsWhole)
{
    TTempDir dir;
    // The column size of 4, given in the names as a=4, cuts this 17 MiB value to "xxxx". That
    // "tail" is still read shows that the rest of the line was gone through to its separator.
    const std::string longValue(17u << 20, 'x');
    auto table = OpenSource(dir, "a=4;b=4\n" + longValue + ";tail\n1;2\n");
    EXPECT_EQ(Walk(*table), (Records { { "xxxx", "tail" }, { "1", "2" } }));
}

// ---- The check -----------------------------------------------------------------------------

TEST(Check, NamesWhatAnImportWouldTripOverWithItsLines)
{
    TTempDir dir;
    auto table = WizardSource(dir,
        "\xEF\xBB\xBF"
        "codice=4;nome;prezzo\r\n" // 1
        "1;Rossi;3\r\n" // 2
        "\r\n" // 3
        "2;Bianchi\r\n" // 4
        "3;Verdi;4;extra\r\n" // 5
        "4;Neri;5;\r\n" // 6
        "123456;D\xE8;6\r\n" // 7
        "5;\"a capo\r\nqui\";7\r\n" // 8-9
        "6;\"aperta;8\r\n" // 10
        "7;x;9;;altro\r\n"); // 11
    const TSourceCheck check
        = table->CheckRecords([](std::string_view name) { return name != "nome"; });
    EXPECT_EQ(check.Records, 9);
    EXPECT_EQ(check.Encoding.Encoding, TTextEncoding::Utf8);
    EXPECT_EQ(check.Encoding.FirstInvalidLine, 7);
    const auto lines = [](const TSourceCheck::TLines& found) {
        return std::pair { found.Count, found.First };
    };
    using L = std::pair<std::int64_t, std::vector<std::int64_t>>;
    EXPECT_EQ(lines(check.Blank), (L { 1, { 3 } }));
    EXPECT_EQ(lines(check.FewerValues), (L { 2, { 4, 10 } }));
    EXPECT_EQ(lines(check.MoreValues), (L { 2, { 5, 11 } }));
    EXPECT_EQ(lines(check.InvalidBytes), (L { 1, { 7 } }));
    EXPECT_EQ(lines(check.MultiLine), (L { 1, { 8 } }));
    EXPECT_EQ(lines(check.StrayQuotes), (L { 1, { 10 } }));
    ASSERT_EQ(check.Columns.size(), 3u);
    EXPECT_EQ(check.Columns[0].Size, 4);
    // Measured before the cut: "123456" has 6 bytes in a column of 4, so it is the longest value
    // and also the one counted in Cut.
    EXPECT_EQ(check.Columns[0].Longest, 6u);
    EXPECT_EQ(check.Columns[0].LongestLine, 7);
    EXPECT_EQ(check.Columns[0].Cut, 1);
    EXPECT_EQ(check.Columns[1].Longest, std::string("a capo\r\nqui").size());
    EXPECT_EQ(check.Columns[1].LongestLine, 8);
    EXPECT_EQ(check.Columns[1].Cut, 0);
    EXPECT_TRUE(check.Columns[0].NameAccepted);
    EXPECT_FALSE(check.Columns[1].NameAccepted);
}

// A source of millions of lines is checked in parts at once: put together, they tell what one
// pass would, the earliest lines first and the first of the longest values where two parts
// hold one as long.
TEST(Check, ALargeSourceReportsAsOnePass)
{
    constexpr int Lines = 2'300'000;
    std::string bytes = "a=4;b\n";
    bytes.reserve(Lines * 6);
    for (int line = 2; line <= Lines; ++line) {
        if (line == 3 || line == 1'500'000)
            bytes += "\n";
        else if (line == 10 || line == 2'000'000)
            bytes += "7\n";
        else if (line == 1'600'000)
            bytes += "7;x;more\n";
        else if (line == 500 || line == 1'900'000)
            bytes += "1234567;y\n";
        else if (line == 2'200'000)
            bytes += "12345;yyyyy\n";
        else
            bytes += "7;x\n";
    }
    TTempDir dir;
    auto table = WizardSource(dir, bytes);
    std::vector<std::uint64_t> told;
    const TSourceCheck check
        = table->CheckRecords({}, [&](std::uint64_t done, std::uint64_t total) {
              // Appends without a lock, so it counts on the calls never overlapping, even when the
              // parts are checked at once.
              told.push_back(done);
              // A wrong total returns false, which cancels the check and makes the expectation on
              // Cancelled fail.
              return total == Lines - 1;
          });
    EXPECT_FALSE(check.Cancelled);
    EXPECT_EQ(check.Records, Lines - 1);
    using L = std::pair<std::int64_t, std::vector<std::int64_t>>;
    const auto lines = [](const TSourceCheck::TLines& found) {
        return std::pair { found.Count, found.First };
    };
    EXPECT_EQ(lines(check.Blank), (L { 2, { 3, 1'500'000 } }));
    EXPECT_EQ(lines(check.FewerValues), (L { 2, { 10, 2'000'000 } }));
    EXPECT_EQ(lines(check.MoreValues), (L { 1, { 1'600'000 } }));
    ASSERT_EQ(check.Columns.size(), 2u);
    EXPECT_EQ(check.Columns[0].Longest, 7u);
    EXPECT_EQ(check.Columns[0].LongestLine, 500);
    EXPECT_EQ(check.Columns[0].Cut, 3);
    EXPECT_EQ(check.Columns[1].Longest, 5u);
    EXPECT_EQ(check.Columns[1].LongestLine, 2'200'000);
    ASSERT_FALSE(told.empty());
    // What is reported as done never goes back, whichever part gets ahead.
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));

    // Stopped after its first news, it says so and has not gone through every record.
    const TSourceCheck stopped
        = table->CheckRecords({}, [](std::uint64_t done, std::uint64_t) { return done == 0; });
    EXPECT_TRUE(stopped.Cancelled);
    EXPECT_LT(stopped.Records, Lines - 1);
}

TEST(Check, InvalidBytesOfAConvertedFileAreNamedOnTheirOwnLine)
{
    TTempDir dir;
    // 0x81 has no character in Windows-1252: it stays as it is.
    auto table = WizardSource(dir, "a;b\r\n1;\"x\r\ny\x81\"\r\n2;\xE8\r\n");
    EXPECT_EQ(table->EncodingRead().Encoding, TTextEncoding::Windows1252);
    EXPECT_EQ(Walk(*table), (Records { { "1", "x\r\ny\x81" }, { "2", "\xC3\xA8" } }));
    const TSourceCheck check = table->CheckRecords();
    EXPECT_EQ(check.InvalidBytes.Count, 1);
    EXPECT_EQ(check.InvalidBytes.First, (std::vector<std::int64_t> { 3 }));
}

TEST(Check, AsStringViewReadsWhatAsStringReads)
{
    TTempDir dir;
    // The doubled quotes must be read as single ones, so the view cannot simply point at the
    // value's bytes as the file has them. The same value is compared again after reopening without
    // trimming, where its last blank matters.
    auto table = WizardSource(dir, "a;b\r\n x ;\"y \"\"z\"\" \"\r\n");
    table->First();
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(std::string(table->Fields(k).AsStringView()), table->Fields(k).AsString());
    table->Close();
    table->SetTrimSpace(false);
    table->Open();
    EXPECT_EQ(std::string(table->Fields(1).AsStringView()), table->Fields(1).AsString());
}

} // namespace
