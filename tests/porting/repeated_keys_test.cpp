// The file's repeated keys, found with every key held in memory and, with a budget of a few
// bytes, through sorted runs in scratch files merged in steps: the same lines either way, over
// the whole table and over the file read in small pieces.

#include "porting/keyed_import.h"
#include "table/csv_dataset.h"
#include "table/record_stream.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <stdexcept>
#include <unistd.h>

using namespace porting;
namespace fs = std::filesystem;

namespace {

// A folder of its own for the test's files, and the folder the scratch files go to (TMPDIR).
class RepeatedKeys : public ::testing::Test {
protected:
    // Points TMPDIR at an empty folder of the test's own, so that whatever the check leaves behind
    // can be seen there.
    void SetUp() override
    {
        // Asked for before TMPDIR is changed, so the folder lies in the usual temporary place. The
        // process id keeps test processes running side by side apart.
        Folder = fs::temp_directory_path() / ("rf_repeated_keys_" + std::to_string(::getpid()));
        Scratch = Folder / "tmp";
        // Makes Folder as well, being the parent of Scratch.
        fs::create_directories(Scratch);
        // The value is copied into a string because the pointer from getenv may no longer hold
        // after setenv.
        if (const char* old = std::getenv("TMPDIR"))
            OldTmp = old;
        ::setenv("TMPDIR", Scratch.c_str(), 1);
    }
    void TearDown() override
    {
        // A variable that was not set before is removed and not set to an empty text, so later
        // tests find the environment as it was.
        if (OldTmp)
            ::setenv("TMPDIR", OldTmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(Folder);
    }

    // What one check gave: the problem lines, and how many sorted runs it wrote to scratch files.
    // Runs stays 0 when the keys fitted in memory.
    struct TLines {
        std::vector<std::string> Lines;
        long long Runs = 0;
    };
    // The check over `text` (';', a line of names) by the key's columns, the first `integers`
    // of them integers, through the table (pieceBytes 0) or a stream of such pieces.
    TLines Check(const std::string& text, const std::vector<std::size_t>& key, std::size_t integers,
        long long firstRecord, const RepeatedKeyLimits& limits, std::size_t pieceBytes)
    {
        // Each call writes over the same file, so a case must not count on the text of the one
        // before.
        const std::string path = (Folder / "chiavi.csv").string();
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the table reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        TCsvDataSet table;
        table.SetDelimiter(';');
        table.SetFirstLineAsSchema(true);
        table.SetReadOnly(true);
        // Needed for the cells that span two lines; the line numbers expected by the tests count
        // such breaks.
        table.SetQuotedLineBreaks(true);
        table.SetFileName(path);
        // Declared outside the branches because records is built over the table or the stream and
        // both are still used below. In this order records is destroyed first, then the stream,
        // then the table.
        std::unique_ptr<TRecordStream> stream;
        std::unique_ptr<ImportRecords> records;
        if (pieceBytes == 0) {
            table.Open();
            records = TableRecords(table);
        } else {
            // The table is set up but not opened here. The stream reads it in pieces, and its
            // Check comes before the records and the field names are asked for.
            stream = std::make_unique<TRecordStream>(table, pieceBytes);
            stream->Check();
            records = StreamRecords(*stream);
        }
        std::vector<std::string> names;
        for (int i = 0; i < table.FieldCount(); ++i)
            names.push_back(table.Fields(i).FieldName());
        std::vector<ImportColumn> columns = ImportColumns(names);
        KeyPlan plan;
        // The check needs the mode and the key. Key holds column positions, not names, so it
        // indexes names and columns alike.
        plan.Server = Dialect::PostgreSQL;
        plan.Mode = TableMode::Upsert;
        plan.Columns = names;
        plan.Key = key;
        // An integer column makes keys compare as numbers, so 007 and 7 are the same key. Left as
        // text they would be two.
        for (std::size_t k = 0; k < integers; ++k)
            columns[key[k]].Convert = TValueKind::Integer;
        TLines out;
        // The count of runs comes back through the last argument, beside the lines.
        out.Lines = DuplicateKeyProblems(*records, columns, plan, firstRecord, limits, &out.Runs);
        return out;
    }
    // Asked after every check, since scratch files must be gone once the lines are returned,
    // whether or not runs were merged.
    bool ScratchEmpty() const { return fs::is_empty(Scratch); }

    fs::path Folder;
    fs::path Scratch;
    // Empty when TMPDIR was not set at all, which TearDown needs to tell from a variable set to
    // nothing.
    std::optional<std::string> OldTmp;
};

// A run for every key or two, two runs merged at a time: many steps.
const RepeatedKeyLimits Tiny { 1, 2 };

// Both sources, both paths: the lines expected, and runs only on the tiny budget.
#define EXPECT_LINES(text, key, integers, first, expected)                                         \
    for (const std::size_t piece : { std::size_t(0), std::size_t(64) })                            \
        for (const bool tiny : { false, true }) {                                                  \
            const TLines got                                                                       \
                = Check(text, key, integers, first, tiny ? Tiny : RepeatedKeyLimits {}, piece);    \
            EXPECT_EQ(got.Lines, expected) << "piece " << piece << (tiny ? " tiny" : "");          \
            EXPECT_EQ(got.Runs > 0, tiny) << piece;                                                \
            EXPECT_TRUE(ScratchEmpty());                                                           \
        }

TEST_F(RepeatedKeys, TheSameLinesHeldOrMergedFromScratchFiles)
{
    using Lines = std::vector<std::string>;
    const std::string many = [] {
        std::string text = "codice;nome\n";
        for (int i = 1; i <= 9; ++i)
            text += "K;n" + std::to_string(i) + "\n";
        return text + "Z;fine\n";
    }();
    const struct {
        const char* What;
        std::string Text;
        std::vector<std::size_t> Key;
        std::size_t Integers;
        long long First;
        Lines Expected;
    } cases[] = {
        { "none", "codice;nome\nA;1\nB;2\nC;3\n", { 0 }, 0, 1, {} },
        { "at the start", "codice;nome\nA;1\nA;2\nB;3\nC;4\n", { 0 }, 0, 1,
            { "Riga 3 del file: la chiave (codice = 'A') è già quella della riga 2." } },
        { "in the middle, a cell on two lines before it",
            "codice;nome\nA;\"due\nrighe\"\nB;2\nA;3\nC;4\n", { 0 }, 0, 1,
            { "Riga 5 del file: la chiave (codice = 'A') è già quella della riga 2." } },
        { "at the end", "codice;nome\nA;1\nB;2\nC;3\nB;4\n", { 0 }, 0, 1,
            { "Riga 5 del file: la chiave (codice = 'B') è già quella della riga 3." } },
        { "more than five", many, { 0 }, 0, 1,
            { "Riga 3 del file: la chiave (codice = 'K') è già quella della riga 2.",
                "Riga 4 del file: la chiave (codice = 'K') è già quella della riga 2.",
                "Riga 5 del file: la chiave (codice = 'K') è già quella della riga 2.",
                "Riga 6 del file: la chiave (codice = 'K') è già quella della riga 2.",
                "Riga 7 del file: la chiave (codice = 'K') è già quella della riga 2.",
                "Altri 3 record hanno la chiave di un record precedente." } },
        { "composite", "codice;anno;nome\n1;2025;a\n1;2026;b\n2;2025;c\n1;2026;d\n", { 0, 1 }, 0, 1,
            { "Riga 5 del file: la chiave (codice = '1', anno = '2026') è già quella della riga "
              "3." } },
        { "numbers as the server holds them", "codice;nome\n007;a\n8;b\n7;c\n+8;d\n", { 0 }, 1, 1,
            { "Riga 4 del file: la chiave (codice = '7') è già quella della riga 2.",
                "Riga 5 del file: la chiave (codice = '+8') è già quella della riga 3." } },
        { "odd bytes: text keys compare byte for byte",
            "codice;nome\n\"x;y\";1\n\"x\ny\";2\n\"a\"\"b\";3\nx;4\n\xc3\xa8;5\n\"x\ny\";"
            "6\n\"a\"\"b\";7\n"
            "\xc3\xa8;8\n\"x;y\";9\n",
            { 0 }, 0, 1,
            { "Riga 8 del file: la chiave (codice = 'x\ny') è già quella della riga 3.",
                "Riga 10 del file: la chiave (codice = 'a\"b') è già quella della riga 5.",
                "Riga 11 del file: la chiave (codice = '\xc3\xa8') è già quella della riga 7.",
                "Riga 12 del file: la chiave (codice = 'x;y') è già quella della riga 2." } },
        { "values that run together are two keys", "a;b\nxy;z\nx;yz\nx;yz\n", { 0, 1 }, 0, 1,
            { "Riga 4 del file: la chiave (a = 'x', b = 'yz') è già quella della riga 3." } },
        { "from record 3: the records before are not there",
            "codice;nome\nA;1\nB;2\nA;3\nC;4\nA;5\n", { 0 }, 0, 3,
            { "Riga 6 del file: la chiave (codice = 'A') è già quella della riga 4." } },
    };
    // Each case runs four times, whole and in pieces of 64 bytes, with the default limits and the
    // tiny ones. The last two columns of a composite key must stay apart: xy with z and x with yz
    // would be equal if simply joined.
    for (const auto& c : cases) {
        // The macro's own messages tell only the piece and the budget, so the case is named here.
        SCOPED_TRACE(c.What);
        EXPECT_LINES(c.Text, c.Key, c.Integers, c.First, c.Expected);
    }
}

// Thousands of records, numbers written with and without zeros in front, cells on two lines:
// the lines a plain count over the generated records gives, held and merged alike.
TEST_F(RepeatedKeys, AGeneratedFileAgreesWithACountOfItsKeys)
{
    // The seed is fixed and the values are taken with a remainder, not a library distribution,
    // whose results may differ between implementations. The generated text is therefore the same
    // on every run.
    std::mt19937 random(7);
    std::string text = "codice;nota\n";
    // Keyed by the number and not its text, so 0012 and 12 count as one key, as they must in the
    // check.
    std::map<int, int> firstLine;
    std::vector<std::string> expected;
    long long repeats = 0;
    int line = 2;
    for (int record = 1; record <= 3000; ++record) {
        const int key = int(random() % 2500);
        // About a third of the keys get two zeros in front. The messages have to quote the key as
        // written, while the comparison ignores the zeros.
        const std::string written = (random() % 3 == 0 ? "00" : "") + std::to_string(key);
        const bool twoLines = record % 37 == 0;
        text += written + (twoLines ? ";\"a\nb\"\n" : ";x\n");
        // emplace leaves an existing entry alone, so at still holds the first line of the key. The
        // counter is raised only for a repeat and goes on past five, as the closing line needs the
        // full count.
        if (const auto [at, added] = firstLine.emplace(key, line); !added && ++repeats <= 5)
            expected.push_back("Riga " + std::to_string(line) + " del file: la chiave (codice = '"
                + written + "') è già quella della riga " + std::to_string(at->second) + ".");
        // Moved on only after use, because a record is named by the line it starts on.
        line += twoLines ? 2 : 1;
    }
    // The closing line exists only past five repeats. 3000 records over 2500 possible keys give at
    // least 500, so this holds whatever the generator draws.
    ASSERT_GT(repeats, 5);
    expected.push_back("Altri " + std::to_string(repeats - 5)
        + " record hanno la chiave di un record precedente.");
    // 4096 bytes is far less than the text, so records are cut across pieces. The second limits
    // allow 400 bytes of keys and merge three runs at a time.
    for (const std::size_t piece : { std::size_t(0), std::size_t(4096) })
        for (const RepeatedKeyLimits limits :
            { RepeatedKeyLimits {}, RepeatedKeyLimits { 400, 3 } }) {
            const TLines got = Check(text, { 0 }, 1, 1, limits, piece);
            EXPECT_EQ(got.Lines, expected) << piece << " " << limits.Memory;
            // More than ten runs cannot be merged three at a time in one step, so runs made by
            // merging are merged again.
            EXPECT_EQ(got.Runs > 10, limits.Memory == 400) << got.Runs;
            EXPECT_TRUE(ScratchEmpty());
        }
}

// Where no scratch file can be made, the check says so (nothing held in memory past the
// budget); within the budget it needs none.
TEST_F(RepeatedKeys, NoFolderForScratchFilesIsSaid)
{
    ::setenv("TMPDIR", (Folder / "manca").c_str(), 1);
    const std::string text = "codice;nome\nA;1\nB;2\nA;3\n";
    // The default budget holds three keys easily, so the missing folder is never needed and the
    // check succeeds.
    EXPECT_EQ(Check(text, { 0 }, 0, 1, {}, 0).Lines.size(), 1u);
    try {
        // The tiny budget forces a scratch file at once. The check must fail here instead of going
        // on in memory past its limit.
        Check(text, { 0 }, 0, 1, Tiny, 0);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        // The message has to give the folder as TMPDIR names it, so that the user knows which one
        // to make or change.
        EXPECT_NE(std::string(error.what())
                      .find("non ha potuto usare i file temporanei nella cartella '"
                          + (Folder / "manca").string() + "'"),
            std::string::npos)
            << error.what();
    }
}

} // namespace
