// "rowferry import" end to end: the real program, run as a nightly job would run it, against
// the test PostgreSQL server and the TDS test server.

#include "bench/proxy/delay_proxy.h"
#include "db/db_connection.h"
#include "table/record_stream.h"
#include "tests/db/db_test_support.h"
#include "tests/db/tds_test_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// What one run of the program leaves behind: Run fills it, and the tests compare the exit code
// first and then look for pieces of the text.
struct TOutcome {
    int ExitCode = -1;
    std::string Output; // stdout and stderr
};

// The program copied into a folder of its own with its servers.csv, and a private key folder.
class ImportCommand : public ::testing::Test {
protected:
    // Builds a private copy of the program's surroundings. The process id in the name keeps test
    // programs running at the same time apart; tests within one process use the same path in turn,
    // because TearDown clears it. The environment variable set here is inherited by the program
    // that Run starts.
    void SetUp() override
    {
        Folder = fs::temp_directory_path() / ("rf_cli_" + std::to_string(::getpid()));
        fs::create_directories(Folder / "bin");
        // The profiles are looked for beside the executable, so the program has to be copied: run
        // from its build folder it would not find the servers.csv that WriteProfile writes.
        fs::copy_file(
            ROWFERRY_EXECUTABLE, Folder / "bin" / "rowferry", fs::copy_options::overwrite_existing);
        ::setenv("XDG_CONFIG_HOME", (Folder / "config").c_str(), 1);
    }
    // Runs after a failed or skipped test too. It clears only the disk: the tests that make a
    // table on the server drop it themselves.
    void TearDown() override { fs::remove_all(Folder); }

    void WriteFile(const fs::path& path, const std::string& text)
    {
        // The temporary stream is closed at the end of this statement, so a program started next
        // reads the complete text. An older file of the same name is replaced, not appended to.
        std::ofstream(path, std::ios::binary) << text;
    }
    // The line holds the seven values in the header's order, and is written without quoting, so a
    // comma inside a value would shift the ones after it. The file holds one profile: a second
    // call replaces the first.
    void WriteProfile(const std::string& line)
    {
        WriteFile(Folder / "bin" / "servers.csv",
            "descr,host,port,user,pass,database,dbtype\r\n" + line + "\r\n");
    }
    // Writes under the same name each time, so a test has one source file at once. The path
    // returned is absolute, as Run needs, because it starts the program from the root folder.
    std::string Source(const std::string& text)
    {
        const fs::path path = Folder / "clienti.csv";
        WriteFile(path, text);
        return path.string();
    }
    // Runs "rowferry import" with these arguments (already quoted for the shell).
    TOutcome Run(const std::string& arguments)
    {
        // Starting from "/" shows that nothing depends on the current folder. Errors are merged
        // into the same pipe, so their order with normal output can be checked, and the empty
        // input gives a program that asks something an end of file instead of a wait.
        const std::string command = "cd / && " + (Folder / "bin" / "rowferry").string() + " import "
            + arguments + " 2>&1 </dev/null";
        TOutcome outcome;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        // Reads until the program closes its end, and only then is the pipe closed; a long output
        // would otherwise block or be cut short. Appending by length keeps zero bytes, which the
        // search for raw bytes in the output depends on.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            outcome.Output.append(buffer, n);
        const int status = ::pclose(pipe);
        // pclose returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512,
        // and WEXITSTATUS makes it 2 again. Real codes go from 0 to 255, so -1 cannot be mistaken
        // for one.
        outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }

    // The profile "Notturno" for the test PostgreSQL server, and Admin connected to it.
    void UsePostgreSql()
    {
        WriteProfile("Notturno," + Env("PGHOST") + ","
            + (Env("PGPORT").empty() ? "0" : Env("PGPORT")) + "," + Env("PGUSER") + ","
            + Env("PGPASSWORD") + "," + Env("PGDATABASE") + ",postgresql");
        ConfigureFromEnvironment(Admin);
    }
    // UsePostgreSql, and a table there whose check refuses the name "no"; returns the table's
    // name.
    std::string RefusingTable(const std::string& prefix)
    {
        UsePostgreSql();
        const std::string table = prefix + std::to_string(::getpid());
        Sql("create table " + table
            + " (idkey serial primary key, codice varchar(10), nome varchar(20) check (nome <> "
              "'no'))");
        return table;
    }
    // Lets the refused name in, runs the command that the stopped run printed and expects
    // every record stored once, in file order (codice and nome joined, comma-separated).
    void ResumeAndExpect(
        const std::string& table, const std::string& command, const std::string& rows)
    {
        Sql("alter table " + table + " drop constraint " + table + "_nome_check");
        const TOutcome resumed = Run(command.substr(std::string("rowferry import ").size()));
        EXPECT_EQ(resumed.ExitCode, 0) << resumed.Output;
        EXPECT_NE(resumed.Output.find("Import terminato: importati 4 su 4"), std::string::npos)
            << resumed.Output;
        EXPECT_EQ(Sql("select string_agg(codice || nome, ',' order by idkey) from " + table), rows);
        Sql("drop table " + table);
    }
    // Starts "rowferry import" without waiting for it; Finish waits and reads what it wrote.
    pid_t Start(const std::string& arguments)
    {
        const std::string command = "cd / && exec " + (Folder / "bin" / "rowferry").string()
            + " import " + arguments + " >" + (Folder / "output.txt").string()
            + " 2>&1 </dev/null";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            ::_exit(127);
        }
        return pid;
    }
    TOutcome Finish(pid_t pid)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        TOutcome outcome;
        outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(Folder / "output.txt", std::ios::binary);
        outcome.Output.assign(std::istreambuf_iterator<char>(in), {});
        return outcome;
    }
    // The profile "Rete" for the test PostgreSQL server through `port` (0: directly).
    void NetworkProfile(int port)
    {
        WriteProfile("Rete," + (port ? "127.0.0.1" : Env("PGHOST")) + ","
            + (port ? std::to_string(port) : Env("PGPORT").empty() ? "0" : Env("PGPORT")) + ","
            + Env("PGUSER") + "," + Env("PGPASSWORD") + "," + Env("PGDATABASE") + ",postgresql");
        ConfigureFromEnvironment(Admin);
    }
    // The profile "Rete" for the test PostgreSQL server through `port` (0: directly), a table
    // (codice, nome) and a source of `records` records "k;nome k"; returns the table's name.
    std::string NetworkJob(const std::string& prefix, int port, int records)
    {
        NetworkProfile(port);
        const std::string table = prefix + std::to_string(::getpid()) + "_" + std::to_string(++Jobs);
        Sql("create table " + table
            + " (idkey serial primary key, codice varchar(10), nome varchar(20))");
        std::string text = "codice;nome\r\n";
        for (int i = 1; i <= records; ++i)
            text += std::to_string(i) + ";nome " + std::to_string(i) + "\r\n";
        SourcePath = Source(text);
        return table;
    }
    // The command printed after `intro` (on the line after it), without "rowferry import ".
    static std::string PrintedAfter(const std::string& output, const std::string& intro)
    {
        const std::size_t at = output.find(intro);
        if (at == std::string::npos)
            return {};
        const std::size_t start = output.find("\n  ", at) + 3;
        std::string line = output.substr(start, output.find('\n', start) - start);
        const std::string program = "rowferry import ";
        return line.rfind(program, 0) == 0 ? line.substr(program.size()) : line;
    }
    // Every record of the source once in the table.
    void ExpectEveryRecordOnce(const std::string& table, int records)
    {
        EXPECT_EQ(Sql("select count(*) || ' ' || count(distinct codice) from " + table),
            std::to_string(records) + " " + std::to_string(records));
    }
    std::optional<std::string> Sql(const std::string& sql)
    {
        TDbQuery query(Admin);
        query.SQL() = { sql };
        return query.ExecScalar();
    }

    fs::path Folder;
    TDbConnection Admin;
    std::string SourcePath;
    int Jobs = 0;
};

