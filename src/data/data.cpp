// The data model: sizing, allocating, finishing and erasing a data set, the
// derived per-character values (set_charcodes, do_sets), hiding characters
// and "xwipe". Matrix readers fill the data set between datamem and
// finish_data_set; minimum and maximum steps live in minmax.cpp.
#include "data/data.h"
#include "data/ccode.h"
#include "data/costs.h"
#include "data/fasta.h"
#include "data/nexus.h"
#include "data/permute.h"
#include "data/rename.h"
#include "data/symbols.h"
#include "data/minmax.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/typo.h"
#include "shell/util.h"
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#define DATA_FILE_STATE(X, A) \
    X(data, unsigned char*, hidden_active, nullptr)          /* activity saved by hidechars */
VUK_FILE_STATE(DATA_FILE_STATE)
#undef DATA_FILE_STATE

uint64_t datasize()
{
    uint64_t N = static_cast<uint64_t>(Namesize), C = static_cast<uint64_t>(nc), T = static_cast<uint64_t>(nt);
    uint64_t Z = static_cast<uint64_t>(nodz), S = static_cast<uint64_t>(maxstate);
    uint64_t base = 104 * C + 96 * N;
    if (allow_sankoff && nc > 0) base = 112 * C + C * S * S * 2 + 96 * N;
    uint64_t total = base + T * static_cast<uint64_t>(celldim) * C + 69 * Z + T * N + 6 * T + 16 * N * Z +
                     static_cast<uint64_t>(maxtxtsz) * Z + 512;
    uint64_t estimate = total / 4 * 5;
    if (ram_x_proportion > 0) estimate = static_cast<uint64_t>(static_cast<double>(estimate) * ram_x_proportion);
    joinem("Matrix (", intvert(nc), "x", intvert(nt), ", ", intvert(maxstate), " states). ");
    tojoin("Memory required for data: ");
    writembytes(estimate, 0);
    spewout();
    if (ram_x_proportion > 0) {
        myp("N.B.: allocating no less than %.2f of expected RAM", ram_x_proportion);
        newln();
    }
    return estimate;
}

// Zeroed low-end memory for the data set; sizes beyond the arena's reach are
// the arena's own out-of-ram error.
// The arena hands out at most this many bytes at once.
static constexpr uint64_t MAX_DATA_BLOCK = 0xfffffff0ull;

void* data_block(uint64_t bytes)
{
    if (bytes > MAX_DATA_BLOCK) out_of_ram();
    return zloram(static_cast<uint32_t>(bytes));
}

void (*set_new_taxonomy)() = [] {};
int (*read_landmarks)(int, int, int, int) = [](int, int, int, int) { return 0; };
void (*reset_landmarks)() = [] {};
void (*erase_landmarks)() = [] {};
void (*show_landmarks)(int, int, int, const signed char*, const signed char*, const signed char*) =
    [](int, int, int, const signed char*, const signed char*, const signed char*) {};
bool (*landmark_weightless)(int) = [](int) { return false; };
signed char* (*select_landmark_points)(const signed char*, signed char*, bool) =
    [](const signed char*, signed char* points, bool) { return points; };
void (*check_landmark_export)() = [] {};
void (*landmark_taxa_changed)() = [] {};
void (*export_landmarks)(FILE*) = [](FILE*) {};

static char** name_array(int count, int size)
{
    char** names = data_array<char*>(static_cast<uint64_t>(count));
    char* text = data_array<char>(static_cast<uint64_t>(count) * static_cast<uint64_t>(size));
    for (int i = 0; i < count; ++i) names[i] = text + static_cast<uint64_t>(i) * size;
    return names;
}

// One cost matrix per record: maxstate rows of maxstate costs.
static void cost_matrices(charcode_rec* records)
{
    uint64_t cells = static_cast<uint64_t>(maxstate) * static_cast<uint64_t>(maxstate);
    int16_t** rows = data_array<int16_t*>(static_cast<uint64_t>(nc) * maxstate);
    int16_t* block = data_array<int16_t>(static_cast<uint64_t>(nc) * cells);
    for (int c = 0; c < nc; ++c) {
        records[c].costs = rows + static_cast<uint64_t>(c) * maxstate;
        for (int r = 0; r < maxstate; ++r) records[c].costs[r] = block + c * cells + static_cast<uint64_t>(r) * maxstate;
    }
}

