#pragma once

// The in-memory table over a delimited text file: the whole file is held as a list of lines,
// the first line may name the columns, and a line is decoded into a record image only when a
// record is visited. Changes are made in memory and written back when the table closes.

#include "database_error.h"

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

struct TFieldDef {
    std::string Name;
    std::uint16_t Size = 0; // bytes
    int FieldNo = 0; // 1-based position
};

// Kept as a named type: "Duplicate name '%s' in TFieldDefs" names it.
using TFieldDefs = std::vector<TFieldDef>;

// One column of the open table, bound to the current record.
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

    // The current record's value; empty text when null or when there is no current record.
    std::string AsString() const;
    // Allowed in edit or insert state only; the value is cut to the field's size.
    void SetAsString(std::string_view value);
    // Throws EConvertError ("\"%s\" is an invalid integer") when the text is not a decimal integer.
    int AsInteger() const;
    void SetAsInteger(int value);
    bool IsNull() const;

private:
    TLineDataSet& FDataSet;
    std::string FName;
    int FSize;
    int FIndex;
    bool FReadOnly = false;
};

// What attached views (grid, edits, drop-down list, navigator) are told. None of these is sent
// while DisableControls holds; the table's own events still fire.
class TDataObserver {
public:
    virtual ~TDataObserver() = default;
    virtual void StateChanged() { }
    // The records around the current one were rebuilt (First, Last, Insert, Append, Post, Cancel,
    // Delete, Refresh, Open, Close).
    virtual void DataChanged() { }
    // Next, Prior or MoveBy moved the cursor by this many records.
    virtual void Scrolled(int /*distance*/) { }
    // The current record was put into edit state.
    virtual void RecordChanged() { }
    virtual void FieldChanged(TField& /*field*/) { }
    // The set of fields changed (open, close).
    virtual void LayoutChanged() { }
    // Start of Post: store what the user typed but did not store yet.
    virtual void WritePendingInput() { }
    // Before Post, Cancel, Delete and every operation that settles a pending record.
    virtual void Settle() { }
    // The table is being destroyed: forget it.
    virtual void DataSetDestroying() { }
};

// Converts one column's values between the form stored in the file and the form the records
// hold (used to keep passwords out of the file in the clear).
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

    TLineDataSet();
    // Closes the table (writing a changed file) without BeforeClose/AfterClose.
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
    const std::vector<std::string>& Schema() const;
    void SetSchema(std::vector<std::string> schema);
    // Applies to the column of this name (ignoring ASCII case) at every open; null removes it.
    void SetColumnCodec(std::string columnName, std::shared_ptr<const TValueCodec> codec);

    // Life.
    void Open();
    void Close();
    bool Active() const;
    void SetActive(bool value);
    TDataSetState State() const;

    // Cursor.
    void First();
    void Last();
    void Next();
    void Prior();
    // Moves by a number of records with one BeforeScroll/AfterScroll pair; returns the distance
    // actually moved.
    int MoveBy(int distance);
    bool Bof() const;
    bool Eof() const;
    bool IsEmpty() const;
    int RecordCount() const;
    int RecNo() const;
    int GetBookmark() const;
    void GotoBookmark(int bookmark);

    // Fields.
    const TFieldDefs& FieldDefs() const;
    int FieldCount() const;
    TField& Fields(int index);
    TField& FieldByName(std::string_view name);
    TField* FindField(std::string_view name);
    bool Modified() const;
    bool CanModify() const;

    // Editing.
    void Insert();
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void Refresh();

    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const;

    // Maintenance operations.
    void RemoveBlankRecords();
    void RemoveExtraColumns();
    void SaveFileAs(const std::string& fileName);

    // Attached views.
    void AddObserver(TDataObserver* observer);
    void RemoveObserver(TDataObserver* observer);

    // Row access for views: reads any row without moving the cursor, decoding only that row and
    // firing no event. Rows are the records in table order plus, in insert state, the pending
    // new record at its position. A row in edit or insert state shows its unposted values.
    int RowCount() const;
    // The current record's row, or -1 when there is none.
    int CurrentRow() const;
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
    // record image and an image's first record-size bytes are its line.
    virtual void InternalInitFieldDefs();
    virtual bool IsRecordLine(int lineIndex) const;
    virtual void LineToRecord(std::string_view line, char* image) const;
    virtual std::string RecordToLine(const char* image) const;

    struct TPrivate;
    std::unique_ptr<TPrivate> d;

    friend class TField;
};

class TCsvDataSet : public TLineDataSet {
public:
    TCsvDataSet();

    char Delimiter() const;
    void SetDelimiter(char delimiter);
    bool FirstLineAsSchema() const;
    void SetFirstLineAsSchema(bool value);
    // May change while the table is open.
    bool AllowMultiLine() const;
    void SetAllowMultiLine(bool value);

protected:
    void InternalInitFieldDefs() override;
    bool IsRecordLine(int lineIndex) const override;
    void LineToRecord(std::string_view line, char* image) const override;
    std::string RecordToLine(const char* image) const override;
};
