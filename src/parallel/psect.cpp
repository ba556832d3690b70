// Sector jobs: the master sends each task of a sector job the reduced data of
// one sector of a tree as a data set of its own (names "ROOT", taxa and
// "HTU_%i"), with the maps that turn a tree of the sector back into a tree of
// the whole data; the task searches the sector and returns its trees as
// trees of the whole data (for exclusive sectors also its best tree with
// everything outside the sector collapsed); the master grafts the sector
// resolutions of an exclusive-sector job into one combined tree. The sectors
// themselves are cut by the search strategies (psectors.cpp).
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "data/data.h"
#include "optim/optmem.h"
#include "optim/optim_state.h"
#include "optim/packed.h"
#include "optim/weights.h"
#include "search/pack/bintrees.h"
#include "search/pack/pack_state.h"
#include "search/pack/sector_data.h"
#include "search/strategy/sectors.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// What a task needs of the whole tree to put its sector back: in the master
// taken from the sector in force before its data become the data set in
// force; in a task, received with the data.
struct whole_maps {
    int realntax = 0;                     // active taxa of the whole data (search numbering)
    int realnt = 0;                       // taxa of the whole data
    int zert = 0;                         // the node the sector hangs from
    std::vector<short> wholetree;         // the whole tree, search numbering
    std::vector<short> sectonod;          // whole-tree node of each node of the sector tree
    std::vector<int> backfrompack;        // data node of each search node
    std::vector<short> sectree;           // the sector tree as sent
};

whole_maps maps;                          // the sector being sent (master) or analysed (task)
int sending_task = -1;                    // the master packs the data of a sector for this task
double sending_diff = 0, sending_initial = 0;

void send_one_sector(void*)
{
    send_sector_messages(curjob->tids[sending_task], sending_task, mem_tree[0]);
}

void send_this_reduction(int task, double score_difference, double initial_score)
{
    if (task < 0 || task >= curjob->tasks) return;
    maps.realntax = realntax;
    maps.realnt = nt;
    maps.zert = zert_to;
    int whole = 2 * realntax - 1, sect = 2 * ntax - 1;
    maps.wholetree.assign(wholetree, wholetree + whole);
    maps.sectonod.assign(sectonod, sectonod + sect);
    maps.sectree.assign(sectree, sectree + sect);
    maps.backfrompack.assign(static_cast<size_t>(2 * nt), 0);
    for (int i = 0; i < 2 * nt && i <= nodz; ++i) maps.backfrompack[static_cast<size_t>(i)] = backfrompack[i];
    sending_task = task;
    sending_diff = score_difference;
    sending_initial = initial_score;
    with_sector_as_data(send_one_sector, nullptr);
    sending_task = -1;
    ++num_sects_sent;
    if (!inbground && report_status && num_sects_to_send > 4) dildit(num_sects_sent, num_sects_to_send, "Sending sectors");
}

// Tasks that got no sector (chunks not launched) are ended and left out of the job.
void end_tasks_without_sector(int sent)
{
    parallel_job_rec& job = *curjob;
    if (sent >= job.tasks) return;
    for (int k = sent; k < job.tasks; ++k)
        if (pvm_transport->pstat(job.tids[k]) == 0) pvm_transport->kill(job.tids[k]);
    warnem(pfmt("P-VUK: only %i sectors could be launched; %i tasks were ended", sent, job.tasks - sent));
    job.tasks = sent;
}

}  // namespace

bool sending_sector() { return sending_task >= 0; }

void pack_sector_head()
{
    pk_double(sending_diff);
    pk_double(sending_initial);
}

void unpack_sector_head(msg_in& in)
{
    redscore_diff = in.get_double();
    psect_initial_score = in.get_double();
}

