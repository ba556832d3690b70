// Sectorial searches with user instructions: while the user's commands run
// on a sector, the sector's reduced data are a data set of their own, one
// recursion level deeper. Opening a level saves every global that describes
// the data set, the tree buffer, the groups, the packed search and the
// sector in force (every row of life `data`, the packing in force, the state
// of the search running and the sectorial-search settings), locks the arena
// so that nothing of the outer level can be overwritten, and builds the
// sector's data set above the lock. Closing the level takes the best tree the
// commands left, releases everything above the lock and puts the saved
// globals back; an error closes every level on its way out. Also the
// commands refused inside a level, and "grandscore" and "bigntax".
#include "search/strategy/sectors.h"
#include "data/ccode.h"
#include "data/data.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "optim/weights.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/pack/sector_data.h"
#include "search/swap/precheck.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/util.h"
#include "trees/reroot.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Each open level holds one arena lock (the arena has 50).
constexpr int MAX_LEVELS = 40;

struct level_rec {
    int lock;                             // the lock above which the level's data set lives
    char* lo_mark;                        // the arena's ends when the level opened
    char* hi_mark;
    unsigned char* saved;                 // the saved rows, just below the lock
    int sector_terms;                     // terminals of the sector
};

}  // namespace

#define RECURSION_FILE_STATE(X, A) \
    A(state, level_rec, levels, [MAX_LEVELS], {})    /* the open levels, by the level they save */ \
    X(state, int, first_level_nt, 0)                 /* taxa of the data read, while a level is open */ \
    X(state, int, building_level, 0)                 /* a level's data set is being made */
VUK_FILE_STATE(RECURSION_FILE_STATE)
#undef RECURSION_FILE_STATE

namespace {

// Rows of the search blocks that describe the packing and the search in
// force, and named rows of other blocks, saved besides every data row.
// Settings changed by the user's commands stay changed, except these.
const char* const kept_names[] = {
    // the seed, the tree buffer and the search running
    "ranseed", "maxtrees", "realmaxtrees", "recalctree", "Namesize", "doing_a_search", "autocollapse_searches",
    "user_wants_ands", "mem_slack_for_sectors", "use_sectsch_priv_buf", "cluster_wagner", "skip_seed_nit",
    "dftshift", "dfthard", "dftiters",
    // the sectorial-search settings and the state of the command running
    "use_user_ss_insts", "ss_type", "ssminsize", "ssmaxsize", "ssgrowfactor", "ssmaxsubfactor", "maxnumusersels",
    "numusersels", "ssmaxfailure", "ssminfork", "ssmaxfork", "ssnumrounds", "serial_xss_chunkbeg",
    "serial_xss_chunkend", "serial_xss_numrounds", "serial_xss_tbr_freq", "serial_xss_use_even_sizes",
    "xss_addroot", "dss_center", "dss_diameter", "ssnumstarts", "ssgotodrift", "ssdriftcycles", "ssgotocomb",
    "sscombstarts", "num_fuses_all_starts", "sstakequals", "ssglobaltbr", "ss_large_globaltbr", "ssstopscore",
    "sectsch_keepall", "saferedsan", "ss_maxrecurse", "is_tracked_sectsch", "ss_dosingle_tree",
    // concavities inside a level are those of the sector's characters
    "multik_missfactor"};

// The counters of rearrangements add up over the levels.
const char* const counted_names[] = {"acceprearrangs", "numrearrangs", "bigrearrangs"};

bool named(const char* name, const char* const* list, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!strcmp(name, list[i])) return true;
    return false;
}

bool kept_row(const state_row& r)
{
    if (r.life == vuk_life::data) return true;
    bool search_block = !strcmp(r.block, "pack") || !strcmp(r.block, "PACK_FILE_STATE") || !strcmp(r.block, "swap") ||
                        !strcmp(r.block, "optim");
    if (search_block && r.life == vuk_life::state)
        return !named(r.name, counted_names, sizeof counted_names / sizeof *counted_names);
    return named(r.name, kept_names, sizeof kept_names / sizeof *kept_names);
}