void datamem()
{
    have_sankoff = 0;
    blocknames_from_matrix = 0;
    charcodes = data_array<charcode_rec>(static_cast<uint64_t>(nc));
    oldccodes = data_array<kept_ccode_rec>(static_cast<uint64_t>(nc));
    taxgroupname = name_array(32, Namesize);
    chargroupname = name_array(32, Namesize);
    if (allow_sankoff) {
        for (int c = 0; c < nc; ++c) {
            charcodes[c].contmin = charcodes[c].contmax = -1.0;
            charcodes[c].contlen = 0;
        }
        cost_matrices(charcodes);
    }
    matrix1 = data_array<uint8_t*>(static_cast<uint64_t>(nodz));
    matrix = data_array<uint16_t*>(static_cast<uint64_t>(nodz));
    matrix4 = data_array<uint32_t*>(static_cast<uint64_t>(nodz));
    uint64_t rowbytes = (static_cast<uint64_t>(nc) * static_cast<uint64_t>(celldim) + 7) & ~7ull;
    uint64_t matbytes = rowbytes * static_cast<uint64_t>(nt);
    if (matbytes > MAX_DATA_BLOCK) out_of_ram();
    char* rows = static_cast<char*>(loram(static_cast<uint32_t>(matbytes)));
    for (int t = nt - 1; t >= 0; --t) {
        char* row = rows + static_cast<uint64_t>(nt - 1 - t) * rowbytes;
        matrix1[t] = reinterpret_cast<uint8_t*>(row);
        matrix[t] = reinterpret_cast<uint16_t*>(row);
        matrix4[t] = reinterpret_cast<uint32_t*>(row);
    }
    taxname = data_array<char*>(static_cast<uint64_t>(nodz));
    char* names = data_array<char>(static_cast<uint64_t>(nt) * static_cast<uint64_t>(Namesize));
    for (int t = nt - 1; t >= 0; --t) taxname[t] = names + static_cast<uint64_t>(nt - 1 - t) * Namesize;
    saved_taxname = taxname;
    taxact = data_array<unsigned char>(static_cast<uint64_t>(nodz));
    taxisperm = data_array<unsigned char>(static_cast<uint64_t>(nodz));
    datisperm = 0;
    int16_t** node_arrays[] = {&bufprvtree, &lef, &rig, &anx, &sis, &issupp, &nodfork, &waglist, &nodlist, &ladd, &htulist};
    for (int16_t** a : node_arrays) *a = data_array<int16_t>(static_cast<uint64_t>(nodz));
    ref_steps = data_array<double>(static_cast<uint64_t>(nc));
    ref_fit = data_array<double>(static_cast<uint64_t>(nc));
    uninf_states = data_array<uint32_t>(static_cast<uint64_t>(nc));
    int16_t** more_node_arrays[] = {&taxnum, &lineof, &doat};
    for (int16_t** a : more_node_arrays) *a = data_array<int16_t>(static_cast<uint64_t>(nodz));
    drawat = data_array<int16_t>(static_cast<uint64_t>(nt));
    branchlen = data_array<int32_t>(static_cast<uint64_t>(nodz));
    tmpspace = data_array<int16_t>(static_cast<uint64_t>(nodz));
    backfrompack = data_array<int16_t>(static_cast<uint64_t>(nodz) + 1);
    nodmsg = name_array(nodz, 2 * Namesize);
    saved_nodmsg = nodmsg;
    // the tree store, the fit tables and the layers above lay out theirs;
    // a slave given its data by its master keeps its tree groups
    run_hooks(on_data_memory);
    reading_a_new_data_set = 0;
}

