#pragma once

// A saved import ("lavoro"): every choice of the window's pages or of a command line, in a
// small text file that reads as it is and can be edited by hand:
//
//     # Rowferry: lavoro di importazione
//     profile = PostgreSQL locale
//     file = /home/anna/vendite_2026_01.csv
//     table = vendite
//     delimiter = ;
//     header
//     column = Ragione sociale=ragione_sociale
//     file-columns = codice;Ragione sociale;importo
//
// A line is an option of `rowferry import` without its dashes, then " = " and its value, or
// the option alone for one without a value; blank lines and lines beginning with '#' are
// notes. Options that may be repeated (column, skip-column, file) are repeated lines. The
// password is never part of it: the profile names the connection. "file-columns" is what the
// file held when the job was saved (its column names joined by ';'), to tell what changed.

#include "table/value_formats.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace porting {

struct JobEntry {
    std::string Name; // the option without "--"
    std::optional<std::string> Value; // nothing for a flag
};

// The options a job may hold, flags and options with a value alike; anything else in a job is
// a mistake (a password above all).
bool IsJobOption(std::string_view name);
bool IsJobFlag(std::string_view name);

// The job's text.
std::string JobText(const std::vector<JobEntry>& entries);

// The entries of a job's text; a line that is no option of a job throws std::runtime_error
// naming its line (in Italian).
std::vector<JobEntry> ParseJob(std::string_view text);

// The job as the command that runs it without a job file: "rowferry import --profile ..."
// (every value quoted for a POSIX shell where it needs to be; "file-columns" left out).
std::string JobCommandLine(const std::vector<JobEntry>& entries);

// "a;b;c" and back: the names of a file's columns, ';' inside a name written "\;", '\' as "\\".
std::string JoinNames(const std::vector<std::string>& names);
std::vector<std::string> SplitNames(std::string_view text);

// What differs between the columns a job was saved with and those the file has now, in
// Italian (columns gone, columns added, the order changed); empty when they are the same.
std::string ColumnsChanged(
    const std::vector<std::string>& saved, const std::vector<std::string>& now);

// The order of the file's slashed dates, as a job's "dates" value ("dmy" or "mdy"), when the
// values showed it: the next file's dates may all fit either order, and must be read as these
// were. Nothing when no column holds slashed dates, when every such column was read day first
// only because nothing told, or when columns were read in different orders.
std::optional<std::string> DatesShown(const std::vector<TValueFormat>& formats);

} // namespace porting
