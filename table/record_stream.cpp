#include "table/record_stream.h"

#include "table/line_dataset_private.h"
#include "table/table_messages.h"
#include "table/text_conversion.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

using namespace rowferry::table;

namespace {

bool IsUtf16(TTextEncoding encoding)
{
    return encoding == TTextEncoding::Utf16LE || encoding == TTextEncoding::Utf16BE;
}

// The characters of a file's bytes as line breaks are found in them: single bytes, or UTF-16
// units of two.
struct TUnits {
    std::string_view Bytes;
    TTextEncoding Encoding;

    std::size_t Width() const { return IsUtf16(Encoding) ? 2 : 1; }
    std::size_t Count() const { return Bytes.size() / Width(); }
    unsigned At(std::size_t i) const
    {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(Bytes[at]); };
        if (Encoding == TTextEncoding::Utf16LE)
            return byte(2 * i) | (unsigned { byte(2 * i + 1) } << 8);
        if (Encoding == TTextEncoding::Utf16BE)
            return (unsigned { byte(2 * i) } << 8) | byte(2 * i + 1);
        return byte(i);
    }
};

constexpr unsigned Lf = '\n';
constexpr unsigned Cr = '\r';

// Where the bytes' last whole line ends (after its break): a CR at the very end may be the
// first half of a CR LF, unless the file ends there. 0 when no line ends in them.
std::size_t LastLineEnd(const TUnits& units, bool atEnd)
{
    for (std::size_t i = units.Count(); i-- > 0;) {
        const unsigned unit = units.At(i);
        if (unit == Lf || (unit == Cr && (i + 1 < units.Count() || atEnd)))
            return (i + 1) * units.Width();
    }
    return 0;
}

// The line breaks in the first `count` units (all when more), a CR LF counting once, and where
// the count-th ends: the start of the line after it.
std::int64_t CountBreaks(const TUnits& units, std::int64_t count, std::size_t& after)
{
    std::int64_t breaks = 0;
    after = 0;
    if (units.Width() == 1) {
        // Single bytes: the search for the two break bytes is the library's.
        const char* const base = units.Bytes.data();
        const char* const end = base + units.Bytes.size();
        for (const char* at = base; breaks < count;) {
            at = std::find_if(at, end, [](char c) { return c == '\n' || c == '\r'; });
            if (at == end)
                break;
            at += (*at == '\r' && at + 1 < end && at[1] == '\n') ? 2 : 1;
            ++breaks;
            after = static_cast<std::size_t>(at - base);
        }
        return breaks;
    }
    const std::size_t total = units.Count();
    for (std::size_t i = 0; i < total && breaks < count; ++i) {
        const unsigned unit = units.At(i);
        if (unit != Cr && unit != Lf)
            continue;
        if (unit == Cr && i + 1 < total && units.At(i + 1) == Lf)
            ++i;
        ++breaks;
        after = (i + 1) * units.Width();
    }
    return breaks;
}

} // namespace

TRecordStream::TRecordStream(TCsvDataSet& table, std::size_t pieceBytes)
    : FTable(table)
    , FPieceBytes(std::max<std::size_t>(pieceBytes, 4096))
{
}

TRecordStream::TRecordStream(TCsvDataSet& table, const TRecordStream& checked)
    : FTable(table)
    , FPieceBytes(checked.FPieceBytes)
    , FFileName(checked.FFileName)
    , FShape(checked.FShape)
    , FSchema(checked.FSchema)
    , FMinFieldSize(checked.FMinFieldSize)
    , FRequested(checked.FRequested)
    , FEncoding(checked.FEncoding)
    , FNames(checked.FNames)
    , FHeader(checked.FHeader)
    , FHeaderBytes(checked.FHeaderBytes)
    , FHeaderLine(checked.FHeaderLine)
    , FPieceShape(checked.FPieceShape)
    , FMarks(checked.FMarks)
    , FEnd(checked.FEnd)
    , FStamp(checked.FStamp)
    , FRecords(checked.FRecords)
    , FLongest(checked.FLongest)
{
    const TCsvDataSet& source = checked.FTable;
    FTable.Close();
    FTable.SetFileName(FFileName);
    FTable.SetQuotedLineBreaks(source.QuotedLineBreaks());
    FTable.SetTrimSpace(source.TrimSpace());
    FTable.SetKeepBlanks(source.KeepBlanks());
    FTable.SetUnnamedColumnPrefix(source.UnnamedColumnPrefix());
    FTable.SetAllowDuplicateNames(source.AllowDuplicateNames());
    FTable.SetEncoding(FRequested);
    FTable.SetReadOnly(true);
    FTable.d->Codecs = source.d->Codecs;
    // The fields sized as the checked stream's.
    FTable.SetMinFieldSize(source.MinFieldSize());
    if (!FReader.Open(FFileName))
        throw UnableToOpen(FullPath(FFileName));
    if (FReader.Stamp() != FStamp)
        Changed();
    if (!FMarks.empty())
        ReadPiece(0);
}

