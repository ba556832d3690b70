// Sectors for parallel jobs: the master cuts a tree into sectors (random
// sectors of a size, exclusive chunks, the clade of one node, a diameter
// sector), makes each sector's reduced data as the serial sectorial search
// does, hands them to the sender with the score offset between the whole tree
// and the sector, and puts the sector back unchanged, so that every sector of
// one spawn is cut from the same whole tree. The master searches nothing
// here. Also the count of exclusive chunks a tree gives ("treeparts").
#include "search/strategy/sectors.h"
#include "data/data.h"
#include "search/pack/bintrees.h"
#include "search/pack/evaluate.h"
#include "search/pack/pack_state.h"
#include "search/pack/schalloc.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstring>
#include <vector>

namespace {

// The search bracket of one call: the data packed as for the command `word`
// with the trees in memory left alone, the given tree (data numbering) in
// anx, the sector buffers taken; everything given back on the way out.
struct sector_bracket {
    keep_setting<int> trees{trees_in_mem, 0};
    keep_setting<unsigned char> breaks{breakable, 0};
    keep_setting<int> privbuf{sectsch_priv_bufsize, 0};
    char* mark = nullptr;
    explicit sector_bracket(const char* word, const short* tree)
    {
        precheck(cmdtable[command_index(word)], ';');
        doing_a_search = 0;
        mark = losegis();
        try {
            short* copy = sch_alloc<short>(nodz + 1);
            memcpy(copy, tree, static_cast<size_t>(nodz) * sizeof(short));
            // the tree may still hold taxa made inactive after it was made:
            // they leave the copy, so that its nodes pack compactly
            char* gone = zlo_alloc<char>(static_cast<uint32_t>(nt + 1));
            bool any = false;
            for (int t = 0; t < nt; ++t) {
                if (copy[t] && !taxact[t]) gone[t] = 1, any = true;
                if (!copy[t] && taxact[t]) errmsg("Tree to cut sectors from must hold every active taxon");
            }
            if (any) pruntaxa(copy, gone);
            if (ntax != nt) {
                keep_setting<int> skip(skip_pack_one, 0);
                pack_one_tree(copy);
            }
            schgettree(copy);
            sector_buffers();
            ramwasat = losegis();
        } catch (...) {
            end_of_search();
            throw;
        }
    }
    ~sector_bracket()
    {
        loset_if_valid(mark);
        end_of_search();
    }
    sector_bracket(const sector_bracket&) = delete;
    sector_bracket& operator=(const sector_bracket&) = delete;
};

// The sector in force goes to task `task`: the offset between the whole
// tree's score s and the sector tree's, then the sector back into anx.
void send_sector(int task, double s, sector_sender send)
{
    double r = schoptimize(sectree, sch_score);
    double offset = dozolf && xdozolf_stat ? s : s - r;
    send(task, offset, r);
    rezertree();
    if (sector_incremental) sector_left_unchanged();
}

int psect_active_taxa()
{
    int n = 0;
    for (int t = 0; t < nt; ++t)
        if (taxact[t]) ++n;
    return n;
}

// The chunks of the exclusive sectors of the tree in anx (binmksis done):
// their bases and counts of terminals (the rest of the tree counted as one).
struct chunk_plan {
    int n = 0;
    int base[65] = {};
    int count[65] = {};
};

// Checks n and gives the bounds of a chunk's count of terminals.
void chunk_bounds(int& n, int even, int& m, int& hi, int& lo)
{
    if (n < 2) errmsg("Tree must be divided in at least 2 chunks");
    if (n > 64) errmsg("Can't divide in more than", intvert(64), "parts");
    if (xss_addroot && n == 64) n = 63;
    int taxa = psect_active_taxa();
    m = taxa / n;
    if (m < 10) errmsg("Can't divide tree in chunks of less than 10 nodes");
    if (even) {
        hi = m * 110 / 100;
        lo = m * 90 / 100;
    } else {
        randinit();
        int r1 = riduda_rand(), r2 = riduda_rand();
        int t = (r1 % 31 + 100) * m;
        hi = t / 100;
        if (t < 2100) lo = hi * 8 / 10;
        else {
            lo = (r2 % 25 + 75) * m / 100;
            while (hi - lo < 10) {
                bool moved = false;
                if (hi < taxa / 2) ++hi, moved = true;
                if (lo > 10) --lo, moved = true;
                if (!moved) break;
            }
        }
    }
    if (hi > taxa / 2) hi = taxa / 2;
}

// size of every node of anx = the taxa below it (a taxon counts 1); binmksis
// done for anx.
void anx_clade_sizes(short* size)
{
    int listed = binoptlist(anx, nodlist);
    for (int t = 0; t < ntax; ++t) size[t] = 1;
    for (int i = listed - 1; i >= 0; --i) size[nodlist[i]] = static_cast<short>(size[lef[nodlist[i]]] + size[rig[nodlist[i]]]);
}

// The chunk rule on anx. A chunk is based on an internal node other than the
// root; when none is left free no further chunk is made.
chunk_plan cut_chunks(int n, int m, int hi, int lo)
{
    chunk_plan plan;
    binmksis(anx);
    short* size = ladd;
    short* remaining = htulist;
    anx_clade_sizes(size);
    for (int x = 0; x < hinod; ++x) {
        nodzx64bits[x] = 0;
        remaining[x] = size[x];
    }
    short* queue = rootlist;
    auto form_chunk = [&](int k, int w) {
        uint64_t bit = 1ull << k;
        int count = 1, nq = 0;
        queue[nq++] = static_cast<short>(w);
        for (int i = 0; i < nq; ++i) {
            int v = queue[i];
            bool other = nodzx64bits[v] != 0;
            nodzx64bits[v] |= bit;
            if (v < ntax || other) {
                ++count;
                continue;
            }
            queue[nq++] = lef[v];
            queue[nq++] = rig[v];
        }
        while (count >= hi && lo > 0) {
            nq = 0;
            queue[nq++] = static_cast<short>(w);
            for (int i = 0; i < nq && count >= hi; ++i) {
                int v = queue[i];
                if (v < ntax || !(nodzx64bits[lef[v]] & bit)) continue;
                if (v != w && count - remaining[v] + 1 >= lo) {
                    unmark_below(v, bit, nodlist);
                    count = count - remaining[v] + 1;
                } else {
                    int a = lef[v], b = rig[v];
                    if (!(riduda_rand() & 1)) std::swap(a, b);
                    queue[nq++] = static_cast<short>(a);
                    queue[nq++] = static_cast<short>(b);
                }
            }
            if (count >= lo || count >= hi) lo = lo * 90 / 100;
        }
        for (int p = parent_of(anx, w); p != ntax; p = parent_of(anx, p))
            remaining[p] = static_cast<short>(remaining[p] - remaining[w]);
        plan.base[k] = w;
        plan.count[k] = count;
    };
    for (int k = 0; k < n; ++k) {
        int best = -1, bestdiff = 100000000;
        for (int v = ntax + 1; v < hinod; ++v) {
            if (nodzx64bits[v]) continue;
            int diff = remaining[v] > m ? remaining[v] - m : m - remaining[v];
            if (diff < bestdiff) best = v, bestdiff = diff;
        }
        if (best < 0) break;
        form_chunk(k, best);
        plan.n = k + 1;
    }
    if (xss_addroot && plan.n < 64) {
        int w = lef[ntax] ? lef[ntax] : rig[ntax];
        if (w >= ntax && !nodzx64bits[w]) {
            int k = plan.n;
            form_chunk(k, w);
            if (plan.count[k] < 6)
                for (int x = 0; x < hinod; ++x) nodzx64bits[x] &= ~(1ull << k);
            else ++plan.n;
        }
    }
    return plan;
}

bool launched(const chunk_plan& plan, int k) { return plan.count[k] < ntax / 2; }

// A clade of the given tree, found again in anx by one of its active taxa
// (data numbering) and its count of active taxa.
struct css_unit {
    int rep;
    int size;
};
// The node sector made by get_parcss: the node first, then its units.
std::vector<css_unit> css_units;

}  // namespace

