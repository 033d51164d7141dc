// SQL Server through FreeTDS's DB-Library, loaded at run time.

#include "db/client_library.h"
#include "db/db_session.h"

#include <cstdio>
#include <cstring>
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
    X(dbresults)                                                                                   \
    X(dbnextrow)                                                                                   \
    X(dbcoltype)                                                                                   \
    X(dbdata)                                                                                      \
    X(dbdatlen)                                                                                    \
    X(dbconvert)                                                                                   \
    X(dbcancel)                                                                                    \
    X(dbdead)

// The messages of the DB-Library call in progress on this thread. DB-Library reports errors
// and server messages through process-wide handlers; each call into it names the list that
// collects them, so they reach the connection that made the call.
struct TMessages {
    std::vector<std::string> Lines;
    bool ServerError = false;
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

    ~TTdsSession() override { F.dbclose(FProc); }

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
    bool Broken() const override { return F.dbdead(FProc); }

private:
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
};

} // namespace

std::unique_ptr<TDbSession> OpenSqlServer(const TConnectSettings& settings)
{
    return std::make_unique<TTdsSession>(BindFirstLibrary<TSybDbApi>(settings.Libraries), settings);
}

} // namespace rowferry::db
