/*
 * Plays a SQL Server on a loopback socket, so that a real client library can be tested against
 * scripted answers. start() opens the listener and a thread that accepts clients; each client gets
 * its own thread, which reads whole messages, answers them by type and sends the replies in
 * packets. A batch is cut into statements, and each is compared with the rules set by the test and
 * then with a few built-in forms; no SQL is really executed. Rules and records are shared between
 * threads and guarded by mutex_, while a Session belongs to its client's thread. Work done in a
 * transaction waits in the Session until commit.
 */
#include "tests/db/tds_test_server.h"

#include "tests/db/tds_wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

using namespace tds_wire;

namespace {

// Size of a whole packet, its 8-byte header included. The login answer announces the same size to
// the client.
constexpr std::size_t kPacketSize = 4096;

// recv may return fewer bytes than asked for, so it is repeated until the count is reached. False
// means that the client closed the connection or the read failed; an interrupted call is simply
// retried.
bool read_exactly(int socket, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::recv(socket, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// One message: the payloads of packets up to the one marked last.
bool read_message(int socket, std::uint8_t& type, std::vector<std::uint8_t>& payload,
    std::size_t limit = SIZE_MAX)
{
    payload.clear();
    for (;;) {
        // Tested between packets, not inside one. With a limit of 5000 and packets carrying 4088
        // bytes, two are read (8176 bytes) and the third is not.
        if (payload.size() >= limit)
            return false; // given up while it arrives
        std::uint8_t header[8];
        if (!read_exactly(socket, header, sizeof header))
            return false;
        // The length is big-endian and counts the header too. A value below 8 is rejected, or the
        // subtraction below would wrap round to a huge size.
        const std::size_t length = (header[2] << 8) | header[3];
        if (length < sizeof header)
            return false;
        type = header[0];
        const std::size_t at = payload.size();
        payload.resize(at + length - sizeof header);
        if (!read_exactly(socket, payload.data() + at, length - sizeof header))
            return false;
        // Bit 0 of the status byte marks the last packet of a message.
        if (header[1] & 0x01)
            return true;
    }
}

// One message in packets, handed to the kernel at once (as a server does, a reply of many
// packets is not held back packet by packet).
void send_message(int socket, std::uint8_t type, const std::vector<std::uint8_t>& payload)
{
    const std::size_t chunk = kPacketSize - 8;
    // The packet number is a single byte and wraps from 255 to 0 in a long reply.
    std::uint8_t packet_id = 1;
    std::size_t at = 0;
    std::vector<std::uint8_t> packets;
    // The body runs at least once, so an empty payload still yields one packet marked last.
    do {
        const std::size_t size = std::min(chunk, payload.size() - at);
        const bool last = at + size == payload.size();
        // The length goes high byte first and includes the header: a full chunk of 4088 gives
        // 4096, sent as 0x10 0x00.
        packets.insert(packets.end(),
            { type, static_cast<std::uint8_t>(last ? 1 : 0),
                static_cast<std::uint8_t>((size + 8) >> 8), static_cast<std::uint8_t>(size + 8), 0,
                0, packet_id++, 0 });
        packets.insert(packets.end(), payload.begin() + at, payload.begin() + at + size);
        at += size;
    } while (at < payload.size());
    for (std::size_t sent = 0; sent < packets.size();) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error; without it SIGPIPE
        // would end the whole test process.
        const ssize_t n
            = ::send(socket, packets.data() + sent, packets.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the client went away; its next read ends the session
        sent += static_cast<std::size_t>(n);
    }
}

// Reads two bytes, low byte first. A position past the end gives 0, so a message that is too short
// needs no check by the caller.
std::uint16_t le16(const std::vector<std::uint8_t>& data, std::size_t at)
{
    return at + 2 <= data.size() ? static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8)) : 0;
}

// Built from two le16 reads, so a half that lies outside the data counts as 0.
std::uint32_t le32(const std::vector<std::uint8_t>& data, std::size_t at)
{
    return static_cast<std::uint32_t>(le16(data, at))
        | (static_cast<std::uint32_t>(le16(data, at + 2)) << 16);
}

// A string of LOGIN7's variable part, named by its offset/length pair at `field`.
std::string login_string(std::vector<std::uint8_t> data, std::size_t field, bool password = false)
{
    // The offset counts from the start of the login data and the length is in UTF-16 units, hence
    // the 2 * units below. A range that leaves the data gives an empty string.
    const std::size_t offset = le16(data, field);
    const std::size_t units = le16(data, field + 2);
    if (offset + 2 * units > data.size())
        return {};
    if (password) {
        // Each byte was nibble-swapped, then XORed with 0xA5.
        for (std::size_t i = offset; i < offset + 2 * units; ++i) {
            // The two steps are undone in reverse order. 'S' is 0x53 and travels as 0x90: XOR with
            // 0xA5 gives 0x35, and swapping the halves gives 0x53 again.
            const std::uint8_t b = data[i] ^ 0xA5;
            data[i] = static_cast<std::uint8_t>((b << 4) | (b >> 4));
        }
    }
    return utf16le_to_utf8(data.data() + offset, units);
}

// Builds the answer to the client's first message: a table with the place and length of each
// option, an end mark, then the options' data in the same order.
std::vector<std::uint8_t> prelogin_reply()
{
    // Options: VERSION, ENCRYPTION (not supported), INSTOPT, THREADID, MARS; then the data.
    const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> options {
        { 0x00, { 15, 0, 0x07, 0xD0, 0, 0 } },
        { 0x01, { 0x02 } },
        { 0x02, { 0x00 } },
        { 0x03, {} },
        { 0x04, { 0x00 } },
    };
    std::vector<std::uint8_t> reply;
    // The data begins after five entries of 5 bytes and the end mark, at 26. VERSION takes 6
    // bytes, so ENCRYPTION is at 32 and INSTOPT at 33; an option without data does not move the
    // offset.
    std::size_t offset = options.size() * 5 + 1;
    for (const auto& [token, data] : options) {
        reply.insert(reply.end(),
            { token, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset), 0,
                static_cast<std::uint8_t>(data.size()) });
        offset += data.size();
    }
    reply.push_back(0xFF);
    for (const auto& option : options)
        reply.insert(reply.end(), option.second.begin(), option.second.end());
    return reply;
}

