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
// "SELECT TOP 0 a, b INTO #t FROM table" makes the temporary table #t of those columns, which
// the bulk copy's own staging table may then be made from.
//
// A batch may hold many statements separated by semicolons (outside quotes and comments); each
// runs in turn and is answered with DONE (one row affected) unless a rule says otherwise. A
// statement that begins with "use " also changes the database, as a server does. Rules match by
// substring of the statement's text; the first matching refusal wins over any answer. Rules and
// records may be changed and read while clients are connected.
//
// Transactions as SQL Server keeps them: "BEGIN TRANSACTION" opens one, "COMMIT TRANSACTION"
// keeps what it changed, "ROLLBACK TRANSACTION" and a closed connection drop it;
// "SELECT @@TRANCOUNT" answers how many are open. A refused statement fails alone and the
// batch goes on, unless "SET XACT_ABORT ON" was run on the connection: then it ends the batch
// and rolls the open transaction back.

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
    // Refuses a statement holding `substring` with an error of class 16.
    void refuse_statement(std::string substring, int number, std::string message);
    // Answers a statement holding `substring` with an error of class 16 that neither stops it
    // nor ends the batch, XACT_ABORT or not (as a trigger's RAISERROR).
    void raise_error_at(std::string substring, int number, std::string message);
    // Closes the connection that sends a statement holding `substring`: at once, before it
    // runs (the open transaction is rolled back), or, with `after_batch`, once its whole batch
    // has run (a commit in it included), without answering.
    void drop_connection_at(std::string substring, bool after_batch);
    // The same as drop_connection_at(substring, true): a network lost while the batch waits
    // for its answer.
    void drop_connection_on(std::string substring);
    // Closes a connection as soon as a message on it has brought this many bytes and is not
    // yet whole: the client's send fails, and nothing of that message runs.
    void drop_connection_while_receiving(std::size_t bytes);
    // Never answers a batch holding `substring` (nothing of it runs); a cancel is answered.
    void stall_at(std::string substring);
    // Forgets the refusals and the drops: every statement runs again.
    void clear_faults();
    // The statements that change data or tables (INSERT, UPDATE, DELETE, CREATE, ALTER, DROP,
    // TRUNCATE) as they were kept, in order: at once outside a transaction, at its commit
    // inside one.
    std::vector<std::string> committed() const;
    // Answers a statement holding `substring` with one row of one column: an NVARCHAR value, or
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
    enum class Reply { Send, Close, Hold };
    // Hold: no answer is sent.
    Reply answer_batch(
        Session& session, const std::vector<std::uint8_t>& payload, tds_wire::Writer& reply);
    // One statement of a batch, with mutex_ held; false when it ends the batch.
    bool run_statement(
        Session& session, const std::string& text, std::uint16_t more, tds_wire::Writer& reply);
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
    std::vector<std::string> committed_;
    std::vector<Login> logins_;
    std::vector<Row> bulk_rows_;
    std::vector<std::string> bulk_columns_;
    std::vector<std::string> bulk_errors_;
};
