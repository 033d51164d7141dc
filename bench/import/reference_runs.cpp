/*
 * Makes numbered test records and times other ways of loading them into PostgreSQL, for an
 * import's time to be set against. BenchRecord is the one origin of the values: the written file,
 * the psql script and the libpq loop all build on it, so the same number gives the same row by
 * each route. Both psql routes go through PsqlSeconds, whose time includes starting the process
 * and connecting, while the plain loop starts its clock once connected. The target table must
 * exist already, since neither INSERT nor \copy creates one. A reference that fails ends the
 * process instead of returning a time.
 */
#include "bench/import/reference_runs.h"

#include "porting/porting.h"
#include "porting/source_shape.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The order is that of BenchRecord's values and of the file's header line; \copy and the INSERT
// statements pair names with values by position, so all three must change together.
const std::vector<std::string> kColumns = { "codice", "nome", "citta", "importo" };

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The import's statement for record i, as one text.
std::string InsertText(const std::string& table, int i)
{
    std::string sql;
    for (const std::string& line : porting::InsertStatement(table, kColumns, BenchRecord(i), true))
        sql += line + "\r\n";
    return sql;
}

} // namespace

std::vector<std::string> BenchRecord(int i)
{
    // Record 100 gives "100", "Cliente 100", "Città 3" (100 % 97) and "300.50"; the accented
    // letter is written as its two UTF-8 bytes.
    return { std::to_string(i), "Cliente " + std::to_string(i),
        "Citt\xC3\xA0 " + std::to_string(i % 97), std::to_string(i * 3) + ".50" };
}

void WriteBenchFile(const std::string& path, int records)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string text = "codice;nome;citta;importo\n";
    for (int i = 1; i <= records; ++i) {
        const std::vector<std::string> values = BenchRecord(i);
        text += values[0] + ";" + values[1] + ";" + values[2] + ";" + values[3] + "\n";
        // Text goes out in blocks of a little over 1 MiB, so memory stays bounded for large
        // counts; the write after the loop sends the remainder, or just the header when there are
        // no records.
        if (text.size() > (1u << 20)) {
            out << text;
            text.clear();
        }
    }
    out << text;
}

std::unique_ptr<TCsvDataSet> OpenBenchTable(const std::string& file)
{
    auto table = std::make_unique<TCsvDataSet>();
    table->SetDelimiter(';');
    table->SetFirstLineAsSchema(true);
    table->SetReadOnly(true);
    porting::SetUpSourceTable(*table); // values and empty lines as the wizard reads a source
    table->SetFileName(file);
    table->Open();
    return table;
}

double PsqlSeconds(const std::vector<std::string>& arguments, const std::string& host, int port)
{
    std::vector<std::string> environment;
    for (char** at = environ; *at; ++at) {
        // The inherited host and port are left out so that the pair added below is the only one
        // psql sees; the user, password and database pass through unchanged.
        if (std::strncmp(*at, "PGHOST=", 7) != 0 && std::strncmp(*at, "PGPORT=", 7) != 0)
            environment.emplace_back(*at);
    }
    environment.push_back("PGHOST=" + host);
    environment.push_back("PGPORT=" + std::to_string(port));
    std::vector<std::string> all = { "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1" };
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of `all`, which must not grow or change until the
    // child is started.
    for (std::string& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    int status = 0;
    // With ON_ERROR_STOP a failing script statement gives a non-zero exit status, so a partial
    // load is never timed as a whole one.
    if (::posix_spawnp(&child, "psql", nullptr, nullptr, argv.data(), envp.data()) != 0
        || ::waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "psql %s failed\n", arguments.back().c_str());
        std::exit(1);
    }
    return Seconds(start);
}

double PsqlScriptSeconds(const std::string& folder, const std::string& table, int records,
    const std::string& host, int port)
{
    const std::string script = folder + "/inserts.sql";
    {
        // The inner block closes the stream, so the script is complete on disk before psql opens
        // it; writing it is not timed.
        std::ofstream out(script, std::ios::binary | std::ios::trunc);
        for (int i = 1; i <= records; ++i)
            out << InsertText(table, i) << ";\n";
    }
    return PsqlSeconds({ "-f", script }, host, port);
}

double PsqlCopySeconds(const std::string& file, const std::string& table, const std::string& host,
    int port, std::string columns)
{
    if (columns.empty())
        for (const std::string& name : kColumns)
            columns += (columns.empty() ? "" : ", ") + name;
    return PsqlSeconds({ "-c",
                           "\\copy " + table + " (" + columns + ") from '" + file
                               + "' with (format csv, delimiter ';', header true)" },
        host, port);
}

double PlainLoopSeconds(const std::string& table, int records, const std::string& host, int port)
{
    const std::string portText = std::to_string(port);
    const char* const keywords[] = { "host", "port", "client_encoding", nullptr };
    // The user, password and database are not named here, so libpq takes them from the
    // environment.
    const char* const values[] = { host.c_str(), portText.c_str(), "UTF8", nullptr };
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(connection) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(connection));
        std::exit(1);
    }
    const Clock::time_point start = Clock::now();
    for (int i = 1; i <= records; ++i) {
        PGresult* result = PQexec(connection, InsertText(table, i).c_str());
        if (PQresultStatus(result) != PGRES_COMMAND_OK) {
            std::fprintf(stderr, "plain loop: %s", PQerrorMessage(connection));
            std::exit(1);
        }
        PQclear(result);
    }
    const double seconds = Seconds(start);
    PQfinish(connection);
    return seconds;
}