// Recognises "use name" in any letter case and gives the name without its outer brackets.
// `database` is left as it was when the text is something else.
bool starts_with_use(std::string_view text, std::string& database)
{
    if (text.size() < 4 || (text[0] != 'u' && text[0] != 'U') || (text[1] != 's' && text[1] != 'S')
        || (text[2] != 'e' && text[2] != 'E') || text[3] != ' ')
        return false;
    std::string_view name = text.substr(4);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\r' || name.back() == '\n'))
        name.remove_suffix(1);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    database = name;
    return true;
}

// A rule that raises an error when its substring occurs. The same type serves statements and
// bulk-loaded values.
struct Refusal {
    std::string substring;
    int number;
    std::string message;
    bool runs = false; // the statement runs all the same and the batch goes on
};

// A scripted result of one row and one column. is_int decides which of the two values is read, and
// an empty one is sent as a NULL of that type.
struct Answer {
    std::string substring;
    bool is_int;
    std::optional<std::string> text;
    std::optional<std::int32_t> number;
};

// Writes the column's description and then the row, the order a client needs to make sense of the
// row's bytes.
void write_one_row(const Answer& answer, Writer& reply)
{
    reply.u8(0x81); // COLMETADATA, one column
    reply.u16(1);
    // The user type takes four bytes from TDS 7.2 on and two before; a wrong width would shift
    // everything after it.
    if (reply.tds72())
        reply.u32(0); // user type
    else
        reply.u16(0);
    reply.u16(0x0001); // nullable
    if (answer.is_int) {
        reply.u8(0x26); // INTN
        reply.u8(4);
    } else {
        reply.u8(0xE7); // NVARCHAR(4000)
        reply.u16(8000);
        reply.raw({ 0x09, 0x04, 0xD0, 0x00, 0x34 }); // collation
    }
    reply.b_varchar("value");

    reply.u8(0xD1); // ROW
    if (answer.is_int && answer.number) {
        reply.u8(4);
        reply.u32(static_cast<std::uint32_t>(*answer.number));
    } else if (answer.is_int) {
        reply.u8(0); // NULL
    } else if (answer.text) {
        // The length is in bytes of UTF-16, not of the UTF-8 text held here: a character of three
        // UTF-8 bytes that is one UTF-16 unit counts as 2. An empty text has length 0, which is
        // not the NULL mark below.
        reply.u16(static_cast<std::uint16_t>(utf8_to_utf16(*answer.text).size() * 2));
        reply.utf16(*answer.text);
    } else {
        reply.u16(0xFFFF); // NULL
    }
}

