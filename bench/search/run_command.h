// Runs a shell command and returns what it writes to standard output.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>

inline std::string run_command(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Processor time (user and system) of the finished child processes, in seconds.
inline double children_cpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The number after the last occurrence of key in out, -1 when absent.
inline long last_number(const std::string& out, const char* key)
{
    size_t at = out.rfind(key);
    if (at == std::string::npos) return -1;
    return atol(out.c_str() + at + strlen(key));
}
