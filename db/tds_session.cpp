// SQL Server through FreeTDS's DB-Library, loaded at run time.

#include "db/client_library.h"
#include "db/db_bulk_load.h"
#include "db/db_session.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sybdb.h>
#include <sybfront.h> // must precede sybdb.h

namespace rowferry::db {
namespace {

#define ROWFERRY_SYBDB_FUNCTIONS(X)                                                                \
    X(dbinit)                                                                                      \
    X(dberrhandle)                                                                                 \
    X(dbmsghandle)                                                                                 \
    X(dblogin)                                                                                     \
    X(dbloginfree)                                                                                 \
    X(dbsetlname)                                                                                  \
    X(dbsetlversion)                                                                               \
    X(dbsetlogintime)                                                                              \
    X(dbsettime)                                                                                   \
    X(tdsdbopen)                                                                                   \
    X(dbuse)                                                                                       \
    X(dbclose)                                                                                     \
    X(dbfreebuf)                                                                                   \
    X(dbcmd)                                                                                       \
    X(dbsqlexec)                                                                                   \
    X(dbsqlsend)                                                                                   \
    X(dbsqlok)                                                                                     \
    X(dbresults)                                                                                   \
    X(dbnextrow)                                                                                   \
    X(dbcoltype)                                                                                   \
    X(dbdata)                                                                                      \
    X(dbdatlen)                                                                                    \
    X(dbconvert)                                                                                   \
    X(dbcancel)                                                                                    \
    X(dbdead)                                                                                      \
    X(dbsetlbool)                                                                                  \
    X(bcp_init)                                                                                    \
    X(bcp_bind)                                                                                    \
    X(bcp_colptr)                                                                                  \
    X(bcp_collen)                                                                                  \
    X(bcp_sendrow)                                                                                 \
    X(bcp_done)

// The messages of the DB-Library call in progress on this thread. DB-Library reports errors
// and server messages through process-wide handlers; each call into it names the list that
// collects them, so they reach the connection that made the call.
struct TMessages {
    std::vector<std::string> Lines;
    bool ServerError = false;
    bool TimedOut = false; // the time limit ran out waiting for the server
};
thread_local TMessages* tMessages = nullptr;

class TCollectMessages {
public:
    explicit TCollectMessages(TMessages& messages)
        : FPrevious(tMessages)
    {
        tMessages = &messages;
    }
    ~TCollectMessages() { tMessages = FPrevious; }
    TCollectMessages(const TCollectMessages&) = delete;
    TCollectMessages& operator=(const TCollectMessages&) = delete;

private:
    TMessages* FPrevious;
};

std::string Numbered(const char* kind, int number, const char* text)
{
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%s : [%4.4d] : ", kind, number);
    return prefix + std::string(text ? text : "");
}

int ErrorHandler(DBPROCESS*, int, int dberr, int oserr, char* dberrstr, char* oserrstr)
{
    if (tMessages) {
        tMessages->Lines.push_back(Numbered("DBError", dberr, dberrstr));
        tMessages->TimedOut = tMessages->TimedOut || dberr == SYBETIME;
        if (oserr != DBNOERR && oserr != 0)
            tMessages->Lines.push_back(Numbered("OSError", oserr, oserrstr));
    }
    return INT_CANCEL;
}

int MessageHandler(DBPROCESS*, DBINT, int, int severity, char* msgtext, char*, char*, int)
{
    // Severity 10 and below are notices ("Changed database context to ..."), not failures.
    if (tMessages && severity > 10) {
        tMessages->Lines.push_back(msgtext ? msgtext : "");
        tMessages->ServerError = true;
    }
    return 0;
}

struct TSybDbApi {
#define ROWFERRY_DECLARE(fn) decltype(&::fn) fn = nullptr;
    ROWFERRY_SYBDB_FUNCTIONS(ROWFERRY_DECLARE)
#undef ROWFERRY_DECLARE

