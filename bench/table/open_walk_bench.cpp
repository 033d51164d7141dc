// Generates a semicolon file of about 220 MB (10 columns, a header, quoted values holding the
// delimiter in some rows) and prints, from one run: the time of `wc -l` on it, the time to open
// it as a table the way the wizard opens a source (encoding detected, quoted values over lines),
// the time to walk every record reading every field (AsString, then AsStringView), the time of
// the check of the records (in parts on the machine's cores for a large file), that of finding
// the file's shape from its content with the check (and its ratio to the check alone), the peak
// memory of the process that opened it, and the time to open it once more in that process. Each
// measurement of the table runs in a fresh process (this program started again with --measure)
// so that its peak memory is its own.
//
// Usage: table_bench [--rounds N] [--file PATH] [--shape wide|short] [megabytes]
// Defaults: 5 rounds, the wide shape, 220 MB in a temporary folder that is removed at the end.
// The short shape is one short column (19 bytes a line, as 56 M lines in 1 GB). With --file the
// file is generated only when it does not exist, and it is kept.

#include "bench/peak_memory.h"
#include "table/csv_dataset.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The processor time of this process so far, user and system: on a shared machine it says what
// the work costs whatever the others do.
double CpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Wall and processor time of one step.
struct TTimes {
    double Wall = 0;
    double Cpu = 0;
};

class TStopwatch {
public:
    TTimes Lap()
    {
        const TTimes times { Seconds(FWall), CpuSeconds() - FCpu };
        FWall = Clock::now();
        FCpu = CpuSeconds();
        return times;
    }

private:
    Clock::time_point FWall = Clock::now();
    double FCpu = CpuSeconds();
};

// One column of short codes.
std::uintmax_t GenerateShort(const std::string& path, std::uintmax_t bytes, std::uintmax_t& lines)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string text = "codice\n";
    std::uintmax_t written = 0;
    lines = 1;
    char line[32];
    for (std::uint64_t row = 1; written < bytes; ++row, ++lines) {
        std::snprintf(line, sizeof line, "C%016llu\n", static_cast<unsigned long long>(row * 7919));
        text += line;
        if (text.size() > (1u << 20)) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            written += text.size();
            text.clear();
        }
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return written + text.size();
}

// Rows of ten values; every seventh row quotes a value that holds the delimiter and a quote.
std::uintmax_t Generate(const std::string& path, std::uintmax_t bytes, std::uintmax_t& lines)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string text = "id;code;name;city;amount;date;flag;note;ref;tail\n";
    std::uint64_t state = 88172645463325252ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    static const char* const names[]
        = { "Rossi", "Bianchi", "D'Amico", "Esposito", "Colombo", "Ricci" };
    static const char* const cities[]
        = { "Milano", "Roma", "Torino", "Napoli", "Bologna", "Firenze" };
    std::uintmax_t written = 0;
    lines = 1;
    for (std::uint64_t row = 1; written < bytes; ++row, ++lines) {
        const std::uint64_t r = next();
        text += std::to_string(row) + ";C" + std::to_string(r % 100000) + ";" + names[r % 6] + ";"
            + cities[(r >> 8) % 6] + ";" + std::to_string((r >> 16) % 100000) + ","
            + std::to_string((r >> 24) % 100) + ";2024-" + std::to_string(1 + (r >> 32) % 12) + "-"
            + std::to_string(1 + (r >> 36) % 28) + ";" + ((r >> 40) & 1 ? "S" : "N") + ";";
        text += row % 7 == 0 ? "\"nota; con \"\"virgolette\"\" e punto e virgola\""
                             : "nota semplice di prova";
        text += ";REF-" + std::to_string(r % 9973) + ";"
            + std::string(static_cast<std::size_t>(r % 24), 'x') + "\n";
        if (text.size() > (1u << 20)) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            written += text.size();
            text.clear();
        }
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    written += text.size();
    return written;
}

// Runs a program, returning its standard output and the wall time it took.
std::string Run(const std::vector<std::string>& arguments, double& seconds, double* cpu = nullptr)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        std::exit(1);
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    seconds = Seconds(start);
    if (cpu)
        *cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    ::close(pipeEnds[0]);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    return output;
}

