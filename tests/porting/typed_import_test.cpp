// Numbers and dates of an Italian spreadsheet export into an existing table of typed columns,
// on the test PostgreSQL server (whatever its DateStyle) and through the TDS test server.

#include "db/db_connection.h"
#include "porting/destination_check.h"
#include "porting/import_engine.h"
#include "porting/value_conversion.h"
#include "table/csv_dataset.h"
#include "tests/db/db_test_support.h"
#include "tests/db/tds_test_server.h"
#include "tests/porting/engine_test_support.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace porting;

namespace {

// ROWFERRY_FIXTURES has to be a string literal, since the path is made by joining adjacent
// literals.
constexpr const char* kExport = ROWFERRY_FIXTURES "/vendite_it.csv";

// The columns of a source as the window and the command line give them: the proposed names and
// the formats the check found.
std::vector<ImportColumn> CheckedColumns(TCsvDataSet& source, Dialect dialect)
{
    // The formats are collected in the order of the file's columns, the same order as the proposed
    // columns, because ApplyFormats matches the two lists by position.
    std::vector<ImportColumn> columns = ProposedColumns(source, dialect);
    std::vector<TValueFormat> formats;
    for (const TSourceCheck::TColumn& column : source.CheckRecords().Columns)
        formats.push_back(column.Format);
    ApplyFormats(columns, formats, false, dialect);
    return columns;
}

// Also used to change the file in the middle of a test: SetUp leaves the source open, so it is
// closed before its settings change and opened again at the end.
void OpenAsTheWindow(TCsvDataSet& source, const std::string& path)
{
    source.Close();
    source.SetDelimiter(';');
    source.SetFirstLineAsSchema(true);
    source.SetReadOnly(true);
    source.SetQuotedLineBreaks(true); // as the window reads a source
    source.SetFileName(path);
    source.Open();
}

// Every test gets a fresh table of typed columns on the PostgreSQL server and the fixture file
// opened in Source. Engine, Source and Table come from the base class.
class TypedImport : public TEngineServerTest {
protected:
    TypedImport()
        : TEngineServerTest("rf_typed_")
    {
    }
    // The table makes a match by position fail: the order differs, riga is an identity that
    // refuses a given value, and note has no column in the file and must stay NULL.
    void SetUp() override
    {
        TEngineServerTest::SetUp();
        // A skip in the base class only ends the base SetUp, so without this return the statements
        // below would run with no server.
        if (IsSkipped())
            return;
        // The table's columns in another order than the file's, and one more.
        Exec("create table " + Table
            + " (idkey serial primary key, riga integer generated always as identity, note text, "
              "quantita integer, cap varchar(5), "
              "data_fattura date, importo numeric(12,2), cliente varchar(40))");
        OpenAsTheWindow(Source, kExport);
    }
    ImportResult Run(ImportMode mode, const std::string& dateStyle)
    {
        // SET lasts for the session, so a new one is started to drop the style of the run before.
        // The style then counts because the import goes through this same connection.
        Engine.Disconnect();
        TDbQuery set(Engine);
        set.SQL() = { "SET DateStyle = '" + dateStyle + "'" };
        set.ExecSQL();
        ImportOptions options;
        options.Mode = mode;
        options.Table = Table;
        // Checked again for each run, since a test may have opened another file in Source.
        options.Columns = CheckedColumns(Source, Dialect::PostgreSQL);
        ImportEngine engine(Engine, Source, options);
        return engine.Run();
    }
    // Puts the whole table into one text, fields split by | and records by ; in the order they
    // were inserted.
    std::string Stored()
    {
        // Joining with || gives NULL as soon as one part is NULL, and array_to_string leaves out
        // such elements. Without the coalesce calls a record with an empty amount or date would
        // vanish from the text.
        return Exec("SELECT array_to_string(ARRAY(SELECT cliente || '|' || "
                    "coalesce(CAST(importo AS text), 'NULL') || '|' || "
                    "coalesce(CAST(data_fattura AS text), 'NULL') "
                    "|| '|' || cap || '|' || coalesce(CAST(quantita AS text), 'NULL') || '|' || "
                    "coalesce(note, 'NULL') FROM "
            + Table + " ORDER BY idkey), ';')")
            .value_or("");
    }
};

TEST_F(TypedImport, TheSameValuesWhateverTheDateStyleOneByOneAndInBulk)
{
    // Dates day first (5 December, 11 January), amounts with their cents whole, codes as
    // written, empty numbers and dates NULL.
    const std::string expected
        = "Rossi S.r.l.|1234.56|2026-12-05|00184|3|NULL;Bianchi; Figli|-4321.00|2026-01-11|"
          "20121|12|NULL;D'Amico|0.10|2024-02-29|00100|NULL|NULL;Esposito|NULL|NULL|80100|1500|"
          "NULL";
    // Under MDY the server would take 05/12/2026 for 12 May. The stored date is 5 December for
    // both styles only if it is sent in a form that does not depend on them.
    for (const ImportMode mode : { ImportMode::PerRecord, ImportMode::Bulk }) {
        for (const char* dateStyle : { "ISO, MDY", "ISO, DMY" }) {
            // The serial key goes on counting after a delete, which does no harm, as Stored only
            // orders by it.
            Exec("delete from " + Table);
            const ImportResult result = Run(mode, dateStyle);
            ASSERT_EQ(result.Outcome, ImportOutcome::Completed)
                << dateStyle << ": " << FailureText(result, Table, "");
            // The semicolon in "Bianchi; Figli" belongs to the value and does not end a record:
            // there are four records in the expected text, not five.
            EXPECT_EQ(Stored(), expected) << dateStyle;
        }
    }
}

TEST_F(TypedImport, AValueThatIsNoNumberIsNamedWithItsLine)
{
    // The fixture holds only good values, so a file with one bad amount is written here.
    const std::string path = ::testing::TempDir() + "rf_typed_bad.csv";
    {
        // The block closes the stream, so the whole text is on disk before the source opens it.
        std::ofstream out(path, std::ios::binary);
        out << "Cliente;Importo\r\nRossi;1.234,56\r\n\"Bianchi\r\nFigli\";12,3,4\r\nVerdi;5\r\n";
    }
    OpenAsTheWindow(Source, path);
    for (const ImportMode mode : { ImportMode::PerRecord, ImportMode::Bulk }) {
        Exec("delete from " + Table);
        // The fault is found before the record is sent, so the text speaks of a record not sent
        // and quotes the value as the file has it, not an error of the server.
        const ImportResult result = Run(mode, "ISO, MDY");
        ASSERT_EQ(result.Outcome, ImportOutcome::Failed);
        EXPECT_EQ(result.FailedRecord, 2);
        EXPECT_EQ(result.FailedLine, 3);
        const std::string text = FailureText(result, Table, "");
        EXPECT_NE(text.find("Non è stato inviato il record 2 (riga 3 del file): il valore "
                            "'12,3,4' della colonna \"Importo\" non è un numero (scritto come "
                            "1.234,56)."),
            std::string::npos)
            << text;
        // One by one the record before stays; in bulk nothing does.
        EXPECT_EQ(Exec("select count(*) from " + Table), mode == ImportMode::Bulk ? "0" : "1");
    }
    std::remove(path.c_str());
}

TEST_F(TypedImport, AFileColumnTheTableLacksStopsBeforeAnything)
{
    // The file still has its cap column, which now has no counterpart in the table.
    Exec("alter table " + Table + " drop column cap");
    const ImportResult result = Run(ImportMode::PerRecord, "ISO, DMY");
    ASSERT_EQ(result.Outcome, ImportOutcome::Failed);
    // The run has to stop while matching columns, before the first insert, so the message can say
    // that no record was sent. The count at the end confirms it.
    EXPECT_EQ(result.Step, ImportStep::Columns);
    // The message has three parts: what cannot be done, one line for the column with both ways
    // out, and what was sent.
    EXPECT_EQ(FailureText(result, Table, ""),
        "La tabella '" + Table + "' non può ricevere le colonne del file:\nLa tabella '" + Table
            + "' non ha la colonna \"cap\": scegliere la colonna della tabella da riempire o "
              "escludere la colonna del file.\nNessun record è stato inviato.");
    EXPECT_EQ(Exec("select count(*) from " + Table), "0");
}

// A number with more decimals than its column keeps does not fit: per record the run stops at
// it, with a reject file it is set aside, in bulk nothing stays. Rounding is asked for: then
// every record goes in, rounded half away from zero, and the count of rounded values is given.
TEST_F(TypedImport, ExtraDecimalsDoNotFitUnlessRoundingIsAsked)
{
    // A table of its own, because the fixture's table has just one decimal column and two
    // different scales are needed. It is dropped at the end of this test.
    const std::string table = Table + "_dec";
    Exec("create table " + table
        + " (idkey serial primary key, codice integer, importo numeric(12,2), tasso "
          "numeric(38,10))");
    const std::string path = ::testing::TempDir() + "rf_typed_decimals.csv";
    {
        std::ofstream out(path, std::ios::binary);
        // Record 1 fills both scales exactly. Record 2 has three decimals for two, record 4 has
        // too many in both columns (three for two, eleven for ten), and record 5 has three in a
        // negative amount that lies exactly halfway.
        out << "codice;importo;tasso\r\n"
               "1;1.234,56;0,1234567890\r\n"
               "2;1.234,567;0,5\r\n"
               "3;7;1\r\n"
               "4;999,995;0,12345678905\r\n"
               "5;-0,005;0\r\n";
    }
    OpenAsTheWindow(Source, path);
    // string_agg gives NULL over an empty table, which value_or turns into the empty text expected
    // after a failed bulk run.
    const auto stored = [&] {
        return Exec("select string_agg(codice || '|' || importo || '|' || tasso, ';' order by "
                    "idkey) from "
            + table)
            .value_or("");
    };
    // Three ways to treat a value that does not fit: stop, set aside, round. Setting aside is
    // tried only record by record. Asking for both it and rounding shows that rounding comes first
    // and leaves nothing to set aside.
    const struct {
        ImportMode Mode;
        bool SetAside;
        bool Round;
    } cases[] = {
        { ImportMode::PerRecord, false, false },
        { ImportMode::PerRecord, true, false },
        { ImportMode::Bulk, false, false },
        { ImportMode::PerRecord, false, true },
        { ImportMode::PerRecord, true, true },
        { ImportMode::Bulk, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Mode == ImportMode::Bulk ? "bulk" : "per record")
            + (c.SetAside ? ", set aside" : "") + (c.Round ? ", rounded" : ""));
        Exec("delete from " + table);
        ImportOptions options;
        options.Mode = c.Mode;
        options.Table = table;
        options.Columns = CheckedColumns(Source, Dialect::PostgreSQL);
        // Rounding is a setting of each column, so it is turned on for all of them, codice
        // included, which has nothing to round.
        for (ImportColumn& column : options.Columns)
            column.Round = c.Round;
        // The pair of names, rejected records and log, is derived from the path of the source. In
        // the cases without them the run ends at the first value that does not fit.
        if (c.SetAside)
            std::tie(options.RejectFile, options.RejectLog) = RejectFilesFor(path);
        const ImportResult result = ImportEngine(Engine, Source, options).Run();
        // Tested before SetAside, because with both set the result is that of rounding.
        if (c.Round) {
            ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << FailureText(result, table, "");
            // Values are counted here, not records: one in record 2, two in record 4 and one in
            // record 5. Half goes away from zero, so 999,995 becomes 1000.00 and -0,005 becomes
            // -0.01.
            EXPECT_EQ(result.Counts.Rounded, 4);
            EXPECT_EQ(result.Counts.Rejected, 0);
            EXPECT_EQ(stored(),
                "1|1234.56|0.1234567890;2|1234.57|0.5000000000;3|7.00|1.0000000000;"
                "4|1000.00|0.1234567891;5|-0.01|0.0000000000");
        } else if (c.SetAside) {
            // Rejected records do not make the run a failure: it completes, and the counts tell
            // what was left out.
            ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << FailureText(result, table, "");
            // Records are counted here, so record 4 counts once although two of its values do not
            // fit.
            EXPECT_EQ(result.Counts.Rejected, 3);
            EXPECT_EQ(result.Counts.Rounded, 0);
            EXPECT_EQ(stored(), "1|1234.56|0.1234567890;3|7.00|1.0000000000");
            std::ifstream log(options.RejectLog);
            // The extra parentheses keep this from being read as the declaration of a function.
            const std::string words((std::istreambuf_iterator<char>(log)), {});
            EXPECT_NE(words.find("riga 5, record 4: il valore '999,995' della colonna "
                                 "\"importo\" ha più decimali dei 2 che la colonna conserva "
                                 "(numeric(12,2))"),
                std::string::npos)
                << words;
        } else {
            // Both modes name the same record and line, though in bulk everything goes in one
            // transaction.
            ASSERT_EQ(result.Outcome, ImportOutcome::Failed);
            EXPECT_EQ(result.FailedRecord, 2);
            EXPECT_EQ(result.FailedLine, 3);
            EXPECT_NE(FailureText(result, table, "")
                          .find("Non è stato inviato il record 2 (riga 3 del file): il valore "
                                "'1.234,567' della colonna \"importo\" ha più decimali dei 2 "
                                "che la colonna conserva (numeric(12,2))."),
                std::string::npos)
                << FailureText(result, table, "");
            // Record 1 had been stored on its own before the fault. In bulk the transaction takes
            // it back with the rest.
            EXPECT_EQ(stored(), c.Mode == ImportMode::Bulk ? "" : "1|1234.56|0.1234567890");
        }
        // Removed after each case, so that the log read by the next is its own.
        if (c.SetAside) {
            std::remove(options.RejectFile.c_str());
            std::remove(options.RejectLog.c_str());
        }
    }
    Exec("drop table " + table);
    std::remove(path.c_str());
}

