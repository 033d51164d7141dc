#pragma once

// The PostgreSQL server of the environment (PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE),
// for the benchmarks that talk to it.

#include "db/db_connection.h"

#include <cstdlib>
#include <string>

// The variable's value, empty when it is not set.
inline std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The port of the environment's server (PostgreSQL's usual one when PGPORT is not set).
inline int EnvPort()
{
    return Env("PGPORT").empty() ? 5432 : std::atoi(Env("PGPORT").c_str());
}

// Sets the connection to the environment's server with its user and database, reached at host
// and port (a proxy may stand between).
inline void ConfigureFromEnvironment(
    TDbConnection& connection, const std::string& host = Env("PGHOST"), int port = EnvPort())
{
    connection.SetProtocol("postgresql");
    connection.SetHostName(host);
    connection.SetPort(port);
    connection.SetUser(Env("PGUSER"));
    connection.SetPassword(Env("PGPASSWORD"));
    connection.SetDatabase(Env("PGDATABASE"));
}
