// Runs a shell command and returns what it writes to standard output.
#pragma once
#include <cstdio>
#include <string>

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
