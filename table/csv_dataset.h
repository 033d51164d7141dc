#pragma once

// The in-memory table over a delimited text file: the whole file is held as a list of lines,
// the first line may name the columns, and a line is decoded into a record only when a record
// is visited. Changes are made in memory and written back when the table closes.
//
// Failures are exceptions: EDatabaseError for every table error, EConvertError for a text that
// is not an integer. Messages marked "prefixed" below begin with the table's name and " : "
// when the table has a name.

#include "table/database_error.h"
#include "table/file_shape.h"
#include "table/source_check.h"
#include "table/text_encoding.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// The answer of an error event (OnPostError, OnEditError, OnDeleteError).
enum class TDataAction { daFail, daAbort, daRetry };

class TLineDataSet;
class TRecordBuffer;

struct TFieldDef {
    std::string Name;
    // Bytes: a size written in the schema holds 0 to 65535; one taken from the file's longest
    // line may be larger.
    std::uint32_t Size = 0;
    int FieldNo = 0; // 1-based position
};

// Open stopped by its progress callback; the table stays closed.
class EOpenCancelled : public EDatabaseError {
public:
    EOpenCancelled()
        : EDatabaseError("Opening cancelled")
    {
    }
};

// Kept as a named type: "Duplicate name '%s' in TFieldDefs" names it.
using TFieldDefs = std::vector<TFieldDef>;

// One column of the open table, bound to the current record. Field objects live from Open to
// Close; a reference kept past Close dangles.
class TField {
public:
    TField(TLineDataSet& dataSet, const TFieldDef& def, int index);

    const std::string& FieldName() const { return FName; }
    const std::string& DisplayName() const { return FName; }
    int Size() const { return FSize; }
    int FieldNo() const { return FIndex + 1; }
    int Index() const { return FIndex; }
    TLineDataSet& DataSet() const { return FDataSet; }

    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }

    // The current record's value (in edit or insert state the unposted one); empty text when
    // null or when there is no current record. With TrimSpace trailing spaces are removed,
    // without it the value is padded with spaces to the field's size.
    // The text is held by this field and reused, so a walk over many records allocates nothing:
    // the reference is valid until the next AsString or AsInteger of this same field, a move of
    // the cursor, any change to the table, or Close. Copy it (auto text = field.AsString()) to
    // keep the value longer. Reading other fields leaves it alone.
    const std::string& AsString() const;
    // The same value as a view, without a copy when TrimSpace holds (a view of the file's
    // bytes or of the record): valid until the next move of the cursor, any change to the
    // table, or Close. Without TrimSpace it is AsString's text, valid as long as that is.
    std::string_view AsStringView() const;
    // Allowed in edit or insert state only. The value is cut at a zero byte and to the field's
    // size; Modified becomes true and the views are told. Throws EDatabaseError: "Field %s
    // cannot be modified, it is read-only." for a read-only field, or (prefixed) "Operation not
    // allowed, dataset "%s" is not in an edit or insert state.".
    void SetAsString(std::string_view value);
    // AsString as a decimal integer (an optional sign and digits, nothing else). Throws
    // EConvertError ("\"%s\" is an invalid integer") otherwise, empty text included.
    int AsInteger() const;
    // Assigns the decimal text; throws as SetAsString.
    void SetAsInteger(int value);
    // True when the field has no value: a field of a new record that no assignment reached,
    // or any field when the table has no current record.
    bool IsNull() const;

private:
    TLineDataSet& FDataSet;
    std::string FName;
    int FSize;
    int FIndex;
    bool FReadOnly = false;
    mutable std::string FText; // what AsString returned last
};

