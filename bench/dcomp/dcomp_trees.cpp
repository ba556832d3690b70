// Data-set comparison with trees: writes two matrices of TAXA taxa by
// CHARACTERS characters (default 100 x 300) evolved on a random tree, the
// newer with a share of its cells changed (default 5%), each file with
// TREES trees (default 10: the generating tree with a few random taxa moved),
// and times a full "dcomp" on them through the vuk binary: reading passes,
// matching, fits of every character on all trees, consensus and
// synapomorphies, critical cells by both methods, the reports and the SVG
// files. PREFIX adds prefixes to the command ("|" for the support table).
//
//   dcomp_trees [TAXA CHARACTERS TREES PERCENT SEED [PREFIX [keep]]]
#include "dcomp_bench.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A random rooted binary tree as parent links: taxa 0..n-1, internal nodes
// n..2n-2, the root n; taxon 0 hangs from the root.
std::vector<int> random_tree(int n)
{
    std::vector<int> parent(static_cast<size_t>(2 * n - 1), -1);
    std::vector<int> pool;
    for (int t = 1; t < n; ++t) pool.push_back(t);
    int next = 2 * n - 2;
    while (pool.size() > 1) {
        size_t i = next_random() % pool.size();
        int a = pool[i];
        pool.erase(pool.begin() + static_cast<long>(i));
        size_t j = next_random() % pool.size();
        int b = pool[j];
        parent[static_cast<size_t>(a)] = parent[static_cast<size_t>(b)] = next;
        pool[j] = next--;
    }
    parent[0] = parent[static_cast<size_t>(pool[0])] = n;
    return parent;
}

std::string text_of(const std::vector<int>& parent, int node, int n)
{
    if (node < n && node != n) return std::to_string(node) + " ";
    std::string s = "(";
    for (size_t k = 0; k < parent.size(); ++k)
        if (parent[k] == node) s += text_of(parent, static_cast<int>(k), n);
    return s + ")";
}

// The tree with a few taxa moved: each cut and put as sister of another taxon.
std::string moved(std::vector<int> parent, int n, int moves)
{
    for (int m = 0; m < moves; ++m) {
        int a = 1 + static_cast<int>(next_random() % static_cast<unsigned>(n - 1));
        int b = 1 + static_cast<int>(next_random() % static_cast<unsigned>(n - 1));
        int pa = parent[static_cast<size_t>(a)], pb = parent[static_cast<size_t>(b)];
        if (a == b || pa == n || pa == pb) continue;
        // swap the places of two taxa: keeps the tree binary
        parent[static_cast<size_t>(a)] = pb;
        parent[static_cast<size_t>(b)] = pa;
    }
    return text_of(parent, n, n);
}

bool write_file(const std::string& path, const std::vector<std::string>& cells, int nchars,
                const std::vector<std::string>& trees)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    fprintf(f, "xread\n'simulated'\n%i %zu\n", nchars, cells.size());
    for (size_t t = 0; t < cells.size(); ++t) fprintf(f, "Taxon_%zu %s\n", t, cells[t].c_str());
    fprintf(f, ";\ncnames\n");
    for (int c = 0; c < nchars; ++c) fprintf(f, "{%i character_%i absent present;\n", c, c);
    fprintf(f, ";\ntread\n");
    for (size_t k = 0; k < trees.size(); ++k) fprintf(f, "%s%s\n", k ? "* " : "", trees[k].c_str());
    fprintf(f, ";\nproc/;\n");
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int ntaxa = argc > 1 ? atoi(argv[1]) : 100;
    int nchars = argc > 2 ? atoi(argv[2]) : 300;
    int ntrees = argc > 3 ? atoi(argv[3]) : 10;
    int percent = argc > 4 ? atoi(argv[4]) : 5;
    bench_state = argc > 5 ? strtoull(argv[5], nullptr, 10) : 1;
    std::string prefix = argc > 6 ? argv[6] : "";
    if (ntaxa < 4 || nchars < 1 || ntrees < 1 || percent < 0 || percent > 100) return 1;
    std::vector<int> parent = random_tree(ntaxa);
    std::vector<std::string> cells(static_cast<size_t>(ntaxa), std::string(static_cast<size_t>(nchars), '0'));
    for (int c = 0; c < nchars; ++c) {
        // states from the root up: a parent's state is settled before its children's
        std::vector<int> st(parent.size(), -1);
        st[static_cast<size_t>(ntaxa)] = 0;
        for (int pass = 0; pass < 2 * ntaxa; ++pass) {
            bool all = true;
            for (size_t v = 0; v < parent.size(); ++v) {
                if (st[v] >= 0 || static_cast<int>(v) == ntaxa) continue;
                int p = parent[v];
                if (p < 0 || st[static_cast<size_t>(p)] < 0) {
                    all = false;
                    continue;
                }
                st[v] = next_random() % 100 < 8 ? 1 - st[static_cast<size_t>(p)] : st[static_cast<size_t>(p)];
            }
            if (all) break;
        }
        for (int t = 0; t < ntaxa; ++t)
            cells[static_cast<size_t>(t)][static_cast<size_t>(c)] = static_cast<char>('0' + st[static_cast<size_t>(t)]);
    }
    std::vector<std::string> trees_a, trees_b;
    for (int k = 0; k < ntrees; ++k) trees_b.push_back(moved(parent, ntaxa, 3));
    for (int k = 0; k < ntrees; ++k) trees_a.push_back(moved(parent, ntaxa, 3));
    char dir[] = "/tmp/vuk_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string a = std::string(dir) + "/a.xread", b = std::string(dir) + "/b.xread";
    if (!write_file(b, cells, nchars, trees_b)) return 1;
    int changed = 0;
    for (int t = 1; t < ntaxa; ++t)
        for (char& x : cells[static_cast<size_t>(t)])
            if (static_cast<int>(next_random() % 100) < percent) x = x == '0' ? '1' : '0', ++changed;
    if (!write_file(a, cells, nchars, trees_a)) return 1;
    std::string script = "subopt 1; dcomp " + prefix + " out.xread a.xread b.xread; quit;";
    double cpu0 = children_cpu();
    double secs = 0;
    std::string report = timed_dcomp(dir, script, secs);
    if (report.empty()) return 1;
    printf("%i taxa x %i characters, %i trees each, %i cells changed, \"dcomp %s\": %.2f s (%.2f s processor)\n%s",
           ntaxa, nchars, ntrees, changed, prefix.c_str(), secs, children_cpu() - cpu0, report.c_str());
    if (argc > 7 && std::string(argv[7]) == "keep") printf("files in %s\n", dir);
    else run_command(std::string("rm -rf ") + dir);
    return 0;
}
