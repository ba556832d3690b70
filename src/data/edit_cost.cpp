// The edit cost between the sequences of two taxa over the active DNA or
// protein characters: a Needleman-Wunsch alignment with the given costs in the
// name matcher's engine, or half the gap columns of one optimal alignment.
#include "data/edit_cost.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/typo.h"
#include "shell/util.h"

// The sequence of taxon t over the active characters, after a sentinel:
// every cell but those holding exactly the gap code.
static uint32_t* taxon_sequence(int t, uint32_t gap, int* length)
{
    uint32_t* seq = lo_alloc<uint32_t>(static_cast<uint32_t>(nc + 1));
    int n = 0;
    seq[n++] = 1;
    for (int c = 0; c < nc; ++c) {
        if (!charcodes[c].active) continue;
        uint32_t cell = cellof(t, c);
        if (cell != gap) seq[n++] = cell;
    }
    *length = n;
    return seq;
}

// Half the gap columns of one optimal alignment, traced back from the last
// cell; ties go to gaps unless a draw of the program's generator is 0.
static int half_gap_columns(nw_cell_rec** m, int la, int lb)
{
    int gaps = 0;
    for (int j = la - 1, i = lb - 1; j >= 0 && i >= 0;) {
        const nw_cell_rec& c = m[j][i];
        int32_t v = c.best;
        if (v == c.diagonal) {
            bool to_gap = v == c.gap_in_first && riduda_rand() != 0;
            if (!to_gap && v == c.gap_in_second) to_gap = riduda_rand() != 0;
            if (!to_gap) {
                --j;
                --i;
                continue;
            }
        }
        ++gaps;
        if (v != c.gap_in_first) --j;
        else if (v == c.gap_in_second && riduda_rand() != 0) --j;
        else --i;
    }
    return gaps / 2;
}

int needwunsch_edit_cost(int ta, int tb, int gaps_only, int sub, int gap_open, int gap_ext)
{
    nodaterror("calculating edit costs");
    uint32_t gap = 0;
    bool first = true;
    for (int c = 0; c < nc; ++c) {
        if (!charcodes[c].active) continue;
        int type = charcodes[c].type;
        if (type != DNA_TYPE && type != PROTEIN_TYPE) errmsg("Edit cost is valid only for DNA/PROT data");
        if (first) gap = type == DNA_TYPE ? 16u : 1u << 21;
        first = false;
    }
    nw_cell_rec** cellcost_was = cellcost;
    int side_was = cellcost_side;
    char* mark = losegis();
    int la, lb;
    uint32_t* a = taxon_sequence(ta, gap, &la);
    uint32_t* b = taxon_sequence(tb, gap, &lb);
    suscost = sub;
    gapcost = gap_open;
    gapextcost = gap_ext;
    int result = 0;
    if (la > 1 || lb > 1) {
        alloc_needwunsch_mem(la, lb);
        auto agree = [a, b](int j, int i) { return (a[j] & b[i]) != 0; };
        int32_t cost = align(cellcost, la, lb, agree, 1, 0);
        result = gaps_only ? half_gap_columns(cellcost, la, lb) : cost;
    }
    loset(mark);
    cellcost = cellcost_was;
    cellcost_side = side_was;
    return result;
}
