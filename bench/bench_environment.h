#pragma once

// The PostgreSQL server of the environment (PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE),
// for the benchmarks that talk to it.

#include "db/db_connection.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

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

// A folder of the benchmark's own in the temporary folder (the name, then the process's
// number), made at once and removed with what it holds when the benchmark ends, however.
class TBenchFolder {
public:
    explicit TBenchFolder(const std::string& name)
        : FPath(std::filesystem::temp_directory_path() / (name + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(FPath);
    }
    ~TBenchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    TBenchFolder(const TBenchFolder&) = delete;
    TBenchFolder& operator=(const TBenchFolder&) = delete;
    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path operator/(const std::string& name) const { return FPath / name; }

private:
    std::filesystem::path FPath;
};