// Folds ASCII letters only and leaves other bytes alone, so the result has the same length as the
// text and positions in one are valid in the other.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

struct Table {
    std::string name; // in lower case
    std::vector<TableColumn> columns;
};

// A rule that breaks off the conversation. With after_batch the rest of the batch still runs and
// only the reply is lost; without it the connection closes before the matching statement runs.
struct Drop {
    std::string substring;
    bool after_batch;
    bool stall = false; // no answer, the connection kept
};

// The statements of a batch: its text cut at each semicolon outside '...', "..." and [...]
// and outside comments, white space at both ends of each removed, empty ones dropped.
std::vector<std::string> split_statements(const std::string& text)
{
    std::vector<std::string> statements;
    std::size_t start = 0;
    // Adds the text from `start` up to `end`, then moves `start` past the semicolon. For "a; 'b;c'
    // ;" the result is "a" and "'b;c'", the blank rest being dropped.
    const auto cut = [&](std::size_t end) {
        std::size_t from = start, to = end;
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (from < to && blank(text[from]))
            ++from;
        while (to > from && blank(text[to - 1]))
            --to;
        if (to > from)
            statements.push_back(text.substr(from, to - from));
        start = end + 1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"' || c == '[') {
            const char close = c == '[' ? ']' : c;
            // Skips to the closing character so that semicolons inside do not cut. If there is
            // none, the scan runs to the end and the rest forms one statement.
            for (++i; i < text.size(); ++i) {
                if (text[i] == close) {
                    if (i + 1 < text.size() && text[i + 1] == close)
                        ++i; // doubled: the character itself
                    else
                        break;
                }
            }
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            // A comment without a line break after it reaches to the end of the text; min turns
            // "not found" into that end.
            i = std::min(text.find('\n', i), text.size());
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 1;
        } else if (c == ';') {
            cut(i);
        }
    }
    // The last statement needs no semicolon after it.
    cut(text.size());
    return statements;
}

} // namespace

// What the test has scripted, read and changed under mutex_. Among refusals and among answers the
// first match wins, so the order in which a test adds them matters.
struct TdsTestServer::Rules {
    bool refuse_login = false;
    std::vector<Refusal> refusals;
    std::vector<Answer> answers;
    std::vector<Table> tables;
    std::vector<Refusal> bulk_refusals;
    std::vector<Drop> drops;
    std::size_t receive_limit = SIZE_MAX;
};

TdsTestServer::TdsTestServer()
    : rules_(std::make_unique<Rules>())
{
}

// Joins the threads, since destroying a std::thread that is still joinable ends the program.
TdsTestServer::~TdsTestServer()
{
    stop();
}

void TdsTestServer::start()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname below finds out which, for
    // host_name().
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // Taken before close, which may change errno.
        const std::string error = std::strerror(errno);
        ::close(listener_);
        // -1 means "not running", the state in which stop() does nothing.
        listener_ = -1;
        throw std::runtime_error("cannot listen on the loopback interface: " + error);
    }
    port_ = ntohs(address.sin_port);
    // Reset before the thread begins, or a server started again after stop() would leave its
    // accept loop at once.
    stopping_ = false;
    acceptor_ = std::thread([this] { accept_loop(); });
}

void TdsTestServer::stop()
{
    if (listener_ < 0)
        return;
    stopping_ = true;
    // The accepting thread ends first, so no client can be added while the existing ones are being
    // shut down.
    acceptor_.join();
    ::close(listener_);
    listener_ = -1;
    std::vector<std::thread> clients;
    {
        std::lock_guard lock(mutex_);
        for (int socket : client_sockets_)
            ::shutdown(socket, SHUT_RDWR); // ends the session's read
        // The threads are taken out under the lock but joined after it is released. Each session
        // needs mutex_ to finish, so joining under the lock would wait for ever.
        clients.swap(clients_);
    }
    for (std::thread& client : clients)
        client.join();
}

