// The cursor, the order of the table's events, and the settling of pending records.

#include "table_test_util.h"

#include <functional>

using namespace rowferry::table::test;
using Strings = std::vector<std::string>;

namespace {

constexpr const char* ThreeRecords = "a;b\n1;x\n2;y\n3;z\n";
constexpr const char* HeaderOnly = "a;b\n";

// One action on a table and the exact events it must fire, in order. An empty list means that the
// action fires nothing at all.
struct TEventCase {
    const char* Name;
    const char* File;
    std::function<void(TCsvDataSet&)> Prepare; // runs before the log starts
    std::function<void(TCsvDataSet&)> Act;
    Strings Events;
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const TEventCase& value, std::ostream* out)
{
    *out << value.Name;
}

class EventOrder : public testing::TestWithParam<TEventCase> { };

TEST_P(EventOrder, FiresInThisOrder)
{
    TTempDir dir;
    WriteBytes(dir.File("in.csv"), GetParam().File);
    auto table = SourceTable(dir.File("in.csv"));
    // A null Prepare makes an empty std::function, and calling that would throw.
    if (GetParam().Prepare)
        GetParam().Prepare(*table);
    // The log is attached only now, so the events of opening and positioning in Prepare stay out
    // of the expected list.
    TEventLog log(*table);
    GetParam().Act(*table);
    EXPECT_EQ(log.Take(), GetParam().Events);
}

const auto Open = [](TCsvDataSet& t) { t.Open(); };
// On the last record, reached by moving forward: EOF is not set yet.
const auto OpenAtLast = [](TCsvDataSet& t) {
    t.Open();
    t.MoveBy(2);
};
// Editing without an assignment leaves the record unmodified. A later move then cancels it,
// whereas after OpenAndChange the same move posts.
const auto OpenAndEdit = [](TCsvDataSet& t) {
    t.Open();
    t.Edit();
};
const auto OpenAndChange = [](TCsvDataSet& t) {
    t.Open();
    t.Edit();
    t.Fields(1).SetAsString("changed");
};
// The inserted record is never assigned to, so whatever settles it cancels it instead of posting.
const auto OpenAndInsert = [](TCsvDataSet& t) {
    t.Open();
    t.Insert();
};

// A refused move still fires BeforeScroll but not AfterScroll, while MoveBy(0) fires neither.
// Actions that leave a pending record settle it first, so their lists start with the Post or
// Cancel pair; Close is different and drops the edit without either. The last argument names each
// test after its case, so a Name must be unique and hold only characters allowed in a test name.
INSTANTIATE_TEST_SUITE_P(Table, EventOrder,
    testing::Values(TEventCase { "Open", ThreeRecords, nullptr, Open,
                        { "BeforeOpen", "AfterOpen", "AfterScroll" } },
        TEventCase {
            "OpenWithoutRecords", HeaderOnly, nullptr, Open, { "BeforeOpen", "AfterOpen" } },
        TEventCase { "OpenWhenOpen", ThreeRecords, Open, Open, {} },
        TEventCase { "Close", ThreeRecords, Open, [](TCsvDataSet& t) { t.Close(); },
            { "BeforeClose", "AfterClose" } },
        TEventCase {
            "CloseWhenClosed", ThreeRecords, nullptr, [](TCsvDataSet& t) { t.Close(); }, {} },
        TEventCase { "First", ThreeRecords, Open, [](TCsvDataSet& t) { t.First(); },
            { "BeforeScroll", "AfterScroll" } },
        TEventCase { "FirstWithoutRecords", HeaderOnly, Open, [](TCsvDataSet& t) { t.First(); },
            { "BeforeScroll", "AfterScroll" } },
        TEventCase { "LastWithoutRecords", HeaderOnly, Open, [](TCsvDataSet& t) { t.Last(); },
            { "BeforeScroll", "AfterScroll" } },
        TEventCase { "Next", ThreeRecords, Open, [](TCsvDataSet& t) { t.Next(); },
            { "BeforeScroll", "AfterScroll" } },
        TEventCase { "NextOnLastSetsEof", ThreeRecords, OpenAtLast,
            [](TCsvDataSet& t) { t.Next(); }, { "BeforeScroll", "AfterScroll" } },
        TEventCase { "NextAtEofIsRefused", ThreeRecords, OpenAtLast,
            [](TCsvDataSet& t) {
                // The first Next finds no fourth record but sets Eof, which counts as a scroll.
                // The second has nothing left to change and stops after BeforeScroll, hence three
                // events.
                t.Next();
                t.Next();
            },
            { "BeforeScroll", "AfterScroll", "BeforeScroll" } },
        TEventCase { "PriorAtBofIsRefused", ThreeRecords, Open, [](TCsvDataSet& t) { t.Prior(); },
            { "BeforeScroll" } },
        TEventCase { "NextWithoutRecords", HeaderOnly, Open, [](TCsvDataSet& t) { t.Next(); },
            { "BeforeScroll" } },
        TEventCase { "MoveBy", ThreeRecords, Open, [](TCsvDataSet& t) { t.MoveBy(2); },
            { "BeforeScroll", "AfterScroll" } },
        TEventCase { "MoveByZero", ThreeRecords, Open, [](TCsvDataSet& t) { t.MoveBy(0); }, {} },
        TEventCase { "GotoBookmark", ThreeRecords, Open, [](TCsvDataSet& t) { t.GotoBookmark(4); },
            { "BeforeScroll", "AfterScroll" } },
        TEventCase { "Insert", ThreeRecords, Open, [](TCsvDataSet& t) { t.Insert(); },
            { "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll" } },
        TEventCase { "Append", ThreeRecords, Open, [](TCsvDataSet& t) { t.Append(); },
            { "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll" } },
        TEventCase { "Edit", ThreeRecords, Open, [](TCsvDataSet& t) { t.Edit(); },
            { "BeforeEdit", "AfterEdit" } },
        TEventCase {
            "EditWhileEditing", ThreeRecords, OpenAndEdit, [](TCsvDataSet& t) { t.Edit(); }, {} },
        TEventCase { "EditWithoutRecordsAppends", HeaderOnly, Open,
            [](TCsvDataSet& t) { t.Edit(); },
            { "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll" } },
        TEventCase { "Post", ThreeRecords, OpenAndEdit, [](TCsvDataSet& t) { t.Post(); },
            { "BeforePost", "AfterPost" } },
        TEventCase { "Cancel", ThreeRecords, OpenAndEdit, [](TCsvDataSet& t) { t.Cancel(); },
            { "BeforeCancel", "AfterCancel" } },
        TEventCase { "CancelInBrowse", ThreeRecords, Open, [](TCsvDataSet& t) { t.Cancel(); }, {} },
        TEventCase { "Delete", ThreeRecords, Open, [](TCsvDataSet& t) { t.Delete(); },
            { "BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll" } },
        TEventCase { "DeleteInInsertCancels", ThreeRecords, OpenAndInsert,
            [](TCsvDataSet& t) { t.Delete(); }, { "BeforeCancel", "AfterCancel" } },
        TEventCase { "Refresh", ThreeRecords, Open, [](TCsvDataSet& t) { t.Refresh(); },
            { "BeforeRefresh", "AfterRefresh" } },
        TEventCase { "MoveAfterChangePosts", ThreeRecords, OpenAndChange,
            [](TCsvDataSet& t) { t.Next(); },
            { "BeforePost", "AfterPost", "BeforeScroll", "AfterScroll" } },
        TEventCase { "MoveAfterEditWithoutChangeCancels", ThreeRecords, OpenAndEdit,
            [](TCsvDataSet& t) { t.Last(); },
            { "BeforeCancel", "AfterCancel", "BeforeScroll", "AfterScroll" } },
        TEventCase { "InsertSettlesFirst", ThreeRecords, OpenAndChange,
            [](TCsvDataSet& t) { t.Insert(); },
            { "BeforePost", "AfterPost", "BeforeInsert", "BeforeScroll", "OnNewRecord",
                "AfterInsert", "AfterScroll" } },
        TEventCase { "RefreshSettlesFirst", ThreeRecords, OpenAndInsert,
            [](TCsvDataSet& t) { t.Refresh(); },
            { "BeforeCancel", "AfterCancel", "BeforeRefresh", "AfterRefresh" } },
        TEventCase { "CloseDropsAnEdit", ThreeRecords, OpenAndChange,
            [](TCsvDataSet& t) { t.Close(); }, { "BeforeClose", "AfterClose" } }),
    [](const testing::TestParamInfo<TEventCase>& info) { return std::string(info.param.Name); });

TEST(EventOrder, DeletingTheOnlyRecordScrollsToNoRecord)
{
    TTempDir dir;
    WriteBytes(dir.File("servers.csv"), "descr,port\nx,1\n");
    auto table = ProfileTable(dir.File("servers.csv"));
    table->Open();
    std::vector<bool> nullInAfterScroll;
    // Set after Open, whose own AfterScroll would otherwise add an entry. The single true below
    // shows that Delete scrolls once, at a moment when there is no current record.
    table->AfterScroll
        = [&](TLineDataSet& t) { nullInAfterScroll.push_back(t.FieldByName("port").IsNull()); };
    table->Delete();
    EXPECT_EQ(nullInAfterScroll, std::vector<bool> { true });
    EXPECT_TRUE(table->IsEmpty());
    EXPECT_EQ(table->FieldByName("port").AsString(), "");
    // Without a record a field reads as an empty string, but it has no integer value: the
    // conversion throws rather than giving 0.
    EXPECT_THROW_MSG(
        table->FieldByName("port").AsInteger(), EConvertError, "\"\" is an invalid integer");
}

TEST(EventOrder, DestroyingClosesWithoutEvents)
{
    TTempDir dir;
    auto table = OpenSource(dir, ThreeRecords);
    Strings events;
    table->BeforeClose = [&](TLineDataSet&) { events.push_back("BeforeClose"); };
    table->AfterClose = [&](TLineDataSet&) { events.push_back("AfterClose"); };
    // The destructor runs here, while the list that the handlers refer to still exists. An
    // explicit Close would have fired both events.
    table.reset();
    EXPECT_TRUE(events.empty());
}

// ---- Cursor --------------------------------------------------------------------------------

TEST(Cursor, WalkVisitsEveryRecordOnceWithBofAndEof)
{
    TTempDir dir;
    auto table = OpenSource(dir, ThreeRecords);
    EXPECT_TRUE(table->Bof());
    EXPECT_FALSE(table->Eof());
    EXPECT_EQ(table->RecordCount(), 3);
    Strings visited;
    table->First();
    while (!table->Eof()) {
        visited.push_back(table->Fields(0).AsString());
        // Bof holds on the first record only; the first Next clears it.
        EXPECT_EQ(table->Bof(), visited.size() == 1);
        // On record 3 this moves nowhere and sets Eof, which ends the loop with that record still
        // current.
        table->Next();
    }
    EXPECT_EQ(visited, (Strings { "1", "2", "3" }));
    EXPECT_EQ(table->Fields(0).AsString(), "3") << "Next on the last record stays there";
    // Since the cursor stayed on record 3 and not behind it, one step back gives 2 and clears Eof.
    table->Prior();
    EXPECT_FALSE(table->Eof());
    EXPECT_EQ(table->Fields(0).AsString(), "2");
}

// AsString hands out the field's own text, reused from one read to the next.
TEST(Cursor, AsStringTextIsTheFieldsOwnUntilThatFieldIsReadAgain)
{
    TTempDir dir;
    auto table = OpenSource(dir, "a;b\nthe longest value of all;x\nab;\n;yz\n");
    // References, not copies: reading the second field must leave the text of the first intact.
    const std::string& first = table->Fields(0).AsString();
    const std::string& second = table->Fields(1).AsString();
    EXPECT_EQ(first, "the longest value of all") << "another field's read leaves it alone";
    EXPECT_EQ(second, "x");
    // This has to be a copy, because the reads in the loop below reuse the text that the reference
    // names.
    const std::string kept = table->Fields(0).AsString();
    Strings shorter;
    // The later values are shorter or empty, so leftovers of the long first value would show up in
    // the joined strings.
    for (table->Next(); !table->Eof(); table->Next())
        shorter.push_back(table->Fields(0).AsString() + "|" + table->Fields(1).AsString());
    EXPECT_EQ(shorter, (Strings { "ab|", "|yz" })) << "nothing left of a longer earlier value";
    EXPECT_EQ(kept, "the longest value of all") << "a copy outlives the move";
    table->Append();
    EXPECT_EQ(table->Fields(0).AsString(), "") << "a field no assignment reached";
}

TEST(Cursor, EmptyTableIsAtBofAndEof)
{
    TTempDir dir;
    auto table = OpenSource(dir, HeaderOnly);
    EXPECT_TRUE(table->Bof());
    EXPECT_TRUE(table->Eof());
    EXPECT_TRUE(table->IsEmpty());
    EXPECT_EQ(table->RecordCount(), 0);
    // No current record gives -1, the same number as a record not yet posted.
    EXPECT_EQ(table->RecNo(), -1);
    EXPECT_TRUE(table->Fields(0).IsNull());
    table->Append();
    EXPECT_FALSE(table->IsEmpty()) << "a record is being inserted";
}

// A starting position, a requested distance and what must follow. Moved is the signed count of
// records actually passed, which is also what observers are told; Value is the first column
// afterwards.
struct TMoveCase {
    const char* Name;
    int From; // records moved forward from the first before the move
    int Distance;
    int Moved;
    std::string Value;
    bool Bof;
    bool Eof;
};

void PrintTo(const TMoveCase& value, std::ostream* out)
{
    *out << value.Name;
}

class MoveBy : public testing::TestWithParam<TMoveCase> { };

TEST_P(MoveBy, MovesAsFarAsThereAreRecords)
{
    TTempDir dir;
    auto table = OpenSource(dir, ThreeRecords);
    for (int i = 0; i < GetParam().From; ++i)
        table->Next();
    // Created after the walk to the starting record, so that only the tested move is observed.
    TObserverLog observer(*table);
    EXPECT_EQ(table->MoveBy(GetParam().Distance), GetParam().Moved);
    EXPECT_EQ(table->Fields(0).AsString(), GetParam().Value);
    EXPECT_EQ(table->Bof(), GetParam().Bof);
    EXPECT_EQ(table->Eof(), GetParam().Eof);
    // A zero distance returns before anything is settled. Otherwise observers are told to settle
    // first, then get the clipped distance: asking for -7 from the third record reports
    // Scrolled(-2).
    const Strings expected = GetParam().Distance == 0
        ? Strings {}
        : Strings { "Settle", "Scrolled(" + std::to_string(GetParam().Moved) + ")" };
    EXPECT_EQ(observer.Take(), expected);
}

// Arriving exactly on the last or an inner record sets neither flag; only asking for more than
// there is does. From the first record 2 ends on "3" without Eof, and 5 ends on the same record
// with it. The huge distance checks that the largest 32-bit int is clipped like any other.
INSTANTIATE_TEST_SUITE_P(Table, MoveBy,
    testing::Values(TMoveCase { "Forward", 0, 2, 2, "3", false, false },
        TMoveCase { "PastTheEnd", 0, 5, 2, "3", false, true },
        TMoveCase { "Back", 2, -1, -1, "2", false, false },
        TMoveCase { "PastTheStart", 2, -7, -2, "1", true, false },
        TMoveCase { "Zero", 1, 0, 0, "2", false, false },
        TMoveCase { "HugeDistance", 0, 2147483647, 2, "3", false, true }),
    [](const testing::TestParamInfo<TMoveCase>& info) { return std::string(info.param.Name); });

TEST(Cursor, RecordNumbersAreLineNumbersAndBookmarks)
{
    TTempDir dir;
    auto table = OpenSource(dir, ThreeRecords);
    EXPECT_EQ(table->RecNo(), 2) << "the header line counts";
    table->Last();
    EXPECT_EQ(table->GetBookmark(), 4);
    table->Insert();
    // A new record has no number until it is posted.
    EXPECT_EQ(table->RecNo(), -1);
    table->Fields(0).SetAsString("new");
    table->Post();
    EXPECT_EQ(table->RecNo(), 5) << "the next number after the highest";
    table->First();
    // First has just set Bof, so the checks below also show that going to a bookmark clears it.
    table->GotoBookmark(5);
    EXPECT_EQ(table->Fields(0).AsString(), "new");
    EXPECT_FALSE(table->Bof());
    EXPECT_FALSE(table->Eof());
}

// ---- Pending records -----------------------------------------------------------------------

TEST(PendingRecords, AssignmentInAfterInsertIsKeptButOneInOnNewRecordIsNot)
{
    TTempDir dir;
    WriteBytes(dir.File("servers.csv"), "descr,port\na,1\n");
    auto table = ProfileTable(dir.File("servers.csv"));
    // This handler runs once the new record is complete, so its assignment counts as a change and
    // sets Modified.
    table->AfterInsert = [](TLineDataSet& t) { t.FieldByName("port").SetAsInteger(0); };
    table->Open();
    table->Insert();
    EXPECT_TRUE(table->Modified());
    EXPECT_EQ(table->FieldByName("port").AsString(), "0");
    // Moving away settles the pending record: being modified it is posted, and the count goes from
    // 1 to 2.
    table->First();
    EXPECT_EQ(table->RecordCount(), 2) << "the modified new record was posted";

    // Removed so that the second insertion has only the assignment made in OnNewRecord, which
    // works as a default value and leaves Modified false.
    table->AfterInsert = nullptr;
    table->OnNewRecord = [](TLineDataSet& t) { t.FieldByName("port").SetAsInteger(7); };
    table->Append();
    EXPECT_FALSE(table->Modified());
    EXPECT_EQ(table->FieldByName("port").AsString(), "7");
    table->First();
    EXPECT_EQ(table->RecordCount(), 2) << "the unmodified new record was cancelled";
}

TEST(PendingRecords, FailingOnNewRecordLeavesBrowseState)
{
    TTempDir dir;
    auto table = OpenSource(dir, ThreeRecords);
    // Starting from the second record tells a restored position apart from a fall back to the
    // first.
    table->Next();
    table->OnNewRecord = [](TLineDataSet&) { throw std::runtime_error("no"); };
    // The exception leaves Insert only after the insertion is undone: browse state, the former
    // record current and no extra row.
    EXPECT_THROW(table->Insert(), std::runtime_error);
    EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(table->Fields(0).AsString(), "2");
    EXPECT_EQ(table->RowCount(), 3);
}

TEST(PendingRecords, FailingBeforePostKeepsTheEdit)
{
    TTempDir dir;
    auto table = OpenSource(dir, ThreeRecords);
    table->Edit();
    table->Fields(0).SetAsString("9");
    table->BeforePost = [](TLineDataSet&) { throw EDatabaseError("refused"); };
    EXPECT_THROW(table->Next(), EDatabaseError);
    EXPECT_EQ(table->State(), TDataSetState::dsEdit);
    EXPECT_EQ(table->Fields(0).AsString(), "9");
    EXPECT_EQ(table->RecNo(), 2);
}

// ---- Error events --------------------------------------------------------------------------

class CodecThatFails : public TValueCodec {
public:
    // How many more Encode calls will fail. It is mutable because Encode is const but has to count
    // down.
    mutable int Failures = 1;
    std::string Decode(std::string_view stored) const override { return std::string(stored); }
    std::string Encode(std::string_view value) const override
    {
        // The test comes before the decrement: the first call sees 1 and throws, the second sees 0
        // and encodes. That lets a single retry succeed.
        if (Failures-- > 0)
            throw EDatabaseError("encode failed");
        return std::string(value);
    }
    bool NeedsRewrite(std::string_view) const override { return false; }
};

// The handler's answer to a failed post and its results: whether Post throws, the state it leaves,
// and the second column's value after a following Cancel.
struct TErrorEventCase {
    const char* Name;
    TDataAction Answer;
    bool Throws;
    TDataSetState State;
    std::string Value;
};

void PrintTo(const TErrorEventCase& value, std::ostream* out)
{
    *out << value.Name;
}

class PostErrorEvent : public testing::TestWithParam<TErrorEventCase> { };

TEST_P(PostErrorEvent, DecidesHowPostEnds)
{
    TTempDir dir;
    WriteBytes(dir.File("in.csv"), ThreeRecords);
    auto table = SourceTable(dir.File("in.csv"));
    // Each case gets a codec of its own, so the failure count starts at 1 every time.
    table->SetColumnCodec("b", std::make_shared<CodecThatFails>());
    table->Open();
    Strings events;
    // The handler gets the codec's exception, and its return value decides whether Post rethrows,
    // gives up quietly or tries again.
    table->OnPostError = [&](TLineDataSet&, const EDatabaseError& error) {
        events.push_back(error.what());
        return GetParam().Answer;
    };
    table->AfterPost = [&](TLineDataSet&) { events.push_back("AfterPost"); };
    table->Edit();
    table->Fields(1).SetAsString("new");
    if (GetParam().Throws)
        EXPECT_THROW_MSG(table->Post(), EDatabaseError, "encode failed");
    else
        table->Post();
    EXPECT_EQ(table->State(), GetParam().State);
    Strings expected { "encode failed" };
    // AfterPost belongs to a post that succeeded, which here means after the retry. The error
    // appears once in every case, since the second attempt does not fail.
    if (GetParam().State == TDataSetState::dsBrowse)
        expected.push_back("AfterPost");
    EXPECT_EQ(events, expected);
    // After Fail or Abort the edit is still pending, so this brings back "x". After Retry the
    // table is browsing, Cancel does nothing and "new" stays.
    table->Cancel();
    EXPECT_EQ(table->Fields(1).AsString(), GetParam().Value);
}

// Fail and Abort both keep the edit open and differ only in whether the caller sees the exception.
INSTANTIATE_TEST_SUITE_P(Table, PostErrorEvent,
    testing::Values(
        TErrorEventCase { "Fail", TDataAction::daFail, true, TDataSetState::dsEdit, "x" },
        TErrorEventCase { "Abort", TDataAction::daAbort, false, TDataSetState::dsEdit, "x" },
        TErrorEventCase { "Retry", TDataAction::daRetry, false, TDataSetState::dsBrowse, "new" }),
    [](const testing::TestParamInfo<TErrorEventCase>& info) {
        return std::string(info.param.Name);
    });

} // namespace