    bool Bind(void* library)
    {
        bool ok = true;
#define ROWFERRY_BIND(fn) ok = BindFunction(library, #fn, fn) && ok;
        ROWFERRY_SYBDB_FUNCTIONS(ROWFERRY_BIND)
#undef ROWFERRY_BIND
        if (!ok || dbinit() == FAIL)
            return false;
        dberrhandle(&ErrorHandler);
        dbmsghandle(&MessageHandler);
        return true;
    }
};

EDatabaseError Failure(const TMessages& messages, const char* fallback)
{
    std::string text;
    for (const std::string& line : messages.Lines) {
        if (!text.empty())
            text += "\r\n";
        text += line;
    }
    return EDatabaseError(text.empty() ? fallback : text);
}

// UTF-8 text appended as UTF-16LE bytes; false for bytes that are not UTF-8 (a stray or
// missing continuation byte, an overlong form, a surrogate, a code point past U+10FFFF).
bool AppendUtf16(std::string& out, std::string_view text)
{
    const auto unit = [&out](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            out += '\0';
            ++i;
            continue;
        }
        const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (extra == 0 || lead > 0xF4 || i + extra >= text.size())
            return false;
        std::uint32_t code = lead & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kLeast[] = { 0, 0x80, 0x800, 0x10000 };
        if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
            return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xD800 + (code >> 10));
            unit(0xDC00 + (code & 0x3FF));
        } else {
            unit(code);
        }
        i += extra + 1;
    }
    return true;
}

class TTdsSession final : public TDbSession {
public:
    TTdsSession(const TSybDbApi& api, const TConnectSettings& settings)
        : F(api)
    {
        TMessages messages;
        TCollectMessages collect(messages);
        LOGINREC* login = F.dblogin();
        if (!login)
            throw Failure(messages, "Out of memory");
        F.dbsetlname(login, settings.User.c_str(), DBSETUSER);
        F.dbsetlname(login, settings.Password.c_str(), DBSETPWD);
        F.dbsetlname(login, "Rowferry", DBSETAPP);
        F.dbsetlname(login, "UTF-8", DBSETCHARSET);
        // SQL Server speaks TDS 7 and answers a 7.4 login with the version it has. Left to its
        // "auto" setting, FreeTDS retries a failed login with Sybase's TDS 5.0, which sends the
        // password in clear and can hang on a server that does not answer.
        F.dbsetlversion(login, DBVERSION_74);
        // Bulk copy is allowed only on a login that asked for it.
        F.dbsetlbool(login, TRUE, DBSETBCP);
        F.dbsetlogintime(settings.ConnectTimeout);
        // DB-Library keeps one time limit for all its connections; every connection here is
        // opened with the same setting.
        F.dbsettime(settings.StatementTimeout);
        // The server name is the host, or host\instance; FreeTDS finds the port itself.
        FProc = F.tdsdbopen(login, settings.HostName.c_str(), 0);
        F.dbloginfree(login);
        if (!FProc)
            throw Failure(messages, "Unable to connect to the server");
        if (!settings.Database.empty() && F.dbuse(FProc, settings.Database.c_str()) == FAIL) {
            F.dbclose(FProc);
            throw Failure(messages, "Unable to use the database");
        }
    }

    ~TTdsSession() override
    {
        BulkRollback();
        F.dbclose(FProc);
    }

    std::optional<std::string> Execute(const std::string& text, bool wantValue) override
    {
        TMessages messages;
        TCollectMessages collect(messages);
        F.dbfreebuf(FProc);
        bool failed = F.dbcmd(FProc, text.c_str()) == FAIL || F.dbsqlexec(FProc) == FAIL;
        std::optional<std::string> value;
        bool firstRow = true;
        for (RETCODE result; !failed && (result = F.dbresults(FProc)) != NO_MORE_RESULTS;) {
            failed = result == FAIL;
            for (STATUS row; !failed && (row = F.dbnextrow(FProc)) != NO_MORE_ROWS;) {
                failed = row == FAIL;
                if (!failed && wantValue && firstRow)
                    failed = !FirstColumn(value);
                firstRow = false;
            }
        }
        if (failed && !F.dbdead(FProc))
            F.dbcancel(FProc); // leaves the connection ready for the next statement
        if (failed || messages.ServerError)
            throw Failure(messages, "The statement failed");
        return value;
    }

