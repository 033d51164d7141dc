#pragma once

// A program run as a process of its own, measured from outside: its wall time and peak memory.

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct TMeasuredRun {
    double Seconds = 0;
    long PeakKb = 0;
    int ExitCode = -1;
};

// Runs the program with these arguments, its output to `log`, and measures it.
inline TMeasuredRun MeasureProgram(
    const std::vector<std::string>& arguments, const std::string& log)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::FILE* out = std::fopen(log.c_str(), "w");
        if (out) {
            ::dup2(::fileno(out), 1);
            ::dup2(::fileno(out), 2);
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    TMeasuredRun run;
    int status = 0;
    struct rusage usage { };
    ::wait4(child, &status, 0, &usage);
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.PeakKb = usage.ru_maxrss;
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
