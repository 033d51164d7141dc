// Editing records, the lines the table writes, and the writing of the file.

#include "table/file_access.h"
#include "table_test_util.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rowferry::table::test;
using Records = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;

namespace {

// ---- Insert, Append, Cancel, Delete --------------------------------------------------------

TEST(Editing, InsertGoesInFrontOfTheCurrentRecord)
{
    TTempDir dir;
    auto table = OpenSource(dir, "a;b\n1;x\n2;y\n3;z\n");
    // Next makes "2;y", at row 1, the current record. The inserted record takes that row and
    // pushes "2;y" down to row 2, so CurrentRow still gives 1.
    table->Next();
    table->Insert();
    EXPECT_EQ(table->CurrentRow(), 1);
    table->Fields(0).SetAsString("new");
    table->Post();
    EXPECT_EQ(CurrentValues(*table), (Strings { "new", "" }));
    EXPECT_EQ(Walk(*table), (Records { { "1", "x" }, { "new", "" }, { "2", "y" }, { "3", "z" } }));
    table->Close();
    // The new record has two fields, but its empty last one leaves no delimiter behind, so the
    // line is just "new". The source has LF breaks, and one posted change is enough to give every
    // line CRLF.
    EXPECT_EQ(ReadBytes(dir.File("in.csv")), "a;b\r\n1;x\r\nnew\r\n2;y\r\n3;z\r\n");
}

struct TCancelCase {
    const char* Name;
    bool Append;
    // Text of the first field in the record that has to be current once the insertion is
    // cancelled.
    std::string CurrentAfter;
};

// GoogleTest finds PrintTo through the namespace of its argument, so it has to stay beside the
// struct. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const TCancelCase& value, std::ostream* out)
{
    *out << value.Name;
}

class CancelInsertion : public testing::TestWithParam<TCancelCase> { };

TEST_P(CancelInsertion, ReturnsToTheRecordBefore)
{
    TTempDir dir;
    auto table = OpenSource(dir, "a;b\n1;x\n2;y\n3;z\n");
    table->Next();
    GetParam().Append ? table->Append() : table->Insert();
    table->Fields(0).SetAsString("dropped");
    table->Cancel();
    EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
    // Both cases start on record "2". Cancelling Insert comes back to it, since the new record
    // stood in front of it. Cancelling Append ends on "3", the last record, and not on the one
    // that was current before the call.
    EXPECT_EQ(table->Fields(0).AsString(), GetParam().CurrentAfter);
    EXPECT_EQ(table->RecordCount(), 3);
    table->Close();
    // The LF breaks show that Close left the file alone, because a write would have turned them
    // into CRLF.
    EXPECT_EQ(ReadBytes(dir.File("in.csv")), "a;b\n1;x\n2;y\n3;z\n") << "nothing changed";
}

INSTANTIATE_TEST_SUITE_P(Table, CancelInsertion,
    testing::Values(TCancelCase { "Insert", false, "2" }, TCancelCase { "Append", true, "3" }),
    [](const testing::TestParamInfo<TCancelCase>& info) { return std::string(info.param.Name); });

TEST(Editing, CancellingTheOnlyNewRecordLeavesAnEmptyTable)
{
    TTempDir dir;
    auto table = OpenSource(dir, "a;b\n");
    table->Insert();
    // A record that is not yet posted already counts as a row. Cancelling it must bring back the
    // state of an empty table: Bof and Eof both true and CurrentRow at -1.
    EXPECT_EQ(table->RowCount(), 1);
    table->Cancel();
    EXPECT_TRUE(table->IsEmpty());
    EXPECT_TRUE(table->Bof());
    EXPECT_TRUE(table->Eof());
    EXPECT_EQ(table->CurrentRow(), -1);
}

TEST(Editing, NewRecordFieldsAreNullUntilAFieldAtOrAfterThemIsAssigned)
{
    TTempDir dir;
    auto table = OpenSource(dir, "a;b;c;d\n1;2;3;4\n");
    table->Append();
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(table->Fields(i).IsNull());
    // Assigning field 2 turns the unassigned fields in front of it into empty text, while field 3
    // behind it stays null. Post then ends the null state of field 3 as well.
    table->Fields(2).SetAsString("x");
    EXPECT_EQ((std::vector<bool> { table->Fields(0).IsNull(), table->Fields(1).IsNull(),
                  table->Fields(2).IsNull(), table->Fields(3).IsNull() }),
        (std::vector<bool> { false, false, false, true }));
    EXPECT_EQ(table->Fields(0).AsString(), "");
    table->Fields(0).SetAsString("");
    EXPECT_FALSE(table->Fields(0).IsNull()) << "empty text is a value";
    table->Post();
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(table->Fields(i).IsNull());
    EXPECT_EQ(CurrentValues(*table), (Strings { "", "", "x", "" }));
}

TEST(Editing, AssignedValuesAreCutToTheFieldSize)
{
    TTempDir dir;
    // Neither column gives a size, so both take the length of the longest line. That is the header
    // "descr,port" with 10 bytes, and not the record "ab,1".
    WriteBytes(dir.File("servers.csv"), "descr,port\nab,1\n");
    auto table = ProfileTable(dir.File("servers.csv"));
    table->Open();
    table->Edit();
    table->FieldByName("descr").SetAsString("0123456789ABCDEF");
    EXPECT_EQ(table->FieldByName("descr").AsString(), "0123456789")
        << "the longest line had 10 bytes";
    // The literal is split because "\034" would be read as one octal escape. The length 5 carries
    // the zero byte and the "34" behind it into the call, and the value must end in front of the
    // zero byte.
    table->FieldByName("port").SetAsString(std::string("12\0"
                                                       "34",
        5));
    EXPECT_EQ(table->FieldByName("port").AsString(), "12");
}

struct TDeleteCase {
    const char* Name;
    // Zero-based row to delete. The records hold 1, 2 and 3, so row At holds the value At + 1.
    int At;
    std::string CurrentAfter;
};

void PrintTo(const TDeleteCase& value, std::ostream* out)
{
    *out << value.Name;
}

class DeleteRecord : public testing::TestWithParam<TDeleteCase> { };

TEST_P(DeleteRecord, TheFollowingOrPreviousRecordBecomesCurrent)
{
    TTempDir dir;
    auto table = OpenSource(dir, "a\n1\n2\n3\n");
    table->MoveBy(GetParam().At);
    // The edit is left pending on purpose. Delete has to drop it together with the record and
    // return to browsing, so "unposted" must turn up neither in a field nor in the file.
    table->Edit();
    table->Fields(0).SetAsString("unposted");
    table->Delete();
    EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(table->Fields(0).AsString(), GetParam().CurrentAfter);
    EXPECT_EQ(table->RecordCount(), 2);
    table->Close();
    std::string expected = "a\r\n";
    // Builds the expected file from the values that survive. The comparison is by content, since
    // one side is a std::string: with At = 1 the value "2" is skipped and "1" and "3" remain.
    for (const char* value : { "1", "2", "3" })
        if (value != std::to_string(GetParam().At + 1))
            expected += std::string(value) + "\r\n";
    EXPECT_EQ(ReadBytes(dir.File("in.csv")), expected);
}

// Deleting the first or middle record makes the following one current. The last has no follower,
// so deleting "3" falls back to "2".
INSTANTIATE_TEST_SUITE_P(Table, DeleteRecord,
    testing::Values(TDeleteCase { "First", 0, "2" }, TDeleteCase { "Middle", 1, "3" },
        TDeleteCase { "Last", 2, "2" }),
    [](const testing::TestParamInfo<TDeleteCase>& info) { return std::string(info.param.Name); });

// ---- Lines written -------------------------------------------------------------------------

struct TWriteCase {
    const char* Name;
    char Delimiter;
    // Values for the leading fields of the new record. A case may give fewer than the four
    // columns, and the rest then stay unassigned.
    Strings Values;
    // Expected line without its break, which the test adds.
    std::string Line;
};

void PrintTo(const TWriteCase& value, std::ostream* out)
{
    *out << value.Name;
}

class WrittenLine : public testing::TestWithParam<TWriteCase> { };

TEST_P(WrittenLine, IsTheNormalisedForm)
{
    TTempDir dir;
    const char d = GetParam().Delimiter;
    // Each column gets an explicit size of 30, so no value of the cases is cut and the written
    // line depends on the quoting and trimming rules alone.
    WriteBytes(dir.File("in.csv"), std::string("a=30") + d + "b=30" + d + "c=30" + d + "d=30\n");
    auto table = SourceTable(dir.File("in.csv"));
    table->SetDelimiter(d);
    table->Open();
    table->Append();
    for (std::size_t i = 0; i < GetParam().Values.size(); ++i)
        table->Fields(static_cast<int>(i)).SetAsString(GetParam().Values[i]);
    table->Post();
    table->Close();
    const std::string bytes = ReadBytes(dir.File("in.csv"));
    // The first CRLF ends the header, so the text two bytes after it is the appended record, and
    // comparing the whole rest also proves that nothing follows it.
    EXPECT_EQ(bytes.substr(bytes.find("\r\n") + 2), GetParam().Line + "\r\n");
}

// A value is quoted when it holds the delimiter or starts with a quote, and quotes inside it are
// then doubled: a";b becomes "a"";b". A quote in the middle, as in D"Amico, needs no quoting.
// Blanks at the ends and line breaks are dropped, and so are empty fields at the end of the line,
// but not those in front of a value.
INSTANTIATE_TEST_SUITE_P(Table, WrittenLine,
    testing::Values(TWriteCase { "DelimiterQuoted", ',', { "a,b", "x" }, "\"a,b\",x" },
        TWriteCase { "TrailingEmptiesDropped", ',', { "x", "y", "", "" }, "x,y" },
        TWriteCase { "AllEmpty", ',', { "", "", "", "" }, "" },
        TWriteCase { "NothingAssigned", ',', {}, "" },
        TWriteCase { "InnerQuoteUnquoted", ';', { "D\"Amico" }, "D\"Amico" },
        TWriteCase { "QuoteAndDelimiter", ';', { "a\";b", "c" }, "\"a\"\";b\";c" },
        TWriteCase { "LeadingQuoteQuoted", ';', { "\"a\"", "b" }, "\"\"\"a\"\"\";b" },
        TWriteCase { "BlanksStripped", ';', { "  a b\t", " ", "c" }, "a b;;c" },
        TWriteCase { "BreaksDropped", ';', { "a\r\nb", "c\nd" }, "ab;cd" },
        TWriteCase { "EmptyBeforeValue", ';', { "", "", "z" }, ";;z" }),
    [](const testing::TestParamInfo<TWriteCase>& info) { return std::string(info.param.Name); });

// A plain TEST can share this name with the fixture above, because the parameterised suite is
// registered as Table/WrittenLine.
TEST(WrittenLine, EditAndPostWithoutChangeNormalisesTheLine)
{
    TTempDir dir;
    // The first record is rebuilt from its values: the outer blanks, the needless quotes and the
    // empty fields at the end go, leaving "1;2". The second record is not posted, so its blanks
    // and quotes stay as they were and just its break changes.
    auto table = OpenSource(dir, "a;b;c\n  1 ;\"2 \";;\nkeep  ;  \"as\";is\n");
    table->Edit();
    table->Post();
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("in.csv")), "a;b;c\r\n1;2\r\nkeep  ;  \"as\";is\r\n");
}

