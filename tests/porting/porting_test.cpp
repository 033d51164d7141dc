/*
 * Compares the text the porting functions produce with the exact text expected: table definitions,
 * catalog queries, insert statements, value literals, summaries and status lines. Multi-line
 * results are vectors with one string per line, so a changed comma, blank or Italian word fails a
 * test. The name checks go through tables of accepted and refused spellings. No server takes part:
 * where a query has to be answered, the test passes in a callback that records the SQL and returns
 * a fixed answer.
 */
#include "porting/porting.h"

#include <gtest/gtest.h>

using namespace porting;
using Lines = std::vector<std::string>;

namespace {

// Two columns are the least that show both comma cases: codice has a column after it, nome is the
// last.
const std::vector<Column> kClienti = { { "codice", 13 }, { "nome", 13 } };

// The whole name has to match, in its exact case: "postgresql-9" is not accepted for starting like
// a known name, and "MSSQL" is not "mssql".
TEST(DialectTest, ProtocolNamesMapExactly)
{
    const std::pair<const char*, Dialect> cases[] = {
        { "postgresql", Dialect::PostgreSQL },
        { "postgresql-7", Dialect::PostgreSQL },
        { "postgresql-8", Dialect::PostgreSQL },
        { "mssql", Dialect::MSSQL },
        { "PostgreSQL", Dialect::None },
        { "MSSQL", Dialect::None },
        { "", Dialect::None },
        { "postgresql-9", Dialect::None },
    };
    for (const auto& [protocol, dialect] : cases)
        EXPECT_EQ(DialectOf(protocol), dialect) << protocol;
}

// The primary key is declared on the idkey line itself, so nome closes the list and carries no
// comma.
TEST(TableDefinitionTest, PostgreSqlLineForLine)
{
    // The position of each line matters to the tests below: 0 is the dialect comment, 1 the CREATE
    // TABLE line, 2 the key, and the given columns start at 3.
    EXPECT_EQ(TableDefinition(Dialect::PostgreSQL, "clienti", kClienti),
        (Lines { "-- POSTGRESQL", "CREATE TABLE clienti (", "idkey serial primary key,",
            "codice varchar(13),", "nome varchar(13)", ")" }));
}

// Here the key is one more item after the columns, so dropping the comma of the last column, as
// PostgreSQL needs, would break the statement.
TEST(TableDefinitionTest, MsSqlKeepsEveryCommaBeforeTheKeyConstraint)
{
    EXPECT_EQ(TableDefinition(Dialect::MSSQL, "clienti", kClienti),
        (Lines { "-- MSSQL", "CREATE TABLE clienti (", "idkey int IDENTITY(1,1),",
            "codice varchar(13),", "nome varchar(13),", "PRIMARY KEY (idkey)", ")" }));
}

TEST(TableDefinitionTest, OneColumnLosesItsComma)
{
    EXPECT_EQ(
        TableDefinition(Dialect::PostgreSQL, "t", { { "codice", 13 } })[3], "codice varchar(13)");
}

// The name goes into the statement without trimming, quoting or doubled apostrophes, unlike in
// Summary and TableExistsQuery. Which names are acceptable is decided apart, by
// CheckDestinationName.
TEST(TableDefinitionTest, TableNamePassesAsTyped)
{
    EXPECT_EQ(
        TableDefinition(Dialect::MSSQL, "dbo.clienti", kClienti)[1], "CREATE TABLE dbo.clienti (");
    // The two blanks typed stand between the blank after TABLE and the one before the parenthesis,
    // which makes four.
    EXPECT_EQ(TableDefinition(Dialect::PostgreSQL, "  ", kClienti)[1], "CREATE TABLE    (");
    EXPECT_EQ(TableDefinition(Dialect::PostgreSQL, "O'Hara", kClienti)[1], "CREATE TABLE O'Hara (");
}

// A column for values longer than the server's varchar takes is its text type without a limit,
// and the summary says which columns are.
TEST(TableDefinitionTest, ValuesBeyondVarcharGetTheUnlimitedTextType)
{
    // Both sides of the PostgreSQL limit: 10485760 is still a varchar with its length, one more
    // becomes text.
    const std::vector<Column> columns { { "codice", 10485760 }, { "descrizione", 10485761 } };
    EXPECT_EQ(TableDefinition(Dialect::PostgreSQL, "t", columns)[3], "codice varchar(10485760),");
    EXPECT_EQ(TableDefinition(Dialect::PostgreSQL, "t", columns)[4], "descrizione text");
    // For SQL Server the last length written out is 8000. The second width is far above it and
    // becomes varchar(max).
    const std::vector<Column> wide { { "codice", 8000 }, { "descrizione", 70300 } };
    EXPECT_EQ(TableDefinition(Dialect::MSSQL, "t", wide)[3], "codice varchar(8000),");
    EXPECT_EQ(TableDefinition(Dialect::MSSQL, "t", wide)[4], "descrizione varchar(max),");
    EXPECT_EQ(LongTextLine(Dialect::MSSQL, wide),
        "Colonne dichiarate varchar(max), senza limite di lunghezza, perché il file ha valori più "
        "lunghi di quanto varchar contiene: descrizione");
    // The same widths give no line for PostgreSQL, since 70300 is well under its limit of 10485760
    // and no column loses its length there.
    EXPECT_EQ(LongTextLine(Dialect::PostgreSQL, wide), "");
    // Creation is ticked and emptying is not, so the summary has connection, database and creation
    // at 0 to 2, and the long text line follows at 3.
    const SummaryInput input { "S", "d", "t", "f.csv", true, false, false };
    EXPECT_EQ(
        Summary(input, LongTextLine(Dialect::MSSQL, wide))[3], LongTextLine(Dialect::MSSQL, wide));
}

TEST(TableDefinitionTest, NoDialectGivesAnEmptyDefinition)
{
    EXPECT_TRUE(TableDefinition(Dialect::None, "clienti", kClienti).empty());
}

TEST(TableExistsQueryTest, AsksTheCatalogWithTheNameAsAQuotedLiteral)
{
    // The query yields 1 for an ordinary or partitioned table and 0 for another relation such as a
    // view. When nothing has the name there is no row at all, which is how a free name is told
    // from a taken one.
    const std::string kind = "SELECT CASE WHEN c.relkind IN ('r', 'p') THEN 1 ELSE 0 END "
                             "FROM pg_catalog.pg_class c";
    // A name without a schema has to mean what the server would take it for, so only relations
    // found through the search path count. Where a schema is given, the namespace condition takes
    // its place.
    const std::string visible = " AND pg_catalog.pg_table_is_visible(c.oid)";
    // Starts with a comma because it continues the FROM list that ends the text in kind.
    const std::string inSchema
        = ", pg_catalog.pg_namespace n WHERE n.oid = c.relnamespace AND n.nspname = ";
    // With backslashesLiteral false the server reads a backslash in a literal as an escape, so
    // each one has to be doubled: a\b becomes 'a\\b'.
    struct Case {
        const char* table;
        bool backslashesLiteral;
        std::string sql;
    };
    // Of three parts only the last two are used, so db is dropped. In the last row the unquoted
    // name loses its inner blanks and its capitals, x')ortrue--, and then its apostrophe is
    // doubled, which keeps the rest inside the literal.
    const Case cases[] = {
        // Unquoted names fold to lower case; blanks around the parts go.
        { "Clienti", true, kind + " WHERE c.relname = 'clienti'" + visible },
        { " vendite . Clienti ", true, kind + inSchema + "'vendite' AND c.relname = 'clienti'" },
        { "db.vendite.clienti", true, kind + inSchema + "'vendite' AND c.relname = 'clienti'" },
        // Quoted parts as written, a dot inside them included.
        { "\"Vendite.2024\".\"Cli\"\"enti\"", true,
            kind + inSchema + "'Vendite.2024' AND c.relname = 'Cli\"enti'" },
        // Whatever the name holds stays inside the literals.
        { "o'x", true, kind + " WHERE c.relname = 'o''x'" + visible },
        { "a\\b", false, kind + " WHERE c.relname = 'a\\\\b'" + visible },
        { "x') OR true --", true, kind + " WHERE c.relname = 'x'')ortrue--'" + visible },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TableExistsQuery(Dialect::PostgreSQL, c.table, c.backslashesLiteral), c.sql)
            << c.table;
    // SQL Server gets the whole name in one literal and OBJECT_ID takes it apart, so nothing is
    // split or folded here. Only the apostrophe is doubled.
    EXPECT_EQ(TableExistsQuery(Dialect::MSSQL, "dbo.o'x", true),
        "SELECT OBJECTPROPERTY(OBJECT_ID(N'dbo.o''x'), 'IsUserTable')");
    EXPECT_EQ(TableExistsQuery(Dialect::None, "t", true), "");
}

TEST(CheckTableNameTest, TellsATableFromAnotherObject)
{
    // Collects every query handed to the callback, so the test can also prove that none was sent.
    std::vector<std::string> sent;
    const auto answering = [&sent](std::optional<std::string> answer) {
        return [&sent, answer](const std::string& sql) {
            sent.push_back(sql);
            return answer;
        };
    };
    // No value means that nothing holds the name, "1" that a table does and "0" that something
    // else does. Only the last case needs a message for the user.
    EXPECT_EQ(CheckTableName(Dialect::MSSQL, "t", true, answering(std::nullopt)).Holder,
        NameHolder::None);
    EXPECT_EQ(CheckTableName(Dialect::MSSQL, "t", true, answering("1")).Holder, NameHolder::Table);
    const TableCheck other = CheckTableName(Dialect::PostgreSQL, "clienti_v", true, answering("0"));
    EXPECT_EQ(other.Holder, NameHolder::OtherObject);
    EXPECT_NE(other.Message.find("'clienti_v'"), std::string::npos) << other.Message;
    EXPECT_NE(other.Message.find("non è una tabella"), std::string::npos) << other.Message;
    EXPECT_EQ(sent.size(), 3u);
    // The callback would answer "1" here, so a result of None shows that it was not asked.
    EXPECT_EQ(CheckTableName(Dialect::None, "t", true, answering("1")).Holder, NameHolder::None);
    EXPECT_EQ(sent.size(), 3u) << "no dialect, no query";
}

TEST(SummaryTest, BothBoxesTicked)
{
    // The two flags after the path are creation and emptying, in that order. The backslashes of
    // the path are expected as they are; only apostrophes are doubled in a summary.
    const SummaryInput input { "Server prova", "vendite", "clienti", "C:\\dati\\clienti.csv", true,
        true };
    EXPECT_EQ(Summary(input),
        (Lines { "Connessione al server 'Server prova'", "Apertura del database 'vendite'",
            "Creazione della tabella di destinazione 'clienti' nel caso non esista già",
            "Svuotamento tabella destinazione 'clienti' se esiste già e contiene records",
            "Copia records dal file 'C:\\dati\\clienti.csv' alla tabella 'clienti'" }));
}

TEST(SummaryTest, NoBoxesAndQuotesDoubledInEveryValue)
{
    // With both flags false their two lines disappear and the copy line follows the database line
    // directly.
    const SummaryInput input { "L'ufficio", "d'b", "o'x", "/tmp/l'elenco.csv", false, false };
    EXPECT_EQ(Summary(input),
        (Lines { "Connessione al server 'L''ufficio'", "Apertura del database 'd''b'",
            "Copia records dal file '/tmp/l''elenco.csv' alla tabella 'o''x'" }));
}

TEST(SummaryTest, BulkModeLast)
{
    // Creation is off and emptying on, which shows that each flag controls its own line.
    SummaryInput input { "Server prova", "vendite", "clienti", "clienti.csv", false, true };
    input.Bulk = true;
    EXPECT_EQ(Summary(input),
        (Lines { "Connessione al server 'Server prova'", "Apertura del database 'vendite'",
            "Svuotamento tabella destinazione 'clienti' se esiste già e contiene records",
            "Copia records dal file 'clienti.csv' alla tabella 'clienti'",
            "Caricamento rapido: tutti i records in una sola transazione, tutto o niente" }));
}

TEST(ColumnCheckTest, PlainIdentifiers)
{
    // A name starts with a letter, an underscore or a byte of 128 or more; digits, $ and # are
    // accepted only after that. So "a1" and "cod#" pass while "1a" and "#x" do not.
    const std::pair<const char*, bool> cases[] = {
        { "codice", true },
        { "_x", true },
        { "cod#", true },
        { "importo$", true },
        { "città", true },
        { "\xc3\xa8lite", true }, // starts with a byte of 128 or more
        { "a1", true },
        { "prezzo unitario", false },
        { "", false },
        { "1a", false },
        { "$x", false },
        { "#x", false },
        { "a-b", false },
        { "a\"b", false },
        { "a;b", false },
        { "x)values(1", false },
    };
    for (const auto& [name, plain] : cases)
        EXPECT_EQ(IsPlainIdentifier(name), plain) << name;
}

TEST(ColumnCheckTest, ErrorNamesPositionAndText)
{
    // Two of the three names are bad. The message has to name the first of them, with positions
    // counted from 1.
    try {
        CheckColumnNames({ "codice", "prezzo unitario", "1x" });
        FAIL() << "no error";
    } catch (const InvalidColumnName& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("colonna 2"), std::string::npos) << message;
        EXPECT_NE(message.find("\"prezzo unitario\""), std::string::npos) << message;
    }
    EXPECT_NO_THROW(CheckColumnNames({ "codice", "città", "cod#" }));
}

