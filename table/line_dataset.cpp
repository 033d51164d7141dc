// TLineDataSet: settings, opening and closing, field definitions, row access for views and the
// maintenance operations. Cursor and editing are in line_dataset_editing.cpp.

#include "table/csv_format.h"
#include "table/file_access.h"
#include "table/line_dataset_private.h"
#include "table/table_messages.h"

#include <exception>
#include <new>
#include <stdexcept>

using namespace rowferry::table;

namespace {
// Stands in for the longest line when no line loaded holds a byte, so that an empty table still
// gets fields with room for text.
constexpr std::size_t DefaultRecordLength = 250;
// The limit for a size written in the schema, and for the fallback taken when that text is not a
// number: 65535 passes, 65536 is refused.
constexpr long long MaxFieldSize = 65535;
// A size taken from the longest line: what a field's int holds.
constexpr long long MaxLineFieldSize = std::numeric_limits<std::int32_t>::max();
} // namespace

TLineDataSet::TLineDataSet()
    : d(std::make_unique<TPrivate>(*this))
{
}

TLineDataSet::~TLineDataSet()
{
    // Repeating this call is harmless: the first one empties the list of observers and leaves the
    // table closed, so that Close returns at once.
    CloseForDestruction();
}

void TLineDataSet::CloseForDestruction() noexcept
{
    // Keeps Close from firing BeforeClose and AfterClose while the object is going away.
    d->Destroying = true;
    // The list is taken out before the loop, so an observer that unregisters itself when told does
    // not disturb the iteration, and the notifications sent by Close below reach nobody.
    const std::vector<TDataObserver*> observers = std::exchange(d->Observers, {});
    for (TDataObserver* observer : observers)
        observer->DataSetDestroying();
    // Close may still write the file and throw when that fails; an exception leaving this noexcept
    // method would end the program.
    try {
        Close();
    } catch (...) {
        // Nobody is left to tell; Close documents that the caller should close first.
    }
}

// ---- Settings ------------------------------------------------------------------------------

void TLineDataSet::CheckInactive() const
{
    if (d->Active())
        throw EDatabaseError(std::string(ActiveMessage));
}

const std::string& TLineDataSet::Name() const
{
    return d->Name;
}
void TLineDataSet::SetName(std::string name)
{
    CheckInactive();
    d->Name = std::move(name);
}
const std::string& TLineDataSet::FileName() const
{
    return d->FileName;
}
void TLineDataSet::SetFileName(std::string fileName)
{
    // Close writes the changes to this name, so changing it on an open table would send them to
    // another file. SaveFileAs sets the name directly, after its own write.
    CheckInactive();
    d->FileName = std::move(fileName);
}
bool TLineDataSet::FileMustExist() const
{
    return d->FileMustExist;
}
void TLineDataSet::SetFileMustExist(bool value)
{
    CheckInactive();
    d->FileMustExist = value;
}
bool TLineDataSet::ReadOnly() const
{
    return d->ReadOnly;
}
void TLineDataSet::SetReadOnly(bool value)
{
    // Read at close as well as while editing: a read-only table is never written by Close, even
    // when lines were marked for rewriting at load.
    CheckInactive();
    d->ReadOnly = value;
}
bool TLineDataSet::TrimSpace() const
{
    return d->TrimSpace;
}
void TLineDataSet::SetTrimSpace(bool value)
{
    CheckInactive();
    d->TrimSpace = value;
}
bool TLineDataSet::KeepBlanks() const
{
    return d->KeepBlanks;
}
void TLineDataSet::SetKeepBlanks(bool value)
{
    CheckInactive();
    d->KeepBlanks = value;
}
std::uint16_t TLineDataSet::MinFieldSize() const
{
    return d->MinFieldSize;
}
void TLineDataSet::SetMinFieldSize(std::uint16_t bytes)
{
    // A floor for sizes taken from the longest line, not for written ones: with a longest line of
    // 12 bytes and a minimum of 40, "Name" gets 40 while "Name=10" keeps 10.
    CheckInactive();
    d->MinFieldSize = bytes;
}
const std::vector<std::string>& TLineDataSet::Schema() const
{
    return d->Schema;
}
void TLineDataSet::SetSchema(std::vector<std::string> schema)
{
    CheckInactive();
    d->Schema = std::move(schema);
}

