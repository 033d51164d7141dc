// A file read in pieces reads as the whole file read at once: the same records on the same
// lines, the same check, whatever falls on a piece's edge (a quoted value over several lines, a
// stray quote, a CR LF, a character of several bytes) and in every encoding.

#include "table/record_stream.h"
#include "table_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace rowferry::table::test;

namespace {

constexpr std::size_t SmallPiece = 64 << 10;

// Records of every kind an export holds, the first line naming the columns: values with line
// breaks inside quotes (CR LF and LF), doubled quotes, accented letters and the euro sign,
// numbers and dates, blank records, records with fewer or more values, a stray quote, and a
// quoted value too long to be one (its lines read as records of their own).
std::string MixedFile(std::size_t size)
{
    std::string bytes = "codice;note;importo;data\r\n";
    for (int n = 1; bytes.size() < size; ++n) {
        const std::string id = std::to_string(n);
        switch (n % 11) {
        case 0:
            bytes += id + ";\"riga uno\r\nriga \"\"due\"\"\r\nriga tre\";1.234,56;05/12/2026\r\n";
            break;
        case 3:
            bytes += id + ";\"Citt\xC3\xA0 \xE2\x82\xAC\n" + std::string(n % 97, 'x')
                + "\n fine\";12,5;31/01/2025\r\n";
            break;
        case 5:
            bytes += "\r\n";
            break;
        case 7:
            bytes += id + ";solo\r\n";
            break;
        case 8:
            bytes += id + ";a;1;01/01/2020;in pi\xC3\xB9\r\n";
            break;
        default:
            bytes += id + ";caff\xC3\xA8 " + std::string(n % 31, 'y') + ";" + std::to_string(n)
                + ",0" + std::to_string(n % 10) + ";1" + std::to_string(n % 9) + "/0"
                + std::to_string(1 + n % 9) + "/2024\r\n";
        }
        if (n == 4000)
            bytes += id + ";5\" monitor;1;02/02/2022\r\n"; // a quote that never closes
        if (n == 9000) {
            bytes += id + ";\"aperta";
            for (int k = 0; k < 1200; ++k)
                bytes += "\r\nriga " + std::to_string(k) + " di una nota lunga";
            bytes += "\";1;01/01/2021\r\n";
        }
    }
    return bytes;
}

// The UTF-8 text (of characters below U+10000) as UTF-16LE with its mark, or as Windows-1252
// (of the characters it has).
std::string Utf16(std::string_view text)
{
    std::string out = "\xFF\xFE";
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        unsigned code = byte;
        std::size_t length = 1;
        if (byte >= 0xE0) {
            code = ((byte & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6)
                | (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            length = 3;
        } else if (byte >= 0xC0) {
            code = ((byte & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            length = 2;
        }
        out += static_cast<char>(code & 0xFF);
        out += static_cast<char>(code >> 8);
        i += length;
    }
    return out;
}

// Big-endian, without a mark: told by its zero bytes.
std::string Utf16BigEndian(std::string_view text)
{
    std::string out = Utf16(text).substr(2);
    for (std::size_t i = 0; i + 1 < out.size(); i += 2)
        std::swap(out[i], out[i + 1]);
    return out;
}

std::string Windows1252(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 3) == "\xE2\x82\xAC") {
            out += '\x80';
            i += 2;
        } else if (static_cast<unsigned char>(text[i]) == 0xC3) {
            out += static_cast<char>(static_cast<unsigned char>(text[i + 1]) + 0x40);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct TRead {
    std::vector<std::vector<std::string>> Records;
    std::vector<int> Lines;
};

std::unique_ptr<TCsvDataSet> Source(const std::string& path)
{
    auto table = SourceTable(path);
    table->SetEncoding(TTextEncoding::Detect);
    table->SetQuotedLineBreaks(true);
    table->SetReadOnly(true);
    table->SetAllowDuplicateNames(true);
    return table;
}

TRead WholeFile(TCsvDataSet& table)
{
    TRead read;
    for (table.First(); !table.Eof(); table.Next()) {
        read.Records.push_back(CurrentValues(table));
        read.Lines.push_back(table.FileLine());
    }
    return read;
}

TRead Streamed(TRecordStream& stream)
{
    TRead read;
    for (bool more = stream.GoTo(1); more; more = stream.Next()) {
        read.Records.push_back(CurrentValues(stream.Table()));
        read.Lines.push_back(stream.Table().FileLine());
    }
    return read;
}

void ExpectLines(const TSourceCheck::TLines& streamed, const TSourceCheck::TLines& whole,
    const char* what)
{
    EXPECT_EQ(streamed.Count, whole.Count) << what;
    EXPECT_EQ(streamed.First, whole.First) << what;
}

void ExpectSameCheck(const TSourceCheck& streamed, const TSourceCheck& whole)
{
    EXPECT_EQ(streamed.Records, whole.Records);
    EXPECT_EQ(streamed.Encoding.Encoding, whole.Encoding.Encoding);
    EXPECT_EQ(streamed.Encoding.ByteOrderMark, whole.Encoding.ByteOrderMark);
    EXPECT_EQ(streamed.Encoding.FirstInvalidLine, whole.Encoding.FirstInvalidLine);
    EXPECT_EQ(streamed.Encoding.InvalidLines, whole.Encoding.InvalidLines);
    EXPECT_EQ(streamed.Numbers, whole.Numbers);
    ExpectLines(streamed.Blank, whole.Blank, "blank");
    ExpectLines(streamed.MoreValues, whole.MoreValues, "more values");
    ExpectLines(streamed.FewerValues, whole.FewerValues, "fewer values");
    ExpectLines(streamed.InvalidBytes, whole.InvalidBytes, "invalid bytes");
    ExpectLines(streamed.MultiLine, whole.MultiLine, "multi-line");
    ExpectLines(streamed.StrayQuotes, whole.StrayQuotes, "stray quotes");
    ASSERT_EQ(streamed.Columns.size(), whole.Columns.size());
    for (std::size_t k = 0; k < whole.Columns.size(); ++k) {
        const TSourceCheck::TColumn& a = streamed.Columns[k];
        const TSourceCheck::TColumn& b = whole.Columns[k];
        EXPECT_EQ(a.Name, b.Name);
        EXPECT_EQ(a.Size, b.Size) << a.Name;
        EXPECT_EQ(a.Longest, b.Longest) << a.Name;
        EXPECT_EQ(a.LongestLine, b.LongestLine) << a.Name;
        EXPECT_EQ(a.Cut, b.Cut) << a.Name;
        EXPECT_EQ(FormatWords(a.Format), FormatWords(b.Format)) << a.Name;
        EXPECT_EQ(a.Format.ExceptLine, b.Format.ExceptLine) << a.Name;
        EXPECT_EQ(a.Format.ExceptValue, b.Format.ExceptValue) << a.Name;
    }
}

struct TStreamCase {
    const char* Name;
    std::string (*Encode)(std::string_view);
    TTextEncoding Found;
};

std::string AsItIs(std::string_view text)
{
    return std::string(text);
}

void PrintTo(const TStreamCase& value, std::ostream* out)
{
    *out << value.Name;
}

class StreamedFile : public testing::TestWithParam<TStreamCase> { };

} // namespace

TEST_P(StreamedFile, ReadsAsTheWholeFileAtOnce)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteBytes(path, GetParam().Encode(MixedFile(1200 << 10)));

    const auto whole = Source(path);
    whole->Open();
    const TRead expected = WholeFile(*whole);
    const TSourceCheck wholeCheck = whole->CheckRecords();
    const TFieldDefs defs = whole->FieldDefs();
    whole->Close();
    ASSERT_EQ(wholeCheck.Encoding.Encoding, GetParam().Found);
    ASSERT_GT(wholeCheck.StrayQuotes.Count, 0);
    ASSERT_GT(wholeCheck.MultiLine.Count, 1000);

    const auto table = Source(path);
    TRecordStream stream(*table, SmallPiece);
    const TSourceCheck check = stream.Check();
    EXPECT_GT(stream.PieceCount(), 5u);
    EXPECT_EQ(stream.RecordCount(), static_cast<long long>(expected.Records.size()));
    ExpectSameCheck(check, wholeCheck);
    ASSERT_EQ(table->FieldDefs().size(), defs.size());
    for (std::size_t k = 0; k < defs.size(); ++k) {
        EXPECT_EQ(table->FieldDefs()[k].Name, defs[k].Name);
        EXPECT_EQ(table->FieldDefs()[k].Size, defs[k].Size);
    }
    const TRead read = Streamed(stream);
    ASSERT_EQ(read.Records.size(), expected.Records.size());
    for (std::size_t i = 0; i < read.Records.size(); ++i) {
        ASSERT_EQ(read.Records[i], expected.Records[i]) << "record " << i + 1;
        ASSERT_EQ(read.Lines[i], expected.Lines[i]) << "record " << i + 1;
    }
    EXPECT_EQ(stream.EncodingRead().Encoding, GetParam().Found);
}

INSTANTIATE_TEST_SUITE_P(Encodings, StreamedFile,
    testing::Values(TStreamCase { "Utf8", AsItIs, TTextEncoding::Utf8 },
        TStreamCase { "Windows1252", Windows1252, TTextEncoding::Windows1252 },
        TStreamCase { "Utf16", Utf16, TTextEncoding::Utf16LE },
        TStreamCase { "Utf16BigEndian", Utf16BigEndian, TTextEncoding::Utf16BE }),
    [](const auto& info) { return std::string(info.param.Name); });

// Going to a record reads the piece it is in, forward and back.
TEST(StreamedFile, AnyRecordIsReachedAcrossThePieces)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteBytes(path, MixedFile(600 << 10));
    const auto whole = Source(path);
    whole->Open();
    const TRead expected = WholeFile(*whole);
    whole->Close();

    const auto table = Source(path);
    TRecordStream stream(*table, SmallPiece);
    stream.Check();
    ASSERT_GT(stream.PieceCount(), 3u);
    for (long long record = stream.RecordCount(); record >= 1; record -= 997) {
        ASSERT_TRUE(stream.GoTo(record));
        EXPECT_EQ(CurrentValues(stream.Table()), expected.Records[std::size_t(record - 1)]);
        EXPECT_EQ(stream.Table().FileLine(), expected.Lines[std::size_t(record - 1)]);
        EXPECT_EQ(stream.Position(), record);
    }
    EXPECT_FALSE(stream.GoTo(0));
    EXPECT_FALSE(stream.GoTo(stream.RecordCount() + 1));
    ASSERT_TRUE(stream.GoTo(stream.RecordCount()));
    EXPECT_FALSE(stream.Next());
}

// A file without a line of names, an empty one, one of only its line of names.
TEST(StreamedFile, SmallFilesReadAsAWholeOne)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    for (const std::string& bytes : { std::string(), std::string("a;b\r\n"),
             std::string("\xEF\xBB\xBF") + "a;b\r\n1;2\r\n3;\"x\ny\"\x1A" }) {
        WriteBytes(path, bytes);
        const auto whole = Source(path);
        whole->Open();
        const TRead expected = WholeFile(*whole);
        const TSourceCheck wholeCheck = whole->CheckRecords();
        whole->Close();
        const auto table = Source(path);
        TRecordStream stream(*table);
        ExpectSameCheck(stream.Check(), wholeCheck);
        const TRead read = Streamed(stream);
        EXPECT_EQ(read.Records, expected.Records);
        EXPECT_EQ(read.Lines, expected.Lines);
    }
}