std::string TdsTestServer::host_name() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

// Returns a copy made under the lock, because session threads may add to the list at any moment.
std::vector<std::string> TdsTestServer::batches() const
{
    std::lock_guard lock(mutex_);
    return batches_;
}

std::vector<TdsTestServer::Login> TdsTestServer::logins() const
{
    std::lock_guard lock(mutex_);
    return logins_;
}

// Forgets what was received but keeps the rules, the defined tables and the open connections, so a
// test can go on with clean counts.
void TdsTestServer::clear_records()
{
    std::lock_guard lock(mutex_);
    batches_.clear();
    committed_.clear();
    logins_.clear();
    bulk_rows_.clear();
    bulk_columns_.clear();
    bulk_errors_.clear();
}

// The name is folded once here, because statements are compared with it in lower case. Column
// names keep their case.
void TdsTestServer::define_table(std::string name, std::vector<TableColumn> columns)
{
    std::lock_guard lock(mutex_);
    rules_->tables.push_back({ lower(name), std::move(columns) });
}

// One matching value anywhere in a load refuses the whole load.
void TdsTestServer::refuse_bulk_value(std::string substring, int number, std::string message)
{
    std::lock_guard lock(mutex_);
    rules_->bulk_refusals.push_back({ std::move(substring), number, std::move(message) });
}

// Holds rows loaded outside a transaction and those whose transaction was committed; rows still
// pending in a session do not appear.
std::vector<TdsTestServer::Row> TdsTestServer::bulk_rows() const
{
    std::lock_guard lock(mutex_);
    return bulk_rows_;
}

// The columns of the latest load only, even if that load was refused.
std::vector<std::string> TdsTestServer::bulk_columns() const
{
    std::lock_guard lock(mutex_);
    return bulk_columns_;
}

std::vector<std::string> TdsTestServer::bulk_errors() const
{
    std::lock_guard lock(mutex_);
    return bulk_errors_;
}

void TdsTestServer::refuse_login(bool refuse)
{
    std::lock_guard lock(mutex_);
    rules_->refuse_login = refuse;
}

// The substring is compared with the statement as sent, so letter case matters. The rule stays in
// force until clear_faults().
void TdsTestServer::refuse_statement(std::string substring, int number, std::string message)
{
    std::lock_guard lock(mutex_);
    rules_->refusals.push_back({ std::move(substring), number, std::move(message) });
}

void TdsTestServer::drop_connection_at(std::string substring, bool after_batch)
{
    std::lock_guard lock(mutex_);
    rules_->drops.push_back({ std::move(substring), after_batch });
}

void TdsTestServer::drop_connection_on(std::string substring)
{
    drop_connection_at(std::move(substring), true);
}

// Unlike refuse_statement, the error is reported and the statement then runs as usual.
void TdsTestServer::raise_error_at(std::string substring, int number, std::string message)
{
    std::lock_guard lock(mutex_);
    rules_->refusals.push_back({ std::move(substring), number, std::move(message), true });
}

// Ends the session partway through a message of more than one packet once this many bytes have
// arrived.
void TdsTestServer::drop_connection_while_receiving(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    rules_->receive_limit = bytes;
}

// A batch containing the substring gets no reply while the connection stays open, as with a server
// that hangs.
void TdsTestServer::stall_at(std::string substring)
{
    std::lock_guard lock(mutex_);
    rules_->drops.push_back({ std::move(substring), false, true });
}

// Removes statement refusals, connection drops and the receive limit. Scripted answers, tables,
// bulk refusals and the login refusal stay.
void TdsTestServer::clear_faults()
{
    std::lock_guard lock(mutex_);
    rules_->refusals.clear();
    rules_->drops.clear();
    rules_->receive_limit = SIZE_MAX;
}

// Statements that change something, in the order they took effect: at once outside a transaction,
// at commit inside one.
std::vector<std::string> TdsTestServer::committed() const
{
    std::lock_guard lock(mutex_);
    return committed_;
}