void TLineDataSet::SetColumnCodec(std::string columnName, std::shared_ptr<const TValueCodec> codec)
{
    // The codecs are bound to the fields at open by plain pointer, so replacing one on an open
    // table would leave a field pointing at a codec that may be gone.
    CheckInactive();
    auto& codecs = d->Codecs;
    // Any codec already set for the column goes first, whatever the case of its name, so a column
    // has at most one and a null codec simply removes it.
    codecs.erase(std::remove_if(codecs.begin(), codecs.end(),
                     [&](const auto& entry) { return EqualsIgnoreCase(entry.first, columnName); }),
        codecs.end());
    if (codec)
        codecs.emplace_back(std::move(columnName), std::move(codec));
}

void TLineDataSet::SetOpenProgress(TOpenProgress progress)
{
    d->Progress = std::move(progress);
}

int TLineDataSet::HeaderFileLine() const
{
    // The lines skipped and the line of names are never joined: each is its own file line.
    const bool present
        = d->Active() && d->HeaderLine && d->Lines.Count() > static_cast<std::size_t>(d->SkipLines);
    return present ? d->SkipLines + 1 : 0;
}

std::string TLineDataSet::RecordBytes() const
{
    // A record being inserted has no line in the file yet. For one being edited, the bytes are
    // those of the stored line, not of the pending values.
    if (!d->Active() || d->Cur < 0 || d->State == TDataSetState::dsInsert)
        return {};
    return d->Lines.LineWithBreak(d->LineOf(d->Cur));
}

std::string TLineDataSet::HeaderBytes() const
{
    const int line = HeaderFileLine();
    return line > 0 ? d->Lines.LineWithBreak(static_cast<std::size_t>(line - 1)) : std::string();
}

TFileShape TLineDataSet::ShapeSetting() const
{
    return d->Shape();
}
void TLineDataSet::SetShapeSetting(const TFileShape& shape)
{
    d->SetShape(shape);
}

// ---- Opening and closing -------------------------------------------------------------------

bool TLineDataSet::Active() const
{
    return d->Active();
}
void TLineDataSet::SetActive(bool value)
{
    if (value)
        Open();
    else
        Close();
}
TDataSetState TLineDataSet::State() const
{
    return d->State;
}

void TLineDataSet::Open()
{
    Open(nullptr);
}

std::shared_ptr<TLineDataSet::TPreparedFile> TLineDataSet::PrepareOpen(const std::string& fileName,
    TTextEncoding encoding, const TOpenProgress& progress, const TFileShape* shape) const
{
    // The lines go into an object of their own and the table's state is left alone until Open
    // takes them over. The table must outlive the load, since the options call back into it to
    // judge joined lines.
    auto prepared = std::make_shared<TPreparedFile>();
    prepared->Encoding = encoding;
    TFileShape read = d->Shape();
    // Without a given shape, the line after the skipped ones is loaded as a line of names, so it
    // is never joined to the next. The prepared shape stays unset, and Load then keeps the table's
    // own.
    read.Header = true;
    if (shape) {
        prepared->Shape = *shape;
        read = *shape;
    }
    const TLoadResult loaded
        = prepared->Lines.Load(fileName, d->LoadOptions(read, encoding, progress));
    if (loaded == TLoadResult::Cancelled)
        throw EOpenCancelled();
    if (loaded != TLoadResult::Loaded)
        throw UnableToOpen(FullPath(fileName));
    return prepared;
}

void TLineDataSet::Open(std::shared_ptr<TPreparedFile> prepared)
{
    // On a table already open the prepared file is ignored. Otherwise its lines are moved out, so
    // it serves for one opening. Load takes no file name from it: FileName must already name the
    // same file, because Close writes there.
    if (d->Active())
        return;
    d->Fire(BeforeOpen);
    try {
        d->Load(prepared.get());
    } catch (...) {
        // A failed load leaves the table closed with no fields. ResetClosed keeps the definitions,
        // as a normal close does, so those half built here are cleared separately.
        d->ResetClosed();
        d->Defs.clear();
        throw;
    }
    d->State = TDataSetState::dsBrowse;
    const int count = d->RecordCount();
    // The cursor and flags are set before observers are told, so that they can read rows at once.
    // An empty table has no current record (-1) and is at both ends.
    d->Cur = count > 0 ? 0 : -1;
    d->Bof = true;
    d->Eof = count == 0;
    d->Modified = false;
    d->Changed();
    ++d->Layout;
    d->Notify([](TDataObserver& o) { o.LayoutChanged(); });
    d->Notify([](TDataObserver& o) { o.DataChanged(); });
    d->Notify([](TDataObserver& o) { o.StateChanged(); });
    d->Fire(AfterOpen);
    // There is no record to scroll to in an empty table, so only AfterOpen fires.
    if (count > 0)
        d->Fire(AfterScroll);
}