// After the character settings: what the settings block does not hold for
// reduced characters (their minima, cost vectors of the terminals, the
// weighting sets' homoplasy outside the sector) and the maps of the whole tree.
void pack_sector_tail()
{
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        pk_int(r.minsteps);
        pk_int(r.maxsteps);
        pk_byte(r.informative);
        pk_short(r.nstates);
        pk_double(r.contmin);
        pk_double(r.contmax);
        int n = cost_matrix && cost_matrix[c] ? r.nstates : 0;
        pk_int(n);
        for (int t = 0; n && t < nt; ++t) pk_shorts(reinterpret_cast<const short*>(cost_matrix[c]) + static_cast<size_t>(t) * n, n);
    }
    int sets = dozolf && xdozolf_stat && xdozolf_setlist ? xdozolf_numpacksets : 0;
    pk_int(sets);
    for (int i = 0; i < sets; ++i) pk_double(xdozolf_setlist[i].basehomo_red);
    pk_int(maps.realntax);
    pk_int(maps.realnt);
    pk_shorts(maps.wholetree.data(), 2 * maps.realntax - 1);
    pk_shorts(maps.sectonod.data(), 2 * nt - 1);
    pk_ints(maps.backfrompack.data(), 2 * maps.realnt);
    pk_int(maps.zert);
    pk_int(0);                                           // no tracking chart
    pk_int(2 * nt - 1);
    pk_shorts(maps.sectree.data(), 2 * nt - 1);
}

void unpack_sector_tail(msg_in& in)
{
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        r.minsteps = in.get_int();
        r.maxsteps = in.get_int();
        r.informative = in.get_byte() ? 1 : 0;
        r.nstates = in.get_short();
        r.contmin = in.get_double();
        r.contmax = in.get_double();
        int n = in.get_count(0, 32, "the states of a step-matrix character");
        if (!n) continue;
        if (!r.sankoff) throw bad_message{"cost vectors for a character without a step matrix"};
        if (!cost_matrix) cost_matrix = data_array<uint16_t*>(static_cast<uint64_t>(nc));
        cost_matrix[c] = data_array<uint16_t>(static_cast<uint64_t>(nodz) * static_cast<uint64_t>(n));
        for (int t = 0; t < nt; ++t) in.get_shorts(reinterpret_cast<short*>(cost_matrix[c]) + static_cast<size_t>(t) * n, n);
        r.nstates = r.allstates = static_cast<int16_t>(n);
    }
    int sets = in.get_count(0, nc, "the number of weighting sets");
    std::vector<double> base(static_cast<size_t>(sets));
    for (double& b : base) b = in.get_double();
    maps.realntax = in.get_count(nt, MAX_TAXA, "the taxa of the whole tree");
    maps.realnt = in.get_count(maps.realntax, MAX_TAXA, "the taxa of the whole data");
    int whole = 2 * maps.realntax - 1, sect = 2 * nt - 1;
    maps.wholetree.assign(static_cast<size_t>(whole), 0);
    maps.sectonod.assign(static_cast<size_t>(sect), 0);
    maps.backfrompack.assign(static_cast<size_t>(2 * maps.realnt), 0);
    in.get_shorts(maps.wholetree.data(), whole);
    in.get_shorts(maps.sectonod.data(), sect);
    in.get_ints(maps.backfrompack.data(), 2 * maps.realnt);
    maps.zert = in.get_count(maps.realntax, whole - 1, "the node the sector hangs from");
    for (int x = 0; x < whole; ++x)
        if (x != maps.realntax && (maps.wholetree[static_cast<size_t>(x)] < maps.realntax || maps.wholetree[static_cast<size_t>(x)] >= whole))
            throw bad_message{"a malformed whole tree"};
    for (int x = 0; x < sect; ++x)
        if (x != nt && (maps.sectonod[static_cast<size_t>(x)] < 0 || maps.sectonod[static_cast<size_t>(x)] >= whole))
            throw bad_message{"a malformed sector map"};
    for (int x = 0; x < 2 * maps.realnt; ++x)
        if (maps.backfrompack[static_cast<size_t>(x)] < 0 || maps.backfrompack[static_cast<size_t>(x)] > 2 * maps.realnt - 1)
            throw bad_message{"a malformed node map"};
    int chart = in.get_count(0, 0, "the tracking chart");
    (void)chart;
    in.get_count(sect, sect, "the size of the sector tree");
    maps.sectree.assign(static_cast<size_t>(sect), 0);
    in.get_shorts(maps.sectree.data(), sect);
    if (sets && xdozolf_setlist && sets <= xdozolf_numpacksets)
        for (int i = 0; i < sets; ++i) xdozolf_setlist[i].basehomo_red = base[static_cast<size_t>(i)];
}

