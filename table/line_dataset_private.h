#pragma once

// The state behind TLineDataSet, shared by the files that implement it.

#include "table/csv_dataset.h"
#include "table/line_list.h"
#include "table/record_buffer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TLineDataSet::TPreparedFile {
    TTextEncoding Encoding = TTextEncoding::Utf8;
    rowferry::table::TLineList Lines;
    std::optional<TFileShape> Shape; // read in this shape instead of the table's
};

struct TLineDataSet::TPrivate {
    explicit TPrivate(TLineDataSet& owner)
        : Owner(owner)
    {
    }

    TLineDataSet& Owner;

    // Settings.
    std::string Name;
    std::string FileName;
    bool FileMustExist = true;
    bool ReadOnly = false;
    bool TrimSpace = true;
    bool KeepBlanks = false;
    std::uint16_t MinFieldSize = 0;
    std::vector<std::string> Schema;
    std::vector<std::pair<std::string, std::shared_ptr<const TValueCodec>>> Codecs;
    int DataOffset = 0; // the first line that is a record: SkipLines, and one for the header
    TTextEncoding Encoding = TTextEncoding::Utf8;
    bool QuotedBreaks = false;
    bool SkipEmptyLines = false;
    char Delimiter = ',';
    char Quote = '"';
    bool HeaderLine = false;
    int SkipLines = 0;
    bool DuplicateNames = false; // of the line of names, kept
    TOpenProgress Progress;

    // The open table.
    rowferry::table::TLineList Lines;
    std::string FullPath; // of the file opened, for messages
    bool SaveChanges = false;
    // The file was converted as it was read: the table must never write it back.
    bool Converted = false;
    std::int32_t LastBookmark = 0;
    TFieldDefs Defs;
    std::vector<const TValueCodec*> FieldCodecs; // per field, null for most
    bool AnyCodec = false;
    std::size_t SmallestSize = 0; // of the fields
    TDataSetState State = TDataSetState::dsInactive;
    // The current record (index among the records), -1 when there is none. In insert state it
    // is the record that was current when the insertion began.
    int Cur = -1;
    bool Bof = true;
    bool Eof = true;
    bool Modified = false;
    bool Destroying = false;

    // The record in edit or insert state, and where an inserted one goes.
    TRecordBuffer Pending;
    int InsertPos = 0;
    bool InsertAppend = false;
    bool BofBeforeInsert = true;
    bool EofBeforeInsert = true;

    // Decoded lines, valid while Version is unchanged (every change of the lines bumps it).
    struct TDecoded {
        TRecordBuffer Record;
        std::size_t Line = std::numeric_limits<std::size_t>::max();
        std::uint64_t Version = 0;
    };
    mutable TDecoded Current;
    mutable TDecoded Row;
    std::uint64_t Version = 1;

    // Attached views.
    std::vector<TDataObserver*> Observers;
    int DisableCount = 0;
    TDataSetState DisableState = TDataSetState::dsInactive;
    bool DisableActive = false;
    std::uint64_t DisableLayout = 0;
    std::uint64_t Layout = 0; // bumped when the fields change

    bool Active() const { return State != TDataSetState::dsInactive; }
    bool Editing() const
    {
        return State == TDataSetState::dsEdit || State == TDataSetState::dsInsert;
    }
    int RecordCount() const
    {
        return Active() ? std::max(0, static_cast<int>(Lines.Count()) - DataOffset) : 0;
    }
    std::size_t LineOf(int record) const { return static_cast<std::size_t>(record + DataOffset); }
    int FieldCount() const { return static_cast<int>(Defs.size()); }

    void Fire(const TDataSetNotifyEvent& event)
    {
        if (event)
            event(Owner);
    }
    // Tells every attached view, unless controls are disabled.
    template <typename Call> void Notify(Call call)
    {
        if (DisableCount > 0 || Observers.empty())
            return;
        const std::vector<TDataObserver*> observers = Observers;
        for (TDataObserver* observer : observers)
            if (std::find(Observers.begin(), Observers.end(), observer) != Observers.end())
                call(*observer);
    }
    void Changed() { ++Version; }