void parallel_rss(short* tree, int count, int task, int size, sector_sender send)
{
    if (psect_active_taxa() <= 7) errmsg("P-VUK: cannot spawn parallel sectorial searches for less than 8 taxa");
    sector_bracket bracket("mult", tree);
    double s = schoptimize(anx, sch_score);
    if (size > ntax / 2) size = ntax / 2;
    for (int x = 0; x < hinod; ++x) nodwaselected[x] = 0;
    for (int i = 0; i < count; ++i) {
        // a selection with nothing informative is drawn again
        int tries = 0;
        while (!arandsel(size))
            if (++tries == 50) myerr("P-VUK: could not select an informative sector of %i taxa", size);
        send_sector(task >= 0 ? task : i, s, send);
    }
}

void parallel_dss(short* tree, int center, int diameter, sector_sender send)
{
    if (psect_active_taxa() < 6) errmsg("P-VUK: cannot run diameter SS for 6 taxa or less");
    sector_bracket bracket("sectsch", tree);
    double s = schoptimize(anx, sch_score);
    keep_setting<int> c(dss_center, center), d(dss_diameter, diameter);
    if (!make_diameter_selection()) errmsg("P-VUK: selected sector is uninformative");
    send_sector(0, s, send);
}

int calculate_sectors_to_launch(int index, int n, int flag)
{
    if (!flag) xss_use_even_sizes = serial_xss_use_even_sizes;
    int m, hi, lo;
    chunk_bounds(n, xss_use_even_sizes, m, hi, lo);
    if (index < 0 || index >= trees_in_mem) myerr("No tree %i in memory", index);
    sector_bracket bracket("sectsch", mem_tree[index]);
    chunk_plan plan = cut_chunks(n, m, hi, lo);
    int launch = 0;
    for (int k = 0; k < plan.n; ++k)
        if (launched(plan, k)) ++launch;
    return launch;
}

