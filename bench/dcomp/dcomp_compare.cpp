// Data-set comparison benchmark: writes two matrices of TAXA taxa by
// CHARACTERS named characters (default 500 x 1000) that differ in a share of
// their taxon names, character names and cells (default 5%), and times
// "dcomp" on them through the vuk binary (reading, matching, the combined
// file and its report; questions answered by the presets).
//
//   dcomp_compare [TAXA CHARACTERS PERCENT SEED [keep]]
// With "keep" the folder of the files is left and named.
#include "dcomp_bench.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string word(int n, const char* prefix)
{
    std::string s = prefix;
    static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "zi", "pe", "su"};
    for (int k = 0; k < 4; ++k) {
        s += syllables[n % 10];
        n /= 10;
    }
    return s;
}

// A name changed a little: one letter replaced, or one added.
std::string altered(const std::string& s)
{
    std::string t = s;
    size_t at = 1 + next_random() % (t.size() - 1);
    if (next_random() % 2) t[at] = t[at] == 'x' ? 'y' : 'x';
    else t.insert(at, 1, 'x');
    return t;
}

bool write_matrix(const std::string& path, const std::vector<std::string>& taxa, const std::vector<std::string>& chars,
                  const std::vector<std::string>& cells)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    fprintf(f, "xread\n'simulated'\n%zu %zu\n", chars.size(), taxa.size());
    for (size_t t = 0; t < taxa.size(); ++t) fprintf(f, "%s %s\n", taxa[t].c_str(), cells[t].c_str());
    fprintf(f, ";\ncnames\n");
    for (size_t c = 0; c < chars.size(); ++c) fprintf(f, "{%zu %s absent present doubled;\n", c, chars[c].c_str());
    fprintf(f, ";\nproc/;\n");
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int ntaxa = argc > 1 ? atoi(argv[1]) : 500;
    int nchars = argc > 2 ? atoi(argv[2]) : 1000;
    int percent = argc > 3 ? atoi(argv[3]) : 5;
    bench_state = argc > 4 ? strtoull(argv[4], nullptr, 10) : 1;
    if (ntaxa < 4 || nchars < 1 || percent < 0 || percent > 100) return 1;
    std::vector<std::string> taxa(static_cast<size_t>(ntaxa)), chars(static_cast<size_t>(nchars));
    std::vector<std::string> cells(static_cast<size_t>(ntaxa), std::string(static_cast<size_t>(nchars), '0'));
    for (int t = 0; t < ntaxa; ++t) taxa[static_cast<size_t>(t)] = word(t, "Taxon_");
    for (int c = 0; c < nchars; ++c) chars[static_cast<size_t>(c)] = word(c, "character_");
    for (auto& row : cells)
        for (char& x : row) x = static_cast<char>('0' + next_random() % 3);
    char dir[] = "/tmp/vuk_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string a = std::string(dir) + "/a.xread", b = std::string(dir) + "/b.xread";
    if (!write_matrix(b, taxa, chars, cells)) return 1;
    // the newer matrix: a share of names altered (never the first taxon) and of cells changed
    int changed_names = 0, changed_cells = 0;
    for (int t = 1; t < ntaxa; ++t)
        if (static_cast<int>(next_random() % 100) < percent) taxa[static_cast<size_t>(t)] = altered(taxa[static_cast<size_t>(t)]), ++changed_names;
    for (auto& c : chars)
        if (static_cast<int>(next_random() % 100) < percent) c = altered(c), ++changed_names;
    for (auto& row : cells)
        for (char& x : row)
            if (static_cast<int>(next_random() % 100) < percent) x = static_cast<char>('0' + (x - '0' + 1) % 3), ++changed_cells;
    if (!write_matrix(a, taxa, chars, cells)) return 1;
    std::string script = "dcomp ] out.xread a.xread b.xread; quit;";
    double secs = 0;
    std::string report = timed_dcomp(dir, script, secs);
    if (report.empty()) return 1;
    printf("%i taxa x %i characters, %i names and %i cells changed: %.2f s\n%s", ntaxa, nchars, changed_names,
           changed_cells, secs, report.c_str());
    if (argc > 5 && std::string(argv[5]) == "keep") printf("files in %s\n", dir);
    else run_command(std::string("rm -rf ") + dir);
    return 0;
}