void send_reduced_data_to_slaves()
{
    parallel_job_rec& job = *curjob;
    randinit();
    num_sects_to_send = job.tasks;
    num_sects_sent = 0;
    short* first = mem_tree[treesintask && numtreesintask && numtreesintask[0] ? treesintask[0][0] : first_tree_read];
    int sent = job.tasks;
    switch (select_sectors) {
    case ss_random:
        if (treepoolzero == 1) parallel_rss(first, job.tasks, -1, sector_value, send_this_reduction);
        else
            for (int i = 0; i < job.tasks; ++i) {
                int n = numtreesintask[i];
                int t = n ? treesintask[i][riduda_rand() % n] : first_tree_read;
                parallel_rss(mem_tree[t], 1, i, sector_value, send_this_reduction);
            }
        break;
    case ss_constrained:
        parallel_css(first, sector_value, send_this_reduction);
        sent = 1;
        break;
    case ss_diameter:
        parallel_dss(first, dido_dss_center, dido_dss_diameter, send_this_reduction);
        sent = 1;
        break;
    default:   // ss_exclusive
        sent = parallel_xss(first, sectorlist_given ? original_numjobs : xss_addroot ? sector_value : job.tasks,
                            sectorlist_given ? sectorlist : nullptr, send_this_reduction);
        break;
    }
    erdil();
    end_tasks_without_sector(sent);
}

// --- the task: trees of the sector as trees of the whole data -------------------------------

// A tree of the sector (the task's data numbering) as a tree of the whole
// data in data numbering, canonically numbered; with collapse, every node
// outside the sector is collapsed. Into out (2 x realnt - 1 entries).
void psect_tree_to_whole(const short* tree, int collapse, std::vector<short>& out)
{
    int n = nt, H = 2 * n - 1;
    std::vector<short> t(static_cast<size_t>(H));
    for (int j = 0; j < H; ++j) t[static_cast<size_t>(j)] = static_cast<short>(parent_of(tree, j));
    t[static_cast<size_t>(n)] = static_cast<short>(H);
    {
        char* mark = losegis();
        short* copy = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        memcpy(copy, t.data(), static_cast<size_t>(H) * sizeof(short));
        dichotomize_tree(copy, riduda_rand(), 0, 1);
        memcpy(t.data(), copy, static_cast<size_t>(H) * sizeof(short));
        loset(mark);
    }
    int whole = 2 * maps.realntax - 1;
    std::vector<short> ps(maps.wholetree);
    std::vector<short> kill(static_cast<size_t>(whole), static_cast<short>(collapse ? 1 : 0));
    int top = -1;
    for (int j = 1; j < H; ++j) {
        if (j == n) continue;
        int a = t[static_cast<size_t>(j)];
        if (a == n) {
            top = j;
            continue;
        }
        int up = maps.sectonod[static_cast<size_t>(a)];
        ps[static_cast<size_t>(maps.sectonod[static_cast<size_t>(j)])] = static_cast<short>(up);
        kill[static_cast<size_t>(up)] = 0;
    }
    ps[0] = static_cast<short>(maps.realntax);
    if (top >= 0) {
        ps[static_cast<size_t>(maps.sectonod[static_cast<size_t>(top)])] = static_cast<short>(maps.zert);
        kill[static_cast<size_t>(maps.sectonod[static_cast<size_t>(top)])] = 0;
    }
    kill[static_cast<size_t>(maps.realntax)] = 0;
    // into data numbering; taxa left out of the search stay absent
    int rnt = maps.realnt, rnodz = 2 * rnt - 1;
    out.assign(static_cast<size_t>(rnodz), 0);
    std::vector<short> marks(static_cast<size_t>(rnodz + 1), 0);
    for (int i = 0; i < whole; ++i) {
        int d = maps.backfrompack[static_cast<size_t>(i)];
        if (i == maps.realntax) continue;
        out[static_cast<size_t>(d)] = static_cast<short>(maps.backfrompack[static_cast<size_t>(ps[static_cast<size_t>(i)])]);
        if (i >= maps.realntax) marks[static_cast<size_t>(d)] = kill[static_cast<size_t>(i)];
    }
    out[static_cast<size_t>(rnt)] = static_cast<short>(maps.backfrompack[static_cast<size_t>(whole)]);
    keep_setting<int> taxa(nt, rnt), slots(nodz, rnodz), top_node(root, rnodz - 1);
    char* mark = losegis();
    short* work = lo_alloc<short>(static_cast<uint32_t>(rnodz + 1));
    memcpy(work, out.data(), static_cast<size_t>(rnodz) * sizeof(short));
    if (collapse) delnodz(work, marks.data());
    reset_nodz(work, nullptr);
    memcpy(out.data(), work, static_cast<size_t>(rnodz) * sizeof(short));
    loset(mark);
}

