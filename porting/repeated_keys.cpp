#include "porting/repeated_keys.h"

#include "table/file_access.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <queue>
#include <stdexcept>
#include <unordered_map>

namespace porting {

namespace {

using rowferry::table::TScratchFile;

// What a held key costs beyond its bytes: the hash table's node (the string, the record, the
// line, the link), the allocator's header and the bucket, a little more than most libraries take.
constexpr std::size_t HeldEntryCost = 96;

struct THeld {
    long long Record = 0;
    int Line = 0;
};

// A key gathered for the next run: its bytes in the arena.
struct TGathered {
    std::size_t Offset = 0;
    std::uint32_t Size = 0;
    int Line = 0;
    long long Record = 0;
};

[[noreturn]] void CannotWrite()
{
    throw std::runtime_error("Il controllo delle chiavi del file non ha potuto usare i file "
                             "temporanei nella cartella '"
        + TScratchFile::Folder()
        + "': lo spazio è esaurito o la cartella non si può scrivere. Nessun dato è stato "
          "inviato.");
}

std::unique_ptr<TScratchFile> NewRun()
{
    auto file = std::make_unique<TScratchFile>();
    if (!file->Create())
        CannotWrite();
    return file;
}

// An entry of a run: the key's size, its bytes, the record, the line.
void WriteEntry(TScratchFile& file, std::string_view key, long long record, int line)
{
    char head[sizeof(std::uint32_t)];
    const auto size = static_cast<std::uint32_t>(key.size());
    std::memcpy(head, &size, sizeof size);
    char tail[sizeof(long long) + sizeof(int)];
    std::memcpy(tail, &record, sizeof record);
    std::memcpy(tail + sizeof record, &line, sizeof line);
    file.Write({ head, sizeof head });
    file.Write(key);
    file.Write({ tail, sizeof tail });
}

// Reads a run from its start, one entry at a time.
struct TRunReader {
    std::unique_ptr<TScratchFile> File;
    std::string Key;
    long long Record = 0;
    int Line = 0;

    bool Next()
    {
        std::uint32_t size = 0;
        if (!File->Read(reinterpret_cast<char*>(&size), sizeof size)) {
            if (File->Failed())
                CannotWrite();
            return false;
        }
        Key.resize(size);
        if (!File->Read(Key.data(), size)
            || !File->Read(reinterpret_cast<char*>(&Record), sizeof Record)
            || !File->Read(reinterpret_cast<char*>(&Line), sizeof Line))
            CannotWrite(); // cut short: what was written did not all arrive
        return true;
    }
};

// Merges sorted runs (by key, then record), giving each entry in that order to take.
template <typename Take>
void Merge(std::vector<std::unique_ptr<TScratchFile>> runs, const Take& take)
{
    std::vector<TRunReader> readers(runs.size());
    const auto after = [](const TRunReader* a, const TRunReader* b) {
        const int order = a->Key.compare(b->Key);
        return order > 0 || (order == 0 && a->Record > b->Record);
    };
    std::priority_queue<TRunReader*, std::vector<TRunReader*>, decltype(after)> next(after);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        readers[i].File = std::move(runs[i]);
        if (!readers[i].File->Rewind())
            CannotWrite();
        if (readers[i].Next())
            next.push(&readers[i]);
    }
    while (!next.empty()) {
        TRunReader* reader = next.top();
        next.pop();
        take(std::string_view(reader->Key), reader->Record, reader->Line);
        if (reader->Next())
            next.push(reader);
    }
}

} // namespace

struct TRepeatedKeys::TState {
    std::unordered_map<std::string, THeld> Held;
    std::size_t HeldBytes = 0;
    bool Spilling = false;
    std::string Arena;
    std::vector<TGathered> Gathered;
    std::deque<std::unique_ptr<TScratchFile>> Runs;
};

TRepeatedKeys::TRepeatedKeys(std::size_t kept, const RepeatedKeyLimits& limits)
    : FKept(kept)
    , FLimits(limits)
    , S(std::make_unique<TState>())
{
    FLimits.MergedAtOnce = std::max<std::size_t>(FLimits.MergedAtOnce, 2);
}

TRepeatedKeys::~TRepeatedKeys() = default;