TRecordStream::~TRecordStream()
{
    if (FNext.valid())
        FNext.wait();
    try {
        FTable.Close();
        FTable.SetShape(FShape);
        FTable.SetSchema(FSchema);
        FTable.SetMinFieldSize(FMinFieldSize);
    } catch (...) {
        // A read-only table closes without writing: nothing to report.
    }
}

TEncodingDetection TRecordStream::EncodingRead() const
{
    TEncodingDetection read = FEncoding;
    if (FRequested != TTextEncoding::Detect)
        read.Encoding = FRequested;
    return read;
}

TFileBytes TRecordStream::Utf8(std::string_view raw) const
{
    TFileBytes bytes;
    if (FEncoding.Encoding == TTextEncoding::Utf8) {
        if (!bytes.Allocate(raw.size()))
            throw std::bad_alloc();
        if (!raw.empty())
            std::memcpy(bytes.Data(), raw.data(), raw.size());
        return bytes;
    }
    if (ConvertToUtf8(raw, FEncoding.Encoding, bytes) != TConversion::Done)
        throw UnableToOpen(FullPath(FFileName));
    return bytes;
}

TLoadOptions TRecordStream::PieceOptions(bool first) const
{
    TLoadOptions options = FTable.d->LoadOptions(first ? FShape : FPieceShape, FRequested, {});
    if (!first && FShape.Header) {
        // Joined lines are measured against the file's line of names, which only the first
        // piece holds.
        options.AcceptJoined = [accept = options.AcceptJoined, header = FHeader](
                                   std::string_view, std::string_view joined) {
            return accept(header, joined);
        };
    }
    return options;
}

void TRecordStream::OpenPiece(TLineList& lines, bool first)
{
    FTable.Close();
    auto prepared = std::make_shared<TLineDataSet::TPreparedFile>();
    prepared->Encoding = FRequested;
    prepared->Lines = std::move(lines);
    prepared->Shape = first ? FShape : FPieceShape;
    FTable.SetSchema(first ? FSchema : FNames);
    FTable.Open(prepared);
    if (!first)
        return;
    FNames.clear();
    for (const TFieldDef& def : FTable.FieldDefs())
        FNames.push_back(def.Name);
    const TLineList& read = FTable.d->Lines;
    const auto headerIndex = static_cast<std::size_t>(std::max(0, FShape.SkipLines));
    FHeader = FShape.Header && headerIndex < read.Count() ? std::string(read.Line(headerIndex))
                                                          : std::string();
    FHeaderLine = FTable.HeaderFileLine();
    FHeaderBytes = FTable.HeaderBytes();
}