// What attached views (grid, edits, drop-down list, navigator) are told. None of these is sent
// while DisableControls holds; the table's own events still fire. An observer may remove itself
// from within a notification.
class TDataObserver {
public:
    virtual ~TDataObserver() = default;
    virtual void StateChanged() { }
    // The records around the current one were rebuilt (First, Last, Insert, Append, Post, Cancel,
    // Delete, Refresh, GotoBookmark, Open, Close, RemoveBlankRecords, RemoveExtraColumns).
    virtual void DataChanged() { }
    // Next, Prior or MoveBy moved the cursor by this many records.
    virtual void Scrolled(int /*distance*/) { }
    // The current record was put into edit state.
    virtual void RecordChanged() { }
    virtual void FieldChanged(TField& /*field*/) { }
    // The set of fields changed (open, close).
    virtual void LayoutChanged() { }
    // Start of Post, and of a move that settles a pending record: store what the user typed but
    // did not store yet.
    virtual void WritePendingInput() { }
    // Before Post, Cancel, Delete and every operation that settles a pending record.
    virtual void Settle() { }
    // The table is being destroyed: forget it. Sent even while DisableControls holds.
    virtual void DataSetDestroying() { }
};

// Converts one column's values between the form stored in the file and the form the records
// hold (used to keep passwords out of the file in the clear). The table hands Decode and
// NeedsRewrite the stored text with blanks (bytes 0 to 32) stripped at both ends, and Encode
// the record's value stripped the same way. Empty text is neither encoded nor decoded. An
// exception from Encode fails the Post (or the Close, which then writes nothing).
class TValueCodec {
public:
    virtual ~TValueCodec() = default;
    // Stored text to record value.
    virtual std::string Decode(std::string_view stored) const = 0;
    // Record value to stored text.
    virtual std::string Encode(std::string_view value) const = 0;
    // True when a stored text must be rewritten the next time the file is written (for
    // instance a value found in the clear); such a table writes its file at close.
    virtual bool NeedsRewrite(std::string_view stored) const = 0;
};

class TLineDataSet {
public:
    using TDataSetNotifyEvent = std::function<void(TLineDataSet&)>;
    using TDataSetErrorEvent = std::function<TDataAction(TLineDataSet&, const EDatabaseError&)>;
    using TOpenProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

    TLineDataSet();
    // Tells the observers DataSetDestroying, then closes the table (writing a changed file)
    // without BeforeClose/AfterClose. A destructor cannot report a failed write: call Close
    // first where that matters.
    virtual ~TLineDataSet();
    TLineDataSet(const TLineDataSet&) = delete;
    TLineDataSet& operator=(const TLineDataSet&) = delete;

    // Settings. All but AllowMultiLine throw "Operation cannot be performed on an active
    // dataset" while the table is open.
    const std::string& Name() const;
    void SetName(std::string name);
    const std::string& FileName() const;
    void SetFileName(std::string fileName);
    bool FileMustExist() const;
    void SetFileMustExist(bool value);
    bool ReadOnly() const;
    void SetReadOnly(bool value);
    bool TrimSpace() const;
    void SetTrimSpace(bool value);
    // Values as the file has them (off by default): the blanks before an unquoted value are
    // kept, and no trailing space is removed nor any padding added, whatever TrimSpace says; the
    // values are also written back so. Throws while the table is open.
    bool KeepBlanks() const;
    void SetKeepBlanks(bool value);
    // The least size in bytes of a field whose size the schema does not give, which is
    // otherwise the byte length of the file's longest line (0, the default: that length
    // alone). For a table whose values are typed in, where the lines in the file say nothing
    // of what comes next.
    std::uint16_t MinFieldSize() const;
    void SetMinFieldSize(std::uint16_t bytes);
    const std::vector<std::string>& Schema() const;
    void SetSchema(std::vector<std::string> schema);
    // Applies to the column of this name (ignoring ASCII case) at every open; null removes it.
    // When at open a data line holds a stored value for which the codec's NeedsRewrite is true,
    // the file is written at close, that line rebuilt from its record (line to record to line).
    void SetColumnCodec(std::string columnName, std::shared_ptr<const TValueCodec> codec);
    // Told while a table opens how much of the work is done (done of total, in bytes); when it
    // returns false the open stops and throws EOpenCancelled. Called on the opening thread.
    // May be set at any time.
    void SetOpenProgress(TOpenProgress progress);