// The child: open the table, walk it twice, check it, report.
int Measure(const std::string& path)
{
    TCsvDataSet table;
    table.SetDelimiter(';');
    table.SetFirstLineAsSchema(true);
    table.SetReadOnly(true);
    table.SetEncoding(TTextEncoding::Detect);
    table.SetQuotedLineBreaks(true);
    // Values byte for byte, empty lines no records: as the wizard reads a source.
    table.SetKeepBlanks(true);
    table.SetSkipEmptyLines(true);
    table.SetFileName(path);
    TStopwatch watch;
    table.Open();
    const TTimes open = watch.Lap();

    std::size_t records = 0;
    std::size_t bytes = 0;
    table.First();
    while (!table.Eof()) {
        for (int i = 0; i < table.FieldCount(); ++i)
            bytes += table.Fields(i).AsString().size();
        ++records;
        table.Next();
    }
    const TTimes walk = watch.Lap();

    std::size_t viewed = 0;
    for (table.First(); !table.Eof(); table.Next())
        for (int i = 0; i < table.FieldCount(); ++i)
            viewed += table.Fields(i).AsStringView().size();
    const TTimes view = watch.Lap();
    if (viewed != bytes)
        std::fprintf(stderr, "the views read %zu bytes, the texts %zu\n", viewed, bytes);

    watch.Lap();
    const TSourceCheck check = table.CheckRecords();
    const TTimes checked = watch.Lap();
    // The check as it was before it looked for the columns' formats: the reference.
    table.CheckRecords({}, {}, false);
    const TTimes plain = watch.Lap();
    if (check.Records != static_cast<std::int64_t>(records))
        std::fprintf(
            stderr, "the check counted %lld records\n", static_cast<long long>(check.Records));
    const long peak = PeakKilobytes();

    // The shape of the file found from its content, as a source is read: with the check, what
    // a source costs now beyond its open.
    watch.Lap();
    TShapeSample sample;
    const bool sampled = ReadShapeSample(path, TTextEncoding::Detect, sample);
    const TShapeDetection shape = DetectShape(sample);
    const TTimes detected = watch.Lap();
    if (!sampled || shape.Shape != table.Shape())
        std::fprintf(stderr, "the shape found is not the file's\n");

    // Opened again, as when another encoding is chosen: the memory given back a moment ago
    // is the system's to hand out again at once, so this open shows what the table's own work
    // costs without the first use of fresh memory (which a virtual machine makes dear).
    table.Close();
    watch.Lap();
    table.Open();
    const TTimes again = watch.Lap();
    std::printf(
        "%.6f %.6f %.6f %.6f %.6f %.6f %.6f %.6f %ld %zu %zu %.6f %.6f %.6f %.6f %.6f %.6f\n",
        open.Wall, walk.Wall, view.Wall, checked.Wall, open.Cpu, walk.Cpu, view.Cpu, checked.Cpu,
        peak, records, bytes, again.Wall, again.Cpu, plain.Wall, plain.Cpu, detected.Wall,
        detected.Cpu);
    return 0;
}

