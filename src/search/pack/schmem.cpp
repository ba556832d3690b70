// Search buffers: everything evaluation, swapping, clusters, fusing and
// constraints need per node and per character, allocated in one sweep after
// the terminals' cells are written, so that nothing is allocated during a
// search. Also the continuous records, the all-missing masks of the filters
// and the free-memory warning.
#include "search/pack/schalloc.h"
#include "search/pack/schdata.h"
#include "search/pack/constraints.h"
#include "search/pack/schzolf.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "shell/progress.h"
#include "search/pack/handovers.h"
#include "search/pack/clusters.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include <cstring>
#include <string>

// Allocates the per-node, per-cluster and per-character work arrays of a search, with byte counts
// checked to fit 32 bits. final_search_mem drives the sweep: cell blocks and cost vectors, the
// working copies of the node records and the views into them, then masks, clusters, continuous
// records, asymmetry tables and fusing tables. The order matters, since the masks fix a size the
// clusters use, the clusters fix maxclustnum for later tables, and the fusing tables are tried
// against the memory left over. search_memory_warning separately sizes an optional sector buffer
// from what is free.
uint32_t bytes_of(uint64_t count, uint64_t size)
{
    uint64_t n = count * size;
    if (n > 0xfffffff0ull) out_of_ram();
    return static_cast<uint32_t>(n);
}


static uint32_t* sch_cells_block() { return sch_zalloc<uint32_t>(cell_stride ? cell_stride : 2); }

// Node clusters: how many records the partition may need (and the size used).
static void count_clusters()
{
    int N = ntax, H = hinod;
    if (clustersize > N) clustersize = N;
    if (clustersize < 3) clustersize = 3;
    int size;
    // The divisor below is size - 7, so size is held between 8 and 27 to keep it positive and at
    // most 20.
    if (!ss_recurse_level) size = clustersize < 9 ? 8 : (clustersize < 27 ? clustersize : 27);
    else {
        // A recursive search ignores the cluster size in force and takes a fifteenth of its
        // terminals, at least 10: 300 terminals give clusters of 20.
        clustersize = N / 15;
        if (clustersize < 10) clustersize = 10;
        size = clustersize < 27 ? clustersize : 27;
    }
    // For H = 200, N = 100 and clustersize 20, 200 / 13 gives 15, a fifth more makes 18, and the
    // small-matrix rule adds 20 * 18 / 100 + 3 = 6, for 24 records. Each division truncates, so
    // the order of operations is part of the result.
    int M = H / (size - 7);
    M += M / 5;
    if (clustersize > 15 && N / clustersize < 20) M += (clustersize * 100 / N) * M / 100 + 3;
    if (M < 15) M = 15;
    maxclustnum = M;
}

// One 16-bit vector per step-matrix character, in sankoff_record order, each as long as that
// character's own state count, or one entry if the count is zero.
static uint16_t** cost_vector_array()
{
    int s = num_sankoff_chars;
    uint16_t** v = sch_zalloc<uint16_t*>(s);
    for (int j = 0; j < s; ++j) {
        int n = indcc[sankoff_record(j)].num_states;
        v[j] = sch_zalloc<uint16_t>(n > 0 ? n : 1);
    }
    return v;
}

// Bit k of a terminal's mask: cell k (or 16-bit cell, or 32-bit character) is all missing.
static void set_onlymiss_masks()
{
    onlymissmat_size = (char_cells + nc32 + (nc16 + 1) / 2 + 31) / 32;
    if (onlymissmat_size < 1) onlymissmat_size = 1;
    onlymissmat = sch_zalloc<uint32_t*>(hinod);
    for (int x = 0; x < hinod; ++x) onlymissmat[x] = sch_zalloc<uint32_t>(onlymissmat_size);
    onlymiss_skip_division = sch_zalloc<uint64_t>(static_cast<uint64_t>(hinod) + onlymissmat_size);
    for (int t = 0; t < ntax; ++t) {
        uint32_t* m = onlymissmat[t];
        const uint32_t* cells = pem[t].down;
        for (int k = 0; k < nc8; ++k)
            if (cells[k] == 0xffffffffu) m[k >> 5] |= 1u << (k & 31);
        // Two 16-bit characters share a word, and the bit is set only when both halves are all
        // ones. With nc8 = 30, i = 2 is bit 32, which is bit 0 of m[1].
        for (int i = 0; i < (nc16 + 1) / 2; ++i)
            if (cells[nc8 + i] == 0xffffffffu) m[(nc8 + i) >> 5] |= 1u << ((nc8 + i) & 31);
        for (int i = 0; i < nc32; ++i) {
            // Bits are numbered without gaps while these characters are read from type32shift, so
            // bit number and cell index may differ. With nc8 = 30 and nc16 = 5 the first one takes
            // bit 33.
            int bitno = nc8 + (nc16 + 1) / 2 + i;
            if (cells[type32shift + i] == 0xffffffffu) m[bitno >> 5] |= 1u << (bitno & 31);
        }
    }
}

