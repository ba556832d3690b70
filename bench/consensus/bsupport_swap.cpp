// Whole-command benchmark of Bremer supports by TBR swapping: one replication
// of "mult" with a fixed seed, then "bsupport !0" within a suboptimal limit,
// through the vuk binary. The search alone is run first, so that the time of
// the supports is the difference of the two runs.
//
//   bsupport_swap MATRIX.xread [SUBOPTIMAL [RELATIVE]]   (default 5; with RELATIVE, "[" supports)
#include "../search/run_command.h"
#include <chrono>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

namespace {

struct timed {
    std::string out;
    double wall, cpu;
};

timed run_vuk(const std::string& dir, const std::string& script)
{
    double cpu0 = children_cpu();
    auto start = std::chrono::steady_clock::now();
    std::string out = run_command("cd " + dir + " && " + VUK_BINARY + " \"" + script + "\" 2>&1 </dev/null");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {out, wall, children_cpu() - cpu0};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fputs("usage: bsupport_swap MATRIX.xread [SUBOPTIMAL [RELATIVE]]\n", stderr);
        return 1;
    }
    // the runs start in a folder of their own
    char* full = realpath(argv[1], nullptr);
    if (!full) {
        fprintf(stderr, "no matrix %s\n", argv[1]);
        return 1;
    }
    std::string matrix = full;
    free(full);
    std::string sub = argc > 2 ? argv[2] : "5";
    std::string rel = argc > 3 ? argv[3] : "";
    char dir[] = "/tmp/vuk_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string search = "mxram 512; report -; procedure " + matrix + "; rseed 1; hold 10; mult = replications 1 hold 1 tbr; ";
    std::string supports = "sub " + sub + (rel.empty() ? "" : "x" + rel) + "; bsupport " + (rel.empty() ? "" : "[") + "!0; ";
    timed alone = run_vuk(dir, search + "quit;");
    timed both = run_vuk(dir, search + supports + "quit;");
    size_t at = both.out.find("remer supports (from ");
    if (at == std::string::npos) {
        fputs(both.out.c_str(), stderr);
        return 1;
    }
    long moves = atol(both.out.c_str() + at + 21);
    // the node texts of the diagram: "--V|" or "--V-" before each group's branch
    std::map<std::string, int> values;
    for (size_t p = both.out.find('\n', at); (p = both.out.find("--", p)) != std::string::npos; p += 2) {
        size_t q = p + 2;
        while (q < both.out.size() && both.out[q] != '|' && both.out[q] != '-' && both.out[q] != '+' && both.out[q] != '\n')
            ++q;
        if (q > p + 2 && q < both.out.size() && both.out[q] != '\n') ++values[both.out.substr(p + 2, q - p - 2)];
    }
    printf("matrix %s, suboptimal %s%s: %ld rearrangements accepted\n", matrix.c_str(), sub.c_str(),
           rel.empty() ? "" : (" x " + rel + ", relative supports").c_str(), moves);
    printf("groups by support:");
    for (auto& [v, n] : values) printf(" %s:%i", v.c_str(), n);
    printf("\nsearch alone %.2f s wall / %.2f s processor; with the supports %.2f s / %.2f s\n", alone.wall, alone.cpu,
           both.wall, both.cpu);
    return 0;
}
