// The window with a source too large to hold: a file of 1 GB (4 GB with the argument "4gb"; any
// size in megabytes with a number) generated in a temporary folder and deleted at the end, chosen
// on page 2 of the real window (offscreen) as a user chooses it. Prints the process's own memory
// (anonymous, not file-backed) and its peak resident memory once the file is read and checked,
// the time of that reading, and the time for the grid to show record 50,000,000 (the last one
// when there are fewer) and then record 3 again, each beside `wc -l` of the same file, then the
// same with the bar beside the rows put at the far record and back at the first.
//
// Usage: window_large_bench [4gb | megabytes]

#include "bench/import/bench_dialogs.h"
#include "ui/application.h"
#include "ui/db_grid.h"
#include "ui/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// A field of /proc/self/status in kB; -1 where the system does not say.
long StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// Rows of six values, the first the record's number; every ninth quotes a note over two lines.
// Returns the file lines.
long long Generate(const std::string& path, std::uintmax_t bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string text = "id;codice;nome;citta;importo;nota\r\n";
    std::uintmax_t written = 0;
    long long lines = 1;
    static const char* const names[] = { "Rossi", "Bianchi", "D'Amico", "Esposito" };
    for (std::uint64_t row = 1; written < bytes; ++row) {
        text += std::to_string(row) + ";C" + std::to_string(row * 7919 % 100000) + ";"
            + names[row % 4] + ";Milano;" + std::to_string(row % 100000) + ",50;";
        if (row % 9 == 0) {
            text += "\"prima riga\r\nseconda\"\r\n";
            lines += 2;
        } else {
            text += "nota " + std::to_string(row % 1000) + "\r\n";
            ++lines;
        }
        if (text.size() > (1u << 20)) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            written += text.size();
            text.clear();
        }
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return lines;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::uintmax_t megabytes = 1024;
    if (argc > 1)
        megabytes = std::string(argv[1]) == "4gb" ? 4096 : std::strtoull(argv[1], nullptr, 10);
    QTemporaryDir folder;
    QFile profiles(folder.filePath(QStringLiteral("servers.csv")));
    if (!profiles.open(QIODevice::WriteOnly))
        return 1;
    profiles.write("descr,host,port,user,pass,database,dbtype\r\n"
                   "Prova,localhost,0,u,,vendite,postgresql\r\n");
    profiles.close();
    TBenchDialogs dialogs;
    dialogs.File = folder.filePath(QStringLiteral("grande.csv"));
    const std::string path = dialogs.File.toStdString();
    std::printf("generating %ju MB...\n", megabytes);
    const long long lines = Generate(path, megabytes << 20);
    const double mb = static_cast<double>(QFile(dialogs.File).size()) / (1 << 20);

    // wc -l, once to bring the file into the page cache and once measured.
    const std::string wc = "wc -l '" + path + "' > /dev/null";
    if (std::system(wc.c_str()) != 0)
        std::printf("wc -l failed\n");
    auto start = Clock::now();
    if (std::system(wc.c_str()) != 0)
        std::printf("wc -l failed\n");
    const double wcSeconds = Seconds(start);

    TApplication application(dialogs);
    TForm1 form(application, folder.path());
    form.show();
    const auto click = [&](const char* name) {
        form.findChild<QAbstractButton*>(QString::fromLatin1(name))->click();
    };
    click("BitBtn1");
    QCoreApplication::processEvents();
    const long anonBefore = StatusKilobytes("RssAnon");
    start = Clock::now();
    click("Button1");
    const double openSeconds = Seconds(start);
    QCoreApplication::processEvents();
    const long anonOpen = StatusKilobytes("RssAnon");
    const long peakOpen = StatusKilobytes("VmHWM");

    if (!dialogs.Errors.isEmpty() || !form.SourcePieced()) {
        std::fprintf(stderr, "not read in pieces: %s\n",
            dialogs.Errors.join(QLatin1Char('\n')).toUtf8().constData());
        return 1;
    }

    auto* grid = form.findChild<TDBGrid*>(QStringLiteral("DBGrid1"));
    TDbGridModel* model = grid->Model();
    const int far = std::min(50'000'000, model->AllRows()) - 1;
    // Going to the record as the scroll bar and the keys do, and painting what shows.
    const auto show = [&](int row) {
        const auto from = Clock::now();
        grid->ShowRecord(row);
        grid->viewport()->repaint();
        return Seconds(from);
    };
    const double farSeconds = show(far);
    const QString farValue = model->data(model->index(far - model->WindowBase(), 0)).toString();
    const double backSeconds = show(2);
    const double nextSeconds = show(far - 100);
    // The bar beside the rows put at the record, as the mouse drags it there.
    QScrollBar* bar = grid->RecordBar();
    const auto drag = [&](int top) {
        const auto from = Clock::now();
        bar->setValue(top);
        grid->viewport()->repaint();
        return Seconds(from);
    };
    const int barFar = std::min(far, bar->maximum());
    const double barFarSeconds = drag(barFar);
    const QString barValue = model->data(model->index(grid->rowAt(0), 0)).toString();
    const double barBackSeconds = drag(0);
    const long anonBrowsed = StatusKilobytes("RssAnon");

    std::printf("file: %.0f MB, %lld lines, %lld records\n", mb, lines, form.SourceRecordCount());
    std::printf("wc -l:                         %.3f s\n", wcSeconds);
    std::printf("chosen on page 2 (read+check): %.3f s = %.2f x wc -l\n", openSeconds,
        openSeconds / wcSeconds);
    std::printf("record %d shown:          %.4f s = %.3f x wc -l (its id %s)\n", far + 1,
        farSeconds, farSeconds / wcSeconds, farValue.toUtf8().constData());
    std::printf("record 3 shown again:          %.4f s = %.3f x wc -l\n", backSeconds,
        backSeconds / wcSeconds);
    std::printf("record %d shown:          %.4f s\n", far + 1 - 100, nextSeconds);
    std::printf("record bar put at %d:     %.4f s = %.3f x wc -l (top id %s)\n", barFar + 1,
        barFarSeconds, barFarSeconds / wcSeconds, barValue.toUtf8().constData());
    std::printf("record bar put at 1:           %.4f s\n", barBackSeconds);
    std::printf("own memory after choosing:     %.1f MB (%.1f MB before; budget 100 MB + 1 byte "
                "a line = %.1f MB)\n",
        anonOpen / 1024.0, anonBefore / 1024.0, 100.0 + static_cast<double>(lines) / (1 << 20));
    std::printf("own memory after browsing:     %.1f MB\n", anonBrowsed / 1024.0);
    std::printf(
        "peak resident after choosing:  %.1f MB (the file: %.0f MB)\n", peakOpen / 1024.0, mb);
    return 0;
}