    // Life.
    // Opens a closed table: BeforeOpen, load, AfterOpen, AfterScroll when there is a record.
    // Throws EDatabaseError: "Unable to open file "%s"", "Unable to create file "%s"" (when
    // the file need not exist and cannot be created), a field definition error, or a size
    // written in the schema outside 0 to 65535 (naming the file and the size). After a failure
    // the table is closed.
    void Open();
    // Opening in two steps, so that a large file can be read on another thread while the table
    // stays as it is: PrepareOpen reads fileName in the encoding given, with this table's other
    // settings and its first line taken as the column names, telling progress (when set) as
    // SetOpenProgress's callback; it touches nothing of the table, so it may run on any thread
    // while no setting changes. Open(prepared), on the table's thread, then opens the closed
    // table over those lines as Open would over its file (FileName should name that file), and
    // the encoding of the preparation becomes the table's setting. PrepareOpen throws "Unable to
    // open file "%s"" or EOpenCancelled; Open(prepared) throws as Open.
    struct TPreparedFile;
    // With a shape, the file is read in that shape instead, and Open(prepared) makes the shape
    // the table's setting as it does the encoding.
    std::shared_ptr<TPreparedFile> PrepareOpen(const std::string& fileName, TTextEncoding encoding,
        const TOpenProgress& progress = {}, const TFileShape* shape = nullptr) const;
    void Open(std::shared_ptr<TPreparedFile> prepared);
    // Closes an open table (BeforeClose, AfterClose), dropping a pending edit, and writes the
    // file when it was changed and the table is not read-only. The file is written through a
    // temporary file in its folder that then replaces it. Throws EDatabaseError "Unable to
    // create file "%s"" when that fails: the table is closed all the same, AfterClose does not
    // fire and the file is left as it was.
    void Close();
    bool Active() const;
    void SetActive(bool value);
    TDataSetState State() const;

    // Cursor. Moves settle a pending record first (posted when Modified, else cancelled) and
    // throw "Operation cannot be performed on an inactive dataset" on a closed table.
    void First();
    void Last();
    void Next();
    void Prior();
    // Moves by a number of records with one BeforeScroll/AfterScroll pair (as Next and Prior do,
    // refused at EOF or BOF in the direction of the move); returns the distance actually moved.
    // MoveBy(0) does nothing.
    int MoveBy(int distance);
    bool Bof() const;
    bool Eof() const;
    // True when there is no record; false while a new record is being inserted.
    bool IsEmpty() const;
    int RecordCount() const;
    // The current record's identity number (its line number at open, the header counted; a
    // later record gets the next number), -1 when there is none or in insert state.
    int RecNo() const;
    // The line of the file (from 1, the header line counted) on which the current record
    // starts, as a text editor numbers it; -1 when there is no current record or in insert
    // state.
    int FileLine() const;
    // The line of the file (from 1) that names the columns, 0 when none does or the table is
    // closed.
    int HeaderFileLine() const;
    // The bytes the table read for the current record (UTF-8 once a file is converted), with
    // the line break that ended them (see TLineList::LineWithBreak); empty when there is no
    // current record or in insert state. HeaderBytes is the same for the line of names.
    std::string RecordBytes() const;
    std::string HeaderBytes() const;
    int GetBookmark() const;
    // Throws "Bookmark not found" when no record has that identity number.
    void GotoBookmark(int bookmark);

    // Fields.
    // The definitions of the last open (kept after Close).
    const TFieldDefs& FieldDefs() const;
    int FieldCount() const { return static_cast<int>(FFields.size()); }
    // Throws std::out_of_range for an index outside 0 to FieldCount() - 1.
    TField& Fields(int index)
    {
        if (index < 0 || index >= FieldCount())
            FieldIndexError(index);
        return *FFields[static_cast<std::size_t>(index)];
    }
    // First field of that name ignoring ASCII case. Throws (prefixed) "Field not found : "%s"".
    TField& FieldByName(std::string_view name);
    TField* FindField(std::string_view name);
    bool Modified() const;
    bool CanModify() const;

    // Editing. Insert, Append and Edit throw (prefixed) "Dataset is read-only." on a read-only
    // table; Post throws (prefixed) "Operation not allowed, dataset "%s" is not in an edit or
    // insert state."; Delete throws (prefixed) "Dataset is read-only." or "The dataset is
    // empty". Edit does nothing in edit or insert state and acts as Append on an empty table.
    // Cancel does nothing outside edit and insert state. Delete cancels an insertion.
    void Insert();
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Re-decodes the records from the lines in memory (the file is not read again).
    void Refresh();