TEST_F(ImportCommand, HelpAndMistakesInTheCommand)
{
    WriteProfile("Prova,localhost,0,u,p,d,postgresql");
    const TOutcome help = Run("--help");
    EXPECT_EQ(help.ExitCode, 0);
    for (const char* option :
        { "--profile", "--file", "--table", "--create", "--empty", "--skip-rejects", "--bulk",
            "--from-record", "--timeout", "--delimiter", "--quote", "--no-header", "--skip-lines",
            "--round", "4 esito incerto", "143 con SIGTERM", "129 con\nSIGHUP" })
        EXPECT_NE(help.Output.find(option), std::string::npos) << option;

    const struct {
        std::string Arguments;
        std::string Message;
    } cases[] = {
        { "--profile Prova --file x.csv", "Manca l'opzione --table" },
        { "--profile Prova --file x.csv --table t --bogus",
            "Opzione sconosciuta: --bogus\n\nUso: rowferry import" },
        { "--profile Prova --file x.csv --table t --from-record 0",
            "Valore non valido per --from-record" },
        { "--profile Altro --file x.csv --table t", "Il profilo 'Altro' non è in" },
        { "--profile Prova --file x.csv --table t --encoding KOI8-R",
            "Codifica sconosciuta: \"KOI8-R\"" },
        { "--profile Prova --file /nonexistent.csv --table t", "/nonexistent.csv" },
        { "--profile Prova --file x.csv --table 't_inj (a int); drop table t_victim'",
            "Il nome della tabella di destinazione \"t_inj (a int); drop table t_victim\" non è "
            "valido" },
        { "--profile Prova --file x.csv --table t --bulk --skip-rejects",
            "--bulk e --skip-rejects non si possono usare insieme." },
        { "--profile Prova --file x.csv --table t --delimiter ab",
            "Valore non valido per --delimiter: \"ab\"" },
        { "--profile Prova --file x.csv --table t --quote x", "Valore non valido per --quote" },
        { "--profile Prova --file x.csv --table t --mode merge",
            "Valore non valido per --mode: \"merge\" (append, empty, upsert o new)" },
        { "--profile Prova --file x.csv --table t --mode upsert --key 'codice,a=1 or 1=1'",
            "Il nome di colonna \"a=1 or 1=1\" di --key non è valido" },
        { "--profile Prova --file x.csv --table t --empty --mode new",
            "--empty e --mode new non si possono usare insieme." },
        { "--profile Prova --job /nonexistent.job",
            "Il lavoro \"/nonexistent.job\" non si può leggere" },
        { "--profile Prova --file x.csv --table t --dates ddmm",
            "Valore non valido per --dates: \"ddmm\"" },
        { "--profile Prova --file x.csv --table t --column 'Importo=x;drop table t'",
            "Il nome di colonna \"x;drop table t\" di --column non è valido" },
    };
    for (const auto& [arguments, message] : cases) {
        const TOutcome outcome = Run(arguments);
        EXPECT_EQ(outcome.ExitCode, 2) << arguments;
        EXPECT_NE(outcome.Output.find(message), std::string::npos) << outcome.Output;
    }

    // No profile file yet: said in Italian, and none is created by asking.
    fs::remove(Folder / "bin" / "servers.csv");
    const TOutcome none = Run("--profile Prova --file x.csv --table t");
    EXPECT_EQ(none.ExitCode, 2);
    EXPECT_NE(none.Output.find("servers.csv\" non esiste ancora"), std::string::npos)
        << none.Output;
    EXPECT_FALSE(fs::exists(Folder / "bin" / "servers.csv"));
}

// Everything here is found before connecting: the profile names a port where nothing listens,
// so a connection tried would end with exit code 1, not 2.
TEST_F(ImportCommand, WhatIsWrongWithTheFileIsSaidInItalianBeforeAnythingIsSent)
{
    WriteProfile("Prova,127.0.0.1,1,u,p,d,postgresql");
    fs::create_directories(Folder / "cartella");
    const std::string binary = std::string("\x7F"
                                           "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0",
                                   20)
        + std::string(300, '\0') + "\x1B[2J";
    const struct {
        const char* Name;
        std::optional<std::string> Bytes; // none: the path is not written
        std::string Options;
        std::string Message;
    } cases[] = {
        { "missing", std::nullopt, "",
            "Il file \"" + (Folder / "clienti.csv").string() + "\" non esiste" },
        { "folder", std::nullopt, "--file " + (Folder / "cartella").string(), "è una cartella" },
        { "binary", binary, "", "non è un file di testo" },
        { "empty", "", "", "Il file da importare è vuoto." },
        { "only empty lines", "\r\n\r\n", "", "Il file da importare è vuoto." },
        { "first record past the end", "codice\n1\n", "--from-record 99",
            "--from-record 99 è oltre la fine del file, che ha 1 record." },
        { "strict with problems", "codice;nome\n1;a\n \n2\n3;b;c\n", "--strict",
            "con --strict l'import non parte" },
    };
    for (const auto& c : cases) {
        fs::remove(Folder / "clienti.csv");
        std::string file = (Folder / "clienti.csv").string();
        if (c.Bytes)
            file = Source(*c.Bytes);
        const std::string options
            = c.Options.starts_with("--file") ? c.Options : "--file " + file + " " + c.Options;
        const TOutcome outcome = Run("--profile Prova --table t --create " + options);
        EXPECT_EQ(outcome.ExitCode, 2) << c.Name << ": " << outcome.Output;
        EXPECT_NE(outcome.Output.find(c.Message), std::string::npos)
            << c.Name << ": " << outcome.Output;
        // Never English from the table, never a file's raw bytes on the terminal.
        EXPECT_EQ(outcome.Output.find("Unable"), std::string::npos) << c.Name;
        EXPECT_EQ(outcome.Output.find("TFieldDefs"), std::string::npos) << c.Name;
        EXPECT_EQ(outcome.Output.find_first_of(std::string("\0\x1B\x7F", 3)), std::string::npos)
            << c.Name;
    }
    const TOutcome strict = Run(
        "--profile Prova --table t --strict --file " + Source("codice;nome\n1;a\n \n2\n3;b;c\n"));
    for (const char* finding :
        { "Record vuoti: 1 (riga 3)", "Record con più valori delle colonne: 1 (riga 5)",
            "Record con meno valori delle colonne: 1 (riga 4)" })
        EXPECT_NE(strict.Output.find(finding), std::string::npos) << strict.Output;
}

// Names the server would cut, refuse or mix up are the command's mistakes (exit code 2), found
// before connecting: the profiles name ports where nothing listens.
TEST_F(ImportCommand, NamesTheServerWouldCutOrRefuseAreSaidBeforeConnecting)
{
    WriteProfile("Prova,127.0.0.1,1,u,p,d,postgresql\r\nProvaSql,127.0.0.1,1,u,p,d,mssql");
    std::string wide;
    for (int i = 1; i <= 1600; ++i)
        wide += (i > 1 ? ";c" : "c") + std::to_string(i);
    const std::string longName(64, 'n');
    const struct {
        const char* Name;
        std::string File;
        std::string Options;
        std::string Message;
    } cases[] = {
        { "table of 64 bytes", "codice\n1\n", "--profile Prova --table " + longName,
            "Il nome della tabella \"" + longName
                + "\" è lungo 64 byte: PostgreSQL tiene al massimo 63 byte" },
        { "schema of 64 bytes", "codice\n1\n", "--profile Prova --table " + longName + ".t",
            "Il nome dello schema \"" + longName + "\" è lungo 64 byte" },
        { "column of 64 bytes", "codice;" + longName + "\n1;2\n", "--profile Prova --table t",
            "Il nome di colonna \"" + longName + "\" è lungo 64 byte" },
        { "table of 129 characters on SQL Server", "codice\n1\n",
            "--profile ProvaSql --table " + std::string(129, 't'),
            "è lungo 129 caratteri: SQL Server tiene al massimo 128 caratteri" },
        { "reserved word", "codice\n1\n", "--profile Prova --table select",
            "\"select\" è una parola riservata di PostgreSQL e non può essere il nome della "
            "tabella" },
        { "reserved word for a column", "codice;nome\n1;a\n",
            "--profile Prova --table t --column nome=user",
            "\"user\", nome per la colonna del file \"nome\", è una parola riservata di "
            "PostgreSQL" },
        { "two file columns into one", "codice;nome\n1;a\n",
            "--profile Prova --table t --column codice=nome",
            "Le colonne del file \"codice\" e \"nome\" andrebbero entrambe nella colonna "
            "\"nome\"" },
        { "the same column written in other letters", "codice;nome\n1;a\n",
            "--profile Prova --table t --column codice=NOME", "andrebbero entrambe" },
        { "the new table's key", "codice;nome\n1;a\n",
            "--profile Prova --table t --create --column codice=IdKey",
            "andrebbe nella colonna \"idkey\", che è la chiave aggiunta alla nuova tabella" },
        { "too many columns", wide + "\n" + std::string(1599, ';') + "\n",
            "--profile Prova --table t --create",
            "L'import ha 1601 colonne (compresa la chiave idkey): PostgreSQL ne ammette al "
            "massimo 1600" },
        { "spreadsheet",
            std::string("PK\x03\x04\x14\0\0\0", 8) + "[Content_Types].xml xl/workbook.xml",
            "--profile Prova --table t",
            "non è un file CSV: sembra un file Excel (.xlsx): salvalo come CSV" },
        { "old spreadsheet",
            std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(500, '\0'),
            "--profile Prova --table t", "sembra un file Excel (.xls)" },
        { "pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", "--profile Prova --table t",
            "sembra un documento PDF" },
    };
    for (const auto& c : cases) {
        const TOutcome outcome = Run("--file " + Source(c.File) + " " + c.Options);
        EXPECT_EQ(outcome.ExitCode, 2) << c.Name << ": " << outcome.Output;
        EXPECT_NE(outcome.Output.find(c.Message), std::string::npos)
            << c.Name << ": " << outcome.Output;
        EXPECT_EQ(outcome.Output.find("Connessione al server"), std::string::npos) << c.Name;
    }
    // A quoted word is a name like any other; so is one after a schema's dot on PostgreSQL: the
    // command goes on to connect, which fails (exit code 1) with the Italian words first.
    for (const char* table : { "'\"select\"'", "vendite.select" }) {
        const TOutcome outcome
            = Run("--file " + Source("codice\n1\n") + " --profile Prova --table " + table);
        EXPECT_EQ(outcome.ExitCode, 1) << table << ": " << outcome.Output;
        EXPECT_NE(
            outcome.Output.find("Connessione al server non riuscita:\nIl server \"127.0.0.1\" "
                                "non risponde: è acceso e accetta connessioni?\n"),
            std::string::npos)
            << outcome.Output;
    }
}