TEST(WrittenLine, ValueWithQuoteAndDelimiterSurvivesRepeatedPosts)
{
    TTempDir dir;
    auto table = OpenSource(dir, "a=20;b=20\n");
    table->Append();
    table->Fields(0).SetAsString("x\";y");
    table->Fields(1).SetAsString("p\"q");
    table->Post();
    // Each round reads the line back and writes it again. The first value is stored as "x"";y", so
    // if reading did not undo the doubling exactly, the quotes would grow or vanish from round to
    // round. The record is the sole one, so it is current after Open.
    for (int i = 0; i < 3; ++i) {
        table->Close();
        table->Open();
        table->Edit();
        table->Post();
        EXPECT_EQ(CurrentValues(*table), (Strings { "x\";y", "p\"q" }));
    }
}

// ---- Writing the file at close -------------------------------------------------------------

struct TUntouchedCase {
    const char* Name;
    // Runs between Open and Close, and may leave the table with an edit still pending.
    std::function<void(TCsvDataSet&)> Act;
};

void PrintTo(const TUntouchedCase& value, std::ostream* out)
{
    *out << value.Name;
}

class FileUntouched : public testing::TestWithParam<TUntouchedCase> { };

TEST_P(FileUntouched, WhenNothingWasPosted)
{
    TTempDir dir;
    // Blanks, needless quotes and LF breaks are all things a write may change, so a rewrite of
    // this text would show.
    const std::string original = "descr,port\nx , 1 \n\"y\",2\n";
    WriteBytes(dir.File("servers.csv"), original);
    // The time is compared too, since a rewrite that happened to give the same bytes would pass
    // the check of the contents.
    const auto before = std::filesystem::last_write_time(dir.File("servers.csv"));
    auto table = ProfileTable(dir.File("servers.csv"));
    table->Open();
    GetParam().Act(*table);
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("servers.csv")), original);
    EXPECT_EQ(std::filesystem::last_write_time(dir.File("servers.csv")), before);
}