TSourceCheck TRecordStream::Check(const std::function<bool(std::string_view)>& acceptName,
    bool formats, const TLineDataSet::TOpenProgress& progress)
{
    FProgress = progress;
    struct TForget {
        TLineDataSet::TOpenProgress& Progress;
        ~TForget() { Progress = {}; }
    } forget { FProgress };
    if (FNext.valid())
        FNext.wait();
    FNext = {};
    FNextIndex = static_cast<std::size_t>(-1);
    FTable.Close();
    FTable.SetReadOnly(true);
    FFileName = FTable.FileName();
    FShape = FTable.Shape();
    FSchema = FTable.Schema();
    FMinFieldSize = FTable.MinFieldSize();
    FRequested = FTable.Encoding();
    FPieceShape = { FShape.Delimiter, FShape.Quote, false, 0 };
    if (FFileName.empty() || !FReader.Open(FFileName))
        throw UnableToOpen(FullPath(FFileName));
    FStamp = FReader.Stamp();
    FProgressTotal = 1;
    if (std::uint64_t size = 0; !IsCompressedName(FFileName) && FReader.Size(size) && size > 0)
        FProgressTotal = size;

    // The encoding: a mark or the look of UTF-16 decide at once; otherwise the file is UTF-8
    // when every line of it is, which the first pass finds.
    FEncoding = {};
    bool countInvalid = false;
    if (FRequested == TTextEncoding::Detect) {
        std::string head;
        if (!FReader.ReadAt(0, 4096, head))
            throw UnableToOpen(FullPath(FFileName));
        const std::string_view start(head);
        if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")
            || Utf16WithoutMark(start)) {
            FEncoding = DetectEncoding(start);
        } else {
            FEncoding.ByteOrderMark = start.starts_with("\xEF\xBB\xBF");
            countInvalid = true;
        }
    } else {
        FEncoding.Encoding = FRequested;
    }
    FTable.SetMinFieldSize(FMinFieldSize);
    TSourceCheck check = Pass(acceptName, formats, countInvalid);
    if (countInvalid && FEncoding.InvalidLines > 0) {
        // Not UTF-8 throughout: read again in what was found.
        if (!FEncoding.ByteOrderMark)
            FEncoding.Encoding = TTextEncoding::Windows1252;
        check = Pass(acceptName, formats, false);
    }
    check.Encoding = EncodingRead();
    if (FReader.Stamp() != FStamp)
        Changed();

    // The fields as large as the file's longest line, in every piece alike.
    FTable.Close();
    FTable.SetMinFieldSize(static_cast<std::uint16_t>(
        std::min<std::size_t>(std::max<std::size_t>(FLongest, FMinFieldSize), 65535)));
    FPiece = static_cast<std::size_t>(-1);
    if (!FMarks.empty())
        ReadPiece(0);
    const TFieldDefs& defs = FTable.FieldDefs();
    for (std::size_t k = 0; k < check.Columns.size() && k < defs.size(); ++k)
        check.Columns[k].Size = defs[k].Size;
    return check;
}

// The pieces the splitting thread hands over, at most a few at a time.
struct TRecordStream::TPieceQueue {
    struct TPiece {
        TLineList Lines;
        std::uint64_t Offset = 0;
        std::int64_t LinesBefore = 0;
    };
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<TPiece> Pieces;
    bool Done = false;
    bool Stop = false; // the taker gave up
    std::exception_ptr Failure;

    // False when the taker gave up.
    bool Put(TPiece piece)
    {
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [&] { return Pieces.size() < 2 || Stop; });
        if (Stop)
            return false;
        Pieces.push_back(std::move(piece));
        Changed.notify_all();
        return true;
    }
    // False when no piece is left.
    bool Take(TPiece& piece)
    {
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [&] { return !Pieces.empty() || Done; });
        if (Pieces.empty()) {
            if (Failure)
                std::rethrow_exception(Failure);
            return false;
        }
        piece = std::move(Pieces.front());
        Pieces.pop_front();
        Changed.notify_all();
        return true;
    }
    void Finish(std::exception_ptr failure = {})
    {
        std::lock_guard lock(Mutex);
        Done = true;
        Failure = failure;
        Changed.notify_all();
    }
    void GiveUp()
    {
        std::lock_guard lock(Mutex);
        Stop = true;
        Changed.notify_all();
    }
};

TSourceCheck TRecordStream::Pass(
    const std::function<bool(std::string_view)>& acceptName, bool formats, bool countInvalid)
{
    TSourceCheck check;
    FMarks.clear();
    FRecords = 0;
    FLongest = 0;
    FPiece = static_cast<std::size_t>(-1);
    TEncodingDetection invalid;
    TPieceQueue queue;
    // The options are made here: the table is opened over pieces meanwhile.
    const TLoadOptions firstOptions = PieceOptions(true);
    // The splitter gives these the line of names once it has read it.
    TLoadOptions laterOptions = FTable.d->LoadOptions(FPieceShape, FRequested, {});
    const auto headerIndex = static_cast<std::size_t>(std::max(0, FShape.SkipLines));
    // One thread finds the pieces (reading, converting, splitting), while this one checks them.
    std::thread splitter([&] {
        try {
            SplitFile(queue, invalid, countInvalid, firstOptions, laterOptions, headerIndex);
            queue.Finish();
        } catch (...) {
            queue.Finish(std::current_exception());
        }
    });
    try {
        long long record = 1;
        for (TPieceQueue::TPiece piece; queue.Take(piece);) {
            const bool first = FMarks.empty();
            FMarks.push_back({ piece.Offset, record, piece.LinesBefore });
            OpenPiece(piece.Lines, first);
            FPiece = FMarks.size() - 1;
            FLongest = std::max(FLongest, FTable.d->Lines.Longest());
            // A piece is a few hundred thousand lines at most: its parts smaller than a whole
            // file's, so that the machine's cores check it together.
            AppendSourceCheck(check, FTable.CheckRecords(acceptName, {}, formats, 1 << 15));
            record += FTable.RecordCount();
            if (FProgress
                && !FProgress(FProgressTotal > 1 ? std::min(piece.Offset, FProgressTotal) : 0,
                    FProgressTotal)) {
                FTable.Close();
                throw EOpenCancelled();
            }
        }
        FRecords = record - 1;
    } catch (...) {
        queue.GiveUp();
        splitter.join();
        throw;
    }
    splitter.join();
    if (countInvalid) {
        FEncoding.InvalidLines = invalid.InvalidLines;
        FEncoding.FirstInvalidLine = invalid.FirstInvalidLine;
    }
    return check;
}