TEST(TableNameCheckTest, OneNameOrSchemaAndNameEachPlainOrQuoted)
{
    // Outside quotes at most one dot is accepted, with no blanks beside it. Inside quotes dots,
    // blanks and semicolons are ordinary characters, and a doubled quote stands for one quote.
    // That is why "a"" is refused: its last two quotes make one character and nothing closes the
    // name.
    const std::pair<const char*, bool> cases[] = {
        { "clienti", true },
        { "dbo.clienti", true },
        { "Vendite.Clienti_2024", true },
        { " clienti\t", true }, // blanks around the whole change nothing
        { "citt\xc3\xa0", true },
        { "\"Clienti 2024\"", true },
        { "\"a\"\"b\"", true }, // a doubled quote inside
        { "\"sch.ema\".\"t;x\"", true },
        { "vendite.\"Clienti\"", true },
        { "", false },
        { "   ", false },
        { "a.b.c", false },
        { "a.", false },
        { ".a", false },
        { "a..b", false },
        { "a b", false },
        { "a .b", false },
        { "1clienti", false },
        { "\"\"", false }, // nothing inside the quotes
        { "\"open", false },
        { "\"a\"b", false },
        { "\"a\"\"", false },
        { "[clienti]", false },
        { "t_inj (a int); drop table t_victim; create table t_inj2", false },
        { "t--", false },
        { "t/*", false },
        { "clienti;", false },
    };
    // Both functions must agree on every name: what IsTableName accepts, CheckDestinationName lets
    // through, and what it refuses is thrown as InvalidTableName.
    for (const auto& [name, valid] : cases) {
        EXPECT_EQ(IsTableName(name), valid) << name;
        if (valid)
            EXPECT_NO_THROW(CheckDestinationName(name)) << name;
        else
            EXPECT_THROW(CheckDestinationName(name), InvalidTableName) << name;
    }
    // The length is given because the name holds a NUL byte. Built from the bare literal, the view
    // would end at that byte and the name would be refused for its open quote instead.
    EXPECT_FALSE(IsTableName(std::string_view("\"a\0b\"", 5)));
    try {
        CheckDestinationName("clienti; drop table x");
    } catch (const InvalidTableName& e) {
        EXPECT_NE(
            std::string(e.what()).find("\"clienti; drop table x\" non è valido"), std::string::npos)
            << e.what();
    }
}