// The child that only reads the file into fresh memory: what any private copy costs here.
int ReadOnlyCopy(const std::string& path)
{
    const Clock::time_point start = Clock::now();
    std::ifstream in(path, std::ios::binary);
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
    std::unique_ptr<char[]> bytes(new char[size]);
    in.read(bytes.get(), static_cast<std::streamsize>(size));
    std::printf("%.6f %ld\n", Seconds(start), PeakKilobytes());
    return 0;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Best(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

// One line of the report: median and best, each against the same figure of wc -l. The machine
// may be shared, so the best of the rounds is the fairer comparison.
void Report(const char* what, const std::vector<double>& times, const std::vector<double>& wc,
    const char* goal)
{
    std::printf("%-22s median %.3f s = %.2f x wc -l, best %.3f s = %.2f x wc -l%s\n", what,
        Median(times), Median(times) / Median(wc), Best(times), Best(times) / Best(wc), goal);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--measure") == 0)
        return Measure(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0)
        return ReadOnlyCopy(argv[2]);

    std::string path;
    std::filesystem::path folder;
    std::uintmax_t megabytes = 220;
    int rounds = 5;
    bool shortShape = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc)
            path = argv[++i];
        else if (std::strcmp(argv[i], "--shape") == 0 && i + 1 < argc)
            shortShape = std::strcmp(argv[++i], "short") == 0;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            megabytes = std::strtoull(argv[i], nullptr, 10);
    }
    std::uintmax_t lines = 0;
    std::uintmax_t size = 0;
    if (path.empty()) {
        folder = std::filesystem::temp_directory_path()
            / ("rowferry-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        path = (folder / "big.csv").string();
    }
    if (std::filesystem::exists(path)) {
        double seconds = 0;
        lines = std::strtoull(Run({ "wc", "-l", path }, seconds).c_str(), nullptr, 10);
        size = std::filesystem::file_size(path);
    } else {
        size = shortShape ? GenerateShort(path, megabytes << 20, lines)
                          : Generate(path, megabytes << 20, lines);
    }
    std::printf("file: %s, %.1f MB, %ju lines\n", path.c_str(),
        static_cast<double>(size) / (1 << 20), lines);

    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    double seconds = 0;
    Run({ "wc", "-l", path }, seconds); // brings the file into the page cache
    std::vector<double> wc, open, walk, view, check, copy;
    std::vector<double> wcCpu, openCpu, walkCpu, viewCpu, checkCpu;
    std::vector<double> again, againCpu; // the second open in the same process
    std::vector<double> plainCheck, plainCheckCpu; // the check without the columns' formats
    std::vector<double> shaped, shapedCpu; // the shape found, then the check
    long peak = 0;
    long copyPeak = 0;
    for (int round = 0; round < rounds; ++round) {
        double cpu = 0;
        Run({ "wc", "-l", path }, seconds, &cpu);
        wc.push_back(seconds);
        wcCpu.push_back(cpu);
        const std::string measured = Run({ self, "--measure", path }, seconds);
        double o = 0, w = 0, v = 0, k = 0, oc = 0, wcp = 0, vc = 0, kc = 0, a = 0, ac = 0, p = 0,
               pc = 0, d = 0, dc = 0;
        long hwm = 0;
        std::size_t records = 0, bytes = 0;
        std::sscanf(measured.c_str(),
            "%lf %lf %lf %lf %lf %lf %lf %lf %ld %zu %zu %lf %lf %lf %lf %lf %lf", &o, &w, &v, &k,
            &oc, &wcp, &vc, &kc, &hwm, &records, &bytes, &a, &ac, &p, &pc, &d, &dc);
        plainCheck.push_back(p);
        plainCheckCpu.push_back(pc);
        shaped.push_back(d + k);
        shapedCpu.push_back(dc + kc);
        again.push_back(a);
        againCpu.push_back(ac);
        openCpu.push_back(oc);
        walkCpu.push_back(wcp);
        viewCpu.push_back(vc);
        checkCpu.push_back(kc);
        open.push_back(o);
        walk.push_back(w);
        view.push_back(v);
        check.push_back(k);
        peak = std::max(peak, hwm);
        if (records + 1 != lines)
            std::fprintf(stderr, "walked %zu records, expected %ju\n", records, lines - 1);
        const std::string read = Run({ self, "--read", path }, seconds);
        double c = 0;
        long cpeak = 0;
        std::sscanf(read.c_str(), "%lf %ld", &c, &cpeak);
        copy.push_back(c);
        copyPeak = std::max(copyPeak, cpeak);
    }
    const double fileMb = static_cast<double>(size) / (1 << 20);
    std::printf("%d rounds\n", rounds);
    std::printf("wc -l:                 median %.3f s, best %.3f s\n", Median(wc), Best(wc));
    Report("open:", open, wc, " (goal 4)");
    Report("open again:", again, wc, "");
    Report("walk (AsString):", walk, wc, " (goal 6)");
    Report("walk (AsStringView):", view, wc, " (goal 6)");
    Report("check:", check, wc, " (goal 3)");
    Report("check, no formats:", plainCheck, wc, "");
    Report("shape found + check:", shaped, wc, "");
    std::printf("processor time (user + system), unaffected by other work on the machine:\n");
    std::printf("wc -l:                 median %.3f s, best %.3f s\n", Median(wcCpu), Best(wcCpu));
    Report("open:", openCpu, wcCpu, " (goal 4)");
    Report("open again:", againCpu, wcCpu, "");
    Report("walk (AsString):", walkCpu, wcCpu, " (goal 6)");
    Report("walk (AsStringView):", viewCpu, wcCpu, " (goal 6)");
    Report("check:", checkCpu, wcCpu, " (goal 3)");
    Report("check, no formats:", plainCheckCpu, wcCpu, "");
    Report("shape found + check:", shapedCpu, wcCpu, "");
    std::printf("check with formats / without: wall median %.2f, best %.2f; processor median "
                "%.2f, best %.2f (goal at most 1.3)\n",
        Median(check) / Median(plainCheck), Best(check) / Best(plainCheck),
        Median(checkCpu) / Median(plainCheckCpu), Best(checkCpu) / Best(plainCheckCpu));
    std::printf("shape found + check / check without formats: wall median %.2f, best %.2f; "
                "processor median %.2f, best %.2f (goal at most 1.5)\n",
        Median(shaped) / Median(plainCheck), Best(shaped) / Best(plainCheck),
        Median(shapedCpu) / Median(plainCheckCpu), Best(shapedCpu) / Best(plainCheckCpu));
    // The shape's own cost beside the check as it is now, with the formats.
    std::printf("shape found + check / check with formats: wall median %.2f, best %.2f; "
                "processor median %.2f, best %.2f\n",
        Median(shaped) / Median(check), Best(shaped) / Best(check),
        Median(shapedCpu) / Median(checkCpu), Best(shapedCpu) / Best(checkCpu));
    // The goal: the file's size and 8 bytes a line.
    const double allowed = fileMb + 8.0 * static_cast<double>(lines) / (1 << 20);
    std::printf(
        "peak memory:           %.1f MB = %.2f x file, %.2f x (file + 8 B a line = %.1f MB, "
        "goal 1)\n",
        static_cast<double>(peak) / 1024, static_cast<double>(peak) / 1024 / fileMb,
        static_cast<double>(peak) / 1024 / allowed, allowed);
    Report("plain read, for scale:", copy, wc, "");
    std::printf("plain read peak:       %.1f MB\n", static_cast<double>(copyPeak) / 1024);
    if (!folder.empty())
        std::filesystem::remove_all(folder);
    return 0;
}