    // While disabled, views receive no notification; EnableControls at the last level tells
    // them of a state change (if the state differs) and of a data change (or layout change).
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const;

    // Maintenance operations. They throw the inactive message on a closed table; the first two
    // settle a pending record and throw "Dataset is read-only." on a read-only table.
    // Deletes every data line made only of bytes 0 to 32; the file is written at close.
    void RemoveBlankRecords();
    // Rewrites every data line from its record (values beyond the last field disappear) and
    // writes the file at once. The header line stays as read.
    void RemoveExtraColumns();
    // Writes the lines to fileName, which becomes FileName; the changes count as saved.
    // Throws "Unable to create file "%s"" when the file cannot be written.
    void SaveFileAs(const std::string& fileName);

    // Attached views.
    void AddObserver(TDataObserver* observer);
    void RemoveObserver(TDataObserver* observer);

    // Row access for views: reads any row without moving the cursor, decoding only that row and
    // firing no event. Rows are the records in table order plus, in insert state, the pending
    // new record at its position. A row in edit or insert state shows its unposted values.
    // RowValue and RowIsNull throw std::out_of_range for a row or field that does not exist.
    int RowCount() const;
    // The current record's row, or -1 when there is none.
    int CurrentRow() const;
    // The value as AsString would read it on that row.
    std::string RowValue(int row, int field) const;
    bool RowIsNull(int row, int field) const;

    // Events.
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, OnNewRecord;
    TDataSetNotifyEvent BeforeEdit, AfterEdit, BeforePost, AfterPost;
    TDataSetNotifyEvent BeforeCancel, AfterCancel, BeforeDelete, AfterDelete;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

protected:
    // Overridden by the delimited dialect. The base reads a fixed-width file: a line is its own
    // record image, field k taking the bytes of its slot (the sum of the sizes before it, then
    // its size), and a record is written back as its slots padded with spaces.

    // Derives the field definitions from Schema (and, in a dialect, Schema from the file).
    // Throws EDatabaseError ("Field needs a name", "Duplicate name '%s' in TFieldDefs", or a
    // size outside 0 to 65535).
    virtual void InternalInitFieldDefs();
    // Gives the fields of a record (reset to empty text beforehand) their text as stored in the
    // line, before the column codec and the cut to the field's size, which the caller applies.
    // A value may view the line's bytes: the line outlives the record's use.
    virtual void LineToRecord(std::string_view line, TRecordBuffer& record) const;
    // The line that stores the record. Values come from StoredText, which encodes a column
    // that has a codec.
    virtual std::string RecordToLine(const TRecordBuffer& record) const;

    // For the dialects.
    // Throws "Operation cannot be performed on an active dataset" while the table is open.
    void CheckInactive() const;
    // The shape of the file: the lines skipped before the line of names (when there is one)
    // and where the records begin.
    TFileShape ShapeSetting() const;
    void SetShapeSetting(const TFileShape& shape);
    // The record's value of a field as the file stores it: empty when null, blanks (bytes 0 to
    // 32) stripped at both ends unless KeepBlanks, encoded when the column has a codec.
    std::string StoredText(const TRecordBuffer& record, int field) const;
    // The lines in memory while the table opens (the header line included).
    int LineCount() const;
    std::string_view Line(int index) const;
    // Puts a line in front of all others, as a first line that is not a change to the file.
    void AddFirstLine(std::string line);
    // Whether lines read as one record (see TCsvDataSet::QuotedLineBreaks) make one in a file
    // of that shape: the base takes them all. header is the line of column names, empty when
    // there is none. May be called on another thread (PrepareOpen).
    virtual bool AcceptJoinedLines(
        std::string_view /*header*/, std::string_view /*joined*/, const TFileShape& /*shape*/) const
    {
        return true;
    }
    // What the destructor does; a dialect's destructor calls it first, since closing may need
    // the dialect's LineToRecord and RecordToLine.
    void CloseForDestruction() noexcept;

    struct TPrivate;
    std::unique_ptr<TPrivate> d;

    friend class TField;
    friend class TRecordStream;

private:
    [[noreturn]] static void FieldIndexError(int index);
    // The field objects while the table is open; held here so that a walk's Fields(i) is inline.
    std::vector<std::unique_ptr<TField>> FFields;
};