TEST(ValueLiteralTest, KeepsEveryByte)
{
    struct Case {
        const char* value;
        bool backslashesLiteral;
        const char* literal;
    };
    // Only apostrophes change, and backslashes where the server would read them as escapes. In the
    // row of a backslash and an apostrophe with false, each is doubled on its own, giving two of
    // both between the enclosing quotes.
    const Case cases[] = {
        { "", true, "''" },
        { "D'Amico", true, "'D''Amico'" },
        { "C:\\dati\\x", true, "'C:\\dati\\x'" },
        { "C:\\dati\\x", false, "'C:\\\\dati\\\\x'" },
        { "\\\\", true, "'\\\\'" },
        { "\\'", false, "'\\\\'''" },
        { "a;b\"c:d?e -- f", true, "'a;b\"c:d?e -- f'" },
        { "città", true, "'città'" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValueLiteral(c.value, c.backslashesLiteral), c.literal) << c.value;
}

TEST(InsertStatementTest, LineForLine)
{
    // In both lists the last item has no comma. The blank after each opening parenthesis is part
    // of the text, and the SQL Server import test expects these same lines joined by CR LF.
    EXPECT_EQ(InsertStatement("clienti", { "codice", "nome" }, { "2", "D'Amico\\srl" }, true),
        (Lines { "insert into clienti ( ", "codice,", "nome", ")", "values ( ", "'2',",
            "'D''Amico\\srl'", ")" }));
}

TEST(StatusTextTest, CountsInDecimal)
{
    // Large counts are written without a thousands separator.
    EXPECT_EQ(StatusText(1, 3), "Importati 1 su 3");
    EXPECT_EQ(StatusText(100000, 100000), "Importati 100000 su 100000");
}

} // namespace