// A port where the connection is taken and never answered: the time limit covers connecting.
class TSilentListener {
public:
    // Listens but never accepts: the system completes the connection from the queue of waiting
    // ones, so the client connects and then waits for an answer that does not come. ADD_FAILURE is
    // used because the ASSERT macros return from the function, which a constructor does not allow.
    TSilentListener()
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address still has port 0, which lets the system choose a free one; getsockname then
        // reads back which it was. The calls depend on each other in this order, and the first
        // failure skips the rest.
        if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(FSocket, 16) != 0
            || ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no listening socket";
        Port = ntohs(address.sin_port);
    }
    // Closing ends the waiting connections, so the listener has to live until the last run is
    // over.
    ~TSilentListener() { ::close(FSocket); }
    int Port = 0;

private:
    int FSocket = -1;
};

// The same source and the same limit go through both kinds of server, since each connects with its
// own protocol. WriteProfile replaces the profile at each turn, so "Muto" means another server the
// second time.
TEST_F(ImportCommand, TheTimeLimitCoversConnectingOnBothServers)
{
    const TSilentListener silent;
    const std::string source = Source("codice\n1\n");
    const std::string port = std::to_string(silent.Port);
    // SQL Server's port goes with the host; the port column is not used there.
    for (const std::string& profile :
        { "127.0.0.1," + port + ",u,p,d,postgresql", "127.0.0.1:" + port + ",0,u,p,d,mssql" }) {
        WriteProfile("Muto," + profile);
        const auto start = std::chrono::steady_clock::now();
        const TOutcome outcome = Run("--profile Muto --table t --timeout 3 --file " + source);
        // The cast drops fractions, so 3.9 seconds count as 3. The bound of 12 leaves a slow
        // machine ample room above the limit of 3.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - start)
                                 .count();
        // Exit code 1, not 2: the command and the file were accepted, and the job failed at the
        // server.
        EXPECT_EQ(outcome.ExitCode, 1) << profile << ": " << outcome.Output;
        EXPECT_NE(outcome.Output.find("Connessione al server non riuscita"), std::string::npos)
            << outcome.Output;
        // Given up after the limit, not the driver's own 15 seconds or more.
        EXPECT_LT(seconds, 12) << profile << ": " << outcome.Output;
    }
}

TEST_F(ImportCommand, ARefusedRecordStopsTheJobWithTheCommandThatGoesOn)
{
    // Skipping returns from the test, so it has to come before RefusingTable, which needs the
    // server.
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    const std::string table = RefusingTable("rf_cli_");
    // Written by a Windows tool: "città" in Windows-1252.
    const std::string source = Source("codice;nome\n1;uno\n2;citt\xE0\n3;no\n4;quattro\n");

    // The table already exists, so --create has to leave it alone: a table made anew would lack
    // the check, and record 3 would go in.
    const TOutcome failed = Run("--profile Notturno --file " + source + " --table " + table
        + " --create --empty --encoding Windows-1252");
    EXPECT_EQ(failed.ExitCode, 1);
    EXPECT_NE(failed.Output.find("Il server ha rifiutato il record 3 (riga 4 del file):\nERROR:"),
        std::string::npos)
        << failed.Output;
    // Without --bulk the records sent before the refusal stay: 1 and 2 are in the table, while 3
    // and 4 are not.
    EXPECT_NE(failed.Output.find("Interrotto: importati 2 su 4"), std::string::npos);
    // The options are repeated as given, and the number is that of the refused record itself, 3,
    // not the one after it. Otherwise the record would be lost once its cause is removed.
    const std::string resume = "rowferry import --profile Notturno --file " + source + " --table "
        + table + " --create --empty --encoding Windows-1252 --from-record 3";
    const std::size_t at = failed.Output.find(resume);
    ASSERT_NE(at, std::string::npos) << failed.Output;

    // Rows 1 and 2 come from the stopped run, so the --empty repeated in the command must not
    // empty the table when going on from record 3. The byte E0 of the file has become C3 A0, the
    // same letter in UTF-8.
    ResumeAndExpect(table, resume, "1uno,2citt\xC3\xA0,3no,4quattro");
}

// The check of the file comes before the first record; records set aside are not "all fine".
TEST_F(ImportCommand, RecordsSetAsideHaveTheirOwnExitCode)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    const std::string table = RefusingTable("rf_cli_aside_");
    // Every record has the refused name, and the third also has one value too many: it is reported
    // by the check of the file and then counted among the three set aside.
    const std::string source = Source("codice;nome\n1;no\n2;no\n3;no;in più\n");
    const TOutcome outcome
        = Run("--profile Notturno --file " + source + " --table " + table + " --skip-rejects");
    // 3 tells a job that reached the end without some records from one that stopped (1) and from
    // one that sent nothing (2).
    EXPECT_EQ(outcome.ExitCode, 3) << outcome.Output;
    const std::size_t check
        = outcome.Output.find("Record con più valori delle colonne: 1 (riga 4)");
    const std::size_t summary
        = outcome.Output.find("Import terminato: importati 0 su 3, scartati 3");
    // Both positions are asserted before they are compared: a text not found gives the largest
    // possible number, so a missing summary would pass as "later".
    ASSERT_NE(check, std::string::npos) << outcome.Output;
    ASSERT_NE(summary, std::string::npos) << outcome.Output;
    EXPECT_LT(check, summary);
    EXPECT_EQ(Sql("select count(*) from " + table), "0");
    Sql("drop table " + table);
}

// A reject file that fills its disk (here: a file size limit) stops the job at the record it could
// not set aside: what the log and the count say is in the reject file, and the command printed
// goes on from that record.
TEST_F(ImportCommand, AFullRejectFileStopsTheJobAtItsRecord)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    const std::string table = RefusingTable("rf_cli_full_");
    std::string text = "codice;nome\n";
    for (int i = 1; i <= 8; ++i)
        text += std::to_string(i) + (i % 3 == 0 ? ";no;" + std::string(600, 'x') : ";n") + "\n";
    const std::string source = Source(text);
    const std::string rejects = (Folder / "clienti.scartati.csv").string();
    const std::string arguments
        = "--profile Notturno --file " + source + " --table " + table + " --skip-rejects";
    // At most 1024 bytes a file (two blocks of 512): the names and the first record set aside fit,
    // the second not.
    TOutcome limited;
    {
        FILE* pipe = ::popen(("cd / && ulimit -f 2 && trap '' XFSZ && "
            + (Folder / "bin" / "rowferry").string() + " import " + arguments + " 2>&1 </dev/null")
                                 .c_str(),
            "r");
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            limited.Output.append(buffer, n);
        const int status = ::pclose(pipe);
        limited.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    EXPECT_EQ(limited.ExitCode, 1) << limited.Output;
    EXPECT_NE(limited.Output.find("Impossibile scrivere il file \"" + rejects + "\""),
        std::string::npos)
        << limited.Output;
    const std::string first = "3;no;" + std::string(600, 'x') + "\n";
    std::ifstream kept(rejects, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "codice;nome\n" + first);
    std::ifstream log((Folder / "clienti.scartati.log").string(), std::ios::binary);
    const std::string logged(std::istreambuf_iterator<char>(log), {});
    EXPECT_NE(logged.find("riga 4, record 3:"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("record 6"), std::string::npos) << logged;
    EXPECT_EQ(Sql("select string_agg(codice, ',' order by idkey) from " + table), "1,2,4,5");
    const std::string again = "rowferry import " + arguments + " --from-record 6";
    ASSERT_NE(limited.Output.find(again), std::string::npos) << limited.Output;

    const TOutcome resumed = Run(again.substr(std::string("rowferry import ").size()));
    EXPECT_EQ(resumed.ExitCode, 3) << resumed.Output;
    std::ifstream all(rejects, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(all), {}),
        "codice;nome\n" + first + "6;no;" + std::string(600, 'x') + "\n");
    EXPECT_EQ(Sql("select string_agg(codice, ',' order by idkey) from " + table), "1,2,4,5,7,8");
    Sql("drop table " + table);
}

// A comma export with names people wrote, one of them empty: the shape found is printed first,
// every value lands under its own column, and the printed options pin the shape for the next run.
TEST_F(ImportCommand, ACommaFileWithNamesPeopleWrite)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    UsePostgreSql();
    const std::string table = "rf_cli_shape_" + std::to_string(::getpid());
    const std::string source = Source("Ragione sociale,Città,,Importo (€)\r\n"
                                      "Rossi & Figli,Milano,x,\"1.234,50\"\r\n"
                                      "Bianchi,Roma,,\"99,00\"\r\n");
    const std::string found
        = "Forma del file: --delimiter ',' --quote '\"' --skip-lines 0 --header";
    const TOutcome first
        = Run("--profile Notturno --file " + source + " --table " + table + " --create");
    EXPECT_EQ(first.ExitCode, 0) << first.Output;
    EXPECT_EQ(first.Output.substr(0, first.Output.find('\n')), found) << first.Output;
    const std::string rows = "select string_agg(concat_ws('|', ragione_sociale, citta, "
                             "coalesce(colonna_3, ''), "
                             "importo), ',' order by idkey) from "
        + table;
    EXPECT_EQ(Sql(rows), "Rossi & Figli|Milano|x|1.234,50,Bianchi|Roma||99,00");

    const TOutcome pinned = Run("--profile Notturno --file " + source + " --table " + table
        + " --empty --delimiter , --quote '\"' --skip-lines 0 --header");
    EXPECT_EQ(pinned.ExitCode, 0) << pinned.Output;
    EXPECT_EQ(pinned.Output.substr(0, pinned.Output.find('\n')), found) << pinned.Output;
    EXPECT_NE(pinned.Output.find("separatore «,»: scelto a mano"), std::string::npos);
    EXPECT_EQ(Sql(rows), "Rossi & Figli|Milano|x|1.234,50,Bianchi|Roma||99,00");
    Sql("drop table " + table);
}