// Where each kept row lives and how many bytes it takes. The rows of every
// block are fixed once the program has started, so the table is made on the
// first level opened and each level after only copies bytes: a level opens
// and closes thousands of times in one nested search.
struct kept_rows {
    std::vector<std::pair<void*, size_t>> rows;
    size_t bytes = 0;
};

void note_kept_row(const state_row& r, void* context)
{
    if (!kept_row(r)) return;
    kept_rows& k = *static_cast<kept_rows*>(context);
    k.rows.emplace_back(r.at, r.size);
    k.bytes += r.size;
}

const kept_rows& kept_table()
{
    static const kept_rows table = [] {
        kept_rows k;
        walk_all_state(note_kept_row, &k);
        // rows that lie side by side are copied as one run of bytes
        std::sort(k.rows.begin(), k.rows.end(), [](const auto& a, const auto& b) {
            return std::less<const void*>()(a.first, b.first);
        });
        std::vector<std::pair<void*, size_t>> runs;
        for (const auto& [at, size] : k.rows) {
            char* from = static_cast<char*>(at);
            if (!runs.empty()) {
                char* start = static_cast<char*>(runs.back().first);
                char* end = start + runs.back().second;
                if (!std::less<const char*>()(end, from)) {
                    runs.back().second = static_cast<size_t>(std::max(end, from + size) - start);
                    continue;
                }
            }
            runs.emplace_back(at, size);
        }
        k.rows = std::move(runs);
        k.bytes = 0;
        for (const auto& run : k.rows) k.bytes += run.second;
        return k;
    }();
    return table;
}

void save_rows(unsigned char* to)
{
    for (const auto& [at, size] : kept_table().rows) {
        memcpy(to, at, size);
        to += size;
    }
}

void restore_rows(const unsigned char* from)
{
    for (const auto& [at, size] : kept_table().rows) {
        memcpy(at, from, size);
        from += size;
    }
}

// The reduced data of the sector in force, read before the data rows go.
struct reduced_source {
    int n;                                // terminals
    int whole_taxa;                       // taxa of the whole tree (search numbering)
    node_sets_rec* cells;
    cost_vectors_rec* costs;              // the terminals' step-matrix cost vectors
    search_char_rec* records;
    cont_search_rec* cont_records;
    cont_node_rec* intervals;
    const short* tree;                    // the sector tree
    const short* whole_node;              // sectonod
    const short* data_node;               // backfrompack
    char** names;                         // taxon names of the data set
    int pos_words, neg_words;             // constraint pseudo-characters of the sector in force
    node_sets_rec* pos_cells;
    node_sets_rec* neg_cells;
    const short* tree_constraint;         // the sector's tree constraint, or null
    const weighting_set_rec* sets;        // the weighting sets in force, with their homoplasy
    int nsets;                            // on the whole tree (H)
    const double* user_fits;              // the user's fit table in force, or null
};

// Fields of the packed cells: 16 of 2 bits, 8 of 4 and 4 of 8 bits per cell,
// then the 16-bit and 32-bit Fitch characters, each field one character.
int packed_fields() { return 16 * nc2 + 8 * (nc4 - nc2) + 4 * (nc8 - nc4); }

// The state set of field f (of every kind but continuous) of terminal t.
uint32_t field_value(const reduced_source& s, int t, int f)
{
    const uint32_t* cell = s.cells[t].down;
    if (f < 16 * nc2) return cell[f / 16] >> (2 * (f % 16)) & 0x3u;
    f -= 16 * nc2;
    if (f < 8 * (nc4 - nc2)) return cell[nc2 + f / 8] >> (4 * (f % 8)) & 0xfu;
    f -= 8 * (nc4 - nc2);
    if (f < 4 * (nc8 - nc4)) return cell[nc4 + f / 4] >> (8 * (f % 4)) & 0xffu;
    f -= 4 * (nc8 - nc4);
    if (f < nc16) {
        uint32_t v = reinterpret_cast<const uint16_t*>(cell + nc8)[f];
        return v == 0xffffu ? MISSING : v;
    }
    f -= nc16;
    return cell[type32shift + f];
}

