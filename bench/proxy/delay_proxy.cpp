/*
 * Accepts connections on a loopback port, opens a matching one to the server for each, and copies
 * bytes both ways after a fixed delay. One thread accepts; each link gets two relay threads, one a
 * direction, and each relay starts a writer of its own, so reading goes on while earlier data
 * waits. Links stay in the list, their sockets open, until the destructor, which stops the
 * acceptor, shuts the sockets down, joins the relays and then closes.
 */
#include "bench/proxy/delay_proxy.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// What one direction holds: pieces of data, each with the time it may go on.
struct TPipe {
    std::mutex Mutex;
    std::condition_variable Ready;
    std::deque<std::pair<Clock::time_point, std::string>> Pieces;
    // No more pieces will come; those still queued are sent first.
    bool Closed = false;
};

void SetNoDelay(int socket)
{
    // Without this, small pieces could be held back for an acknowledgement, adding to the delay
    // being simulated.
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

TDelayProxy::TDelayProxy(std::string host, int port, std::chrono::microseconds delay)
    : FHost(std::move(host))
    , FServerPort(port)
    , FDelay(delay)
{
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is left at zero, so the system picks a free one and getsockname reads it back.
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(FListener, 16) != 0
        || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error(std::string("proxy: ") + std::strerror(errno));
    FPort = ntohs(address.sin_port);
    FAcceptor = std::thread([this] { Accept(); });
}

TDelayProxy::~TDelayProxy()
{
    FStopping = true;
    // Joined first, so no link or thread can be added while the lists are taken apart.
    FAcceptor.join();
    ::close(FListener);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(FMutex);
        for (const TLink& link : FLinks) {
            ::shutdown(link.Client, SHUT_RDWR);
            ::shutdown(link.Server, SHUT_RDWR);
        }
        threads.swap(FThreads);
    }
    for (std::thread& thread : threads)
        thread.join();
    // Closed after the joins: a descriptor closed earlier could be reused while a relay still held
    // its number.
    for (const TLink& link : FLinks) {
        ::close(link.Client);
        ::close(link.Server);
    }
}

void TDelayProxy::Freeze()
{
    std::lock_guard lock(FMutex);
    for (const TLink& link : FLinks)
        *link.Frozen = true;
}

// Shuts down without closing: a relay blocked in recv wakes up, and the descriptors remain valid
// for the threads using them.
void TDelayProxy::Cut()
{
    std::lock_guard lock(FMutex);
    for (const TLink& link : FLinks) {
        ::shutdown(link.Client, SHUT_RDWR);
        ::shutdown(link.Server, SHUT_RDWR);
    }
}

int TDelayProxy::ConnectToServer() const
{
    if (!FHost.empty() && FHost.front() == '/') {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // A host of "/tmp" and port 5432 give "/tmp/.s.PGSQL.5432".
        const std::string path = FHost + "/.s.PGSQL." + std::to_string(FServerPort);
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return socket;
        ::close(socket);
        return -1;
    }
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(FHost.c_str(), std::to_string(FServerPort).c_str(), &hints, &found) != 0)
        return -1;
    int socket = -1;
    for (addrinfo* at = found; at && socket < 0; at = at->ai_next) {
        socket = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
        if (socket >= 0 && ::connect(socket, at->ai_addr, at->ai_addrlen) != 0) {
            ::close(socket);
            socket = -1;
        }
    }
    ::freeaddrinfo(found);
    if (socket >= 0)
        SetNoDelay(socket);
    return socket;
}

void TDelayProxy::Accept()
{
    while (!FStopping) {
        pollfd waiting { FListener, POLLIN, 0 };
        // The timeout makes the loop look at FStopping again even when nobody connects.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = ::accept(FListener, nullptr, nullptr);
        if (client < 0)
            continue;
        if (FRefusing) {
            ::close(client);
            continue;
        }
        SetNoDelay(client);
        // Done before taking the lock, so a slow connection does not hold up Freeze or Cut.
        const int server = ConnectToServer();
        if (server < 0) {
            ::close(client);
            continue;
        }
        std::lock_guard lock(FMutex);
        // One flag shared by the link and both directions, so a single store stops both.
        const auto frozen = std::make_shared<std::atomic<bool>>(false);
        FLinks.push_back({ client, server, frozen });
        FThreads.emplace_back([this, client, server, frozen] { Relay(client, server, frozen); });
        FThreads.emplace_back([this, client, server, frozen] { Relay(server, client, frozen); });
    }
}

// One direction: a reader stamps each piece with the time it may go on, a writer sends it
// then. The data is delayed, not slowed: many pieces can be on their way at once.
void TDelayProxy::Relay(int from, int to, const std::shared_ptr<std::atomic<bool>>& frozen)
{
    TPipe pipe;
    std::thread writer([&pipe, to, &frozen] {
        for (;;) {
            std::unique_lock lock(pipe.Mutex);
            pipe.Ready.wait(lock, [&] { return !pipe.Pieces.empty() || pipe.Closed; });
            // Woken with nothing queued means closed and drained: the end of the data is passed
            // on, while the other direction may continue.
            if (pipe.Pieces.empty()) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            auto [due, data] = std::move(pipe.Pieces.front());
            pipe.Pieces.pop_front();
            lock.unlock();
            // With a delay of 5 ms, pieces read at 0 and 1 ms leave at 5 and 6 ms, not 5 and 10.
            std::this_thread::sleep_until(due);
            for (std::size_t sent = 0; !*frozen && sent < data.size();) {
                // May take part of the piece, hence the loop; the flag turns a closed peer into an
                // error instead of a SIGPIPE.
                const ssize_t n = ::send(to, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += static_cast<std::size_t>(n);
            }
        }
    });
    char buffer[64 * 1024];
    for (ssize_t n; (n = ::recv(from, buffer, sizeof buffer, 0)) > 0;) {
        // Keeps reading and discarding, so the sender does not notice a full buffer.
        if (*frozen)
            continue;
        std::lock_guard lock(pipe.Mutex);
        pipe.Pieces.emplace_back(Clock::now() + FDelay, std::string(buffer, std::size_t(n)));
        pipe.Ready.notify_one();
    }
    {
        std::lock_guard lock(pipe.Mutex);
        pipe.Closed = true;
        pipe.Ready.notify_one();
    }
    // The writer uses the pipe on this stack, so it must end before the function returns.
    writer.join();
}