    bool StandardConformingStrings() const override { return true; }
    bool Broken() const override { return FGivenUp || F.dbdead(FProc); }

    // Groups as batches: TDS has no pipeline (one request at a time, its answer read whole
    // before the next), so a group's statements wait here until its end and then go as one
    // batch, one round trip, in one transaction:
    //
    //     SET XACT_ABORT ON;
    //     BEGIN TRANSACTION;
    //     insert ...;
    //     ...
    //     COMMIT TRANSACTION;
    //     SELECT @@TRANCOUNT
    //
    // With XACT_ABORT any error ends the batch and rolls the whole transaction back, whatever
    // raised it (a constraint, a conversion, a trigger). DB-Library cannot say which statement
    // of a batch failed, so a failed group answers every statement as skipped and its end as
    // refused with the server's words; the caller sends its records again in smaller groups
    // to find the refused one. The last row says the commit ran: a message that did not end the
    // batch (a trigger's RAISERROR) leaves it, and then the group is stored all the same.
    bool PipelineStart() override
    {
        if (FGivenUp)
            throw EDatabaseError("The connection to the server was given up");
        FBatching = true;
        FBatch.clear();
        FHeld = 0;
        FInFlight = 0;
        FAnswers.clear();
        return true;
    }

    void PipelineSend(const std::string& text) override
    {
        if (FBatch.empty())
            FBatch = "SET XACT_ABORT ON;\r\nBEGIN TRANSACTION;\r\n";
        FBatch += text;
        FBatch += ";\r\n";
        ++FHeld;
    }

    void PipelineSync() override
    {
        std::string batch = std::move(FBatch);
        batch += "COMMIT TRANSACTION;\r\nSELECT @@TRANCOUNT";
        const std::size_t statements = FHeld;
        FBatch.clear();
        FHeld = 0;
        if (Broken())
            return Unsent(statements, true);
        TMessages messages;
        TCollectMessages collect(messages);
        F.dbfreebuf(FProc);
        if (F.dbcmd(FProc, batch.c_str()) == FAIL || F.dbsqlsend(FProc) == FAIL) {
            // A batch that did not reach the server whole is never run.
            if (!F.dbdead(FProc))
                F.dbcancel(FProc);
            FGivenUp = true;
            messages.Lines.push_back(
                "The connection to the server was lost while a batch was being sent");
            FLost = Failure(messages, "").what();
            return Unsent(statements, true);
        }
        FInFlight = statements;
        FSent = true;
    }

    // The statements of the group being made, not yet sent, are dropped.
    void PipelineDrop() override
    {
        Unsent(FHeld + 1, false); // the statements and the drop itself
        FBatch.clear();
        FHeld = 0;
    }

    bool PipelineNext(TPipelineAnswer& answer, bool wait) override
    {
        if (FAnswers.empty() && FSent && wait)
            ReadBatch();
        if (!FAnswers.empty()) {
            answer = std::move(FAnswers.front());
            FAnswers.pop_front();
            return true;
        }
        if (Broken())
            throw EDatabaseError(
                FLost.empty() ? std::string("The connection to the server was lost") : FLost);
        return false;
    }

    void PipelineEnd() noexcept override
    {
        if (!FBatching)
            return;
        FBatching = false;
        FAnswers.clear();
        FBatch.clear();
        FHeld = 0;
        if (FSent) {
            FGivenUp = true; // a batch's answer is due: the connection cannot serve anything else
            return;
        }
        if (Broken())
            return;
        try {
            Execute("SET XACT_ABORT OFF", false); // as the session was before
        } catch (const EDatabaseError&) {
            // a session that cannot take this is told by its next statement
        }
    }

