/*
 * Writes refused records to one file and a line about each to a log, keeping the two in step. The
 * constructor opens both; SetAside converts a record back to the source's encoding, puts it in the
 * reject file, then puts its log line; Finish closes both and must come after the last SetAside.
 * The first failure stays in FError, and from then on Put refuses every write before it touches a
 * file pointer, which may be null after a failed open.
 */
#include "porting/reject_writer.h"

#include "table/text_conversion.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace porting {

namespace {

// Paths are UTF-8; Windows takes them as wide names.
std::FILE* OpenFile(const std::string& path, const char* mode)
{
#ifdef _WIN32
    // The first call only measures the wide text, the second fills it. The length is passed in, so
    // no terminating zero is counted.
    const auto wide = [](const std::string& text) {
        std::wstring out(
            std::size_t(MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0)),
            L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()));
        return out;
    };
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Cuts the file back to size bytes, dropping what a failed write left of a record.
void CutTo(std::FILE* file, long size)
{
    // A negative size is ftell's failure value: with no known length to go back to, the file is
    // left as it is.
    if (size < 0)
        return;
    std::clearerr(file);
#ifdef _WIN32
    (void)_chsize_s(_fileno(file), size);
#else
    (void)::ftruncate(::fileno(file), size);
#endif
    std::fseek(file, size, SEEK_SET);
}

} // namespace

TRejectWriter::TRejectWriter(const std::string& rejectPath, const std::string& logPath,
    bool append, std::string_view header, TTextEncoding encoding, bool byteOrderMark)
    : FRejectPath(rejectPath)
    , FLogPath(logPath)
    , FEncoding(encoding)
{
    bool existing = false;
    if (append) {
        // Opening for reading does not create the file, so this tells whether one is there. The
        // answer also decides the log's mode: without a reject file, an old log is started anew.
        if (std::FILE* probe = OpenFile(rejectPath, "rb")) {
            existing = true;
            std::fclose(probe);
        }
    }
    FReject = OpenFile(rejectPath, existing ? "ab" : "wb");
    if (!FReject) {
        Fail("Impossibile creare il file", rejectPath);
        return;
    }
    FLog = OpenFile(logPath, existing ? "ab" : "wb");
    if (!FLog) {
        Fail("Impossibile creare il file", logPath);
        return;
    }
    if (existing)
        return;
    const std::string_view mark = !byteOrderMark ? std::string_view()
        : encoding == TTextEncoding::Utf16LE     ? std::string_view("\xFF\xFE")
        : encoding == TTextEncoding::Utf16BE     ? std::string_view("\xFE\xFF")
        : encoding == TTextEncoding::Utf8        ? std::string_view("\xEF\xBB\xBF")
                                                 : std::string_view();
    // The mark is already in the file's encoding, so it goes through Put; the header is UTF-8 and
    // goes through Write, which converts it.
    if (!mark.empty())
        Put(FReject, FRejectPath, mark);
    if (!header.empty())
        Write(header);
}

TRejectWriter::~TRejectWriter()
{
    Finish();
}

void TRejectWriter::Fail(const std::string& what, const std::string& path)
{
    if (FError.empty())
        FError = what + " \"" + path + "\": " + std::strerror(errno);
}

bool TRejectWriter::Put(std::FILE* file, const std::string& path, std::string_view bytes)
{
    if (!FError.empty())
        return false;
    // Flushed at once: a full disk is found at the record it concerns, and what part of it was
    // written is taken back, so the file holds whole records only.
    const long before = std::ftell(file);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()
        || std::fflush(file) != 0) {
        Fail("Impossibile scrivere il file", path);
        CutTo(file, before);
        return false;
    }
    return true;
}

bool TRejectWriter::Write(std::string_view record)
{
    return Put(FReject, FRejectPath, rowferry::table::ConvertFromUtf8(record, FEncoding));
}

bool TRejectWriter::SetAside(
    std::string_view record, int line, long long number, const std::string& reason)
{
    // Taken before the record goes out, so that a failed log line can take the record back too: a
    // 20-byte record written at 100 leaves 120 bytes, and the cut returns to 100.
    const long before = FReject ? std::ftell(FReject) : -1;
    if (!Write(record))
        return false;
    if (!Put(FLog, FLogPath,
            "riga " + std::to_string(line) + ", record " + std::to_string(number) + ": " + reason
                + "\n")) {
        CutTo(FReject, before);
        return false;
    }
    return true;
}

void TRejectWriter::Finish()
{
    // Each pointer is nulled once closed, so the destructor's call after an explicit Finish does
    // nothing. Closing can fail too, so Error() is complete only after this.
    for (std::FILE** file : { &FReject, &FLog }) {
        if (*file && std::fclose(*file) != 0)
            Fail("Impossibile scrivere il file", file == &FReject ? FRejectPath : FLogPath);
        *file = nullptr;
    }
}

} // namespace porting