void TdsTestServer::answer_scalar(std::string substring, std::optional<std::string> value)
{
    std::lock_guard lock(mutex_);
    rules_->answers.push_back({ std::move(substring), false, std::move(value), std::nullopt });
}

void TdsTestServer::answer_scalar_int(std::string substring, std::optional<std::int32_t> value)
{
    std::lock_guard lock(mutex_);
    rules_->answers.push_back({ std::move(substring), true, std::nullopt, value });
}

void TdsTestServer::accept_loop()
{
    while (!stopping_) {
        pollfd waiting { listener_, POLLIN, 0 };
        // Waits at most 50 ms at a time, so that the loop soon notices stopping_; accept alone
        // would block until a client came.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int socket = ::accept(listener_, nullptr, nullptr);
        if (socket < 0)
            continue;
        const int on = 1; // answers go at once, as a server's do
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Held while the socket and its thread are added, so stop() sees both or neither.
        std::lock_guard lock(mutex_);
        client_sockets_.push_back(socket);
        clients_.emplace_back([this, socket] {
            serve(socket);
            std::lock_guard lock(mutex_);
            // The socket leaves the list and is closed under one lock. Otherwise stop() could shut
            // down a descriptor number that the system had already given to something else.
            std::erase(client_sockets_, socket);
            ::close(socket);
        });
    }
}

// One client's state: the protocol version it logged in with, its current database, and the
// bulk-loaded rows and the statements of its open transaction.
struct TdsTestServer::Session {
    std::uint32_t version = 0x74000004;
    std::string database = "master";
    bool in_transaction = false;
    // While set, a refused statement rolls back the transaction and ends its batch; otherwise the
    // following statements still run.
    bool xact_abort = false;
    std::vector<Row> pending;
    std::vector<std::string> pending_statements;
    std::vector<Table> temporary; // made by SELECT ... INTO #name, gone with the session
};

namespace {

// "SELECT TOP 0 IDENTITY(int, 1, 1) AS o, a, CAST(b AS nvarchar(max)) AS b INTO #t FROM
// table" (in lower case): #t gets an identity column o and the table's columns a and b, b
// as NVARCHAR(MAX). False when `text` is no such statement or names a column the table lacks.
bool select_into(const std::string& text, const std::vector<Table>& tables, Table& made)
{
    // The groups are the identity column, the list of further columns, the new table and the
    // source table. Being static, the pattern is compiled once.
    static const std::regex form(
        R"(select top 0 identity\(int, 1, 1\) as (\w+)(.*) into (#\w+) from (#?\w+)\s*)");
    // "select top 0 a, b into #t from table": #t gets the table's columns a and b.
    static const std::regex copy(R"(select top 0 (\w+(?:, \w+)*) into (#\w+) from (\w+)\s*)");
    std::smatch copied;
    if (std::regex_match(text, copied, copy)) {
        const auto source = std::find_if(tables.begin(), tables.end(),
            [&](const Table& t) { return t.name == copied[3].str(); });
        if (source == tables.end())
            return false;
        made = { copied[2].str(), {} };
        const std::string names = copied[1].str();
        static const std::regex word(R"(\w+)");
        for (auto at = std::sregex_iterator(names.begin(), names.end(), word);
             at != std::sregex_iterator(); ++at) {
            const auto column = std::find_if(source->columns.begin(), source->columns.end(),
                [&](const TableColumn& c) { return lower(c.name) == at->str(); });
            if (column == source->columns.end())
                return false;
            // Copies the whole column description from the source, so the new table keeps the
            // column's type and the case of its name.
            made.columns.push_back(*column);
        }
        return true;
    }
    // Matches one entry of the list: group 1 is the column inside a cast, group 2 its new size,
    // group 3 a column taken as it is.
    static const std::regex item(R"(, (?:cast\((\w+) as nvarchar\((max|\d+)\)\) as \w+|(\w+)))");
    std::smatch match;
    if (!std::regex_match(text, match, form))
        return false;
    const auto source = std::find_if(
        tables.begin(), tables.end(), [&](const Table& t) { return t.name == match[4].str(); });
    if (source == tables.end())
        return false;
    made = { match[3].str(), { { match[1].str(), true, 0 } } };
    const std::string items = match[2].str();
    for (auto at = std::sregex_iterator(items.begin(), items.end(), item);
         at != std::sregex_iterator(); ++at) {
        const std::string name = (*at)[1].matched ? (*at)[1].str() : (*at)[3].str();
        const auto column = std::find_if(source->columns.begin(), source->columns.end(),
            [&](const TableColumn& c) { return lower(c.name) == name; });
        if (column == source->columns.end())
            return false;
        made.columns.push_back(*column);
        // A cast changes only the copy: nvarchar(50) makes it a Unicode column of size 50, and max
        // uses the special value for unlimited length.
        if ((*at)[2].matched) {
            made.columns.back().unicode = true;
            made.columns.back().size = (*at)[2].str() == "max"
                ? TableColumn::kMax
                : static_cast<std::uint16_t>(std::stoi((*at)[2].str()));
        }
    }
    return true;
}

} // namespace

