// Critical cells: the cells that differ between the two versions of a
// matched character and that explain why it is a synapomorphy of a group in
// one version and not in the other (the synapomorphy method), or why it needs
// steps on a file's trees in one version and not in the other (the
// tree-length method). Both change a few cells at a time and re-optimize
// that one character until the difference goes away.
#include "dcomp/dcomp.h"
#include "dcomp/fits.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "shell/errors.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/shell_state.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <algorithm>
#include <cmath>

namespace {

long numchkdcells = 0;                    // combinations tried, for the progress line
// The tree whose traversal lists nodlist holds (cells change during a search,
// the lists only when another tree is evaluated).
const short* lists_of = nullptr;

// The children of every node of a tree.
struct children_of {
    std::vector<std::vector<int>> list;
    explicit children_of(const short* tree)
    {
        int top = tree[nt];
        list.assign(static_cast<size_t>(std::max(top, nt + 1)), {});
        for (int j = 0; j < top; ++j)
            if (j != nt && (j >= nt || tree[j])) list[static_cast<size_t>(parent_of(tree, j))].push_back(j);
    }
    const std::vector<int>& operator[](int v) const { return list[static_cast<size_t>(v)]; }
};

uint32_t* cellrow(std::vector<uint32_t>& table, int t)
{
    return table.data() + static_cast<size_t>(t) * static_cast<size_t>(dcomp_fits.critical_cells);
}

// The receiving character holds at least as many states as the other while
// a search runs.
struct receiving {
    int c;
    int16_t nstates;
    uint8_t fewstates;
    receiving(int to, int from) : c(to), nstates(charcodes[to].nstates), fewstates(charcodes[to].fewstates)
    {
        charcodes[to].nstates = std::max(charcodes[to].nstates, charcodes[from].nstates);
        if (!charcodes[from].fewstates) charcodes[to].fewstates = 0;
    }
    ~receiving()
    {
        charcodes[c].nstates = nstates;
        charcodes[c].fewstates = fewstates;
    }
};

// Candidates beyond which a search is capped: every combination of more
// would cost up to 2^N trials, each re-optimizing a character on a tree.
constexpr int CANDIDATE_CAP = 12;

// Every combination of the N candidates, by size, in lexicographic order;
// with more than CANDIDATE_CAP candidates a size ends when the next number
// to place would be CANDIDATE_CAP or more (pairs are candidate 0 with each
// of 1 to 11, and so on), and the search is counted as capped. Stops after
// the first size at which some combination succeeded; returns whether one
// did. A stop signal is taken between trials, the cells put back.
template <class Change, class Test, class Undo, class Mark>
bool combination_search(int N, Change change, Test test, Undo undo, Mark mark)
{
    bool capped = N > CANDIDATE_CAP;
    if (capped) ++capped_searches;
    // the trials of the whole search, counted before it starts
    double total = capped ? CANDIDATE_CAP * (CANDIDATE_CAP + 1) / 2 : std::ldexp(1.0, N) - 1;
    double done = 0;
    std::vector<int> pos;
    bool found = false;
    for (int k = 1; k <= N && !found; ++k) {
        pos.resize(static_cast<size_t>(k));
        for (int i = 0; i < k; ++i) pos[static_cast<size_t>(i)] = i;
        if (capped && pos[static_cast<size_t>(k - 1)] >= CANDIDATE_CAP) break;
        for (;;) {
            ++done;
            if (++numchkdcells % 3737 == 0)
                dildit(static_cast<int>(done), static_cast<int>(total), "Trying cell combinations");
            for (int p : pos) change(p);
            if (++numcombs == 100000000) {
                numcombs = 0;
                ++bignumcombs;
            }
            if (k - 1 > maxnumelems) maxnumelems = k - 1;
            bool ok = test();
            undo();
            if (stop_signalled) {
                lists_of = nullptr;
                erdil();
                take_stop_signal();
            }
            if (userstop != stop_none) {
                lists_of = nullptr;
                erdil();
                return false;
            }
            if (ok) {
                found = true;
                for (int p : pos) mark(p);
            }
            // the next combination of this size
            int i = k - 1;
            if (capped) {
                if (++pos[static_cast<size_t>(i)] >= CANDIDATE_CAP) break;
                continue;
            }
            while (i >= 0 && pos[static_cast<size_t>(i)] == N - k + i) --i;
            if (i < 0) break;
            ++pos[static_cast<size_t>(i)];
            for (int j = i + 1; j < k; ++j) pos[static_cast<size_t>(j)] = pos[static_cast<size_t>(j - 1)] + 1;
        }
    }
    erdil();
    return found;
}

// Leaves out the candidates whose change touches no cell, or the same cells as
// an earlier candidate: a combination holding one succeeds only where a
// smaller one did, so the cells found are the same, with fewer trials.
template <class Effect> void drop_idle_candidates(std::vector<int>& cands, Effect effect)
{
    std::vector<std::vector<int>> seen;
    std::vector<int> kept;
    for (int v : cands) {
        std::vector<int> e = effect(v);
        std::sort(e.begin(), e.end());
        if (e.empty() || std::find(seen.begin(), seen.end(), e) != seen.end()) continue;
        seen.push_back(e);
        kept.push_back(v);
    }
    cands.swap(kept);
}

bool lenachar_valid(int c) { return charcodes[c].type != LANDMARK_TYPE; }

// The traversal lists of the trees in memory, kept while the tree-length
// method runs: a trial that measures the other trees would else build the
// lists of two trees anew for every combination.
struct kept_lists {
    const short* tree;
    std::vector<short> lef, sis, nodfork, nodlist;
};
std::vector<kept_lists> list_cache;
bool keep_lists = false;

void lists_for(const short* tree)
{
    if (lists_of == tree) return;
    size_t n = static_cast<size_t>(nodz);
    for (const kept_lists& k : list_cache)
        if (k.tree == tree) {
            std::copy(k.lef.begin(), k.lef.end(), lef);
            std::copy(k.sis.begin(), k.sis.end(), sis);
            std::copy(k.nodfork.begin(), k.nodfork.end(), nodfork);
            std::copy(k.nodlist.begin(), k.nodlist.end(), nodlist);
            lists_of = tree;
            return;
        }
    mkoptlist(nodlist, tree);
    lists_of = tree;
    if (keep_lists)
        list_cache.push_back({tree, std::vector<short>(lef, lef + n), std::vector<short>(sis, sis + n),
                              std::vector<short>(nodfork, nodfork + n), std::vector<short>(nodlist, nodlist + n)});
}

double lenachar(const short* tree, int c)
{
    lists_for(tree);
    chardownpass(tree, c);
    const charcode_rec& r = charcodes[c];
    return r.cont ? r.contlen : r.steps;
}

// Intersection of two cells (continuous: overlap of the ranges, 0 when empty).
uint32_t meet(uint32_t x, uint32_t y, bool cont)
{
    if (!cont) return x & y;
    uint32_t lo = std::max(x & 0xffff, y & 0xffff), hi = std::min(x >> 16, y >> 16);
    return lo > hi ? 0 : (hi << 16 | lo);
}

bool thisisambapo(int c, int v, int a, const std::vector<uint32_t>& down)
{
    const charcode_rec& r = charcodes[c];
    if (!r.active || !r.weight || r.type == LANDMARK_TYPE) return false;
    uint32_t x = cellof(a, c), y = down[static_cast<size_t>(v)];
    if (r.cont) return (x & 0xffff) < (y & 0xffff) || (x >> 16) > (y >> 16);
    return (x & ~y) != 0;
}

}  // namespace