int parallel_xss(short* tree, int n, const unsigned char* list, sector_sender send)
{
    int m, hi, lo;
    chunk_bounds(n, xss_use_even_sizes, m, hi, lo);
    sector_bracket bracket("mult", tree);
    double s = schoptimize(anx, sch_score);
    chunk_plan plan = cut_chunks(n, m, hi, lo);
    int task = 0;
    for (int k = 0; k < plan.n; ++k) {
        if (!launched(plan, k) || (list && !list[k])) continue;
        uint64_t bit = 1ull << k;
        int w = plan.base[k];
        binmksis(anx);
        int count = 0;
        waglist[count++] = static_cast<short>(w);
        for (int i = 0; i < count; ++i) {
            int v = waglist[i];
            deslist[v] = 0;
            if (v < ntax) deslist[v] = 2;
            else if (nodzx64bits[lef[v]] & bit) {
                waglist[count++] = lef[v];
                waglist[count++] = rig[v];
            } else deslist[v] = 2;
        }
        deslist[w] = 2;
        expected_ntax = nodz;
        if (!make_small_matrix(w, count)) continue;
        send_sector(task++, s, send);
    }
    return task;
}

int get_parcss(const short* tree, int node)
{
    int top = tree[nt];
    if (node < 0 || node >= top || node >= nodz || (node != nt && !tree[node])) errmsg("No node", intvert(node), "in tree");
    if (node < nt) myerr("P-VUK: node %i is a terminal; a sector of one node needs an internal node", node);
    if (node == nt) errmsg("P-VUK: the root cannot be a sector of one node");
    // active taxa below every node, and one of them
    std::vector<int> size(static_cast<size_t>(top) + 1, 0), rep(static_cast<size_t>(top) + 1, -1);
    for (int t = 0; t < nt; ++t) {
        if (!taxact[t] || !tree[t]) continue;
        int x = t, steps = 0;
        for (;;) {
            ++size[static_cast<size_t>(x)];
            if (rep[static_cast<size_t>(x)] < 0) rep[static_cast<size_t>(x)] = t;
            if (x == nt) break;
            x = tree[x];
            if (x < nt || x >= top || ++steps > top) errmsg("P-VUK: the tree of the sector is not a valid tree");
        }
    }
    std::vector<short> forks(static_cast<size_t>(nodz) + 1, 0);
    getnodfork(tree, forks.data());
    mksis(tree);
    css_units.clear();
    css_units.push_back({rep[static_cast<size_t>(node)], size[static_cast<size_t>(node)]});
    std::vector<int> open{node};
    for (size_t i = 0; i < open.size(); ++i)
        for (int c = lef[open[i]]; c >= 0; c = sis[c]) {
            int f = c >= nt ? forks[static_cast<size_t>(c)] : 0;
            if (c >= nt && f >= addtopsectmin && f <= addtopsectmax) open.push_back(c);
            else if (size[static_cast<size_t>(c)]) css_units.push_back({rep[static_cast<size_t>(c)], size[static_cast<size_t>(c)]});
        }
    int count = static_cast<int>(css_units.size());
    if (count < 3) myerr("P-VUK: the sector of node %i holds fewer than 2 active units", node);
    if (count >= psect_active_taxa() / 2) myerr("P-VUK: reduced data set is too big (%i taxa)...", count);
    return count;
}

void parallel_css(short* tree, int node, sector_sender send)
{
    get_parcss(tree, node);
    std::vector<css_unit> units = css_units;
    // the whole tree of the small data set: a random dichotomization
    std::vector<short> copy(static_cast<size_t>(nodz > 2 * nt ? nodz : 2 * nt) + 1, 0);
    memcpy(copy.data(), tree, static_cast<size_t>(nodz) * sizeof(short));
    randinit();
    dichotomize_tree(copy.data(), riduda_rand(), 0, 1);
    sector_bracket bracket("mult", copy.data());
    double s = schoptimize(anx, sch_score);
    binmksis(anx);
    anx_clade_sizes(htulist);
    for (int x = 0; x < hinod; ++x) deslist[x] = 0;
    auto clade_in_anx = [&](const css_unit& u) {
        int x = gotopack[u.rep];
        while (x != ntax && htulist[x] < u.size) x = parent_of(anx, x);
        return x;
    };
    int base = clade_in_anx(units[0]);
    if (base == ntax) errmsg("P-VUK: the root cannot be a sector of one node");
    for (size_t i = 1; i < units.size(); ++i) deslist[clade_in_anx(units[i])] = 2;
    int listed = 0;
    waglist[listed++] = static_cast<short>(base);
    for (int i = 0; i < listed; ++i) {
        int v = waglist[i];
        if (v < ntax || (i && deslist[v])) continue;
        waglist[listed++] = lef[v];
        waglist[listed++] = rig[v];
    }
    deslist[base] = 2;
    expected_ntax = nodz;
    if (!make_small_matrix(base, listed)) errmsg("P-VUK: selected sector is uninformative");
    send_sector(0, s, send);
}
