// Reduced data of a sector. The reduced data keep the layout of the full
// packed data (the same cells, records and checkers), so every routine of
// the engine runs on a sector unchanged; what changes is the number of
// terminals, the node records (fresh buffers from the low end of the arena,
// which the sector code gives back by its mark) and the steps left out: the
// reduced score counts the steps inside the sector only, and under implied
// weighting each character carries its steps outside the sector.
#include "search/pack/sector_data.h"
#include "data/data.h"
#include "search/pack/checkers.h"
#include "search/pack/evaluate.h"
#include "search/pack/schalloc.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "optim/weights.h"
#include "shell/errors.h"
#include <cstring>

namespace {

// The full packed data while a sector's data are in force.
struct full_pack_state_rec {
    int ntax, hinod, step_lag, user_wants_ands, clustersize, maxclustnum, have_asymmetric;
    unsigned char sch_ands_on;
    double continuous_step_lag;
    node_sets_rec* pem;
    cost_vectors_rec* wkcostmat;
    cont_node_rec* contmat;
    search_char_rec* indcc;
    cont_search_rec* contcodes;
};

uint32_t* cells() { return sch_zalloc<uint32_t>(cell_stride ? cell_stride : 2); }

uint16_t** cost_vectors()
{
    uint16_t** v = sch_zalloc<uint16_t*>(num_sankoff_chars);
    for (int j = 0; j < num_sankoff_chars; ++j) {
        int n = indcc[sankoff_record(j)].num_states;
        v[j] = sch_zalloc<uint16_t>(n > 0 ? n : 1);
    }
    return v;
}

}  // namespace

#define SECTOR_DATA_FILE_STATE(X, A) \
    X(data, full_pack_state_rec, saved, {})   /* the full packed data while a sector's are in force */
VUK_FILE_STATE(SECTOR_DATA_FILE_STATE)

void debuf_reduced_data(int mode)
{
    if (!mode) {
        saved = {ntax, hinod, step_lag, user_wants_ands, clustersize, maxclustnum, have_asymmetric,
                 sch_ands_on, continuous_step_lag, pem, wkcostmat, contmat, indcc, contcodes};
        full_pack_saved = 1;
        return;
    }
    if (mode == 2 || !full_pack_saved) {
        full_pack_saved = 0;
        return;
    }
    full_pack_saved = 0;
    ntax = saved.ntax;
    hinod = saved.hinod;
    step_lag = saved.step_lag;
    user_wants_ands = saved.user_wants_ands;
    clustersize = saved.clustersize;
    maxclustnum = saved.maxclustnum;
    have_asymmetric = saved.have_asymmetric;
    sch_ands_on = saved.sch_ands_on;
    continuous_step_lag = saved.continuous_step_lag;
    pem = saved.pem;
    wkcostmat = saved.wkcostmat;
    contmat = saved.contmat;
    indcc = saved.indcc;
    contcodes = saved.contcodes;
    set_score_checkers();
    set_xpems();
}

int pack_reduced_data(int n)
{
    if (2 * n - 1 > hinod) myerr("Sector of %i terminals is too large for a tree of %i taxa", n, ntax);
    debuf_reduced_data(0);
    int H = 2 * n - 1;
    bool asym = have_asymmetric != 0;
    // New node records; the terminals take the sets their nodes hold now.
    node_sets_rec* np = sch_zalloc<node_sets_rec>(H);
    for (int x = 0; x < H; ++x) {
        np[x] = {cells(), cells(), cells(), cells(), asym ? cells() : nullptr};
        if (x < n) memcpy(np[x].down, pem[sectonod[x]].down, static_cast<size_t>(cell_stride ? cell_stride : 2) * 4);
    }
    cost_vectors_rec* ncv = nullptr;
    if (num_sankoff_chars) {
        ncv = sch_zalloc<cost_vectors_rec>(H);
        for (int x = 0; x < H; ++x) {
            ncv[x] = {cost_vectors(), cost_vectors(), cost_vectors(), asym ? cost_vectors() : nullptr};
            if (x >= n) continue;
            for (int j = 0; j < num_sankoff_chars; ++j)
                memcpy(ncv[x].down_costs[j], wkcostmat[sectonod[x]].down_costs[j],
                       static_cast<size_t>(indcc[sankoff_record(j)].num_states) * 2);
        }
    }
    cont_node_rec* nm = nullptr;
    cont_search_rec* ncodes = contcodes;
    if (num_cont) {
        nm = sch_zalloc<cont_node_rec>(H + 1);
        for (int x = 0; x < H; ++x) {
            nm[x] = {sch_zalloc<uint32_t>(num_cont), sch_zalloc<uint32_t>(num_cont), sch_zalloc<uint32_t>(num_cont)};
            if (x < n) memcpy(nm[x].down_iv, contmat[sectonod[x]].down_iv, static_cast<size_t>(num_cont) * 4);
        }
        ncodes = sch_alloc<cont_search_rec>(num_cont);
        memcpy(ncodes, contcodes, static_cast<size_t>(num_cont) * sizeof(cont_search_rec));
    }
    search_char_rec* nrec = sch_alloc<search_char_rec>(totnc + 1);
    memcpy(nrec, indcc, static_cast<size_t>(totnc + 1) * sizeof(search_char_rec));
    // Install: the steps outside the sector are left out of the reduced score.
    ntax = n;
    hinod = H;
    pem = np;
    if (ncv) wkcostmat = ncv;
    if (nm) contmat = nm;
    contcodes = ncodes;
    indcc = nrec;
    step_lag = 0;
    continuous_step_lag = 0;
    user_wants_ands = 0;
    sch_ands_on = 0;
    // The node clusters keep the size of the full data: a smaller tree never
    // needs more clusters than the buffers hold.
    set_xpems();
    set_score_checkers();
    return 1;
}

void settle_outside_steps(const int32_t* counts, const int32_t* lengths, short* tree)
{
    if (!dozolf) return;
    schoptimize(tree, 1);
    for (int i = 0; i < totnc; ++i) indcc[i].extra_steps += counts[i] - indcc[i].steps;
    for (int j = 0; j < num_cont; ++j) contcodes[j].extra_len += lengths[j] - contcodes[j].len;
}
