// What the data-set comparison benchmarks share: a small seeded generator and
// the timed run of a "dcomp" script through the vuk binary in a folder.
#pragma once
#include "../search/run_command.h"
#include <chrono>
#include <string>

inline unsigned long long bench_state = 1;
inline unsigned next_random()
{
    bench_state = bench_state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(bench_state >> 33);
}

// Runs script in dir; secs gets the wall time. Returns the report from
// "Final combined matrix" on, or empty (the whole output on stderr) when the
// comparison did not finish.
inline std::string timed_dcomp(const char* dir, const std::string& script, double& secs)
{
    auto start = std::chrono::steady_clock::now();
    std::string out = run_command(std::string("cd ") + dir + " && " + VUK_BINARY + " \"" + script + "\" 2>&1 </dev/null");
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t at = out.find("Final combined matrix");
    if (at == std::string::npos) {
        fputs(out.c_str(), stderr);
        return std::string();
    }
    return out.substr(at);
}
