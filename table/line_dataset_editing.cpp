// TLineDataSet: the cursor, the editing operations with their events, and the attached views.

#include "table/line_dataset_private.h"
#include "table/table_messages.h"

using namespace rowferry::table;

// ---- Checks and shared steps ---------------------------------------------------------------

void TLineDataSet::TPrivate::CheckActive() const
{
    if (!Active())
        throw EDatabaseError(std::string(InactiveMessage));
}

// A converted file is refused even when ReadOnly is off. Whether the table is open isn't tested
// here, so callers check that first.
void TLineDataSet::TPrivate::CheckCanModify() const
{
    if (ReadOnly || Converted)
        throw TableError(Name, ReadOnlyMessage);
}

// Editing() is read after the views have settled, so a view that ends the edit during that call
// leaves nothing to post or cancel.
void TLineDataSet::TPrivate::CheckAndSettle()
{
    CheckActive();
    Notify([](TDataObserver& o) { o.Settle(); });
    if (!Editing())
        return;
    // What a view holds unstored counts as a change: it decides between Post and Cancel.
    Notify([](TDataObserver& o) { o.WritePendingInput(); });
    if (Modified)
        Owner.Post();
    else
        Owner.Cancel();
}

void TLineDataSet::TPrivate::SetState(TDataSetState state)
{
    // Cleared ahead of the early return, so a call that doesn't change the state still drops the
    // flag.
    if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert)
        Modified = false;
    if (State == state)
        return;
    State = state;
    Notify([](TDataObserver& o) { o.StateChanged(); });
}

// ---- Cursor --------------------------------------------------------------------------------

bool TLineDataSet::Bof() const
{
    return d->Bof;
}
bool TLineDataSet::Eof() const
{
    return d->Eof;
}
bool TLineDataSet::IsEmpty() const
{
    return d->RecordCount() == 0 && d->State != TDataSetState::dsInsert;
}
int TLineDataSet::RecordCount() const
{
    return d->RecordCount();
}

// The number belongs to the line, not to its position. With a header line the first record reports
// 2, and a record keeps its number when one before it is deleted.
int TLineDataSet::RecNo() const
{
    if (!d->Active() || d->State == TDataSetState::dsInsert || d->Cur < 0)
        return -1;
    return d->Lines.Id(d->LineOf(d->Cur));
}

int TLineDataSet::FileLine() const
{
    const int id = RecNo();
    if (id < 0)
        return -1;
    return static_cast<int>(d->Lines.FileLine(id));
}

int TLineDataSet::GetBookmark() const
{
    return RecNo();
}

void TLineDataSet::GotoBookmark(int bookmark)
{
    d->CheckBrowseMode();
    int target = -1;
    // Inserted records take the next free number wherever they are placed, so the numbers need not
    // ascend and the search goes record by record.
    for (int record = 0; record < d->RecordCount() && target < 0; ++record)
        if (d->Lines.Id(d->LineOf(record)) == bookmark)
            target = record;
    // Thrown before BeforeScroll and before the cursor moves, though a pending record has already
    // been settled.
    if (target < 0)
        throw EDatabaseError(std::string(BookmarkMessage));
    d->Fire(BeforeScroll);
    d->Cur = target;
    d->Bof = d->Eof = false;
    d->Notify([](TDataObserver& o) { o.DataChanged(); });
    d->Fire(AfterScroll);
}

void TLineDataSet::First()
{
    d->CheckBrowseMode();
    d->Fire(BeforeScroll);
    // Counted after BeforeScroll, whose handler may have changed the records. An empty table gets
    // -1 and both flags.
    const int count = d->RecordCount();
    d->Cur = count > 0 ? 0 : -1;
    d->Bof = true;
    d->Eof = count == 0;
    d->Notify([](TDataObserver& o) { o.DataChanged(); });
    d->Fire(AfterScroll);
}

void TLineDataSet::Last()
{
    d->CheckBrowseMode();
    d->Fire(BeforeScroll);
    const int count = d->RecordCount();
    d->Cur = count - 1;
    d->Eof = true;
    d->Bof = count == 0;
    d->Notify([](TDataObserver& o) { o.DataChanged(); });
    d->Fire(AfterScroll);
}

void TLineDataSet::Next()
{
    MoveBy(1);
}
void TLineDataSet::Prior()
{
    MoveBy(-1);
}

