/*
 * Turns the column names read from a file into names for the columns of a new table, in one of two
 * ways chosen by ColumnNamesFor. The proposed way yields names that need no quotes: the file's own
 * if all of them qualify, otherwise each one rewritten in plain lower-case letters, digits and
 * underscores. The as-written way keeps the text as far as the server's length limit allows and
 * returns it quoted, but computes the proposed names first, as a substitute for names it cannot
 * keep. Both return one name per input name, in the same order, and settle clashes by adding a
 * number, so results depend on the names that came before.
 */
#include "porting/column_names.h"

#include "porting/name_check.h"
#include "table/csv_format.h"
#include "table/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

namespace porting {

namespace {

// Words that stand for themselves in a statement and cannot name a column unquoted.
constexpr std::array PostgreSqlReserved = { "all", "analyse", "analyze", "and", "any", "array",
    "as", "asc", "asymmetric", "authorization", "binary", "both", "case", "cast", "check",
    "collate", "collation", "column", "concurrently", "constraint", "create", "cross",
    "current_catalog", "current_date", "current_role", "current_schema", "current_time",
    "current_timestamp", "current_user", "default", "deferrable", "desc", "distinct", "do", "else",
    "end", "except", "false", "fetch", "for", "foreign", "freeze", "from", "full", "grant", "group",
    "having", "ilike", "in", "initially", "inner", "intersect", "into", "is", "isnull", "join",
    "lateral", "leading", "left", "like", "limit", "localtime", "localtimestamp", "natural", "not",
    "notnull", "null", "offset", "on", "only", "or", "order", "outer", "overlaps", "placing",
    "primary", "references", "returning", "right", "select", "session_user", "similar", "some",
    "symmetric", "table", "tablesample", "then", "to", "trailing", "true", "union", "unique",
    "user", "using", "variadic", "verbose", "when", "where", "window", "with" };

// Entries here and in the list above must be lower case, because they are compared with a name
// that has already been lowered. Their order does not matter, as the search is linear.
constexpr std::array SqlServerReserved = { "add", "all", "alter", "and", "any", "as", "asc",
    "authorization", "backup", "begin", "between", "break", "browse", "bulk", "by", "cascade",
    "case", "check", "checkpoint", "close", "clustered", "coalesce", "collate", "column", "commit",
    "compute", "constraint", "contains", "containstable", "continue", "convert", "create", "cross",
    "current", "current_date", "current_time", "current_timestamp", "current_user", "cursor",
    "database", "dbcc", "deallocate", "declare", "default", "delete", "deny", "desc", "disk",
    "distinct", "distributed", "double", "drop", "dump", "else", "end", "errlvl", "escape",
    "except", "exec", "execute", "exists", "exit", "external", "fetch", "file", "fillfactor", "for",
    "foreign", "freetext", "freetexttable", "from", "full", "function", "goto", "grant", "group",
    "having", "holdlock", "identity", "identity_insert", "identitycol", "if", "in", "index",
    "inner", "insert", "intersect", "into", "is", "join", "key", "kill", "left", "like", "lineno",
    "load", "merge", "national", "nocheck", "nonclustered", "not", "null", "nullif", "of", "off",
    "offsets", "on", "open", "opendatasource", "openquery", "openrowset", "openxml", "option", "or",
    "order", "outer", "over", "percent", "pivot", "plan", "precision", "primary", "print", "proc",
    "procedure", "public", "raiserror", "read", "readtext", "reconfigure", "references",
    "replication", "restore", "restrict", "return", "revert", "revoke", "right", "rollback",
    "rowcount", "rowguidcol", "rule", "save", "schema", "select", "session_user", "set", "setuser",
    "shutdown", "some", "statistics", "system_user", "table", "tablesample", "textsize", "then",
    "to", "top", "tran", "transaction", "trigger", "truncate", "try_convert", "tsequal", "union",
    "unique", "unpivot", "update", "updatetext", "use", "user", "values", "varying", "view",
    "waitfor", "when", "where", "while", "with", "writetext" };

constexpr std::size_t MaxNameBytes = 63; // PostgreSQL's limit, below SQL Server's 128

// Bytes from 0x80 up pass unchanged, so lowering a UTF-8 name never damages its longer sequences;
// equally, É and é stay different for every comparison built on this.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

bool IsAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Comparing with a string_view compares the characters; two const char* would compare addresses.
template <std::size_t N>
bool Contains(const std::array<const char*, N>& words, std::string_view lower)
{
    return std::any_of(words.begin(), words.end(), [&](const char* word) { return lower == word; });
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
    return lower;
}

// The letters of U+00C0 to U+017F without their marks, lower case; a blank for a sign that is
// no letter, and a digit for a letter written with two: 1 ae, 2 oe, 3 ij, 4 th, 5 ss.
constexpr std::string_view LatinLetters = "aaaaaa1ceeeeiiiidnooooo ouuuuy45"
                                          "aaaaaa1ceeeeiiiidnooooo ouuuuy4y"
                                          "aaaaaaccccccccddddeeeeeeeeeegggg"
                                          "gggghhhhiiiiiiiiii33jjkkklllllll"
                                          "lllnnnnnnnnnoooooo22rrrrrrssssss"
                                          "ssttttttuuuuuuuuuuuuwwyyyzzzzzzs";
// PlainLetters indexes the string by code minus 0xC0 without a further check, so it must hold
// exactly 192 entries. For example é, U+00E9, is entry 41, an 'e'.
static_assert(LatinLetters.size() == 0x180 - 0xC0);

// The plain letters of a code point, empty for anything that is not a Latin letter or digit.
std::string_view PlainLetters(std::uint32_t code)
{
    if (code < 0x80) {
        // The table is static because the result is a view into it, which has to outlive the call.
        // 'Q' gives "q", while '_' gives nothing and so counts as a separator like a blank or a
        // dot.
        static const std::array<char, 128> table = [] {
            std::array<char, 128> t {};
            for (int c = 0; c < 128; ++c)
                t[static_cast<std::size_t>(c)]
                    = IsAsciiAlnum(static_cast<char>(c)) ? LowerAscii(static_cast<char>(c)) : ' ';
            return t;
        }();
        const char* c = &table[code];
        return *c == ' ' ? std::string_view() : std::string_view(c, 1);
    }
    if (code < 0xC0 || code > 0x17F)
        return {};
    const char* c = &LatinLetters[code - 0xC0];
    switch (*c) {
    case ' ':
        return {};
    case '1':
        return "ae";
    case '2':
        return "oe";
    case '3':
        return "ij";
    case '4':
        return "th";
    case '5':
        return "ss";
    default:
        return std::string_view(c, 1);
    }
}

// One name made usable, or empty when nothing of it is a letter or digit.
std::string Proposal(std::string_view name, Dialect dialect)
{
    std::string out;
    // Set when something was skipped after the first letter, and written as a single '_' only once
    // another letter follows. So "Größe (cm)" becomes "grosse_cm": the blank and the bracket make
    // one underscore, and the closing bracket leaves none.
    bool gap = false;
    // The loop has no step of its own: it relies on NextCodePoint to move i forward, also past a
    // malformed byte.
    for (std::size_t i = 0; i < name.size();) {
        // A byte that starts no UTF-8 sequence is no letter.
        const std::string_view letters = PlainLetters(NextCodePoint(name, i).value_or(0xFFFFFFFF));
        if (letters.empty()) {
            gap = !out.empty();
            continue;
        }
        if (gap)
            out += '_';
        gap = false;
        out += letters;
    }
    if (out.empty())
        return out;
    // An unquoted name cannot start with a digit: "2024" becomes "c_2024". The prefix goes in
    // before the cut below so that it counts towards the limit.
    if (out.front() >= '0' && out.front() <= '9')
        out.insert(0, "c_");
    // Only ASCII is left in the name, so cutting at a byte cannot split a character.
    if (out.size() > MaxNameBytes)
        out.resize(MaxNameBytes);
    // Checked after the cut, since cutting could itself produce a reserved word. The added '_'
    // cannot exceed the limit, as the reserved words are all far shorter than it.
    if (IsReservedWord(out, dialect))
        out += '_';
    return out;
}

} // namespace

// Ignores ASCII case. A dialect that is neither of the two named here is checked against both
// lists, so a name that passes is usable on either server.
bool IsReservedWord(std::string_view name, Dialect dialect)
{
    const std::string lower = Lower(name);
    return (dialect != Dialect::MSSQL && Contains(PostgreSqlReserved, lower))
        || (dialect != Dialect::PostgreSQL && Contains(SqlServerReserved, lower));
}

std::string NumberedColumnName(std::size_t position)
{
    return std::string(NumberedColumnPrefix) + std::to_string(position);
}

std::vector<std::string> ProposedColumnNames(
    const std::vector<std::string>& fileNames, Dialect dialect)
{
    std::set<std::string> seen;
    // All or nothing: a single name that fails has every name rewritten, so "City", "Order"
    // becomes "city", "order_". Names differing only in case count as duplicates, because unquoted
    // names are not told apart by case.
    const bool usable = std::all_of(fileNames.begin(), fileNames.end(), [&](const std::string& n) {
        return IsPlainIdentifier(n) && FindInvalidUtf8(n) == n.size() && !IsReservedWord(n, dialect)
            && seen.insert(Lower(n)).second;
    });
    std::vector<std::string> names;
    if (usable) {
        names = fileNames;
    } else {
        names.reserve(fileNames.size());
        std::set<std::string> taken;
        for (std::size_t i = 0; i < fileNames.size(); ++i) {
            std::string name = Proposal(fileNames[i], dialect);
            if (name.empty())
                name = NumberedColumnName(i + 1);
            // The insert both tests and reserves the name. The stem of 59 bytes leaves room for
            // '_' and three digits. The file names "a", "a", "a_2" become "a", "a_2", "a_2_2",
            // since the second has already taken the third's name.
            if (!taken.insert(name).second) {
                const std::string stem = name.substr(0, MaxNameBytes - 4);
                for (int n = 2; !taken.insert(name = stem + '_' + std::to_string(n)).second; ++n) {
                }
            }
            names.push_back(std::move(name));
        }
    }
    // A new table has its own key of that name (a file exported from such a table has it too).
    for (std::string& name : names) {
        if (Lower(name) != KeyColumnName)
            continue;
        // Collected from the names as they now stand, so the number chosen also avoids columns
        // that already end in one: if the file has the key's name with "_2" too, this column gets
        // "_3".
        std::set<std::string> taken;
        for (const std::string& other : names)
            taken.insert(Lower(other));
        for (int n = 2;; ++n)
            if (const std::string next = std::string(KeyColumnName) + '_' + std::to_string(n);
                !taken.count(next)) {
                name = next;
                break;
            }
    }
    return names;
}

// Only the closing character has to be doubled inside the quotes: a]b becomes [a]]b], while a '['
// stays single. NUL bytes are dropped, as a statement passed on as a C string would end there.
std::string QuotedIdentifier(std::string_view name, Dialect dialect)
{
    const char open = dialect == Dialect::MSSQL ? '[' : '"';
    const char close = dialect == Dialect::MSSQL ? ']' : '"';
    std::string quoted(1, open);
    for (const char c : name) {
        if (c == '\0')
            continue;
        if (c == close)
            quoted += close;
        quoted += c;
    }
    quoted += close;
    return quoted;
}

std::vector<std::string> AsWrittenColumnNames(
    const std::vector<std::string>& fileNames, Dialect dialect)
{
    const std::vector<std::string> proposed = ProposedColumnNames(fileNames, dialect);
    // PostgreSQL keeps 63 bytes of a name and tells names apart by case; SQL Server keeps 128
    // characters and its usual collations ignore case.
    const bool bytes = dialect != Dialect::MSSQL;
    const std::size_t most = bytes ? MaxNameBytes : 128;
    const auto key = [&](const std::string& name) { return bytes ? name : Lower(name); };
    // The name cut at the end of the last character within the limit.
    const auto cut = [&](std::string name, std::size_t limit) {
        // The end moves only after a whole character has fitted. With the 63-byte limit, 62 ASCII
        // letters followed by a two-byte é reach 64, so the name is cut to 62 bytes. For SQL
        // Server the limit counts code points instead.
        std::size_t end = 0;
        std::size_t characters = 0;
        for (std::size_t at = 0; at < name.size() && characters < limit; ++characters) {
            NextCodePoint(name, at);
            if (bytes && at > limit)
                break;
            end = at;
        }
        name.resize(end);
        return name;
    };
    std::set<std::string> taken;
    std::vector<std::string> names;
    names.reserve(fileNames.size());
    for (std::size_t i = 0; i < fileNames.size(); ++i) {
        std::string name;
        for (const char c : fileNames[i])
            if (c != '\0')
                name += c;
        // The key of a new table keeps its name: a column of that name gets the proposed one.
        if (rowferry::table::IsBlank(name) || FindInvalidUtf8(name) != name.size()
            || Lower(name) == KeyColumnName)
            name = proposed[i];
        else
            name = cut(name, most);
        // Tested after the cut, because long names may differ only in the part removed. "City" and
        // "city" both stay for PostgreSQL; for SQL Server the second becomes "city_2".
        if (!taken.insert(key(name)).second) {
            const std::string stem = cut(name, most - 4);
            for (int n = 2; !taken.insert(key(name = stem + '_' + std::to_string(n))).second; ++n) { }
        }
        // Quoting comes last, so the quotes and doubled characters count neither towards the
        // length limit nor in the comparison of names.
        names.push_back(QuotedIdentifier(name, dialect));
    }
    return names;
}

// As-written names come back already quoted and must not be quoted again; proposed names come back
// bare.
std::vector<std::string> ColumnNamesFor(
    const std::vector<std::string>& fileNames, Dialect dialect, ColumnNaming naming)
{
    return naming == ColumnNaming::AsWritten ? AsWrittenColumnNames(fileNames, dialect)
                                             : ProposedColumnNames(fileNames, dialect);
}

} // namespace porting
