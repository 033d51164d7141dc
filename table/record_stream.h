#pragma once

// A source file read in pieces of bounded size, for files larger than the memory they would
// take whole. The table given is opened over one piece of the file at a time: its lines, their
// joining over quoted line breaks, their numbering, the values of a record and the check are
// the table's own, exactly as they are when it opens the whole file; only the piece it holds is
// in memory. A piece begins at a record's start, so that no record is ever split between two.

#include "table/csv_dataset.h"
#include "table/file_access.h"
#include "table/line_list.h"
#include "table/source_check.h"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The file was written between the check and the reading of a piece: its records are no
// longer those checked. The message, in Italian, names the file.
class ESourceChanged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TRecordStream {
public:
    // Bytes of the file read at a time: a piece holds about as many, more when a record is
    // longer (a piece always holds whole records).
    static constexpr std::size_t DefaultPieceBytes = std::size_t { 8 } << 20;

    // table: closed, with the settings it would open its file with (file name, shape, schema,
    // encoding, QuotedLineBreaks...). From Check on it is open over a piece, read-only, until
    // the stream goes.
    explicit TRecordStream(TCsvDataSet& table, std::size_t pieceBytes = DefaultPieceBytes);
    // A second reader of the file another stream checked, over another table (closed), with
    // that stream's pieces: no pass of its own. The table is given the checked one's settings
    // and opened over the first piece. Throws ESourceChanged when the file was written since
    // the check, or what Open throws for the file.
    TRecordStream(TCsvDataSet& table, const TRecordStream& checked);
    ~TRecordStream();
    TRecordStream(const TRecordStream&) = delete;
    TRecordStream& operator=(const TRecordStream&) = delete;

    // Reads the whole file once, piece by piece: finds its encoding (when the table detects
    // it), where each piece begins, how many records there are, and checks them as
    // CheckRecords checks the whole file. Throws what Open throws for the file. The table is
    // then on the first record, its fields sized for the whole file. progress, when set, is
    // told after each piece how many of the file's bytes are read (of a compressed file's
    // content only that the work goes on: 0 of 1); when it returns false the check stops and
    // throws EOpenCancelled, the table closed.
    TSourceCheck Check(const std::function<bool(std::string_view)>& acceptName = {},
        bool formats = true, const TLineDataSet::TOpenProgress& progress = {});

    // Whether the piece after the one read is read meanwhile on another thread (the default),
    // for records walked in order; a reader that jumps (a grid) holds one piece only.
    void SetReadAhead(bool value) { FReadAhead = value; }

    long long RecordCount() const { return FRecords; }
    // Makes the record (from 1) the table's current one, reading its piece when needed; false
    // when there is no such record. Throws ESourceChanged when the file was written since the
    // check (and so does Next).
    bool GoTo(long long record);
    // The record after the current one; false when there is none (the table is then at EOF).
    bool Next();
    // The record (from 1) the table is on.
    long long Position() const;

    TCsvDataSet& Table() { return FTable; }
    // As the table's, for the file: its line of column names, what it was read as.
    int HeaderFileLine() const { return FHeaderLine; }
    // The line of column names as read, with its line break (TLineDataSet::HeaderBytes).
    const std::string& HeaderBytes() const { return FHeaderBytes; }
    TEncodingDetection EncodingRead() const;
    // How many pieces the file was read in.
    std::size_t PieceCount() const { return FMarks.size(); }
    // The first record (from 1) of a piece.
    long long PieceFirstRecord(std::size_t index) const { return FMarks[index].FirstRecord; }

private:
    // Where a piece begins.
    struct TMark {
        std::uint64_t Offset = 0; // in the file's bytes
        long long FirstRecord = 1;
        std::int64_t LinesBefore = 0; // file lines before it
    };
    // One pass over the file. With scan the bytes are only looked at for the encoding.
    TSourceCheck Pass(const std::function<bool(std::string_view)>& acceptName, bool formats,
        bool countInvalid);
    // Finds the pieces of the file for Pass, on a thread of its own, and hands them over.
    struct TPieceQueue;
    void SplitFile(TPieceQueue& queue, TEncodingDetection& invalid, bool countInvalid,
        const rowferry::table::TLoadOptions& firstOptions,
        rowferry::table::TLoadOptions& laterOptions, std::size_t headerIndex);
    // Opens the table over the piece in lines (the first piece in the file's own shape).
    void OpenPiece(rowferry::table::TLineList& lines, bool first);
    void ReadPiece(std::size_t index);
    [[noreturn]] void Changed() const;
    // Reads and splits a piece; touches nothing of the table, so it may run on another thread.
    rowferry::table::TLineList PreparePiece(
        std::size_t index, const rowferry::table::TLoadOptions& options) const;
    rowferry::table::TFileBytes Utf8(std::string_view raw) const;
    rowferry::table::TLoadOptions PieceOptions(bool first) const;

    TCsvDataSet& FTable;
    std::size_t FPieceBytes;
    rowferry::table::TFileReader FReader;
    std::string FFileName;
    // The table's own settings, as given.
    TFileShape FShape;
    std::vector<std::string> FSchema;
    std::uint16_t FMinFieldSize = 0;
    TTextEncoding FRequested = TTextEncoding::Utf8;
    // What the file is read as.
    TEncodingDetection FEncoding;
    // After the first piece opened: the columns, the line of names, and the piece's shape.
    std::vector<std::string> FNames;
    std::string FHeader;
    std::string FHeaderBytes;
    int FHeaderLine = 0;
    TFileShape FPieceShape;

    std::vector<TMark> FMarks;
    std::uint64_t FEnd = 0; // the file's size as read
    std::uint64_t FStamp = 0; // the file's TFileReader::Stamp when it was checked
    long long FRecords = 0;
    std::size_t FLongest = 0; // of a line in the whole file
    TLineDataSet::TOpenProgress FProgress; // while Check runs
    std::uint64_t FProgressTotal = 1;
    std::size_t FPiece = static_cast<std::size_t>(-1); // the piece the table holds
    // The piece after it, read meanwhile on a thread of its own while records are sent.
    std::future<rowferry::table::TLineList> FNext;
    std::size_t FNextIndex = static_cast<std::size_t>(-1);
    bool FReadAhead = true;
};
