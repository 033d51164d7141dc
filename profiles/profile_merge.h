#pragma once

// The profile file written back at the window's end when another program (or a text editor, or
// the program started a second time) changed it on disk meanwhile: the window's changes and
// the file's are both kept, row by row, instead of the window's copy replacing the file's.

#include <functional>
#include <optional>
#include <string>
#include <vector>

// One profile: its values in the order of the window's columns.
using TProfileRow = std::vector<std::string>;

// Rows are told apart by the value in keyColumn (the description, which the command line looks
// profiles up by); the n-th row of a description repeated goes with the n-th of the others.
// From the rows as the window read them (base), as it holds them now (mine) and as the file
// holds them now (disk): a row changed on one side only takes that side's values; added on
// either side, it is kept; removed on one side and unchanged on the other, it goes; changed on
// both sides (or added on both with different values), keepMine(mine, disk) chooses, true for
// the window's. A row removed on one side and changed on the other stays, with the change.
// Values are compared without the blanks at their end. The window's rows keep their order;
// rows added on disk follow them in the file's order.
std::vector<TProfileRow> MergeProfiles(const std::vector<TProfileRow>& base,
    const std::vector<TProfileRow>& mine, const std::vector<TProfileRow>& disk,
    std::size_t keyColumn,
    const std::function<bool(const TProfileRow& mine, const TProfileRow& disk)>& keepMine);