// Files written by Python's csv module (tests/cli/csv_reference.py): TAB with empty cells,
// blanks that are data, empty lines, values of 70 KB and 2 MB. Each goes into a new table per
// record and in bulk, and the table holds what Python's csv reads from the same file.
TEST_F(ImportCommand, EveryValueArrivesAsPythonsCsvReadsIt)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    WriteProfile("Notturno," + Env("PGHOST") + "," + (Env("PGPORT").empty() ? "0" : Env("PGPORT"))
        + "," + Env("PGUSER") + "," + Env("PGPASSWORD") + "," + Env("PGDATABASE") + ",postgresql");
    ConfigureFromEnvironment(Admin);
    const std::string reference = std::string("python3 ") + ROWFERRY_CSV_REFERENCE;
    ASSERT_EQ(std::system((reference + " write " + Folder.string()).c_str()), 0);
    const std::string table = "rf_cli_exact_" + std::to_string(::getpid());
    for (const char* file : { "tab_empty.tsv", "blanks.csv", "quoted_blanks.csv",
             "empty_lines.csv", "long_values.csv" }) {
        for (const char* mode : { "", " --bulk" }) {
            SCOPED_TRACE(std::string(file) + mode);
            Sql("drop table if exists " + table);
            const std::string path = (Folder / file).string();
            const TOutcome outcome = Run(
                "--profile Notturno --file " + path + " --table " + table + " --create" + mode);
            ASSERT_EQ(outcome.ExitCode, 0) << outcome.Output.substr(0, 2000);
            WriteFile(Folder / "table.json",
                Sql("select coalesce(json_agg(row_to_json(t) order by idkey), '[]') from " + table
                    + " t")
                    .value_or("[]"));
            EXPECT_EQ(std::system((reference + " compare " + path + " "
                                      + (Folder / "table.json").string())
                                      .c_str()),
                0);
        }
    }
    // What the check says of them, and the trimming asked for.
    Sql("drop table " + table);
    const TOutcome blanks = Run("--profile Notturno --file " + (Folder / "blanks.csv").string()
        + " --table " + table + " --create --empty --trim");
    EXPECT_EQ(blanks.ExitCode, 0) << blanks.Output;
    EXPECT_NE(blanks.Output.find("Record con valori che iniziano o finiscono con spazi: 2 (righe "
                                 "2, 3): gli spazi saranno tolti."),
        std::string::npos)
        << blanks.Output;
    EXPECT_EQ(Sql("select string_agg(concat_ws('|', codice, nome, nota), ',' order by idkey) from "
                  + table),
        "AB|Rossi|,1|Verdi|tab");
    const TOutcome empty = Run("--profile Notturno --file " + (Folder / "empty_lines.csv").string()
        + " --table " + table + " --create --empty");
    EXPECT_NE(empty.Output.find("Righe vuote saltate: 4 (righe 2, 4, 5, 8)."), std::string::npos)
        << empty.Output;
    Sql("drop table " + table);
    // A file of only its names makes the empty table they describe.
    for (const char* mode : { "", " --bulk" }) {
        const TOutcome names = Run("--profile Notturno --file "
            + (Folder / "names_only.csv").string() + " --table " + table + " --create" + mode);
        EXPECT_EQ(names.ExitCode, 0) << names.Output;
        EXPECT_NE(names.Output.find("Il file non ha record: creata la tabella '" + table
                      + "' vuota."),
            std::string::npos)
            << names.Output;
        EXPECT_EQ(Sql("select string_agg(column_name, ',' order by ordinal_position) from "
                      "information_schema.columns where table_name = '"
                      + table + "'"),
            "idkey,codice,nome,importo");
        EXPECT_EQ(Sql("select count(*) from " + table), "0");
        Sql("drop table " + table);
    }
    // Names with control bytes reach the terminal escaped, as the check's lines do.
    const TOutcome escaped = Run("--profile Notturno --file " + Source("a\x1B[2Jb;c\n1;2\n")
        + " --table " + table + " --create");
    EXPECT_EQ(escaped.ExitCode, 0) << escaped.Output;
    EXPECT_EQ(escaped.Output.find('\x1B'), std::string::npos) << escaped.Output;
    EXPECT_NE(escaped.Output.find("<- a\\x1B[2Jb"), std::string::npos) << escaped.Output;
    Sql("drop table " + table);
    // Random bytes without a zero byte are no text: refused before the table is made.
    const TOutcome noise = Run("--profile Notturno --file " + (Folder / "random.bin").string()
        + " --table " + table + " --create");
    EXPECT_EQ(noise.ExitCode, 2) << noise.Output;
    EXPECT_NE(noise.Output.find("non sembra un file di testo nella codifica Windows-1252"),
        std::string::npos)
        << noise.Output;
    EXPECT_EQ(Sql("select count(*) from information_schema.tables where table_name = '" + table
                  + "'"),
        "0");
}

// With --names as-written the table's columns are named exactly as the header writes them, and
// a later run pairs the file's columns with them by those names; the proposed names stay the
// default (here, names the table does not have).
TEST_F(ImportCommand, NamesAsWrittenCreateAndPairTheColumns)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    UsePostgreSql();
    const std::string table = "rf_cli_written_" + std::to_string(::getpid());
    // A double quote inside a name (not at its start) is a character of it.
    const std::string source = Source("Site ID,Diffusion tube,Pollici 12\",nota\r\n"
                                      "S1,\"20,5\",a,b\r\nS2,21,c,d\r\n");
    const std::string run = "--profile Notturno --file " + source + " --table " + table;
    const TOutcome created = Run(run + " --create --names as-written");
    EXPECT_EQ(created.ExitCode, 0) << created.Output;
    const std::string columns = "select string_agg(attname, '|' order by attnum) from "
                                "pg_attribute where attrelid = cast('"
        + table + "' as regclass) and attnum > 0 and not attisdropped";
    EXPECT_EQ(Sql(columns), "idkey|Site ID|Diffusion tube|Pollici 12\"|nota");
    const std::string rows = "select string_agg(concat_ws('|', \"Site ID\", \"Diffusion tube\", "
                             "\"Pollici 12\"\"\", nota), ',' order by idkey) from "
        + table;
    EXPECT_EQ(Sql(rows), "S1|20,5|a|b,S2|21|c|d");

    const TOutcome again = Run(run + " --empty --names=as-written");
    EXPECT_EQ(again.ExitCode, 0) << again.Output;
    EXPECT_EQ(Sql(rows), "S1|20,5|a|b,S2|21|c|d");

    // The proposed names are not the table's: a mistake in the command, nothing sent.
    const TOutcome proposed = Run(run);
    EXPECT_EQ(proposed.ExitCode, 2) << proposed.Output;
    EXPECT_NE(proposed.Output.find("non ha la colonna \"site_id\""), std::string::npos)
        << proposed.Output;
    EXPECT_EQ(Run(run + " --names written").ExitCode, 2);
    Sql("drop table " + table);
}

// A file exported from a table this program made has its key idkey: the new table's own key
// keeps that name and the file's column becomes idkey_2. An existing table's column stored in
// mixed case ("Cliente") is found by its exact name, written in --column quoted or not. A schema
// that does not exist is said as such.
TEST_F(ImportCommand, TheKeysNameAMixedCaseColumnAndAMissingSchema)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    const std::string table = RefusingTable("rf_cli_names_");
    Sql("drop table " + table);
    TOutcome outcome = Run("--profile Notturno --file " + Source("IDKEY;nome\n7;uno\n8;due\n")
        + " --table " + table + " --create");
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;
    EXPECT_NE(outcome.Output.find("  idkey_2 <- IDKEY\n  nome <- nome\n"), std::string::npos)
        << outcome.Output;
    EXPECT_EQ(
        Sql("select string_agg(idkey || ':' || idkey_2 || nome, ',' order by idkey) from " + table),
        "1:7uno,2:8due");
    Sql("drop table " + table);

    Sql("create table " + table
        + " (idkey serial primary key, \"Cliente\" varchar(20) not null, \"Importo\" "
          "numeric(10,2), nota text)");
    const struct {
        std::string Header;
        std::string Options;
    } pairings[] = {
        { "Cliente;Importo;nota", "" },
        { "ragione;Importo;nota", "--column 'ragione=\"Cliente\"'" },
        { "ragione;Importo;nota", "--column ragione=Cliente" },
    };
    for (const auto& [header, options] : pairings) {
        Sql("delete from " + table);
        outcome = Run("--profile Notturno --file " + Source(header + "\nRossi;1.234,50;x\n")
            + " --table " + table + " " + options);
        EXPECT_EQ(outcome.ExitCode, 0) << options << ": " << outcome.Output;
        EXPECT_EQ(Sql("select \"Cliente\" || '|' || \"Importo\" || '|' || nota from " + table),
            "Rossi|1234.50|x")
            << options;
    }
    Sql("drop table " + table);

    outcome = Run("--profile Notturno --file " + Source("codice\n1\n")
        + " --table nessuno_schema.t --create");
    EXPECT_EQ(outcome.ExitCode, 2) << outcome.Output;
    EXPECT_NE(outcome.Output.find("Lo schema \"nessuno_schema\" della tabella "
                                  "'nessuno_schema.t' non esiste nel database"),
        std::string::npos)
        << outcome.Output;
}

