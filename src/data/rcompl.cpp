// "rcompl": taxa whose DNA sequences seem stored reverse-complemented. For
// pairs of taxa, block by block, the alignment cost of the two sequences as
// they are is set against the cost with one of them reverse-complemented; the
// taxa that point the same way are grouped and the smaller side is reported.
#include "data/rcompl.h"
#include "data/blocks.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t GAP = 16;              // the gap state of DNA cells

// The complement of each set of the four bases (A 1, G 2, C 4, T 8): A with
// T and G with C exchanged, that is the four bits in reverse order.
struct complement_table {
    uint32_t of[32] = {};
    complement_table()
    {
        for (uint32_t v = 1; v < 16; ++v) of[v] = (v & 1) << 3 | (v & 2) << 1 | (v & 4) >> 1 | (v & 8) >> 3;
    }
};
const complement_table complement;

bool skipped(uint32_t cell) { return cell == MISSING || (cell & GAP); }

// The residues of taxon |t| over first..end-1 (backwards and complemented
// when t is negative), after a sentinel; their number.
int sequence(int t, int first, int end, uint32_t* seq)
{
    int n = 0;
    seq[n++] = 1;
    if (t >= 0) {
        for (int c = first; c < end; ++c)
            if (!skipped(cellof(t, c))) seq[n++] = cellof(t, c);
    } else {
        for (int c = end - 1; c >= first; --c) {
            uint32_t v = cellof(-t, c);
            if (!skipped(v)) seq[n++] = complement.of[v < 32 ? v : 0];
        }
    }
    return n - 1;
}

// The alignment cost with unit costs (a gap column 1, two residues 0 when
// their sets share a state, else 1).
int alignment_cost(const uint32_t* x, int nx, const uint32_t* y, int ny, int* row, int* prev)
{
    for (int i = 0; i <= ny; ++i) prev[i] = i;
    for (int j = 1; j <= nx; ++j) {
        row[0] = j;
        for (int i = 1; i <= ny; ++i) {
            int best = prev[i - 1] + ((x[j] & y[i]) ? 0 : 1);
            if (prev[i] + 1 < best) best = prev[i] + 1;
            if (row[i - 1] + 1 < best) best = row[i - 1] + 1;
            row[i] = best;
        }
        int* t = prev;
        prev = row;
        row = t;
    }
    return prev[ny];
}

}  // namespace

int rev_compl_check(int a, int b, int first, int end, int quick)
{
    int ta = a < 0 ? -a : a, tb = b < 0 ? -b : b;
    if (quick) {
        int bad = 0;
        for (int c = first; c < end; ++c) {
            uint32_t x = cellof(ta, c), y = cellof(tb, c);
            if ((x & GAP) || (y & GAP) || !(x & y)) ++bad;
        }
        if (end > first && bad < 0.333 * (end - first)) return -3;
    }
    char* mark = losegis();
    int len = end - first + 1;
    uint32_t* x = lo_alloc<uint32_t>(static_cast<uint32_t>(len));
    uint32_t* y = lo_alloc<uint32_t>(static_cast<uint32_t>(len));
    int nx = sequence(a, first, end, x), ny = sequence(b, first, end, y);
    int cost = 0;
    if (nx || ny) {
        int* row = lo_alloc<int>(static_cast<uint32_t>(ny + 1));
        int* prev = lo_alloc<int>(static_cast<uint32_t>(ny + 1));
        cost = alignment_cost(x, nx, y, ny, row, prev) - (nx > ny ? nx - ny : ny - nx);
    }
    loset(mark);
    return cost;
}

// Labels each taxon the same way as a reference taxon or opposite to it, and
// reports the smaller side; reported taxa join group (when not negative).
static void check_block(int block, int group, unsigned short* label)
{
    int first, end;
    chars_of_block(block, &first, &end);
    for (int t = 0; t < nt; ++t) label[t] = static_cast<unsigned short>(nodz);
    myp("Checking reverse complement for block %i (chars. %i-%i)...\n", block, first, end - 1);
    char text[64];
    snprintf(text, sizeof text, "Checking block %i", block);
    for (int i = 0; i < nt; ++i) {
        if (label[i] != nodz && label[i] != i) continue;
        dildit(i, nt, text);
        for (int j = i + 1; j < nt; ++j) {
            if (label[j] != nodz) continue;
            int same = rev_compl_check(i, j, first, end, 1);
            if (same == -3) {
                label[i] = static_cast<unsigned short>(i);
                label[j] = static_cast<unsigned short>(i);
                continue;
            }
            double a = same, r = i ? rev_compl_check(-i, j, first, end, 0) : rev_compl_check(i, -j, first, end, 0);
            if (a == 0 || r == 0) ++a, ++r;
            if (a < r && (r - a) / a >= 0.2) {
                label[i] = static_cast<unsigned short>(i);
                label[j] = static_cast<unsigned short>(i);
            } else if (r < a && (a - r) / r >= 0.2) {
                label[i] = static_cast<unsigned short>(i);
                label[j] = static_cast<unsigned short>(nodz + 1 + i);
            }
        }
    }
    erdil();
    int s = 0, o = 0;
    for (int t = 0; t < nt; ++t) {
        if (label[t] < nt) ++s;
        else if (label[t] > nodz) ++o;
    }
    if (!o) {
        spewem("No taxon seems to be reverse-complemented");
        return;
    }
    bool report_same = s < o;
    myp("\nThe following %i taxa seem reverse-complemented:\n    ", report_same ? s : o);
    for (int t = 0; t < nt; ++t) {
        if (report_same ? label[t] >= nt : label[t] <= nodz) continue;
        myp("   %i %s\n    ", t, taxname[t]);
        if (group >= 0) taxgroup[t] |= 1u << group;
    }
    newln();
}

void rcomplcom()
{
    scope_flags_rec* blocks = lo_alloc<scope_flags_rec>(static_cast<uint32_t>(nblocks + 1));
    if (!read_scope(blocks, 0, nblocks + 1, "block", blockname)) blocks[0] = 1;
    int group = -1;
    if (peep() == '>') {
        gtnb();
        group = gtnu();
        if (group < 0 || group > 31) errmsg("Indicate taxon-group, 0-31");
    }
    refuse_words_left();
    if (group >= 0) taxgroupdef |= 1u << group;
    bool any = false;
    for (int b = 1; b <= nblocks; ++b) any = any || blocks[b] > 0;
    if (any) blocks[0] = 0;
    unsigned short* label = lo_alloc<unsigned short>(static_cast<uint32_t>(nt));
    for (int b = 0; b <= nblocks; ++b) {
        if (blocks[b] <= 0) continue;
        int first, end;
        chars_of_block(b, &first, &end);
        bool dna = true;
        for (int c = first; c < end && dna; ++c) dna = charcodes[c].type == DNA_TYPE;
        if (!dna) {
            myp("Block %i does not hold DNA sequences: not checked\n", b);
            continue;
        }
        check_block(b, group, label);
    }
}
