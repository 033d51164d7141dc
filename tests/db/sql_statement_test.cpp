// The statement text rules, one row per case. What reaches a real server is checked by the
// PostgreSQL and SQL Server tests; here every dialect detail is covered without one.

#include "db/sql_statement.h"
#include "tests/db/db_test_support.h"

#include <gtest/gtest.h>

using rowferry::db::ComposeStatement;
using rowferry::db::TQuestionMarks;
using rowferry::db::TSqlDialect;

namespace {

struct TCase {
    const char* Name;
    TSqlDialect Dialect;
    std::vector<std::string> Lines;
    std::string Expected; // the text sent, or the error's message
};

const TSqlDialect PG = TSqlDialect::PostgreSQL;
const TSqlDialect MS = TSqlDialect::SqlServer;

const TCase kCases[] = {
    // Sent as held: every line followed by CR LF, the leading comment line kept.
    { "AsHeld", PG, { "-- POSTGRESQL", "CREATE TABLE t (", "idkey serial primary key,", ")" },
        "-- POSTGRESQL\r\nCREATE TABLE t (\r\nidkey serial primary key,\r\n)\r\n" },
    { "AsHeldKeepsBlanks", MS, { "insert into t (  ", "a)  values ( 'x  y'  )" },
        "insert into t (  \r\na)  values ( 'x  y'  )\r\n" },

    // Nothing to run.
    { "NoLines", PG, {}, "SQL Query is empty" },
    { "BlankLines", MS, { "", "  \t" }, "SQL Query is empty" },
    { "LineComment", MS, { "-- MSSQL" }, "SQL Query is empty" },
    { "BlockComment", PG, { "/* a", "b */ -- c" }, "SQL Query is empty" },
    { "CommentWithColon", PG, { "-- at 12:30" }, "SQL Query is empty" },
    { "CommentWithQuestionMark", PG, { "-- why?" }, "SQL Query is empty" },

    // A ':' anywhere: comments dropped, white space made one blank, ends trimmed.
    { "ColonInLiteral", PG, { "insert into t values (", "  '12:30' )" },
        "insert into t values ( '12:30' )" },
    { "ColonCommentsDropped", MS, { "-- MSSQL", "select /* a */ 1,", "'a:b' -- x", "  from t" },
        "select 1, 'a:b' from t" },
    { "CommentBetweenWords", PG, { "select a/*:*/b" }, "select a b" },
    { "LiteralKeepsLineBreaks", PG, { "values ('a:", "b')" }, "values ('a:\r\nb')" },
    { "DoubledQuoteInLiteral", PG, { "values ('it''s :x')" }, "values ('it''s :x')" },
    { "QuotedIdentifier", PG, { "select \"a:b\" from t" }, "select \"a:b\" from t" },
    { "BracketIdentifier", MS, { "select [a:b]]c] from t" }, "select [a:b]]c] from t" },
    { "EscapeString", PG, { "values (E'it\\'s :x')" }, "values (E'it\\'s :x')" },
    { "DollarQuoted", PG, { "select $f$ :x ' $f$, $$:y$$" }, "select $f$ :x ' $f$, $$:y$$" },

    // Parameters get no value.
    { "NamedParameters", PG, { "values (:a,:b_2, :città)" }, "values (NULL,NULL, NULL)" },
    { "ParameterSqlServerName", MS, { "values (:a#1)" }, "values (NULL)" },
    { "ColonBlank", PG, { "select a : b" }, "Incorrect token followed by \":\"" },
    { "DoubleColon", PG, { "select '1'::int" }, "Incorrect token followed by \":\"" },
    { "ColonAtEnd", MS, { "select 1:" }, "Incorrect token followed by \":\"" },

    // A '?' anywhere: white space made one blank, comments kept.
    { "QuestionMarkInLiteral", PG, { "insert into t", "values ('why?')" },
        "insert into t values ('why?') " },
    { "QuestionMarkAsNull", MS, { "insert into t", "values (?, '?')" },
        "insert into t values (NULL, '?') " },
    { "QuestionMarkAfterComment", MS, { "-- MSSQL", "CREATE TABLE a? (", "b int)" },
        "-- MSSQL\r\nCREATE TABLE a NULL ( b int) " },
    { "NullApartFromWords", MS, { "select a?b, c:d, ?1" }, "select a NULL b, c NULL, NULL 1" },
    { "QuestionMarkRefused", PG, { "values (?)" }, "Input parameter count is less then expected" },
    { "QuestionMarkWithColon", MS, { "-- MSSQL", "values (?, :a)" }, "values (NULL, NULL)" },
};

void PrintTo(const TCase& c, std::ostream* out)
{
    *out << c.Name;
}

class ComposeStatementTest : public ::testing::TestWithParam<TCase> { };

TEST_P(ComposeStatementTest, SendsOrRefuses)
{
    const TCase& c = GetParam();
    const TQuestionMarks questionMarks
        = c.Dialect == PG ? TQuestionMarks::Refuse : TQuestionMarks::AsNull;
    std::string result;
    const std::string error
        = DatabaseErrorOf([&] { result = ComposeStatement(c.Lines, c.Dialect, questionMarks); });
    EXPECT_EQ(result.empty() ? error : result, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, ComposeStatementTest, ::testing::ValuesIn(kCases),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