void TLineDataSet::Close()
{
    if (!d->Active())
        return;
    if (!d->Destroying)
        d->Fire(BeforeClose);
    // A pending edit is dropped: closing neither posts nor cancels it.
    d->State = TDataSetState::dsInactive;
    // Copied because the name can be changed again once the table is inactive, by an observer for
    // instance, and the error below must name the file that was being written.
    const std::string fileName = d->FileName;
    bool written = true;
    std::exception_ptr failure;
    // A table whose lines were converted at load is not written back, which is also why CanModify
    // refuses changes to it.
    if (!d->ReadOnly && !d->Converted && d->SaveChanges) {
        try {
            d->RewriteMarkedLines();
            written = d->WriteFile(fileName);
        } catch (...) {
            // The error is held until the lines are released and the observers told: the table
            // ends up closed whether or not the file could be written. AfterClose fires only when
            // nothing failed.
            failure = std::current_exception();
        }
    }
    d->ResetClosed();
    ++d->Layout;
    d->Notify([](TDataObserver& o) { o.LayoutChanged(); });
    d->Notify([](TDataObserver& o) { o.DataChanged(); });
    d->Notify([](TDataObserver& o) { o.StateChanged(); });
    if (failure)
        std::rethrow_exception(failure);
    if (!written)
        throw UnableToCreate(FullPath(fileName));
    if (!d->Destroying)
        d->Fire(AfterClose);
}

TLoadOptions TLineDataSet::TPrivate::LoadOptions(
    const TFileShape& shape, TTextEncoding encoding, const TOpenProgress& progress) const
{
    TLoadOptions options;
    options.Encoding = encoding;
    options.QuotedBreaks = QuotedBreaks;
    options.SkipEmptyLines = SkipEmptyLines;
    options.Delimiter = shape.Delimiter;
    options.Quote = shape.Quote;
    // A negative count is taken as 0. With two lines skipped and a line of names, the names are at
    // index 2 and joining may start at index 3; without names it may start at 2.
    const auto skipped = static_cast<std::size_t>(std::max(0, shape.SkipLines));
    options.FirstJoinable = skipped + (shape.Header ? 1 : 0);
    options.HeaderIndex = shape.Header ? skipped : TLoadOptions::NoHeader;
    // The shape is captured by value, because the options are returned and outlive the reference
    // passed in.
    options.AcceptJoined = [this, shape](std::string_view header, std::string_view joined) {
        return Owner.AcceptJoinedLines(header, joined, shape);
    };
    options.Progress = progress;
    return options;
}

void TLineDataSet::TPrivate::Load(TPreparedFile* prepared)
{
    // The steps depend on each other: the shape and the lines come before the definitions, which
    // take sizes from the longest line; the fields follow the definitions; codecs are bound before
    // stored values are checked.
    Cur = -1;
    SaveChanges = false;
    // Set before anything can fail, since the errors below and those of the field definitions
    // quote it.
    FullPath = rowferry::table::FullPath(FileName);
    if (prepared) {
        Lines = std::move(prepared->Lines);
        Encoding = prepared->Encoding;
        if (prepared->Shape)
            SetShape(*prepared->Shape);
    } else {
        // With FileMustExist off, a missing file is created empty and then loaded like any other.
        // An empty name is never created and ends in the error below.
        if (!FileMustExist && !FileName.empty() && !FileExists(FileName)
            && !CreateEmptyFile(FileName))
            throw UnableToCreate(FullPath);
        if (FileName.empty())
            throw UnableToOpen(FullPath);
        const TLoadResult loaded = Lines.Load(FileName, LoadOptions(Shape(), Encoding, Progress));
        if (loaded == TLoadResult::Cancelled)
            throw EOpenCancelled();
        if (loaded != TLoadResult::Loaded)
            throw UnableToOpen(FullPath);
    }
    Converted = Lines.Converted();

    Owner.InternalInitFieldDefs();
    Owner.FFields.clear();
    for (std::size_t i = 0; i < Defs.size(); ++i)
        Owner.FFields.push_back(std::make_unique<TField>(Owner, Defs[i], static_cast<int>(i)));
    // Lines left out at load leave gaps among the numbers: new ones come after the last.
    LastBookmark = Lines.Count() == 0
        ? 0
        : std::max(static_cast<std::int32_t>(Lines.Count()), Lines.Id(Lines.Count() - 1));
    BindCodecs();
    MarkStoredValuesToRewrite();
}