int psect_whole_nodes() { return 2 * maps.realnt - 1; }

// The results of a sector task: N trees of the whole data and, for an
// exclusive sector, the flag and its best tree collapsed outside the sector.
void psect_pack_results()
{
    int N = maps.realntax == nt ? 0 : trees_in_mem;
    int best = -1;
    if (N && slave_running_a_sector == ss_exclusive) {
        keep_setting<unsigned char> quiet(report_status, 0);
        wipetag(&opttag);
        optmem();
        double low = 1e14;
        for (int t = 0; t < trees_in_mem; ++t) {
            double s = packdownpass(mem_tree[t]);
            if (s < low) low = s, best = t;
        }
        if (best >= 0 && low > psect_initial_score + 1e-6 && send_polytomized_tree_back != 1) best = -1;
        wipetag(&opttag);
    }
    pk_int(N);
    randinit();
    std::vector<short> row;
    for (int t = 0; t < N; ++t) {
        psect_tree_to_whole(mem_tree[t], 0, row);
        pk_shorts(row.data(), psect_whole_nodes());
    }
    if (N && slave_running_a_sector == ss_exclusive) {
        int flag = best >= 0 ? 1 : 0;
        pk_int(flag);
        if (flag) {
            psect_tree_to_whole(mem_tree[best], 1, row);
            pk_shorts(row.data(), psect_whole_nodes());
        }
    }
}

// --- the master: the resolution of a sector grafted into a tree -----------------------------

namespace {

// Children (taxa from the highest number down), sizes and representatives
// (highest taxon below) of a tree in data numbering.
struct zert_data {
    std::vector<std::vector<int>> kids;
    std::vector<int> size, rep;
};

zert_data prepare_zert(const short* tree)
{
    zert_data z;
    int top = tree[nt];
    z.kids.assign(static_cast<size_t>(top), {});
    z.size.assign(static_cast<size_t>(top), 0);
    z.rep.assign(static_cast<size_t>(top), -1);
    for (int x = top - 1; x >= 0; --x) {
        if (x == nt || (x < nt && !tree[x]) || tree[x] < nt || tree[x] >= top) continue;
        z.kids[static_cast<size_t>(tree[x])].push_back(x);
    }
    std::function<void(int)> walk = [&](int v) {
        if (v < nt) {
            z.size[static_cast<size_t>(v)] = 1;
            z.rep[static_cast<size_t>(v)] = v;
            return;
        }
        for (int c : z.kids[static_cast<size_t>(v)]) {
            walk(c);
            z.size[static_cast<size_t>(v)] += z.size[static_cast<size_t>(c)];
            if (z.rep[static_cast<size_t>(c)] > z.rep[static_cast<size_t>(v)]) z.rep[static_cast<size_t>(v)] = z.rep[static_cast<size_t>(c)];
        }
    };
    walk(nt);
    return z;
}

// Taxa below v.
void taxa_below(const zert_data& z, int v, std::vector<char>& into)
{
    if (v < nt) {
        into[static_cast<size_t>(v)] = 1;
        return;
    }
    for (int c : z.kids[static_cast<size_t>(v)]) taxa_below(z, c, into);
}

}  // namespace

