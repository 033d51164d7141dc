// Every failure of the table: its exact text, its prefix and its exception type.

#include "table_test_util.h"

#include <filesystem>
#include <functional>

using namespace rowferry::table::test;

namespace {

// How far the table is brought before the call under test: Closed leaves it unopened, Open reads a
// file with two rows, and OpenEmpty reads a file with a header alone, which gives an active table
// with no record to delete.
enum class TSetup { Closed, Open, OpenEmpty };

// One failing call. Setup picks the file and whether it is opened, Act makes the call that must
// throw, and Message is the whole expected text, prefix included.
struct TErrorCase {
    const char* Name;
    std::string TableName;
    TSetup Setup;
    std::function<void(TCsvDataSet&)> Act;
    std::string Message;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of the type. Without it a failure would show the bytes of the struct in place
// of the case's name.
void PrintTo(const TErrorCase& value, std::ostream* out)
{
    *out << value.Name;
}

class TableError : public testing::TestWithParam<TErrorCase> { };

TEST_P(TableError, HasTheExactText)
{
    // Declared before the table, so that the table is destroyed first and the folder's object
    // outlives it.
    TTempDir dir;
    WriteBytes(dir.File("full.csv"), "descr,port\nx,5432\ny,abc\n");
    WriteBytes(dir.File("empty.csv"), "descr,port\n");
    auto table
        = ProfileTable(dir.File(GetParam().Setup == TSetup::OpenEmpty ? "empty.csv" : "full.csv"));
    // Must come before Open: naming an open table is itself one of the errors checked here. An
    // empty name stands for an unnamed table, whose messages lose the prefix.
    table->SetName(GetParam().TableName);
    if (GetParam().Setup != TSetup::Closed)
        table->Open();
    // Only Act runs inside the check. An exception from the setup above would fail the test and
    // could not pass for the expected one.
    EXPECT_THROW_MSG(GetParam().Act(*table), EDatabaseError, GetParam().Message);
}

// Expected without a prefix although these cases name the table "dbsrv". Post on a closed table is
// the exception: it answers with the prefixed text about the edit or insert state, the same as on
// an open table that is browsing.
const std::string Inactive = "Operation cannot be performed on an inactive dataset";
// Expected even where the argument could be faulted: "pass" is no column of the open file, yet
// SetColumnCodec must answer with this text, so the open state is what gets reported.
const std::string ActiveSetting = "Operation cannot be performed on an active dataset";

// Where the state message names the table, the name stands twice, as prefix and in quotes. For an
// unnamed table the prefix goes with its " : ", but the quotes stay and read dataset "". The field
// looked up in vain is "pass", since both files hold just descr and port. Bookmark 1 must be
// refused like 99, because the header is no record to go to. The closing lambda turns Name into
// the end of the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, TableError,
    testing::Values(
        // A closed table: no prefix.
        TErrorCase {
            "FirstClosed", "dbsrv", TSetup::Closed, [](TCsvDataSet& t) { t.First(); }, Inactive },
        TErrorCase {
            "LastClosed", "dbsrv", TSetup::Closed, [](TCsvDataSet& t) { t.Last(); }, Inactive },
        TErrorCase {
            "NextClosed", "dbsrv", TSetup::Closed, [](TCsvDataSet& t) { t.Next(); }, Inactive },
        TErrorCase {
            "PriorClosed", "dbsrv", TSetup::Closed, [](TCsvDataSet& t) { t.Prior(); }, Inactive },
        TErrorCase { "MoveByClosed", "dbsrv", TSetup::Closed, [](TCsvDataSet& t) { t.MoveBy(3); },
            Inactive },
        TErrorCase {
            "InsertClosed", "dbsrv", TSetup::Closed, [](TCsvDataSet& t) { t.Insert(); }, Inactive },
        TErrorCase {
            "AppendClosed", "dbsrv", TSetup::Closed, [](TCsvDataSet& t) { t.Append(); }, Inactive },
        TErrorCase {
            "EditClosed", "dbsrv", TSetup::Closed, [](TCsvDataSet& t) { t.Edit(); }, Inactive },
        TErrorCase { "RefreshClosed", "dbsrv", TSetup::Closed, [](TCsvDataSet& t) { t.Refresh(); },
            Inactive },
        TErrorCase {
            "DeleteClosed", "dbsrv", TSetup::Closed, [](TCsvDataSet& t) { t.Delete(); }, Inactive },
        TErrorCase { "GotoBookmarkClosed", "dbsrv", TSetup::Closed,
            [](TCsvDataSet& t) { t.GotoBookmark(2); }, Inactive },
        TErrorCase { "PostClosed", "dbsrv", TSetup::Closed, [](TCsvDataSet& t) { t.Post(); },
            "dbsrv : Operation not allowed, dataset \"dbsrv\" is not in an edit or insert state." },
        // Settings of an open table: no prefix.
        TErrorCase { "SetFileName", "dbsrv", TSetup::Open,
            [](TCsvDataSet& t) { t.SetFileName("x"); }, ActiveSetting },
        TErrorCase { "SetName", "dbsrv", TSetup::Open, [](TCsvDataSet& t) { t.SetName("x"); },
            ActiveSetting },
        TErrorCase { "SetDelimiter", "dbsrv", TSetup::Open,
            [](TCsvDataSet& t) { t.SetDelimiter(';'); }, ActiveSetting },
        TErrorCase { "SetFirstLineAsSchema", "dbsrv", TSetup::Open,
            [](TCsvDataSet& t) { t.SetFirstLineAsSchema(false); }, ActiveSetting },
        TErrorCase { "SetFileMustExist", "dbsrv", TSetup::Open,
            [](TCsvDataSet& t) { t.SetFileMustExist(true); }, ActiveSetting },
        TErrorCase { "SetReadOnly", "dbsrv", TSetup::Open,
            [](TCsvDataSet& t) { t.SetReadOnly(true); }, ActiveSetting },
        TErrorCase { "SetTrimSpace", "dbsrv", TSetup::Open,
            [](TCsvDataSet& t) { t.SetTrimSpace(false); }, ActiveSetting },
        TErrorCase { "SetSchema", "dbsrv", TSetup::Open, [](TCsvDataSet& t) { t.SetSchema({}); },
            ActiveSetting },
        TErrorCase { "SetColumnCodec", "dbsrv", TSetup::Open,
            [](TCsvDataSet& t) { t.SetColumnCodec("pass", nullptr); }, ActiveSetting },
        // Prefixed with the table's name, when it has one.
        TErrorCase { "FieldNotFound", "dbsrv", TSetup::Open,
            [](TCsvDataSet& t) { t.FieldByName("pass"); }, "dbsrv : Field not found : \"pass\"" },
        TErrorCase { "FieldNotFoundUnnamed", "", TSetup::Open,
            [](TCsvDataSet& t) { t.FieldByName("pass"); }, "Field not found : \"pass\"" },
        TErrorCase { "DeleteEmpty", "dbsrv", TSetup::OpenEmpty, [](TCsvDataSet& t) { t.Delete(); },
            "dbsrv : The dataset is empty" },
        TErrorCase { "DeleteEmptyUnnamed", "", TSetup::OpenEmpty,
            [](TCsvDataSet& t) { t.Delete(); }, "The dataset is empty" },
        TErrorCase { "PostInBrowse", "dbsrv", TSetup::Open, [](TCsvDataSet& t) { t.Post(); },
            "dbsrv : Operation not allowed, dataset \"dbsrv\" is not in an edit or insert state." },
        TErrorCase { "PostInBrowseUnnamed", "", TSetup::Open, [](TCsvDataSet& t) { t.Post(); },
            "Operation not allowed, dataset \"\" is not in an edit or insert state." },
        TErrorCase { "AssignInBrowse", "dbsrv", TSetup::Open,
            [](TCsvDataSet& t) { t.Fields(0).SetAsString("x"); },
            "dbsrv : Operation not allowed, dataset \"dbsrv\" is not in an edit or insert state." },
        TErrorCase { "AssignIntegerInBrowse", "dbsrv", TSetup::Open,
            [](TCsvDataSet& t) { t.Fields(1).SetAsInteger(1); },
            "dbsrv : Operation not allowed, dataset \"dbsrv\" is not in an edit or insert state." },
        // No prefix.
        TErrorCase { "ReadOnlyField", "dbsrv", TSetup::Open,
            [](TCsvDataSet& t) {
                // Puts the table in the edit state first, so that the state error of
                // AssignInBrowse cannot be what stops the assignment.
                t.Edit();
                // The flag is set through one lookup and must hold for the next, so both calls
                // have to reach the same field.
                t.FieldByName("port").SetReadOnly(true);
                t.FieldByName("port").SetAsString("1");
            },
            "Field port cannot be modified, it is read-only." },
        TErrorCase { "BookmarkNotFound", "dbsrv", TSetup::Open,
            [](TCsvDataSet& t) { t.GotoBookmark(99); }, "Bookmark not found" },
        TErrorCase { "HeaderIsNoBookmark", "dbsrv", TSetup::Open,
            [](TCsvDataSet& t) { t.GotoBookmark(1); }, "Bookmark not found" }),
    [](const testing::TestParamInfo<TErrorCase>& info) { return std::string(info.param.Name); });

// A plain test may share the name with the parameterized suite, as that one is registered under
// the prefix Table/ and the two fixtures do not clash. This setter is the exception to the
// settings above, which throw on an open table.
TEST(TableError, AllowMultiLineMayChangeOnAnOpenTable)
{
    TTempDir dir;
    auto table = OpenSource(dir, "a\n");
    EXPECT_NO_THROW(table->SetAllowMultiLine(true));
    EXPECT_TRUE(table->AllowMultiLine());
}

// ---- Conversion ----------------------------------------------------------------------------

struct TIntegerCase {
    // Ends the test's name, so it holds letters only.
    const char* Name;
    // Placed between quotes in the data line, so it must not hold a quote itself.
    std::string Text;
    bool Valid;
    // Read only when Valid is true; the failing cases fill in 0.
    int Value;
};

void PrintTo(const TIntegerCase& value, std::ostream* out)
{
    *out << value.Name;
}

class AsInteger : public testing::TestWithParam<TIntegerCase> { };

// Reads the text from a one-field file and converts it, then checks either the number or the
// error's text and type.
TEST_P(AsInteger, ConvertsDecimalTextOnly)
{
    TTempDir dir;
    // The quotes keep the leading blank of " 5", which would be dropped from an unquoted value and
    // leave a valid 5. The size 30 is above the longest text, 23 digits, so no case is cut to a
    // shorter number.
    auto table = OpenSource(dir, "v=30\n\"" + GetParam().Text + "\"\n");
    if (GetParam().Valid) {
        EXPECT_EQ(table->Fields(0).AsInteger(), GetParam().Value);
        // The rest of the test is about texts that fail to convert.
        return;
    }
    // The message repeats the text as stored, so the empty value gives two quotes with nothing
    // between them.
    EXPECT_THROW_MSG(table->Fields(0).AsInteger(), EConvertError,
        "\"" + GetParam().Text + "\" is an invalid integer");
    // Not a database error: a handler for those lets it pass.
    bool passed = false;
    // The inner handler would swallow the exception if EConvertError derived from EDatabaseError,
    // and passed would stay false. It also stays false if nothing is thrown.
    try {
        try {
            table->Fields(0).AsInteger();
        } catch (const EDatabaseError&) {
        }
    } catch (const EConvertError&) {
        passed = true;
    }
    EXPECT_TRUE(passed);
}

// The limits are tried from both sides: 2147483647 converts and 2147483648 does not. The smallest
// value is written as a subtraction because the minus applies to 2147483648, which does not fit a
// 32-bit int. A plus sign is accepted, while a sign alone, hex digits and fractions are refused
// whole, with no conversion of the digits at the front.
INSTANTIATE_TEST_SUITE_P(Table, AsInteger,
    testing::Values(TIntegerCase { "Plain", "5432", true, 5432 },
        TIntegerCase { "Negative", "-12", true, -12 }, TIntegerCase { "Plus", "+7", true, 7 },
        TIntegerCase { "Largest", "2147483647", true, 2147483647 },
        TIntegerCase { "Smallest", "-2147483648", true, -2147483647 - 1 },
        TIntegerCase { "Empty", "", false, 0 }, TIntegerCase { "Letters", "abc", false, 0 },
        TIntegerCase { "LeadingBlank", " 5", false, 0 }, TIntegerCase { "Sign", "-", false, 0 },
        TIntegerCase { "Hex", "0x1F", false, 0 }, TIntegerCase { "Fraction", "1.5", false, 0 },
        TIntegerCase { "TooLarge", "2147483648", false, 0 },
        TIntegerCase { "FarTooLarge", "99999999999999999999999", false, 0 }),
    [](const testing::TestParamInfo<TIntegerCase>& info) { return std::string(info.param.Name); });

// ---- Opening -------------------------------------------------------------------------------

struct TOpenCase {
    const char* Name;
    std::string Bytes; // written to in.csv unless empty
    // May be null. Otherwise it runs on the closed table, already pointed at in.csv, and may give
    // it another name or other settings.
    std::function<void(TCsvDataSet&, const TTempDir&)> Prepare;
    // A function and not a string, because most texts hold a path that is known only once the
    // test's folder exists.
    std::function<std::string(const TTempDir&)> Message;
};

void PrintTo(const TOpenCase& value, std::ostream* out)
{
    *out << value.Name;
}

class OpenError : public testing::TestWithParam<TOpenCase> { };

// Opens a table that must fail, then checks that nothing of the attempt remains: no active state,
// no fields, no records and no events.
TEST_P(OpenError, LeavesTheTableClosed)
{
    TTempDir dir;
    // Empty bytes mean no file at all, so Open meets a missing file and not one of length zero.
    if (!GetParam().Bytes.empty())
        WriteBytes(dir.File("in.csv"), GetParam().Bytes);
    auto table = SourceTable(dir.File("in.csv"));
    // An empty std::function tests false; calling it would throw std::bad_function_call.
    if (GetParam().Prepare)
        GetParam().Prepare(*table, dir);
    std::vector<std::string> events;
    // Both handlers are set before Open, so an event fired on the way to the failure would be
    // recorded too.
    table->AfterOpen = [&](TLineDataSet&) { events.push_back("AfterOpen"); };
    table->AfterScroll = [&](TLineDataSet&) { events.push_back("AfterScroll"); };
    EXPECT_THROW_MSG(table->Open(), EDatabaseError, GetParam().Message(dir));
    EXPECT_FALSE(table->Active());
    // Matters most where an earlier field was good: in "a;b=-1" the definition of a is valid
    // before b fails, and must not be left behind.
    EXPECT_EQ(table->FieldCount(), 0);
    EXPECT_EQ(table->RecordCount(), 0);
    EXPECT_TRUE(events.empty());
}

// The path in quotes, as the messages about a file show it.
std::string InFile(const TTempDir& dir)
{
    return "\"" + dir.File("in.csv") + "\"";
}

// Strings with a zero byte are built with their length, as the constructor from a plain literal
// would stop at the zero. Names clash without regard to case, and the message gives the second
// spelling, NOME after Nome. A name made of a zero byte alone counts as missing. An empty file
// name stays empty in its message and is not completed with the current folder.
INSTANTIATE_TEST_SUITE_P(Table, OpenError,
    testing::Values(TOpenCase { "MissingFile", "", nullptr,
                        [](const TTempDir& d) { return "Unable to open file " + InFile(d); } },
        TOpenCase { "RelativeNameGivesFullPath", "",
            [](TCsvDataSet& t, const TTempDir&) { t.SetFileName("no-such-folder/../missing.csv"); },
            [](const TTempDir&) {
                // The name is completed and its ".." resolved on the text alone: no-such-folder
                // need not exist, and no trace of it is left in the message.
                return "Unable to open file \""
                    + (std::filesystem::current_path() / "missing.csv").string() + "\"";
            } },
        TOpenCase { "Folder", "",
            [](TCsvDataSet& t, const TTempDir& d) { t.SetFileName(d.Path()); },
            [](const TTempDir& d) { return "Unable to open file \"" + d.Path() + "\""; } },
        TOpenCase { "EmptyName", "", [](TCsvDataSet& t, const TTempDir&) { t.SetFileName(""); },
            [](const TTempDir&) { return std::string("Unable to open file \"\""); } },
        TOpenCase { "CannotCreate", "",
            [](TCsvDataSet& t, const TTempDir& d) {
                // With this off, a missing file is to be created. The creation fails because the
                // folder "missing" does not exist, so the text says "create" and not "open".
                t.SetFileMustExist(false);
                t.SetFileName(d.File("missing/in.csv"));
            },
            [](const TTempDir& d) {
                return "Unable to create file \"" + d.File("missing/in.csv") + "\"";
            } },
        TOpenCase { "NameMissing", "=5;b\n", nullptr,
            [](const TTempDir&) { return std::string("Field needs a name"); } },
        TOpenCase { "ZeroByteName", std::string("\0=5;b\n", 6), nullptr,
            [](const TTempDir&) { return std::string("Field needs a name"); } },
        TOpenCase { "DuplicateName", "Nome;NOME\n", nullptr,
            [](const TTempDir&) { return std::string("Duplicate name 'NOME' in TFieldDefs"); } },
        TOpenCase { "SizeTooLarge", "a=65536;b\n", nullptr,
            [](const TTempDir& d) {
                // 65536 is the first size above the range; 65535 itself opens, as the format tests
                // check.
                return "The size 65536 of field \"a\" in file " + InFile(d)
                    + " is outside 0 to 65535";
            } },
        TOpenCase { "SizeNegative", "a;b=-1\n", nullptr,
            [](const TTempDir& d) {
                return "The size -1 of field \"b\" in file " + InFile(d) + " is outside 0 to 65535";
            } },
        TOpenCase { "SizeBeyondAnyInteger", "a=99999999999999999999999\n", nullptr,
            [](const TTempDir& d) {
                // No integer type holds this number, so the message has to quote the header's own
                // digits.
                return "The size 99999999999999999999999 of field \"a\" in file " + InFile(d)
                    + " is outside 0 to 65535";
            } },
        TOpenCase { "SizeNamedAsWritten", "a= +0065536 ;b\n", nullptr,
            [](const TTempDir& d) {
                // The blanks around the size are dropped, while its plus sign and leading zeros
                // stay.
                return "The size +0065536 of field \"a\" in file " + InFile(d)
                    + " is outside 0 to 65535";
            } },
        // A zero byte in a name reaches the message as \0, so the text after it is not lost.
        TOpenCase { "ZeroByteInNameOfBadSize", std::string("a\0b=-1\n", 7), nullptr,
            [](const TTempDir& d) {
                // The expected text holds a backslash and the digit 0, two characters in place of
                // the zero byte.
                return "The size -1 of field \"a\\0b\" in file " + InFile(d)
                    + " is outside 0 to 65535";
            } },
        TOpenCase { "ZeroByteInDuplicateName", std::string("a\0b;A\0b\n", 8), nullptr,
            [](const TTempDir&) { return std::string("Duplicate name 'A\\0b' in TFieldDefs"); } }),
    [](const testing::TestParamInfo<TOpenCase>& info) { return std::string(info.param.Name); });

// The limit of 65535 applies to sizes written in the header, not to the length of a line. The
// first value has 70000 bytes and is cut to its field's 3, and the second is still found after it.
TEST(OpenError, LongLinesAreFineWhenEverySizeIsGiven)
{
    TTempDir dir;
    auto table = OpenSource(dir, "a=3;b=2\n" + std::string(70000, 'x') + ";yy\n");
    EXPECT_EQ(CurrentValues(*table), (std::vector<std::string> { "xxx", "yy" }));
}

} // namespace
