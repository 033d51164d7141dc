#pragma once

// Which keys, given in file order, another key before them already has, in memory bounded
// whatever the number of keys: the keys are gathered in an arena that grows up to the budget
// and, sorted, tell each key's first record; past the budget each full arena goes, sorted, in
// a run to a scratch file (see TScratchFile), and the runs are merged at the end.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace porting {

struct RepeatedKeyLimits {
    // Bytes the gathered keys may take, with where they are, before they go to a run.
    std::size_t Memory = std::size_t { 8 } << 20;
    // Runs merged at once, each an open file with its buffer; more are merged in steps.
    std::size_t MergedAtOnce = 32;
};

// A record whose key an earlier record has.
struct RepeatedKey {
    long long Record = 0; // the record's position among the keys given
    int Line = 0; // its file line
    int FirstLine = 0; // the file line of the first record with that key
};

class TRepeatedKeys {
public:
    // Keeps the first `kept` repeats (by record).
    explicit TRepeatedKeys(std::size_t kept, const RepeatedKeyLimits& limits = {});
    ~TRepeatedKeys();
    TRepeatedKeys(const TRepeatedKeys&) = delete;
    TRepeatedKeys& operator=(const TRepeatedKeys&) = delete;

    // A key (any bytes), in file order: record grows with each. Throws std::runtime_error (in
    // Italian) when a run cannot be written.
    void Add(std::string_view key, long long record, int line);
    // After the last key: the first repeats, in record order, and how many there are in all.
    // Throws as Add.
    void Finish();
    const std::vector<RepeatedKey>& First() const { return FFirst; }
    long long Count() const { return FCount; }
    // How many runs went to scratch files (0: all keys were held).
    long long RunsWritten() const { return FRunsWritten; }

private:
    struct TState;
    void Found(const RepeatedKey& repeat);
    void Spill();

    std::size_t FKept;
    RepeatedKeyLimits FLimits;
    std::unique_ptr<TState> S;
    std::vector<RepeatedKey> FFirst;
    long long FCount = 0;
    long long FRunsWritten = 0;
};

} // namespace porting