void TRecordStream::SplitFile(TPieceQueue& queue, TEncodingDetection& invalid, bool countInvalid,
    const TLoadOptions& firstOptions, TLoadOptions& laterOptions, std::size_t headerIndex)
{
    const bool utf8 = FEncoding.Encoding == TTextEncoding::Utf8;
    const bool converted = !utf8 || IsCompressedName(FFileName);
    std::string raw;
    std::uint64_t offset = 0;
    std::int64_t lines = 0;
    bool atEnd = false;
    // Once a line is found not to be UTF-8 the pass only counts such lines: the file is read
    // again in its own encoding.
    bool scanOnly = false;
    std::size_t window = FPieceBytes;
    for (bool first = true;;) {
        while (raw.size() < window && !atEnd) {
            const std::size_t had = raw.size();
            if (!FReader.ReadAt(offset + had, window - had, raw))
                throw UnableToOpen(FullPath(FFileName));
            atEnd = raw.size() < window;
        }
        if (raw.empty() && !first)
            break;
        const TUnits units { raw, FEncoding.Encoding };
        const std::size_t end = atEnd ? raw.size() : LastLineEnd(units, false);
        if (end == 0 && !atEnd) {
            window *= 2; // a line longer than the piece
            continue;
        }
        const bool last = atEnd && end == raw.size();
        const std::string_view piece(raw.data(), end);
        std::size_t cut = end;
        std::int64_t pieceLines = 0;
        if (!scanOnly) {
            TLineList list;
            const TLoadOptions& options = first ? firstOptions : laterOptions;
            TFilePiece where { first, last, lines, FEncoding, converted };
            TFileBytes bytes = Utf8(piece);
            const std::size_t size = bytes.Size();
            if (list.LoadPiece(std::move(bytes), options, where) != TLoadResult::Loaded)
                throw UnableToOpen(FullPath(FFileName));
            if (!last) {
                // A record that starts this far from the piece's end is read as in the whole
                // file: a quoted value open on it is closed, or found a stray quote, within
                // MaxJoinedBytes. The piece ends before the first record that starts later.
                constexpr std::size_t Margin = MaxJoinedBytes + 16;
                const std::size_t settled = size > Margin ? size - Margin : 0;
                std::size_t low = 0, high = list.Count();
                while (low < high) {
                    const std::size_t middle = low + (high - low) / 2;
                    if (list.Offset(middle) < settled)
                        low = middle + 1;
                    else
                        high = middle;
                }
                const std::size_t records = low;
                const std::size_t least = first ? headerIndex + (FShape.Header ? 1 : 0) + 1 : 1;
                if (records < least) {
                    window *= 2;
                    continue;
                }
                if (records < list.Count()) {
                    // The file lines before the first record left out, found in the file's own
                    // bytes when these were converted.
                    const std::int64_t before = list.FileLine(list.Id(records)) - lines - 1;
                    const std::size_t utf8Cut = list.Offset(records);
                    cut = utf8Cut;
                    if (!utf8)
                        CountBreaks(TUnits { piece, FEncoding.Encoding }, before, cut);
                    pieceLines = before;
                    TFileBytes kept = list.TakeBytes();
                    kept.Shrink(utf8Cut);
                    if (list.LoadPiece(std::move(kept), options, where) != TLoadResult::Loaded)
                        throw UnableToOpen(FullPath(FFileName));
                }
            }
            std::size_t unused = 0;
            if (cut == end)
                pieceLines = CountBreaks(TUnits { piece, FEncoding.Encoding },
                    std::numeric_limits<std::int64_t>::max(), unused);
            if (countInvalid) {
                const std::size_t skip = first && FEncoding.ByteOrderMark ? 3 : 0;
                CountInvalidLines(piece.substr(std::min(skip, cut), cut - std::min(skip, cut)),
                    lines + 1, invalid);
                scanOnly = invalid.InvalidLines > 0;
            }
            if (first && FShape.Header && headerIndex < list.Count()) {
                // Later pieces measure joined lines against the line of names.
                laterOptions.AcceptJoined = [accept = laterOptions.AcceptJoined,
                                                header = std::string(list.Line(headerIndex))](
                                                std::string_view, std::string_view joined) {
                    return accept(header, joined);
                };
            }
            if (!scanOnly && !queue.Put({ std::move(list), offset, lines }))
                return;
        } else {
            CountInvalidLines(piece, lines + 1, invalid);
            std::size_t unused = 0;
            pieceLines = CountBreaks(TUnits { piece, FEncoding.Encoding },
                std::numeric_limits<std::int64_t>::max(), unused);
        }
        offset += cut;
        lines += pieceLines;
        raw.erase(0, cut);
        first = false;
        window = FPieceBytes;
        if (last)
            break;
    }
    FEnd = offset;
}

