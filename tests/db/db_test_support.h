#pragma once

// Helpers shared by the database component's tests.

#include "db/db_connection.h"
#include "table/database_error.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// The test PostgreSQL server's settings, from PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE.
inline void ConfigureFromEnvironment(TDbConnection& connection)
{
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    connection.SetProtocol("postgresql");
    connection.SetHostName(env("PGHOST"));
    connection.SetPort(std::atoi(env("PGPORT").c_str()));
    connection.SetUser(env("PGUSER"));
    connection.SetPassword(env("PGPASSWORD"));
    connection.SetDatabase(env("PGDATABASE"));
}

// The message of the EDatabaseError that `action` throws, or a marker when it throws none.
template <class TAction> std::string DatabaseErrorOf(TAction action)
{
    try {
        action();
    } catch (const EDatabaseError& error) {
        return error.what();
    }
    return "<no EDatabaseError>";
}

// A TCP socket on the loopback interface; with `listening`, it accepts connections into its
// backlog but never answers, like a server that hangs.
class TLoopbackSocket {
public:
    explicit TLoopbackSocket(bool listening)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &size);
        FPort = ntohs(address.sin_port);
        if (listening)
            ::listen(FSocket, 4);
    }
    ~TLoopbackSocket() { ::close(FSocket); }
    // Without `listening`, nothing accepts connections on this port.
    int Port() const { return FPort; }

private:
    int FSocket = -1;
    int FPort = 0;
};