void TLineDataSet::TPrivate::BindCodecs()
{
    // The smallest field size lets DecodeLine skip the check for values that are too long.
    // Starting from the maximum means that a table without definitions never asks for that check.
    SmallestSize = std::numeric_limits<std::size_t>::max();
    for (const TFieldDef& def : Defs)
        SmallestSize = std::min<std::size_t>(SmallestSize, def.Size);
    FieldCodecs.assign(Defs.size(), nullptr);
    for (const auto& [column, codec] : Codecs) {
        for (std::size_t k = 0; k < Defs.size(); ++k) {
            if (EqualsIgnoreCase(Defs[k].Name, column)) {
                // The plain pointer stays valid while the table is open, because Codecs keeps its
                // share and SetColumnCodec refuses to change it. A codec for a column that does
                // not exist is ignored.
                FieldCodecs[k] = codec.get();
                AnyCodec = true;
                // When names may repeat, only the first field of that name gets the codec.
                break;
            }
        }
    }
}

// A stored value that the codec wants rewritten (a password found in the clear) must not stay
// in the file: its line is marked, and the file is written at close.
void TLineDataSet::TPrivate::MarkStoredValuesToRewrite()
{
    if (!AnyCodec)
        return;
    TRecordBuffer stored;
    // Starts at the first record, so skipped lines and the line of names are never taken for
    // stored values.
    for (std::size_t line = static_cast<std::size_t>(DataOffset); line < Lines.Count(); ++line) {
        stored.Reset(FieldCount(), true);
        Owner.LineToRecord(Lines.Line(line), stored);
        for (int k = 0; k < FieldCount(); ++k) {
            const TValueCodec* codec = FieldCodecs[static_cast<std::size_t>(k)];
            const std::string_view text = StripBlanks(stored.Value(k));
            if (codec && !text.empty() && codec->NeedsRewrite(text)) {
                Lines.Mark(line);
                SaveChanges = true;
                // One such value is enough, as the whole line is rebuilt from its record.
                break;
            }
        }
    }
}

// Before the lines are written out: each marked line becomes its record written back, with the
// codec's stored form. Lines never posted otherwise stay byte for byte.
void TLineDataSet::TPrivate::RewriteMarkedLines()
{
    if (!Lines.AnyMarked())
        return;
    TRecordBuffer record;
    for (std::size_t line = 0; line < Lines.Count(); ++line) {
        if (!Lines.Marked(line))
            continue;
        // Decoding and then writing back is what changes the stored form: the codec's Decode must
        // accept a value that NeedsRewrite reports, and RecordToLine then encodes it.
        DecodeLine(Lines.Line(line), record);
        Lines.Replace(line, Owner.RecordToLine(record));
    }
    Changed();
}

void TLineDataSet::TPrivate::ResetClosed()
{
    // Shared by Close and by a failed Open. The settings, the file name and the field definitions
    // are left as they are.
    State = TDataSetState::dsInactive;
    Converted = false;
    Lines.Clear();
    Owner.FFields.clear();
    FieldCodecs.clear();
    // BindCodecs only ever sets this to true, so without the reset a table reopened without codecs
    // would still take the slower path.
    AnyCodec = false;
    Pending.Reset(0, false);
    Cur = -1;
    Bof = Eof = true;
    Modified = false;
    LastBookmark = 0;
    SaveChanges = false;
    Changed();
}

bool TLineDataSet::TPrivate::WriteFile(const std::string& fileName)
{
    // The lines are written as they stand, so a caller must first run RewriteMarkedLines or
    // rebuild the lines itself. An empty name gives false without touching the disk.
    return !fileName.empty()
        && ReplaceFileContents(fileName, [this](TFileSink& sink) { Lines.WriteTo(sink); });
}

// ---- Field definitions ---------------------------------------------------------------------