void check_data_limits()
{
    if (nt > MAX_TAXA) errmsg("Sorry, this version of VUK can't run more than 16383 taxa");
    // a matrix, table of character records or block of step matrices larger
    // than the arena hands out at once is refused before the arena is grown
    uint64_t C = static_cast<uint64_t>(nc), T = static_cast<uint64_t>(nt), S = static_cast<uint64_t>(maxstate);
    uint64_t rowbytes = (C * static_cast<uint64_t>(celldim) + 7) & ~7ull;
    if (rowbytes * T > MAX_DATA_BLOCK || C * sizeof(charcode_rec) > MAX_DATA_BLOCK) out_of_ram();
    if (allow_sankoff && C * S * S * sizeof(int16_t) > MAX_DATA_BLOCK) out_of_ram();
}

char* start_data_set(int type)
{
    check_data_limits();
    nodz = 2 * nt - 1;
    root = 2 * nt - 2;
    uint64_t estimate = datasize();
    // a new arena of four times the estimate, unless it would hold no more
    // room than this one (as when the same data are read again)
    uint64_t want = 4 * estimate;
    if (!iamslave && autoset_ram && vailram() < want && vailram() < ram_room_after_reset(want)) ram_autoreset(want);
    char* high_mark = hisegis();
    reading_a_new_data_set = 1;
    datamem();
    default_char_records(type);
    return high_mark;
}

void clear_data_pointers() { reset_data_set_state(); }

void drop_partial_data()
{
    if (datatag) wipetag(&datatag);
    if (datonlytag) wipetag(&datonlytag);
    clear_data_pointers();
}

void default_costs(int16_t** costs)
{
    for (int a = 0; a < maxstate; ++a)
        for (int b = 0; b < maxstate; ++b) costs[a][b] = a == b ? 0 : 1;
}

bool has_default_costs(int16_t* const* costs)
{
    // a whole row at a time (no exit inside it, so the row is compared in
    // wide words): every data set and every sector level asks this of each
    // character
    for (int a = 0; a < maxstate; ++a) {
        const int16_t* row = costs[a];
        int differ = 0;
        for (int b = 0; b < maxstate; ++b) differ |= row[b] ^ (a == b ? 0 : 1);
        if (differ) return false;
    }
    return true;
}

void default_char_records(int type)
{
    ancstates1 = matrix1[0];
    ancstates = matrix[0];
    ancstates4 = matrix4[0];
    blockname = nullptr;
    statenames = nullptr;
    charnames = nullptr;
    cont_scale_back = nullptr;
    for (int c = 0; c < nc; ++c) {
        // the cost matrices of many characters take seconds to fill
        if (!(c & 0xffff)) take_stop_signal();
        charcode_rec& r = charcodes[c];
        r.weight = 1;
        r.usermin = r.extra = 0;
        r.sankoff = r.cstree = r.asym = 0;
        r.mincost = 1;
        r.ancfixed = 0;
        r.recompute = 1;
        r.permuted = 0;
        r.type = static_cast<uint8_t>(type);
        r.cont = 0;
        r.active = 1;
        r.additive = 0;
        if (r.costs) default_costs(r.costs);
    }
    for (int t = 0; t < nt; ++t) taxact[t] = 1;
    nblocks = 0;
}

void erase_data()
{
    if (!datonlytag) return;
    keep_data_for_run();
    const int reading_width = cells_widened_from;
    erase_landmarks();
    wipetag(&opttag);
    wipetag(&schtag);
    wipetag(&datonlytag);
    run_hooks(on_data_erased);
    clear_data_pointers();
    // cells widened for this data set only: the next one starts in the width
    // the session reads data in
    if (reading_width) set_cell_width(reading_width);
}

void xwipecom()
{
    refuse_words_left();
    if (!datatag) return;
    keep_data_for_run();
    warnem(std::string("Data from:\n\n      ") + dataname + "\n\nwill be erased from memory");
    erase_data();
}