// Before anything is sent: every value tried against the column the table has for it, each
// fault named by its file line and value.
TEST_F(TypedImport, EveryValueIsTriedAgainstItsColumnBeforeSending)
{
    Exec("alter table " + Table + " alter column data_fattura set not null");
    const std::string path = ::testing::TempDir() + "rf_typed_problems.csv";
    {
        std::ofstream out(path, std::ios::binary);
        out << "Cliente;Importo;Data fattura;CAP;Quantit\xC3\xA0\r\n"
               "Rossi;1.234,567;05/12/2026;Citt\xC3\xA0;3\r\n"
               "Bianchi;12.345.678.901,00;11/01/2026;201219;12\r\n"
               "Verdi;5;31/02/2026;00100;99999999999\r\n"
               "Neri;6;;00100;-2147483648\r\n"
               "\"Gialli\r\nsrl\";7;01/01/2026;00100;-2147483649\r\n";
    }
    OpenAsTheWindow(Source, path);
    // The order of the steps counts: the columns are matched with the table by name, then fitted
    // to the types it really has, and only then are the values tried.
    std::vector<ImportColumn> columns = CheckedColumns(Source, Dialect::PostgreSQL);
    const std::vector<TableColumn> table = ReadTableColumns(Engine, Table);
    // The five columns of the file plus idkey, riga and note.
    ASSERT_EQ(table.size(), 8u);
    // No fault in the columns themselves, so whatever is reported below comes from the values.
    // Table columns that the file lacks are no problem here.
    EXPECT_TRUE(DestinationProblems(columns, table, Table, Dialect::PostgreSQL).empty());
    FitToTable(columns, table, Dialect::PostgreSQL);
    EXPECT_EQ(ValueProblems(Source, columns, table, Dialect::PostgreSQL),
        (std::vector<std::string> {
            "Riga 3 del file: il valore '12.345.678.901,00' della colonna \"importo\" non rientra "
            "nel tipo numeric(12,2).",
            "Riga 2 del file: il valore '1.234,567' della colonna \"importo\" ha più decimali dei "
            "2 che la colonna conserva (numeric(12,2)): non entra, a meno di arrotondarlo "
            "(\"Arrotonda i decimali in più\", --round).",
            "Riga 4 del file: il valore '31/02/2026' della colonna \"data_fattura\" non è una "
            "data (scritto come gg/mm/aaaa).",
            "Riga 5 del file: il valore della colonna \"data_fattura\" è vuoto, ma la colonna "
            "della tabella non ammette valori vuoti.",
            "Riga 3 del file: il valore '201219' della colonna \"cap\" è di 6 caratteri, la "
            "colonna ne contiene al massimo 5 (character varying(5)).",
            "Riga 4 del file: il valore '99999999999' della colonna \"quantita\" non rientra nel "
            "tipo integer. Anche un altro valore, alla riga 6.",
        }));
    std::remove(path.c_str());
}

