#include "porting/column_names.h"

#include <gtest/gtest.h>

using namespace porting;
using Names = std::vector<std::string>;

namespace {

TEST(ProposedColumnNamesTest, UsableHeadersStayAsTheyAre)
{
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
    for (const auto& c : cases)
        EXPECT_EQ(ProposedColumnNames(c.File, Dialect::None), c.Proposed) << c.File[0];
}

TEST(ProposedColumnNamesTest, ReservedWordsFollowTheServer)
{
    EXPECT_EQ(ProposedColumnNames({ "key", "a b" }, Dialect::PostgreSQL), (Names { "key", "a_b" }));
    EXPECT_EQ(ProposedColumnNames({ "key", "a b" }, Dialect::MSSQL), (Names { "key_", "a_b" }));
    EXPECT_TRUE(IsReservedWord("SELECT", Dialect::PostgreSQL));
    EXPECT_FALSE(IsReservedWord("date", Dialect::None));
}

// A file exported from a table this program made holds its key: a new table has its own.
TEST(ProposedColumnNamesTest, TheNewTablesKeyNameIsLeftToTheKey)
{
    EXPECT_EQ(ProposedColumnNames({ "idkey", "nome" }, Dialect::PostgreSQL),
        (Names { "idkey_2", "nome" }));
    EXPECT_EQ(ProposedColumnNames({ "IDKey", "idkey_2" }, Dialect::MSSQL),
        (Names { "idkey_3", "idkey_2" }));
    EXPECT_EQ(ProposedColumnNames({ "Id Key", "Ragione sociale", "idkey" }, Dialect::None),
        (Names { "id_key", "ragione_sociale", "idkey_2" }));
}

TEST(ProposedColumnNamesTest, LongNamesAreCutToWhatServersTake)
{
    const std::string longName(100, 'x');
    const Names proposed = ProposedColumnNames({ longName + " a", longName + " b" }, Dialect::None);
    EXPECT_EQ(proposed[0], std::string(63, 'x'));
    EXPECT_EQ(proposed[1], std::string(59, 'x') + "_2");
    for (const std::string& name : proposed)
        EXPECT_TRUE(IsPlainIdentifier(name)) << name;
}

} // namespace
