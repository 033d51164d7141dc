/*
 * Turns a query's lines into one string for the server, replacing value placeholders with NULL on
 * the way. ComposeStatement joins the lines and returns early when a cheap scan shows there is
 * nothing to replace or refuse. Otherwise a TTokenizer cuts the text into consecutive tokens, a
 * first pass over them rejects bad input, and a second pass builds the output. The tokens are
 * views into the joined string, so that string must stay alive and unchanged while they are in
 * use.
 */
#include "db/sql_statement.h"

#include "table/database_error.h"

#include <string_view>

namespace rowferry::db {
namespace {

enum class TTokenKind {
    Space,
    LineComment,
    BlockComment,
    Quoted, // literals and quoted identifiers
    Word,
    Parameter, // ':' plus a name
    BadColon, // ':' plus anything else
    QuestionMark,
    Other,
};

struct TToken {
    TTokenKind Kind;
    std::string_view Text;
};

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Bytes from 0x80 up count as letters, which keeps a UTF-8 name in one word. The cast is needed
// because plain char may be signed, making such bytes negative.
bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'
        || static_cast<unsigned char>(c) >= 0x80;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsWordChar(char c, TSqlDialect dialect)
{
    if (IsLetter(c) || IsDigit(c) || c == '$')
        return true;
    return dialect == TSqlDialect::SqlServer && (c == '#' || c == '@');
}

class TTokenizer {
public:
    TTokenizer(std::string_view text, TSqlDialect dialect)
        : FText(text)
        , FDialect(dialect)
    {
    }

    bool AtEnd() const { return FPos >= FText.size(); }

    // Must not be called once AtEnd() is true, as Scan reads the current character unchecked. Scan
    // consumes at least one character per call, which is what ends the loop in Tokenize.
    TToken Next()
    {
        const std::size_t start = FPos;
        const TTokenKind kind = Scan();
        return { kind, FText.substr(start, FPos - start) };
    }

private:
    // Reading past the end gives '\0', so lookahead needs no bounds check of its own.
    char At(std::size_t pos) const { return pos < FText.size() ? FText[pos] : '\0'; }

    TTokenKind Scan()
    {
        const char c = FText[FPos];
        if (IsSpace(c)) {
            while (!AtEnd() && IsSpace(FText[FPos]))
                ++FPos;
            return TTokenKind::Space;
        }
        if (c == '-' && At(FPos + 1) == '-') {
            // The line break is left for the following Space token; ComposeStatement relies on
            // that to keep the break after the comment.
            while (!AtEnd() && FText[FPos] != '\r' && FText[FPos] != '\n')
                ++FPos;
            return TTokenKind::LineComment;
        }
        if (c == '/' && At(FPos + 1) == '*') {
            SkipBlockComment();
            return TTokenKind::BlockComment;
        }
        if (c == '\'') {
            SkipQuoted('\'', false);
            return TTokenKind::Quoted;
        }
        if (c == '"') {
            SkipQuoted('"', false);
            return TTokenKind::Quoted;
        }
        if (c == '[' && FDialect == TSqlDialect::SqlServer) {
            SkipQuoted(']', false);
            return TTokenKind::Quoted;
        }
        // When no quote opens here, the '$' falls through and becomes a one-character Other token:
        // "$1" gives "$" and then the word "1".
        if (c == '$' && FDialect == TSqlDialect::PostgreSQL && SkipDollarQuoted())
            return TTokenKind::Quoted;
        if (IsWordChar(c, FDialect) && c != '$') {
            const std::size_t start = FPos;
            while (!AtEnd() && IsWordChar(FText[FPos], FDialect))
                ++FPos;
            // E'...': PostgreSQL's string with backslash escapes.
            if (FDialect == TSqlDialect::PostgreSQL && FPos - start == 1 && (c == 'E' || c == 'e')
                && At(FPos) == '\'') {
                // FPos is now on the quote, and the E already passed stays part of the token. The
                // length test above keeps a longer word ending in E from switching on backslash
                // escapes.
                SkipQuoted('\'', true);
                return TTokenKind::Quoted;
            }
            return TTokenKind::Word;
        }
        ++FPos;
        if (c == ':') {
            // A digit may start the name, so ":1" is a parameter, while "a::int" gives BadColon at
            // its first colon.
            if (AtEnd() || !IsWordChar(FText[FPos], FDialect))
                return TTokenKind::BadColon;
            while (!AtEnd() && IsWordChar(FText[FPos], FDialect))
                ++FPos;
            return TTokenKind::Parameter;
        }
        return c == '?' ? TTokenKind::QuestionMark : TTokenKind::Other;
    }