// A compressed file (.gz, made by gzip) reads as its content: in pieces and whole, with the
// same records, lines and check as the file itself, and is never written back.
TEST(StreamedFile, ACompressedFileReadsAsItsContent)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteBytes(path, MixedFile(600 << 10));
    ASSERT_EQ(std::system(("gzip -k " + path).c_str()), 0);

    const auto plain = Source(path);
    plain->Open();
    const TRead expected = WholeFile(*plain);
    const TSourceCheck plainCheck = plain->CheckRecords();
    plain->Close();

    const auto whole = Source(path + ".gz");
    whole->SetReadOnly(false);
    whole->Open();
    EXPECT_EQ(WholeFile(*whole).Records, expected.Records);
    ExpectSameCheck(whole->CheckRecords(), plainCheck);
    EXPECT_FALSE(whole->CanModify());
    whole->Close();

    const auto table = Source(path + ".gz");
    TRecordStream stream(*table, SmallPiece);
    ExpectSameCheck(stream.Check(), plainCheck);
    EXPECT_GT(stream.PieceCount(), 3u);
    const TRead read = Streamed(stream);
    EXPECT_EQ(read.Records, expected.Records);
    EXPECT_EQ(read.Lines, expected.Lines);
    ASSERT_TRUE(stream.GoTo(3)); // behind the last piece read: decompressed again
    EXPECT_EQ(CurrentValues(stream.Table()), expected.Records[2]);
}

// A file written by another program after its check is not read as if it were the same.
TEST(StreamedFile, AFileWrittenAfterItsCheckStopsTheReading)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteBytes(path, MixedFile(300 << 10));
    const auto table = Source(path);
    TRecordStream stream(*table, SmallPiece);
    stream.Check();
    ASSERT_GT(stream.PieceCount(), 1u);
    {
        std::ofstream(path, std::ios::binary | std::ios::app) << "1;nuovo;1;01/01/2020\r\n";
    }
    EXPECT_THROW(stream.GoTo(stream.RecordCount()), ESourceChanged);
}
