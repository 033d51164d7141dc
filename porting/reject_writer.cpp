#include "porting/reject_writer.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace porting {

namespace {

// Paths are UTF-8; Windows takes them as wide names.
std::FILE* OpenFile(const std::string& path, const char* mode)
{
#ifdef _WIN32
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

} // namespace

TRejectWriter::TRejectWriter(const std::string& sourcePath, const std::string& rejectPath,
    const std::string& logPath, bool append, int headerLine, TTextEncoding encoding)
    : FSourcePath(sourcePath)
    , FRejectPath(rejectPath)
    , FLogPath(logPath)
    , FEncoding(encoding)
{
    if (!FSource.Open(sourcePath)) {
        Fail("Impossibile leggere il file", sourcePath);
        return;
    }
    bool existing = false;
    if (append) {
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
    if (!existing && headerLine > 0)
        Copy(headerLine, headerLine + 1);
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

int TRejectWriter::Get()
{
    if (FNext == FBuffer.size()) {
        FBufferAt += FBuffer.size();
        FBuffer.clear();
        FNext = 0;
        if (!FSource.ReadAt(FBufferAt, std::size_t { 64 } << 10, FBuffer) || FBuffer.empty())
            return -1;
    }
    return static_cast<unsigned char>(FBuffer[FNext++]);
}

void TRejectWriter::Back(std::size_t count)
{
    if (count <= FNext) {
        FNext -= count;
        return;
    }
    FBufferAt = FBufferAt + FNext - count;
    FBuffer.clear();
    FNext = 0;
}

bool TRejectWriter::ReadWideLine()
{
    FLine.clear();
    const bool big = FEncoding == TTextEncoding::Utf16BE;
    // The next character, or -1 at the end of the file (a last odd byte is kept as it is).
    const auto next = [&]() -> long {
        const int a = Get();
        if (a < 0)
            return -1;
        const int b = Get();
        FLine += char(a);
        if (b < 0)
            return -1;
        FLine += char(b);
        return big ? (a << 8) | b : (b << 8) | a;
    };
    for (long c; (c = next()) >= 0;) {
        if (c == '\n')
            break;
        if (c == '\r') {
            const std::size_t kept = FLine.size();
            const long after = next();
            if (after >= 0 && after != '\n') {
                FLine.resize(kept);
                Back(2);
            }
            break;
        }
    }
    if (FLine.empty())
        return false;
    ++FLineNo;
    return true;
}

bool TRejectWriter::ReadLine()
{
    if (FEncoding == TTextEncoding::Utf16LE || FEncoding == TTextEncoding::Utf16BE)
        return ReadWideLine();
    FLine.clear();
    int c;
    while ((c = Get()) >= 0) {
        FLine += char(c);
        if (c == '\n')
            break;
        if (c == '\r') {
            const int after = Get();
            if (after == '\n')
                FLine += '\n';
            else if (after >= 0)
                Back(1);
            break;
        }
    }
    if (FLine.empty())
        return false;
    ++FLineNo;
    return true;
}

bool TRejectWriter::Copy(int first, int end)
{
    if (!FError.empty())
        return false;
    if (first <= FLineNo) { // asked again from an earlier line: read from the start
        FBufferAt = 0;
        FBuffer.clear();
        FNext = 0;
        FLineNo = 0;
    }
    while (FLineNo + 1 < first && ReadLine()) { }
    while ((end == 0 || FLineNo + 1 < end) && ReadLine()) {
        if (std::fwrite(FLine.data(), 1, FLine.size(), FReject) != FLine.size()) {
            Fail("Impossibile scrivere il file", FRejectPath);
            return false;
        }
    }
    return true;
}

void TRejectWriter::Log(int line, long long record, const std::string& reason)
{
    if (!FError.empty())
        return;
    const std::string text = "riga " + std::to_string(line) + ", record " + std::to_string(record)
        + ": " + reason + "\n";
    if (std::fwrite(text.data(), 1, text.size(), FLog) != text.size())
        Fail("Impossibile scrivere il file", FLogPath);
}

void TRejectWriter::Finish()
{
    FSource.Close();
    for (std::FILE** file : { &FReject, &FLog }) {
        if (*file && std::fclose(*file) != 0)
            Fail("Impossibile scrivere il file", file == &FReject ? FRejectPath : FLogPath);
        *file = nullptr;
    }
}

} // namespace porting