INSTANTIATE_TEST_SUITE_P(Table, FileUntouched,
    testing::Values(TUntouchedCase { "NoChange", [](TCsvDataSet& t) { Walk(t); } },
        TUntouchedCase { "EditCancel",
            [](TCsvDataSet& t) {
                t.Edit();
                t.Fields(0).SetAsString("z");
                t.Cancel();
            } },
        TUntouchedCase { "EditDroppedByClose",
            [](TCsvDataSet& t) {
                // There is no Post or Cancel here. Close itself has to discard the pending edit
                // instead of saving it.
                t.Edit();
                t.Fields(0).SetAsString("z");
            } },
        TUntouchedCase { "InsertCancelledByMove",
            [](TCsvDataSet& t) {
                // No field is assigned, so moving away with Last drops the new record rather than
                // posting an empty one.
                t.Insert();
                t.Last();
            } }),
    [](const testing::TestParamInfo<TUntouchedCase>& info) {
        return std::string(info.param.Name);
    });

TEST(WritingTheFile, PostedLineRewrittenOthersKeptAndBreaksNormalised)
{
    TTempDir dir;
    WriteBytes(
        dir.File("servers.csv"), "descr,port,host\nfirst ,  1,\"h\"\nsecond,2,h2\nthird,3\n");
    auto table = ProfileTable(dir.File("servers.csv"));
    table->Open();
    table->Next();
    table->Edit();
    // Just the record posted here is rebuilt from its values. The line "first ,  1,"h"" keeps its
    // blanks and quotes, though its break becomes CRLF like the others.
    table->FieldByName("port").SetAsInteger(5432);
    table->Post();
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("servers.csv")),
        "descr,port,host\r\nfirst ,  1,\"h\"\r\nsecond,5432,h2\r\nthird,3\r\n");
}