// The search record of field f.
const search_char_rec& field_record(const reduced_source& s, int f)
{
    int packed = packed_fields();
    if (f < packed) return s.records[f];
    return s.records[fitch_record(f - packed)];
}

// Step-matrix character j: the states of cost 0 at terminal t (MISSING when
// every state costs 0, or when the character is left out of the sector).
uint32_t step_matrix_value(const reduced_source& s, int t, int j)
{
    const uint32_t* cell = s.cells[t].down;
    if (j < ncsan16) {
        uint32_t v = reinterpret_cast<const uint16_t*>(cell + san16shift)[j];
        return v == 0xffffu ? MISSING : v;
    }
    uint32_t v = cell[san32shift + j - ncsan16];
    return v == 0xffffffffu ? MISSING : v;
}

// Under extended implied weighting, character c of the new data set takes
// the weighting of its record: its set (codes from 0x20000000), constant
// weight (codes from 0x10000000) or neither, and its own concavity.
void copy_weighting(int c, int32_t code, double k)
{
    if (multik_is_on && multik_userk) multik_userk[c] = k;
    if (!xdozolf_stat || !xdozolf_isinset_user || !xdozolf_fixwt_user) return;
    xdozolf_fixwt_user[c] = code >= 0x10000000 && code < 0x20000000;
    xdozolf_isinset_user[c] = code >= 0x20000000 ? code & 0x0fffffff : -1;
}

// A character made from a packed field: weight, minimum and extra steps of
// its record; active when it weighs and has steps.
void copy_charsettings(charcode_rec* rec, const search_char_rec& packed)
{
    copy_weighting(static_cast<int>(rec - charcodes), packed.set_code, packed.k);
    rec->weight = packed.weight;
    rec->minsteps = packed.min_steps;
    rec->extra = packed.extra_steps;
    rec->active = packed.weight && packed.min_steps;
    rec->informative = packed.min_steps != 0;
    rec->maxsteps = packed.min_steps ? packed.min_steps + 1 : 0;
    // a character with a concavity of its own keeps its maximum
    if (xdozolf_stat && multik_is_on && packed.max_steps > packed.min_steps) rec->maxsteps = packed.max_steps;
    rec->mincost = 1;
    rec->type = NUMERIC_TYPE;
    rec->recompute = 1;
}

// A step-matrix character: the settings of its record, its step matrix, its
// state count and cost unit.
void copy_stepmatrix_settings(charcode_rec* rec, const search_char_rec& packed)
{
    copy_charsettings(rec, packed);
    int n = packed.num_states;
    rec->sankoff = 1;
    rec->asym = packed.asymmetric;
    rec->ancfixed = packed.root_fixed;
    rec->nstates = rec->allstates = static_cast<int16_t>(n);
    uint32_t unit = 0;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            int16_t cost = a == b ? 0 : packed.cost_rows[a][b];
            rec->costs[a][b] = cost;
            if (a != b && cost > 0 && (!unit || static_cast<uint32_t>(cost) < unit)) unit = static_cast<uint32_t>(cost);
        }
    // the record's cost unit, unless it holds a weighting-set code
    bool code = packed.set_code <= 0 || packed.set_code >= 0x10000000;
    rec->mincost = code ? (unit ? unit : 1) : static_cast<uint32_t>(packed.set_code);
}

// A continuous character: minimum and extra length (x 1000) and weight of its record.
void copy_contcharsettings(charcode_rec* rec, const cont_search_rec& packed)
{
    copy_weighting(static_cast<int>(rec - charcodes), packed.set_code, packed.k);
    rec->weight = packed.weight;
    rec->minsteps = packed.min_len * 1000;
    rec->extra = packed.extra_len;
    rec->contmin = packed.min_len / 1000.0;
    rec->contmax = rec->contmin + 1;
    rec->maxsteps = rec->minsteps + 1;
    rec->mincost = 1;
    rec->type = NUMERIC_TYPE;
    rec->cont = rec->active = rec->additive = rec->informative = 1;
    rec->recompute = 1;
}