void TLineDataSet::InternalInitFieldDefs()
{
    // With the schema "Id=8", "Name" and a longest line of 120 bytes, Id gets 8 and Name is
    // completed to "Name=120". An empty schema gives one field, Line, as wide as the longest line.
    TFieldDefs& defs = d->Defs;
    defs.clear();
    std::size_t longest = d->Lines.Longest();
    if (longest == 0)
        longest = DefaultRecordLength;
    longest = std::max<std::size_t>(longest, d->MinFieldSize);

    std::vector<std::string> entries;
    for (const std::string& entry : d->Schema)
        if (!IsBlank(entry))
            entries.push_back(entry);
    // Tests the schema itself, not the entries kept: a schema of blank entries alone gives no
    // field.
    if (d->Schema.empty())
        entries.emplace_back("Line");
    // Entries whose size is the longest line's rather than written in the schema.
    std::vector<bool> fromLines(entries.size(), false);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // An entry that starts with '=' is completed too, but its name stays empty and is refused
        // below.
        const std::size_t equals = entries[k].find('=');
        if (equals == std::string::npos || equals == 0) {
            entries[k] += "=" + std::to_string(longest);
            fromLines[k] = true;
        }
    }

    // Returns a view into the entry, valid because the entries no longer change after the loop
    // above.
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (const std::string& entry : entries) {
        const std::string_view name = nameOf(entry);
        // The size is that of the first entry of this name.
        const auto first = std::find_if(entries.begin(), entries.end(),
            [&](const std::string& other) { return EqualsIgnoreCase(nameOf(other), name); });
        const std::string_view sizeText
            = StripBlanks(std::string_view(*first).substr(name.size() + 1));
        const std::optional<long long> written = ParseDecimal(sizeText);
        // A size text that is not a number falls back to the longest line. Repeated names share
        // the first entry's size: "A=5" and "a=9" both give 5.
        const long long size = written.value_or(static_cast<long long>(longest));

        const std::string fieldName(StripBlanks(name));
        if (fieldName.empty())
            throw EDatabaseError(std::string(NeedsNameMessage));
        if (!d->DuplicateNames && std::any_of(defs.begin(), defs.end(), [&](const TFieldDef& def) {
                return EqualsIgnoreCase(def.Name, fieldName);
            }))
            throw DuplicateName(fieldName);
        // A definition holds 16 bits: a size beyond that is refused rather than wrapped.
        const bool lineSize = written && fromLines[static_cast<std::size_t>(first - entries.begin())];
        // With a line of 100000 bytes, "Note" is accepted at that size but "Note=100000" is
        // refused. A size of 0 is allowed.
        if (size < 0 || size > (lineSize ? MaxLineFieldSize : MaxFieldSize))
            throw SizeOutOfRange(d->FullPath, fieldName, std::string(sizeText));
        defs.push_back(
            { fieldName, static_cast<std::uint32_t>(size), static_cast<int>(defs.size()) + 1 });
    }
}

int TLineDataSet::LineCount() const
{
    return static_cast<int>(d->Lines.Count());
}
std::string_view TLineDataSet::Line(int index) const
{
    return d->Lines.Line(static_cast<std::size_t>(index));
}
void TLineDataSet::AddFirstLine(std::string line)
{
    d->Lines.Insert(0, std::move(line), 1);
}

// ---- Records -------------------------------------------------------------------------------

// The base reads a fixed-width line: each field takes the bytes of its slot.
void TLineDataSet::LineToRecord(std::string_view line, TRecordBuffer& record) const
{
    // A zero byte ends the line; without one, find gives npos and the whole line is kept.
    line = line.substr(0, line.find('\0'));
    std::size_t slot = 0;
    // With sizes 5 and 10 and a line of 8 bytes, the first field takes 5 bytes and the second the
    // 3 that remain. Fields beyond the end of the line stay as the caller's Reset left them.
    for (int k = 0; k < record.FieldCount() && slot < line.size(); ++k) {
        const std::size_t size = d->Defs[static_cast<std::size_t>(k)].Size;
        record.SetView(k, line.substr(slot, size));
        slot += size;
    }
}

std::string TLineDataSet::RecordToLine(const TRecordBuffer& record) const
{
    std::string line;
    // Stops at the first null field, as a fixed-width line cannot mark a null between two values;
    // fields after it are not written.
    for (int k = 0; k < record.FieldCount() && !record.IsNull(k); ++k) {
        const TValueCodec* codec = d->FieldCodecs[static_cast<std::size_t>(k)];
        std::string value = codec ? StoredText(record, k) : std::string(record.Value(k));
        // Padded or cut to its slot, so that the next field starts where LineToRecord looks for
        // it.
        value.resize(d->Defs[static_cast<std::size_t>(k)].Size, ' ');
        line += value;
    }
    return line;
}