void TdsTestServer::serve(int socket)
{
    Session session;
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
    // Asked for again before each message, so a changed limit applies from the next time the
    // session starts to wait.
    const auto limit = [this] {
        std::lock_guard lock(mutex_);
        return rules_->receive_limit;
    };
    while (read_message(socket, type, payload, limit())) {
        if (type == kPrelogin) {
            send_message(socket, kReply, prelogin_reply());
            continue;
        }
        // Set before the Writer is made, because the Writer lays out its fields by this version.
        if (type == kLogin7)
            session.version = le32(payload, 4); // the reply speaks the client's version
        Writer reply(session.version);
        if (type == kAttention) {
            reply.done(kDoneAttention, 0);
        } else if (type == kLogin7) {
            answer_login(session, payload, reply);
        } else if (type == kSqlBatch) {
            const Reply what = answer_batch(session, payload, reply);
            if (what == Reply::Close) {
                ::shutdown(socket, SHUT_RDWR);
                return; // closed: the open transaction goes with the session
            }
            // No reply is sent, but the loop keeps reading, so an attention from the client is
            // still answered.
            if (what == Reply::Hold)
                continue;
        } else if (type == kBulkLoad) {
            answer_bulk_load(session, payload, reply);
        } else {
            reply.message(true, 4002, 1, 16, "Unsupported packet type.");
            reply.done(kDoneError, 0);
        }
        send_message(socket, kReply, reply.bytes());
    }
}

void TdsTestServer::answer_login(
    Session& session, const std::vector<std::uint8_t>& payload, Writer& reply)
{
    Login login;
    login.tds_version = session.version;
    // The numbers are where the login record keeps the offset/length pair of each string.
    login.host_name = login_string(payload, 36);
    login.user = login_string(payload, 40);
    login.password = login_string(payload, 44, true);
    login.app_name = login_string(payload, 48);
    login.server_name = login_string(payload, 52);
    login.database = login_string(payload, 68);
    bool refuse = false;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the refusal is decided, so a test can count refused attempts too.
        logins_.push_back(login);
        refuse = rules_->refuse_login;
    }
    if (refuse) {
        reply.message(true, 18456, 1, 14, "Login failed for user '" + login.user + "'.");
        reply.done(kDoneError, 0);
        return;
    }
    if (!login.database.empty())
        session.database = login.database;
    reply.env_change(1, session.database, "master");
    reply.message(false, 5701, 2, 0, "Changed database context to '" + session.database + "'.");
    reply.env_change_collation();
    reply.login_ack();
    reply.env_change(4, std::to_string(kPacketSize), std::to_string(kPacketSize));
    reply.done(0, 0);
}