// A new table with the types found, one column renamed and one left out; the pairing and the
// types printed before the first record.
TEST_F(ImportCommand, TypesFoundMakeTheNewTablesColumns)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    // Called for the profile, the Admin connection and a free name. The table itself is dropped at
    // once, so that --create has to make it.
    const std::string table = RefusingTable("rf_cli_types_");
    Sql("drop table " + table);
    const std::string source = Source("Cliente;Importo;Data fattura;CAP\r\nRossi;1.234,56;"
                                      "05/12/2026;00184\r\nBianchi;-0,5;11/01/2026;20121\r\n");
    const TOutcome outcome = Run("--profile Notturno --file " + source + " --table " + table
        + " --create --types --column 'Data fattura=emessa' --skip-column CAP");
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;
    EXPECT_NE(
        outcome.Output.find("Colonne (tabella <- file):\n  cliente <- Cliente\n  importo "
                            "<- Importo: numeric(14,2) (numero, nel file come 1.234,56)\n  "
                            "emessa <- Data fattura: date (data, nel file come gg/mm/aaaa)\n"),
        std::string::npos)
        << outcome.Output;
    // "1.234,56" is stored as 1234.56 and "-0,5" as -0.50, with the two decimals of the column.
    // Both dates could be read either way round; 05/12/2026 has to become 5 December, not 12 May.
    EXPECT_EQ(Sql("select string_agg(cliente || ' ' || CAST(importo AS text) || ' ' || "
                  "CAST(emessa AS text), ',' order by idkey) from "
                  + table),
        "Rossi 1234.56 2026-12-05,Bianchi -0.50 2026-01-11");
    Sql("drop table " + table);
}

// Into an existing table: the values that cannot go in are named before anything is sent;
// with --strict nothing is; without, the run goes and stops at the first of them.
TEST_F(ImportCommand, ValuesThatCannotGoInAreNamedBeforeSending)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    const std::string table = RefusingTable("rf_cli_fit_");
    const std::string source = Source("codice;nome\n1;uno\n20260000001;due\n3;tre\n");
    const std::string expected = "Valori che non possono entrare così nella tabella '" + table
        + "':\n  Riga 3 del file: il valore '20260000001' della colonna \"codice\" è di 11 "
          "caratteri, la colonna ne contiene al massimo 10 (character varying(10)).\n";
    TOutcome outcome
        = Run("--profile Notturno --file " + source + " --table " + table + " --strict");
    EXPECT_EQ(outcome.ExitCode, 2) << outcome.Output;
    EXPECT_NE(outcome.Output.find(expected), std::string::npos) << outcome.Output;
    EXPECT_EQ(Sql("select count(*) from " + table), "0");

    // The same command without --strict: the warning is the same, but now record 1 is sent and the
    // server itself refuses record 2, hence exit code 1 instead of 2.
    outcome = Run("--profile Notturno --file " + source + " --table " + table);
    EXPECT_EQ(outcome.ExitCode, 1) << outcome.Output;
    EXPECT_NE(outcome.Output.find(expected), std::string::npos) << outcome.Output;
    EXPECT_NE(outcome.Output.find("Il server ha rifiutato il record 2 (riga 3 del file)"),
        std::string::npos)
        << outcome.Output;
    Sql("drop table " + table);
}

// In bulk a refused record leaves nothing, and the command that goes on starts again.
TEST_F(ImportCommand, BulkIsAllOrNothing)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    const std::string table = RefusingTable("rf_cli_bulk_");
    // A row from before the load, there to show whether the emptying is undone together with the
    // records.
    Sql("insert into " + table + " (codice, nome) values ('0', 'prima')");
    const std::string source = Source("codice;nome\n1;uno\n2;due\n3;no\n4;quattro\n");

    const TOutcome failed = Run(
        "--profile Notturno --file " + source + " --table " + table + " --create --empty --bulk");
    EXPECT_EQ(failed.ExitCode, 1);
    EXPECT_NE(failed.Output.find("Il server ha rifiutato il record 3 (riga 4 del file):\nERROR:"),
        std::string::npos)
        << failed.Output;
    EXPECT_NE(
        failed.Output.find("Caricamento rapido (tutto o niente): nessun record"), std::string::npos)
        << failed.Output;
    EXPECT_NE(failed.Output.find("Interrotto: importati 0 su 4"), std::string::npos);
    // The old row is back and records 1 and 2 are gone: the delete belongs to the same transaction
    // as the load.
    EXPECT_EQ(Sql("select string_agg(codice || nome, ',' order by idkey) from " + table), "0prima");
    // Starts from record 1 although record 3 was refused, because nothing of the first two was
    // kept.
    const std::string again = "rowferry import --profile Notturno --file " + source + " --table "
        + table + " --create --empty --bulk --from-record 1";
    ASSERT_NE(failed.Output.find(again), std::string::npos) << failed.Output;

    // "0prima" is missing from the rows expected: this time the load succeeds, so its --empty
    // takes effect.
    ResumeAndExpect(table, again, "1uno,2due,3no,4quattro");
}

TEST_F(ImportCommand, SqlServerBulkCopy)
{
    TdsTestServer server;
    server.start();
    server.define_table(
        "clienti", { { "idkey", true, 0 }, { "codice", false, 13 }, { "nome", false, 13 } });
    WriteProfile("SQL," + server.host_name() + ",0,sa,segreto,vendite,mssql");
    const std::string source = Source("codice;nome\n1;Rossi\n2;D'Amico\\srl\n3;\n");
    const TOutcome outcome
        = Run("--profile SQL --file " + source + " --table clienti --empty --bulk");
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;
    // The rows hold only the file's two columns, without idkey. The backslash and the apostrophe
    // arrive unchanged, with no SQL quoting, and the empty name of record 3 arrives as no value.
    EXPECT_EQ(server.bulk_rows(),
        (std::vector<TdsTestServer::Row> {
            { "1", "Rossi" }, { "2", "D'Amico\\srl" }, { "3", std::nullopt } }));
    const std::vector<std::string> batches = server.batches();
    ASSERT_GE(batches.size(), 4u);
    // The table's columns are read from the catalog first: by the command, to try the values
    // before sending, and by the run (numbers and dates are converted).
    EXPECT_NE(batches[1].find("FROM syscolumns"), std::string::npos);
    EXPECT_NE(batches[2].find("FROM syscolumns"), std::string::npos);
    // The transaction begins before the delete, so the emptying is part of what the last batch
    // commits.
    EXPECT_EQ(batches[3], "BEGIN TRANSACTION");
    EXPECT_EQ(batches[4], "delete from clienti\r\n");
    EXPECT_EQ(batches.back(), "COMMIT TRANSACTION");
}

TEST_F(ImportCommand, SqlServerGetsTheSameStatementsAsFromTheWindow)
{
    TdsTestServer server;
    server.start();
    WriteProfile("SQL," + server.host_name() + ",0,sa,segreto,vendite,mssql");
    const std::string source = Source("codice;nome\n1;Rossi\n2;D'Amico\\srl\n");
    const TOutcome outcome = Run("--profile SQL --file " + source + " --table clienti --create");
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;
    std::vector<std::string> batches = server.batches();
    ASSERT_FALSE(batches.empty());
    EXPECT_EQ(batches.front(), "use [vendite]");
    batches.erase(batches.begin());
    // As page 3's "Avanti": the table's columns read before the run, to try the values.
    ASSERT_FALSE(batches.empty());
    EXPECT_NE(batches.front().find("FROM syscolumns"), std::string::npos);
    batches.erase(batches.begin());
    ASSERT_FALSE(batches.empty());
    EXPECT_EQ(batches.front(), "SELECT OBJECTPROPERTY(OBJECT_ID(N'clienti'), 'IsUserTable')\r\n");
    // The records go together, in one batch of one transaction.
    EXPECT_EQ(server.committed(),
        (std::vector<std::string> {
            "-- MSSQL\r\nCREATE TABLE clienti (\r\nidkey int IDENTITY(1,1),\r\ncodice "
            "varchar(13),\r\nnome varchar(13),\r\nPRIMARY KEY (idkey)\r\n)",
            "insert into clienti ( \r\ncodice,\r\nnome\r\n)\r\nvalues ( "
            "\r\n'1',\r\n'Rossi'\r\n)",
            "insert into clienti ( \r\ncodice,\r\nnome\r\n)\r\nvalues ( "
            "\r\n'2',\r\n'D''Amico\\srl'\r\n)",
        }));
    EXPECT_EQ(batches.size(), 4u); // the definition, the records, the session's setting again
}

