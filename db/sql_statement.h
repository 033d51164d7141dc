#pragma once

// From the query's SQL lines to the text sent to the server.
//
// The lines are joined, each followed by CR LF, and sent as they are, unless the text holds ':'
// or '?' somewhere (even inside a literal or a comment). A text holding ':' is re-tokenized in
// the dialect: comments are dropped, each run of white space (comments included) becomes one
// blank and the ends are trimmed. In a text holding '?' only, white space runs become one
// blank; a run that ends a "--" comment stays a line break, so that the comment does not
// swallow the statement after it. Quoted literals and quoted identifiers always pass whole.
// Outside them, ':' plus a name is a parameter that has no value and goes as NULL; a bare '?'
// goes as NULL or is refused, as the caller asks; ':' plus anything else is refused.

#include <string>
#include <vector>

namespace rowferry::db {

enum class TSqlDialect {
    PostgreSQL, // '...', E'...', "...", $tag$...$tag$, nested /* */
    SqlServer, // '...', "...", [...], nested /* */
};

enum class TQuestionMarks {
    AsNull,
    Refuse,
};

// The lines joined, each followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

// The text to send for the statement in `lines`. Throws EDatabaseError with:
//   "SQL Query is empty" when the text holds nothing but white space and comments;
//   "Incorrect token followed by \":\"" for ':' followed by anything but a name;
//   "Input parameter count is less then expected" for a bare '?' with TQuestionMarks::Refuse.
std::string ComposeStatement(
    const std::vector<std::string>& lines, TSqlDialect dialect, TQuestionMarks questionMarks);

} // namespace rowferry::db
