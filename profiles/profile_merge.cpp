/*
 * Merges three copies of a list of rows in memory, opening no file. Each row gets a key from its
 * description and its occurrence, and the three lists are indexed by that key. One pass over the
 * window's rows settles what the window still holds; a second over the disk's rows adds what only
 * the disk has. The indexes point into the caller's vectors, so keepMine must not alter those.
 */
#include "profiles/profile_merge.h"

#include <map>
#include <string_view>
#include <utility>

namespace {

using TKey = std::pair<std::string, int>; // the description and its occurrence

std::string_view Trimmed(std::string_view value)
{
    while (!value.empty() && value.back() == ' ')
        value.remove_suffix(1);
    return value;
}

bool Same(const TProfileRow& a, const TProfileRow& b)
{
    // A value past a row's end counts as empty, so a row {"a"} equals {"a", "  "}.
    const std::size_t size = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < size; ++i) {
        const std::string_view x = i < a.size() ? Trimmed(a[i]) : std::string_view();
        const std::string_view y = i < b.size() ? Trimmed(b[i]) : std::string_view();
        if (x != y)
            return false;
    }
    return true;
}

std::vector<TKey> Keys(const std::vector<TProfileRow>& rows, std::size_t keyColumn)
{
    std::map<std::string, int> seen;
    std::vector<TKey> keys;
    for (const TProfileRow& row : rows) {
        const std::string name(keyColumn < row.size() ? Trimmed(row[keyColumn]) : "");
        // Numbering starts at 0 for each description: rows "A", "B", "A " get (A,0), (B,0), (A,1).
        // Without the number, ByKey would keep just the first "A".
        keys.emplace_back(name, seen[name]++);
    }
    return keys;
}

std::map<TKey, const TProfileRow*> ByKey(
    const std::vector<TProfileRow>& rows, const std::vector<TKey>& keys)
{
    std::map<TKey, const TProfileRow*> map;
    for (std::size_t i = 0; i < rows.size(); ++i)
        map.emplace(keys[i], &rows[i]);
    return map;
}

const TProfileRow* Find(const std::map<TKey, const TProfileRow*>& map, const TKey& key)
{
    const auto found = map.find(key);
    return found == map.end() ? nullptr : found->second;
}

} // namespace

std::vector<TProfileRow> MergeProfiles(const std::vector<TProfileRow>& base,
    const std::vector<TProfileRow>& mine, const std::vector<TProfileRow>& disk,
    std::size_t keyColumn,
    const std::function<bool(const TProfileRow& mine, const TProfileRow& disk)>& keepMine)
{
    const std::vector<TKey> mineKeys = Keys(mine, keyColumn);
    const std::vector<TKey> diskKeys = Keys(disk, keyColumn);
    const auto baseRows = ByKey(base, Keys(base, keyColumn));
    const auto mineRows = ByKey(mine, mineKeys);
    const auto diskRows = ByKey(disk, diskKeys);

    std::vector<TProfileRow> merged;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        const TProfileRow& row = mine[i];
        const TProfileRow* before = Find(baseRows, mineKeys[i]);
        const TProfileRow* there = Find(diskRows, mineKeys[i]);
        if (!there) {
            // Removed on disk: gone, unless the window changed it (or added it).
            if (!before || !Same(row, *before))
                merged.push_back(row);
            continue;
        }
        // With base 1: mine 2 and disk 1 keeps 2, mine 1 and disk 3 takes 3, mine 2 and disk 3
        // asks keepMine. Rows that differ just in end blanks keep the window's form.
        if (Same(row, *there) || (before && Same(*there, *before)))
            merged.push_back(row);
        else if (before && Same(row, *before))
            merged.push_back(*there);
        else
            merged.push_back(keepMine(row, *there) ? row : *there);
    }
    for (std::size_t i = 0; i < disk.size(); ++i) {
        if (Find(mineRows, diskKeys[i]))
            continue;
        // A description renamed in the window arrives here under its old key; if the disk left
        // that row alone it is dropped, and the renamed row was kept above.
        const TProfileRow* before = Find(baseRows, diskKeys[i]);
        // Added on disk, or removed in the window after the file changed it: kept.
        if (!before || !Same(disk[i], *before))
            merged.push_back(disk[i]);
    }
    return merged;
}