// On SQL Server the names as written stand in brackets, a closing bracket inside doubled.
TEST_F(ImportCommand, SqlServerNamesAsWrittenInBrackets)
{
    TdsTestServer server;
    server.start();
    WriteProfile("SQL," + server.host_name() + ",0,sa,segreto,vendite,mssql");
    const std::string source = Source("Site ID;a]b\n1;Rossi\n");
    const TOutcome outcome = Run(
        "--profile SQL --file " + source + " --table clienti --create --names as-written");
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;
    const std::vector<std::string> batches = server.batches();
    const auto with = [&](const char* text) {
        return std::find_if(batches.begin(), batches.end(),
            [&](const std::string& batch) { return batch.find(text) != std::string::npos; });
    };
    ASSERT_NE(with("CREATE TABLE"), batches.end());
    EXPECT_EQ(*with("CREATE TABLE"),
        "-- MSSQL\r\nCREATE TABLE clienti (\r\nidkey int IDENTITY(1,1),\r\n[Site ID] "
        "varchar(11),\r\n[a]]b] varchar(11),\r\nPRIMARY KEY (idkey)\r\n)\r\n");
    ASSERT_NE(with("insert into"), batches.end());
    EXPECT_NE(with("insert into")->find("insert into clienti ( \r\n[Site ID],\r\n[a]]b]\r\n)\r\n"
                                        "values ( \r\n'1',\r\n'Rossi'\r\n)"),
        std::string::npos)
        << *with("insert into");
}

// Through a network that freezes while the second group's commit is at the server: asked again,
// the server says the group is stored and the printed command goes on after it; when the server
// cannot be reached again, exit code 4, the query that tells, and a command for each answer.
TEST_F(ImportCommand, ACommitLeftUnansweredEndsWithAnExactCountOrWithTheQueryThatTells)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    constexpr int records = 2200;
    const struct {
        bool Reachable; // the server can be reached again after the freeze
        bool Commits; // the group's commit goes through
    } cases[] = { { true, true }, { false, true }, { false, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Reachable ? "reachable" : "unreachable")
            + (c.Commits ? ", commits" : ", rolled back"));
        TDelayProxy proxy(
            Env("PGHOST"), std::atoi(Env("PGPORT").c_str()), std::chrono::microseconds(2500));
        const std::string table = NetworkJob("rf_cli_link_", proxy.Port(), records);
        const long long key = ::getpid() * 100LL + Jobs;
        for (const std::string& sql : CommitWaitsForLock(table, "1500", key))
            Sql(sql);
        Sql("select pg_advisory_lock(" + std::to_string(key) + ")");
        std::thread watcher([&] {
            for (int i = 0; i < 2000 && Sql(WaitingForLockQuery(key)) == "0"; ++i)
                ::usleep(5000);
            ::usleep(100000); // the answers before the commit's reach the program
            proxy.Refuse(!c.Reachable);
            proxy.Freeze();
            if (c.Reachable)
                Sql("select pg_advisory_unlock(" + std::to_string(key) + ")");
        });
        const TOutcome failed
            = Run("--profile Rete --timeout 1 --file " + SourcePath + " --table " + table);
        watcher.join();
        std::string resume;
        if (c.Reachable) {
            EXPECT_EQ(failed.ExitCode, 1) << failed.Output;
            EXPECT_NE(failed.Output.find("Riconnesso, il server conferma di aver registrato i "
                                         "record da 1001 a 2000 prima dell'interruzione."),
                std::string::npos)
                << failed.Output;
            EXPECT_NE(failed.Output.find("Interrotto: importati 2000 su 2200"), std::string::npos)
                << failed.Output;
            resume = PrintedAfter(failed.Output, "Per riprendere dal record 2001:");
        } else {
            EXPECT_EQ(failed.ExitCode, 4) << failed.Output;
            EXPECT_NE(failed.Output.find("Esito incerto"), std::string::npos) << failed.Output;
            EXPECT_EQ(failed.Output.find("Per riprendere"), std::string::npos) << failed.Output;
            // The old session gets its commit, or is ended first.
            if (!c.Commits) {
                Sql("select pg_terminate_backend(pid) from pg_locks where locktype = "
                    "'advisory' and not granted and objid = "
                    + std::to_string(key));
            }
            Sql("select pg_advisory_unlock(" + std::to_string(key) + ")");
            const std::string settled = "select count(*) from pg_stat_activity where state = "
                                        "'active' and query like 'insert into "
                + table + "%'";
            for (int i = 0; i < 400 && Sql(settled) != "0"; ++i)
                ::usleep(5000);
            std::string query = PrintedAfter(failed.Output, "Questa query conta le righe uguali al record 1001");
            ASSERT_FALSE(query.empty()) << failed.Output;
            query.pop_back(); // its semicolon
            const bool there = Sql(query) != "0";
            EXPECT_EQ(there, c.Commits) << query;
            resume = there ? PrintedAfter(failed.Output, "Se c'è, riprendi dal record 2001:")
                           : PrintedAfter(failed.Output,
                               "Se non c'è (la query risponde 0), riprendi dal record 1001:");
        }
        ASSERT_FALSE(resume.empty()) << failed.Output;
        proxy.Refuse(false);
        const TOutcome resumed = Run(resume);
        EXPECT_EQ(resumed.ExitCode, 0) << resumed.Output;
        ExpectEveryRecordOnce(table, records);
        Sql("drop table " + table);
    }
}

// SIGTERM and SIGHUP stop a run as Ctrl+C: per record after the groups in flight, with the count
// and the command that goes on; in bulk nothing stays.
TEST_F(ImportCommand, SignalsStopTheRunAsCtrlC)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    constexpr int records = 6000; // more than the groups in flight when the signal comes
    const std::string table = NetworkJob("rf_cli_signal_", 0, records);
    const long long key = ::getpid() * 100LL + Jobs;
    for (const std::string& sql : CommitWaitsForLock(table, "1500", key))
        Sql(sql);
    Sql("select pg_advisory_lock(" + std::to_string(key) + ")");
    const pid_t job = Start("--profile Rete --file " + SourcePath + " --table " + table);
    for (int i = 0; i < 2000 && Sql(WaitingForLockQuery(key)) == "0"; ++i)
        ::usleep(5000);
    ::kill(job, SIGTERM);
    ::usleep(100000);
    Sql("select pg_advisory_unlock(" + std::to_string(key) + ")");
    const TOutcome stopped = Finish(job);
    EXPECT_EQ(stopped.ExitCode, 143) << stopped.Output;
    EXPECT_NE(stopped.Output.find("Import annullato."), std::string::npos) << stopped.Output;
    const std::string stored = Sql("select count(*) from " + table).value_or("");
    EXPECT_NE(stopped.Output.find("Interrotto: importati " + stored + " su 6000"),
        std::string::npos)
        << stopped.Output;
    const std::string next = std::to_string(std::stoll(stored) + 1);
    const std::string resume = PrintedAfter(stopped.Output, "Per riprendere dal record " + next + ":");
    ASSERT_FALSE(resume.empty()) << stopped.Output;
    const TOutcome resumed = Run(resume);
    EXPECT_EQ(resumed.ExitCode, 0) << resumed.Output;
    ExpectEveryRecordOnce(table, records);

    // Bulk: held at the emptying by a lock on the table, then SIGHUP.
    TDbConnection holder;
    ConfigureFromEnvironment(holder);
    TDbQuery lock(holder);
    lock.SQL() = { "begin; lock table " + table + " in access exclusive mode" };
    lock.ExecSQL();
    const pid_t bulk = Start("--profile Rete --file " + SourcePath + " --table " + table + " --empty --bulk");
    const std::string waiting = "select count(*) from pg_locks where not granted and relation = "
                                "(select oid from pg_class where relname = '"
        + table + "')";
    for (int i = 0; i < 2000 && Sql(waiting) == "0"; ++i)
        ::usleep(5000);
    ::kill(bulk, SIGHUP);
    ::usleep(100000);
    lock.SQL() = { "rollback" };
    lock.ExecSQL();
    const TOutcome hung = Finish(bulk);
    EXPECT_EQ(hung.ExitCode, 129) << hung.Output;
    EXPECT_NE(hung.Output.find("Caricamento rapido (tutto o niente): nessun record"),
        std::string::npos)
        << hung.Output;
    ExpectEveryRecordOnce(table, records);
    Sql("drop table " + table);
}

// More decimals than the column keeps: the job stops at the record, naming it; --round rounds
// them and the summary says how many.
TEST_F(ImportCommand, ExtraDecimalsStopTheJobUnlessRounded)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    NetworkProfile(0);
    const std::string table = "rf_cli_decimals_" + std::to_string(::getpid());
    Sql("create table " + table + " (idkey serial primary key, codice integer, importo "
        "numeric(12,2))");
    const std::string source = Source("codice;importo\n1;1.234,56\n2;1.234,567\n3;0,005\n");
    const std::string job = "--profile Rete --file " + source + " --table " + table;
    const TOutcome stopped = Run(job);
    EXPECT_EQ(stopped.ExitCode, 1) << stopped.Output;
    EXPECT_NE(stopped.Output.find("Non è stato inviato il record 2 (riga 3 del file): il valore "
                                  "'1.234,567' della colonna \"importo\" ha più decimali dei 2 "
                                  "che la colonna conserva (numeric(12,2))."),
        std::string::npos)
        << stopped.Output;
    EXPECT_EQ(Sql("select string_agg(CAST(importo AS text), ',' order by idkey) from " + table),
        "1234.56");

    Sql("delete from " + table);
    const TOutcome rounded = Run(job + " --round");
    EXPECT_EQ(rounded.ExitCode, 0) << rounded.Output;
    EXPECT_NE(rounded.Output.find(
                  "Import terminato: importati 3 su 3, arrotondati 2 valori ai decimali delle colonne"),
        std::string::npos)
        << rounded.Output;
    EXPECT_EQ(Sql("select string_agg(CAST(importo AS text), ',' order by idkey) from " + table),
        "1234.56,1234.57,0.01");
    Sql("drop table " + table);
}