void replace_sector_resolution(short* combined, const short* base, const short* sector)
{
    zert_data N = prepare_zert(sector), B = prepare_zert(base);
    auto kidsN = [&](int v) -> const std::vector<int>& { return N.kids[static_cast<size_t>(v)]; };
    auto at = [](const std::vector<int>& v, int i) { return v[static_cast<size_t>(i)]; };
    int r = nt;
    if (kidsN(nt).size() != 2) {
        r = -1;
        for (int c : kidsN(nt))
            if (c >= nt) {
                r = c;
                break;
            }
        if (r < 0) {
            memcpy(combined, base, static_cast<size_t>(nodz) * sizeof(short));
            return;
        }
    }
    // The collapsed parts below the sector. The taxa hanging straight from a
    // node of three or more descendants are sector terminals and the taxa of
    // collapsed subtrees; each goes back into the largest clade of the base
    // tree that holds only such taxa, so that a collapsed subtree takes the
    // base tree's structure and every sector node keeps its resolution. A
    // node whose taxa all make one such clade is that clade (whole).
    std::vector<int> postorder;
    {
        std::vector<int> stack{nt};
        while (!stack.empty()) {
            int v = stack.back();
            stack.pop_back();
            postorder.push_back(v);
            for (int c : B.kids[static_cast<size_t>(v)]) stack.push_back(c);
        }
        std::reverse(postorder.begin(), postorder.end());
    }
    std::vector<int> inside(B.kids.size(), 0);
    std::vector<char> direct(static_cast<size_t>(nt), 0);
    std::vector<int> whole(N.kids.size(), -1);
    std::vector<std::vector<int>> groups(N.kids.size());
    std::vector<int> queue{r};
    for (size_t i = 0; i < queue.size(); ++i) {
        int v = queue[i];
        const std::vector<int>& kids = kidsN(v);
        int taxa = 0;
        for (int c : kids) taxa += c < nt;
        if (kids.size() >= 3 && taxa >= 2) {
            for (int c : kids)
                if (c < nt) direct[static_cast<size_t>(c)] = 1;
            for (int x : postorder) {
                int n = x < nt ? direct[static_cast<size_t>(x)] : 0;
                if (x >= nt)
                    for (int c : B.kids[static_cast<size_t>(x)]) n += inside[static_cast<size_t>(c)];
                inside[static_cast<size_t>(x)] = n;
            }
            for (int c : kids)
                if (c < nt) direct[static_cast<size_t>(c)] = 0;
            std::vector<int>& g = groups[static_cast<size_t>(v)];
            for (int c : kids) {
                if (c >= nt) continue;
                int x = c;
                while (x != nt && base[x] != nt && inside[static_cast<size_t>(base[x])] == at(B.size, base[x])) x = base[x];
                if (std::find(g.begin(), g.end(), x) == g.end()) g.push_back(x);
            }
            if (g.size() == 1 && taxa == static_cast<int>(kids.size()) && v != r) whole[static_cast<size_t>(v)] = g[0];
        }
        for (int c : kids)
            if (c >= nt) queue.push_back(c);
    }
    int qr = base[at(N.rep, r)];
    while (qr != nt && at(B.size, qr) < at(N.size, r)) qr = base[qr];
    // The combined tree, its internal nodes numbered from nt + 1 as made.
    std::vector<short> out(static_cast<size_t>(nodz), 0);
    std::vector<int> placed(static_cast<size_t>(nt), 0);
    int next = nt + 1;
    bool full = false;
    // a descendant c hung from node a: a taxon, or a new node (-1 when the tree would not fit)
    auto hang = [&](int c, int a) {
        if (c < nt) {
            out[static_cast<size_t>(c)] = static_cast<short>(a);
            ++placed[static_cast<size_t>(c)];
            return -1;
        }
        if (next >= nodz) {
            full = true;
            return -1;
        }
        out[static_cast<size_t>(next)] = static_cast<short>(a);
        return next++;
    };
    std::function<void(int, int)> copy_base = [&](int q, int a) {
        for (int c : B.kids[static_cast<size_t>(q)]) {
            int k = hang(c, a);
            if (k >= 0) copy_base(c, k);
        }
    };
    std::function<void(int, int)> copy_sector = [&](int v, int a) {
        if (whole[static_cast<size_t>(v)] >= 0) {
            copy_base(whole[static_cast<size_t>(v)], a);
            return;
        }
        const std::vector<int>& g = groups[static_cast<size_t>(v)];
        for (int x : g) {
            int k = hang(x, a);
            if (k >= 0) copy_base(x, k);
        }
        for (int c : kidsN(v)) {
            if (c < nt && !g.empty()) continue;
            int k = hang(c, a);
            if (k >= 0) copy_sector(c, k);
        }
    };
    std::function<void(int, int)> outside = [&](int x, int a) {
        for (int c : B.kids[static_cast<size_t>(x)]) {
            int k = hang(c, a);
            if (k < 0) continue;
            if (c == qr) copy_sector(r, k);
            else outside(c, k);
        }
    };
    if (qr == nt || r == nt) copy_sector(r, nt);
    else outside(nt, nt);
    out[static_cast<size_t>(nt)] = static_cast<short>(next);
    // a graft that does not give a tree of the base's taxa, each once, leaves
    // the base as it was
    bool sound = !full;
    std::vector<char> in_base(static_cast<size_t>(nt), 0);
    taxa_below(B, nt, in_base);
    for (int t = 0; t < nt && sound; ++t) sound = placed[static_cast<size_t>(t)] == in_base[static_cast<size_t>(t)];
    memcpy(combined, sound ? out.data() : base, static_cast<size_t>(nodz) * sizeof(short));
}
