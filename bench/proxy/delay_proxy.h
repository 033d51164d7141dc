#pragma once

// A loopback TCP proxy that holds every piece of data for a fixed time in each direction, as a
// server across a network would: a round trip through it takes twice the delay more. It can
// also fail as a network does, on command: the links open at that moment freeze (nothing more
// goes through them, either way, and neither end hears of it) or are cut (both ends closed).
// Links opened later work as usual, as after a VPN comes back.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TDelayProxy {
public:
    // Forwards to `host` (a name or address, or the folder of a PostgreSQL socket) at `port`.
    TDelayProxy(std::string host, int port, std::chrono::microseconds delay);
    ~TDelayProxy(); // closes every connection and waits for its threads
    TDelayProxy(const TDelayProxy&) = delete;
    TDelayProxy& operator=(const TDelayProxy&) = delete;

    // The loopback port it listens on.
    int Port() const { return FPort; }

    // The links open now stop forwarding: what either end sends is dropped, the sockets stay.
    void Freeze();
    // The links open now are closed at both ends.
    void Cut();
    // While refusing, a new link is closed as soon as it is made: the network is still down.
    void Refuse(bool refuse) { FRefusing = refuse; }

private:
    struct TLink {
        int Client;
        int Server;
        std::shared_ptr<std::atomic<bool>> Frozen;
    };
    void Accept();
    int ConnectToServer() const;
    void Relay(int from, int to, const std::shared_ptr<std::atomic<bool>>& frozen);

    std::string FHost;
    int FServerPort;
    std::chrono::microseconds FDelay;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping { false };
    std::atomic<bool> FRefusing { false };
    std::mutex FMutex; // guards the two lists
    std::vector<TLink> FLinks;
    std::vector<std::thread> FThreads;
    std::thread FAcceptor;
};