// Returns the distance really moved. With 10 records and Cur at 7, MoveBy(5) stops at 9, returns 2
// and sets Eof, while MoveBy(2) also lands on 9 but leaves Eof clear until the next step forward.
// A distance of 0 neither settles a pending record nor fires events.
int TLineDataSet::MoveBy(int distance)
{
    if (distance == 0) {
        d->CheckActive();
        return 0;
    }
    d->CheckBrowseMode();
    d->Fire(BeforeScroll);
    // At EOF a move forward is refused (and at BOF one back): no AfterScroll.
    if ((distance > 0 && d->Eof) || (distance < 0 && d->Bof))
        return 0;
    // The clamp needs last to be at least 0. First, Last and Delete set both flags on an empty
    // table, so the test above returns first. The sum is taken in long long because a large
    // distance could overflow int.
    const long long last = d->RecordCount() - 1;
    const long long target = std::clamp(static_cast<long long>(d->Cur) + distance, 0LL, last);
    const int moved = static_cast<int>(target - d->Cur);
    d->Bof = distance < 0 && moved != distance;
    d->Eof = distance > 0 && moved != distance;
    d->Cur = static_cast<int>(target);
    d->Notify([moved](TDataObserver& o) { o.Scrolled(moved); });
    d->Fire(AfterScroll);
    return moved;
}

// ---- Editing -------------------------------------------------------------------------------

void TLineDataSet::Insert()
{
    d->BeginInsert(false);
}
void TLineDataSet::Append()
{
    d->BeginInsert(true);
}

// Sets up Pending and the target position; Lines stays untouched until Post, and Cur stays put so
// that Cancel can return to it. With 5 records and Cur at 2, Insert aims at 2 and Append at 5.
void TLineDataSet::TPrivate::BeginInsert(bool append)
{
    CheckBrowseMode();
    CheckCanModify();
    Fire(Owner.BeforeInsert);
    Fire(Owner.BeforeScroll);
    const int count = RecordCount();
    InsertAppend = append || count == 0 || Cur < 0;
    InsertPos = InsertAppend ? count : Cur;
    BofBeforeInsert = Bof;
    EofBeforeInsert = Eof;
    Pending.Reset(FieldCount(), false);
    Bof = false;
    Eof = InsertAppend;
    SetState(TDataSetState::dsInsert);
    try {
        Fire(Owner.OnNewRecord);
    } catch (...) {
        // Cur was not moved, so restoring the flags is enough to make the earlier record current
        // again.
        Bof = BofBeforeInsert;
        Eof = EofBeforeInsert;
        SetState(TDataSetState::dsBrowse);
        Notify([](TDataObserver& o) { o.DataChanged(); });
        throw;
    }
    // What OnNewRecord filled in doesn't count as a change, so leaving an otherwise untouched new
    // record cancels it.
    Modified = false;
    Notify([](TDataObserver& o) { o.DataChanged(); });
    Fire(Owner.AfterInsert);
    Fire(Owner.AfterScroll);
}

// On an empty table this becomes Append. When already editing it returns at once and keeps the
// pending values.
void TLineDataSet::Edit()
{
    d->CheckActive();
    if (d->Editing())
        return;
    if (d->RecordCount() == 0) {
        Append();
        return;
    }
    d->CheckCanModify();
    d->Fire(BeforeEdit);
    if (!d->TryDoing([this] { d->Pending.CopyFrom(d->Decoded(d->LineOf(d->Cur), d->Current)); },
            OnEditError))
        return;
    d->SetState(TDataSetState::dsEdit);
    // SetState leaves the flag alone when entering an edit state.
    d->Modified = false;
    d->Notify([](TDataObserver& o) { o.RecordChanged(); });
    d->Fire(AfterEdit);
}

void TLineDataSet::Post()
{
    if (!d->Editing())
        throw NotEditing(d->Name);
    // Views hand over their input first, so BeforePost and the stored line see it.
    d->Notify([](TDataObserver& o) { o.WritePendingInput(); });
    d->Notify([](TDataObserver& o) { o.Settle(); });
    d->Fire(BeforePost);
    const bool done = d->TryDoing(
        [this] {
            // Built before Lines is touched, so an error here leaves the list as it was and the
            // step can be run again.
            std::string line = RecordToLine(d->Pending);
            if (d->State == TDataSetState::dsEdit) {
                d->Lines.Replace(d->LineOf(d->Cur), std::move(line));
            } else {
                d->Lines.Insert(d->LineOf(d->InsertPos), std::move(line), d->LastBookmark + 1);
                // Raised after the insertion succeeded, so a failed attempt uses up no number.
                ++d->LastBookmark;
                d->Cur = d->InsertPos;
                d->Bof = d->Eof = false;
            }
            d->SaveChanges = true;
            // The line keeps its index after a Replace, so without a new Version the cached
            // decoding would still be taken as current.
            d->Changed();
        },
        OnPostError);
    // On abort the table stays in its edit or insert state with Pending intact.
    if (!done)
        return;
    d->SetState(TDataSetState::dsBrowse);
    d->Notify([](TDataObserver& o) { o.DataChanged(); });
    d->Fire(AfterPost);
}