void TRecordStream::Changed() const
{
    throw ESourceChanged("Il file \"" + FullPath(FFileName)
        + "\" è stato modificato mentre veniva letto: i suoi record non sono più quelli "
          "controllati, e la lettura si è fermata (i record inviati prima possono essere già "
          "nella tabella). Importalo di nuovo quando nessun programma lo scrive più.");
}

TLineList TRecordStream::PreparePiece(std::size_t index, const TLoadOptions& options) const
{
    const TMark& mark = FMarks[index];
    const bool last = index + 1 == FMarks.size();
    const std::uint64_t end = last ? FEnd : FMarks[index + 1].Offset;
    std::string raw;
    // A file that changed since it was checked is no longer the file checked.
    const bool read = FReader.ReadAt(mark.Offset, static_cast<std::size_t>(end - mark.Offset), raw);
    if (FReader.Stamp() != FStamp || (read && raw.size() != end - mark.Offset))
        Changed();
    if (!read)
        throw UnableToOpen(FullPath(FFileName));
    TLineList list;
    const TFilePiece where { index == 0, last, mark.LinesBefore, FEncoding,
        FEncoding.Encoding != TTextEncoding::Utf8 || IsCompressedName(FFileName) };
    if (list.LoadPiece(Utf8(raw), options, where) != TLoadResult::Loaded)
        throw UnableToOpen(FullPath(FFileName));
    return list;
}

void TRecordStream::ReadPiece(std::size_t index)
{
    TLineList list;
    if (FNext.valid()) {
        TLineList next = FNext.get(); // what it threw is thrown here
        if (FNextIndex == index)
            list = std::move(next);
    }
    if (FNextIndex != index)
        list = PreparePiece(index, PieceOptions(index == 0));
    FNextIndex = static_cast<std::size_t>(-1);
    FPiece = static_cast<std::size_t>(-1);
    OpenPiece(list, index == 0);
    FPiece = index;
    if (FReadAhead && index + 1 < FMarks.size()) {
        FNextIndex = index + 1;
        try {
            FNext = std::async(std::launch::async,
                [this, index, options = PieceOptions(false)] {
                    return PreparePiece(index + 1, options);
                });
        } catch (const std::system_error&) {
            FNextIndex = static_cast<std::size_t>(-1); // no thread: read when needed
        }
    }
}

bool TRecordStream::GoTo(long long record)
{
    if (record < 1 || record > FRecords)
        return false;
    const auto after = std::upper_bound(FMarks.begin(), FMarks.end(), record,
        [](long long value, const TMark& mark) { return value < mark.FirstRecord; });
    const auto index = static_cast<std::size_t>(after - FMarks.begin()) - 1;
    if (index != FPiece)
        ReadPiece(index);
    FTable.First();
    FTable.MoveBy(static_cast<int>(record - FMarks[index].FirstRecord));
    return true;
}

bool TRecordStream::Next()
{
    if (FPiece >= FMarks.size())
        return false;
    FTable.Next();
    if (!FTable.Eof())
        return true;
    if (FPiece + 1 >= FMarks.size())
        return false;
    ReadPiece(FPiece + 1);
    FTable.First();
    return !FTable.Eof();
}

long long TRecordStream::Position() const
{
    if (FPiece >= FMarks.size())
        return 0;
    return FMarks[FPiece].FirstRecord + FTable.d->Cur;
}
