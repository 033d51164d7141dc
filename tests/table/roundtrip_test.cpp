// Values written by a post come back equal after the table is closed and opened again.

#include "table_test_util.h"

#include <random>

using namespace rowferry::table::test;
using Records = std::vector<std::vector<std::string>>;

namespace {

constexpr int FieldCount = 5;
constexpr int MaxValueLength = 40;

// Any bytes but NUL (and CR and LF unless breaks), without blanks at either end; delimiters,
// quotes, leading quotes and (with breaks) line breaks come often.
std::string RandomValue(std::mt19937& random, bool breaks = false)
{
    const std::string frequent = breaks ? ";,\"\"\" \t'\\=\r\n\r\n\"" : ";,\"\"\" \t'\\=";
    std::uniform_int_distribution<int> length(0, MaxValueLength);
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<std::size_t> pick(0, frequent.size() - 1);
    std::string value;
    const int size = length(random);
    for (int i = 0; i < size; ++i) {
        char c = kind(random) == 0 ? frequent[pick(random)] : static_cast<char>(byte(random));
        if (!breaks && (c == '\r' || c == '\n'))
            c = '"';
        value += c;
    }
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= 32)
        value.pop_back();
    while (!value.empty() && static_cast<unsigned char>(value.front()) <= 32)
        value.erase(0, 1);
    return value;
}

class RoundTrip : public testing::TestWithParam<char> { };

// Appends and posts every record, one value per field in order.
void AppendAll(TCsvDataSet& table, const Records& records)
{
    for (const auto& record : records) {
        table.Append();
        for (int k = 0; k < FieldCount; ++k)
            table.Fields(k).SetAsString(record[static_cast<std::size_t>(k)]);
        table.Post();
    }
}

TEST_P(RoundTrip, PostedValuesReadBackEqual)
{
    const char delimiter = GetParam();
    std::mt19937 random(20240611u + static_cast<unsigned>(delimiter));
    Records records(300);
    for (auto& record : records)
        for (int k = 0; k < FieldCount; ++k)
            record.push_back(RandomValue(random));

    TTempDir dir;
    std::string header;
    for (int k = 0; k < FieldCount; ++k)
        header += (k ? std::string(1, delimiter) : "") + "f" + std::to_string(k) + "="
            + std::to_string(MaxValueLength);
    WriteBytes(dir.File("in.csv"), header + "\n");
    auto table = SourceTable(dir.File("in.csv"));
    table->SetDelimiter(delimiter);
    table->Open();
    AppendAll(*table, records);
    table->Close();
    table->Open();
    ASSERT_EQ(Walk(*table), records);

    // Posting again, unchanged, writes the same values once more.
    table->First();
    while (!table->Eof()) {
        table->Edit();
        table->Post();
        table->Next();
    }
    table->Close();
    table->Open();
    EXPECT_EQ(Walk(*table), records);
}

// Values holding line breaks, written in quotes, read back whole by a table that reads quoted
// values over several lines, every record where it was.
TEST(RoundTrip, ValuesWithLineBreaksReadBackEqual)
{
    std::mt19937 random(20261216u);
    Records records(300);
    for (auto& record : records)
        for (int k = 0; k < FieldCount; ++k)
            record.push_back(RandomValue(random, true));

    TTempDir dir;
    WriteBytes(dir.File("in.csv"), "f0=40;f1=40;f2=40;f3=40;f4=40\n");
    auto table = SourceTable(dir.File("in.csv"));
    table->SetAllowMultiLine(true);
    table->Open();
    AppendAll(*table, records);
    table->Close();
    table->SetAllowMultiLine(false);
    table->SetQuotedLineBreaks(true);
    table->Open();
    ASSERT_EQ(Walk(*table), records);
    const TSourceCheck check = table->CheckRecords();
    EXPECT_EQ(check.StrayQuotes.Count, 0);
    EXPECT_GT(check.MultiLine.Count, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RoundTrip, testing::Values(';', ','), [](const testing::TestParamInfo<char>& info) {
        return info.param == ';' ? std::string("Semicolon") : std::string("Comma");
    });

} // namespace