std::string TLineDataSet::StoredText(const TRecordBuffer& record, int field) const
{
    if (record.IsNull(field))
        return {};
    const std::string_view value
        = d->KeepBlanks ? record.Value(field) : StripBlanks(record.Value(field));
    const TValueCodec* codec = d->FieldCodecs[static_cast<std::size_t>(field)];
    // An empty value is stored as empty instead of as the codec's form of nothing. Unless
    // KeepBlanks is set, the same holds for a value of blanks, stripped above.
    if (codec && !value.empty())
        return codec->Encode(value);
    return std::string(value);
}

void TLineDataSet::TPrivate::DecodeLine(std::string_view line, TRecordBuffer& record) const
{
    const int count = FieldCount();
    record.Reset(count, true);
    Owner.LineToRecord(line, record);
    // A value is never longer than its line: with no codec and every field at least as large as
    // the longest line, nothing is left to do.
    if (!AnyCodec && SmallestSize >= Lines.Longest())
        return;
    for (int k = 0; k < count; ++k) {
        const TValueCodec* codec = FieldCodecs[static_cast<std::size_t>(k)];
        if (codec && !record.Value(k).empty()) {
            std::string decoded = codec->Decode(StripBlanks(record.Value(k)));
            // The text is cut at its first zero byte, as lines are: "ab", a zero byte and "cd"
            // leave 2 bytes. Without one, npos is the larger number and the size stays.
            decoded.resize(std::min(decoded.size(), decoded.find('\0')));
            record.Storage(k) = std::move(decoded);
            record.Keep(k);
        }
        const std::size_t size = Defs[static_cast<std::size_t>(k)].Size;
        // Checked after decoding, because a codec's text can be longer than what is stored; this
        // is also why the shortcut above needs a table without codecs.
        if (record.Value(k).size() > size)
            record.Shorten(k, size);
    }
}

void TLineDataSet::TPrivate::DecodeInto(std::size_t line, TDecoded& cache) const
{
    // Marked as holding no line first: if decoding throws, the cache does not pass off a
    // half-filled record as a valid one.
    cache.Line = std::numeric_limits<std::size_t>::max();
    DecodeLine(Lines.Line(line), cache.Record);
    cache.Line = line;
    cache.Version = Version;
}

void TLineDataSet::TPrivate::PadText(std::string_view value, int field, std::string& text) const
{
    // Without trimming a value reads as its whole slot: padded with spaces to the field's size.
    text.assign(value);
    // Only ever lengthens: "abc" in a field of 5 gets two spaces, while a value longer than the
    // field keeps its size.
    text.resize(
        std::max<std::size_t>(value.size(), Defs[static_cast<std::size_t>(field)].Size), ' ');
}

// ---- Fields --------------------------------------------------------------------------------

const TFieldDefs& TLineDataSet::FieldDefs() const
{
    return d->Defs;
}
void TLineDataSet::FieldIndexError(int index)
{
    throw std::out_of_range("Field index " + std::to_string(index) + " out of range");
}

TField* TLineDataSet::FindField(std::string_view name)
{
    for (auto& field : FFields)
        if (EqualsIgnoreCase(field->FieldName(), name))
            return field.get();
    return nullptr;
}

TField& TLineDataSet::FieldByName(std::string_view name)
{
    if (TField* field = FindField(name))
        return *field;
    throw FieldNotFound(d->Name, name);
}

bool TLineDataSet::Modified() const
{
    return d->Modified;
}
bool TLineDataSet::CanModify() const
{
    // Apart from being open, these are the conditions under which Close writes the file, so no
    // edit is accepted that closing would drop.
    return d->Active() && !d->ReadOnly && !d->Converted;
}

// ---- Rows for views ------------------------------------------------------------------------

int TLineDataSet::RowCount() const
{
    // A record being inserted counts as a row before it is posted, at the place CurrentRow gives.
    return d->RecordCount() + (d->State == TDataSetState::dsInsert ? 1 : 0);
}

int TLineDataSet::CurrentRow() const
{
    return d->State == TDataSetState::dsInsert ? d->InsertPos : d->Cur;
}