void default_group_names()
{
    // made without the formatter: every sector level of a sectorial search
    // names its groups again
    if (Namesize < 1) return;
    char name[16] = "Group_";
    size_t room = static_cast<size_t>(Namesize) - 1;
    for (int g = 0; g < 32; ++g) {
        char* end = std::to_chars(name + 6, name + sizeof name - 1, g).ptr;
        size_t n = std::min(static_cast<size_t>(end - name), room);
        for (char* to : {taxgroupname[g], chargroupname[g]}) {
            memcpy(to, name, n);
            to[n] = 0;
        }
    }
}

void finish_data_set(bool taxonomy)
{
    if (taxonomy) set_new_taxonomy();
    ccodetag = 0;                         // a new data set: every derived value is computed
    set_charcodes();
    store_ccode();
    outgroup = 0;
    realntax = realnt = ntax = nt;
    lockram(&datonlytag);
    // the tree buffer and tree groups, the weighting function, the settings
    // that grow with the taxa
    run_hooks(on_data_ready);
    default_group_names();
    taxgroupdef = chargroupdef = 0;
    defined_ref = 0;
    xcomp_defined_ref = 0;
    // what the trees need to come back from a search after the search has
    // filled the arena (the conversion's work arrays)
    keep_cleanup_reserve(64ull * static_cast<uint64_t>(nodz + 1) + 4096);
}

void do_sets(int c)
{
    charcode_rec& r = charcodes[c];
    if (r.cont) {
        r.fewstates = 0;
        uint32_t top = 0;
        for (int t = nt - 1; t >= 0; --t) {
            uint32_t cell = matrix4[t][c];
            if (!cont_missing(cell) && (cell >> 16) > top) top = cell >> 16;
        }
        r.nstates = r.allstates = static_cast<int16_t>(static_cast<uint16_t>(top));
        return;
    }
    uint32_t present = 0, shared = 0, all = 0;
    for (int t = nt - 1; t >= 0; --t) {
        uint32_t cell = cellof(t, c);
        if (cell == MISSING) continue;
        bool counted = counted_taxon(t);
        if (counted && r.additive && !r.sankoff && (cell & (cell - 1))) {
            int lo = flobix(cell), hi = fhibix(cell);
            uint32_t range = (hi == 31 ? 0xffffffffu : (1u << (hi + 1)) - 1) & ~((1u << lo) - 1);
            if (range != cell) {
                spewem("Warning: char. ", intvert(c), ", taxon", intvert(t), ", converted to range       ");
                cell = range;
                setcell(t, c, cell);
            }
        }
        all |= cell;
        if (counted) {
            shared |= present & cell;
            present |= cell;
        }
    }
    r.present = present;
    r.shared = shared;
    r.fewstates = present && fmems(present) < 3;
    // A step-matrix character of a sector's data keeps the states of its
    // matrix: its taxa's cost vectors are laid out by them.
    if (r.sankoff && (ss_recurse_level || slave_running_a_sector)) return;
    r.allstates = static_cast<int16_t>(fhibix(all) + 1);
    if (!present) {
        r.fewstates = 0;
        r.nstates = 0;
        return;
    }
    r.nstates = static_cast<int16_t>(fhibix(present) + 1);
    if (r.sankoff) set_user_maxstate(&r);
}

// Every counted taxon becomes a descendant of node nt: the bush on which
// exact minima are measured.
static void prepare_bush()
{
    int count = 0, last = -1;
    for (int t = 0; t < nt; ++t) {
        if (!counted_taxon(t)) continue;
        if (last < 0) lef[nt] = static_cast<int16_t>(t);
        else sis[last] = static_cast<int16_t>(t);
        last = t;
        ++count;
    }
    if (last >= 0) sis[last] = -1;
    nodfork[nt] = static_cast<int16_t>(count);
    nodlist[0] = static_cast<int16_t>(nt);
}

