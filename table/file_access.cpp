/*
 * Reads and writes whole files, parts of files and scratch data, with one set of system calls for
 * Windows, another for POSIX and shared code around both. TFileReader reads at any offset. When
 * IsCompressedName accepts the name, it goes through zlib and offsets count decompressed bytes.
 * ReadWholeFile fills a TFileBytes and ReadFileParts samples a file at even distances.
 * ReplaceFileContents hands its caller a TFileSink over a temporary file, which takes the target's
 * place once its bytes are flushed. TScratchFile is written first, then rewound, then read. Both
 * writers remember their first failure, so the result of a later Flush covers all earlier writes.
 */
#include "table/file_access.h"

#include "table/csv_format.h"
#include "table/large_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <zlib.h>

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rowferry::table {

namespace {

// The parts ReadFileParts reads, each through read(offset, length, into).
template <typename Read>
bool ReadPartsWith(std::uint64_t size, std::size_t partSize, std::size_t count,
    std::vector<std::string>& parts, bool& whole, const Read& read)
{
    parts.clear();
    // Fewer than two parts also means the whole file, which keeps count - 1 below from being zero.
    // Past this test the file is larger than all parts together, so the parts do not overlap.
    whole = count < 2 || size <= static_cast<std::uint64_t>(partSize) * count;
    if (whole) {
        parts.emplace_back();
        return read(0, static_cast<std::size_t>(size), parts.back());
    }
    // The last part ends exactly at the end of the file and the others are spread evenly before
    // it. A size of 100 with three parts of 10 gives last = 90 and the offsets 0, 45 and 90.
    const std::uint64_t last = size - partSize;
    for (std::size_t k = 0; k < count; ++k) {
        parts.emplace_back();
        if (!read(last * k / (count - 1), partSize, parts.back()))
            return false;
    }
    return true;
}

// Appends up to count bytes to into through read(at, length, done), which gives how many it
// read, 0 at the end of the file and a negative number when reading fails.
template <typename Read> bool AppendRead(std::string& into, std::size_t count, const Read& read)
{
    const std::size_t start = into.size();
    // Room for the full count is made first so that read can write straight into the string. What
    // did not arrive is cut off again at the end.
    into.resize(start + count);
    std::size_t done = 0;
    bool ok = true;
    while (done < count) {
        const long long got = read(into.data() + start + done, count - done, done);
        if (got <= 0) {
            // The end of the file counts as success with fewer bytes, so callers detect it by
            // comparing lengths. A negative result is the failure.
            ok = got == 0;
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    // The bytes that arrived before a failure stay in the string; ReadContent relies on this to
    // keep its position right.
    into.resize(start + done);
    return ok;
}

} // namespace

bool ReadFileParts(const std::string& fileName, std::size_t partSize, std::size_t count,
    std::vector<std::string>& parts, bool& whole)
{
    TFileReader reader;
    std::uint64_t size = 0;
    if (!reader.Open(fileName) || !reader.Size(size))
        return false;
    // The offsets rise from part to part. For compressed content, Size has already run to the end,
    // so the first part goes back to the start once and the later ones only move forward.
    return ReadPartsWith(size, partSize, count, parts, whole,
        [&](std::uint64_t offset, std::size_t length, std::string& into) {
            into.clear();
            return reader.ReadAt(offset, length, into);
        });
}

bool IsCompressedName(std::string_view fileName)
{
    // The name must be longer than the ending: "a.gz" and "A.GZ" count as compressed, a file
    // called just ".gz" does not.
    return fileName.size() > 3 && EqualsIgnoreCase(fileName.substr(fileName.size() - 3), ".gz");
}

// Although const, this moves the decompressor and FContentAt, the offset in decompressed bytes
// that it has reached. Reading on from where the last call ended needs no seek, so rising offsets
// are the cheap order.
bool TFileReader::ReadContent(std::uint64_t offset, std::size_t count, std::string& into) const
{
    const auto file = static_cast<gzFile>(FContent);
    if (offset != FContentAt) {
        // zlib goes back by decompressing again from the start.
        if (::gzseek(file, static_cast<z_off_t>(offset), SEEK_SET) < 0)
            return false;
        FContentAt = offset;
    }
    const std::size_t before = into.size();
    // gzread returns its count as an int, so one request is held to 1 GiB; AppendRead asks again
    // for the rest.
    const bool ok = AppendRead(into, count, [&](char* at, std::size_t length, std::size_t) {
        return static_cast<long long>(
            ::gzread(file, at, static_cast<unsigned>(std::min<std::size_t>(length, 1 << 30))));
    });
    // Advanced by what really arrived, also after a failure or at the end, so that the next call
    // compares its offset with the decompressor's true position.
    FContentAt += into.size() - before;
    return ok;
}

bool TFileReader::ContentSize(std::uint64_t& size) const
{
    // Counted by decompressing: the size the format keeps is only the last 32 bits of it.
    std::string part;
    // Blocks of 1 MiB are read until one comes back short. Content of 2.5 MiB ends with the third
    // block; content of exactly 2 MiB needs an empty third block to show the end. The caller's
    // size is set only on success.
    std::uint64_t total = 0;
    for (;;) {
        part.clear();
        if (!ReadContent(total, std::size_t { 1 } << 20, part))
            return false;
        total += part.size();
        if (part.size() < (std::size_t { 1 } << 20))
            break;
    }
    size = total;
    return true;
}

namespace {

// ReadWholeFile for a compressed file: its content, as large as decompressing finds.
bool ReadWholeContent(const std::string& fileName, TFileBytes& bytes,
    const std::function<bool(std::size_t)>& progress)
{
    TFileReader reader;
    // The content is decompressed twice, once here to learn its size for the allocation and once
    // below to fill the memory.
    std::uint64_t size = 0;
    if (!reader.Open(fileName) || !reader.Size(size)
        || !bytes.Allocate(static_cast<std::size_t>(size)))
        return false;
    std::string part;
    std::size_t done = 0;
    while (done < bytes.Size()) {
        part.clear();
        if (!reader.ReadAt(done, std::min(ReadChunkSize, bytes.Size() - done), part)) {
            bytes.Shrink(done);
            return false;
        }
        // Content that ends before the size counted is no failure: the result is cut to what was
        // read.
        if (part.empty())
            break;
        std::memcpy(bytes.Data() + done, part.data(), part.size());
        done += part.size();
        // A false from progress stops the load. The bytes read so far are kept, but the result is
        // false as for a failed read.
        if (progress && !progress(done)) {
            bytes.Shrink(done);
            return false;
        }
    }
    bytes.Shrink(done);
    return true;
}

// Opens the decompressor over an open file descriptor.
[[maybe_unused]] bool OpenContent(std::intptr_t handle, void*& content)
{
    // From here on the decompressor owns the descriptor, and gzclose will close it. When this
    // fails the descriptor is still the reader's own, and TFileReader::Close closes it directly.
    content = ::gzdopen(static_cast<int>(handle), "rb");
    if (!content)
        return false;
    ::gzbuffer(static_cast<gzFile>(content), 256 << 10);
    return true;
}

} // namespace

namespace {
constexpr std::size_t SinkBufferSize = std::size_t { 1 } << 20;
} // namespace

// ---- TFileBytes ----------------------------------------------------------------------------

TFileBytes::TFileBytes(TFileBytes&& other) noexcept
    : FData(other.FData)
    , FSize(other.FSize)
    , FCapacity(other.FCapacity)
{
    // The source must forget the block, or both destructors would release it.
    other.FData = nullptr;
    other.FSize = other.FCapacity = 0;
}

TFileBytes& TFileBytes::operator=(TFileBytes&& other) noexcept
{
    // Without this test, assigning an object to itself would release its own bytes. After Release
    // this object is empty, so the swaps leave the other one empty.
    if (this != &other) {
        Release();
        std::swap(FData, other.FData);
        std::swap(FSize, other.FSize);
        std::swap(FCapacity, other.FCapacity);
    }
    return *this;
}

TFileBytes::~TFileBytes()
{
    Release();
}

// The old block is released before the new one is requested, so the earlier contents are gone even
// when the allocation fails. The object is then empty.
bool TFileBytes::Allocate(std::size_t size)
{
    Release();
    FData = static_cast<char*>(AllocateLarge(size));
    if (!FData)
        return false;
    FSize = FCapacity = size;
    return true;
}

void TFileBytes::Release()
{
    // The block goes back with the size it was allocated with, which Allocate stored in FCapacity.
    // This also runs on an empty object, passing null and zero.
    ReleaseLarge(FData, FCapacity);
    FData = nullptr;
    FSize = FCapacity = 0;
}

// ---- TFileSink -----------------------------------------------------------------------------

TFileSink::TFileSink(std::intptr_t handle)
    : FHandle(handle)
{
    // The handle is not closed by the code here: whoever opened it closes it, after a last Flush.
    FBuffer.reserve(SinkBufferSize);
}

// After a failure further bytes are dropped silently, so a caller may write on without checking
// and look at the result of the final Flush.
void TFileSink::Write(std::string_view bytes)
{
    if (FFailed)
        return;
    // Earlier bytes leave first, which keeps the order in the file. With 900,000 bytes waiting and
    // 200,000 arriving, the sum passes 1,048,576, so the 900,000 are written and the 200,000 then
    // wait in the buffer.
    if (FBuffer.size() + bytes.size() > SinkBufferSize && !Flush())
        return;
    if (bytes.size() >= SinkBufferSize) {
        FBuffer.assign(bytes);
        Flush();
        return;
    }
    FBuffer.append(bytes);
}

namespace {
// Writes all the bytes to the file at its position; false when the system refuses.
bool WriteAll(std::intptr_t handle, const char* data, std::size_t size)
{
    // The system may take fewer bytes than offered, so the loop goes on with the rest until
    // nothing is left.
    while (size > 0) {
#ifdef _WIN32
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB.
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!::WriteFile(reinterpret_cast<HANDLE>(handle), data, part, &written, nullptr)
            || written == 0)
            return false;
#else
        const ssize_t written = ::write(static_cast<int>(handle), data, size);
        // A signal arrived before any byte was written; the same bytes are offered again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
#endif
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}
} // namespace

bool TFileSink::Flush()
{
    if (!FFailed && !FBuffer.empty())
        FFailed = !WriteAll(FHandle, FBuffer.data(), FBuffer.size());
    // Emptied after a failure too: the bytes are not tried again, since FFailed stays set.
    FBuffer.clear();
    return !FFailed;
}

#ifdef _WIN32

// ---- Windows -------------------------------------------------------------------------------

namespace {
// File names are UTF-8 throughout the program's side and are converted for the wide system calls.
// The first conversion only measures, the second fills the string.
std::wstring Wide(const std::string& text)
{
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return {};
    const int length
        = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int length = ::WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
        length, nullptr, nullptr);
    return narrow;
}
} // namespace

std::string FullPath(const std::string& fileName)
{
    const std::wstring wide = Wide(fileName);
    const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (wide.empty() || length == 0)
        return fileName;
    // The first call gives the length with the closing zero, the second without it. For a path of
    // 4 characters they return 5 and 4, and the resize drops the zero from the string.
    std::wstring full(length, L'\0');
    const DWORD written = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    full.resize(written);
    return Narrow(full);
}

bool FileExists(const std::string& fileName)
{
    if (::GetFileAttributesW(Wide(fileName).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD error = ::GetLastError();
    // Only a definite "not found" means absent. A file that cannot be examined, for example for
    // lack of access rights, is reported as existing.
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool CreateEmptyFile(const std::string& fileName)
{
    // OPEN_ALWAYS creates a missing file and opens an existing one without touching its contents,
    // so a file with data in it stays as it is.
    HANDLE file = ::CreateFileW(Wide(fileName).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(file);
    return true;
}

bool ReadWholeFile(const std::string& fileName, TFileBytes& bytes,
    const std::function<bool(std::size_t)>& progress)
{
    if (IsCompressedName(fileName))
        return ReadWholeContent(fileName, bytes, progress);
    // Shared with other readers, writers excluded while the file is read.
    HANDLE file = ::CreateFileW(Wide(fileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size {};
    bool ok
        = ::GetFileSizeEx(file, &size) && bytes.Allocate(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (ok && done < bytes.Size()) {
        DWORD read = 0;
        const DWORD part = static_cast<DWORD>(std::min(bytes.Size() - done, ReadChunkSize));
        ok = ::ReadFile(file, bytes.Data() + done, part, &read, nullptr) != 0;
        // The file ended before the size taken at the start. The loop stops with ok as it stands,
        // and the bytes are cut to what was read.
        if (read == 0)
            break;
        done += read;
        if (progress && !progress(done)) {
            ok = false;
            break;
        }
    }
    ::CloseHandle(file);
    bytes.Shrink(done);
    return ok;
}

TFileReader::~TFileReader()
{
    Close();
}

bool TFileReader::Open(const std::string& fileName)
{
    // Closing first lets one reader be opened for several files in turn.
    Close();
    HANDLE file = ::CreateFileW(Wide(fileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FHandle = reinterpret_cast<std::intptr_t>(file);
    if (IsCompressedName(fileName)) {
        // zlib opens the file by its name on its own; the handle stays for Stamp.
        FContent = ::gzopen_w(Wide(fileName).c_str(), "rb");
        if (!FContent)
            return false;
        ::gzbuffer(static_cast<gzFile>(FContent), 256 << 10);
    }
    return true;
}

void TFileReader::Close()
{
    // Unlike on POSIX, zlib has a file of its own here, so both it and the handle have to be
    // closed.
    if (FContent)
        ::gzclose(static_cast<gzFile>(FContent));
    if (FHandle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(FHandle));
    FContent = nullptr;
    FContentAt = 0;
    FHandle = -1;
}

std::uint64_t TFileReader::Stamp() const
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (FHandle == -1
        || !::GetFileInformationByHandle(reinterpret_cast<HANDLE>(FHandle), &info))
        return 0;
    const std::uint64_t size = (std::uint64_t { info.nFileSizeHigh } << 32) | info.nFileSizeLow;
    const std::uint64_t written = (std::uint64_t { info.ftLastWriteTime.dwHighDateTime } << 32)
        | info.ftLastWriteTime.dwLowDateTime;
    // A fingerprint of size and last write time for noticing that a file has changed; the product
    // may wrap around, which does no harm. For a compressed file it describes the file on disk,
    // not its content. Zero stands for no open file or a failed query.
    return size * 1000003u ^ written;
}

bool TFileReader::Size(std::uint64_t& size) const
{
    // This decompresses the entire content at each call, as the result is not kept. Callers should
    // ask once and remember the figure.
    if (FContent)
        return ContentSize(size);
    LARGE_INTEGER length {};
    if (FHandle == -1 || !::GetFileSizeEx(reinterpret_cast<HANDLE>(FHandle), &length))
        return false;
    size = static_cast<std::uint64_t>(length.QuadPart);
    return true;
}

bool TFileReader::ReadAt(std::uint64_t offset, std::size_t count, std::string& into) const
{
    if (FContent)
        return ReadContent(offset, count, into);
    if (FHandle == -1)
        return false;
    return AppendRead(into, count, [&](char* at, std::size_t length, std::size_t done) {
        // The offset travels with each request, split into two 32-bit halves: 5 GiB becomes a high
        // half of 1 and a low half of 1,073,741,824. Adding done continues after a short read.
        OVERLAPPED where {};
        where.Offset = static_cast<DWORD>(offset + done);
        where.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD got = 0;
        if (!::ReadFile(reinterpret_cast<HANDLE>(FHandle), at,
                static_cast<DWORD>(std::min<std::size_t>(length, 1 << 30)), &got, &where))
            return ::GetLastError() == ERROR_HANDLE_EOF ? 0LL : -1LL;
        return static_cast<long long>(got);
    });
}

bool ReplaceFileContents(const std::string& fileName, const std::function<void(TFileSink&)>& write)
{
    const std::wstring target = Wide(FullPath(fileName));
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : target.substr(0, slash + 1);
    wchar_t temporary[MAX_PATH + 1] = {};
    // With the number 0 the system picks an unused name and creates the file to reserve it, which
    // is why the open below uses CREATE_ALWAYS.
    if (::GetTempFileNameW(folder.c_str(), L"rwf", 0, temporary) == 0)
        return false;
    HANDLE file = ::CreateFileW(
        temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = file != INVALID_HANDLE_VALUE;
    if (ok) {
        TFileSink sink(reinterpret_cast<std::intptr_t>(file));
        write(sink);
        // The sink's buffer must reach the system before the system is told to bring the file to
        // disk.
        ok = sink.Flush() && ::FlushFileBuffers(file);
        // The close comes first in the condition so that it runs after a failure too. It must
        // happen before the replacement, as the file was opened without sharing.
        ok = ::CloseHandle(file) && ok;
    }
    if (ok) {
        // ReplaceFileW keeps the replaced file's attributes and security; a new file is moved.
        if (::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
            ok = ::ReplaceFileW(target.c_str(), temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr)
                != 0;
        else
            ok = ::MoveFileExW(
                     temporary, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                != 0;
    }
    // Whatever step failed, the temporary file is not left in the folder.
    if (!ok)
        ::DeleteFileW(temporary);
    return ok;
}

// ---- Windows: the scratch file -------------------------------------------------------------

namespace {
long long ScratchRead(std::intptr_t handle, char* into, std::size_t count)
{
    DWORD read = 0;
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle), into, part, &read, nullptr))
        return -1;
    return read;
}

bool ScratchToStart(std::intptr_t handle)
{
    LARGE_INTEGER start {};
    return ::SetFilePointerEx(reinterpret_cast<HANDLE>(handle), start, nullptr, FILE_BEGIN) != 0;
}

std::wstring TemporaryFolder()
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    // A length beyond MAX_PATH means the path did not fit and the array holds no result; an empty
    // string then stands for no folder. A path that fits ends with a backslash, so Create appends
    // the name directly.
    return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(folder, length);
}
} // namespace

TScratchFile::~TScratchFile()
{
    if (FHandle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}

bool TScratchFile::Create()
{
    const std::wstring folder = TemporaryFolder();
    if (folder.empty())
        return false;
    std::random_device random;
    std::uniform_int_distribution<int> pick(0, 15);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = folder + L"rowferry-";
        for (int i = 0; i < 16; ++i)
            name += L"0123456789abcdef"[pick(random)];
        name += L".tmp";
        // Not shared, made only where no file of that name is, gone with its handle.
        HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            FHandle = reinterpret_cast<std::intptr_t>(file);
            return true;
        }
        // Another name is tried only when the chosen one is taken. Any other error would repeat
        // with every name, so it ends the search.
        if (::GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

std::string TScratchFile::Folder()
{
    return Narrow(TemporaryFolder());
}

#else

// ---- POSIX ---------------------------------------------------------------------------------

std::string FullPath(const std::string& fileName)
{
    if (fileName.empty())
        return fileName;
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(fileName, error);
    // The path is tidied by its text alone, without following links: /a/b/../c.csv becomes
    // /a/c.csv. If the current folder cannot be found, the name comes back as given.
    return error ? fileName : full.lexically_normal().string();
}

bool FileExists(const std::string& fileName)
{
    struct stat info { };
    // Only ENOENT means absent; any other error, such as a folder that may not be searched, counts
    // as existing.
    return ::stat(fileName.c_str(), &info) == 0 || errno != ENOENT;
}

bool CreateEmptyFile(const std::string& fileName)
{
    // Without O_TRUNC or O_EXCL an existing file is opened and keeps its contents. The process's
    // umask reduces the 0666 for a new one.
    const int file = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0)
        return false;
    return ::close(file) == 0;
}

TFileReader::~TFileReader()
{
    Close();
}

bool TFileReader::Open(const std::string& fileName)
{
    Close();
    const int file = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat info { };
    // Only regular files are accepted, since sizes and reads at an offset make no sense for a
    // folder or a pipe. The open descriptor is asked, not the name, so the answer concerns the
    // very file that will be read.
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(file);
        return false;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    // Stored before the decompressor is opened, so that Close still finds the descriptor if that
    // fails.
    FHandle = file;
    if (IsCompressedName(fileName))
        return OpenContent(FHandle, FContent);
    return true;
}

void TFileReader::Close()
{
    // Exactly one of the two branches may close the descriptor. A second close could hit an
    // unrelated file that has received the same number in the meantime.
    if (FContent)
        ::gzclose(static_cast<gzFile>(FContent)); // closes the descriptor too
    else if (FHandle >= 0)
        ::close(static_cast<int>(FHandle));
    FContent = nullptr;
    FContentAt = 0;
    FHandle = -1;
}

std::uint64_t TFileReader::Stamp() const
{
    struct stat info { };
    if (FHandle < 0 || ::fstat(static_cast<int>(FHandle), &info) != 0)
        return 0;
    // The same kind of fingerprint as on Windows, with the modification time in nanoseconds.
    return static_cast<std::uint64_t>(info.st_size) * 1000003u
        ^ (static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u
            + static_cast<std::uint64_t>(info.st_mtim.tv_nsec));
}

bool TFileReader::Size(std::uint64_t& size) const
{
    if (FContent)
        return ContentSize(size);
    struct stat info { };
    if (FHandle < 0 || ::fstat(static_cast<int>(FHandle), &info) != 0)
        return false;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool TFileReader::ReadAt(std::uint64_t offset, std::size_t count, std::string& into) const
{
    if (FContent)
        return ReadContent(offset, count, into);
    if (FHandle < 0)
        return false;
    // pread takes the offset with each call and leaves the descriptor's position alone, so plain
    // reads do not depend on one another's order.
    return AppendRead(into, count, [&](char* at, std::size_t length, std::size_t done) {
        for (;;) {
            const ssize_t got = ::pread(
                static_cast<int>(FHandle), at, length, static_cast<off_t>(offset + done));
            if (got >= 0 || errno != EINTR)
                return static_cast<long long>(got);
        }
    });
}

bool ReadWholeFile(const std::string& fileName, TFileBytes& bytes,
    const std::function<bool(std::size_t)>& progress)
{
    if (IsCompressedName(fileName))
        return ReadWholeContent(fileName, bytes, progress);
    const int file = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat info { };
    bool ok = ::fstat(file, &info) == 0 && S_ISREG(info.st_mode)
        && bytes.Allocate(static_cast<std::size_t>(info.st_size));
#ifdef POSIX_FADV_SEQUENTIAL
    if (ok)
        ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    // The size read at the start is what is loaded: a file that grows meanwhile is cut there,
    // one that shrinks ends where reading ends.
    std::size_t done = 0;
    while (ok && done < bytes.Size()) {
        const ssize_t read
            = ::read(file, bytes.Data() + done, std::min(bytes.Size() - done, ReadChunkSize));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            ok = false;
        if (read <= 0)
            break;
        done += static_cast<std::size_t>(read);
        if (progress && !progress(done)) {
            ok = false;
            break;
        }
    }
    ::close(file);
    bytes.Shrink(done);
    return ok;
}

namespace {

namespace fs = std::filesystem;

// A temporary file of an earlier write that was never renamed (the program was killed while it
// wrote) is removed once nobody has touched it for this long: a write in progress keeps its
// temporary file's time current.
constexpr std::time_t LeftoverSeconds = 10 * 60;
// Equal to the six X characters in the mkstemp pattern, so that names from both ways of making a
// temporary file have the same length.
constexpr std::size_t TemporarySuffixLength = 6;
constexpr std::string_view TemporaryAlphabet
    = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The temporary files of a file are named "." + its name + "." + six letters or digits (the
// form mkstemp makes).
std::string TemporaryPrefix(const fs::path& target)
{
    return "." + target.filename().string() + ".";
}

bool IsTemporaryName(const std::string& name, const std::string& prefix)
{
    // For t.csv the prefix is ".t.csv.", 7 characters, so a match has 13: ".t.csv.aB3xY9" is one,
    // ".t.csv.ab-3xY" is not because of the hyphen.
    return name.size() == prefix.size() + TemporarySuffixLength && name.starts_with(prefix)
        && name.find_first_not_of(TemporaryAlphabet, prefix.size()) == std::string::npos;
}

// Removes this user's stale temporary files of the target from earlier writes.
void RemoveLeftovers(const fs::path& folder, const fs::path& target)
{
    const std::string prefix = TemporaryPrefix(target);
    const std::time_t now = std::time(nullptr);
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        struct stat info { };
        // The name alone does not decide. lstat looks at the entry itself, so a symbolic link is
        // passed over, as are other users' files. A file last changed at second 1000 is kept at
        // 1600 and removed from 1601 on.
        if (IsTemporaryName(name, prefix) && ::lstat(it->path().c_str(), &info) == 0
            && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
            && info.st_mtime + LeftoverSeconds < now)
            ::unlink(it->path().c_str());
    }
}

// An unnamed file in the folder (O_TMPFILE), which disappears by itself if the program dies
// before it gets a name; -1 where the system or the file system does not offer it.
int OpenUnnamedFile(const fs::path& folder)
{
#ifdef O_TMPFILE
    // Opened for the owner alone; the final permissions are set before any contents are written.
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
    (void)folder;
    return -1;
#endif
}

// Gives the unnamed file a temporary name beside the target, for the rename that replaces it.
std::optional<std::string> LinkUnnamedFile(int file, const fs::path& folder, const fs::path& target)
{
    // The entry under /proc is a link to the open file, and AT_SYMLINK_FOLLOW makes linkat give
    // the file itself a new name, not the entry.
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, TemporaryAlphabet.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryPrefix(target);
        for (std::size_t i = 0; i < TemporarySuffixLength; ++i)
            name += TemporaryAlphabet[pick(random)];
        const std::string path = (folder / name).string();
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return path;
        // Only a name already in use is worth another try with new random characters.
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// The order matters: contents, then fsync, then rename, then fsync of the folder. A crash before
// the rename leaves the old file in place. The write callback can be called a second time, when
// the filled unnamed file could not be given a name, so it must be able to produce the contents
// again.
bool ReplaceFileContents(const std::string& fileName, const std::function<void(TFileSink&)>& write)
{
    std::error_code error;
    fs::path target = fileName;
    // Replace what a symbolic link points at, not the link.
    if (fs::is_symlink(target, error)) {
        // If the link cannot be resolved, target stays the link's own path.
        const fs::path resolved = fs::weakly_canonical(target, error);
        if (!error)
            target = resolved;
    }
    // A bare name such as t.csv has no parent path, so the current folder is named explicitly.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    RemoveLeftovers(folder, target);

    // The new file gets the permissions of the one it replaces, or the usual ones of a new file.
    struct stat info { };
    mode_t mode = 0;
    if (::stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so it is set to 0 and put back directly. A
        // mask of 022 gives a new file 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    // Fills the open file and makes its contents durable.
    const auto fill = [&](int file) {
        // Both kinds of temporary file start as 0600. fchmod ignores the umask, so the file gets
        // exactly the mode worked out above.
        if (::fchmod(file, mode) != 0)
            return false;
        TFileSink sink(file);
        write(sink);
        // Flush has to come before fsync, or the last bytes would still be in the sink's buffer
        // when the file is synced.
        return sink.Flush() && ::fsync(file) == 0;
    };

    // The contents go into an unnamed file where possible, so that no temporary file can be
    // left behind; the name it then takes for the rename lives for a moment only.
    std::optional<std::string> temporary;
    bool ok = true;
    if (const int file = OpenUnnamedFile(folder); file >= 0) {
        const bool filled = fill(file);
        // Without a way to name it (no /proc), it is written again the usual way below.
        if (filled)
            temporary = LinkUnnamedFile(file, folder, target);
        ::close(file);
        // A failed fill is final and is not repeated with a named file. Nothing needs removing,
        // because the unnamed file vanished when it was closed.
        if (!filled)
            return false;
    }
    if (!temporary) {
        // mkstemp writes the chosen characters over the X's in this string, so path afterwards
        // holds the real name.
        std::string path = (folder / (TemporaryPrefix(target) + "XXXXXX")).string();
        const int file = ::mkstemp(path.data());
        if (file < 0)
            return false;
        temporary = path;
        ok = fill(file);
        ok = ::close(file) == 0 && ok;
    }
    // The rename swaps the name in one step: whoever opens the target gets either the complete old
    // file or the complete new one.
    ok = ok && ::rename(temporary->c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary->c_str());
        return false;
    }
    // Make the rename itself durable.
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced does not turn the result into a failure, because
    // the new contents are already in place.
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return true;
}

// ---- POSIX: the scratch file ---------------------------------------------------------------

namespace {
long long ScratchRead(std::intptr_t handle, char* into, std::size_t count)
{
    for (;;) {
        const ssize_t read = ::read(static_cast<int>(handle), into, count);
        if (read >= 0 || errno != EINTR)
            return read;
    }
}

bool ScratchToStart(std::intptr_t handle)
{
    return ::lseek(static_cast<int>(handle), 0, SEEK_SET) == 0;
}
} // namespace

TScratchFile::~TScratchFile()
{
    // The file has no name, so closing its last descriptor also frees its space on disk.
    if (FHandle >= 0)
        ::close(static_cast<int>(FHandle));
}

bool TScratchFile::Create()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error)
        return false;
    int file = -1;
#ifdef O_TMPFILE
    // Without a name from the start; O_EXCL: it can never be given one.
    file = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
    // Reached where O_TMPFILE is missing or the file system refuses it. The name is removed right
    // after creation, and the file lives on through its descriptor.
    if (file < 0) {
        std::string path = (folder / "rowferry-XXXXXX").string();
        file = ::mkstemp(path.data()); // 0600, a name nobody else had
        if (file < 0)
            return false;
        ::unlink(path.c_str());
        ::fcntl(file, F_SETFD, FD_CLOEXEC);
    }
    FHandle = file;
    return true;
}

std::string TScratchFile::Folder()
{
    std::error_code error;
    // This lookup reports an error when the folder does not exist, so the name is then taken from
    // the environment, with /tmp as the last resort.
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (!error)
        return folder.string();
    // The folder named that is not there: its name all the same.
    for (const char* name : { "TMPDIR", "TMP", "TEMP", "TEMPDIR" })
        if (const char* value = std::getenv(name))
            return value;
    return "/tmp";
}

#endif

// ---- The scratch file, whatever the system -------------------------------------------------

namespace {
// Small: a merge reads from dozens of scratch files at once.
constexpr std::size_t ScratchBufferSize = std::size_t { 64 } << 10;
}

// One buffer serves both directions, so the object has a fixed course: Create, all writes, Rewind,
// then the reads. Writing without a successful Create is recorded as a failure.
void TScratchFile::Write(std::string_view bytes)
{
    if (FFailed || FHandle == -1) {
        FFailed = true;
        return;
    }
    if (FBuffer.size() + bytes.size() > ScratchBufferSize && !Flush())
        return;
    // Large pieces skip the buffer. It is empty at this point: either it was just flushed, or a
    // piece of exactly 64 KiB met an empty one.
    if (bytes.size() >= ScratchBufferSize) {
        FFailed = !WriteAll(FHandle, bytes.data(), bytes.size());
        return;
    }
    FBuffer.append(bytes);
}

bool TScratchFile::Flush()
{
    if (!FFailed && !FBuffer.empty())
        FFailed = !WriteAll(FHandle, FBuffer.data(), FBuffer.size());
    FBuffer.clear();
    return !FFailed;
}

bool TScratchFile::Rewind()
{
    if (FHandle == -1 || !Flush() || !ScratchToStart(FHandle))
        FFailed = true;
    FBuffer.clear();
    // The memory used for writing is given back, so a file waiting for its first Read holds no
    // buffer. With FAt at 0 and no bytes, that Read fetches a block.
    FBuffer.shrink_to_fit();
    FAt = 0;
    return !FFailed;
}

bool TScratchFile::Read(char* into, std::size_t count)
{
    while (count > 0) {
        // Every byte of the buffer has been handed out, so the next block is fetched. A request
        // for 100,000 bytes on an empty buffer copies 65,536 and, after a refill, the other
        // 34,464.
        if (FAt == FBuffer.size()) {
            FBuffer.resize(ScratchBufferSize);
            const long long read
                = FFailed ? -1 : ScratchRead(FHandle, FBuffer.data(), FBuffer.size());
            // Cut to what arrived, so that FAt meeting the buffer's size marks it as used up even
            // after a short read.
            FBuffer.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
            FAt = 0;
            if (read <= 0) {
                // The end of the data and a failure both give false, but only a failure sets
                // FFailed. In either case the first bytes of into may already have been filled.
                FFailed = FFailed || read < 0;
                return false;
            }
        }
        const std::size_t part = std::min(count, FBuffer.size() - FAt);
        std::memcpy(into, FBuffer.data() + FAt, part);
        FAt += part;
        into += part;
        count -= part;
    }
    return true;
}

} // namespace rowferry::table