TEST(WritingTheFile, KeepsThePermissionsOfTheFile)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteBytes(path, "a\n1\n");
    ::chmod(path.c_str(), 0640);
    auto table = SourceTable(path);
    table->Open();
    table->Edit();
    table->Fields(0).SetAsString("2");
    table->Post();
    table->Close();
    struct stat info { };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps the permission bits with the set-id and sticky bits, and removes the file
    // type that st_mode also holds. A new file put in place of the old one would have a mode of
    // its own unless the old mode is carried over.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadBytes(path), "a\r\n2\r\n");
}

TEST(WritingTheFile, WritesThroughASymbolicLink)
{
    TTempDir dir;
    WriteBytes(dir.File("real.csv"), "a\n1\n");
    std::filesystem::create_symlink(dir.File("real.csv"), dir.File("link.csv"));
    auto table = SourceTable(dir.File("link.csv"));
    table->Open();
    table->Delete();
    table->Close();
    // Putting a new file at the link's own name would turn the link into a plain file and leave
    // real.csv with its old contents. The checks rule out both.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.csv")));
    EXPECT_EQ(ReadBytes(dir.File("real.csv")), "a\r\n");
}

// Lists the names directly inside the folder, hidden ones included. The iterator has no fixed
// order, so they are sorted to make the lists comparable.
std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WritingTheFile, AFailedWriteLeavesTheFileAsItWasAndClosesTheTable)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    // The record is far longer than the limit of 1000 bytes set below, so the write must fail part
    // way.
    const std::string original = "a\n" + std::string(5000, 'x') + "\n";
    WriteBytes(path, original);
    auto table = SourceTable(path);
    table->Open();
    table->Append();
    table->Fields(0).SetAsString("y");
    table->Post();
    // The disk is full after 1000 bytes.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored because its default action would end the whole test program at the limit.
    // With the signal ignored, the write returns an error that the table can report.
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // Lowering just the soft limit lets the test raise it again without special rights. The limit
    // holds for the whole process, so it is put back before the remaining checks.
    limited.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    Strings events;
    table->AfterClose = [&](TLineDataSet&) { events.push_back("AfterClose"); };
    EXPECT_THROW_MSG(table->Close(), EDatabaseError, "Unable to create file \"" + path + "\"");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    // A failed write still closes the table, but AfterClose must not fire, as the close did not
    // succeed.
    EXPECT_FALSE(table->Active());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_EQ(FolderEntries(dir.Path()), Strings { "in.csv" }) << "no temporary file is left";
}