static void alloc_clusters(bool filters)
{
    count_clusters();
    clustersize_alloc = clustersize;
    clusmat = sch_zalloc<node_cluster_rec>(maxclustnum);
    int cells = cell_stride ? cell_stride : 2;
    int n16 = (nc16 + 1) / 2 + 1, n32 = nc32 + 1, n8 = nc8 + 1;
    for (int k = 0; k < maxclustnum; ++k) {
        node_cluster_rec& r = clusmat[k];
        r.members = sch_zalloc<int16_t>(clustersize + 17);
        r.root_members = r.members;
        r.union_cells = sch_zalloc<uint32_t>(cells);
        r.saved_union = sch_zalloc<uint32_t>(cells);
        r.first_changed = 2000000000;
        r.and_first = 2000000000;
        if (filters) {
            r.skip_cells = sch_zalloc<uint32_t>(onlymissmat_size);
            r.isect_cells = sch_zalloc<uint32_t>(cells);
            r.saved_isect = sch_zalloc<uint32_t>(cells);
            r.isect_exact = sch_zalloc<uint8_t>(n8);
            r.isect_exact16 = sch_zalloc<uint8_t>(n16);
            r.isect_exact32 = sch_zalloc<uint8_t>(n32);
            r.union_exact = sch_zalloc<uint8_t>(n8);
            r.union_exact16 = sch_zalloc<uint8_t>(n16);
            r.union_exact32 = sch_zalloc<uint8_t>(n32);
        }
        if (num_sankoff_chars) {
            r.san_vectors = cost_vector_array();
            r.saved_san_vectors = cost_vector_array();
        }
    }
    if (filters) {
        and_filter = sch_zalloc<uint32_t>(nc8 + 1);
        safe_and_filter = sch_zalloc<uint32_t>(nc8 + 1);
        and_list = sch_zalloc<uint32_t>(cells + nc16 + nc32 + 1);
        safe_and_list = sch_zalloc<uint32_t>(cells + nc16 + nc32 + 1);
        alloc_and_ord_list();
    }
}

