#pragma once

// The process's peak resident memory, for the benchmarks that report it.

#include <cstdlib>
#include <fstream>
#include <string>

// VmHWM from /proc/self/status in kB; -1 where the system does not say.
inline long PeakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}