TEST(WritingTheFile, AFileThatCannotBeReplacedGivesTheMessage)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteBytes(path, "a\n1\n");
    auto table = SourceTable(path);
    table->Open();
    // The deletion gives Close something to write. The lines were read at Open, so removing the
    // file afterwards does not disturb the table.
    table->Delete();
    // Something else now stands at the file's name.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    WriteBytes(path + "/inside", "kept");
    EXPECT_THROW_MSG(table->Close(), EDatabaseError, "Unable to create file \"" + path + "\"");
    EXPECT_FALSE(table->Active());
    EXPECT_EQ(ReadBytes(path + "/inside"), "kept");
    // The one entry is now the folder that took the file's name. A second entry would be a
    // temporary file left over from the failed write.
    EXPECT_EQ(FolderEntries(dir.Path()), Strings { "in.csv" });
}

TEST(WritingTheFile, AProgramKilledWhileWritingLeavesNoTemporaryFile)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteBytes(path, "a\n1\n");
    // The write runs in a child process, so that the kill ends the child and the parent can look
    // at what is left.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Called directly, not through a table, because the callback lets the kill fall between
        // writing the data and the end of the replacement. Nothing can run in the child after
        // SIGKILL, so the unfinished contents must have no name in the folder at that moment.
        rowferry::table::ReplaceFileContents(path, [](rowferry::table::TFileSink& sink) {
            sink.Write(std::string(3 << 20, 'x'));
            ::raise(SIGKILL);
        });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child calls _exit if it outlives the kill, so that it does not go on running the
    // parent's tests. This check would then fail, since the child would have ended normally.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadBytes(path), "a\n1\n");
    EXPECT_EQ(FolderEntries(dir.Path()), Strings { "in.csv" });
}

TEST(WritingTheFile, StaleTemporaryFilesOfEarlierWritesAreRemoved)
{
    TTempDir dir;
    const std::string path = dir.File("in.csv");
    // A leftover is removed when its name is a dot, the file's name, a dot and six letters or
    // digits, and it is old enough. Fresh1 fits but is new; "old" and "old1234" have three and
    // seven characters; the other two belong to another file or lack the leading dot.
    WriteBytes(path, "a\n1\n");
    // Temporary files of killed writes: an hour old, and one a write may still be filling.
    const Strings kept = { ".in.csv.Fresh1", ".in.csv.old", ".in.csv.old1234", ".other.csv.Stale1",
        "in.csv.Stale2" };
    for (const std::string& name : kept)
        WriteBytes(dir.File(name), "x");
    // Every kept name except .in.csv.Fresh1 is written again here and made an hour old, so that
    // its name, and not its age, is what saves it. Stale0 and aZ09xy fit in both respects and must
    // go.
    for (const char* name : { ".in.csv.Stale0", ".in.csv.aZ09xy", ".other.csv.Stale1",
             "in.csv.Stale2", ".in.csv.old", ".in.csv.old1234" }) {
        const timespec times[2] = { { ::time(nullptr) - 3600, 0 }, { ::time(nullptr) - 3600, 0 } };
        // The file is written before its times are set, because writing would move the
        // modification time back to now.
        WriteBytes(dir.File(name), "x");
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.File(name).c_str(), times, 0), 0);
    }
    auto table = SourceTable(path);
    table->Open();
    table->Delete();
    table->Close();
    Strings expected = kept;
    expected.push_back("in.csv");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderEntries(dir.Path()), expected);
    EXPECT_EQ(ReadBytes(path), "a\r\n");
}

TEST(WritingTheFile, ReadOnlyTableRefusesChangesAndNeverWrites)
{
    TTempDir dir;
    // The last line is blank, so RemoveBlankRecords would have something to remove if it were let
    // through.
    WriteBytes(dir.File("servers.csv"), "descr\nx\n \n");
    auto table = ProfileTable(dir.File("servers.csv"));
    // Has to come before Open, since an open table refuses this setting.
    table->SetReadOnly(true);
    table->Open();
    EXPECT_FALSE(table->CanModify());
    EXPECT_THROW_MSG(table->Insert(), EDatabaseError, "dbsrv : Dataset is read-only.");
    EXPECT_THROW_MSG(table->Append(), EDatabaseError, "dbsrv : Dataset is read-only.");
    EXPECT_THROW_MSG(table->Edit(), EDatabaseError, "dbsrv : Dataset is read-only.");
    EXPECT_THROW_MSG(table->Delete(), EDatabaseError, "dbsrv : Dataset is read-only.");
    EXPECT_THROW_MSG(table->RemoveBlankRecords(), EDatabaseError, "dbsrv : Dataset is read-only.");
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("servers.csv")), "descr\nx\n \n");
}