TdsTestServer::Reply TdsTestServer::answer_batch(
    Session& session, const std::vector<std::uint8_t>& payload, Writer& reply)
{
    // From TDS 7.2 on, the text follows an ALL_HEADERS block that begins with its length.
    const std::size_t at = session.version >= 0x72000000 ? le32(payload, 0) : 0;
    // A header length beyond the payload gives an empty text, which keeps the pointer and the
    // subtraction within range.
    const std::string text = at <= payload.size()
        ? utf16le_to_utf8(payload.data() + at, (payload.size() - at) / 2)
        : std::string();
    const std::vector<std::string> statements = split_statements(text);
    std::lock_guard lock(mutex_);
    // The batch is recorded before any rule applies, so it shows up even if it is refused, stalled
    // or cut off.
    batches_.push_back(text);
    // A batch without statements still needs a closing token, or the client would wait for one.
    if (statements.empty())
        reply.done(0, 0);
    // Stall rules are checked against the whole text before anything runs, so a stalled batch has
    // no effect at all.
    for (const Drop& rule : rules_->drops) {
        if (rule.stall && text.find(rule.substring) != std::string::npos)
            return Reply::Hold;
    }
    bool drop = false;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        for (const Drop& rule : rules_->drops) {
            if (rule.stall || statements[i].find(rule.substring) == std::string::npos)
                continue;
            if (!rule.after_batch)
                return Reply::Close;
            drop = true;
        }
        // Every statement but the last is marked as having more results after it. For three
        // statements the flags are more, more and 0, and the client stops reading at the 0.
        if (!run_statement(session, statements[i], i + 1 < statements.size() ? kDoneMore : 0,
                reply))
            break;
    }
    // With a drop after the batch the statements have run and a commit among them stands, although
    // the client sees only a lost connection.
    return drop ? Reply::Close : Reply::Send;
}

// Called with mutex_ held, as it reads the rules and adds to the shared records. Returns false
// when the rest of the batch must not run.
bool TdsTestServer::run_statement(
    Session& session, const std::string& text, std::uint16_t more, Writer& reply)
{
    std::optional<Refusal> refusal;
    std::optional<Answer> answer;
    std::optional<Table> described;
    const std::string folded = lower(text);
    // The session's own temporary tables come first, so they are found before a table defined by
    // the test.
    std::vector<Table> tables = session.temporary;
    tables.insert(tables.end(), rules_->tables.begin(), rules_->tables.end());
    for (const Table& table : tables) {
        const std::string select = "select * from " + table.name;
        const std::size_t at = folded.find(select);
        const std::size_t end = at + select.size();
        // The name must end here, so "select * from t2" is not taken for table t. The position is
        // tested first, since `end` has no meaning when nothing was found.
        if (!described && at != std::string::npos
            && (end == folded.size() || folded[end] == ' ' || folded[end] == '\r'))
            described = table;
    }
    for (const Refusal& rule : rules_->refusals) {
        if (!refusal && text.find(rule.substring) != std::string::npos)
            refusal = rule;
    }
    for (const Answer& rule : rules_->answers) {
        if (!answer && text.find(rule.substring) != std::string::npos)
            answer = rule;
    }
    std::string use;
    Table made;
    if (!refusal && folded.rfind("select top 0 ", 0) == 0 && select_into(folded, tables, made))
        session.temporary.push_back(made);
    // "drop table " has 11 characters, so what follows is the name with its '#', as the temporary
    // tables are stored.
    if (folded.rfind("drop table #", 0) == 0)
        std::erase_if(
            session.temporary, [&](const Table& t) { return t.name == folded.substr(11); });
    const auto rollback = [&] {
        session.pending.clear();
        session.pending_statements.clear();
        session.temporary.clear(); // all of them were made inside the transaction
        session.in_transaction = false;
    };
    // The error goes out first and the refusal is then cleared, so the statement goes on to the
    // branches below.
    if (refusal && refusal->runs) {
        reply.message(true, refusal->number, 1, 16, refusal->message);
        refusal.reset();
    }
    if (refusal) {
        reply.message(true, refusal->number, 1, 16, refusal->message);
        // As under XACT_ABORT ON, the error undoes the open transaction. The closing token carries
        // no "more" flag because nothing of the batch follows.
        if (session.xact_abort) {
            rollback();
            reply.done(kDoneError, 0);
            return false;
        }
        // Without that setting the error concerns this statement alone, and the transaction and
        // the batch go on.
        reply.done(kDoneError | more, 0);
    } else if (answer) {
        // Scripted answers come before the built-in forms, so a test can override any of those
        // below.
        write_one_row(*answer, reply);
        reply.done(kDoneCount | more, 1);
    } else if (described) {
        // Describes the columns without sending a row, so the client learns the table's layout.
        reply.column_metadata(described->columns);
        reply.done(more, 0);
    } else if (folded == "select @@trancount") {
        write_one_row(Answer { {}, true, {}, session.in_transaction ? 1 : 0 }, reply);
        reply.done(kDoneCount | more, 1);
    } else if (folded.rfind("set xact_abort ", 0) == 0) {
        // The prefix has 15 characters; for "SET XACT_ABORT OFF" the folded rest is "off", which
        // clears the flag.
        session.xact_abort = folded.substr(15) == "on";
        reply.done(more, 0);
    } else if (folded.find("begin transaction") != std::string::npos) {
        session.in_transaction = true;
        reply.done(more, 0);
    } else if (folded.find("commit transaction") != std::string::npos) {
        // Only here does the work of a transaction reach the records that tests read; a rollback
        // or a lost connection discards it.
        bulk_rows_.insert(bulk_rows_.end(), session.pending.begin(), session.pending.end());
        committed_.insert(committed_.end(), session.pending_statements.begin(),
            session.pending_statements.end());
        session.pending.clear();
        session.pending_statements.clear();
        session.in_transaction = false;
        reply.done(more, 0);
    } else if (folded.find("rollback transaction") != std::string::npos) {
        rollback();
        reply.done(more, 0);
    } else if (starts_with_use(text, use)) {
        // The change names both the new and the old database, so it is written before the
        // session's own value is replaced.
        reply.env_change(1, use, session.database);
        session.database = use;
        reply.message(false, 5701, 1, 0, "Changed database context to '" + use + "'.");
        reply.done(more, 0);
    } else {
        static const char* const changes[]
            = { "insert ", "update ", "delete ", "create ", "alter ", "drop ", "truncate " };
        // For "-- mssql", a line break and "create table t", the comment line is skipped and
        // "create " is found at the start. The statement is recorded with its comment and in its
        // own case.
        std::string_view head = folded; // after the comment lines that open it
        while (head.rfind("--", 0) == 0 && head.find('\n') != std::string_view::npos)
            head.remove_prefix(head.find('\n') + 1);
        if (std::any_of(std::begin(changes), std::end(changes),
                [&](const char* verb) { return head.rfind(verb, 0) == 0; }))
            (session.in_transaction ? session.pending_statements : committed_).push_back(text);
        // Any statement not recognised above succeeds and reports one row affected.
        reply.done(kDoneCount | more, 1);
    }
    return true;
}

