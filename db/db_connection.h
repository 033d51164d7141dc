#pragma once

// One database connection and the query that runs statements on it. PostgreSQL is reached
// through libpq and SQL Server through FreeTDS's DB-Library; both client libraries are loaded
// at run time at the first connect of their protocol. Every failure is an EDatabaseError.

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
    // Fixed for the whole run.
    static constexpr const char* ClientCodepage = "UTF8";

    void Connect(); // nothing when connected
    void Disconnect(); // nothing when not connected
    bool Connected() const;

    // Connects when needed. True when the server reads a backslash inside '...' as itself
    // (always for SQL Server; PostgreSQL's standard_conforming_strings otherwise).
    bool StandardConformingStrings();

    struct TPrivate;

private:
    std::unique_ptr<TPrivate> d;
    friend class TDbQuery;
};

class TDbQuery {
public:
    explicit TDbQuery(TDbConnection& connection);
    ~TDbQuery();

    // The statement's lines; they reach the server joined in order, each followed by CR LF.
    std::vector<std::string>& SQL() { return FSQL; }
    const std::vector<std::string>& SQL() const { return FSQL; }

    // Connects when needed, runs the statement (autocommit) and discards any rows.
    void ExecSQL();
    // Connects when needed, runs the statement and returns the first column of its first row as
    // text, or nothing when there is no row or the value is NULL.
    std::optional<std::string> ExecScalar();

private:
    std::optional<std::string> Run(bool wantValue);

    TDbConnection& FConnection;
    std::vector<std::string> FSQL;
};
