// A column codec: values decoded when lines become records, encoded when records become lines,
// and clear values found in the file rewritten.

#include "table_test_util.h"

using namespace rowferry::table::test;
using Records = std::vector<std::vector<std::string>>;

namespace {

// Stores a value reversed behind "enc:"; anything else is a value in the clear.
class TReversingCodec : public TValueCodec {
public:
    std::string Decode(std::string_view stored) const override
    {
        // A value shorter than four characters is no error: substr then gives what there is, which
        // differs from the prefix, so the value counts as clear.
        if (stored.substr(0, 4) != "enc:")
            return std::string(stored);
        // In the reversed view the prefix comes last, so ending four short of rend drops it:
        // "enc:terces" gives "secret".
        return std::string(stored.rbegin(), stored.rend() - 4);
    }
    std::string Encode(std::string_view value) const override
    {
        return "enc:" + std::string(value.rbegin(), value.rend());
    }
    bool NeedsRewrite(std::string_view stored) const override
    {
        // An empty value answers true here as well, yet the tests below expect empty fields to
        // stay empty and cause no write, so that exception is the table's and not the codec's.
        return stored.substr(0, 4) != "enc:";
    }
};

std::unique_ptr<TCsvDataSet> ProtectedProfiles(const std::string& path)
{
    auto table = ProfileTable(path);
    // The files spell this column "pass", so each test using this helper also relies on column
    // names matching regardless of case.
    table->SetColumnCodec("PASS", std::make_shared<TReversingCodec>());
    return table;
}

// The four lines hold an encoded, a clear, a quoted encoded and an empty value. Only B's value
// changes, but the whole file is written anew, so every line now ends in CR LF, while the spaces
// after A and before the quote survive.
TEST(Codec, ClearValuesAreRewrittenAtCloseAndOtherLinesKept)
{
    TTempDir dir;
    WriteBytes(dir.File("servers.csv"),
        "descr,pass,port\nA ,enc:terces,1\nB,clear,2\nC, \"enc:kk\",3\nD,,4\n");
    auto table = ProtectedProfiles(dir.File("servers.csv"));
    table->Open();
    EXPECT_EQ(Walk(*table),
        (Records {
            { "A", "secret", "1" }, { "B", "clear", "2" }, { "C", "kk", "3" }, { "D", "", "4" } }));
    EXPECT_EQ(table->RowValue(1, 1), "clear");
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("servers.csv")),
        "descr,pass,port\r\nA ,enc:terces,1\r\nB,enc:raelc,2\r\nC, \"enc:kk\",3\r\nD,,4\r\n");
}

TEST(Codec, DestroyingTheTableRewritesThroughTheDialect)
{
    TTempDir dir;
    WriteBytes(dir.File("servers.csv"), "descr,pass\na b,clear\n");
    // The table is a temporary that dies at the end of this statement without a Close, so its
    // destructor has to do the rewriting.
    ProtectedProfiles(dir.File("servers.csv"))->Open();
    EXPECT_EQ(ReadBytes(dir.File("servers.csv")), "descr,pass\r\na b,enc:raelc\r\n");
}

TEST(Codec, SaveFileAsWritesNoClearValue)
{
    TTempDir dir;
    WriteBytes(dir.File("servers.csv"), "descr,pass\nx,clear\n");
    auto table = ProtectedProfiles(dir.File("servers.csv"));
    table->Open();
    table->SaveFileAs(dir.File("copy.csv"));
    EXPECT_EQ(ReadBytes(dir.File("copy.csv")), "descr,pass\r\nx,enc:raelc\r\n");
    // Encoding goes into the written copy only; the open record still reads as clear text.
    EXPECT_EQ(table->FieldByName("pass").AsString(), "clear");
}