// The values of a record that a count of the taxa derives.
static bool same_counts(const charcode_rec& a, const charcode_rec& b)
{
    return a.present == b.present && a.shared == b.shared && a.mincost == b.mincost && a.maxsteps == b.maxsteps &&
           a.haspoly == b.haspoly && a.minsteps == b.minsteps && a.contmin == b.contmin && a.contmax == b.contmax &&
           a.nstates == b.nstates && a.allstates == b.allstates && a.informative == b.informative &&
           a.fewstates == b.fewstates && a.packed == b.packed && a.constant == b.constant;
}

static void count_character(int c);

// A record counted again; what was built from its former values (the
// optimization memory) sees the epoch move when they change.
static void one_character(int c)
{
    const charcode_rec before = charcodes[c];
    count_character(c);
    if (!same_counts(before, charcodes[c])) ++charcode_epoch;
}

static void count_character(int c)
{
    charcode_rec& r = charcodes[c];
    if (r.type == LANDMARK_TYPE) {
        if (r.active) actlandnc = 1;
        r.packed = r.constant = 0;
        r.informative = 1;
        r.minsteps = 1;
        r.maxsteps = 2;
        return;
    }
    if (!r.recompute) return;
    do_sets(c);
    if (!r.present && !r.cont) r.maxsteps = r.minsteps = 0;
    else dominmax(c);
    r.recompute = 0;
}

// The step matrices checked and the working room of the minimum and maximum
// steps taken; the arena mark to give it back at.
static char* minmax_room()
{
    chk_3gl_ineq();
    char* mark = losegis();
    san_state_coex = lo_alloc<uint32_t>(static_cast<uint32_t>(maxstate));
    if (use_exact_mincalc) {
        lo_alloc<uint32_t>(static_cast<uint32_t>(nodz));
        prepare_bush();
    }
    return mark;
}

static void release_minmax_room(char* mark)
{
    loset(mark);
    san_state_coex = nullptr;
}

void set_charcodes()
{
    if (ccodetag) return;
    actlandnc = num_continuous_chars = 0;
    have_sankoff = 0;
    // Interruption is off while derived values are computed.
    keep_setting<unsigned char> no_break(breakable, 0);
    char* mark = minmax_room();
    for (int c = 0; c < nc; ++c) {
        if (!iamslave) dildit(c, nc, "Checking min-max steps");
        const charcode_rec& r = charcodes[c];
        if (r.sankoff) have_sankoff = 1;
        if (r.cont && r.active) num_continuous_chars = c + 1;
        one_character(c);
    }
    release_minmax_room(mark);
    ccodetag = 1;
    erdil();
}

void set_one_charcode(int c)
{
    keep_setting<unsigned char> no_break(breakable, 0);
    char* mark = minmax_room();
    charcodes[c].recompute = 1;
    one_character(c);
    release_minmax_room(mark);
}

charcode_rec recomputed_charcode(int c, bool active_only)
{
    charcodes_kept kept(c);
    keep_setting<int> only(check_only_active_taxa, active_only ? 1 : 0);
    set_one_charcode(c);
    return charcodes[c];
}

charcodes_kept::charcodes_kept(int c)
    : base(charcodes), records(c >= 0 ? charcodes + c : charcodes, c >= 0 ? charcodes + c + 1 : charcodes + nc), first(c >= 0 ? c : 0),
      tag(ccodetag), epoch(charcode_epoch)
{
}

// The records as they were take their epoch back, unless something was built
// from the records of the query meanwhile: then they are new to it.
charcodes_kept::~charcodes_kept()
{
    if (!charcodes || charcodes != base || first + static_cast<int>(records.size()) > nc) return;
    std::copy(records.begin(), records.end(), charcodes + first);
    ccodetag = tag;
    if (charcode_epoch_taken > epoch) charcode_epoch = std::max(charcode_epoch, charcode_epoch_taken) + 1;
    else charcode_epoch = epoch;
}

void hidechars(int c)
{
    hidden_active = lo_alloc<unsigned char>(static_cast<uint32_t>(nc));
    for (int i = 0; i < nc; ++i) {
        hidden_active[i] = charcodes[i].active;
        charcodes[i].active = i == c;
    }
    hidden_chars = 1;
}

