#pragma once

// The reject file of an import: the refused records' lines copied byte for byte from the source
// file (its header line first), in the source's own encoding and line breaks, and a companion
// log with each one's file line and reason.

#include "table/file_access.h"
#include "table/text_encoding.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace porting {

class TRejectWriter {
public:
    // Opens both files: created anew (the source's line of column names, file line
    // `headerLine`, written first; none when 0), or appended to when `append` holds and the
    // reject file exists. A failure is kept for Error() and every later call does nothing.
    // `encoding` is the one the source was read in: in UTF-16 a line ends at a line-break
    // character of two bytes, in the others at a line-break byte.
    TRejectWriter(const std::string& sourcePath, const std::string& rejectPath,
        const std::string& logPath, bool append, int headerLine = 1,
        TTextEncoding encoding = TTextEncoding::Utf8);
    ~TRejectWriter();
    TRejectWriter(const TRejectWriter&) = delete;
    TRejectWriter& operator=(const TRejectWriter&) = delete;

    // Copies the source's lines from `first` up to but not including `end` (0: to the end of
    // the file), each with its own line break; lines are numbered from 1 and asked for in
    // increasing order. False on failure.
    bool Copy(int first, int end);
    // One line of the log: the record's file line, its number and the reason.
    void Log(int line, long long record, const std::string& reason);
    // Flushes and closes both files.
    void Finish();
    const std::string& Error() const { return FError; }

private:
    // Reads the source's next line into FLine with its break; false at the end of the file.
    bool ReadLine();
    // The same for a UTF-16 source, character by character.
    bool ReadWideLine();
    // The source's next byte, or -1 at its end; Back(n) steps back over the last n bytes read.
    int Get();
    void Back(std::size_t count);
    void Fail(const std::string& what, const std::string& path);

    // The source (a compressed one as its content), read through a buffer.
    rowferry::table::TFileReader FSource;
    std::string FBuffer;
    std::uint64_t FBufferAt = 0; // where the buffer begins in the source
    std::size_t FNext = 0; // the next byte in the buffer
    std::FILE* FReject = nullptr;
    std::FILE* FLog = nullptr;
    std::string FSourcePath, FRejectPath, FLogPath;
    std::string FLine;
    int FLineNo = 0; // the number of the line last read
    TTextEncoding FEncoding;
    std::string FError;
};

} // namespace porting