    // From the opening character to the closing one; a doubled closing character stands for
    // itself. An unterminated literal runs to the end of the text.
    void SkipQuoted(char close, bool backslashEscapes)
    {
        ++FPos;
        while (!AtEnd()) {
            const char c = FText[FPos++];
            if (backslashEscapes && c == '\\') {
                if (!AtEnd())
                    ++FPos;
            } else if (c == close) {
                // In 'it''s' the second quote is followed by another, so both are skipped and the
                // scan goes on to the last one.
                if (At(FPos) != close)
                    return;
                ++FPos;
            }
        }
    }

    void SkipBlockComment()
    {
        int depth = 0;
        while (!AtEnd()) {
            if (FText[FPos] == '/' && At(FPos + 1) == '*') {
                ++depth;
                FPos += 2;
            } else if (FText[FPos] == '*' && At(FPos + 1) == '/') {
                FPos += 2;
                if (--depth == 0)
                    return;
            } else {
                ++FPos;
            }
        }
    }

    // $$...$$ or $tag$...$tag$; false (nothing consumed) when '$' opens no such quote.
    bool SkipDollarQuoted()
    {
        std::size_t end = FPos + 1;
        // A tag cannot start with a digit, so "$1$" opens no quote.
        if (IsLetter(At(end))) {
            while (end < FText.size() && (IsLetter(FText[end]) || IsDigit(FText[end])))
                ++end;
        }
        if (At(end) != '$')
            return false;
        const std::string_view tag = FText.substr(FPos, end + 1 - FPos);
        // The tag includes both dollar signs, and the search starts after it so that it cannot
        // match itself. Without a closing tag, the rest of the text is taken.
        const std::size_t close = FText.find(tag, end + 1);
        FPos = close == std::string_view::npos ? FText.size() : close + tag.size();
        return true;
    }

    std::string_view FText;
    TSqlDialect FDialect;
    std::size_t FPos = 0;
};

bool IsBlank(TTokenKind kind)
{
    return kind == TTokenKind::Space || kind == TTokenKind::LineComment
        || kind == TTokenKind::BlockComment;
}

std::vector<TToken> Tokenize(std::string_view text, TSqlDialect dialect)
{
    std::vector<TToken> tokens;
    TTokenizer tokenizer(text, dialect);
    while (!tokenizer.AtEnd())
        tokens.push_back(tokenizer.Next());
    return tokens;
}

// True when the text's first token is neither white space nor a comment: it cannot be empty.
bool StartsWithStatement(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return false;
    const std::string_view start = text.substr(first, 2);
    return start != "--" && start != "/*";
}

} // namespace

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::size_t size = 0;
    for (const std::string& line : lines)
        size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string ComposeStatement(
    const std::vector<std::string>& lines, TSqlDialect dialect, TQuestionMarks questionMarks)
{
    std::string text = JoinLines(lines);
    const bool colon = text.find(':') != std::string::npos;
    if (!colon && text.find('?') == std::string::npos && StartsWithStatement(text))
        return text; // the usual case, sent as held without tokenizing
    const std::vector<TToken> tokens = Tokenize(text, dialect);

    // Stays true for no tokens at all, so an empty list of lines is refused too.
    bool empty = true;
    for (const TToken& token : tokens) {
        if (token.Kind == TTokenKind::BadColon)
            throw EDatabaseError("Incorrect token followed by \":\"");
        if (token.Kind == TTokenKind::QuestionMark && questionMarks == TQuestionMarks::Refuse)
            throw EDatabaseError("Input parameter count is less then expected");
        empty = empty && IsBlank(token.Kind);
    }
    if (empty)
        throw EDatabaseError("SQL Query is empty");

    // Reached by text that opens with a comment but has a statement after it; it goes out with its
    // comments intact.
    if (!colon && text.find('?') == std::string::npos)
        return text;

    std::string out;
    out.reserve(text.size());
    // A blank is held back until another token follows, which trims the end; requiring non-empty
    // output trims the start. With a colon present, "select :a -- x", a line break and ", 'b'"
    // become "select NULL , 'b'".
    bool pendingBlank = false;
    TTokenKind previous = TTokenKind::Space;
    for (const TToken& token : tokens) {
        const bool null
            = token.Kind == TTokenKind::Parameter || token.Kind == TTokenKind::QuestionMark;
        if (colon && IsBlank(token.Kind)) {
            pendingBlank = !out.empty();
        } else if (token.Kind == TTokenKind::Space) {
            out += previous == TTokenKind::LineComment ? "\r\n" : " ";
        } else {
            const std::string_view piece = null ? std::string_view("NULL") : token.Text;
            // NULL never fuses with a word beside it: "t?" must not become the name "tNULL".
            const bool previousNull
                = previous == TTokenKind::Parameter || previous == TTokenKind::QuestionMark;
            const bool fuses = (null || previousNull) && !out.empty()
                && IsWordChar(out.back(), dialect) && IsWordChar(piece.front(), dialect);
            if (pendingBlank || fuses)
                out += ' ';
            pendingBlank = false;
            out += piece;
        }
        previous = token.Kind;
    }
    return out;
}

} // namespace rowferry::db
