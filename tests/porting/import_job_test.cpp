// The job file's text: what reads back, and what a job may not hold.

#include "porting/import_job.h"

#include <gtest/gtest.h>

using namespace porting;

namespace {

// Takes a job through its text form and back, then checks how the parsed entries are used and
// which malformed text makes ParseJob throw. JobText writes the entries, ParseJob reads them, and
// JobCommandLine and ColumnsChanged turn parsed or given names into text for the user. The date
// test is separate: it feeds sample columns through value tallies and hands the resulting formats
// to DatesShown.
TEST(ImportJobText, ReadsBackWhatItWritesAndRefusesWhatIsNoOption)
{
    // The values hold what a line format could lose: spaces, a lone quote, a semicolon, an option
    // with no value, and names containing the separator, a backslash or nothing.
    const std::vector<JobEntry> job = { { "profile", "PostgreSQL locale" },
        { "file", "/dati/vendite 2026.csv" }, { "delimiter", ";" }, { "quote", "\"" },
        { "header", std::nullopt }, { "column", "Ragione sociale=ragione_sociale" },
        { "file-columns", JoinNames({ "a;b", "c\\d", "" }) } };
    const std::string text = JobText(job);
    const std::vector<JobEntry> read = ParseJob(text);
    // Must stop the test on a mismatch, since the loop indexes read by job's size.
    ASSERT_EQ(read.size(), job.size()) << text;
    for (std::size_t i = 0; i < job.size(); ++i) {
        EXPECT_EQ(read[i].Name, job[i].Name);
        EXPECT_EQ(read[i].Value, job[i].Value) << job[i].Name;
    }
    EXPECT_EQ(SplitNames(*read.back().Value), std::vector<std::string>({ "a;b", "c\\d", "" }));
    // Notes, blank lines and Windows line breaks are fine.
    EXPECT_EQ(ParseJob("# nota\r\n\r\ntable = t\r\n").front().Value, "t");

    const struct {
        const char* Text;
        const char* Message;
    } refused[] = {
        { "profile = p\npass = segreta\n",
            "riga 2 del lavoro: \"pass = segreta\" non è un'opzione" },
        { "create = sì\n", "(l'opzione non ha valore)" },
        { "table\n", "(manca il valore dopo =)" },
    };
    for (const auto& c : refused) {
        try {
            ParseJob(c.Text);
            ADD_FAILURE() << c.Text;
        } catch (const std::runtime_error& e) {
            // Compares a fragment, so a message may carry more text around it.
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
    }
    // An entry without a value becomes a bare flag, only the value with a space is quoted, and
    // file-columns stays out of the command.
    EXPECT_EQ(JobCommandLine(ParseJob("profile = Prova PG\nfile = a.csv\nheader\n"
                                      "file-columns = x;y\n")),
        "rowferry import --profile 'Prova PG' --file a.csv --header");
    EXPECT_EQ(ColumnsChanged({ "a", "b" }, { "b", "a" }),
        "Le colonne del file non sono più quelle del lavoro (\"a\", \"b\"; ora \"b\", \"a\"): "
        "l'ordine è cambiato.");
}

// The order of the dates a job keeps: the one the values showed, nothing where none did or
// the columns disagree.
TEST(ImportJobDates, KeepsTheOrderTheValuesShowed)
{
    // One tally per column, so a date that settles the order in one column leaves the others'
    // tallies untouched.
    const auto formats = [](std::vector<std::vector<std::string>> columns) {
        std::vector<TValueFormat> out;
        for (const std::vector<std::string>& values : columns) {
            TValueTally tally;
            for (std::size_t i = 0; i < values.size(); ++i)
                tally.Add(values[i], i);
            out.push_back(tally.Format(TNumberStyle::Italian));
        }
        return out;
    };
    // In "12/31/2026" 31 cannot be a month, so the column is mdy and its ambiguous "01/02/2026"
    // follows.
    const struct {
        std::vector<std::vector<std::string>> Columns;
        std::optional<std::string> Dates;
    } cases[] = {
        { { { "12/31/2026", "01/02/2026" } }, "mdy" },
        { { { "31/12/2026", "01/02/2026" } }, "dmy" },
        { { { "01/02/2026", "03/04/2026" } }, std::nullopt }, // nothing tells
        { { { "2026-12-31" } }, std::nullopt },
        { { { "1.234,56" }, { "Rossi" } }, std::nullopt },
        { { { "12/31/2026 10:30" }, { "02/13/2026" } }, "mdy" },
        // The columns read in different orders: the second one day first as nothing told.
        { { { "12/31/2026" }, { "01/02/2026" } }, std::nullopt },
        { { { "12/31/2026" }, { "31/12/2026" } }, std::nullopt },
    };
    // The failure label takes the first value of the first column, so a case needs at least one
    // non-empty column.
    for (const auto& c : cases)
        EXPECT_EQ(DatesShown(formats(c.Columns)), c.Dates) << c.Columns.front().front();
}

} // namespace