    // Opening and closing.
    TFileShape Shape() const { return { Delimiter, Quote, HeaderLine, SkipLines }; }
    void SetShape(const TFileShape& shape)
    {
        Delimiter = shape.Delimiter;
        Quote = shape.Quote;
        HeaderLine = shape.Header;
        SkipLines = std::max(0, shape.SkipLines);
        DataOffset = SkipLines + (HeaderLine ? 1 : 0);
    }
    rowferry::table::TLoadOptions LoadOptions(
        const TFileShape& shape, TTextEncoding encoding, const TOpenProgress& progress) const;
    void Load(TPreparedFile* prepared);
    void BindCodecs();
    void MarkStoredValuesToRewrite();
    void RewriteMarkedLines();
    void ResetClosed();
    bool WriteFile(const std::string& fileName);

    // Records.
    void DecodeLine(std::string_view line, TRecordBuffer& record) const;
    void DecodeInto(std::size_t line, TDecoded& cache) const;
    // The walk reads every field of every record through these: kept inline.
    const TRecordBuffer& Decoded(std::size_t line, TDecoded& cache) const
    {
        if (cache.Line != line || cache.Version != Version)
            DecodeInto(line, cache);
        return cache.Record;
    }
    // The record the fields show: the pending one, the current one, or none.
    const TRecordBuffer* CurrentRecord() const
    {
        if (Editing())
            return &Pending;
        if (Active() && Cur >= 0)
            return &Decoded(LineOf(Cur), Current);
        return nullptr;
    }
    const TRecordBuffer* RowRecord(int row) const;
    // The field's text as AsString reads it, into text (whose capacity is reused).
    void FieldText(const TRecordBuffer* record, int field, std::string& text) const
    {
        if (!record || record->IsNull(field)) {
            text.clear();
            return;
        }
        std::string_view value = record->Value(field);
        if (KeepBlanks) {
            text.assign(value);
            return;
        }
        if (!TrimSpace) {
            PadText(value, field, text);
            return;
        }
        while (!value.empty() && value.back() == ' ')
            value.remove_suffix(1);
        // Measured on a walk over every field: clear and append cost less than assign (which
        // checks for overlap) or than copying over the old text when it is long enough.
        text.clear();
        text.append(value);
    }
    // As FieldText, as a view when no padding is needed.
    std::string_view FieldView(const TRecordBuffer* record, int field, std::string& text) const
    {
        if (!record || record->IsNull(field))
            return {};
        if (KeepBlanks)
            return record->Value(field);
        if (!TrimSpace) {
            PadText(record->Value(field), field, text);
            return text;
        }
        std::string_view value = record->Value(field);
        while (!value.empty() && value.back() == ' ')
            value.remove_suffix(1);
        return value;
    }
    void PadText(std::string_view value, int field, std::string& text) const;
    // Puts the cursor on the record with this identity number, or clamps it when it is gone.
    void Reposition(std::int32_t id, int fallback);

    // Checks.
    void CheckActive() const;
    void CheckCanModify() const;
    // Settles a pending record: posted when modified, otherwise cancelled. Inline for the walk:
    // browsing with no view attached there is nothing to settle and no one to tell.
    void CheckBrowseMode()
    {
        if (State != TDataSetState::dsBrowse || !Observers.empty())
            CheckAndSettle();
    }
    void CheckAndSettle();
    // Runs a step of Post, Edit or Delete, asking the error event what to do on a database
    // error. False when the event answered abort.
    template <typename Step> bool TryDoing(Step step, const TDataSetErrorEvent& onError)
    {
        for (;;) {
            try {
                step();
                return true;
            } catch (const EDatabaseError& error) {
                const TDataAction action = onError ? onError(Owner, error) : TDataAction::daFail;
                if (action == TDataAction::daFail)
                    throw;
                if (action == TDataAction::daAbort)
                    return false;
            }
        }
    }
    void SetState(TDataSetState state);
    void BeginInsert(bool append);
};
