/*
 * Turns the options of an import into a small text and back, checking names against two fixed
 * lists, one for flags and one for options with a value. ParseJob refuses a line whose name is in
 * neither list or whose value does not fit its kind, while JobText and JobCommandLine write the
 * entries they are given unchecked. Column names travel as one escaped value through JoinNames and
 * SplitNames, and ColumnsChanged compares two such lists. No state is kept between calls.
 */
#include "porting/import_job.h"

#include <algorithm>
#include <stdexcept>

namespace porting {

namespace {

constexpr std::string_view Flags[] = { "create", "empty", "skip-rejects", "bulk", "strict", "types",
    "two-digit-years", "header", "no-header", "round" };
constexpr std::string_view Valued[]
    = { "profile", "file", "table", "encoding", "delimiter", "quote", "skip-lines", "timeout",
          "column", "skip-column", "type", "dates", "numbers", "names", "mode", "key", "file-columns" };

// Strips blanks and tabs at both ends, and '\r' at the back only, so that a text with CRLF line
// ends parses like one with plain newlines.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string Names(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "\"" : ", \"") + name + "\"";
    return out;
}

} // namespace

bool IsJobFlag(std::string_view name)
{
    return std::find(std::begin(Flags), std::end(Flags), name) != std::end(Flags);
}

bool IsJobOption(std::string_view name)
{
    return IsJobFlag(name)
        || std::find(std::begin(Valued), std::end(Valued), name) != std::end(Valued);
}

std::string JobText(const std::vector<JobEntry>& entries)
{
    // The title begins with '#', so ParseJob passes over it when the text is read back.
    std::string text = "# Rowferry: lavoro di importazione (rowferry import --job FILE)\n";
    for (const JobEntry& entry : entries) {
        text += entry.Name;
        if (entry.Value)
            text += " = " + *entry.Value;
        text += '\n';
    }
    return text;
}

std::vector<JobEntry> ParseJob(std::string_view text)
{
    std::vector<JobEntry> entries;
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline ends at the text's end; start then lands past the size and
        // the loop stops.
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        // Counted before notes and blank lines are skipped, so the number in an error is the line
        // an editor shows.
        ++number;
        if (line.empty() || line.front() == '#')
            continue;
        // Only the first '=' divides name from value: "column = Ragione sociale=ragione_sociale"
        // gives the name "column" and the value "Ragione sociale=ragione_sociale". Without any '='
        // the whole line is the name.
        const std::size_t equals = line.find('=');
        JobEntry entry;
        entry.Name = Trimmed(line.substr(0, equals));
        if (equals != std::string_view::npos) {
            // One blank after the sign belongs to the format; a value may hold more.
            std::string_view value = line.substr(equals + 1);
            if (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            entry.Value = std::string(value);
        }
        // The two sides are equal exactly in the wrong cases: a flag that has a value, or a
        // non-flag that has none. An unknown name fails the first test and gets the message
        // without a hint in brackets.
        const bool flag = IsJobFlag(entry.Name);
        if (!IsJobOption(entry.Name) || flag == entry.Value.has_value())
            throw std::runtime_error("riga " + std::to_string(number) + " del lavoro: \""
                + std::string(line) + "\" non è un'opzione di un lavoro"
                + (flag                           ? " (l'opzione non ha valore)"
                        : IsJobOption(entry.Name) ? " (manca il valore dopo =)"
                                                  : ""));
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string JobCommandLine(const std::vector<JobEntry>& entries)
{
    // A value made only of the listed characters goes as it is. Anything else, the empty value
    // included, is put in single quotes, and a quote inside closes them, adds an escaped quote and
    // opens them again: it's becomes 'it'\''s'.
    const auto argument = [](std::string_view text) {
        const bool plain = !text.empty()
            && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789-_.,/=:+@%")
                == std::string_view::npos;
        if (plain)
            return std::string(text);
        std::string quoted = "'";
        for (const char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    };
    std::string line = "rowferry import";
    for (const JobEntry& entry : entries) {
        if (entry.Name == "file-columns")
            continue;
        line += " --" + entry.Name;
        if (entry.Value)
            line += " " + argument(*entry.Value);
    }
    return line;
}

std::string JoinNames(const std::vector<std::string>& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += ';';
        // The backslash is escaped as well as ';', or SplitNames would take one that belongs to a
        // name for an escape.
        for (const char c : names[i]) {
            if (c == ';' || c == '\\')
                out += '\\';
            out += c;
        }
    }
    return out;
}

std::vector<std::string> SplitNames(std::string_view text)
{
    // One name exists from the start and each bare ';' opens another, so "a;" gives "a" and an
    // empty name, and an empty text gives one empty name.
    std::vector<std::string> names(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The character after a backslash is taken literally, whatever it is; a backslash that
        // ends the text has nothing to escape and stays in the name.
        if (text[i] == '\\' && i + 1 < text.size())
            names.back() += text[++i];
        else if (text[i] == ';')
            names.emplace_back();
        else
            names.back() += text[i];
    }
    return names;
}

std::string ColumnsChanged(
    const std::vector<std::string>& saved, const std::vector<std::string>& now)
{
    if (saved == now)
        return {};
    std::vector<std::string> gone, added;
    for (const std::string& name : saved)
        if (std::find(now.begin(), now.end(), name) == now.end())
            gone.push_back(name);
    for (const std::string& name : now)
        if (std::find(saved.begin(), saved.end(), name) == saved.end())
            added.push_back(name);
    std::string text = "Le colonne del file non sono più quelle del lavoro (" + Names(saved)
        + "; ora " + Names(now) + ")";
    if (!gone.empty())
        text += ": mancano " + Names(gone);
    // The colon is written once: with names missing as well, the added ones follow after a
    // semicolon.
    if (!added.empty())
        text += (gone.empty() ? ": " : "; ") + std::string("in più ") + Names(added);
    if (gone.empty() && added.empty())
        text += ": l'ordine è cambiato";
    return text + ".";
}

std::optional<std::string> DatesShown(const std::vector<TValueFormat>& formats)
{
    bool dayFirst = false, dayFirstShown = false, monthFirst = false;
    for (const TValueFormat& format : formats) {
        if (format.Kind != TValueKind::Date && format.Kind != TValueKind::DateTime)
            continue;
        // A column read day first by assumption still sets dayFirst, so beside a month-first
        // column it makes the answer empty; on its own it is not enough for "dmy", which needs at
        // least one column where the order was not assumed.
        if (format.Dates == TDateOrder::DayMonthYear) {
            dayFirst = true;
            dayFirstShown = dayFirstShown || !format.DayFirstAssumed;
        } else if (format.Dates == TDateOrder::MonthDayYear) {
            monthFirst = true;
        }
    }
    if (monthFirst)
        return dayFirst ? std::nullopt : std::optional<std::string>("mdy");
    return dayFirstShown ? std::optional<std::string>("dmy") : std::nullopt;
}

} // namespace porting