static void pack_continuous()
{
    contmat = sch_zalloc<cont_node_rec>(2 * ntax);
    contcodes = sch_zalloc<cont_search_rec>(num_cont);
    for (int x = 0; x < 2 * ntax - 1; ++x) {
        contmat[x].down_iv = sch_zalloc<uint32_t>(num_cont);
        contmat[x].up_iv = sch_zalloc<uint32_t>(num_cont);
        // Terminals get no final_iv, so it must not be read for nodes below ntax.
        if (x >= ntax) contmat[x].final_iv = sch_zalloc<uint32_t>(num_cont);
    }
    int j = 0;
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        if (!r.cont || !r.active || !r.weight || r.type == LANDMARK_TYPE) continue;
        // A character whose contmin equals its contmax adds the same length to every tree and gets
        // no record, except in a sector run, where it is kept.
        bool informative = slave_running_a_sector || r.contmin != r.contmax;
        if (!informative) {
            // Its constant homoplasy still belongs to its weighting set, so it goes to
            // basehomo_full. prepare_weighting_sets clears that field and fills
            // xdozolf_isinset_true, so it has to run before this.
            if (!ss_recurse_level && xdozolf_stat && dozolf && xdozolf_isinset_true && xdozolf_isinset_true[c] >= 0)
                xdozolf_setlist[xdozolf_isinset_true[c]].basehomo_full += r.contmin * r.weight;
            continue;
        }
        if (j >= num_cont) break;
        for (int t = 0; t < ntax; ++t) contmat[t].down_iv[j] = matrix4[backfrompack[t]][c];
        cont_search_rec& s = contcodes[j];
        s.set_code = 0;
        if (xdozolf_stat && dozolf) {
            // These are the codes fits_from_counts reads: 0x10000001 asks for linear weighting,
            // 0x30000000 plus a set number for that set. A character with both ends in the set, as
            // the second test overwrites the first.
            if (xdozolf_fixwt_user && xdozolf_fixwt_user[c]) s.set_code = 0x10000001;
            if (xdozolf_isinset_true && xdozolf_isinset_true[c] >= 0) s.set_code = 0x30000000 + xdozolf_isinset_true[c];
        }
        s.weight = r.weight;
        // Lengths are kept in thousandths. The small addition keeps truncation from losing a unit:
        // a contmin of 1.234 whose product falls just under 1234 still gives 1234.
        s.min_len = static_cast<int32_t>((r.contmin + 0.00001) * 1000);
        s.extra_len = slave_running_a_sector || ss_recurse_level ? r.extra : r.extra * 1000;
        s.k = konk;
        s.factor = 1.0;
        if (multik_is_on) charcode_concavity(c, &s.k, &s.factor);
        ++j;
    }
    for (int k = 0; k < maxclustnum; ++k) {
        clusmat[k].cont_ivs = sch_zalloc<uint32_t>(num_cont);
        clusmat[k].saved_cont_ivs = sch_zalloc<uint32_t>(num_cont);
    }
}

static void asymmetric_tables()
{
    int s = num_sankoff_chars;
    numasym16 = numasym32 = 0;
    asymlist16 = sch_zalloc<short>(ncsan16 + 1);
    asymlist32 = sch_zalloc<short>(ncsan32 + 1);
    for (int j = 0; j < ncsan16; ++j)
        if (indcc[sankoff_record(j)].asymmetric) asymlist16[numasym16++] = static_cast<short>(j);
    // The stored index counts within the 32-bit group, not over all step-matrix characters. With
    // ncsan16 = 3, the character behind sankoff_record(4) is listed as 1.
    for (int j = 0; j < ncsan32; ++j)
        if (indcc[sankoff_record(ncsan16 + j)].asymmetric) asymlist32[numasym32++] = static_cast<short>(j);
    cliclalist = sch_zalloc<short>(hinod);
    lookdn_cost = sch_zalloc<int32_t>(hinod);
    lookup_cost = sch_zalloc<int32_t>(hinod);
    if (dozolf || track_asym_indcosts) {
        if (track_asym_indcosts) {
            presplitsteps = sch_zalloc<int32_t>(s + 1);
            true_diffp = sch_zalloc<int32_t>(s + 1);
            true_fitdiffp = sch_zalloc<double>(s + 1);
        }
        numpistbas = sch_zalloc<int32_t>(s + 1);
        numpistclust = sch_zalloc<int32_t>(static_cast<uint64_t>(maxclustnum) * (s + 1));
        lookdn_indcost = sch_zalloc<int32_t*>(hinod);
        lookup_indcost = sch_zalloc<int32_t*>(hinod);
        for (int x = 0; x < hinod; ++x) {
            lookdn_indcost[x] = sch_zalloc<int32_t>(s + 1);
            lookup_indcost[x] = sch_zalloc<int32_t>(s + 1);
        }
    }
    root_change_cost = sch_zalloc<double>(hinod);
    cluster_root_change_cost = sch_zalloc<double>(maxclustnum);
}

