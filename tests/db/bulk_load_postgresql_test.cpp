// Bulk loads against the real PostgreSQL server that scripts/test starts (PG* variables).

#include "db/db_bulk_load.h"
#include "porting/porting.h"
#include "tests/db/bulk_cases.h"
#include "tests/db/db_test_support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <tuple>
#include <unistd.h>

namespace {

const std::vector<std::string> kColumns = { "codice", "testo" };

class BulkLoadPostgreSQLTest : public TPostgreSQLTest {
protected:
    std::string Name() { return TableName("rf_bulk_"); }

    static std::vector<std::string> Definition(const std::string& table)
    {
        return porting::TableDefinition(
            porting::Dialect::PostgreSQL, table, { { kColumns[0], 30 }, { kColumns[1], 10 } });
    }

    std::string Table()
    {
        const std::string table = Name();
        Exec(Definition(table));
        return table;
    }

    // The table's rows in key order, each value's bytes in hex ("NULL" for NULL); "<none>"
    // when the table does not exist.
    std::string Rows(const std::string& table)
    {
        if (!Scalar({ "select to_regclass('" + table + "')" }))
            return "<none>";
        const auto hex = [](const std::string& column) {
            return "coalesce(encode(convert_to(" + column + ", 'UTF8'), 'hex'), 'NULL')";
        };
        return Scalar({ "select coalesce(string_agg(" + hex("codice") + " || '/' || " + hex("testo")
                          + ", ',' order by idkey), '') from " + table })
            .value_or("<null>");
    }

