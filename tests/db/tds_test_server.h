#pragma once

// A small SQL Server stand-in for tests: it speaks enough of the TDS protocol (7.0 to 7.4, no
// encryption) for FreeTDS to log in and run SQL batches, records what arrives, and answers
// as a test tells it to. It listens on a free loopback port and serves each client in a thread
// of the test process.
//
//     TdsTestServer server;
//     server.start();
//     connection.SetHostName(server.host_name()); // "127.0.0.1:<port>"
//
// Every batch is answered with DONE (one row affected) unless a rule says otherwise. A batch
// that begins with "use " also changes the database, as a server does. Rules match by
// substring of the batch text; the first matching refusal wins over any answer. Rules and
// records may be changed and read while clients are connected.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tds_wire {
class Writer;
}

class TdsTestServer {
public:
    struct Login {
        std::string host_name; // the client's workstation
        std::string user;
        std::string password; // decoded
        std::string app_name;
        std::string server_name;
        std::string database;
        std::uint32_t tds_version = 0; // e.g. 0x74000004 for 7.4
    };

    TdsTestServer();
    ~TdsTestServer(); // stops
    TdsTestServer(const TdsTestServer&) = delete;
    TdsTestServer& operator=(const TdsTestServer&) = delete;

    // Listens on 127.0.0.1 at a free port. Throws std::runtime_error when it cannot.
    void start();
    // Closes the listener and every client connection; waits for the threads to end.
    void stop();

    int port() const { return port_; }
    // The server name FreeTDS accepts for this server: "127.0.0.1:<port>".
    std::string host_name() const;

    // The SQL batches received, as UTF-8, in the order they arrived.
    std::vector<std::string> batches() const;
    std::vector<Login> logins() const;
    void clear_records();

    // Refuses every login with error 18456 "Login failed for user '<user>'.".
    void refuse_login(bool refuse);
    // Refuses a batch holding `substring` with an error of class 16.
    void refuse_statement(std::string substring, int number, std::string message);
    // Answers a batch holding `substring` with one row of one column: an NVARCHAR value, or
    // NULL when `value` is empty.
    void answer_scalar(std::string substring, std::optional<std::string> value);
    // The same with an INT column, as OBJECT_ID answers.
    void answer_scalar_int(std::string substring, std::optional<std::int32_t> value);

private:
    struct Rules;
    struct Session;

    void accept_loop();
    void serve(int socket);
    void answer_login(
        Session& session, const std::vector<std::uint8_t>& payload, tds_wire::Writer& reply);
    void answer_batch(
        Session& session, const std::vector<std::uint8_t>& payload, tds_wire::Writer& reply);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ { false };
    std::thread acceptor_;
    mutable std::mutex mutex_; // guards everything below
    std::vector<std::thread> clients_;
    std::vector<int> client_sockets_;
    std::unique_ptr<Rules> rules_;
    std::vector<std::string> batches_;
    std::vector<Login> logins_;
};