static void fusing_tables()
{
    int H = hinod, T = packed_chars_alloc, V = num_cont;
    // The down passes write through fuse_steps, which starts on set a. They sum a node's entry
    // from its two children, so the terminals' entries have to stay at zero.
    fuse_steps_a = sch_zalloc<int32_t>(H);
    fuse_steps_b = sch_zalloc<int32_t>(H);
    fuse_steps = fuse_steps_a;
    disable_tfusing = 0;
    fuse_indsteps_a = fuse_indsteps_b = fuse_indsteps = nullptr;
    if (dozolf) {
        // Each of two tables takes 2 * T bytes of counts and 8 bytes of pointer per row. With T =
        // 1000, H = 199 and V = 0 this asks for 2008 * 199 * 2 + 16 = 799200 bytes.
        uint64_t need = ((2ull * T + 8) * H + 4ull * V) * 2 + 16;
        // Too little memory is not fatal: the pointers stay null and disable_tfusing is set.
        // dodn_zolf_for_fusing indexes fuse_indsteps without testing it, so weighted fusing must
        // not be started then.
        if (vailram() <= need) {
            disable_tfusing = 1;
            warnem("Tree-fusing under implied weights uses a lot of RAM\nNot enough RAM is available: tree-fusing "
                   "will be disabled!");
        } else {
            fuse_indsteps_a = sch_zalloc<uint16_t*>(H);
            fuse_indsteps_b = sch_zalloc<uint16_t*>(H);
            for (int x = 0; x < H; ++x) {
                fuse_indsteps_a[x] = sch_zalloc<uint16_t>(T);
                fuse_indsteps_b[x] = sch_zalloc<uint16_t>(T);
            }
            fuse_indsteps = fuse_indsteps_a;
        }
    }
    contfuse_steps_a = contfuse_steps_b = contfuse_steps = nullptr;
    contfuse_indsteps_a = contfuse_indsteps_b = contfuse_indsteps = nullptr;
    if (V) {
        contfuse_steps_a = sch_zalloc<double>(H);
        contfuse_steps_b = sch_zalloc<double>(H);
        contfuse_steps = contfuse_steps_a;
        if (dozolf && !disable_tfusing) {
            contfuse_indsteps_a = sch_zalloc<int32_t*>(H);
            contfuse_indsteps_b = sch_zalloc<int32_t*>(H);
            for (int x = 0; x < H; ++x) {
                contfuse_indsteps_a[x] = sch_zalloc<int32_t>(V);
                contfuse_indsteps_b[x] = sch_zalloc<int32_t>(V);
            }
            contfuse_indsteps = contfuse_indsteps_a;
        }
    }
}

// Builds typed pointers into the blocks that pem already names. No cells are copied, so a view
// goes stale once the pem pointer behind it changes, and this has to run again.
void set_xpems()
{
    auto view16 = [](const uint32_t* p, int shift) {
        // The shift counts 32-bit words and is applied before the cast, so nc8 = 10 puts the view
        // 40 bytes in. A null block, such as extra without asymmetric characters, stays null
        // instead of becoming a small bad address.
        return p ? reinterpret_cast<uint16_t*>(const_cast<uint32_t*>(p) + shift) : nullptr;
    };
    for (int x = 0; x < hinod; ++x) {
        const node_sets_rec& p = pem[x];
        if (spem16) spem16[x] = {view16(p.down, nc8), view16(p.final, nc8), view16(p.down_union, nc8),
                                 view16(p.up, nc8), view16(p.extra, nc8)};
        auto at = [](uint32_t* q, int shift) { return q ? q + shift : nullptr; };
        if (xpem32) xpem32[x] = {at(p.down, type32shift), at(p.final, type32shift), at(p.down_union, type32shift),
                                 at(p.up, type32shift), at(p.extra, type32shift)};
        if (spemsan16)
            spemsan16[x] = {view16(p.down, san16shift), view16(p.final, san16shift), view16(p.down_union, san16shift),
                            view16(p.up, san16shift), view16(p.extra, san16shift)};
        if (xpemsan32) xpemsan32[x] = {at(p.down, san32shift), at(p.final, san32shift), at(p.down_union, san32shift),
                                       at(p.up, san32shift), at(p.extra, san32shift)};
    }
}

