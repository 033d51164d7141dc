#include "porting/repeated_keys.h"

#include "table/file_access.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <queue>
#include <stdexcept>

namespace porting {

namespace {

using rowferry::table::TScratchFile;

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
    std::string Arena;
    std::vector<TGathered> Gathered;
    std::deque<std::unique_ptr<TScratchFile>> Runs;

    std::string_view KeyOf(const TGathered& g) const
    {
        return std::string_view(Arena).substr(g.Offset, g.Size);
    }
    // What the arena would hold with room for one more key of this size, growing as a vector
    // grows; false when that is past the budget.
    bool Room(std::size_t keySize, std::size_t memory)
    {
        std::size_t keys = Arena.capacity();
        std::size_t entries = Gathered.capacity();
        if (Arena.size() + keySize > keys)
            keys = std::max(2 * keys, Arena.size() + keySize);
        if (Gathered.size() == entries)
            entries = std::max<std::size_t>(2 * entries, 4);
        if (keys + entries * sizeof(TGathered) > memory)
            return false;
        Arena.reserve(keys);
        Gathered.reserve(entries);
        return true;
    }
    void Sort()
    {
        std::sort(Gathered.begin(), Gathered.end(), [&](const TGathered& a, const TGathered& b) {
            const int order = KeyOf(a).compare(KeyOf(b));
            return order < 0 || (order == 0 && a.Record < b.Record);
        });
    }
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

void TRepeatedKeys::Add(std::string_view key, long long record, int line)
{
    // A full arena goes to a run; the arena keeps its size for the next (a key larger than
    // the budget alone is held all the same).
    if (!S->Room(key.size(), FLimits.Memory) && !S->Gathered.empty()) {
        Spill();
        S->Room(key.size(), std::numeric_limits<std::size_t>::max());
    }
    S->Gathered.push_back(
        { S->Arena.size(), static_cast<std::uint32_t>(key.size()), line, record });
    S->Arena.append(key);
}

void TRepeatedKeys::Spill()
{
    S->Sort();
    std::unique_ptr<TScratchFile> run = NewRun();
    for (const TGathered& g : S->Gathered)
        WriteEntry(*run, S->KeyOf(g), g.Record, g.Line);
    S->Runs.push_back(std::move(run));
    ++FRunsWritten;
    S->Arena.clear();
    S->Gathered.clear();
}

void TRepeatedKeys::Finish()
{
    // Each key's entries come together, its first record first: the others repeat it.
    std::string key;
    int firstLine = 0;
    bool any = false;
    const auto group = [&](std::string_view entry, long long record, int line) {
        if (any && entry == key) {
            Found({ record, line, firstLine });
            return;
        }
        key.assign(entry);
        firstLine = line;
        any = true;
    };
    if (S->Runs.empty()) {
        S->Sort();
        for (const TGathered& g : S->Gathered)
            group(S->KeyOf(g), g.Record, g.Line);
        S = std::make_unique<TState>();
        return;
    }
    if (!S->Gathered.empty())
        Spill();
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
        Merge(take(FLimits.MergedAtOnce), [&](std::string_view entry, long long record, int line) {
            WriteEntry(*merged, entry, record, line);
        });
        S->Runs.push_back(std::move(merged));
    }
    Merge(take(S->Runs.size()), group);
}

} // namespace porting
