/*
 * Supplies the table tests with private folders, byte-exact file access, preconfigured CSV tables,
 * plain copies of table contents and recorders of what a table fires. A typical path writes bytes
 * to a file, builds a closed table over it, opens it and compares vectors of strings. Both
 * recorders hook into a table when constructed and give up their entries through Take, so a test
 * can check one step at a time.
 */
#include "table_test_util.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

namespace rowferry::table::test {

TTempDir::TTempDir()
{
    // Shared by the whole process, so two folders made by one test differ even if their random
    // parts agree.
    static std::atomic<int> counter { 0 };
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        const auto candidate = base
            / ("rowferry-table-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)
                + "-" + std::to_string(random() % 100000));
        // False means that the name is already taken, and the loop tries another. Other errors,
        // such as a missing parent, throw and so end the loop.
        if (std::filesystem::create_directory(candidate)) {
            FPath = candidate.string();
            return;
        }
    }
}

TTempDir::~TTempDir()
{
    // The error_code overloads keep the destructor from throwing. Owner rights come back first,
    // because a folder left without write permission could not be emptied.
    std::error_code ignored;
    std::filesystem::permissions(
        FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(FPath, ignored);
}

std::string ReadBytes(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::unique_ptr<TCsvDataSet> SourceTable(const std::string& path)
{
    auto table = std::make_unique<TCsvDataSet>();
    table->SetDelimiter(';');
    table->SetFirstLineAsSchema(true);
    table->SetFileMustExist(true);
    table->SetFileName(path);
    return table;
}

std::unique_ptr<TCsvDataSet> OpenSource(const TTempDir& dir, std::string_view bytes)
{
    // The file has to be there before Open, since SourceTable demands an existing one.
    WriteBytes(dir.File("in.csv"), bytes);
    auto table = SourceTable(dir.File("in.csv"));
    table->Open();
    return table;
}

std::unique_ptr<TCsvDataSet> ProfileTable(const std::string& path)
{
    auto table = std::make_unique<TCsvDataSet>();
    table->SetName("dbsrv");
    table->SetDelimiter(',');
    table->SetFirstLineAsSchema(true);
    table->SetFileMustExist(false);
    table->SetFileName(path);
    return table;
}

std::vector<std::string> CurrentValues(TLineDataSet& table)
{
    std::vector<std::string> values;
    for (int i = 0; i < table.FieldCount(); ++i)
        values.push_back(table.Fields(i).AsString());
    return values;
}

std::vector<std::vector<std::string>> Walk(TLineDataSet& table)
{
    std::vector<std::vector<std::string>> records;
    // Walking moves the table's own cursor and leaves it at EOF, so the scroll events it causes
    // also reach an attached log.
    table.First();
    while (!table.Eof()) {
        records.push_back(CurrentValues(table));
        table.Next();
    }
    return records;
}

std::vector<std::string> FieldNames(const TLineDataSet& table)
{
    std::vector<std::string> names;
    for (const TFieldDef& def : table.FieldDefs())
        names.push_back(def.Name);
    return names;
}

std::vector<int> FieldSizes(const TLineDataSet& table)
{
    std::vector<int> sizes;
    for (const TFieldDef& def : table.FieldDefs())
        sizes.push_back(def.Size);
    return sizes;
}

TEventLog::TEventLog(TLineDataSet& table)
{
    // Each handler keeps this log's address, so the log must stay in place for as long as the
    // table can fire. Assigning the handlers replaces those set earlier.
    const auto record = [this](const char* name) {
        return [this, name](TLineDataSet&) { FEvents.emplace_back(name); };
    };
    table.BeforeOpen = record("BeforeOpen");
    table.AfterOpen = record("AfterOpen");
    table.BeforeClose = record("BeforeClose");
    table.AfterClose = record("AfterClose");
    table.BeforeScroll = record("BeforeScroll");
    table.AfterScroll = record("AfterScroll");
    table.BeforeInsert = record("BeforeInsert");
    table.AfterInsert = record("AfterInsert");
    table.OnNewRecord = record("OnNewRecord");
    table.BeforeEdit = record("BeforeEdit");
    table.AfterEdit = record("AfterEdit");
    table.BeforePost = record("BeforePost");
    table.AfterPost = record("AfterPost");
    table.BeforeCancel = record("BeforeCancel");
    table.AfterCancel = record("AfterCancel");
    table.BeforeDelete = record("BeforeDelete");
    table.AfterDelete = record("AfterDelete");
    table.BeforeRefresh = record("BeforeRefresh");
    table.AfterRefresh = record("AfterRefresh");
}

std::vector<std::string> TEventLog::Take()
{
    return std::exchange(FEvents, {});
}
TObserverLog::TObserverLog(TLineDataSet& table)
    : FTable(&table)
{
    table.AddObserver(this);
}

TObserverLog::~TObserverLog()
{
    // DataSetDestroying clears FTable, so a table that went first is not touched here.
    if (FTable)
        FTable->RemoveObserver(this);
}

std::vector<std::string> TObserverLog::Take()
{
    return std::exchange(FLog, {});
}

} // namespace rowferry::table::test
