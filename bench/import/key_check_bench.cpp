// The check of the file's repeated keys (the keyed modes, before anything is sent) on a file of
// millions of records read in pieces, as the command line reads it: its time and peak memory
// with no budget (every key held in memory), within the default budget (sorted runs in scratch
// files past it), and the reading alone, beside `wc -l` on the same file in the same run. Each
// is a process of its own, measured from outside. No server needed.
//
// Usage: key_check_bench [records]

#include "bench/bench_environment.h"
#include "bench/measured_run.h"
#include "porting/keyed_import.h"
#include "table/csv_dataset.h"
#include "table/record_stream.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An export of sales: a code per record, a repeated one every 100,000th record.
void WriteSource(const std::string& path, long long records)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fputs("codice;anno;cliente;importo\r\n", out);
    for (long long i = 1; i <= records; ++i) {
        const long long code = i % 100000 == 0 ? i / 2 : i;
        std::fprintf(
            out, "V%010lld;2026;Cliente %lld;%lld.%02lld\r\n", code, i % 7919, i % 100000, i % 100);
    }
    std::fclose(out);
}

// The child: reads the file as the command line does and, unless `mode` is "read", checks its
// keys; prints the check's lines.
int Child(const std::string& mode, const std::string& file)
{
    TCsvDataSet table;
    table.SetDelimiter(';');
    table.SetFirstLineAsSchema(true);
    table.SetReadOnly(true);
    table.SetFileName(file);
    TRecordStream stream(table);
    stream.Check();
    const std::unique_ptr<porting::ImportRecords> records = porting::StreamRecords(stream);
    if (mode == "read") {
        long long count = 0;
        for (bool more = records->GoTo(1); more; more = records->Next())
            ++count;
        std::printf("%lld records\n", count);
        return 0;
    }
    std::vector<std::string> names;
    for (int i = 0; i < table.FieldCount(); ++i)
        names.push_back(table.Fields(i).FieldName());
    porting::KeyPlan plan;
    plan.Server = porting::Dialect::PostgreSQL;
    plan.Mode = porting::TableMode::Upsert;
    plan.Columns = names;
    plan.Key = { 0 };
    porting::RepeatedKeyLimits limits;
    if (mode == "held")
        limits.Memory = std::numeric_limits<std::size_t>::max();
    long long runs = 0;
    for (const std::string& line : porting::DuplicateKeyProblems(
             *records, porting::ImportColumns(names), plan, 1, limits, &runs))
        std::printf("%s\n", line.c_str());
    std::printf("runs %lld\n", runs);
    return 0;
}

std::string Tail(const std::string& log)
{
    std::string text;
    if (std::FILE* in = std::fopen(log.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, in))
            text = line;
        std::fclose(in);
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--child")
        return Child(argv[2], argv[3]);
    const long long records = argc > 1 ? std::atoll(argv[1]) : 5000000;
    const TBenchFolder folder("rf_key_check_");
    const std::string file = (folder / "vendite.csv").string();
    WriteSource(file, records);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::printf("the keys of %lld records (%.0f MB), each run a process of its own:\n", records,
        double(fs::file_size(file)) / 1e6);
    const TMeasuredRun wc = MeasureProgram({ "wc", "-l", file }, (folder / "wc.log").string());
    std::printf("  %-34s %6.2f s  %7.1f MB\n", "wc -l (reference)", wc.Seconds, wc.PeakKb / 1024.0);
    const struct {
        const char* Mode;
        const char* What;
    } runs[] = { { "read", "reading in pieces, no check" },
        { "held", "check, no budget: all keys held" }, { "bounded", "check, within the budget" } };
    for (const auto& run : runs) {
        const std::string log = (folder / (std::string(run.Mode) + ".log")).string();
        const TMeasuredRun got = MeasureProgram({ self, "--child", run.Mode, file }, log);
        std::printf("  %-34s %6.2f s  %7.1f MB  (%.1fx wc -l's time, %.0fx its memory; %s)%s\n",
            run.What, got.Seconds, got.PeakKb / 1024.0, got.Seconds / wc.Seconds,
            double(got.PeakKb) / double(wc.PeakKb), Tail(log).c_str(),
            got.ExitCode == 0 ? "" : "  FAILED");
    }
    return 0;
}