// Taxon names: at the first level "ROOT", the taxa's own names and "HTU_%i"
// (the whole-tree node, search numbering) for subtrees; deeper, "Tax_%i".
void name_taxa(const reduced_source& s, int outer_level)
{
    for (int t = 0; t < nt; ++t) {
        char* name = taxname[t];
        int node = s.whole_node[t];
        if (outer_level) snprintf(name, static_cast<size_t>(Namesize), "Tax_%i", t);
        else if (!t) snprintf(name, static_cast<size_t>(Namesize), "ROOT");
        else if (node >= s.whole_taxa) snprintf(name, static_cast<size_t>(Namesize), "HTU_%i", node);
        else snprintf(name, static_cast<size_t>(Namesize), "%s", s.names[s.data_node[node]]);
    }
}

// The sector's constraints as the constraints of its data set: each word of
// its positive and negative pseudo-characters a row word of each taxon (every
// two-bit field one group), its tree constraint the data's.
void reinvent_constraints(const reduced_source& s)
{
    auto groups = [](int words, const node_sets_rec* cells, uint32_t**& rows, uint16_t*& steps) {
        rows = zlo_alloc<uint32_t*>(static_cast<uint32_t>(nodz + 1));
        for (int x = 0; x < nodz; ++x) {
            rows[x] = zlo_alloc<uint32_t>(static_cast<uint32_t>(words));
            if (x < nt) memcpy(rows[x], cells[x].down, static_cast<size_t>(words) * 4);
        }
        steps = zlo_alloc<uint16_t>(static_cast<uint32_t>(16 * words));
    };
    if (s.pos_words) {
        groups(s.pos_words, s.pos_cells, constmat, consteps);
        poscells = s.pos_words;
        constnum = 16 * poscells;
        mask_for_last = 0xffffffffu;
    }
    if (s.neg_words) {
        groups(s.neg_words, s.neg_cells, anticonstmat, anticonsteps);
        anticells = s.neg_words;
        anticonstnum = 16 * anticells;
    }
    if (s.tree_constraint) {
        constree = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        memcpy(constree, s.tree_constraint, static_cast<size_t>(nodz) * sizeof(short));
        constreenum = constree[nt];
    }
    if (!constnum && !anticonstnum && !constree) return;
    constbuf = zlo_alloc<unsigned char>(static_cast<uint32_t>(nt + 1));
    forced_floaters = zlo_alloc<unsigned char>(static_cast<uint32_t>(nt + 1));
    lockram(&consttag);
    do_constraints = 1;
}