void TLineDataSet::Cancel()
{
    if (!d->Editing())
        return;
    d->Notify([](TDataObserver& o) { o.Settle(); });
    d->Fire(BeforeCancel);
    if (d->State == TDataSetState::dsInsert) {
        const int count = d->RecordCount();
        if (d->InsertAppend) {
            // After Append the last record is current again.
            d->Cur = count - 1;
            d->Bof = d->Eof = count == 0;
        } else {
            d->Bof = d->BofBeforeInsert;
            d->Eof = d->EofBeforeInsert;
        }
    }
    // A cancelled edit needs no undoing in Lines, since its changes were held in Pending alone.
    d->Pending.Reset(0, false);
    d->SetState(TDataSetState::dsBrowse);
    d->Notify([](TDataObserver& o) { o.DataChanged(); });
    d->Fire(AfterCancel);
}

void TLineDataSet::Delete()
{
    d->CheckActive();
    d->CheckCanModify();
    // IsEmpty is false in insert state, so a new record in an empty table gets past this check and
    // is cancelled below.
    if (IsEmpty())
        throw TableError(d->Name, EmptyMessage);
    if (d->State == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    d->Notify([](TDataObserver& o) { o.Settle(); });
    d->Fire(BeforeDelete);
    d->Fire(BeforeScroll);
    const bool done = d->TryDoing(
        [this] {
            d->Lines.Erase(d->LineOf(d->Cur));
            d->SaveChanges = true;
            d->Changed();
            // The record that followed becomes current, or the one before the deleted last one.
            const int count = d->RecordCount();
            // With 5 records, deleting index 4 gives 3 and deleting index 1 stays at 1. Deleting
            // the sole record gives -1.
            d->Cur = std::min(d->Cur, count - 1);
            d->Bof = d->Eof = count == 0;
        },
        OnDeleteError);
    if (!done)
        return;
    d->SetState(TDataSetState::dsBrowse);
    d->Notify([](TDataObserver& o) { o.DataChanged(); });
    d->Fire(AfterDelete);
    d->Fire(AfterScroll);
}

// The file isn't read again; the new Version makes the lines in memory decode afresh.
void TLineDataSet::Refresh()
{
    d->CheckBrowseMode();
    d->Fire(BeforeRefresh);
    d->Changed();
    d->Notify([](TDataObserver& o) { o.DataChanged(); });
    d->Fire(AfterRefresh);
}

// ---- Attached views ------------------------------------------------------------------------

void TLineDataSet::DisableControls()
{
    // Calls nest, and the outermost one takes the snapshot that EnableControls compares with.
    if (d->DisableCount++ == 0) {
        d->DisableState = d->State;
        d->DisableActive = d->Active();
        d->DisableLayout = d->Layout;
    }
}

// Makes up for the calls Notify suppressed with at most one StateChanged and one LayoutChanged or
// DataChanged. A surplus call does nothing.
void TLineDataSet::EnableControls()
{
    if (d->DisableCount == 0 || --d->DisableCount > 0)
        return;
    if (d->State != d->DisableState)
        d->Notify([](TDataObserver& o) { o.StateChanged(); });
    if (d->Active() && d->DisableActive) {
        if (d->Layout != d->DisableLayout)
            d->Notify([](TDataObserver& o) { o.LayoutChanged(); });
        else
            d->Notify([](TDataObserver& o) { o.DataChanged(); });
    }
}

bool TLineDataSet::ControlsDisabled() const
{
    return d->DisableCount > 0;
}

// Null and repeated pointers are ignored, so a view is told once per event. The list doesn't own
// its views.
void TLineDataSet::AddObserver(TDataObserver* observer)
{
    if (observer
        && std::find(d->Observers.begin(), d->Observers.end(), observer) == d->Observers.end())
        d->Observers.push_back(observer);
}

// May be called during a notification: Notify walks a copy and skips views no longer in the list.
void TLineDataSet::RemoveObserver(TDataObserver* observer)
{
    d->Observers.erase(
        std::remove(d->Observers.begin(), d->Observers.end(), observer), d->Observers.end());
}