    static std::string Hex(std::string_view bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (const char c : bytes) {
            out += digits[static_cast<unsigned char>(c) >> 4];
            out += digits[static_cast<unsigned char>(c) & 15];
        }
        return out;
    }
};

// Every byte arrives as it was given, and as the per-record inserts store it.
TEST_F(BulkLoadPostgreSQLTest, SameBytesAsPerRecordInserts)
{
    const std::string bulk = Table();
    const std::string single = Table();
    Exec({ "alter table " + bulk + " alter testo type varchar(40)" });
    Exec({ "alter table " + single + " alter testo type varchar(40)" });

    TDbBulkLoad load(FConnection);
    load.Start(bulk, kColumns);
    std::string expected;
    for (const TBulkRecord& record : NastyRecords()) {
        load.Add(Values(record));
        expected += (expected.empty() ? "" : ",") + Hex(record.Code) + "/" + Hex(record.Text);
    }
    EXPECT_EQ(load.Sent(), static_cast<long long>(NastyRecords().size()));
    load.Commit();
    EXPECT_FALSE(load.Active());

    for (const TBulkRecord& record : NastyRecords())
        Exec(porting::InsertStatement(single, kColumns, { record.Code, record.Text },
            FConnection.StandardConformingStrings()));
    EXPECT_EQ(Rows(bulk), expected);
    EXPECT_EQ(Rows(single), expected);
}

struct TFailureCase {
    const char* Name;
    bool Exists; // the table is there before the load, with two rows
    bool Create; // the load's first statement creates it
    bool Empty; // the load empties it first
    int Records; // sent
    int Refused; // the record too long for its column
};

const TFailureCase kFailures[] = {
    { "CreatedRefusedFirst", false, true, false, 3, 1 },
    { "CreatedAndEmptiedRefusedLast", false, true, true, 3, 3 },
    { "EmptiedRefused", true, false, true, 5, 2 },
    { "AppendedRefused", true, false, false, 5, 4 },
    // Far past the first pieces of data sent: the line the server names still maps back.
    { "EmptiedRefusedFarIn", true, false, true, 120000, 100007 },
};

void PrintTo(const TFailureCase& c, std::ostream* out)
{
    *out << c.Name;
}

class BulkLoadFailure : public BulkLoadPostgreSQLTest,
                        public ::testing::WithParamInterface<TFailureCase> { };

// A refused record leaves the table exactly as before: created or not, emptied or not.
TEST_P(BulkLoadFailure, LeavesTheTableAsBefore)
{
    const TFailureCase& c = GetParam();
    const std::string table = c.Exists ? Table() : Name();
    if (c.Exists)
        Exec({ "insert into " + table + " (codice, testo) values ('a', 'b'), ('', 'c\\d')" });
    const std::string before = Rows(table);

    std::vector<std::vector<std::string>> statements;
    if (c.Create)
        statements.push_back(Definition(table));
    if (c.Empty)
        statements.push_back({ porting::DeleteStatement(table) });
    TDbBulkLoad load(FConnection);
    load.Start(table, kColumns, statements);
    long long record = -1;
    std::string message;
    try {
        for (int i = 1; i <= c.Records; ++i) {
            const std::string code = std::to_string(i);
            const std::string text = i == c.Refused ? "troppo lungo" : "ok";
            load.Add(std::vector<std::string_view> { code, text });
        }
        load.Commit();
    } catch (const EBulkLoadError& error) {
        record = error.Record();
        message = error.what();
    }
    EXPECT_EQ(record, c.Refused);
    EXPECT_EQ(
        message.rfind("SQL Error: ERROR:  value too long for type character varying(10)", 0), 0u)
        << message;
    EXPECT_NE(message.find("column testo"), std::string::npos) << message;
    EXPECT_EQ(message.find("line"), std::string::npos)
        << message; // the load's line, not the file's
    EXPECT_FALSE(load.Active());
    EXPECT_EQ(Rows(table), before);
    EXPECT_EQ(Scalar({ "select 1" }), "1"); // the connection goes on
}

INSTANTIATE_TEST_SUITE_P(Cases, BulkLoadFailure, ::testing::ValuesIn(kFailures),
    [](const auto& info) { return std::string(info.param.Name); });

// A table made by the load's own statements ends as the same statement makes it outside a
// load (its key built after the copy, the rows numbered by the server); a table that was there
// keeps its key all along; a key the copy fills still names the record that repeats it.
TEST_F(BulkLoadPostgreSQLTest, KeysOfATableMadeByTheLoad)
{
    // Columns, types and constraints, the table's own name left out.
    const auto shape = [&](const std::string& table) {
        std::string literal;
        for (const char c : table)
            literal += c == '\'' ? "''" : std::string(1, c);
        return Scalar({ "select (select string_agg(a.attname || ' ' || format_type(a.atttypid, "
                        "a.atttypmod) || ' ' || a.attnotnull || ' ' || a.atthasdef, ', ' order by "
                        "a.attnum) from pg_attribute a where a.attrelid = c.oid and a.attnum > 0) "
                        "|| ' | ' || (select string_agg(replace(k.conname, c.relname, 'T') || ' ' "
                        "|| pg_get_constraintdef(k.oid), ', ') from pg_constraint k where "
                        "k.conrelid = c.oid) || ' | ' || (select bool_and(i.indisvalid) from "
                        "pg_index i where i.indrelid = c.oid) from pg_class c where c.oid = "
                        "to_regclass('"
                          + literal + "')" })
            .value_or("<none>");
    };
    const auto numbered = [&](const std::string& table) {
        return Scalar({ "select count(*) || ' ' || min(idkey) || ' ' || max(idkey) || ' ' || "
                        "count(distinct idkey) from "
                          + table })
            .value_or("<none>");
    };
    const std::string outside = Table();
    const std::string expected = shape(outside);
    ASSERT_NE(expected.find("T_pkey PRIMARY KEY (idkey)"), std::string::npos) << expected;
    const std::string keyOid = "select k.oid from pg_constraint k where k.conrelid = to_regclass('"
        + outside + "') and k.contype = 'p'";
    const std::optional<std::string> oidBefore = Scalar({ keyOid });

    const std::string plain = Name();
    const std::string quoted = "\"" + Name() + " Mag'\"\"z\"";
    // Another table of the same statements refers to the key, which then stays on.
    const std::string referred = Name();
    const std::string referring = Name();
    for (const std::string& table : { plain, quoted, referred, outside }) {
        TDbBulkLoad load(FConnection);
        std::vector<std::vector<std::string>> made;
        if (table != outside)
            made.push_back(Definition(table));
        if (table == referred)
            made.push_back({ "create table " + referring + " (id integer references " + referred
                + " (idkey))" });
        load.Start(table, kColumns, made);
        for (int i = 1; i <= 3000; ++i) {
            const std::string code = std::to_string(i);
            load.Add(std::vector<std::string_view> { code, "x" });
        }
        load.Commit();
        EXPECT_EQ(shape(table), expected) << table;
        EXPECT_EQ(numbered(table), "3000 1 3000 3000") << table;
    }
    EXPECT_EQ(Scalar({ keyOid }), oidBefore);
    Exec({ "drop table " + quoted });
    Exec({ "drop table " + referring });

    const std::string keyed = Name();
    TDbBulkLoad load(FConnection);
    load.Start(keyed, kColumns,
        { { "create table " + keyed + " (codice varchar(30) primary key, testo varchar(10))" } });
    long long refused = -1;
    try {
        for (const char* code : { "a", "b", "a", "c" })
            load.Add(std::vector<std::string_view> { code, "x" });
        load.Commit();
    } catch (const EBulkLoadError& error) {
        refused = error.Record();
    }
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(Rows(keyed), "<none>");
}

// Text that is not UTF-8 is refused by the server, which names its record.
TEST_F(BulkLoadPostgreSQLTest, NotUtf8)
{
    const std::string table = Table();
    TDbBulkLoad load(FConnection);
    load.Start(table, kColumns);
    load.Add(std::vector<std::string_view> { "1", "a" });
    load.Add(std::vector<std::string_view> { "2", kNotUtf8 });
    load.Add(std::vector<std::string_view> { "3", "b" });
    try {
        load.Commit();
        ADD_FAILURE() << "no EBulkLoadError";
    } catch (const EBulkLoadError& error) {
        EXPECT_EQ(error.Record(), 2);
        EXPECT_EQ(
            std::string(error.what())
                .rfind("SQL Error: ERROR:  invalid byte sequence for encoding \"UTF8\": 0xe0", 0),
            0u)
            << error.what();
    }
    EXPECT_EQ(Rows(table), "");
}

// Rollback and a load dropped unfinished keep nothing; the connection serves the next load.
TEST_F(BulkLoadPostgreSQLTest, CancelKeepsNothing)
{
    const std::string table = Table();
    Exec({ "insert into " + table + " (codice, testo) values ('a', 'b')" });
    const std::string before = Rows(table);
    const auto some = [&](TDbBulkLoad& load) {
        load.Start(table, kColumns, { { porting::DeleteStatement(table) } });
        for (int i = 0; i < 5000; ++i)
            load.Add(std::vector<std::string_view> { "x", "y" });
    };
    {
        TDbBulkLoad load(FConnection);
        some(load);
        load.Rollback();
        EXPECT_FALSE(load.Active());
        EXPECT_EQ(Rows(table), before);
        load.Rollback(); // nothing more
    }
    {
        TDbBulkLoad load(FConnection);
        some(load);
    }
    EXPECT_EQ(Rows(table), before);

    TDbBulkLoad load(FConnection);
    load.Start(table, kColumns);
    load.Add(std::vector<std::string_view> { "c", "d" });
    load.Commit();
    EXPECT_EQ(Rows(table), before + "," + Hex("c") + "/" + Hex("d"));
}

// The time limit is for a silent server, not for a long load: the server does not cancel a
// copy that takes longer than a statement may.
TEST_F(BulkLoadPostgreSQLTest, LongerThanTheTimeLimit)
{
    FConnection.SetStatementTimeout(1);
    const std::string table = Table();
    Exec({ "create function " + table
        + "_slow() returns trigger as $$ begin "
          "perform pg_sleep(0.01); return new; end $$ language plpgsql" });
    Exec({ "create trigger slow before insert on " + table + " for each row execute function "
        + table + "_slow()" });
    TDbBulkLoad load(FConnection);
    load.Start(table, kColumns);
    for (int i = 0; i < 150; ++i) // 1.5 s of work on the server
        load.Add(std::vector<std::string_view> { "x", "y" });
    load.Commit();
    EXPECT_EQ(Scalar({ "select count(*) from " + table }), "150");
    Exec({ "drop table " + table });
    Exec({ "drop function " + table + "_slow()" });
}

// The work after the copy (rows moved, a key built, the commit) takes as long as the load is
// large: past the time limit it goes on while the server is on it, and is cancelled at the
// limit when it only waits for a lock another session holds.
TEST_F(BulkLoadPostgreSQLTest, TheWorkAfterTheCopyGoesOnPastTheLimitWhileTheServerIsOnIt)
{
    FConnection.SetStatementTimeout(1);
    const std::string table = Table();
    const auto load = [&](const std::string& after) {
        TDbBulkLoad bulk(FConnection);
        bulk.Start(table, kColumns);
        bulk.Add(std::vector<std::string_view> { "a", "b" });
        return DatabaseErrorOf([&] { bulk.Commit({ { after } }); });
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(load("select count(*) from generate_series(1, 3) g where pg_sleep(1) is not null"),
        "<no EDatabaseError>");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    EXPECT_EQ(Scalar({ "select count(*) from " + table }), "1");

    TDbConnection holder;
    Configure(holder);
    TDbQuery held(holder);
    const auto run = [&](const std::string& text) {
        held.SQL() = { text };
        held.ExecSQL();
    };
    const std::string locked = Table();
    run("begin");
    run("lock table " + locked + " in access exclusive mode");
    const std::string refused = load("select count(*) from " + locked);
    run("rollback");
    EXPECT_NE(refused.find("did not end within 1 seconds"), std::string::npos) << refused;
    EXPECT_EQ(Scalar({ "select count(*) from " + table }), "1");
}

// A server that stops answering in the middle of a load is given up after the time limit; the
// connection is closed and nothing of the load stays.
TEST_F(BulkLoadPostgreSQLTest, SilentServerGivenUp)
{
    FConnection.SetStatementTimeout(1);
    const std::string table = Table();
    const pid_t backend = std::stoi(Scalar({ "select pg_backend_pid()" }).value());
    TDbBulkLoad load(FConnection);
    load.Start(table, kColumns, { { porting::DeleteStatement(table) } });
    ::kill(backend, SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    std::string message;
    try {
        const std::string text(200, 'x');
        for (int i = 0; i < 200000; ++i) // more than the sockets hold
            load.Add(std::vector<std::string_view> { "1", text });
        load.Commit();
    } catch (const EBulkLoadError& error) {
        message = error.what();
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::kill(backend, SIGCONT);
    EXPECT_EQ(message,
        "SQL Error: the server did not answer within 1 seconds; the connection was closed");
    EXPECT_LT(seconds, 10);
    EXPECT_FALSE(FConnection.Connected());
    EXPECT_FALSE(load.Active());
    // The server ends the transaction with the connection.
    for (int i = 0; i < 500
         && Scalar(
                { "select count(*) from pg_stat_activity where pid = " + std::to_string(backend) })
             != "0";
         ++i)
        ::usleep(10000);
    EXPECT_EQ(Rows(table), "");
}

// A failure before the first record: the statements before it are taken back too.
// Numbers, dates and times go in the server's binary form: what arrives is what the server
// makes of the same texts, to the last digit and microsecond; range errors name the record.
TEST_F(BulkLoadPostgreSQLTest, TypedColumnsArriveAsTheServerReadsTheirText)
{
    const std::string columns = "s smallint, i integer, b bigint, n numeric, n52 numeric(5,2), "
                                "d date, t timestamp, t0 timestamp(0), v varchar(10), c char(3)";
    const std::vector<std::string> names = { "s", "i", "b", "n", "n52", "d", "t", "t0", "v", "c" };
    const std::string bulk = Name();
    const std::string reference = Name();
    for (const std::string& table : { bulk, reference })
        Exec({ "create table " + table + " (idkey serial primary key, " + columns + ")" });
    const std::vector<std::vector<std::string>> records = {
        { "-32768", "2147483647", "-9223372036854775808",
            "123456789012345678901234567890.123456789012", "1.005", "0001-01-01",
            "2000-01-01 00:00:00", "1999-12-31 23:59:59.5", "a\tb\\c\nd", "x" },
        { "007", "-0", "9223372036854775807", "0.000000000000000000000001", "-999.99", "2000-02-29",
            "2026-12-05 10:30:15.1234565", "2026-12-05 10:30:15", "", "abc" },
        { "", "", "", "", "", "", "", "", "", "" },
        { "32767", "1500", "0", "-0.10", "0", "9999-12-31", "1970-01-01 00:00:00.000001",
            "1969-12-31 23:59:59.999999", "citt\xC3\xA0", "\xC3\xA0\xC3\xA8" },
    };
    const std::vector<bool> nullWhenEmpty
        = { true, true, true, true, true, true, true, true, false, false };
    // The same texts, read by the server in its text form.
    for (const std::vector<std::string>& record : records) {
        std::string insert
            = "insert into " + reference + " (s, i, b, n, n52, d, t, t0, v, c) values (";
        for (std::size_t k = 0; k < record.size(); ++k)
            insert += (k ? ", " : "")
                + (record[k].empty() && nullWhenEmpty[k] ? std::string("NULL")
                                                         : "'" + std::string(record[k]) + "'");
        Exec({ insert + ")" });
    }
    TDbBulkLoad load(FConnection);
    load.Start(bulk, names, {}, nullWhenEmpty);
    for (const std::vector<std::string>& record : records) {
        std::vector<std::string_view> values(record.begin(), record.end());
        load.Add(values);
    }
    load.Commit();
    const auto rows = [&](const std::string& table) {
        return Scalar({ "select string_agg(CAST((" + std::string("s, i, b, n, n52, d, t, t0, v, c")
                          + ") AS text), ' | ' order by idkey) from " + table })
            .value_or("<none>");
    };
    EXPECT_EQ(rows(bulk), rows(reference));
    EXPECT_NE(rows(bulk).find("(-32768,2147483647,-9223372036854775808,"
                              "123456789012345678901234567890.123456789012,1.01,0001-01-01,"),
        std::string::npos)
        << rows(bulk);

    // Out of a type's range, or more than the column's digits: nothing stays, the record named.
    for (const auto& [value, column, words] :
        { std::tuple { "32768", 0, "value \"32768\" is out of range for type smallint" },
            std::tuple { "2147483648", 1, "value \"2147483648\" is out of range for type integer" },
            std::tuple { "1000.00", 4, "numeric field overflow" } }) {
        std::vector<std::string> second = records[3];
        second[std::size_t(column)] = value;
        TDbBulkLoad failing(FConnection);
        failing.Start(bulk, names, { { "delete from " + bulk } }, nullWhenEmpty);
        try {
            for (const std::vector<std::string>& record : { records[0], second, records[1] }) {
                std::vector<std::string_view> values(record.begin(), record.end());
                failing.Add(values);
            }
            failing.Commit();
            ADD_FAILURE() << value << " was stored";
        } catch (const EBulkLoadError& error) {
            EXPECT_EQ(error.Record(), 2) << error.what();
            EXPECT_NE(std::string(error.what()).find(words), std::string::npos) << error.what();
        }
        EXPECT_EQ(Scalar({ "select count(*) from " + bulk }), "4") << value;
    }
}

TEST_F(BulkLoadPostgreSQLTest, StartRefused)
{
    const std::string table = Name();
    TDbBulkLoad load(FConnection);
    try {
        load.Start(table, { "codice", "manca" }, { Definition(table) });
        ADD_FAILURE() << "no EBulkLoadError";
    } catch (const EBulkLoadError& error) {
        EXPECT_EQ(error.Record(), 0);
        EXPECT_EQ(std::string(error.what()),
            "SQL Error: ERROR:  column \"manca\" of relation \"" + table + "\" does not exist");
    }
    EXPECT_FALSE(load.Active());
    EXPECT_EQ(Rows(table), "<none>");
}

// A column name that could change the statement is refused before anything is sent.
TEST_F(BulkLoadPostgreSQLTest, ColumnNameChecked)
{
    TDbBulkLoad load(FConnection);
    for (const std::string name : { "a) from stdin; drop table x; --", "", "1a" }) {
        EXPECT_EQ(DatabaseErrorOf([&] {
            load.Start("t", { "codice", name });
        }),
            "Invalid column name for a bulk load: \"" + name + "\"");
    }
    EXPECT_FALSE(FConnection.Connected());
}

} // namespace
