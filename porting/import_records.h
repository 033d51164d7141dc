#pragma once

// Where an import reads its records from: a table open over its whole file (the window's), or a
// file read piece by piece (the command line's, see TRecordStream). Either way one record at a
// time is current, and its values are the fields of a table.

#include "table/text_encoding.h"

#include <memory>
#include <string>

class TLineDataSet;
class TRecordStream;

namespace porting {

class ImportRecords {
public:
    virtual ~ImportRecords() = default;
    virtual long long Count() = 0;
    // Makes the record (from 1, in file order) current; false when there is no such record.
    virtual bool GoTo(long long record) = 0;
    // Makes the record after the current one current; false when there is none.
    virtual bool Next() = 0;
    // The table whose fields hold the current record, and whose FileLine is its line.
    virtual TLineDataSet& Table() = 0;
    // The file's line of column names (0 when none) and the encoding it was read in: the
    // reject file copies the file's lines as they are.
    virtual int HeaderFileLine() = 0;
    virtual TTextEncoding Encoding() = 0;
    virtual std::string FileName() = 0;
    // The line of names as read (UTF-8 once converted) with its line break, empty when none, and
    // whether the file began with its encoding's byte-order mark: the reject file begins so.
    virtual std::string HeaderBytes() = 0;
    virtual bool ByteOrderMark() = 0;
};

// The records of an open table; its cursor moves.
std::unique_ptr<ImportRecords> TableRecords(TLineDataSet& table);
// The records of a file read in pieces, after its check.
std::unique_ptr<ImportRecords> StreamRecords(TRecordStream& stream);

} // namespace porting
