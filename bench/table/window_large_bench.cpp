// What the window does with a source too large to hold, on a generated file of 1 GB (4 GB with
// the argument "4gb"; any size in megabytes with a number), deleted at the end: the pass that
// reads and checks it piece by piece (TRecordStream::Check over the source table), the second
// reader the grid uses, opened from the first one's pieces, and the grid's reading of a far
// record (every field of record 50,000,000, or of the last record when there are fewer) and of
// a record near the start again. Prints the process's own memory (anonymous, not file-backed)
// and its peak resident memory after the opening, and the times beside `wc -l` of the same file.
//
// Usage: window_large_bench [4gb | megabytes]

#include "bench/peak_memory.h"
#include "table/record_stream.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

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

// Rows of six values; every ninth quotes a note over two lines. Returns the file lines.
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

void SetUp(TCsvDataSet& table, const std::string& path)
{
    table.SetFileName(path);
    table.SetDelimiter(';');
    table.SetFirstLineAsSchema(true);
    table.SetEncoding(TTextEncoding::Detect);
    table.SetQuotedLineBreaks(true);
}

// Every field of the record, as the grid's cells read them.
std::size_t ShowRecord(TRecordStream& grid, long long record)
{
    std::size_t bytes = 0;
    if (!grid.GoTo(record))
        return 0;
    for (int k = 0; k < grid.Table().FieldCount(); ++k)
        bytes += grid.Table().Fields(k).AsString().size();
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    std::uintmax_t megabytes = 1024;
    if (argc > 1)
        megabytes = std::string(argv[1]) == "4gb" ? 4096 : std::strtoull(argv[1], nullptr, 10);
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("window_large_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "grande.csv").string();
    std::printf("generating %ju MB...\n", megabytes);
    const long long lines = Generate(path, megabytes << 20);
    const auto size = std::filesystem::file_size(path);

    // wc -l, once to bring the file into the page cache and once measured.
    const std::string wc = "wc -l '" + path + "' > /dev/null";
    if (std::system(wc.c_str()) != 0)
        std::printf("wc -l failed\n");
    auto start = Clock::now();
    if (std::system(wc.c_str()) != 0)
        std::printf("wc -l failed\n");
    const double wcSeconds = Seconds(start);

    const long anonBefore = StatusKilobytes("RssAnon");
    TCsvDataSet source;
    SetUp(source, path);
    TRecordStream stream(source);
    start = Clock::now();
    const TSourceCheck check = stream.Check();
    const double checkSeconds = Seconds(start);
    TCsvDataSet gridTable;
    start = Clock::now();
    TRecordStream grid(gridTable, stream);
    const double gridSeconds = Seconds(start);
    const long anonOpen = StatusKilobytes("RssAnon");
    const long peakOpen = PeakKilobytes();

    const long long far = std::min<long long>(50'000'000, stream.RecordCount());
    start = Clock::now();
    const std::size_t farBytes = ShowRecord(grid, far);
    const double farSeconds = Seconds(start);
    start = Clock::now();
    ShowRecord(grid, 3);
    const double backSeconds = Seconds(start);
    start = Clock::now();
    for (long long k = far - 40; k <= far; ++k)
        ShowRecord(grid, k); // a screenful after the jump
    const double pageSeconds = Seconds(start);

    const double mb = static_cast<double>(size) / (1 << 20);
    std::printf("file: %.0f MB, %lld lines, %lld records (%zu columns), %zu pieces\n", mb, lines,
        stream.RecordCount(), check.Columns.size(), stream.PieceCount());
    std::printf("wc -l:                        %.3f s\n", wcSeconds);
    std::printf("open (read + check):          %.3f s = %.2f x wc -l\n", checkSeconds,
        checkSeconds / wcSeconds);
    std::printf("grid's reader opened:         %.3f s\n", gridSeconds);
    std::printf("record %lld shown:        %.4f s = %.3f x wc -l (%zu bytes)\n", far, farSeconds,
        farSeconds / wcSeconds, farBytes);
    std::printf("record 3 shown again:         %.4f s\n", backSeconds);
    std::printf("41 records near it:           %.4f s\n", pageSeconds);
    std::printf("own memory after open:        %.1f MB (%.1f MB before; budget 100 MB + 1 byte "
                "a line = %.1f MB)\n",
        anonOpen / 1024.0, anonBefore / 1024.0, 100.0 + static_cast<double>(lines) / (1 << 20));
    std::printf("peak resident after open:     %.1f MB (the file: %.0f MB)\n", peakOpen / 1024.0,
        mb);
    std::filesystem::remove_all(folder);
    return 0;
}