void unhide()
{
    if (!hidden_chars) return;
    if (hidden_active) {
        for (int i = 0; i < nc; ++i) charcodes[i].active = hidden_active[i];
        loset_if_valid(reinterpret_cast<char*>(hidden_active));
    }
    hidden_active = nullptr;
    hidden_chars = 0;
}

// The memory report's line for the data.
static void ram_report() { tojoinem(" for data matrix (", intvert(nc), " chars., ", intvert(nt), " taxa)"); }

// The names of table items, and the kinds of characters the printers tell apart.
static table_names_rec table_names_of(table_item kind, int character)
{
    switch (kind) {
    case table_item::character: return charnames && use_charnames ? table_names_rec{charnames, INT_MAX} : table_names_rec{};
    case table_item::taxon: return taxname ? table_names_rec{taxname, nt} : table_names_rec{};
    case table_item::state:
        return statenames && character < nc && statenames[character] ? table_names_rec{statenames[character], maxstate}
                                                                       : table_names_rec{};
    }
    return {};
}

static bool landmark_character(int c) { return charcodes && c >= 0 && c < nc && charcodes[c].type == LANDMARK_TYPE; }

void data_startup()
{
    table_names = table_names_of;
    table_landmark_char = landmark_character;
    table_continuous_chars = [] { return num_continuous_chars; };
    ram_report_data = ram_report;
    taxname_rename = rename_taxa;
    random_method_changed = deperm;
    procedure_nexus = importcom;
    procedure_fasta = read_fasta_file;
    add_hook(on_break, unhide);
    // the input table of the default cell width and type, then the
    // nucleotide letters of every set of bases: fixed, needed before any
    // data set is written (names and substitutions of "dnabitset")
    initialize_mask();
    fill_antidnamask();
}

// Every active character's derived values computed afresh (all taxa
// counted, no interrupt meanwhile), marked to be recomputed again after.
void set_all_charcodes()
{
    unsigned char saved_breakable = breakable;
    int saved_only_active = check_only_active_taxa;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].active) charcodes[c].recompute = 1;
    ccodetag = 0;
    breakable = 0;
    check_only_active_taxa = 1;
    try {
        set_charcodes();
    } catch (...) {
        breakable = saved_breakable;
        check_only_active_taxa = saved_only_active;
        throw;
    }
    breakable = saved_breakable;
    ccodetag = 0;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].active) charcodes[c].recompute = 1;
    check_only_active_taxa = saved_only_active;
}

// A taxon name as output shows it: cut after max_namesize_on_output
// characters, or (below 0) before a '@' or "____".
char* taxname_out(int t)
{
    const char* name = taxname[t];
    size_t len = strlen(name), cut = len;
    if (max_namesize_on_output < 0) {
        for (size_t i = 0; i < len; ++i) {
            if (name[i] == '@') {
                cut = i;
                break;
            }
            if (len - i >= 4 && !strncmp(name + i, "____", 4)) {
                cut = i;
                break;
            }
        }
    } else if (max_namesize_on_output > 0 && max_namesize_on_output < Namesize &&
               static_cast<size_t>(max_namesize_on_output) < len) {
        cut = static_cast<size_t>(max_namesize_on_output);
    }
    if (cut >= sizeof taxname_out_string) cut = sizeof taxname_out_string - 1;
    memcpy(taxname_out_string, name, cut);
    taxname_out_string[cut] = 0;
    return taxname_out_string;
}

void isatax(long n)
{
    isneg(n, "taxon");
    islarg(n, nt, "Taxon");
}

void isachar(long n)
{
    isneg(n, "character");
    islarg(n, nc, "Character");
}

// A taxon on the output line: its name when names are used, else its number.
void gimetax(int t)
{
    if (usetaxnames && t < nt && taxname && taxname[t]) {
        if (max_namesize_on_output < 0) {
            joiname(taxname[t]);
            joinem(" ");
        } else {
            joiname(taxname[t]);
        }
        return;
    }
    joinem(intvert(t));
}