    bool PipelineHoldsGroups() const override { return true; }
    bool PipelineGroupFull() const override { return FBatch.size() >= kBatchBytes; }

    // DB-Library's bulk copy sends an empty value as NULL, and character values as the bytes
    // given, converting nothing. So the records go first into a temporary table of NVARCHAR
    // columns, each value as UTF-16, where every NULL is an empty value (no value is ever
    // NULL); and from there into the destination in their order, NULLs made empty again. That
    // second step is an insert like the per-record one: the server converts the text to the
    // columns' code page as it does a literal, and the destination's constraints and triggers
    // see it as they see the inserts.
    void BulkStart(const std::vector<std::string>& before, const std::string& table,
        const std::vector<std::string>& columns, const std::vector<bool>& nullWhenEmpty) override
    {
        FTable = table;
        FColumns = columns;
        FNullWhenEmpty = nullWhenEmpty;
        FNullWhenEmpty.resize(columns.size());
        TMessages messages;
        try {
            Execute("BEGIN TRANSACTION", false);
            FInTransaction = true;
            for (const std::string& text : before)
                Execute(text, false);
            std::string names;
            for (const std::string& column : columns)
                names += ", CAST(" + column + " AS nvarchar(max)) AS " + column;
            Execute("SELECT TOP 0 IDENTITY(int, 1, 1) AS " + std::string(kOrder) + names + " INTO "
                    + kStaging + " FROM " + table,
                false);
            TCollectMessages collect(messages);
            bool failed = F.bcp_init(FProc, kStaging, nullptr, nullptr, DB_IN) == FAIL;
            FCopying = !failed;
            // Each record's values are pointed at with bcp_colptr and bcp_collen; the address
            // bound here is only a placeholder. Column 1 is the order, filled by the server.
            static BYTE none = 0;
            for (int i = 0; !failed && i < static_cast<int>(columns.size()); ++i)
                failed = F.bcp_bind(FProc, &none, 0, 0, nullptr, 0, SYBCHAR, i + 2) == FAIL;
            if (failed)
                throw Failure(messages, "The bulk copy could not start");
        } catch (const EDatabaseError& error) {
            BulkRollback();
            throw EBulkLoadError(error.what(), 0);
        }
        FRecords = 0;
    }

    void BulkAdd(std::span<const std::string_view> values) override
    {
        ++FRecords;
        TMessages messages;
        TCollectMessages collect(messages);
        bool failed = false;
        FText.resize(values.size());
        for (int i = 0; !failed && i < static_cast<int>(values.size()); ++i) {
            std::string& text = FText[i];
            text.clear();
            if (!AppendUtf16(text, values[i])) {
                BulkRollback();
                throw EBulkLoadError(
                    "The value of column " + std::to_string(i + 1) + " is not valid UTF-8 text",
                    FRecords);
            }
            failed = F.bcp_colptr(FProc, reinterpret_cast<BYTE*>(text.data()), i + 2) == FAIL
                || F.bcp_collen(FProc, static_cast<DBINT>(text.size()), i + 2) == FAIL;
        }
        if (failed || F.bcp_sendrow(FProc) == FAIL || messages.ServerError) {
            const EDatabaseError error = Failure(messages, "The record could not be sent");
            BulkRollback();
            throw EBulkLoadError(error.what(), FRecords);
        }
    }