void TdsTestServer::answer_bulk_load(
    Session& session, const std::vector<std::uint8_t>& payload, Writer& reply)
{
    // The rows are decoded before the lock is taken, so other sessions do not wait for it.
    BulkRows bulk = read_bulk_rows(payload);
    std::optional<Refusal> refusal;
    std::lock_guard lock(mutex_);
    bulk_columns_ = bulk.names;
    if (!bulk.error.empty()) {
        bulk_errors_.push_back(bulk.error);
        // Malformed data is refused like a bad value. As it is set first, the rules below cannot
        // replace it.
        refusal = Refusal { "", 4815, "Received an invalid column length from the bcp client." };
    }
    for (const Refusal& rule : rules_->bulk_refusals) {
        for (const Row& row : bulk.rows) {
            for (const std::optional<std::string>& value : row) {
                // NULL values match no rule, and the first match decides the error.
                if (!refusal && value && value->find(rule.substring) != std::string::npos)
                    refusal = rule;
            }
        }
    }
    // A refused load keeps none of its rows, but an open transaction stays open and its earlier
    // rows stay pending.
    if (refusal) {
        reply.message(true, refusal->number, 1, 16, refusal->message);
        reply.done(kDoneError, 0);
        return;
    }
    // Inside a transaction the rows wait in the session for its commit; otherwise they count as
    // stored at once.
    std::vector<Row>& into = session.in_transaction ? session.pending : bulk_rows_;
    into.insert(into.end(), bulk.rows.begin(), bulk.rows.end());
    // The reply reports the number of rows received, which tells the client how many were loaded.
    reply.done(kDoneCount, bulk.rows.size());
}
