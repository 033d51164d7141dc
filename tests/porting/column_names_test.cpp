/*
 * Checks how the header row of a file becomes column names, either as proposed plain identifiers
 * or as quoted names that keep the header's own text. Rows are passed whole because a name depends
 * on its neighbours: a repeat gets a number, and an unusable header is named after its position.
 * Results are also given to the name checkers, so the code that makes names and the code that
 * accepts them must agree.
 */
#include "porting/column_names.h"
#include "porting/name_check.h"

#include <gtest/gtest.h>

using namespace porting;
using Names = std::vector<std::string>;

namespace {

TEST(ProposedColumnNamesTest, UsableHeadersStayAsTheyAre)
{
    // Each row is both input and expected result, so capitals, accents, '#' and '$' must come
    // through unchanged.
    const Names cases[] = {
        { "codice", "nome" }, { "Codice", "NOME", "cod#", "prezzo$" },
        { "città", "_x" }, // accents are taken unquoted by both servers
        { "key", "file" }, // reserved by SQL Server only
    };
    for (const Names& names : cases)
        EXPECT_EQ(ProposedColumnNames(names, Dialect::PostgreSQL), names) << names[0];
}

TEST(ProposedColumnNamesTest, NamesPeopleWriteBecomeUsable)
{
    // Names are settled from left to right: "a b" takes a_b first, so the header that is literally
    // a_b becomes a_b_2. The number in colonna_N is the column's position, which is why "€" in
    // third place gives colonna_3. A leading digit gets the prefix c_.
    const struct {
        Names File;
        Names Proposed;
    } cases[] = {
        { { "Ragione sociale", "Città", "Cod. fiscale", "Importo (€)" },
            { "ragione_sociale", "citta", "cod_fiscale", "importo" } },
        { { "nome", "Nome", "nome" }, { "nome", "nome_2", "nome_3" } },
        { { "codice", "", "nome" }, { "codice", "colonna_2", "nome" } },
        { { "1° trimestre", "2024", "€" }, { "c_1_trimestre", "c_2024", "colonna_3" } },
        { { "order", "user", "Data di nascita" }, { "order_", "user_", "data_di_nascita" } },
        { { "Straße", "Œuvre", "Ærø", "naïve café" },
            { "strasse", "oeuvre", "aero", "naive_cafe" } },
        { { "a b", "a_b", "a-b" }, { "a_b", "a_b_2", "a_b_3" } },
        { { "\xFF\xFE", "x\xC3" }, { "colonna_1", "x" } }, // bytes that are not UTF-8
    };
    // With no server chosen, "order" and "user" still count as reserved and get an underscore.
    for (const auto& c : cases)
        EXPECT_EQ(ProposedColumnNames(c.File, Dialect::None), c.Proposed) << c.File[0];
}

TEST(ProposedColumnNamesTest, ReservedWordsFollowTheServer)
{
    EXPECT_EQ(ProposedColumnNames({ "key", "a b" }, Dialect::PostgreSQL), (Names { "key", "a_b" }));
    EXPECT_EQ(ProposedColumnNames({ "key", "a b" }, Dialect::MSSQL), (Names { "key_", "a_b" }));
    // The word is given in capitals because the check must ignore case.
    EXPECT_TRUE(IsReservedWord("SELECT", Dialect::PostgreSQL));
    EXPECT_FALSE(IsReservedWord("date", Dialect::None));
}

// A file exported from a table this program made holds its key: a new table has its own.
TEST(ProposedColumnNamesTest, TheNewTablesKeyNameIsLeftToTheKey)
{
    EXPECT_EQ(ProposedColumnNames({ "idkey", "nome" }, Dialect::PostgreSQL),
        (Names { "idkey_2", "nome" }));
    // "IDKey" matches the key's name whatever its case, and the number 2 is skipped because
    // another header already is idkey_2.
    EXPECT_EQ(ProposedColumnNames({ "IDKey", "idkey_2" }, Dialect::MSSQL),
        (Names { "idkey_3", "idkey_2" }));
    EXPECT_EQ(ProposedColumnNames({ "Id Key", "Ragione sociale", "idkey" }, Dialect::None),
        (Names { "id_key", "ragione_sociale", "idkey_2" }));
}

TEST(ProposedColumnNamesTest, LongNamesAreCutToWhatServersTake)
{
    const std::string longName(100, 'x');
    // Both names are the same once cut to 63 characters. The second is cut to 59 before its number
    // is added, giving 61 characters and leaving room for a longer number.
    const Names proposed = ProposedColumnNames({ longName + " a", longName + " b" }, Dialect::None);
    EXPECT_EQ(proposed[0], std::string(63, 'x'));
    EXPECT_EQ(proposed[1], std::string(59, 'x') + "_2");
    for (const std::string& name : proposed)
        EXPECT_TRUE(IsPlainIdentifier(name)) << name;
}

// Names as written: each exactly as the header has it, as a quoted identifier of the server.
TEST(AsWrittenColumnNamesTest, QuoteEachNameExactly)
{
    // Only the closing quote character is doubled: '"' for PostgreSQL, ']' for SQL Server. An
    // opening '[' stays single, so [c] becomes [[c]]].
    const struct {
        Names File;
        Dialect Server;
        Names Written;
    } cases[] = {
        { { "Site ID", "Diffusion tube", "codice" }, Dialect::PostgreSQL,
            { "\"Site ID\"", "\"Diffusion tube\"", "\"codice\"" } },
        { { "Nota \"x\"", "a]b", "it's" }, Dialect::PostgreSQL,
            { "\"Nota \"\"x\"\"\"", "\"a]b\"", "\"it's\"" } },
        { { "Nota \"x\"", "a]b", "[c]" }, Dialect::MSSQL, { "[Nota \"x\"]", "[a]]b]", "[[c]]]" } },
        // PostgreSQL tells "Nome" from "nome"; SQL Server does not.
        { { "Nome", "nome", "nome" }, Dialect::PostgreSQL,
            { "\"Nome\"", "\"nome\"", "\"nome_2\"" } },
        { { "Nome", "nome" }, Dialect::MSSQL, { "[Nome]", "[nome_2]" } },
        // An empty name or one that is not UTF-8 gets its proposed name; a zero byte is dropped.
        { { "", "\xFF", std::string("a\0b", 3) }, Dialect::PostgreSQL,
            { "\"colonna_1\"", "\"colonna_2\"", "\"ab\"" } },
    };
    for (const auto& c : cases) {
        const Names written = AsWrittenColumnNames(c.File, c.Server);
        EXPECT_EQ(written, c.Written) << c.File[0];
        for (std::size_t k = 0; k < written.size(); ++k) {
            EXPECT_TRUE(IsQuotedName(written[k])) << written[k];
            EXPECT_TRUE(IsColumnName(written[k])) << written[k];
        }
        // Removing the quotes must give back the header. Only the first name is compared, since
        // later ones may carry a number or have lost a byte.
        EXPECT_EQ(UnquotedName(written[0]), c.File[0].empty() ? "colonna_1" : c.File[0]);
    }
    EXPECT_EQ(ColumnNamesFor({ "Site ID" }, Dialect::PostgreSQL, ColumnNaming::Proposed),
        (Names { "site_id" }));
}

TEST(AsWrittenColumnNamesTest, LongNamesAreCutAtACharactersEnd)
{
    // 62 bytes, then a letter of two: PostgreSQL keeps 63 bytes, so the letter goes whole.
    const std::string name = std::string(62, 'x') + "\xC3\xA0" + "yz";
    const Names written = AsWrittenColumnNames({ name, name }, Dialect::PostgreSQL);
    EXPECT_EQ(written[0], "\"" + std::string(62, 'x') + "\"");
    EXPECT_EQ(written[1], "\"" + std::string(59, 'x') + "_2\"");
    std::string letters;
    for (int i = 0; i < 130; ++i)
        letters += "\xC3\xA0";
    // SQL Server's limit counts characters, not bytes: 128 of the 130 letters stay, two bytes
    // each, plus the two brackets, 258 bytes in all.
    EXPECT_EQ(AsWrittenColumnNames({ letters }, Dialect::MSSQL)[0].size(), 2 + 128 * 2u);
}

TEST(AsWrittenColumnNamesTest, OnlyWholeQuotedNamesAreQuoted)
{
    // In "[a]]" the two brackets read as one escaped bracket, so nothing closes the name.
    for (const char* bad : { "\"a", "\"a\"b\"", "[a]]", "[a]b]", "\"\"", "a\"", "[]" })
        EXPECT_FALSE(IsQuotedName(bad)) << bad;
    // The length is given because the string would otherwise end at the zero byte and be refused
    // merely for its missing closing quote.
    EXPECT_FALSE(IsQuotedName(std::string("\"a\0\"", 4)));
    EXPECT_FALSE(IsColumnName("a b"));
    EXPECT_TRUE(IsColumnName("a_b"));
    EXPECT_EQ(UnquotedName("\"a\"\"b\""), "a\"b");
    EXPECT_EQ(UnquotedName("[a]]b]"), "a]b");
    EXPECT_EQ(UnquotedName("plain"), "plain");
}

} // namespace