// SQL Server: the connection lost while a record waits for its answer. Its fate cannot be
// asked: exit code 4, no bare command, the query and a command for each answer.
TEST_F(ImportCommand, SqlServerBatchInFlightEndsInDoubt)
{
    TdsTestServer server;
    server.start();
    server.drop_connection_on("'D''Amico'");
    WriteProfile("SQL," + server.host_name() + ",0,sa,segreto,vendite,mssql");
    const std::string source = Source("codice;nome\n1;Rossi\n2;D'Amico\n3;Verdi\n");
    const TOutcome outcome = Run("--profile SQL --file " + source + " --table clienti --create");
    EXPECT_EQ(outcome.ExitCode, 4) << outcome.Output;
    EXPECT_EQ(outcome.Output.find("Per riprendere"), std::string::npos) << outcome.Output;
    const std::string job = "rowferry import --profile SQL --file " + source
        + " --table clienti --create --from-record ";
    // The three records went in one batch, committed all or none.
    EXPECT_NE(outcome.Output.find("Non è noto se il server abbia registrato i record da 1 a 3 "
                                  "(salvati insieme: o tutti o nessuno): se sono già nella "
                                  "tabella, l'import è completo.\n"),
        std::string::npos)
        << outcome.Output;
    EXPECT_NE(outcome.Output.find(
                  "Esito incerto: prima di riprendere, guarda se i record da 1 a 3 sono nella "
                  "tabella.\n"
                  "Questa query conta le righe uguali al record 1 come è stato inviato:\n"
                  "  select count(*) from clienti where codice = '1' and nome = 'Rossi';\n"
                  "Se non c'è (la query risponde 0), riprendi dal record 1:\n  "
                  + job + "1\nSe c'è, l'import è completo: non c'è altro da riprendere.\n"),
        std::string::npos)
        << outcome.Output;
    EXPECT_NE(outcome.Output.find("Interrotto: importati 0 su 3"), std::string::npos)
        << outcome.Output;
}

} // namespace

// A file larger than the piece the command reads at a time, written by Python's csv in
// Windows-1252 with cells on several lines: going on from a record before the pieces' edge, the
// refused records on both sides of it go byte for byte to the reject file, and the table holds
// every other record from there on as Python reads them; a bulk run from the same record too.
TEST_F(ImportCommand, AFileLargerThanAPieceGoesOnAcrossTheEdge)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    const std::string table = RefusingTable("rf_cli_pieces_");
    const fs::path source = Folder / "grande.csv";
    WriteFile(Folder / "make.py",
        "import csv, sys\n"
        "with open(sys.argv[1], 'w', newline='', encoding='cp1252') as f:\n"
        "    w = csv.writer(f, delimiter=';')\n"
        "    w.writerow(['codice', 'nome'])\n"
        "    n = 0\n"
        "    while f.tell() < int(sys.argv[2]):\n"
        "        n += 1\n"
        "        w.writerow([str(n), 'Citt\u00e0 \u20ac%d' % (n % 1000) if n % 3 else 'riga\\nsotto'])\n");
    const std::size_t size = TRecordStream::DefaultPieceBytes + (300 << 10);
    ASSERT_EQ(std::system(("python3 " + (Folder / "make.py").string() + " " + source.string() + " "
                              + std::to_string(size))
                              .c_str()),
        0);

    // Where the second piece begins, and the lines of the records beside it.
    TCsvDataSet probe;
    probe.SetDelimiter(';');
    probe.SetFirstLineAsSchema(true);
    probe.SetFileName(source.string());
    probe.SetEncoding(TTextEncoding::Detect);
    probe.SetQuotedLineBreaks(true);
    TRecordStream stream(probe);
    stream.Check();
    ASSERT_EQ(stream.PieceCount(), 2u);
    const long long edge = stream.PieceFirstRecord(1);
    const auto lineOf = [&](long long record) {
        stream.GoTo(record);
        return stream.Table().FileLine();
    };
    const long long from = edge - 3;
    const std::vector<long long> refused = { edge - 1, edge + 1 };
    std::string expectedRejects = "codice;nome\r\n";
    {
        std::ifstream file(source, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), {});
        std::vector<std::size_t> starts = { 0 };
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\n')
                starts.push_back(i + 1);
        for (const long long record : refused)
            expectedRejects += bytes.substr(starts[std::size_t(lineOf(record) - 1)],
                starts[std::size_t(lineOf(record + 1) - 1)] - starts[std::size_t(lineOf(record) - 1)]);
    }
    Sql("alter table " + table + " drop constraint " + table + "_nome_check");
    Sql("alter table " + table + " add constraint " + table + "_nome_check check (codice not in ('"
        + std::to_string(refused[0]) + "', '" + std::to_string(refused[1]) + "'))");

    const TOutcome outcome = Run("--profile Notturno --file " + source.string() + " --table "
        + table + " --skip-rejects --from-record " + std::to_string(from));
    EXPECT_EQ(outcome.ExitCode, 3) << outcome.Output;
    const long long total = stream.RecordCount();
    EXPECT_NE(outcome.Output.find("Import terminato: importati "
                  + std::to_string(total - 2) + " su " + std::to_string(total)
                  + ", scartati 2"),
        std::string::npos)
        << outcome.Output;
    std::ifstream rejects(Folder / "grande.scartati.csv", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(rejects)), {}), expectedRejects);

    // What Python reads from that record on, but the refused ones, is what the table holds.
    const auto digest = [&](const std::string& skip) {
        FILE* pipe = ::popen(("python3 -c \"import csv, hashlib, sys; "
                              "r = list(csv.reader(open(sys.argv[1], newline='', "
                              "encoding='cp1252'), delimiter=';'))[1:]; "
                              "print(hashlib.md5(chr(10).join(a + '|' + b for a, b in r["
            + std::to_string(from - 1) + ":] if a not in (" + skip
            + ")).encode()).hexdigest())\" " + source.string())
                                 .c_str(),
            "r");
        char buffer[64] = {};
        const std::size_t read = std::fread(buffer, 1, 32, pipe);
        ::pclose(pipe);
        return std::string(buffer, read);
    };
    const std::string rows = "md5(string_agg(codice || '|' || nome, E'\\n' order by idkey))";
    EXPECT_EQ(Sql("select " + rows + " from " + table),
        digest("'" + std::to_string(refused[0]) + "', '" + std::to_string(refused[1]) + "'"));

    Sql("create table " + table + "_b (idkey serial primary key, codice varchar(10), nome "
                                  "varchar(20))");
    const TOutcome bulk = Run("--profile Notturno --file " + source.string() + " --table " + table
        + "_b --bulk --from-record " + std::to_string(from));
    EXPECT_EQ(bulk.ExitCode, 0) << bulk.Output;
    EXPECT_EQ(Sql("select " + rows + " from " + table + "_b"), digest("''"));
    Sql("drop table " + table);
    Sql("drop table " + table + "_b");
}

// A source compressed with gzip is imported as its content: the check names the content's lines,
// a refused record goes to the reject file as the content has it, the table gets the rest; a
// damaged one is refused before anything is sent.
TEST_F(ImportCommand, ACompressedSourceIsImportedAsItsContent)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    const std::string table = RefusingTable("rf_cli_gz_");
    const std::string content = "codice;nome\r\n1;\"Citt\xE0\r\nalta\"\r\n2;no\r\n3;\x80 tre;\r\n";
    WriteFile(Folder / "clienti.csv", content);
    ASSERT_EQ(std::system(("gzip " + (Folder / "clienti.csv").string()).c_str()), 0);
    const std::string source = (Folder / "clienti.csv.gz").string();

    const TOutcome outcome
        = Run("--profile Notturno --file " + source + " --table " + table + " --skip-rejects");
    EXPECT_EQ(outcome.ExitCode, 3) << outcome.Output;
    EXPECT_NE(outcome.Output.find("codifica Windows-1252"), std::string::npos) << outcome.Output;
    EXPECT_NE(outcome.Output.find("Record su più righe: 1 (riga 2)"), std::string::npos)
        << outcome.Output;
    EXPECT_EQ(Sql("select string_agg(codice || nome, ',' order by idkey) from " + table),
        "1Città\r\nalta,3€ tre");
    std::ifstream rejects(Folder / "clienti.scartati.csv", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(rejects)), {}),
        "codice;nome\r\n2;no\r\n");
    Sql("drop table " + table);

    WriteFile(Folder / "rotto.csv.gz", std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03\xFF\xFF\xFF\xFF", 14));
    const TOutcome damaged = Run(
        "--profile Notturno --file " + (Folder / "rotto.csv.gz").string() + " --table " + table);
    EXPECT_EQ(damaged.ExitCode, 2) << damaged.Output;
    EXPECT_NE(damaged.Output.find("il contenuto compresso è danneggiato"), std::string::npos)
        << damaged.Output;
}

