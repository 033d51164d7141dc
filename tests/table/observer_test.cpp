// What attached views are told, their silence under DisableControls, and row access.

#include "table_test_util.h"

#include <functional>

using namespace rowferry::table::test;
using Strings = std::vector<std::string>;

namespace {

// The tests attach recording observers to a table of three records, act on it and compare the
// names and order of what was recorded. Take hands over the log and empties it, so a call before
// the action drops the notes left by the preparation. Further tests hold notifications back with
// DisableControls, detach observers in the middle of a round and read rows directly, where neither
// the cursor nor the observers may notice.
constexpr const char* ThreeRecords = "a;b\n1;x\n2;y\n3;z\n";

struct TNotifyCase {
    const char* Name;
    std::function<void(TCsvDataSet&)> Prepare; // after Open, before the log starts
    std::function<void(TCsvDataSet&)> Act;
    Strings Notifications;
};

void PrintTo(const TNotifyCase& value, std::ostream* out)
{
    *out << value.Name;
}

class Notifications : public testing::TestWithParam<TNotifyCase> { };

TEST_P(Notifications, ReachTheViewsInThisOrder)
{
    TTempDir dir;
    WriteBytes(dir.File("in.csv"), ThreeRecords);
    auto table = SourceTable(dir.File("in.csv"));
    TObserverLog observer(*table);
    // A case without preparation starts on a closed table, as the one for Open does.
    if (GetParam().Prepare)
        GetParam().Prepare(*table);
    observer.Take();
    GetParam().Act(*table);
    EXPECT_EQ(observer.Take(), GetParam().Notifications);
}

const auto Open = [](TCsvDataSet& t) { t.Open(); };
// This edits without assigning anything, so moving away has nothing to store; Changed below
// differs by one assignment and must be posted.
const auto Editing = [](TCsvDataSet& t) {
    t.Open();
    t.Edit();
};
const auto Changed = [](TCsvDataSet& t) {
    t.Open();
    t.Edit();
    t.Fields(0).SetAsString("9");
};

// The two last cases are made of the shorter ones. A move tells Settle and WritePending first. If
// a value was changed, the sequence of Post follows, with its own WritePending, and then the
// scroll; if nothing was changed, the sequence of Cancel takes that place. A step reports Scrolled
// with its direction, while jumps such as First or GotoBookmark report Data.
INSTANTIATE_TEST_SUITE_P(Table, Notifications,
    testing::Values(TNotifyCase { "Open", nullptr, Open, { "Layout", "Data", "State" } },
        TNotifyCase {
            "Close", Open, [](TCsvDataSet& t) { t.Close(); }, { "Layout", "Data", "State" } },
        TNotifyCase { "First", Open, [](TCsvDataSet& t) { t.First(); }, { "Settle", "Data" } },
        TNotifyCase { "Last", Open, [](TCsvDataSet& t) { t.Last(); }, { "Settle", "Data" } },
        TNotifyCase { "Next", Open, [](TCsvDataSet& t) { t.Next(); }, { "Settle", "Scrolled(1)" } },
        TNotifyCase { "Prior",
            [](TCsvDataSet& t) {
                t.Open();
                t.Last();
            },
            [](TCsvDataSet& t) { t.Prior(); }, { "Settle", "Scrolled(-1)" } },
        TNotifyCase { "Edit", Open, [](TCsvDataSet& t) { t.Edit(); }, { "State", "Record" } },
        TNotifyCase { "Assign", Editing, [](TCsvDataSet& t) { t.Fields(1).SetAsString("q"); },
            { "Field(b)" } },
        TNotifyCase { "Post", Editing, [](TCsvDataSet& t) { t.Post(); },
            { "WritePending", "Settle", "State", "Data" } },
        TNotifyCase {
            "Cancel", Editing, [](TCsvDataSet& t) { t.Cancel(); }, { "Settle", "State", "Data" } },
        TNotifyCase {
            "Insert", Open, [](TCsvDataSet& t) { t.Insert(); }, { "Settle", "State", "Data" } },
        TNotifyCase { "Delete", Open, [](TCsvDataSet& t) { t.Delete(); }, { "Settle", "Data" } },
        TNotifyCase { "DeleteWhileEditing", Editing, [](TCsvDataSet& t) { t.Delete(); },
            { "Settle", "State", "Data" } },
        TNotifyCase { "Refresh", Open, [](TCsvDataSet& t) { t.Refresh(); }, { "Settle", "Data" } },
        TNotifyCase {
            "GotoBookmark", Open, [](TCsvDataSet& t) { t.GotoBookmark(3); }, { "Settle", "Data" } },
        TNotifyCase { "MovePostsAChange", Changed, [](TCsvDataSet& t) { t.Next(); },
            { "Settle", "WritePending", "WritePending", "Settle", "State", "Data",
                "Scrolled(1)" } },
        TNotifyCase { "MoveCancelsNoChange", Editing, [](TCsvDataSet& t) { t.Next(); },
            { "Settle", "WritePending", "Settle", "State", "Data", "Scrolled(1)" } }),
    [](const testing::TestParamInfo<TNotifyCase>& info) { return std::string(info.param.Name); });

// An edit box that holds typed text until it is asked to store it.
class TPendingEdit : public TObserverLog {
public:
    TPendingEdit(TLineDataSet& table, std::string typed)
        : TObserverLog(table)
        , FTyped(std::move(typed))
    {
    }
    // The exchange empties FTyped before the field is assigned, so a second request during the
    // same move finds nothing and does not store the text twice.
    void WritePendingInput() override
    {
        if (!FTyped.empty())
            FTable->Fields(0).SetAsString(std::exchange(FTyped, {}));
    }

private:
    std::string FTyped;
};

TEST(Notifications, PendingInputWrittenBeforeAMoveIsPosted)
{
    TTempDir dir;
    auto table = OpenSource(dir, ThreeRecords);
    table->Edit();
    TPendingEdit edit(*table, "typed");
    // No field was assigned directly, so the move learns of the change only by asking the views
    // for their input first.
    table->Next();
    table->First();
    // The longest line of the file has three bytes, so the fields are three wide and "typed"
    // becomes "typ".
    EXPECT_EQ(table->Fields(0).AsString(), "typ") << "stored, cut to the field size";
}

TEST(Notifications, SilentWhileControlsAreDisabledThenOneRedraw)
{
    TTempDir dir;
    auto table = OpenSource(dir, ThreeRecords);
    TObserverLog observer(*table);
    std::vector<std::string> events;
    table->AfterScroll = [&](TLineDataSet&) { events.push_back("AfterScroll"); };

    table->DisableControls();
    // The calls nest: two of them need two EnableControls before the views hear anything again.
    table->DisableControls();
    EXPECT_TRUE(table->ControlsDisabled());
    table->First();
    while (!table->Eof())
        table->Next();
    table->Edit();
    table->Fields(0).SetAsString("7");
    table->EnableControls();
    EXPECT_TRUE(observer.Take().empty()) << "still disabled once";
    table->EnableControls();
    EXPECT_FALSE(table->ControlsDisabled());
    // State is told because the table went into editing meanwhile, and one Data stands for the
    // moves and the assignment together.
    EXPECT_EQ(observer.Take(), (Strings { "State", "Data" }));
    // First fires once and the loop three times, as the Next that runs into the end on the third
    // record counts too.
    EXPECT_EQ(events.size(), 4u) << "the table's own events still fire";
    table->EnableControls();
    EXPECT_TRUE(observer.Take().empty()) << "the counter does not go below zero";
}

struct TEnableCase {
    const char* Name;
    // False leaves the table closed when the controls are disabled, so that opening it is itself
    // the change to be told.
    bool OpenBefore;
    std::function<void(TCsvDataSet&)> WhileDisabled;
    Strings Notifications;
};

void PrintTo(const TEnableCase& value, std::ostream* out)
{
    *out << value.Name;
}

class EnableControls : public testing::TestWithParam<TEnableCase> { };

TEST_P(EnableControls, TellsWhatChanged)
{
    TTempDir dir;
    WriteBytes(dir.File("in.csv"), ThreeRecords);
    auto table = SourceTable(dir.File("in.csv"));
    if (GetParam().OpenBefore)
        table->Open();
    TObserverLog observer(*table);
    table->DisableControls();
    GetParam().WhileDisabled(*table);
    table->EnableControls();
    EXPECT_EQ(observer.Take(), GetParam().Notifications);
}

// What is told depends on the difference between disabling and enabling, not on the steps between.
// A Next ends in Data instead of a scroll, and closing gives State alone, without the Layout and
// Data it sends when the controls are enabled.
INSTANTIATE_TEST_SUITE_P(Table, EnableControls,
    testing::Values(TEnableCase { "SameState", true, [](TCsvDataSet& t) { t.Next(); }, { "Data" } },
        TEnableCase { "Reopened", true,
            [](TCsvDataSet& t) {
                t.Close();
                t.Open();
            },
            { "Layout" } },
        TEnableCase { "Closed", true, [](TCsvDataSet& t) { t.Close(); }, { "State" } },
        TEnableCase { "OpenedMeanwhile", false, [](TCsvDataSet& t) { t.Open(); }, { "State" } }),
    [](const testing::TestParamInfo<TEnableCase>& info) { return std::string(info.param.Name); });

TEST(Notifications, DestroyingIsToldEvenWhileDisabled)
{
    struct TCounting : TDataObserver {
        int Destroying = 0;
        void DataSetDestroying() override { ++Destroying; }
    };
    TTempDir dir;
    auto table = OpenSource(dir, ThreeRecords);
    TObserverLog observer(*table);
    TCounting removed;
    // Added and removed at once, this observer must hear nothing, not even the destruction.
    table->AddObserver(&removed);
    table->RemoveObserver(&removed);
    table->DisableControls();
    // The table goes first here while the observer is still alive to be told.
    table.reset();
    EXPECT_EQ(observer.Take(), Strings { "Destroying" });
    EXPECT_EQ(removed.Destroying, 0);
}

// A view that detaches itself (and another view) while being told of a data change.
class TDetaching : public TObserverLog {
public:
    using TObserverLog::TObserverLog;
    void AlsoDetach(TDataObserver* other) { FOther = other; }
    void DataChanged() override
    {
        // The note is logged before detaching, so the test can see that this view did get the
        // call.
        TObserverLog::DataChanged();
        // Both removals happen while the table is going through its observers, which must neither
        // upset that round nor reach the view just removed.
        FTable->RemoveObserver(this);
        FTable->RemoveObserver(FOther);
    }

private:
    TDataObserver* FOther = nullptr;
};

TEST(Notifications, AViewMayDetachWhileBeingTold)
{
    TTempDir dir;
    auto table = OpenSource(dir, ThreeRecords);
    // This view is attached first and so is told first, which lets it remove the other one before
    // its turn for Data.
    TDetaching detaching(*table);
    TObserverLog other(*table);
    detaching.AlsoDetach(&other);
    table->First();
    EXPECT_EQ(detaching.Take(), (Strings { "Settle", "Data" }));
    EXPECT_EQ(other.Take(), Strings { "Settle" }) << "removed before its turn";
    // A further move after detaching must leave the log empty.
    table->Last();
    EXPECT_TRUE(detaching.Take().empty());
}

// ---- Rows ----------------------------------------------------------------------------------

TEST(Rows, ReadAnyRowWithoutMovingTheCursorOrFiringEvents)
{
    TTempDir dir;
    auto table = OpenSource(dir, ThreeRecords);
    table->Next();
    TEventLog log(*table);
    TObserverLog observer(*table);
    EXPECT_EQ(table->RowCount(), 3);
    EXPECT_EQ(table->CurrentRow(), 1);
    EXPECT_EQ(table->RowValue(2, 1), "z");
    EXPECT_EQ(table->RowValue(0, 0), "1");
    EXPECT_FALSE(table->RowIsNull(0, 1));
    EXPECT_EQ(table->Fields(0).AsString(), "2");
    EXPECT_EQ(table->RecNo(), 3);
    EXPECT_TRUE(log.Take().empty());
    EXPECT_TRUE(observer.Take().empty());
    // With three rows and two fields the highest valid indexes are 2 and 1; one beyond either, or
    // a negative row, throws.
    EXPECT_THROW(table->RowValue(3, 0), std::out_of_range);
    EXPECT_THROW(table->RowValue(0, 2), std::out_of_range);
    EXPECT_THROW(table->RowIsNull(-1, 0), std::out_of_range);
}

TEST(Rows, PendingRecordsShowTheirUnpostedValues)
{
    TTempDir dir;
    auto table = OpenSource(dir, ThreeRecords);
    table->Next();
    table->Edit();
    table->Fields(1).SetAsString("e");
    // The row under edit is read from its pending values, so a view shows what has been typed
    // before it is posted.
    EXPECT_EQ(table->RowValue(1, 1), "e");
    table->Cancel();
    EXPECT_EQ(table->RowValue(1, 1), "y");

    table->Insert();
    table->Fields(0).SetAsString("n");
    // The inserted record takes row 1, in front of the record that was current, and counts as a
    // row before it is posted; the old second record moves to row 2.
    EXPECT_EQ(table->RowCount(), 4);
    EXPECT_EQ(table->CurrentRow(), 1);
    const Strings column { table->RowValue(0, 0), table->RowValue(1, 0), table->RowValue(2, 0),
        table->RowValue(3, 0) };
    EXPECT_EQ(column, (Strings { "1", "n", "2", "3" }));
    // The second field of the new record was not assigned and is null, unlike a value that was
    // read from the file.
    EXPECT_TRUE(table->RowIsNull(1, 1));
    EXPECT_FALSE(table->RowIsNull(2, 1));
}

TEST(Rows, ClosedTableHasNoRows)
{
    TCsvDataSet table;
    EXPECT_EQ(table.RowCount(), 0);
    // Without records there is no current row, and -1 says so, since 0 would name a first row.
    EXPECT_EQ(table.CurrentRow(), -1);
    EXPECT_THROW(table.RowValue(0, 0), std::out_of_range);
}

} // namespace
