// Imports 100,000 records of a four-column file into the PostgreSQL server of the environment
// (PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE) through the real import run: the window's
// handlers, offscreen, one insert per record with the progress and the status; then through the
// command line's "rowferry import" (in this process, its progress going to stderr); then sends
// the same statements through a plain libpq loop and through psql as a script, and copies the
// file with psql's \copy. Prints the rates, the ratios, and the peak memory at 10% and at 100%
// of the window's run.

#include "bench/bench_environment.h"
#include "bench/import/bench_dialogs.h"
#include "bench/import/reference_runs.h"
#include "cli/import_command.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/panel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <libpq-fe.h>
#include <string>
#include <unistd.h>

namespace {

// The number of records; a first argument may ask for another (for profiling).
int Records = 100000;

// Peak resident memory so far, in kB.
long PeakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

void Exec(PGconn* connection, const std::string& sql)
{
    PGresult* result = PQexec(connection, sql.c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK) {
        std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(connection));
        std::exit(1);
    }
    PQclear(result);
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc > 1)
        Records = std::max(10, std::atoi(argv[1]));
    if (Env("PGHOST").empty()) {
        std::puts("PGHOST is not set: scripts/bench runs this with a PostgreSQL server");
        return 0;
    }
    QTemporaryDir folder;
    const std::string table = "bench_import_" + std::to_string(getpid());

    QFile profiles(folder.filePath(QStringLiteral("servers.csv")));
    profiles.open(QIODevice::WriteOnly);
    profiles.write(("descr,host,port,user,pass,database,dbtype\r\nBench," + Env("PGHOST") + ","
        + (Env("PGPORT").empty() ? "0" : Env("PGPORT")) + "," + Env("PGUSER") + ","
        + Env("PGPASSWORD") + "," + Env("PGDATABASE") + ",postgresql\r\n")
                       .c_str());
    profiles.close();

    TBenchDialogs dialogs;
    dialogs.File = folder.filePath(QStringLiteral("records.csv"));
    WriteBenchFile(dialogs.File.toStdString(), Records);

    TApplication application(dialogs);
    TForm1 form(application, folder.path());
    form.show();
    const auto find
        = [&form](const char* name) { return form.findChild<QWidget*>(QString::fromLatin1(name)); };
    const auto click
        = [&](const char* name) { qobject_cast<QAbstractButton*>(find(name))->click(); };

    PGconn* connection = PQconnectdb("client_encoding=UTF8");
    if (PQstatus(connection) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(connection));
        return 1;
    }

    // Three rounds of the five ways, each into tables of its own; the best of each counts, as
    // the machine's other work slows one round or another.
    long peakAt10 = -1, peakBefore = -1, peakAt100 = -1;
    double windowSeconds = 1e9, commandSeconds = 1e9, plainSeconds = 1e9;
    int windowRuns = 0;
    const auto viaWindow = [&](const std::string& name) {
        if (windowRuns++ > 0)
            click("BitBtn9"); // "Nuovo"
        click("BitBtn1");
        click("Button1");
        click("BitBtn3");
        qobject_cast<QLineEdit*>(find("Edit1"))->setText(QString::fromStdString(name));
        click("BitBtn5");
        // Memory at 10% of the first run, read while the run processes its messages.
        QTimer sampler;
        const TPanel* status = qobject_cast<TPanel*>(find("MsgPanel"));
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const QStringList words = status->caption().split(QLatin1Char(' '));
            if (peakAt10 < 0 && words.size() == 4 && words[1].toInt() >= Records / 10)
                peakAt10 = PeakKb();
        });
        sampler.start(10); // a busier timer would take a core from the run
        if (peakBefore < 0)
            peakBefore = PeakKb();
        const auto start = std::chrono::steady_clock::now();
        click("BitBtn7");
        windowSeconds = std::min(windowSeconds, Seconds(start));
        if (peakAt100 < 0)
            peakAt100 = PeakKb();
        if (!dialogs.Errors.isEmpty()) {
            std::fprintf(
                stderr, "%s\n", dialogs.Errors.join(QLatin1Char('\n')).toUtf8().constData());
            std::exit(1);
        }
    };
    // The command line (its progress lines go to stderr).
    const auto viaCommand = [&](const std::string& name) {
        const auto start = std::chrono::steady_clock::now();
        const int exitCode = RunImportCommand(
            { QStringLiteral("rowferry"), QStringLiteral("import"), QStringLiteral("--profile"),
                QStringLiteral("Bench"), QStringLiteral("--file"), dialogs.File,
                QStringLiteral("--table"), QString::fromStdString(name),
                QStringLiteral("--create") },
            folder.path());
        commandSeconds = std::min(commandSeconds, Seconds(start));
        if (exitCode != 0)
            std::exit(1);
    };
    // The same statements through libpq alone, one at a time; through psql as a script; and
    // psql's \copy of the file.
    const auto create = [&](const std::string& name) {
        Exec(connection,
            "create table " + name
                + " (idkey serial primary key, codice varchar(64), nome varchar(64), "
                  "citta varchar(64), importo varchar(64))");
    };
    const std::string host = Env("PGHOST");
    const auto viaLibpq = [&](const std::string& name) {
        create(name);
        plainSeconds = std::min(plainSeconds, PlainLoopSeconds(name, Records, host, EnvPort()));
    };
    double scriptSeconds = 1e9, copySeconds = 1e9;
    const auto viaScript = [&](const std::string& name) {
        create(name);
        scriptSeconds = std::min(scriptSeconds,
            PsqlScriptSeconds(folder.path().toStdString(), name, Records, host, EnvPort()));
    };
    const auto viaCopy = [&](const std::string& name) {
        create(name);
        copySeconds = std::min(
            copySeconds, PsqlCopySeconds(dialogs.File.toStdString(), name, host, EnvPort()));
    };
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> ways
        = { { "w", viaWindow }, { "c", viaCommand }, { "p", viaLibpq }, { "s", viaScript },
              { "k", viaCopy } };
    for (std::size_t round = 0; round < 3; ++round) {
        // Each way goes first once.
        for (std::size_t k = 0; k < ways.size(); ++k) {
            const auto& [suffix, way] = ways[(round + k) % ways.size()];
            const std::string name = table + "_" + suffix + std::to_string(round);
            way(name);
            Exec(connection, "drop table " + name);
        }
    }
    PQfinish(connection);

    const double windowRate = Records / windowSeconds;
    const double commandRate = Records / commandSeconds;
    const double plainRate = Records / plainSeconds;
    const double scriptRate = Records / scriptSeconds;
    std::printf("records                 %d (best of 3 rounds)\n", Records);
    std::printf("import run (window)     %.0f records/s (%.2f s)\n", windowRate, windowSeconds);
    std::printf("command line            %.0f records/s (%.2f s)\n", commandRate, commandSeconds);
    std::printf("plain libpq loop        %.0f records/s (%.2f s)\n", plainRate, plainSeconds);
    std::printf("psql INSERT script      %.0f records/s (%.2f s)\n", scriptRate, scriptSeconds);
    std::printf(
        "psql \\copy              %.0f records/s (%.2f s)\n", Records / copySeconds, copySeconds);
    std::printf("ratio window/plain      %.2f (goal >= 0.90)\n", windowRate / plainRate);
    std::printf("ratio command/plain     %.2f (goal >= 0.95)\n", commandRate / plainRate);
    std::printf("ratio window/script     %.2f (goal >= 2.00)\n", windowRate / scriptRate);
    std::printf("ratio command/script    %.2f (goal >= 2.00)\n", commandRate / scriptRate);
    std::printf("peak RSS before run     %ld kB\n", peakBefore);
    std::printf("peak RSS at 10%%         %ld kB\n", peakAt10);
    std::printf("peak RSS at 100%%        %ld kB\n", peakAt100);
    form.FormDestroy();
    return 0;
}