TEST(Codec, FailingEncodeAtCloseWritesNothing)
{
    // Only Encode is replaced. The inherited NeedsRewrite still reports "clear", so Close has to
    // encode it and runs into the exception.
    class TFailing : public TReversingCodec {
    public:
        std::string Encode(std::string_view) const override { throw EDatabaseError("no key"); }
    };
    TTempDir dir;
    const std::string original = "descr,pass\nx,clear\n";
    WriteBytes(dir.File("servers.csv"), original);
    auto table = ProfileTable(dir.File("servers.csv"));
    table->SetColumnCodec("pass", std::make_shared<TFailing>());
    table->Open();
    EXPECT_THROW_MSG(table->Close(), EDatabaseError, "no key");
    // The table ends up closed although Close threw, and the file keeps even its LF line ends.
    EXPECT_FALSE(table->Active());
    EXPECT_EQ(ReadBytes(dir.File("servers.csv")), original);
}

TEST(Codec, FileWithoutClearValuesIsNotWritten)
{
    TTempDir dir;
    // The LF line ends are the evidence: a rewrite would turn them into CR LF even if no value
    // changed.
    const std::string original = "descr,pass\na,enc:x\nb,\n";
    WriteBytes(dir.File("servers.csv"), original);
    auto table = ProtectedProfiles(dir.File("servers.csv"));
    table->Open();
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("servers.csv")), original);
}

TEST(Codec, PostEncodesAndEmptyValuesStayEmpty)
{
    TTempDir dir;
    WriteBytes(dir.File("servers.csv"), "descr,pass\nprofile one,enc:x\n");
    auto table = ProtectedProfiles(dir.File("servers.csv"));
    table->Open();
    table->Edit();
    // The outer spaces are trimmed before encoding. The remaining a,b"c is reversed to c"b,a, and
    // its comma and quote then force quoting with the quote doubled.
    table->FieldByName("pass").SetAsString("  a,b\"c  ");
    table->Post();
    EXPECT_EQ(table->FieldByName("pass").AsString(), "a,b\"c")
        << "the record holds the clear value";
    table->Append();
    table->FieldByName("descr").SetAsString("two");
    table->Post();
    table->Close();
    // The appended record's empty last value is left out along with its comma, and reads back as
    // empty after reopening.
    EXPECT_EQ(ReadBytes(dir.File("servers.csv")),
        "descr,pass\r\nprofile one,\"enc:c\"\"b,a\"\r\ntwo\r\n");
    table->Open();
    EXPECT_EQ(Walk(*table), (Records { { "profile one", "a,b\"c" }, { "two", "" } }));
}

TEST(Codec, DecodedValueIsCutToTheFieldSize)
{
    class TLengthening : public TReversingCodec {
    public:
        std::string Decode(std::string_view stored) const override
        {
            // "abc" becomes "abc-and-more", of which the field keeps the first four characters.
            return std::string(stored) + "-and-more";
        }
        bool NeedsRewrite(std::string_view) const override { return false; }
    };
    TTempDir dir;
    WriteBytes(dir.File("servers.csv"), "pass\nabc\n");
    auto table = ProfileTable(dir.File("servers.csv"));
    table->SetColumnCodec("pass", std::make_shared<TLengthening>());
    table->Open();
    EXPECT_EQ(table->Fields(0).AsString(), "abc-");
}

TEST(Codec, RemovedCodecNoLongerApplies)
{
    TTempDir dir;
    WriteBytes(dir.File("servers.csv"), "pass\nclear\n");
    auto table = ProtectedProfiles(dir.File("servers.csv"));
    // A null codec takes the earlier one off the column, so "clear" is neither encoded nor a
    // reason to write the file.
    table->SetColumnCodec("pass", nullptr);
    table->Open();
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("servers.csv")), "pass\nclear\n");
}

TEST(Codec, WithoutAHeaderLineEveryLineIsARecord)
{
    TTempDir dir;
    WriteBytes(dir.File("servers.csv"), "pass\nclear\n");
    auto table = ProtectedProfiles(dir.File("servers.csv"));
    // With no header line the column name has to come from the schema. The codec was set by name
    // before that and still takes effect, and the line "pass" is encoded like any other value.
    table->SetFirstLineAsSchema(false);
    table->SetSchema({ "pass" });
    table->Open();
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("servers.csv")), "enc:ssap\r\nenc:raelc\r\n");
}

} // namespace