    void BulkCommit() override
    {
        try {
            TMessages messages;
            {
                TCollectMessages collect(messages);
                FCopying = false;
                const DBINT rows = F.bcp_done(FProc);
                if (rows < 0 || rows != FRecords || messages.ServerError)
                    throw Failure(messages, "The bulk copy failed");
            }
            std::string names;
            std::string values;
            for (std::size_t i = 0; i < FColumns.size(); ++i) {
                const std::string& column = FColumns[i];
                names += (names.empty() ? "" : ", ") + column;
                // A column that takes an empty value as NULL keeps the staged NULL.
                values += (values.empty() ? "" : ", ")
                    + (FNullWhenEmpty[i] ? column : "ISNULL(" + column + ", '')");
            }
            // In ranges of the rows' order, the last one open: each statement stays short.
            const long long step = SqlServerMoveRows();
            for (long long from = 1; from == 1 || from <= FRecords; from += step) {
                const std::string to = std::to_string(from + step);
                const std::string range = from == 1 && step >= FRecords ? std::string()
                    : from + step > FRecords
                    ? " WHERE " + std::string(kOrder) + " >= " + std::to_string(from)
                    : " WHERE " + std::string(kOrder) + " >= " + std::to_string(from) + " AND "
                        + kOrder + " < " + to;
                Execute("INSERT INTO " + FTable + " (" + names + ") SELECT " + values + " FROM "
                        + kStaging + range + " ORDER BY " + kOrder,
                    false);
            }
            Execute(std::string("DROP TABLE ") + kStaging, false);
            for (const std::string& text : BulkAfter)
                BulkAfterValue = Execute(text, true);
            FInTransaction = false; // a failed commit ends the transaction too
            Execute("COMMIT TRANSACTION", false);
        } catch (const EDatabaseError& error) {
            BulkRollback();
            throw EBulkLoadError(error.what(), 0);
        }
    }

    void BulkRollback() noexcept override
    {
        TMessages messages;
        TCollectMessages collect(messages);
        if (FCopying) {
            FCopying = false;
            // DB-Library cannot take back the rows sent: they end the copy, and the rollback
            // below drops them with the rest.
            F.bcp_done(FProc);
        }
        if (FInTransaction && !F.dbdead(FProc)) {
            try {
                Execute("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", false);
            } catch (const EDatabaseError&) {
                // closing the connection ends the transaction as well
            }
        }
        FInTransaction = false;
    }

private:
    // A group's batch is ended once its text reaches this size (2 MB): the records' UTF-8,
    // twice that on the wire as UTF-16, some 1,000 packets of 4 KB, far below SQL Server's
    // limit of a batch (65,536 packets), and room for 8,000 records of some 250 bytes (see
    // the README).
    static constexpr std::size_t kBatchBytes = 2 << 20;

    // Answers for statements that never reached the server, and the end of their group; for a
    // group that could not go as the connection is lost, the loss instead of the end (nothing
    // of the group can have been committed).
    void Unsent(std::size_t statements, bool lost)
    {
        TPipelineAnswer skipped;
        skipped.State = TPipelineAnswer::TState::Skipped;
        for (std::size_t i = 0; i < statements; ++i)
            FAnswers.push_back(skipped);
        skipped.Kind = TPipelineAnswer::TKind::GroupEnd;
        if (!lost)
            FAnswers.push_back(skipped);
    }