void final_search_mem()
{
    int N = ntax, H = hinod;
    bool asym = have_asymmetric != 0;
    // Terminals get only up and, with asymmetric characters, extra. Their down cells must already
    // be set, since the masks further on read them.
    for (int t = 0; t < N; ++t) {
        pembas[t].up = sch_cells_block();
        if (asym) pembas[t].extra = sch_cells_block();
    }
    for (int x = N; x < H; ++x) {
        pembas[x].down = sch_cells_block();
        pembas[x].final = sch_cells_block();
        pembas[x].down_union = sch_cells_block();
        pembas[x].up = sch_cells_block();
        if (asym) pembas[x].extra = sch_cells_block();
    }
    if (num_sankoff_chars) {
        for (int t = 0; t < N; ++t) {
            costmat[t].branch_costs = cost_vector_array();
            if (asym) costmat[t].extra_costs = cost_vector_array();
        }
        for (int x = N; x < H; ++x) {
            costmat[x].down_costs = cost_vector_array();
            costmat[x].final_costs = cost_vector_array();
            costmat[x].branch_costs = cost_vector_array();
            if (asym) costmat[x].extra_costs = cost_vector_array();
        }
    }
    pem = sch_zalloc<node_sets_rec>(H);
    // pem takes the addresses, not the cells, so both tables name the same blocks until one of
    // them is changed. The copy must follow the loops above, or pem would miss their pointers.
    memcpy(pem, pembas, static_cast<size_t>(H) * sizeof(node_sets_rec));
    wkcostmat = nullptr;
    if (num_sankoff_chars) {
        wkcostmat = sch_zalloc<cost_vectors_rec>(H);
        memcpy(wkcostmat, costmat, static_cast<size_t>(H) * sizeof(cost_vectors_rec));
    }
    pack_constraints();
    spem16 = spemsan16 = nullptr;
    xpem32 = xpemsan32 = nullptr;
    if (have_unpacked) {
        if (nc16) spem16 = sch_zalloc<node_sets16_rec>(H);
        if (nc32) xpem32 = sch_zalloc<node_sets_rec>(H);
        if (ncsan16) spemsan16 = sch_zalloc<node_sets16_rec>(H);
        if (ncsan32) xpemsan32 = sch_zalloc<node_sets_rec>(H);
        set_xpems();
    }
    short** scratch16[] = {&cladsz, &rootlist, &deslist, &reoplist, &reoppath, &tnodsize, &bufnodsize};
    for (short** a : scratch16) *a = sch_zalloc<short>(H + 1);
    reopmasks = sch_zalloc<uint64_t>(2 * (H + 1));
    gooddest = sch_zalloc<good_dest_rec>(H + 1);
    distoroot = sch_zalloc<short>(H + 1);
    tmptbuf = sch_zalloc<short>(H + 1);
    reroot_path = sch_zalloc<short>(H + 1);
    reroot_other = sch_zalloc<short>(H + 1);
    nodsuprt = sch_zalloc<short>(nodz + 1);
    tmpsuprt = sch_zalloc<short>(nodz + 1);
    xrandseq = sch_zalloc<short>(nodz + 1);
    tbuf_ratss = sch_zalloc<short>(H + 1);
    buf_pinfij = sch_zalloc<short>(H + 1);
    nodzx32bits = sch_zalloc<uint32_t>(H + 1);
    nodzx64bits = sch_zalloc<uint64_t>(H + 1);
    for (int t = 0; t < N; ++t) tnodsize[t] = 1;
    short** cluster16[] = {&isinclu, &buf_isinclu, &nodzin, &old_isinclu, &nuclulist};
    for (short** a : cluster16) *a = sch_zalloc<short>(H + 1);
    bool filters = user_wants_ands && (nc8 || nc16 || nc32);
    if (filters && (num_sankoff_chars || num_cont))
        errmsg("Cannot use intersections/unions with sankoff/continuous characters");
    onlymissmat = nullptr;
    // The masks fix onlymissmat_size, which alloc_clusters uses, and pack_continuous adds arrays
    // to the cluster records, so these three steps keep this order.
    if (filters) set_onlymiss_masks();
    alloc_clusters(filters);
    contmat = nullptr;
    contcodes = nullptr;
    if (num_cont) pack_continuous();
    // Per-record tables hold the records a sector's reduced data may use.
    int R = packed_chars_alloc > totnc ? packed_chars_alloc : totnc;
    onclip_lendiff = sch_zalloc<int32_t>(R + 1);
    contclip_lendiff = sch_zalloc<int32_t>(num_cont + 1);
    onclip_fitdiff = contclip_fitdiff = xdozolf_nufit = xdozolf_contnufit = nullptr;
    if (dozolf) {
        onclip_fitdiff = sch_zalloc<double>(R + 1);
        contclip_fitdiff = sch_zalloc<double>(num_cont + 1);
        if (xdozolf_numpacksets) {
            xdozolf_nufit = sch_zalloc<double>(R + 1);
            xdozolf_contnufit = sch_zalloc<double>(num_cont + 1);
        }
    }
    if (asym) asymmetric_tables();
    else if (num_sankoff_chars && dozolf) {
        numpistbas = sch_zalloc<int32_t>(num_sankoff_chars + 1);
        root_change_cost = sch_zalloc<double>(H);
        cluster_root_change_cost = sch_zalloc<double>(maxclustnum);
    }
    numpist = numpistbas;
    // Comes last so that its memory test sees what the other buffers have left.
    fusing_tables();
}