class TCsvDataSet : public TLineDataSet {
public:
    TCsvDataSet();
    // As the base's: observers told, the table closed, a changed file written.
    ~TCsvDataSet() override;

    // Throw "Operation cannot be performed on an active dataset" while the table is open.
    char Delimiter() const;
    void SetDelimiter(char delimiter);
    // The quote character: '"' by default, rowferry::table::NoQuote when values are never
    // quoted.
    char Quote() const;
    void SetQuote(char quote);
    bool FirstLineAsSchema() const;
    void SetFirstLineAsSchema(bool value);
    // Lines before the line of column names (or before the first record when there is none)
    // that are neither: a title, a note, blank lines. They stay in the file as they are.
    int SkipLines() const;
    void SetSkipLines(int lines);
    // The four settings above at once.
    TFileShape Shape() const;
    void SetShape(const TFileShape& shape);
    // The name of a column the line of names leaves without one (empty or blanks), and of every
    // column when there is no such line and Schema is empty: this text and the column's
    // position from 1. "Field" by default.
    const std::string& UnnamedColumnPrefix() const;
    void SetUnnamedColumnPrefix(std::string prefix);
    // A name that the line of names gives twice (ignoring ASCII case) is kept twice instead of
    // failing the open; FieldByName finds the first. Off by default.
    bool AllowDuplicateNames() const;
    void SetAllowDuplicateNames(bool value);
    // May change while the table is open.
    bool AllowMultiLine() const;
    void SetAllowMultiLine(bool value);
    // Reading a file as people's tools write it (off by default): a quoted value may span lines
    // (its CR and LF bytes kept; the record counts as one), a quote that opens a value and is
    // not closed on a later line so that the lines make a record of no more values than
    // there are columns (at most 1000 lines, 65535 bytes) is a stray one whose value ends at its
    // own line's end, and a final 0x1A byte is an end-of-file mark. Lines without an open quote
    // read as without it. Takes effect at the next open; throws while the table is open.
    bool QuotedLineBreaks() const;
    void SetQuotedLineBreaks(bool value);
    // Lines with nothing between their breaks, after the lines skipped and the line of names,
    // are no records (off by default): they are left out at open, the records and the file lines
    // of the others stay as they are, and CheckRecords says where they were (EmptyLines). Such
    // lines are not written back. Throws while the table is open.
    bool SkipEmptyLines() const;
    void SetSkipEmptyLines(bool value);
    // The encoding the file is read in (UTF-8 by default: the bytes as they are). Detect looks
    // at the file at every open (DetectEncoding). Any other than UTF-8 converts the file to
    // UTF-8 as it opens, and the table is then read-only (the file is never written back);
    // bytes that do not decode stay as they are and CheckRecords reports them. Throws while the
    // table is open (Open(prepared) sets it to the preparation's encoding).
    TTextEncoding Encoding() const;
    void SetEncoding(TTextEncoding encoding);
    // What the last open read the file as, with the evidence when it was detected.
    TEncodingDetection EncodingRead() const;

    // One pass over every record of the open table (the cursor does not move) that finds what
    // an import would trip over: see TSourceCheck. acceptName, when set, says whether a column
    // name is one the import takes. progress as for opening. Without formats the columns'
    // formats are not looked for (every one is then text).
    // The table is checked in parts of at least linesPerPart lines, one per core (up to four).
    TSourceCheck CheckRecords(const std::function<bool(std::string_view)>& acceptName = {},
        const TOpenProgress& progress = {}, bool formats = true,
        std::size_t linesPerPart = std::size_t { 1 } << 20) const;

protected:
    void InternalInitFieldDefs() override;
    void LineToRecord(std::string_view line, TRecordBuffer& record) const override;
    std::string RecordToLine(const TRecordBuffer& record) const override;

private:
    // With QuotedLineBreaks: lines joined into one record must make no more values than there
    // are columns (extra blank values aside).
    bool AcceptJoinedLines(
        std::string_view header, std::string_view joined, const TFileShape& shape) const override;

    bool FMultiLine = false;
    std::string FUnnamedPrefix = "Field";
};
