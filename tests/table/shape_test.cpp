// Files of every shape: the separator, the quote, the line of names and the lines before it found
// from the content, and the records then read as the file means them.

#include "table/csv_format.h"
#include "table/file_shape.h"
#include "table/record_buffer.h"
#include "table_test_util.h"

#include <fstream>
#include <sstream>

using namespace rowferry::table;
using namespace rowferry::table::test;

namespace {

using TFound = TShapeDetection::TDelimiterFound;
using Records = std::vector<std::vector<std::string>>;

TShapeDetection Detect(const std::string& path, const TShapeRequest& request = {})
{
    TShapeSample sample;
    EXPECT_TRUE(ReadShapeSample(path, TTextEncoding::Detect, sample)) << path;
    return DetectShape(sample, request);
}

// The file opened as the import opens a source, in the shape found.
std::unique_ptr<TCsvDataSet> OpenInShape(const std::string& path, const TShapeDetection& found)
{
    auto table = std::make_unique<TCsvDataSet>();
    table->SetFileName(path);
    table->SetReadOnly(true);
    table->SetQuotedLineBreaks(true);
    table->SetEncoding(TTextEncoding::Detect);
    table->SetUnnamedColumnPrefix("colonna_");
    table->SetAllowDuplicateNames(true);
    table->SetShape(found.Shape);
    if (!found.Shape.Header) {
        std::vector<std::string> names;
        for (int k = 1; k <= found.Values; ++k)
            names.push_back("colonna_" + std::to_string(k));
        table->SetSchema(names);
    }
    table->Open();
    return table;
}

struct TShapeCase {
    const char* Name;
    std::string Content;
    TFileShape Shape;
    TFound Found;
    std::vector<std::string> Names;
    Records Read;
};

class Shapes : public ::testing::TestWithParam<TShapeCase> { };

TEST_P(Shapes, AreFoundAndTheRecordsReadUnderTheirColumns)
{
    const TShapeCase& c = GetParam();
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteBytes(path, c.Content);
    const TShapeDetection found = Detect(path);
    EXPECT_EQ(found.Shape.Delimiter, c.Shape.Delimiter);
    EXPECT_EQ(found.Shape.Quote, c.Shape.Quote);
    EXPECT_EQ(found.Shape.Header, c.Shape.Header);
    EXPECT_EQ(found.Shape.SkipLines, c.Shape.SkipLines);
    EXPECT_EQ(found.DelimiterFound, c.Found);
    auto table = OpenInShape(path, found);
    EXPECT_EQ(FieldNames(*table), c.Names);
    EXPECT_EQ(Walk(*table), c.Read);
}

INSTANTIATE_TEST_SUITE_P(Table, Shapes,
    ::testing::Values(
        TShapeCase { "Comma",
            "DATE,TIME,Qty,PRODUCTID\r\n28/01/2018,10:00,3,MG-8769\r\n29/01/2018,11:30,5,"
            "MG-1000\r\n",
            { ',', NoQuote, true, 0 }, TFound::Consistent, { "DATE", "TIME", "Qty", "PRODUCTID" },
            { { "28/01/2018", "10:00", "3", "MG-8769" },
                { "29/01/2018", "11:30", "5", "MG-1000" } } },
        TShapeCase { "Tab", "codice\tnome\n1\tRossi\n2\tBianchi\n", { '\t', NoQuote, true, 0 },
            TFound::Consistent, { "codice", "nome" }, { { "1", "Rossi" }, { "2", "Bianchi" } } },
        TShapeCase { "Pipe", "id|descrizione|prezzo\n1|vite|0.10\n2|dado|0.05\n",
            { '|', NoQuote, true, 0 }, TFound::Consistent, { "id", "descrizione", "prezzo" },
            { { "1", "vite", "0.10" }, { "2", "dado", "0.05" } } },
        TShapeCase { "SingleQuotes",
            "'codice','nome'\n'1','Rossi, Mario'\n'2','Bianchi, Anna'\n'3','Verdi'\n",
            { ',', '\'', true, 0 }, TFound::Consistent, { "codice", "nome" },
            { { "1", "Rossi, Mario" }, { "2", "Bianchi, Anna" }, { "3", "Verdi" } } },
        TShapeCase { "NoHeader", "28/01/2018;MG-8769;3\n29/01/2018;MG-1000;5\n",
            { ';', NoQuote, false, 0 }, TFound::Consistent, { "colonna_1", "colonna_2", "colonna_3" },
            { { "28/01/2018", "MG-8769", "3" }, { "29/01/2018", "MG-1000", "5" } } },
        TShapeCase { "TitleLines",
            "Vendite dicembre 2026\r\n\r\ncodice;nome;importo\r\n1;Rossi;10\r\n2;Bianchi;20\r\n",
            { ';', NoQuote, true, 2 }, TFound::Consistent, { "codice", "nome", "importo" },
            { { "1", "Rossi", "10" }, { "2", "Bianchi", "20" } } },
        TShapeCase { "NamesPeopleWrite",
            "Ragione sociale;Città;;nome;NOME\n1;Milano;x;a;b\n2;Roma;y;c;d\n",
            { ';', NoQuote, true, 0 }, TFound::Consistent,
            { "Ragione sociale", "Città", "colonna_3", "nome", "NOME" },
            { { "1", "Milano", "x", "a", "b" }, { "2", "Roma", "y", "c", "d" } } },
        TShapeCase { "SemicolonWithCommasInValues",
            "codice;nome;importo\n1;Rossi, Mario;1,50\n2;Bianchi, Anna;2,00\n3;Verdi;3\n",
            { ';', NoQuote, true, 0 }, TFound::Consistent, { "codice", "nome", "importo" },
            { { "1", "Rossi, Mario", "1,50" }, { "2", "Bianchi, Anna", "2,00" },
                { "3", "Verdi", "3" } } },
        TShapeCase { "OneColumn", "nome\nRossi\nBianchi\n", { ';', NoQuote, true, 0 },
            TFound::NoneConsistent, { "nome" }, { { "Rossi" }, { "Bianchi" } } },
        TShapeCase { "OneLineOfNames", "codice;nome;importo\n", { ';', NoQuote, true, 0 },
            TFound::Consistent, { "codice", "nome", "importo" }, {} },
        TShapeCase { "OneLineOfData", "1;Rossi;10", { ';', NoQuote, false, 0 }, TFound::Consistent,
            { "colonna_1", "colonna_2", "colonna_3" }, { { "1", "Rossi", "10" } } },
        // A line of names short of a name is no title: it stays the line of names.
        TShapeCase { "HeaderShortOfAName", "a;b;c\n1;2;3;4\n5;6;7;8\n", { ';', NoQuote, true, 0 },
            TFound::Consistent, { "a", "b", "c" }, { { "1", "2", "3" }, { "5", "6", "7" } } },
        // A separator after the last name, over records of text only: still the line of names.
        TShapeCase { "TextUnderNamesWithTrailingSeparator", "a;b;c;\nx;y;z\nu;v;w\nr;s;t\n",
            { ';', NoQuote, true, 0 }, TFound::Consistent, { "a", "b", "c" },
            { { "x", "y", "z" }, { "u", "v", "w" }, { "r", "s", "t" } } },
        // A title of two values over the line of names: the title is skipped.
        TShapeCase { "TitleOfTwoValues",
            "Report,dicembre 2026\ncodice,nome,importo\n1,Rossi,10\n2,Bianchi,20\n3,Verdi,30\n",
            { ',', NoQuote, true, 1 }, TFound::Consistent, { "codice", "nome", "importo" },
            { { "1", "Rossi", "10" }, { "2", "Bianchi", "20" }, { "3", "Verdi", "30" } } },
        // Two separators split every line alike: neither is taken for certain.
        TShapeCase { "TwoEquallyLikely", "a,b|c\nx,y|z\nu,v|w\n", { ';', NoQuote, true, 0 },
            TFound::Tie, { "a,b|c" }, { { "x,y|z" }, { "u,v|w" } } },
        // Double quotes that never close are part of the values.
        TShapeCase { "StrayDoubleQuotes", "codice;misura\n1;\"12 pollici\n2;\"15 pollici\n3;20\n",
            { ';', NoQuote, true, 0 }, TFound::Consistent, { "codice", "misura" },
            { { "1", "\"12 pollici" }, { "2", "\"15 pollici" }, { "3", "20" } } }),
    [](const auto& info) { return std::string(info.param.Name); });

// Files as tools write them (see shapes/make_fixtures.sh): Python's csv module in its dialects and
// LibreOffice Calc's export, each with a value that holds the separator, quotes and a line break.
struct TToolCase {
    const char* File;
    char Delimiter;
};

class ToolFiles : public ::testing::TestWithParam<TToolCase> { };

TEST_P(ToolFiles, AreFoundAsTheyWereWritten)
{
    const std::string path = std::string(ROWFERRY_SHAPES_DIR) + "/" + GetParam().File;
    const TShapeDetection found = Detect(path);
    EXPECT_EQ(found.Shape, (TFileShape { GetParam().Delimiter, '"', true, 0 }));
    EXPECT_EQ(found.DelimiterFound, TFound::Consistent);
    EXPECT_EQ(found.Values, 5);
    auto table = OpenInShape(path, found);
    EXPECT_EQ(FieldNames(*table),
        (std::vector<std::string> {
            "Ragione sociale", "Città", "Data fattura", "Importo (€)", "Note" }));
    const Records read = Walk(*table);
    ASSERT_EQ(read.size(), 6u);
    EXPECT_EQ(read[2],
        (std::vector<std::string> {
            "Caffè Città", "Torino", "11/02/2018", "12,00", "sede; magazzino, retro" }));
    EXPECT_EQ(read[3][4], "nota con \"virgolette\"");
    EXPECT_EQ(read[4][4].substr(0, 4), "riga");
    EXPECT_EQ(read[4][4].substr(read[4][4].size() - 9), "due righe");
}

INSTANTIATE_TEST_SUITE_P(Table, ToolFiles,
    ::testing::Values(TToolCase { "python_excel.csv", ',' },
        TToolCase { "python_excel_tab.tsv", '\t' }, TToolCase { "python_unix.csv", ',' },
        TToolCase { "calc_comma.csv", ',' }, TToolCase { "calc_tab.csv", '\t' }),
    [](const auto& info) {
        std::string name = info.param.File;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// One file of each kind that readers get wrong (see shapes/make_kinds.py): the shape found, what
// is said of it, and the records then read.
struct TKindCase {
    const char* File;
    TFileShape Shape;
    std::vector<std::string> Names;
    std::size_t Records;
    std::vector<std::pair<std::size_t, std::vector<std::string>>> Read; // some records, by index
    TShapeDetection::THeaderFound HeaderFound;
    int RepeatedNames = 0;
    bool StrayQuote = false;
    std::int64_t OtherBlockLine = 0;
};

class Kinds : public ::testing::TestWithParam<TKindCase> { };

TEST_P(Kinds, AreFoundAndReadWhole)
{
    const TKindCase& c = GetParam();
    const std::string path = std::string(ROWFERRY_SHAPES_DIR) + "/" + c.File;
    const TShapeDetection found = Detect(path);
    EXPECT_EQ(found.Shape, c.Shape);
    EXPECT_EQ(found.DelimiterFound, TFound::Consistent);
    EXPECT_EQ(found.HeaderFound, c.HeaderFound);
    EXPECT_EQ(found.RepeatedNames, c.RepeatedNames);
    EXPECT_EQ(found.StrayQuoteInNames, c.StrayQuote);
    EXPECT_EQ(found.OtherBlockLine, c.OtherBlockLine);
    EXPECT_LE(found.Agreeing, found.Lines);
    auto table = OpenInShape(path, found);
    EXPECT_EQ(FieldNames(*table), c.Names);
    const Records read = Walk(*table);
    EXPECT_EQ(read.size(), c.Records);
    for (const auto& [index, record] : c.Read) {
        ASSERT_LT(index, read.size());
        EXPECT_EQ(read[index], record) << "record " << index;
    }
}

using THeader = TShapeDetection::THeaderFound;

INSTANTIATE_TEST_SUITE_P(Table, Kinds,
    ::testing::Values(
        // The first table decides; the second's lines are records of fewer values.
        TKindCase { "stacked.csv", { ',', NoQuote, true, 0 },
            { "Regione", "Provincia", "Comune", "Abitanti", "Superficie" }, 32,
            { { 0, { "Lazio", "RM", "Comune 0", "1000", "10.0" } },
                { 9, { "Lazio", "RM", "Comune 9", "1333", "19.9" } },
                { 11, { "Anno", "Nati", "Morti", "", "" } },
                { 31, { "2019", "519", "419", "", "" } } },
            THeader::TextOverData, 0, false, 13 },
        // Every ';' is inside a quoted value of the comma's reading: no rival of the comma.
        TKindCase { "semicolons_quoted.csv", { ',', '"', true, 0 },
            { "codice", "descrizione", "prezzo", "note" }, 12,
            { { 0, { "0", "vite, dado; rondella 0", "0.50", "nota 0" } },
                { 3, { "3", "vite, dado; rondella 3", "3.50", "" } } },
            THeader::TextOverData },
        TKindCase { "names_twice.csv", { ',', NoQuote, true, 1 },
            { "Site ID", "Diffusion tube", "Mese" }, 6,
            { { 0, { "S00", "20.0", "2019-01" } }, { 5, { "S05", "25.5", "2019-06" } } },
            THeader::TextOverData, 1 },
        // A second table's line of names, the same as the first's, is no reason to doubt it.
        TKindCase { "names_again_below.csv", { ',', NoQuote, true, 0 },
            { "Site ID", "Diffusion tube", "Mese" }, 7,
            { { 3, { "Site ID", "Diffusion tube", "Mese" } },
                { 6, { "S05", "25.5", "2019-06" } } },
            THeader::TextOverData },
        TKindCase { "years_over_amounts.csv", { ',', NoQuote, true, 0 },
            { "Comune", "2019", "2020", "2013-14" }, 8,
            { { 0, { "Comune 0", "0.5", "1.2", "0" } } }, THeader::KindsDiffer },
        TKindCase { "stray_quote_in_names.csv", { ',', '"', true, 0 },
            { "DATE", "TIME", "\"Qty", "PRODUCTID", "ORDER" }, 8,
            { { 0, { "01/01/2018", "10:00", "1", "MG-8000", "ordine" } },
                { 5, { "06/01/2018", "10:05", "6", "MG-8005", "ordine, urgente" } } },
            THeader::TextOverData, 0, true },
        TKindCase { "instrument_spaces.txt", { ' ', NoQuote, true, 23 },
            { "Time", "Abs", "Temp", "Well" }, 30,
            { { 0, { "0", "0.324", "25.0", "A1" } }, { 29, { "870", "0.582", "27.9", "A6" } } },
            THeader::TextOverData },
        // One record in four without its empty last value: the records are alike all the same.
        TKindCase { "ragged_last_values.csv", { ';', NoQuote, true, 0 },
            { "Codice", "Cliente", "Città", "Importo", "Data", "Note" }, 40,
            { { 1, { "1", "Cliente 1", "Roma", "37,01", "02/03/2025", "" } } },
            THeader::TextOverData },
        TKindCase { "notes_before_table.csv", { ';', NoQuote, true, 7 },
            { "codice", "cliente", "data", "importo", "agente", "zona" }, 20,
            { { 0, { "0", "Cliente 0", "01/01/2026", "0,00", "Agente 0", "Nord" } } },
            THeader::TextOverData }),
    [](const auto& info) {
        std::string name = info.param.File;
        name = name.substr(0, name.find('.'));
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// Records that leave out their empty last values, first of the file: they are records of the
// table, however many, not notes before it.
TEST(ShapeDetection, RecordsShortOfTheirLastValuesAreNoNotes)
{
    for (const int shortOnes : { 3, 6, 12 }) {
        std::string content = "codice;nome;citta;importo;note\n";
        for (int i = 0; i < shortOnes; ++i)
            content += std::to_string(i) + ";Cliente " + std::to_string(i) + ";Roma;" +
                std::to_string(i * 7) + ",50\n";
        for (int i = shortOnes; i < 40; ++i)
            content += std::to_string(i) + ";Cliente " + std::to_string(i) + ";Milano;" +
                std::to_string(i * 7) + ",50;nota\n";
        TTempDir dir;
        const std::string path = dir.File("in.csv");
        WriteBytes(path, content);
        const TShapeDetection found = Detect(path);
        EXPECT_EQ(found.Shape, (TFileShape { ';', NoQuote, true, 0 })) << shortOnes;
        EXPECT_EQ(found.Values, 5) << shortOnes;
        auto table = OpenInShape(path, found);
        const Records read = Walk(*table);
        ASSERT_EQ(read.size(), 40u) << shortOnes;
        EXPECT_EQ(read[0], (std::vector<std::string> { "0", "Cliente 0", "Roma", "0,50", "" }));
    }
}

// A ';' file whose first line names the columns as plain identifiers reads as it always has:
// same columns, sizes and records as the source settings without any detection.
TEST(ShapeDetection, ASemicolonFileWithPlainNamesReadsAsBefore)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteBytes(path,
        "codice;nome;note;\r\n1;Rossi;\"a capo\r\nqui\";\r\n2;Bianchi, Anna;;x\r\n"
        "3;\"Verdi; Carlo\";\"12\"\" pollici\"\r\n\r\n4;Neri\r\n");
    const TShapeDetection found = Detect(path);
    EXPECT_EQ(found.Shape, TFileShape {});
    auto before = SourceTable(path);
    before->SetQuotedLineBreaks(true);
    before->SetEncoding(TTextEncoding::Detect);
    before->Open();
    auto now = OpenInShape(path, found);
    EXPECT_EQ(FieldNames(*now), FieldNames(*before));
    EXPECT_EQ(FieldSizes(*now), FieldSizes(*before));
    EXPECT_EQ(Walk(*now), Walk(*before));
}

// What the caller gives is kept; the rest is found for it. Lines given to skip are skipped even
// where they hold records.
TEST(ShapeDetection, WhatIsGivenIsKept)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteBytes(path, "a,b;c\n1,2;3\n4,5;6\n");
    TShapeRequest request;
    request.Delimiter = ',';
    TShapeDetection found = Detect(path, request);
    EXPECT_EQ(found.DelimiterFound, TFound::Given);
    EXPECT_EQ(found.Shape.Delimiter, ',');
    EXPECT_EQ(found.Values, 2);
    request.SkipLines = 1;
    request.Header = false;
    found = Detect(path, request);
    EXPECT_EQ(found.Shape, (TFileShape { ',', NoQuote, false, 1 }));
    auto table = OpenInShape(path, found);
    EXPECT_EQ(Walk(*table), (Records { { "1", "2;3" }, { "4", "5;6" } }));

    // No line skipped, as asked: the second copy of the line of names is a record.
    TShapeRequest none;
    none.SkipLines = 0;
    found = Detect(std::string(ROWFERRY_SHAPES_DIR) + "/names_twice.csv", none);
    EXPECT_EQ(found.Shape.SkipLines, 0);
    EXPECT_EQ(found.RepeatedNames, 0);
    EXPECT_TRUE(found.Shape.Header);
}

// A large file is looked at in parts spread over it, each cut anywhere in a line.
TEST(ShapeDetection, ALargeFileIsSampledThroughout)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    std::string bytes = "id\tdescrizione\tprezzo\n";
    for (int i = 0; bytes.size() < (6u << 20); ++i)
        bytes += std::to_string(i) + "\t\"articolo, n. " + std::to_string(i) + "\"\t"
            + std::to_string(i % 97) + ",50\n";
    WriteBytes(path, bytes);
    const TShapeDetection found = Detect(path);
    EXPECT_FALSE(found.WholeFile);
    EXPECT_EQ(found.Shape, (TFileShape { '\t', '"', true, 0 }));
    EXPECT_EQ(found.Values, 3);
    EXPECT_EQ(found.Agreeing, found.Lines);
    EXPECT_GT(found.Lines, 10000);
}

// The quote character reaches every reader: measured, read, joined over lines, written back.
TEST(QuoteCharacter, SingleQuotesAndNoneReadAndWriteAlike)
{
    TRecordBuffer record;
    record.Reset(3, true);
    EXPECT_EQ(ReadDelimitedValues("'a;b';'it''s';\"x\"", ';', false, record, '\''), 3);
    EXPECT_EQ(record.Value(0), "a;b");
    EXPECT_EQ(record.Value(1), "it's");
    EXPECT_EQ(record.Value(2), "\"x\"");
    record.Reset(3, true);
    EXPECT_EQ(ReadDelimitedValues("\"a;b\";'c'", ';', false, record, NoQuote), 3);
    EXPECT_EQ(record.Value(0), "\"a");
    EXPECT_EQ(record.Value(2), "'c'");
    EXPECT_TRUE(EndsInsideQuotes("1;'open", ';', false, '\''));
    EXPECT_FALSE(EndsInsideQuotes("1;\"open", ';', false, '\''));
    EXPECT_FALSE(EndsInsideQuotes("1;\"open", ';', false, NoQuote));
    std::string line;
    AppendDelimitedValue(line, "it's;", ';', false, '\'');
    AppendDelimitedValue(line, "\"", ';', false, '\'');
    EXPECT_EQ(line, "'it''s;';\";");

    TTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteBytes(path, "'n';'v'\n'1';'due\nrighe'\n'2';'x'\n");
    auto table = SourceTable(path);
    table->SetQuotedLineBreaks(true);
    table->SetQuote('\'');
    table->Open();
    EXPECT_EQ(Walk(*table), (Records { { "1", "due\nrighe" }, { "2", "x" } }));
    table->First();
    table->Edit();
    table->Fields(1).SetAsString("l'uno;l'altro");
    table->Post();
    table->Close();
    EXPECT_EQ(ReadBytes(path), "'n';'v'\r\n1;'l''uno;l''altro'\r\n'2';'x'\r\n");
}

// More lines to skip than the file has: they are all skipped, and a record added goes after them.
// Blank lines ahead of everything, and no line that says where the table begins: the counts
// of the evidence stay whole (found by the fuzz target: more agreeing lines than lines).
TEST(ShapeDetection, BlankLinesFirstKeepTheCountsWhole)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteBytes(path, std::string("\r\ra2;\r\"straA\r\xff\xff\xff\xff\r\xff\xff\xff\r\nx\n6;4\r\r"));
    const TShapeDetection found = Detect(path);
    EXPECT_LE(found.Agreeing, found.Lines);
    EXPECT_GE(found.Values, 1);
}

TEST(SkipLines, AFileShorterThanTheLinesToSkip)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteBytes(path, "titolo\n");
    auto table = SourceTable(path);
    table->SetSchema({ "a", "b" });
    table->SetSkipLines(3);
    table->Open();
    EXPECT_EQ(table->RecordCount(), 0);
    table->Append();
    table->Fields(0).SetAsString("1");
    table->Post();
    table->Close();
    EXPECT_EQ(ReadBytes(path), "titolo\r\n1\r\n");
}

} // namespace
