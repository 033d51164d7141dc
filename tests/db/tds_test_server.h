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
// Bulk copy: a table named with define_table is described to `select * from <name>` (as
// FreeTDS's bcp_init asks), and a bulk-load message (INSERT BULK, then the packet of
// COLMETADATA and ROW tokens) is read row by row. Its rows are kept once committed: at once
// outside a transaction, at "COMMIT TRANSACTION" inside one ("BEGIN TRANSACTION"); a
// "ROLLBACK TRANSACTION" or a closed connection drops them.
//
// Every batch is answered with DONE (one row affected) unless a rule says otherwise. A batch
// that begins with "use " also changes the database, as a server does. Rules match by
// substring of the batch text; the first matching refusal wins over any answer. Rules and
// records may be changed and read while clients are connected.

#include "tests/db/tds_wire.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
    // Closes the connection at a batch holding `substring`, without answering it (the batch is
    // recorded, as received): a network lost while the statement waits for its answer.
    void drop_connection_on(std::string substring);
    // Answers a batch holding `substring` with one row of one column: an NVARCHAR value, or
    // NULL when `value` is empty.
    void answer_scalar(std::string substring, std::optional<std::string> value);
    // The same with an INT column, as OBJECT_ID answers.
    void answer_scalar_int(std::string substring, std::optional<std::int32_t> value);

    // A table whose columns `select * from <name>` describes (names compare without case).
    void define_table(std::string name, std::vector<tds_wire::TableColumn> columns);
    // Refuses a whole bulk-load message when one of its values holds `substring`.
    void refuse_bulk_value(std::string substring, int number, std::string message);
    using Row = std::vector<std::optional<std::string>>;
    // The committed rows of every bulk load, in order; each value as its bytes on the wire
    // (code page 1252 for the VARCHAR columns), std::nullopt for NULL.
    std::vector<Row> bulk_rows() const;
    // The column names of the last bulk-load message, as its COLMETADATA lists them.
    std::vector<std::string> bulk_columns() const;
    // Bulk-load messages that could not be read, with the reason.
    std::vector<std::string> bulk_errors() const;

private:
    struct Rules;
    struct Session;

    void accept_loop();
    void serve(int socket);
    void answer_login(
        Session& session, const std::vector<std::uint8_t>& payload, tds_wire::Writer& reply);
    void answer_batch(
        Session& session, const std::vector<std::uint8_t>& payload, tds_wire::Writer& reply);
    void answer_bulk_load(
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
    std::vector<Row> bulk_rows_;
    std::vector<std::string> bulk_columns_;
    std::vector<std::string> bulk_errors_;
};
