// Characters generated on a tree: "xread +" makes a new matrix under the
// Neyman (Jukes-Cantor) model, "xread >" and "xread <" regenerate chosen
// characters under it (with random, given or uniform branch lengths), and
// "xread &" regenerates them with a number of changes drawn from an
// exponential distribution. Every draw comes from the program's generator,
// seeded from the seed setting, so a fixed seed gives the same data.
#include "trees/simulate_tree.h"
#include "data/data.h"
#include "data/reader.h"
#include "data/scopes.h"
#include "data/simulate.h"
#include "data/symbols.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define SIMULATE_TREE_FILE_STATE(X, A) \
    X(setting, double, expo_lambda, 0.05)                    /* lambda of "xread &"; a given value stays */
VUK_FILE_STATE(SIMULATE_TREE_FILE_STATE)

namespace {

constexpr double E_NEYMAN = 2.71828182845904;
constexpr double E_EXPO = 2.718281828459045;

// The stasis probability (per 10000) of a branch of length L with S states.
int stasis_of(double L, int S) { return static_cast<int>((1.0 / S + (1.0 - 1.0 / S) * pow(E_NEYMAN, -L)) * 10000); }

// A state other than the lowest of the ancestor's cell, each equally likely.
uint32_t other_state(uint32_t ancestor, int S)
{
    if (S < 2) return ancestor;
    int s = flobix(ancestor);
    int d = riduda_below(S - 1);
    return 1u << (d < s ? d : d + 1);
}

// Rows for the internal nodes, at the low end for one generation.
struct node_rows {
    char* mark = losegis();
    node_rows()
    {
        uint64_t rowbytes = (static_cast<uint64_t>(nc) * static_cast<uint64_t>(celldim) + 7) & ~7ull;
        for (int v = nt; v < nodz; ++v) {
            char* row = static_cast<char*>(loram(static_cast<uint32_t>(rowbytes)));
            matrix1[v] = reinterpret_cast<uint8_t*>(row);
            matrix[v] = reinterpret_cast<uint16_t*>(row);
            matrix4[v] = reinterpret_cast<uint32_t*>(row);
        }
    }
    ~node_rows()
    {
        for (int v = nt; v < nodz; ++v) matrix1[v] = nullptr, matrix[v] = nullptr, matrix4[v] = nullptr;
        loset_if_valid(mark);
    }
};

void name_taxa()
{
    for (int t = 0; t < nt; ++t) snprintf(taxname[t], static_cast<size_t>(Namesize), "TAX%i", t);
}

// The Neyman generator: p the stasis probability per 10000 (0: random
// lengths, drawn and shown; -1: the lengths given); chosen null for all characters.
void jc_generate_data(const short* tree, int S, int p, const unsigned char* chosen, const double* lengths)
{
    auto listed = [&](int c) { return !chosen || chosen[c]; };
    short* list = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int n = mklist(list, tree, 0, nt);
    node_rows rows;
    name_taxa();
    for (int t = 0; t < nt; ++t)
        if (!tree[t])
            for (int c = 0; c < nc; ++c)
                if (listed(c)) setcell(t, c, MISSING);
    for (int c = 0; c < nc; ++c)
        if (listed(c)) setcell(nt, c, 1u << riduda_below(S));
    std::vector<double> drawn(static_cast<size_t>(nodz));
    for (int i = 1; i < n; ++i) {
        dildit(i, n, "Generating");
        int v = list[i], a = tree[v];
        int q = p;
        if (p <= 0) {
            double L;
            if (p == 0) {
                double u = riduda_below(1000) / 1000.0;
                L = 1.5 * pow(u, 5);
                drawn[static_cast<size_t>(v)] = L;
            } else {
                L = lengths[v];
                if (L < 0) errmsg("Branch lengths must be >= 0!");
            }
            q = stasis_of(L, S);
        }
        for (int c = 0; c < nc; ++c) {
            if (!listed(c)) continue;
            uint32_t anc = cellof(a, c);
            setcell(v, c, riduda_below(10000) < q ? anc : other_state(anc, S));
        }
    }
    erdil();
    if (p == 0) {
        tplotmem();
        for (int v = 0; v < nodz; ++v) nodmsg[v][0] = 0;
        for (int i = 1; i < n; ++i) snprintf(nodmsg[list[i]], static_cast<size_t>(2 * Namesize), "%g", drawn[static_cast<size_t>(list[i])]);
        snprintf(treetitle, sizeof treetitle, "Branch lengths of model tree");
        keep_setting<int> no_tags(store_treemsg, 0);
        drawtree(tree, nt);
    }
}

// Stasis read as a percentage: per 10000.
int read_stasis()
{
    double P = gtdouble();
    if (P < 0) errmsg("Probability of stasis must be 0-100");
    int p = static_cast<int>((P + 0.00000001) * 100);
    if (p > 10000) errmsg("Probability of stasis must be 0-100");
    return p;
}

// The branch lengths of the tag tree, from its texts.
std::vector<double> tag_lengths()
{
    if (!txtdatin) errmsg("No messages written to tree branches");
    std::vector<double> L(static_cast<size_t>(nodz));
    for (int v = 0; v < nodz; ++v) L[static_cast<size_t>(v)] = v < txtr[nt] || v < nt ? atof(txtrmsg[v]) : 0;
    return L;
}

void check_states(int N)
{
    if (N > 8 * celldim) errmsg("Cannot generate data for", intvert(N), "states (reset nstates)");
    if (N < 1) errmsg("Must specify number of states (1 or more)");
}

// The chosen characters (an empty scope chooses none, or all when all_if_none).
unsigned char* read_chars(bool all_if_none, int* count)
{
    scope_flags_rec* flags = lo_alloc<scope_flags_rec>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    bool named = read_scope(flags, 0, nc, "character", charnames);
    unsigned char* chosen = lo_alloc<unsigned char>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    *count = 0;
    for (int c = 0; c < nc; ++c) {
        chosen[c] = named ? flags[c] > 0 : all_if_none;
        *count += chosen[c];
    }
    return chosen;
}

void mark_chosen(const unsigned char* chosen)
{
    for (int c = 0; c < nc; ++c)
        if (chosen[c]) {
            charcodes[c].type = static_cast<uint8_t>(data_type);
            charcodes[c].recompute = 1;
        }
}

// The number of states and the characters of forms '>' and '<', which are
// then made of the data type and marked for recomputing; the generator seeded.
unsigned char* states_and_chars(bool all_if_none, int* N, int* count)
{
    *N = gtnu();
    check_states(*N);
    unsigned char* chosen = read_chars(all_if_none, count);
    // a word left refuses the command before a cell changes
    refuse_words_left();
    randinit();
    mark_chosen(chosen);
    return chosen;
}

// Every tree leaves the groups named "Model_tree"; tree T forms a new one.
void file_model_tree(int T)
{
    if (treegroup_available()) {
        for (int g = 0; g < num_treegroups; ++g) {
            if (!(treegroupdef[g / 32] >> (g % 32) & 1) || strcmp(treegroupname_of(g), "Model_tree")) continue;
            for (int t = 0; t < trees_in_mem; ++t) treegroup_of(t)[g / 32] &= ~(1u << (g % 32));
        }
    }
    keep_setting<int> at(trees_in_mem, T);
    trinc("Model_tree", 0);
}

// What every form that changes the present matrix does afterwards.
void characters_changed()
{
    wipetag(&opttag);
    wipetag(&schtag);
    defined_ref = 0;
    ccodetag = 0;
    set_charcodes();
}

// "xread +": a new matrix of nchar characters on a tree of the buffer or the tag tree.
void data_on_tree()
{
    nodaterror("generating data from a tree");
    ask("tree nr.");
    bool tags = peep() == '!';
    int T = -1, p = -1;
    std::vector<double> lengths;
    if (tags) {
        gtnb();
        lengths = tag_lengths();
    } else {
        T = gtnu();
        isatree(T);
        ask("prob. stasis");
        p = read_stasis();
    }
    ask("nchar.");
    int chars = gtnu();
    if (chars < 1) errmsg("Must specify number of characters");
    ask("states");
    int N = gtnu();
    if (N < 1) errmsg("Must specify number of states (1 or more)");
    // a word left refuses the command before the old data go
    refuse_words_left();
    std::vector<short> model(tags ? txtr : mem_tree[T], (tags ? txtr : mem_tree[T]) + nodz);
    int taxa = nt;
    replace_data_set();
    try {
        // after the old data went (which may give back a width widened for them)
        set_cell_width(N <= 8 ? 1 : N > 16 ? 4 : 2);
        nc = chars;
        nt = taxa;
        char* high_mark = start_data_set(data_type);
        types_read = static_cast<uint32_t>(data_type);
        randinit();
        jc_generate_data(model.data(), N, p, nullptr, lengths.data());
        hiset(high_mark);
        set_state_mask();
        if (p <= 0) snprintf(dataname, sizeof dataname, "Data (jukes-cantor)");
        else snprintf(dataname, sizeof dataname, "Data, p(stasis)=%.2f", p / 100.0);
        finish_data_set();
    } catch (...) {
        drop_partial_data();
        throw;
    }
    stortree(model.data());
    if (treegroup_available()) {
        treegroup_of(0)[0] |= 1u;
        snprintf(treegroupname_of(0), TREEGROUP_NAMESIZE, "model_tree");
        treegroupdef[0] |= 1u;
    }
    if (tags) {
        for (int v = 0; v < nodz; ++v) txtr[v] = model[static_cast<size_t>(v)];
        for (int v = 0; v < nodz; ++v) {
            txtrmsg[v][0] = 0;
            if (v != nt && (v < nt ? model[static_cast<size_t>(v)] != 0 : v < model[static_cast<size_t>(nt)]))
                snprintf(txtrmsg[v], static_cast<size_t>(maxtxtsz), "%.6f", lengths[static_cast<size_t>(v)]);
        }
        txtdatin = 1;
    }
}

// "xread >": chosen characters regenerated on a tree, with stasis P or the
// lengths of the tag tree.
void some_jc_chars()
{
    nodaterror("generating data from a tree");
    bool tags = peep() == '!';
    int T = -1, p = -1;
    std::vector<double> lengths;
    const short* tree;
    if (tags) {
        gtnb();
        lengths = tag_lengths();
        tree = txtr;
    } else {
        T = gtnu();
        isatree(T);
        p = read_stasis();
        tree = mem_tree[T];
    }
    int N, count;
    unsigned char* chosen = states_and_chars(false, &N, &count);
    std::vector<short> model(tree, tree + nodz);
    jc_generate_data(model.data(), N, p, chosen, lengths.data());
    if (tags) myp("Generated %i-state data (branch lengths in tag tree), for %i characters\n", N, count);
    else if (p == 0) myp("Generated %i-state data (tree %i, random branch lengths), for %i characters", N, T, count);
    else myp("Generated %i-state data (tree %i, P(stasis)=%.2f), for %i characters", N, T, p / 100.0, count);
    if (!tags) {
        file_model_tree(T);
        newln();
    }
    characters_changed();
}

// "xread <": one branch length per character, uniform between two values.
void uniform_blen_chars()
{
    nodaterror("generating data from a tree");
    int T = gtnu();
    isatree(T);
    if (peep() == '-') errmsg("Branch length must be >= 0");
    double M1 = gtdouble(), M2 = M1;
    if (M1 < 0) errmsg("Branch length must be >= 0");
    bool range = peep() == '-';
    if (range) {
        gtnb();
        M2 = gtdouble();
        if (M2 < 0) errmsg("Branch length must be >= 0");
    }
    int N, count;
    unsigned char* chosen = states_and_chars(true, &N, &count);
    std::vector<short> model(mem_tree[T], mem_tree[T] + nodz);
    short* list = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int n = mklist(list, model.data(), 0, nt);
    double lo = M1 < M2 ? M1 : M2, hi = M1 < M2 ? M2 : M1;
    // lengths on a grid of 1/10000, or, for ranges too wide for one draw,
    // a fraction of the range on a grid of 2^-30
    constexpr int SPAN_MAX = 1 << 30;
    double width = (hi - lo) * 10000;
    int span = width < SPAN_MAX ? static_cast<int>(width) : SPAN_MAX;
    {
        node_rows rows;
        name_taxa();
        for (int c = 0; c < nc; ++c) {
            if (!chosen[c]) continue;
            dildit(c, nc, "Generating");
            double L = lo;
            if (span == SPAN_MAX) L = lo + (hi - lo) * riduda_below(SPAN_MAX) / SPAN_MAX;
            else if (span > 0) L = (lo * 10000 + riduda_below(span)) / 10000;
            int q = stasis_of(L, N);
            setcell(nt, c, 1);
            for (int t = 0; t < nt; ++t)
                if (!model[static_cast<size_t>(t)]) setcell(t, c, MISSING);
            for (int i = 1; i < n; ++i) {
                uint32_t anc = cellof(model[static_cast<size_t>(list[i])], c);
                setcell(list[i], c, riduda_below(10000) <= q ? anc : other_state(anc, N));
            }
        }
        erdil();
    }
    if (range) myp("Generated %i-state data (tree %i, branch lengths %.4f-%.4f), for %i characters", N, T, M1, M2, count);
    else myp("Generated %i-state data (tree %i, branch lengths %.4f), for %i characters", N, T, M1, count);
    file_model_tree(T);
    newln();
    characters_changed();
}

// "xread &": per character a number of changes from an exponential
// distribution, placed on distinct random branches.
void expo_chars()
{
    double lambda = expo_lambda;
    if (peep() == '(') {
        gtnb();
        if (peep() == '-') errmsg("Give value of lambda in parentheses");
        lambda = gtdouble();
        if (lambda < 0 || !gotc(')')) errmsg("Give value of lambda in parentheses");
    }
    if (data_type == CONTINUOUS_TYPE) errmsg("Can't generate continuous characters with exponential probs.");
    nodaterror("generating data from a tree");
    int T = gtnu();
    isatree(T);
    int N = gtnu();
    int count = nc;
    unsigned char* chosen;
    if (N < 1) {
        N = 2;
        chosen = lo_alloc<unsigned char>(static_cast<uint32_t>(nc > 0 ? nc : 1));
        for (int c = 0; c < nc; ++c) chosen[c] = 1;
    } else {
        if (N > 8 * celldim) errmsg("Cannot generate data for", intvert(N), "states (reset nstates)");
        chosen = read_chars(false, &count);
    }
    // a word left refuses the command before the lambda or a cell changes
    refuse_words_left();
    expo_lambda = lambda;
    std::vector<short> model(mem_tree[T], mem_tree[T] + nodz);
    const short* tree = model.data();
    int in_tree = 0;
    for (int t = 0; t < nt; ++t) in_tree += tree[t] != 0;
    int m = in_tree / 2 < 500 ? in_tree / 2 : 500;
    if (m < 1) m = 1;
    std::vector<double> table(static_cast<size_t>(m));
    double sum = 0;
    for (int i = 0; i < m; ++i) sum += table[static_cast<size_t>(i)] = expo_lambda / pow(E_EXPO, i * expo_lambda);
    // normalised, made cumulative and put on the scale 0-30000
    for (int i = 0; i < m; ++i)
        table[static_cast<size_t>(i)] = (i ? table[static_cast<size_t>(i - 1)] : 0) + table[static_cast<size_t>(i)] / sum;
    for (double& v : table) v *= 30000;
    randinit();
    mark_chosen(chosen);
    // the internal nodes root first, each before its internal descendants, then the taxa in the tree
    short* list = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int n = mkoptlist(list, tree);
    for (int t = 0; t < nt; ++t)
        if (tree[t]) list[n++] = static_cast<short>(t);
    short* order = lo_alloc<short>(static_cast<uint32_t>(n));
    unsigned char* change = lo_alloc<unsigned char>(static_cast<uint32_t>(nodz));
    int* state = lo_alloc<int>(static_cast<uint32_t>(nodz));
    int limit = nt / 2;
    {
        keep_setting<int> held(ranseed, -1);
        for (int c = 0; c < nc; ++c) {
            if (!chosen[c]) continue;
            dildit(c, nc, "Generating");
            double r = riduda_below(30000);
            int k = limit;
            for (int i = 0; i < m; ++i)
                if (table[static_cast<size_t>(i)] >= r) {
                    k = i + 1;
                    break;
                }
            if (k > limit) k = limit;
            if (k > n - 1) k = n - 1;
            for (int v = 0; v < nodz; ++v) change[v] = 0;
            randomlist(n - 1, order, -1, nullptr);
            for (int i = 0; i < k; ++i) change[list[order[i] + 1]] = 1;
            state[list[0]] = 0;
            for (int i = 1; i < n; ++i) {
                int v = list[i], anc = state[tree[v]];
                if (!change[v]) state[v] = anc;
                else {
                    int d = riduda_below(N);
                    state[v] = d == anc ? (d + 1) % N : d;
                }
            }
            int renumbered[32];
            uint32_t found = 0;
            for (int t = 0; t < nt; ++t)
                if (tree[t]) found |= 1u << state[t];
            for (int s = 0, next = 0; s < 32; ++s) renumbered[s] = found >> s & 1 ? next++ : -1;
            for (int t = 0; t < nt; ++t) setcell(t, c, tree[t] ? 1u << renumbered[state[t]] : MISSING);
        }
        erdil();
    }
    myp("Generated data for %i chars. (exp, Lambda=%.6f)", count, expo_lambda);
    newln();
    characters_changed();
}

void simulate_forms(int form)
{
    switch (form) {
    case '+': data_on_tree(); break;
    case '>': some_jc_chars(); break;
    case '<': uniform_blen_chars(); break;
    default: expo_chars(); break;
    }
}

}  // namespace

void simulate_tree_startup() { simulate_on_tree = simulate_forms; }

#undef SIMULATE_TREE_FILE_STATE
