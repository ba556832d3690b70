// simmatrix: writes a DNA matrix in the program's own format, simulated on a
// random tree with a fixed seed, for examples and benchmarks.
//
//   simmatrix TAXA CHARACTERS SEED [RATE] > file.xread
//
// The tree joins random pairs of lineages until one is left; every branch gets
// an exponential length. Each character has its own rate (exponential, mean 1)
// and changes along a branch with probability 1 - exp(-rate x length x RATE)
// to one of the three other bases, chosen uniformly. The same arguments give
// the same file on every platform: the generator is a plain 64-bit one and no
// library distribution is used.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

uint64_t state = 0;

uint64_t next_u64()
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

double uniform() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

int below(int n) { return static_cast<int>(next_u64() % static_cast<uint64_t>(n)); }

double exponential() { return -std::log(1.0 - uniform()); }

int usage()
{
    fprintf(stderr, "usage: simmatrix TAXA CHARACTERS SEED [RATE] (4 to 16000 taxa, 1 to 100000 characters)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) return usage();
    int taxa = atoi(argv[1]);
    int chars = atoi(argv[2]);
    long long seed = atoll(argv[3]);
    double scale = argc == 5 ? atof(argv[4]) : 0.06;
    if (taxa < 4 || taxa > 16000 || chars < 1 || chars > 100000 || !(scale > 0)) return usage();
    state = static_cast<uint64_t>(seed);

    // nodes 0..taxa-1 are terminals; each join makes a new node above two lineages
    int nodes = 2 * taxa - 1;
    std::vector<int> parent(static_cast<size_t>(nodes), -1);
    std::vector<double> length(static_cast<size_t>(nodes), 0.0);
    std::vector<int> lineages;
    for (int t = 0; t < taxa; ++t) lineages.push_back(t);
    for (int fresh = taxa; lineages.size() > 1; ++fresh) {
        for (int k = 0; k < 2; ++k) {
            int i = below(static_cast<int>(lineages.size()));
            parent[static_cast<size_t>(lineages[static_cast<size_t>(i)])] = fresh;
            lineages[static_cast<size_t>(i)] = lineages.back();
            lineages.pop_back();
        }
        lineages.push_back(fresh);
    }
    for (int v = 0; v < nodes - 1; ++v) length[static_cast<size_t>(v)] = exponential();

    // characters: root state at random, then down the tree (parents have higher numbers)
    static const char bases[] = "ACGT";
    std::vector<std::string> rows(static_cast<size_t>(taxa), std::string(static_cast<size_t>(chars), 'A'));
    std::vector<int> at(static_cast<size_t>(nodes));
    for (int c = 0; c < chars; ++c) {
        double rate = exponential() * scale;
        at[static_cast<size_t>(nodes - 1)] = below(4);
        for (int v = nodes - 2; v >= 0; --v) {
            int s = at[static_cast<size_t>(parent[static_cast<size_t>(v)])];
            if (uniform() < 1.0 - std::exp(-rate * length[static_cast<size_t>(v)])) s = (s + 1 + below(3)) % 4;
            at[static_cast<size_t>(v)] = s;
        }
        for (int t = 0; t < taxa; ++t) rows[static_cast<size_t>(t)][static_cast<size_t>(c)] = bases[at[static_cast<size_t>(t)]];
    }

    printf("xread\n'Simulated DNA: %i taxa, %i characters, seed %lld, rate %g'\n%i %i\n&[dna]\n", taxa, chars, seed,
           scale, chars, taxa);
    for (int t = 0; t < taxa; ++t) printf("T%i %s\n", t, rows[static_cast<size_t>(t)].c_str());
    printf(";\n");
    return 0;
}