// The sector as the data set in force: every field of the packed cells and
// every continuous character a character, each terminal a taxon, the sector
// tree the only tree in memory.
void reinvent_data(const reduced_source& s, int outer_level)
{
    int fields = packed_fields() + nc16 + nc32;
    int steps = ncsan16 + ncsan32;
    nt = s.n;
    nc = num_cont + fields + steps;
    nodz = 2 * nt - 1;
    root = 2 * nt - 2;
    check_data_limits();
    // (a new data set starts without concavities of its own: the sector's
    // characters keep theirs)
    int concavities = multik_is_on;
    // made here, not received: a parallel task lays out the tree groups of
    // the level as for data it reads (those its master sent are the whole
    // data's, and wait with the level below)
    reading_a_new_data_set = 1;
    datamem();
    multik_is_on = concavities;
    // The user's weighting function goes on: its table, as long as the whole
    // data's (the sector's characters carry their steps outside it).
    if (s.user_fits && userdef_fitf)
        memcpy(userdef_fitf, s.user_fits, static_cast<size_t>(userdef_fit_size + 1) * sizeof(double));
    default_char_records(NUMERIC_TYPE);
    // The weighting sets in force become the sets of the new data set, with
    // their sizes and concavities; concavities are taken as given.
    multik_missfactor = 0;
    if (xdozolf_setlist && s.nsets) {
        xdozolf_numsets = xdozolf_numpacksets = s.nsets;
        for (int i = 0; i < s.nsets; ++i) xdozolf_setlist[i] = s.sets[i];
    }
    for (int j = 0; j < num_cont; ++j) {
        copy_contcharsettings(&charcodes[j], s.cont_records[j]);
        for (int t = 0; t < nt; ++t) matrix4[t][j] = s.intervals[t].down_iv[j];
    }
    for (int f = 0; f < fields; ++f) {
        int c = num_cont + f;
        copy_charsettings(&charcodes[c], field_record(s, f));
        for (int t = 0; t < nt; ++t) {
            uint32_t v = field_value(s, t, f);
            setcell(t, c, v == MISSING ? MISSING : v);
        }
    }
    // Step-matrix characters: each terminal its states of cost 0 and its
    // cost vector, which the general optimizer and the packer read instead
    // of vectors made from the cells.
    if (steps) cost_matrix = data_array<uint16_t*>(static_cast<uint64_t>(nc));
    for (int j = 0; j < steps; ++j) {
        int c = num_cont + fields + j;
        const search_char_rec& r = s.records[sankoff_record(j)];
        copy_stepmatrix_settings(&charcodes[c], r);
        int n = r.num_states > 0 ? r.num_states : 1;
        cost_matrix[c] = data_array<uint16_t>(static_cast<uint64_t>(nodz) * static_cast<uint64_t>(n));
        for (int t = 0; t < nt; ++t) {
            setcell(t, c, step_matrix_value(s, t, j));
            memcpy(cost_matrix[c] + static_cast<size_t>(t) * static_cast<size_t>(n), s.costs[t].down_costs[j],
                   static_cast<size_t>(r.num_states) * sizeof(uint16_t));
        }
    }
    name_taxa(s, outer_level);
    ccodetag = 0;
    set_charcodes();
    store_ccode();
    outgroup = 0;
    realntax = realnt = ntax = nt;
    lockram(&datonlytag);
    {
        keep_setting<int> hold(allow_hold_changes, 1);
        maxtrees = 100;
        trees_in_mem = 0;
        if (!reset_maxtrees(100, 0)) errmsg("Sorry, not enough memory to continue");
    }
    default_group_names();
    for (int w = 0; w < treegroupcells; ++w) treegroupdef[w] = 0;
    taxgroupdef = chargroupdef = 0;
    defined_ref = 0;
    xcomp_defined_ref = 0;
    init_clustersize();
    memcpy(mem_tree[0], s.tree, static_cast<size_t>(nodz) * sizeof(short));
    reset_nodz(mem_tree[0], nullptr);
    trees_in_mem = 1;
    reinvent_constraints(s);
}

// Each weighting set's homoplasy outside the sector becomes its base on the
// new data set: the sector tree, scored there, gets the homoplasy the set has
// on the whole tree. Returns the sector tree's score.
double settle_set_homoplasy(const reduced_source& s)
{
    for (int i = 0; i < s.nsets; ++i) xdozolf_setlist[i].basehomo_red = 0;
    // the set carries its members' steps outside the sector
    for (int c = 0; c < nc; ++c)
        if (xdozolf_isinset_user[c] >= 0) charcodes[c].extra = 0;
    ccodetag = 0;
    wipetag(&opttag);
    {
        keep_setting<unsigned char> quiet(report_status, 0);
        optmem();
    }
    packdownpass(mem_tree[0]);
    for (int i = 0; i < s.nsets; ++i) xdozolf_setlist[i].basehomo_red = s.sets[i].H - xdozolf_setlist[i].H;
    double score = packdownpass(mem_tree[0]);
    wipetag(&opttag);
    return score;
}

// The outer level back: everything above its lock released, its globals as
// they were saved, the arena's ends where they were.
void close_level(int level)
{
    level_rec& lv = levels[level];
    wipetag(&lv.lock);
    restore_rows(lv.saved);
    // the release went back to the lock below: the outer level's memory
    // since that lock is taken up again as it was
    if (lv.lo_mark > losegis()) loram(static_cast<uint32_t>(lv.lo_mark - losegis()));
    else loset(lv.lo_mark);
    if (lv.hi_mark < hisegis()) hiram(static_cast<uint32_t>(hisegis() - lv.hi_mark));
    else hiset(lv.hi_mark);
    ss_recurse_level = level;
}