// Node records for the reduced data of sectors of up to sectsch_priv_bufsize
// terminals, apart from the whole tree's, and the counters kept around a
// sector made incrementally.
void get_sectsch_priv_buf()
{
    int n = sectsch_priv_bufsize;
    // Rounds up to an even count with one or two cells to spare: 7 becomes 8 and 8 becomes 10.
    int cells = (packed_cells_alloc + 2) & ~1;
    bool asym = have_asymmetric != 0;
    sectsch_priv_buf = sch_alloc<node_sets_rec>(2 * n);
    for (int x = 0; x < 2 * n; ++x)
        sectsch_priv_buf[x] = {sch_zalloc<uint32_t>(cells), sch_zalloc<uint32_t>(cells), sch_zalloc<uint32_t>(cells),
                               sch_zalloc<uint32_t>(cells), asym ? sch_zalloc<uint32_t>(cells) : nullptr};
    if (dozolf) {
        secsch_bupiste_all = sch_zalloc<int32_t>(packed_chars_alloc + 1);
        secsch_bupiste_out = sch_zalloc<int32_t>(packed_chars_alloc + 1);
    }
}

void search_memory_warning()
{
    sectsch_priv_bufsize = 0;
    sectsch_priv_buf = nullptr;
    secsch_bupiste_all = secsch_bupiste_out = nullptr;
    uint64_t S = gotopack ? static_cast<uint64_t>(losegis() - reinterpret_cast<char*>(gotopack)) : 0;
    // The largest sector whose node records fit the free memory, keeping a
    // twentieth of the search memory free.
    if (use_sectsch_priv_buf && (nc8 || nc16 || nc32) && !num_sankoff_chars && nt >= 20) {
        uint64_t A = vailram();
        // The values are unsigned, so the test keeps the subtraction from wrapping when less than
        // the reserve is free.
        uint64_t lim = A > 5 * S / 100 ? A - 5 * S / 100 : 0;
        // Starts at half the terminals and drops a fifth each round. With nt = 100 it tries 50,
        // 40, 32, 25, 20, 16 and 12, then gives up with the size still zero.
        for (uint64_t n = static_cast<uint64_t>(nt) / 2;; n = n * 80 / 100) {
            // Four blocks of four-byte cells for each of 2 * n nodes make the 32 bytes per cell.
            if (n * static_cast<uint64_t>(packed_cells_alloc) * 32 + 16 * n < lim) {
                sectsch_priv_bufsize = static_cast<int>(n);
                break;
            }
            if (n * 80 <= 999) break;
        }
        if (sectsch_priv_bufsize) get_sectsch_priv_buf();
    }
    if (!allow_extra_sch_mem) return;
    // Read again because the sector buffer may just have taken some. A zero S warns at once,
    // before the division.
    uint64_t A = vailram();
    if (!S || A * 100 / S < 5)
        warnem("Free memory is low (below 5%% of search memory).\nYou may run out of memory during the search.\n");
}