namespace {

// The job of a command, saved without sending anything and run next month with another
// --file: the shape and formats it pinned read the new file, the mode by key updates the rows
// the first month stored; a file whose columns changed is refused naming them.
TEST_F(ImportCommand, AJobSavedAndRunWithNextMonthsFile)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    const std::string table = RefusingTable("rf_cli_job_");
    Sql("create unique index on " + table + " (codice)");
    const std::string january = (Folder / "gennaio.csv").string();
    const std::string february = (Folder / "febbraio.csv").string();
    WriteFile(january, "\"codice\",\"nome\"\r\n\"1\",\"uno\"\r\n\"2\",\"due\"\r\n");
    WriteFile(february, "\"codice\",\"nome\"\r\n\"2\",\"DUE\"\r\n\"3\",\"tre\"\r\n");
    const std::string job = (Folder / "vendite.job").string();
    const TOutcome saved = Run("--profile Notturno --file " + january + " --table " + table
        + " --mode upsert --key codice --save-job " + job);
    ASSERT_EQ(saved.ExitCode, 0) << saved.Output;
    EXPECT_EQ(Sql("select count(*) from " + table), "0"); // saving sends nothing
    std::ifstream in(job);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const char* line : { "\nprofile = Notturno\n", "\ndelimiter = ,\n", "\nquote = \"\n",
             "\nmode = upsert\n", "\nkey = codice\n", "\nfile-columns = codice;nome\n" })
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("pass"), std::string::npos) << text;

    TOutcome run = Run("--job " + job);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    run = Run("--job " + job + " --file " + february);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("La tabella '" + table
                  + "' contiene già 2 righe: i record con una chiave già presente"),
        std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("Record del file con la chiave (codice) già nella tabella: 1 su 2"),
        std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("importati 2 su 2 (aggiunti 1, aggiornati 1, già presenti e "
                              "saltati 0)"),
        std::string::npos)
        << run.Output;
    EXPECT_EQ(Sql("select string_agg(codice || nome, ',' order by codice) from " + table),
        "1uno,2DUE,3tre");

    WriteFile(february, "\"codice\",\"ragione sociale\"\r\n\"4\",\"quattro\"\r\n");
    run = Run("--job " + job + " --file " + february);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Output.find("Le colonne del file non sono più quelle del lavoro (\"codice\", "
                              "\"nome\"; ora \"codice\", \"ragione sociale\"): mancano \"nome\"; "
                              "in più \"ragione sociale\"."),
        std::string::npos)
        << run.Output;
    EXPECT_EQ(Sql("select count(*) from " + table), "3");
    Sql("drop table " + table);
}

// A job saved from a file whose dates showed the month first keeps that order: next month's
// file, whose dates all fit either order, is read month first too, not day first.
TEST_F(ImportCommand, AJobKeepsTheOrderOfTheDatesItWasSavedWith)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    UsePostgreSql();
    const std::string table = "rf_cli_job_dates_" + std::to_string(::getpid());
    Sql("create table " + table + " (codice varchar(10), giorno date)");
    const std::string december = (Folder / "dicembre.csv").string();
    const std::string january = (Folder / "gennaio.csv").string();
    WriteFile(december, "codice,giorno\r\n1,12/31/2026\r\n2,12/01/2026\r\n");
    WriteFile(january, "codice,giorno\r\n3,01/02/2027\r\n4,01/12/2027\r\n");
    const std::string job = (Folder / "date.job").string();
    const TOutcome saved = Run(
        "--profile Notturno --file " + december + " --table " + table + " --save-job " + job);
    ASSERT_EQ(saved.ExitCode, 0) << saved.Output;
    std::ifstream in(job);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\ndates = mdy\n"), std::string::npos) << text;
    const TOutcome run = Run("--job " + job + " --file " + january);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(Sql("select string_agg(codice || ' ' || giorno, ',' order by codice) from " + table),
        "3 2027-01-02,4 2027-01-12");
    Sql("drop table " + table);
}

// A type written by hand (--type, page 3's grid) is part of the job: the table next month's
// run creates has it; a type that is not one is refused before anything is sent.
TEST_F(ImportCommand, AJobKeepsTheTypesWrittenByHand)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    UsePostgreSql();
    const std::string table = "rf_cli_job_types_" + std::to_string(::getpid());
    const std::string march = (Folder / "marzo.csv").string();
    WriteFile(march, "codice;importo;nota\r\n1;1,5;x\r\n2;20,25;y\r\n");
    const std::string job = (Folder / "tipi.job").string();
    const TOutcome saved = Run("--profile Notturno --file " + march + " --table " + table
        + " --create --types --type 'importo=numeric(12,3)' --type nota=text --save-job " + job);
    ASSERT_EQ(saved.ExitCode, 0) << saved.Output;
    std::ifstream in(job);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\ntype = importo=numeric(12,3)\ntype = nota=text\n"), std::string::npos)
        << text;
    const TOutcome run = Run("--job " + job);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(Sql("select string_agg(column_name || ' ' || data_type || coalesce('(' || "
                  "numeric_precision || ',' || numeric_scale || ')', ''), ', ' order by "
                  "ordinal_position) from information_schema.columns where table_name = '"
            + table + "' and column_name <> 'idkey'"),
        "codice integer(32,0), importo numeric(12,3), nota text");
    EXPECT_EQ(Sql("select string_agg(CAST(importo AS text), ',' order by codice) from " + table),
        "1.500,20.250");
    Sql("drop table " + table);

    for (const char* wrong : { "'importo=numeric(12,3); drop table x'", "importo=" }) {
        const TOutcome refused = Run("--profile Notturno --file " + march + " --table " + table
            + " --create --types --type " + wrong);
        EXPECT_EQ(refused.ExitCode, 2) << wrong << refused.Output;
    }
    EXPECT_EQ(Run("--profile Notturno --file " + march + " --table " + table
                  + " --type nota=text")
                  .ExitCode,
        2);
}

// Three files by a pattern, in name order, the second with a refused record: the first stays,
// the run stops in the second and prints the command that goes on from its record with the
// files still to do; the table is emptied once, before the first file only.
TEST_F(ImportCommand, SeveralFilesByAPatternStopAtTheFileThatFails)
{
    if (Env("PGHOST").empty())
        GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
    const std::string table = RefusingTable("rf_cli_files_");
    Sql("insert into " + table + " (codice, nome) values ('0', 'vecchio')");
    fs::create_directories(Folder / "mesi");
    WriteFile(Folder / "mesi" / "vendite_02.csv", "codice;nome\n3;tre\n4;no\n");
    WriteFile(Folder / "mesi" / "vendite_01.csv", "codice;nome\n1;uno\n2;due\n");
    WriteFile(Folder / "mesi" / "vendite_03.csv", "codice;nome\n5;cinque\n");
    WriteFile(Folder / "mesi" / "altro.csv", "codice;nome\n9;nove\n");
    const std::string pattern = (Folder / "mesi").string() + "/vendite_*.csv";
    const TOutcome failed
        = Run("--profile Notturno --file '" + pattern + "' --table " + table + " --mode empty");
    EXPECT_EQ(failed.ExitCode, 1) << failed.Output;
    EXPECT_NE(
        failed.Output.find("== File 2 di 3: " + (Folder / "mesi" / "vendite_02.csv").string()),
        std::string::npos)
        << failed.Output;
    const std::string resume = "rowferry import --profile Notturno --table " + table + " --file "
        + (Folder / "mesi" / "vendite_02.csv").string() + " --file "
        + (Folder / "mesi" / "vendite_03.csv").string() + " --mode append --from-record 2";
    const std::size_t at = failed.Output.find(resume);
    ASSERT_NE(at, std::string::npos) << failed.Output;
    EXPECT_EQ(Sql("select string_agg(codice || nome, ',' order by idkey) from " + table),
        "1uno,2due,3tre");
    Sql("alter table " + table + " drop constraint " + table + "_nome_check");
    const TOutcome resumed = Run(resume.substr(std::string("rowferry import ").size()));
    EXPECT_EQ(resumed.ExitCode, 0) << resumed.Output;
    EXPECT_EQ(Sql("select string_agg(codice || nome, ',' order by idkey) from " + table),
        "1uno,2due,3tre,4no,5cinque");

    // A later file the table cannot take: the command that goes on holds the files still to do.
    WriteFile(Folder / "mesi" / "vendite_02.csv", "codice;cognome\n6;sei\n");
    const TOutcome refused = Run("--profile Notturno --file '" + pattern + "' --table " + table);
    EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
    EXPECT_NE(refused.Output.find("I file prima di questo sono stati importati. Per riprendere da "
                                  "questo file:\n  rowferry import --profile Notturno --table "
            + table + " --file " + (Folder / "mesi" / "vendite_02.csv").string() + " --file "
            + (Folder / "mesi" / "vendite_03.csv").string()),
        std::string::npos)
        << refused.Output;
    Sql("drop table " + table);
}

} // namespace