const TRecordBuffer* TLineDataSet::TPrivate::RowRecord(int row) const
{
    if (row < 0 || row >= Owner.RowCount())
        throw std::out_of_range("Row " + std::to_string(row) + " out of range");
    // The inserted row pushes down those after it. With InsertPos 2, row 1 is record 1, row 2 is
    // the pending record and row 3 is record 2.
    if (State == TDataSetState::dsInsert) {
        if (row == InsertPos)
            return &Pending;
        if (row > InsertPos)
            --row;
    } else if (State == TDataSetState::dsEdit && row == Cur) {
        return &Pending;
    }
    // Decoded through the cache for rows, so use the result before asking for another row.
    return &Decoded(LineOf(row), Row);
}

std::string TLineDataSet::RowValue(int row, int field) const
{
    if (field < 0 || field >= d->FieldCount())
        throw std::out_of_range("Field index " + std::to_string(field) + " out of range");
    std::string text;
    d->FieldText(d->RowRecord(row), field, text);
    return text;
}

bool TLineDataSet::RowIsNull(int row, int field) const
{
    if (field < 0 || field >= d->FieldCount())
        throw std::out_of_range("Field index " + std::to_string(field) + " out of range");
    return d->RowRecord(row)->IsNull(field);
}

// ---- Maintenance ---------------------------------------------------------------------------

void TLineDataSet::TPrivate::Reposition(std::int32_t id, int fallback)
{
    const int count = RecordCount();
    // Used when the line with this id is gone: a fallback of 10 with 8 records left gives 7, and
    // an empty table gives -1.
    Cur = std::min(fallback, count - 1);
    for (int record = 0; record < count; ++record)
        if (Lines.Id(LineOf(record)) == id) {
            Cur = record;
            break;
        }
    Bof = Eof = count == 0;
}

void TLineDataSet::RemoveBlankRecords()
{
    d->CheckBrowseMode();
    d->CheckCanModify();
    // The line's id is noted before the removal, because record numbers shift while ids stay with
    // their lines.
    const std::int32_t current = d->Cur >= 0 ? d->Lines.Id(d->LineOf(d->Cur)) : 0;
    const auto offset = static_cast<std::size_t>(d->DataOffset);
    // Lines before the first record are kept even when blank; removing them would shift the line
    // of names and the start of the records.
    d->Lines.EraseUnless(
        [&](std::size_t line) { return line < offset || !IsBlank(d->Lines.Line(line)); });
    // The file itself is written at close, unlike in RemoveExtraColumns, which writes it at once.
    d->SaveChanges = true;
    d->Changed();
    d->Reposition(current, d->Cur);
    d->Notify([](TDataObserver& o) { o.DataChanged(); });
}

void TLineDataSet::RemoveExtraColumns()
{
    d->CheckBrowseMode();
    d->CheckCanModify();
    // The header line stays as read: as a record it would be cut to the field sizes, run through
    // a column codec, and lose the names that follow a blank one.
    TRecordBuffer record;
    const auto offset = static_cast<std::size_t>(d->DataOffset);
    const bool rebuilt = d->Lines.Rewrite([&](std::size_t line, std::string& text) {
        if (line < offset) {
            text.assign(d->Lines.Line(line));
            return;
        }
        // The record holds only the defined fields, so writing it back drops whatever the line had
        // beyond them.
        d->DecodeLine(d->Lines.Line(line), record);
        text = RecordToLine(record);
    });
    if (!rebuilt)
        throw std::bad_alloc();
    // Set before the write and cleared only after it succeeds, so that after a failure here Close
    // tries again.
    d->SaveChanges = true;
    d->Changed();
    d->Notify([](TDataObserver& o) { o.DataChanged(); });
    if (!d->WriteFile(d->FileName))
        throw UnableToCreate(FullPath(d->FileName));
    d->SaveChanges = false;
}

void TLineDataSet::SaveFileAs(const std::string& fileName)
{
    d->CheckActive();
    // Stored values waiting for their codec's form get it now, so they do not reach the new file
    // as they were read.
    d->RewriteMarkedLines();
    if (!d->WriteFile(fileName))
        throw UnableToCreate(FullPath(fileName));
    // The name is taken over only once the write has succeeded; a failure leaves the table tied to
    // its former file. From here on, Close writes later changes to the new one.
    d->FileName = fileName;
    d->SaveChanges = false;
}