void TRepeatedKeys::Found(const RepeatedKey& repeat)
{
    ++FCount;
    if (FFirst.size() == FKept && (FKept == 0 || FFirst.back().Record < repeat.Record))
        return;
    const auto at = std::upper_bound(FFirst.begin(), FFirst.end(), repeat,
        [](const RepeatedKey& a, const RepeatedKey& b) { return a.Record < b.Record; });
    FFirst.insert(at, repeat);
    if (FFirst.size() > FKept)
        FFirst.pop_back();
}

std::optional<int> TRepeatedKeys::Add(std::string_view key, long long record, int line)
{
    if (!S->Spilling) {
        const auto [at, added] = S->Held.try_emplace(std::string(key), THeld { record, line });
        if (!added) {
            Found({ record, line, at->second.Line });
            return at->second.Line;
        }
        S->HeldBytes += key.size() + HeldEntryCost;
        if (S->HeldBytes > FLimits.Memory)
            SpillHeld();
        return std::nullopt;
    }
    if (!S->Gathered.empty()
        && (S->Arena.size() + key.size() > S->Arena.capacity()
            || S->Gathered.size() == S->Gathered.capacity()))
        SpillGathered();
    S->Gathered.push_back(
        { S->Arena.size(), static_cast<std::uint32_t>(key.size()), line, record });
    S->Arena.append(key);
    return std::nullopt;
}

// The held keys, each its first record, go to the first run; from now on keys are gathered in
// an arena of fixed size, half the budget for their bytes and half for where they are.
void TRepeatedKeys::SpillHeld()
{
    using TEntry = std::unordered_map<std::string, THeld>::value_type;
    std::vector<const TEntry*> sorted;
    sorted.reserve(S->Held.size());
    for (const TEntry& entry : S->Held)
        sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(),
        [](const TEntry* a, const TEntry* b) { return a->first < b->first; });
    std::unique_ptr<TScratchFile> run = NewRun();
    for (const TEntry* entry : sorted)
        WriteEntry(*run, entry->first, entry->second.Record, entry->second.Line);
    S->Runs.push_back(std::move(run));
    ++FRunsWritten;
    sorted = {};
    S->Held = {};
    S->HeldBytes = 0;
    S->Spilling = true;
    S->Arena.reserve(FLimits.Memory / 2);
    S->Gathered.reserve(std::max<std::size_t>(1, FLimits.Memory / 2 / sizeof(TGathered)));
}

void TRepeatedKeys::SpillGathered()
{
    const std::string_view arena = S->Arena;
    const auto keyOf = [&](const TGathered& g) { return arena.substr(g.Offset, g.Size); };
    std::sort(S->Gathered.begin(), S->Gathered.end(), [&](const TGathered& a, const TGathered& b) {
        const int order = keyOf(a).compare(keyOf(b));
        return order < 0 || (order == 0 && a.Record < b.Record);
    });
    std::unique_ptr<TScratchFile> run = NewRun();
    for (const TGathered& g : S->Gathered)
        WriteEntry(*run, keyOf(g), g.Record, g.Line);
    S->Runs.push_back(std::move(run));
    ++FRunsWritten;
    S->Arena.clear();
    S->Gathered.clear();
}

void TRepeatedKeys::Finish()
{
    if (!S->Spilling)
        return;
    if (!S->Gathered.empty())
        SpillGathered();
    S->Arena = {};
    S->Gathered = {};
    const auto take = [&](std::size_t count) {
        std::vector<std::unique_ptr<TScratchFile>> runs;
        for (std::size_t i = 0; i < count; ++i) {
            runs.push_back(std::move(S->Runs.front()));
            S->Runs.pop_front();
        }
        return runs;
    };
    // In steps while there are more runs than may be open at once: every entry is kept.
    while (S->Runs.size() > FLimits.MergedAtOnce) {
        std::unique_ptr<TScratchFile> merged = NewRun();
        Merge(take(FLimits.MergedAtOnce), [&](std::string_view key, long long record, int line) {
            WriteEntry(*merged, key, record, line);
        });
        S->Runs.push_back(std::move(merged));
    }
    // Each key's entries come together, its first record first: the others repeat it.
    std::string key;
    int firstLine = 0;
    bool any = false;
    Merge(take(S->Runs.size()), [&](std::string_view entry, long long record, int line) {
        if (any && entry == key) {
            Found({ record, line, firstLine });
            return;
        }
        key.assign(entry);
        firstLine = line;
        any = true;
    });
}

} // namespace porting
