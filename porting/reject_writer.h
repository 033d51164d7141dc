#pragma once

// The reject file of an import: the refused records as the import read them, byte for byte
// (its line of names first), in the source's own encoding and line breaks, and a companion log
// with each one's file line and reason. Each write reaches the file (flushed) before it returns,
// so that a record counted as set aside is never only in memory.

#include "table/text_encoding.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace porting {

class TRejectWriter {
public:
    // Opens both files: created anew (the source's line of column names, `header`, written
    // first, after the encoding's byte-order mark when the source had one; no line when empty),
    // or appended to when `append` holds and the reject file exists. Records and the header are
    // given as the import read them, in UTF-8 when `encoding` (the source's) is another: they
    // go back to it. A failure is kept for Error() and every later call does nothing.
    TRejectWriter(const std::string& rejectPath, const std::string& logPath, bool append,
        std::string_view header = {}, TTextEncoding encoding = TTextEncoding::Utf8,
        bool byteOrderMark = false);
    ~TRejectWriter();
    TRejectWriter(const TRejectWriter&) = delete;
    TRejectWriter& operator=(const TRejectWriter&) = delete;

    // Sets one record aside: its bytes (with their line break) go to the reject file, and a
    // line with its file line, its number and the reason to the log, both flushed. False on
    // failure, with neither file holding any of it.
    bool SetAside(std::string_view record, int line, long long number, const std::string& reason);
    // Flushes and closes both files.
    void Finish();
    const std::string& Error() const { return FError; }

private:
    bool Put(std::FILE* file, const std::string& path, std::string_view bytes);
    bool Write(std::string_view record);
    void Fail(const std::string& what, const std::string& path);

    std::FILE* FReject = nullptr;
    std::FILE* FLog = nullptr;
    std::string FRejectPath, FLogPath;
    TTextEncoding FEncoding;
    std::string FError;
};

} // namespace porting
