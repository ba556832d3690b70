// Calls from scripts into the program: the same two loops as a C script and
// in the scripting language, timed inside one vuk run. The lengths of 10,000
// random trees of 50 taxa (100 DNA characters), and 1,000,000 steps of "anc"
// walking from a taxon to the root, tree after tree.
//
//   script_calls [TREES]   (default 10000)
#include "../search/run_command.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    int trees = argc > 1 ? atoi(argv[1]) : 10000;
    if (trees < 1) return 1;
    char dir[] = "/tmp/vuk_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string d = dir;
    if (system((std::string(SIMMATRIX_BINARY) + " 50 100 1 > " + d + "/m.xread").c_str())) return 1;
    std::string n = std::to_string(trees), last = std::to_string(trees - 1);
    std::string script =
        "mxram 512; procedure m.xread; rseed 1; hold " + std::to_string(trees + 1) + "; randtrees " + n +
        ";\nmacro=; var: t0 sum n ;\n"
        "set t0 time; set sum 0;\nloop 0 " + last + " set sum ('sum' + length[#1]); stop\n"
        "set t0 (time - 't0');\nquote scripting language: length of " + n + " trees (sum 'sum') 't0' s;\n"
        "set t0 time; set n 0;\nloop 0 " + last + " loop 1 100 set n anc[#1 ('n')]; if ('n' == root) set n 0; end stop stop\n"
        "set t0 (time - 't0');\nquote scripting language: " + std::to_string(trees * 100LL) + " anc steps 't0' s;\n"
        "runc !\n"
        "clock_t c0 = clock();\ndouble sum = 0;\nint t, s, n = 0;\n"
        "for (t = 0; t < Ntrees; t++) sum += length(t);\n"
        "vukprintf(\"C script: length of %d trees (sum %.0f) %.6f s\\n\", (int)Ntrees, sum, (double)(clock() - c0) / CLOCKS_PER_SEC);\n"
        "c0 = clock();\n"
        "for (t = 0; t < Ntrees; t++) for (s = 0; s < 100; s++) { n = anc(t, n); if (n == root) n = 0; }\n"
        "vukprintf(\"C script: %d anc steps %.6f s\\n\", (int)Ntrees * 100, (double)(clock() - c0) / CLOCKS_PER_SEC);\n"
        "!\nquit;\n";
    FILE* f = fopen((d + "/calls.vuk").c_str(), "w");
    if (!f) return 1;
    fputs(script.c_str(), f);
    fclose(f);
    std::string out = run_command("cd " + d + " && " + VUK_BINARY + " \";\" < calls.vuk 2>&1");
    size_t shown = 0;
    for (size_t at = 0; (at = out.find('\n', at)) != std::string::npos; ++at) {
        size_t start = out.rfind('\n', at - 1);
        std::string line = out.substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1));
        if (line.rfind("scripting language:", 0) == 0 || line.rfind("C script:", 0) == 0) {
            puts(line.c_str());
            ++shown;
        }
    }
    if (system(("rm -rf " + d).c_str())) return 1;
    if (shown != 4) {
        fputs(out.c_str(), stderr);
        return 1;
    }
    return 0;
}