// A tree the sector can take: binary, on the sector's terminals.
bool sector_shaped(const short* tree)
{
    if (tree[nt] != nodz) return false;
    short* children = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    memset(children, 0, sizeof(short) * static_cast<size_t>(nodz + 1));
    for (int x = 0; x < nodz; ++x) {
        if (x == nt) continue;
        int a = tree[x];
        if (a < nt || a >= nodz) return false;
        ++children[a];
    }
    for (int x = nt; x < nodz; ++x)
        if (children[x] != 2) return false;
    return true;
}

// The best tree the user's commands left (the later of equal ones), in
// canonical numbering, into best; false when there is none to take.
bool best_inner_tree(int terms, short* best)
{
    if (!datatag || !mem_tree || nt != terms || trees_in_mem < 1) return false;
    // (what this takes from the arena goes with the level)
    optmem();
    double low = 0;
    bool found = false;
    short* tree = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    for (int i = trees_in_mem - 1; i >= 0; --i) {
        memcpy(tree, mem_tree[i], sizeof(short) * static_cast<size_t>(nodz));
        for (int x = 0; x < nodz; ++x) tree[x] = static_cast<short>(parent_of(tree, x));
        if (!sector_shaped(tree)) continue;
        // the sector hangs from the rest of the tree, terminal 0, whatever
        // outgroup the commands chose
        if (tree[0] != nt) reroot(tree, 0, nt);
        double score = packdownpass(tree);
        if (found && score >= low) continue;
        low = score;
        found = true;
        reset_nodz(tree, nullptr);
        memcpy(best, tree, sizeof(short) * static_cast<size_t>(nodz));
    }
    return found;
}

}  // namespace

namespace {

// Opens a level over the sector in force: its reduced data become the data
// set in force; returns the score of the sector tree on them (extended
// implied weighting only, else 0).
double open_sector_level()
{
    int level = ss_recurse_level;
    level_rec& lv = levels[level];
    lv.lo_mark = losegis();
    lv.hi_mark = hisegis();
    lv.sector_terms = ntax;
    lv.saved = lo_alloc<unsigned char>(static_cast<uint32_t>(kept_table().bytes + 8));
    save_rows(lv.saved);
    if (!level) first_level_nt = nt;
    // Each weighting set's homoplasy on the whole tree: the reduced data
    // score the sector tree with it.
    int nsets = dozolf && xdozolf_stat && xdozolf_setlist ? xdozolf_numpacksets : 0;
    weighting_set_rec* sets = nullptr;
    if (nsets) {
        schoptimize(sectree, sch_score);
        sets = lo_alloc<weighting_set_rec>(static_cast<uint32_t>(nsets));
        memcpy(sets, xdozolf_setlist, static_cast<size_t>(nsets) * sizeof(weighting_set_rec));
    }
    reduced_source s{ntax,
                     realntax,
                     pem,
                     wkcostmat,
                     indcc,
                     contcodes,
                     contmat,
                     sectree,
                     sectonod,
                     backfrompack,
                     taxname,
                     use_matconstraints ? cncpos : 0,
                     use_matconstraints ? cncneg : 0,
                     cpempos,
                     cpemneg,
                     use_treeconstraints ? hardconst : nullptr,
                     sets,
                     nsets,
                     userdef_weighting_func ? userdef_fitf : nullptr};
    // the commands run with a seed of their own (never 0, which would read the clock)
    int seed = riduda_rand();
    if (!seed) seed = 1;
    char* blocks = user_ss_insts;
    lockram(&lv.lock);
    try {
        // the data rows go back to their defaults: the sector's data set is a new one
        reset_data_set_state();
        user_ss_insts = blocks;
        have_vault = 0;
        trees_are_packed = 0;
        doing_a_search = 0;
        autocollapse_searches = 0;
        building_level = 1;
        ss_recurse_level = level + 1;
        reinvent_data(s, level);
        double score = nsets ? settle_set_homoplasy(s) : 0;
        ss_recurse_level = level;
        building_level = 0;
        ranseed = seed;
        return score;
    } catch (...) {
        building_level = 0;
        close_level(level);
        throw;
    }
}

}  // namespace

double store_pre_recurse_status()
{
    int level = ss_recurse_level;
    if (level >= ss_maxrecurse || level >= MAX_LEVELS)
        myerr("Cannot recurse more than %i levels (change settings)", ss_maxrecurse);
    return open_sector_level();
}