// SQL Server: the catalog answered as syscolumns describes the table; dates go as yyyymmdd,
// which no language setting reads otherwise.
TEST(TypedImportSqlServer, ConvertedValuesOneByOneAndInBulk)
{
    // The test server has to be started before the connection asks for its host name.
    TdsTestServer server;
    server.start();
    // The fixed answer to the catalog query has one line for each column, with fields split by
    // tabs. The amount is described as a decimal of precision 12 and scale 2, and the date as a
    // date, so the values are converted for those types.
    server.answer_scalar("FROM syscolumns",
        "idkey\tint\t4\t10\t0\t1\t1\ncliente\tvarchar\t40\t0\t0\t0\t0\nimporto\tdecimal\t9\t12\t2\t"
        "0\t"
        "0\ndata_"
        "fattura\tdate\t3\t0\t0\t0\t0\ncap\tvarchar\t5\t0\t0\t0\t0\nquantita\tint\t4\t10\t0\t"
        "0\t0");
    // Has to name the same columns as the catalog answer above, since both describe the table the
    // import writes to.
    server.define_table("vendite",
        { { "idkey", true, 0 }, { "cliente", false, 40 }, { "importo", false, 20 },
            { "data_fattura", false, 10 }, { "cap", false, 5 }, { "quantita", false, 10 } });
    TDbConnection connection;
    connection.SetProtocol("mssql");
    connection.SetHostName(server.host_name());
    connection.SetUser("sa");
    connection.SetPassword("segreto");
    TCsvDataSet source;
    OpenAsTheWindow(source, kExport);
    ImportOptions options;
    // The mode is left at its default, which sends one insert for each record; the stored
    // statements below show it.
    options.Table = "vendite";
    options.Columns = CheckedColumns(source, Dialect::MSSQL);

    ImportResult result = ImportEngine(connection, source, options).Run();
    ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << FailureText(result, "vendite", "");
    std::vector<std::string> batches = server.batches();
    ASSERT_FALSE(batches.empty());
    // The catalog is read first, because the types of the columns decide how the values are
    // written.
    EXPECT_NE(batches[0].find("FROM syscolumns"), std::string::npos);
    const std::vector<std::string> stored = server.committed();
    ASSERT_EQ(stored.size(), 4u);
    // The file's day-first date has become 20261205 and the amount has a decimal point. Values go
    // as quoted literals even for numbers, and the code keeps its zeros in front.
    EXPECT_EQ(stored[0],
        "insert into vendite ( \r\ncliente,\r\nimporto,\r\ndata_fattura,\r\ncap,\r\nquantita\r\n)"
        "\r\nvalues ( \r\n'Rossi "
        "S.r.l.',\r\n'1234.56',\r\n'20261205',\r\n'00184',\r\n'3'\r\n)");
    EXPECT_NE(stored[1].find("'Bianchi; Figli'"), std::string::npos);
    // An empty amount and an empty date go as the bare word NULL. A quoted empty text would be
    // converted by the server, giving 1 January 1900 for the date.
    EXPECT_EQ(stored[3],
        "insert into vendite ( \r\ncliente,\r\nimporto,\r\ndata_fattura,\r\ncap,\r\nquantita\r\n)"
        "\r\nvalues ( \r\n'Esposito',\r\nNULL,\r\nNULL,\r\n'80100',\r\n'1500'\r\n)");

    server.clear_records();
    // The same connection, source and columns serve again; only the way of sending changes, so the
    // values can be compared with those of the first run.
    options.Mode = ImportMode::Bulk;
    result = ImportEngine(connection, source, options).Run();
    ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << FailureText(result, "vendite", "");
    using Row = TdsTestServer::Row;
    // A missing value is a real NULL here, not an empty text. The amount travels as 0.1; the 0.10
    // seen in the PostgreSQL test comes from the scale of its column.
    EXPECT_EQ(server.bulk_rows(),
        (std::vector<Row> { { "Rossi S.r.l.", "1234.56", "20261205", "00184", "3" },
            { "Bianchi; Figli", "-4321.00", "20260111", "20121", "12" },
            { "D'Amico", "0.1", "20240229", "00100", std::nullopt },
            { "Esposito", std::nullopt, std::nullopt, "80100", "1500" } }));
    // The typed columns keep their NULLs on the way from the staging table.
    batches = server.batches();
    // rfind from position 0 matches only at the start, so this finds the insert that moves the
    // rows on and not a batch that merely mentions the table.
    const auto insert = std::find_if(batches.begin(), batches.end(),
        [](const std::string& batch) { return batch.rfind("INSERT INTO vendite", 0) == 0; });
    ASSERT_NE(insert, batches.end());
    // The text columns turn NULL into an empty text, while the typed ones are copied as they are.
    // With ISNULL around quantita as well, the missing quantity of D'Amico would be stored as 0.
    EXPECT_NE(insert->find("SELECT ISNULL(cliente, ''), importo, data_fattura, ISNULL(cap, ''), "
                           "quantita FROM"),
        std::string::npos)
        << *insert;
}

} // namespace