TEST(WritingTheFile, RefreshShowsTheLinesReadAtOpen)
{
    TTempDir dir;
    auto table = OpenSource(dir, "a\nold\n");
    WriteBytes(dir.File("in.csv"), "a\nnew\nmore\n");
    // The file now holds other lines, yet Refresh keeps to those read at Open. Seeing the new ones
    // takes a Close and an Open.
    table->Refresh();
    EXPECT_EQ(Walk(*table), (Records { { "old" } }));
}

TEST(WritingTheFile, MissingFileIsCreatedEmptyWhenItNeedNotExist)
{
    TTempDir dir;
    auto table = ProfileTable(dir.File("servers.csv"));
    table->Open();
    EXPECT_TRUE(std::filesystem::exists(dir.File("servers.csv")));
    // The new file is empty and so has no header to name the columns. The table then offers the
    // single field "Line", and looking up "port" fails.
    EXPECT_EQ(ReadBytes(dir.File("servers.csv")), "");
    EXPECT_EQ(FieldNames(*table), Strings { "Line" });
    EXPECT_THROW_MSG(
        table->FieldByName("port"), EDatabaseError, "dbsrv : Field not found : \"port\"");
}

// ---- Maintenance operations ----------------------------------------------------------------

TEST(Maintenance, RemoveBlankRecordsDropsBlankLinesAndWritesAtClose)
{
    TTempDir dir;
    auto table = OpenSource(dir, "a;b\n1;2\n\n \t\n3;4\n");
    // The current record moves from row 3 to row 1 when the two blank lines in front of it go. It
    // has to be followed by its identity, not by its row number.
    table->Last();
    table->RemoveBlankRecords();
    EXPECT_EQ(table->Fields(0).AsString(), "3") << "the current record stays current";
    EXPECT_EQ(Walk(*table), (Records { { "1", "2" }, { "3", "4" } }));
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("in.csv")), "a;b\r\n1;2\r\n3;4\r\n");
}

TEST(Maintenance, RemoveExtraColumnsRewritesRecordsAndWritesAtOnce)
{
    TTempDir dir;
    // The header makes three columns, the middle one without a name. The fourth value of "1;2;3;4"
    // therefore goes, while the header text keeps its "=5" and its empty name.
    auto table = OpenSource(dir, "a=5;;b\n1;2;3;4\n  x  \n");
    table->RemoveExtraColumns();
    // Read before any Close, which shows that this operation writes by itself, unlike
    // RemoveBlankRecords.
    EXPECT_EQ(ReadBytes(dir.File("in.csv")), "a=5;;b\r\n1;2;3\r\nx\r\n");
    EXPECT_EQ(Walk(*table), (Records { { "1", "2", "3" }, { "x", "", "" } }));
}

TEST(Maintenance, SaveFileAsWritesElsewhereAndCountsAsSaved)
{
    TTempDir dir;
    auto table = OpenSource(dir, "a\n1\n");
    table->Edit();
    table->Fields(0).SetAsString("2");
    table->Post();
    table->SaveFileAs(dir.File("out.csv"));
    // The table now belongs to the new file, although SetFileName would be refused while it is
    // open.
    EXPECT_EQ(table->FileName(), dir.File("out.csv"));
    EXPECT_EQ(ReadBytes(dir.File("out.csv")), "a\r\n2\r\n");
    // Overwritten from outside so that a second save at Close would show. The posted edit was
    // already saved by SaveFileAs, and in.csv keeps its old contents.
    WriteBytes(dir.File("out.csv"), "changed meanwhile");
    table->Close();
    EXPECT_EQ(ReadBytes(dir.File("out.csv")), "changed meanwhile") << "nothing left to save";
    EXPECT_EQ(ReadBytes(dir.File("in.csv")), "a\n1\n");
    EXPECT_THROW_MSG(table->SaveFileAs(dir.File("x.csv")), EDatabaseError,
        "Operation cannot be performed on an inactive dataset");
}

} // namespace