void with_sector_as_data(void (*fn)(void*), void* context)
{
    int level = ss_recurse_level;
    if (level >= MAX_LEVELS) myerr("Cannot recurse more than %i levels (change settings)", MAX_LEVELS);
    char* mark = losegis();
    open_sector_level();
    try {
        fn(context);
    } catch (...) {
        close_level(level);
        loset_if_valid(mark);
        throw;
    }
    close_level(level);
    loset(mark);
}

int reset_pre_recurse_status()
{
    int level = ss_recurse_level;
    int terms = levels[level].sector_terms;
    std::vector<short> best(static_cast<size_t>(2 * terms));
    bool found = best_inner_tree(terms, best.data());
    if (is_tracked_sectsch && !level) found = false;
    // the outer search goes on from the seed of the commands, so that every
    // sector draws anew
    randinit();
    close_level(level);
    if (!found) return 0;
    // The sector tree in canonical numbering: different or not from the best one.
    int nodes = 2 * terms - 1;
    short* was = lo_alloc<short>(static_cast<uint32_t>(nodes + 1));
    memcpy(was, sectree, sizeof(short) * static_cast<size_t>(nodes));
    {
        keep_setting<int> taxa(nt, terms), slots(nodz, nodes), top(root, nodes - 1);
        reset_nodz(was, nullptr);
        if (equal_tree(was, best.data())) return 0;
    }
    memcpy(sectree, best.data(), sizeof(short) * static_cast<size_t>(nodes));
    return 1;
}

int run_sector_instructions()
{
    int level = ss_recurse_level;
    if (level >= ss_maxrecurse)
        myerr("Can't recurse sectorial searches more than %i levels\nMaximum level of recursion must be set BEFORE "
              "reading data",
              ss_maxrecurse);
    // After a stop no level opens: the sector stays as it was, and the
    // search around it ends at its next look at the stop. A signal is taken
    // at once (the keys and the clock are looked at once a second).
    take_stop_signal();
    if (stop_between_replications()) return 0;
    char* mark = losegis();
    store_pre_recurse_status();
    try {
        // a stop taken while the level opened runs none of its commands:
        // their block starts by clearing it, and would search on
        take_stop_signal();
        if (!userstop) fake_cmd_loop_for_ss(user_ss_insts + static_cast<size_t>(level) * SS_INSTS_SIZE);
    } catch (...) {
        close_level(level);
        loset_if_valid(mark);
        // the sectorial search that ran the commands is abandoned
        if (!level) use_user_ss_insts = 0;
        throw;
    }
    int changed = reset_pre_recurse_status();
    loset(mark);
    return changed;
}

void prepare_ss_recursive_mem()
{
    if (building_level) return;
    sectsch_tracking_chart = lo_alloc<int>(static_cast<uint32_t>(nodz + 1));
    sectsch_tracking_tree = nullptr;
    sectsch_tracking_limit = 0;
    user_ss_insts = nullptr;
    if (!ss_maxrecurse) return;
    sectsch_tracking_tree = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    user_ss_insts = lo_alloc<char>(static_cast<uint32_t>(ss_maxrecurse) * SS_INSTS_SIZE);
    memset(user_ss_insts, 0, static_cast<size_t>(ss_maxrecurse) * SS_INSTS_SIZE);
    snprintf(user_ss_insts, SS_INSTS_SIZE, "mult5 = ho1;%c", BLOCK_END);
}

double give_grand_overall_bestscore() { return ss_recurse_level ? grand_overall_bestscore : -1.0; }

int give_true_real_actual_nt()
{
    if (ss_recurse_level) return first_level_nt - 1;
    return nt;
}

const int* give_tracking_chart(int* limit)
{
    if (ss_recurse_level != 1 || !is_tracked_sectsch || !sectsch_tracking_chart) return nullptr;
    *limit = sectsch_tracking_limit;
    return sectsch_tracking_chart;
}

const short* give_tracking_tree()
{
    if (ss_recurse_level != 1 || !is_tracked_sectsch) return nullptr;
    return sectsch_tracking_tree;
}
