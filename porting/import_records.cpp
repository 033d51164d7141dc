/*
 * Gives two sources of records one interface: an open table and a stream that reads a file in
 * pieces. Both classes are thin adapters that forward to the object they were built on and keep no
 * position of their own, so moving through the interface moves the cursor of that object, and
 * anyone else using it sees the move.
 */
#include "porting/import_records.h"

#include "table/csv_dataset.h"
#include "table/record_stream.h"

namespace porting {

namespace {

class TTableRecords : public ImportRecords {
public:
    explicit TTableRecords(TLineDataSet& table)
        : FTable(table)
    {
    }
    long long Count() override { return FTable.RecordCount(); }
    bool GoTo(long long record) override
    {
        // Checked before the cursor is touched, so a refused record leaves the current one in
        // place. Records count from 1 and the move starts at the first: record 4 is First and then
        // three steps.
        if (record < 1 || record > FTable.RecordCount())
            return false;
        FTable.First();
        FTable.MoveBy(static_cast<int>(record - 1));
        return true;
    }
    bool Next() override
    {
        FTable.Next();
        return !FTable.Eof();
    }
    TLineDataSet& Table() override { return FTable; }
    int HeaderFileLine() override { return FTable.HeaderFileLine(); }
    TTextEncoding Encoding() override
    {
        // Only a CSV table tells which encoding it was read in; another kind of table is reported
        // as UTF-8, and below as having no byte-order mark.
        const auto* csv = dynamic_cast<const TCsvDataSet*>(&FTable);
        return csv ? csv->EncodingRead().Encoding : TTextEncoding::Utf8;
    }
    std::string FileName() override { return FTable.FileName(); }
    std::string HeaderBytes() override { return FTable.HeaderBytes(); }
    bool ByteOrderMark() override
    {
        const auto* csv = dynamic_cast<const TCsvDataSet*>(&FTable);
        return csv && csv->EncodingRead().ByteOrderMark;
    }

private:
    // Borrowed, not owned: the table must outlive this object. The same holds for the stream in
    // TStreamRecords.
    TLineDataSet& FTable;
};

class TStreamRecords : public ImportRecords {
public:
    explicit TStreamRecords(TRecordStream& stream)
        : FStream(stream)
    {
    }
    long long Count() override { return FStream.RecordCount(); }
    bool GoTo(long long record) override { return FStream.GoTo(record); }
    bool Next() override { return FStream.Next(); }
    TLineDataSet& Table() override { return FStream.Table(); }
    int HeaderFileLine() override { return FStream.HeaderFileLine(); }
    TTextEncoding Encoding() override { return FStream.EncodingRead().Encoding; }
    std::string FileName() override { return FStream.Table().FileName(); }
    std::string HeaderBytes() override { return FStream.HeaderBytes(); }
    bool ByteOrderMark() override { return FStream.EncodingRead().ByteOrderMark; }

private:
    TRecordStream& FStream;
};

} // namespace

std::unique_ptr<ImportRecords> TableRecords(TLineDataSet& table)
{
    return std::make_unique<TTableRecords>(table);
}

std::unique_ptr<ImportRecords> StreamRecords(TRecordStream& stream)
{
    return std::make_unique<TStreamRecords>(stream);
}

} // namespace porting
