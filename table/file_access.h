#pragma once

// The few file operations the table needs, over the platform's own calls (POSIX here, the
// Windows API under _WIN32). None of them throws; each reports failure by its result.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rowferry::table {

// Files are read in chunks of this size: small enough that a chunk just read is still in the
// processor's cache when the lines are split in it.
inline constexpr std::size_t ReadChunkSize = std::size_t { 256 } << 10;

// The whole content of a file, in one block of memory.
class TFileBytes {
public:
    TFileBytes() = default;
    TFileBytes(TFileBytes&& other) noexcept;
    TFileBytes& operator=(TFileBytes&& other) noexcept;
    ~TFileBytes();

    // A block of size bytes, left uninitialised; false when memory is short.
    bool Allocate(std::size_t size);
    void Release();
    // Keeps the first size bytes.
    void Shrink(std::size_t size) { FSize = size < FSize ? size : FSize; }
    char* Data() { return FData; }
    const char* Data() const { return FData; }
    std::size_t Size() const { return FSize; }

private:
    char* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0; // the size it was allocated with
};

// Writes through a buffer into an open file; remembers a failure instead of throwing.
class TFileSink {
public:
    void Write(std::string_view bytes);
    bool Failed() const { return FFailed; }

private:
    friend bool ReplaceFileContents(const std::string&, const std::function<void(TFileSink&)>&);
    explicit TFileSink(std::intptr_t handle);
    bool Flush();

    std::intptr_t FHandle; // a file descriptor, or a HANDLE under Windows
    std::string FBuffer;
    bool FFailed = false;
};

// A file for data that does not fit in memory, in the system's folder for temporary files
// (TMPDIR, TEMP): open to this user only and with no name left for anyone to reach (under POSIX
// unlinked as it is made, under Windows deleted by the system when it is closed), so that
// nothing of it remains however the program ends. Written once from its start, then read back.
class TScratchFile {
public:
    TScratchFile() = default;
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;
    ~TScratchFile();

    // False when no such file can be made.
    bool Create();
    // Buffered; a failure (a full disk) is remembered and shows in Rewind.
    void Write(std::string_view bytes);
    // Writes out what the buffer holds and goes back to the start for reading; false when any
    // write failed.
    bool Rewind();
    // Reads count bytes into `into`; false at the end of the file or when reading fails.
    bool Read(char* into, std::size_t count);
    // Whether a write or a read failed (not just the end reached).
    bool Failed() const { return FFailed; }
    // The folder the files are made in, for messages.
    static std::string Folder();

private:
    bool Flush();

    std::intptr_t FHandle = -1; // a file descriptor, or a HANDLE under Windows
    std::string FBuffer;
    std::size_t FAt = 0; // reading: the next byte of the buffer
    bool FFailed = false;
};

// True for a name ending in ".gz" (in any case): the file holds its content compressed, and is
// read as that content.
bool IsCompressedName(std::string_view fileName);

// A file read piece by piece at any offset, shared with other readers. A compressed file (see
// IsCompressedName) is read as its content: offsets and sizes are the content's, and a read
// behind the last one decompresses again from the start.
class TFileReader {
public:
    TFileReader() = default;
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;
    ~TFileReader();

    // False when the file cannot be opened, or is not a regular file.
    bool Open(const std::string& fileName);
    void Close();
    // The file's size now (a compressed file's content is decompressed once to count it).
    bool Size(std::uint64_t& size) const;
    // The file's size on disk and time of its last change, as one number: another number later
    // means that the file was written meanwhile. 0 when the system does not say.
    std::uint64_t Stamp() const;
    // Reads up to count bytes from offset on, appended to into; fewer only at the file's end.
    // False when reading fails (a damaged compressed file).
    bool ReadAt(std::uint64_t offset, std::size_t count, std::string& into) const;

private:
    bool ReadContent(std::uint64_t offset, std::size_t count, std::string& into) const;
    bool ContentSize(std::uint64_t& size) const;

    std::intptr_t FHandle = -1; // a file descriptor, or a HANDLE under Windows
    void* FContent = nullptr; // the decompressor of a compressed file (zlib's gzFile)
    mutable std::uint64_t FContentAt = 0; // where it is in the content
};

// The absolute, normalised form of a file name (the name itself when that cannot be had).
std::string FullPath(const std::string& fileName);
// False only when nothing at all is found at that name.
bool FileExists(const std::string& fileName);
// Creates an empty file where none exists (an existing file is left untouched).
bool CreateEmptyFile(const std::string& fileName);
// Reads the whole file (a compressed one as its content), shared with other readers. After each chunk, progress (when set) is
// told how many bytes from the start are read; when it returns false reading stops there and
// the result is false.
bool ReadWholeFile(const std::string& fileName, TFileBytes& bytes,
    const std::function<bool(std::size_t ready)>& progress = {});
// Reads count parts of partSize bytes spread evenly over the file, the first at its start and
// the last at its end; the whole file, as one part, when it holds no more than count parts.
// whole tells which. False when the file cannot be read.
bool ReadFileParts(const std::string& fileName, std::size_t partSize, std::size_t count,
    std::vector<std::string>& parts, bool& whole);
// Writes new contents for a file: write() fills a temporary file in the same folder, which
// then replaces the file in one step, keeping its permissions. On any failure the file is left
// as it was and the temporary file is removed. A symbolic link keeps pointing at the file.
bool ReplaceFileContents(const std::string& fileName, const std::function<void(TFileSink&)>& write);

} // namespace rowferry::table