void guess_dacells(int c1, int c2, const short* tree, int n, std::vector<uint32_t>& cellstat)
{
    int lo = std::min(c1, c2);
    auto& diff = dcomp_tables.typeofdiff;
    std::vector<uint32_t> bufdasts(static_cast<size_t>(nt));
    std::vector<int> cands;
    for (int t = 0; t < nt; ++t) {
        bufdasts[static_cast<size_t>(t)] = cellof(t, c1);
        if (cellof(t, c1) != cellof(t, c2)) cands.push_back(t);
    }
    if (cands.empty()) {
        diff[static_cast<size_t>(lo)] |= 0x20;
        return;
    }
    children_of kids(tree);
    int a = parent_of(tree, n);
    bool cont = charcodes[c1].cont;
    int nint = mkoptlist(nodlist, tree);
    lists_of = tree;
    if (cands.size() > 1) {
        chardownpass(tree, c1);
        charuppass(tree, c1);
        chardownpass(tree, c2);
        charuppass(tree, c2);
        if (thisisapo(c2, n, a)) return;
        std::vector<uint32_t> bufident(static_cast<size_t>(nodz) + 1, 0);
        for (int t = 0; t < nt; ++t) bufident[static_cast<size_t>(t)] = cellof(t, c1);
        for (int i = nint - 1; i >= 0; --i) {
            int v = nodlist[i];
            uint32_t m = cont ? 0xffff0000u : ~0u;
            for (int k : kids[v]) m = meet(m, bufident[static_cast<size_t>(k)], cont);
            bufident[static_cast<size_t>(v)] = m;
        }
        cands.clear();
        std::vector<int> queue;
        auto differs = [&](int k) { return cellof(k, c1) != cellof(k, c2); };
        auto examine = [&](int k) {
            if (!differs(k)) return;
            if (k < nt) cands.push_back(k);
            else if (!cont && bufident[static_cast<size_t>(k)] == cellof(k, c2)) return;
            else if (bufident[static_cast<size_t>(k)]) cands.push_back(k);
            else queue.push_back(k);
        };
        if (differs(a) && n != nt) {
            for (int cur = n;;) {
                int p = parent_of(tree, cur);
                if (!differs(p)) break;
                for (int k : kids[p])
                    if (k != cur) examine(k);
                cur = p;
                if (p == nt) break;
            }
        }
        if (differs(n) && (cellof(a, c2) & cellof(n, c2) & ~cellof(n, c1))) queue.push_back(n);
        for (size_t i = 0; i < queue.size(); ++i) {
            int v = queue[i];
            if (!differs(v)) errmsg("UNEXPECTED EQUALITY --will you please report this case?");
            for (int k : kids[v]) examine(k);
        }
    }
    // taxa below a candidate
    std::vector<int> below;
    auto taxa_below = [&](int v) {
        below.clear();
        std::vector<int> stack{v};
        while (!stack.empty()) {
            int x = stack.back();
            stack.pop_back();
            if (x < nt) below.push_back(x);
            else
                for (int k : kids[x]) stack.push_back(k);
        }
        return below;
    };
    drop_idle_candidates(cands, [&](int v) {
        std::vector<int> e;
        for (int t : taxa_below(v))
            if (cellof(t, c1) != cellof(t, c2)) e.push_back(t);
        return e;
    });
    receiving keep(c1, c2);
    bool found = combination_search(
        static_cast<int>(cands.size()),
        [&](int p) {
            for (int t : taxa_below(cands[static_cast<size_t>(p)])) setcell(t, c1, cellof(t, c2));
        },
        [&] {
            chardownpass(tree, c1);
            charuppass(tree, c1);
            return !thisisapo(c1, n, a);
        },
        [&] {
            for (int t = 0; t < nt; ++t) setcell(t, c1, bufdasts[static_cast<size_t>(t)]);
        },
        [&](int p) {
            for (int t : taxa_below(cands[static_cast<size_t>(p)]))
                if (cellof(t, c2) != bufdasts[static_cast<size_t>(t)]) set_bit_of(cellrow(cellstat, t), lo);
        });
    const charcode_rec &r1 = charcodes[c1], &r2 = charcodes[c2];
    if (!found && (r1.additive != r2.additive || r1.sankoff != r2.sankoff ||
                   (r1.sankoff && r2.sankoff && r1.ancfixed != r2.ancfixed)))
        diff[static_cast<size_t>(lo)] |= 0x20;
}