    // Reads the whole answer of the batch in flight into FAnswers: every statement done and
    // the group committed, or every statement skipped and the group refused. A lost
    // connection, or one given up after the time limit, leaves nothing told: the commit may
    // have run.
    void ReadBatch()
    {
        FSent = false;
        const std::size_t statements = FInFlight;
        FInFlight = 0;
        TMessages messages;
        TCollectMessages collect(messages);
        F.dbsqlok(FProc); // a first statement that failed is told by the messages, as the rest
        std::optional<std::string> open; // the last row's first column: the transactions open
        // The first column of every row, in order: statements that each give one row (as the
        // statements by key do) get theirs as their answer's value.
        std::vector<std::optional<std::string>> rows;
        // Every result is read, those after a failed statement too: a batch that an error did
        // not end goes on to its commit. Failures without end are given up on.
        bool ended = false;
        for (int failures = 0; !F.dbdead(FProc) && !messages.TimedOut && failures < 64;) {
            const RETCODE result = F.dbresults(FProc);
            if (result == NO_MORE_RESULTS) {
                ended = true;
                break;
            }
            if (result == FAIL) {
                ++failures;
                continue;
            }
            failures = 0;
            for (STATUS row; (row = F.dbnextrow(FProc)) != NO_MORE_ROWS;) {
                open.reset();
                if (row == FAIL || (row == REG_ROW && !FirstColumn(open)))
                    break;
                if (row == REG_ROW)
                    rows.push_back(open);
            }
        }
        if (F.dbdead(FProc) || messages.TimedOut) {
            FGivenUp = true;
            FLost = Failure(messages, "The connection to the server was lost").what();
            return;
        }
        if (!ended)
            F.dbcancel(FProc);
        // The row after the commit says it ran; without it nothing of the group is kept.
        const bool stored = ended && open == "0";
        TPipelineAnswer answer;
        answer.State = stored ? TPipelineAnswer::TState::Done : TPipelineAnswer::TState::Skipped;
        const bool rowEach = stored && rows.size() == statements + 1;
        for (std::size_t i = 0; i < statements; ++i) {
            answer.Value = rowEach ? rows[i].value_or(std::string()) : std::string();
            FAnswers.push_back(answer);
        }
        answer.Value.clear();
        answer.Kind = TPipelineAnswer::TKind::GroupEnd;
        if (!stored) {
            answer.State = TPipelineAnswer::TState::Refused;
            answer.Message = Failure(messages, "The server rolled the group back").what();
        }
        FAnswers.push_back(std::move(answer));
    }

    // The temporary table of a bulk load, dropped with its transaction, and its order column.
    static constexpr const char* kStaging = "#rowferry_bulk";
    static constexpr const char* kOrder = "rowferry_order";

    // The current row's first column as text; false when it cannot be converted.
    bool FirstColumn(std::optional<std::string>& value)
    {
        BYTE* data = F.dbdata(FProc, 1);
        if (!data)
            return true; // NULL
        const DBINT length = F.dbdatlen(FProc, 1);
        const int type = F.dbcoltype(FProc, 1);
        if (type == SYBCHAR || type == SYBVARCHAR || type == SYBTEXT || type == SYBNVARCHAR
            || type == SYBNTEXT) { // already in the client character set, UTF-8
            value.emplace(reinterpret_cast<const char*>(data), length);
            return true;
        }
        // Any other type: DB-Library's own text form. -1 asks for a terminating NUL; the
        // longest text (binary as hex) needs two characters a byte plus a prefix.
        std::vector<BYTE> text(2 * static_cast<std::size_t>(length) + 64, 0);
        if (F.dbconvert(FProc, type, data, length, SYBCHAR, text.data(), -1) < 0)
            return false;
        value.emplace(reinterpret_cast<const char*>(text.data()));
        return true;
    }

    const TSybDbApi& F;
    DBPROCESS* FProc = nullptr;
    bool FInTransaction = false;
    bool FCopying = false;
    std::string FTable;
    std::vector<std::string> FColumns;
    std::vector<bool> FNullWhenEmpty;
    std::vector<std::string> FText; // the current record's values in UTF-16
    long long FRecords = 0;

    // Groups as batches (see PipelineStart).
    bool FBatching = false;
    std::string FBatch; // the group being made
    std::size_t FHeld = 0; // its statements
    bool FSent = false; // a batch went and its answer is not read
    std::size_t FInFlight = 0; // its statements
    std::deque<TPipelineAnswer> FAnswers; // read, not yet taken
    bool FGivenUp = false; // lost or given up: nothing more is sent
    std::string FLost; // why
};

} // namespace

namespace {
std::atomic<long long> gMoveRows { 1'000'000 };
} // namespace

long long SqlServerMoveRows()
{
    return gMoveRows;
}

void SetSqlServerMoveRows(long long rows)
{
    gMoveRows = std::max(1LL, rows);
}

std::unique_ptr<TDbSession> OpenSqlServer(const TConnectSettings& settings)
{
    return std::make_unique<TTdsSession>(BindFirstLibrary<TSybDbApi>(settings.Libraries), settings);
}

} // namespace rowferry::db
