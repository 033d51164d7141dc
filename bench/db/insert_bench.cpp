// Single-row autocommitted INSERTs, as the import sends them: through TDbQuery, and through a
// plain libpq loop sending the same texts. Prints both rates and their ratio.
//
//     PGPORT=<free port> pg_virtualenv -t -- build/dev/bench/db/db_insert_bench [rows]
//
// The two paths run in alternating blocks, so that a drift of the machine or the server over
// the run weighs on both alike.

#include "bench/bench_environment.h"
#include "db/db_connection.h"
#include "db/sql_statement.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <libpq-fe.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// The statement of one record, line by line, as the import composes it.
std::vector<std::string> InsertLines(const std::string& table, int row)
{
    // The row number makes each record's values differ. The doubled apostrophe is SQL's escape:
    // for row 7 the text 'beta 7 D''Amico' stores beta 7 D'Amico, so the lines also carry a quote
    // inside a literal.
    const std::string n = std::to_string(row);
    return { "insert into " + table + " ( ", "a,", "b,", "c", ")", "values ( ", "'alfa " + n + "',",
        "'beta " + n + " D''Amico',", "'gamma " + n + "'", ")" };
}

// Ends the process through std::exit, which does not unwind main: its local objects are not
// destroyed and PQfinish is not reached. Being noreturn, it lets callers go on without a branch
// for the failed case.
[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (Env("PGHOST").empty())
        Fail("PGHOST is not set: run under pg_virtualenv (see the comment at the top)");
    const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int blocks = 20;
    // The process id keeps runs going on at the same time out of each other's table.
    const std::string table = "rf_bench_" + std::to_string(::getpid());

    TDbConnection connection;
    ConfigureFromEnvironment(connection);
    TDbQuery query(connection);

    const std::string port = Env("PGPORT");
    const char* const keywords[] = { "host", "port", "dbname", "user", "password", nullptr };
    // Owns the texts that valuePointers points into, so it must outlive the connect call. Its
    // order must match keywords, entry by entry; the null closes both lists.
    const std::string values[]
        = { Env("PGHOST"), port, Env("PGDATABASE"), Env("PGUSER"), Env("PGPASSWORD") };
    const char* const valuePointers[] = { values[0].c_str(), values[1].c_str(), values[2].c_str(),
        values[3].c_str(), values[4].c_str(), nullptr };
    PGconn* plain = PQconnectdbParams(keywords, valuePointers, 0);
    if (PQstatus(plain) != CONNECTION_OK)
        Fail(PQerrorMessage(plain));
    PQclear(PQexec(plain, "SET CLIENT_ENCODING TO 'UTF8'"));

    try {
        // Both paths insert into this one table. The server fills idkey, as the inserts name only
        // a, b and c.
        query.SQL() = { "create table " + table + " (", "idkey serial primary key,",
            "a varchar(40),", "b varchar(40),", "c varchar(40)", ")" };
        query.ExecSQL();

        TClock::duration component {}, baseline {};
        int row = 0;
        for (int block = 0; block < blocks; ++block) {
            // The first rows % blocks blocks take one record more, so the counts add up to rows:
            // 20005 rows give five blocks of 1001 and fifteen of 1000.
            const int count = rows / blocks + (block < rows % blocks ? 1 : 0);
            // Both lambdas advance the same row counter, so no record number is sent twice.
            // Building the lines falls inside the timed span of both, and so weighs on both.
            auto runComponent = [&] {
                const auto start = TClock::now();
                for (int i = 0; i < count; ++i) {
                    query.SQL() = InsertLines(table, row++);
                    query.ExecSQL();
                }
                component += TClock::now() - start;
            };
            auto runBaseline = [&] {
                const auto start = TClock::now();
                for (int i = 0; i < count; ++i) {
                    std::string text;
                    // InsertLines runs once per statement, before the loop over its lines. The
                    // line ends are mere white space to the server.
                    for (const std::string& line : InsertLines(table, row++))
                        text += line + "\r\n";
                    PGresult* result = PQexec(plain, text.c_str());
                    if (PQresultStatus(result) != PGRES_COMMAND_OK)
                        Fail(PQresultErrorMessage(result));
                    PQclear(result);
                }
                baseline += TClock::now() - start;
            };
            // The order within a block alternates too, so neither path always gains from running
            // second.
            if (block % 2 == 0) {
                runComponent();
                runBaseline();
            } else {
                runBaseline();
                runComponent();
            }
        }

        query.SQL() = { "drop table " + table };
        query.ExecSQL();
        // Each path has sent rows inserts of its own, so each rate divides the full rows by that
        // path's time alone.
        const double componentSeconds = std::chrono::duration<double>(component).count();
        const double baselineSeconds = std::chrono::duration<double>(baseline).count();
        const double componentRate = rows / componentSeconds;
        const double baselineRate = rows / baselineSeconds;
        std::printf("TDbQuery: %d inserts in %.3f s, %.0f per second\n", rows, componentSeconds,
            componentRate);
        std::printf("libpq:    %d inserts in %.3f s, %.0f per second\n", rows, baselineSeconds,
            baselineRate);
        std::printf(
            "ratio (TDbQuery / libpq): %.3f (goal: at least 0.95)\n", componentRate / baselineRate);

        // What the component adds per statement, apart from the server's noise: the text rules
        // over the same lines, against joining them alone.
        using namespace rowferry::db;
        const std::vector<std::string> lines = InsertLines(table, 12345);
        const int repeats = 200000;
        // Summing the sizes and using the sum in the last printf keeps the compiler from dropping
        // the loops as having no effect.
        std::size_t sink = 0;
        auto start = TClock::now();
        for (int i = 0; i < repeats; ++i)
            sink += ComposeStatement(lines, TSqlDialect::PostgreSQL, TQuestionMarks::Refuse).size();
        const double composeSeconds = std::chrono::duration<double>(TClock::now() - start).count();
        start = TClock::now();
        for (int i = 0; i < repeats; ++i)
            sink += JoinLines(lines).size();
        const double joinSeconds = std::chrono::duration<double>(TClock::now() - start).count();
        // Seconds times 1e6 over repeats gives microseconds per statement: 0.2 s for 200000 is 1
        // us.
        std::printf("text rules: %.2f us per statement (joining alone: %.2f us)%s\n",
            composeSeconds * 1e6 / repeats, joinSeconds * 1e6 / repeats, sink ? "" : " ");
    } catch (const EDatabaseError& error) {
        Fail(error.what());
    }
    PQfinish(plain);
    return 0;
}
