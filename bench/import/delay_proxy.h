#pragma once

// A loopback TCP proxy that holds every piece of data for a fixed time in each direction, as a
// server across a network would: a round trip through it takes twice the delay more.

#include <atomic>
#include <chrono>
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

private:
    void Accept();
    int ConnectToServer() const;
    void Relay(int from, int to);

    std::string FHost;
    int FServerPort;
    std::chrono::microseconds FDelay;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping { false };
    std::mutex FMutex; // guards the two lists
    std::vector<int> FSockets;
    std::vector<std::thread> FThreads;
    std::thread FAcceptor;
};