namespace {

struct length_search {
    std::vector<uint32_t> bufcadn, bufcbdn, bufcbup;
    std::vector<double> globtreelens;
};

// Traversal lists, down passes of c2 then c1, their down cells kept, up passes
// of both, and the final cells of c2 kept.
void op2ch(const short* tree, int c1, int c2, length_search& s)
{
    lists_of = nullptr;
    lists_for(tree);
    chardownpass(tree, c2);
    chardownpass(tree, c1);
    int top = tree[nt];
    s.bufcadn.assign(static_cast<size_t>(nodz) + 1, 0);
    s.bufcbdn.assign(s.bufcadn.size(), 0);
    s.bufcbup.assign(s.bufcadn.size(), 0);
    for (int v = 0; v < top; ++v) {
        s.bufcadn[static_cast<size_t>(v)] = cellof(v, c1);
        s.bufcbdn[static_cast<size_t>(v)] = cellof(v, c2);
    }
    charuppass(tree, c1);
    charuppass(tree, c2);
    for (int v = nt; v < top; ++v) s.bufcbup[static_cast<size_t>(v)] = cellof(v, c2);
}

void one_crit_len(int c1, int c2, const short* tree, std::vector<uint32_t>& cellstat, const std::vector<int>& ladd_in,
                  int grp, double L, length_search& s)
{
    int lo = std::min(c1, c2);
    children_of kids(tree);
    int top = tree[nt];
    // the taxa reached from v through nodes whose two cells differ
    std::vector<int> reached;
    auto reach = [&](int v) {
        reached.clear();
        if (v < nt) {
            reached.push_back(v);
            return reached;
        }
        std::vector<int> stack{v};
        while (!stack.empty()) {
            int x = stack.back();
            stack.pop_back();
            for (int k : kids[x]) {
                if (cellof(k, c1) == cellof(k, c2)) continue;
                if (k < nt) reached.push_back(k);
                else stack.push_back(k);
            }
        }
        return reached;
    };
    std::vector<int> cands = ladd_in;
    drop_idle_candidates(cands, [&](int v) { return reach(v); });
    receiving keep(c2, c1);
    combination_search(
        static_cast<int>(cands.size()),
        [&](int p) {
            for (int t : reach(cands[static_cast<size_t>(p)])) setcell(t, c2, cellof(t, c1));
        },
        [&] {
            double d = L - lenachar(tree, c2);
            if (d <= 0) return false;
            // the trees of the same file first: they can only lower d, and
            // the answer is known as soon as d falls to the best of the others
            double best = -100000000;
            for (int pass = 0; pass < 2; ++pass)
                for (int x = 0; x < trees_in_mem; ++x) {
                    bool same = (tree_file_bits(x) & grp) != 0;
                    if (mem_tree[x] == tree || same != (pass == 0)) continue;
                    double ds = s.globtreelens[static_cast<size_t>(x)] - lenachar(mem_tree[x], c2);
                    if (same) d = std::min(d, ds);
                    else best = std::max(best, ds);
                    if (d <= 0 || d <= best) return false;
                }
            return true;
        },
        [&] {
            for (int v = 0; v < top; ++v) setcell(v, c2, s.bufcbdn[static_cast<size_t>(v)]);
            for (int v = nt; v < top; ++v) setcell(v, c2, s.bufcbup[static_cast<size_t>(v)]);
            lists_for(tree);
        },
        [&](int p) {
            int v = cands[static_cast<size_t>(p)];
            if (v < nt) {
                if (cellof(v, c1) != s.bufcbdn[static_cast<size_t>(v)]) set_bit_of(cellrow(cellstat, v), lo);
                return;
            }
            for (int t : reach(v)) set_bit_of(cellrow(cellstat, t), lo);
        });
}

void crit_len_pairs(bool first_set, length_search& s)
{
    auto& F = dcomp_fits;
    const auto& pair = dcomp_tables.chartochar;
    for (int c = 0; c < nc; ++c) {
        if (isfromfirst(c) != first_set || !lenachar_valid(c)) continue;
        int m = pair[static_cast<size_t>(c)];
        if (m < 0 || !lenachar_valid(m)) continue;
        s.globtreelens.assign(static_cast<size_t>(trees_in_mem), 0);
        for (int x = 0; x < trees_in_mem; ++x) s.globtreelens[static_cast<size_t>(x)] = lenachar(mem_tree[x], m);
        for (int t = 0; t < trees_in_mem; ++t) {
            if (tree_of_first(t) != first_set) continue;
            const short* tree = mem_tree[t];
            op2ch(tree, c, m, s);
            std::vector<int> cands;
            int top = tree[nt];
            for (int v = 0; v < top; ++v) {
                if (v == nt || (v < nt && !tree[v])) continue;
                int a = parent_of(tree, v);
                if (!thisisambapo(c, v, a, s.bufcadn) && thisisambapo(m, v, a, s.bufcbdn)) cands.push_back(v);
            }
            if (!cands.empty())
                one_crit_len(c, m, tree, first_set ? F.acellstat : F.bcellstat, cands, first_set ? 1 : 2,
                             s.globtreelens[static_cast<size_t>(t)], s);
        }
    }
}

}  // namespace

void fill_critical_length()
{
    auto& F = dcomp_fits;
    std::vector<uint32_t> bufa, bufb;
    if (show_critical & 8) {
        bufa = F.acellstat;
        bufb = F.bcellstat;
        std::fill(F.acellstat.begin(), F.acellstat.end(), 0u);
        std::fill(F.bcellstat.begin(), F.bcellstat.end(), 0u);
    }
    length_search s;
    lists_of = nullptr;
    // the trees stay as they are meanwhile, and so do their lists
    struct lists_kept {
        lists_kept() { keep_lists = true; }
        ~lists_kept()
        {
            keep_lists = false;
            list_cache.clear();
            lists_of = nullptr;
        }
    } kept;
    crit_len_pairs(true, s);
    crit_len_pairs(false, s);
    if (show_critical & 8) {
        for (size_t i = 0; i < bufa.size(); ++i) {
            F.acellstat[i] &= bufa[i];
            F.bcellstat[i] &= bufb[i];
        }
    }
}
