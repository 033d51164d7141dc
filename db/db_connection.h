#pragma once

// One database connection and the query that runs statements on it. PostgreSQL is reached
// through libpq and SQL Server through FreeTDS's DB-Library; both client libraries are loaded
// at run time at the first connect of their protocol. Every failure is an EDatabaseError.
//
// Protocols: "postgresql", "postgresql-8", "postgresql-7" (libpq: libpq.so.5, then libpq.so)
// and "mssql" (DB-Library: libsybdb.so.5, then libsybdb.so); any other name, letter case
// included, has no driver. For SQL Server, HostName is "host", "host\instance" or
// "host:port" (FreeTDS's forms) and Port is not used; for PostgreSQL, Port 0 means 5432.
//
// Failure messages (the password never appears in them):
//   "Requested database driver was not found"
//   "None of the dynamic libraries can be found or is not loadable: <names tried, joined by
//   ", "> !" LF CR "Use TDbConnection.LibraryLocation if the location is invalid."
//   PostgreSQL: "SQL Error: " and libpq's or the server's text;
//   SQL Server: one line per message, "DBError : [nnnn] : text", "OSError : [nnnn] : text" or
//   the server's text, joined by CR LF.

#include "table/database_error.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class TDbConnection {
public:
    TDbConnection();
    ~TDbConnection(); // disconnects
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    // Settings: assigning one only stores it for the next Connect.
    const std::string& Protocol() const;
    void SetProtocol(std::string value); // start-up value "postgresql-8"
    const std::string& HostName() const;
    void SetHostName(std::string value);
    int Port() const;
    void SetPort(int value); // 0: the driver's default
    const std::string& Database() const;
    void SetDatabase(std::string value);
    const std::string& User() const;
    void SetUser(std::string value);
    const std::string& Password() const;
    void SetPassword(std::string value);
    // A client library file to load instead of the protocol's list of names; empty: the list.
    const std::string& LibraryLocation() const;
    void SetLibraryLocation(std::string value);
    // Seconds a connect may take before it gives up; default 15.
    int ConnectTimeout() const;
    void SetConnectTimeout(int seconds);
    // Seconds a statement may wait for the server's answer before it fails; 0: no limit;
    // default 60. PostgreSQL is then asked to cancel the statement (the connection stays
    // usable); a server that does not answer even that is given up a little later and the
    // connection closed. DB-Library gives up the statement itself (dbsettime).
    int StatementTimeout() const;
    void SetStatementTimeout(int seconds);
    // Fixed for the whole run.
    static constexpr const char* ClientCodepage = "UTF8";

    // Opens the connection with the current settings; nothing when connected. A new
    // PostgreSQL connection is sent "SET CLIENT_ENCODING TO 'UTF8'"; for SQL Server the client
    // character set is UTF-8 and a non-empty Database is selected after login. Gives up after
    // ConnectTimeout seconds. Throws EDatabaseError; the connection then stays closed.
    void Connect();
    // Closes the connection; nothing when not connected. Never throws.
    void Disconnect();
    // True while a session is open. A statement that finds the connection gone (the server
    // closed it, the network failed, the time limit gave it up) closes it, so that the next
    // statement or Connect opens a new one.
    bool Connected() const;

    // Connects when needed. True when the server reads a backslash inside '...' as itself
    // (always for SQL Server; PostgreSQL's standard_conforming_strings otherwise).
    bool StandardConformingStrings();
    // While connected to PostgreSQL: the server's version as a number (150004 for 15.4) and the
    // id of the server process of this session, both known without asking; 0 otherwise.
    int ServerVersion() const;
    long long ServerProcess() const;

    struct TPrivate;

private:
    std::unique_ptr<TPrivate> d;
    friend class TDbQuery;
    friend class TDbBulkLoad;
    friend class TDbPipeline;
};

class TDbQuery {
public:
    explicit TDbQuery(TDbConnection& connection);
    ~TDbQuery();

    // The statement's lines; they reach the server joined in order, each followed by CR LF.
    std::vector<std::string>& SQL() { return FSQL; }
    const std::vector<std::string>& SQL() const { return FSQL; }

    // Runs the statement in autocommit mode and discards any rows. The text is checked first,
    // and may be refused without connecting: "SQL Query is empty" (nothing but white space and
    // comments), "Incorrect token followed by \":\"" (':' outside quotes and not followed by a
    // name), "Input parameter count is less then expected" (a '?' outside quotes, PostgreSQL).
    // Then connects when needed (see Connect) and sends it: as held when it holds no ':' and
    // no '?'; otherwise re-tokenized, ':name' and (SQL Server) '?' going as NULL. The details
    // are in db/sql_statement.h. A statement the server refuses throws EDatabaseError; the
    // connection stays open and usable. For SQL Server, text that is not valid UTF-8 is refused
    // before it is sent ("The statement text is not valid UTF-8 at byte N"), since DB-Library
    // would cut it there.
    void ExecSQL();
    // As ExecSQL, and returns the first column of the first row as text (UTF-8; SQL Server
    // values of other types in DB-Library's text form), or nothing when there is no row or
    // the value is NULL.
    std::optional<std::string> ExecScalar();

private:
    std::optional<std::string> Run(bool wantValue);

    TDbConnection& FConnection;
    std::vector<std::string> FSQL;
};
