// Approximate matching of names by edit distance: tolerance of typing errors
// in command words and names, similarity scores of names, and the alignment
// engine they share with the edit cost between two taxa (data/edit_cost.h).
#pragma once
#include "shell/shell_state.h"
#include <algorithm>
#include <cstdint>

struct nw_cell_rec {
    int32_t gap_in_first;                 // last column: a character of the second string against a gap
    int32_t diagonal;                     // last column: the two characters paired
    int32_t gap_in_second;                // last column: a character of the first string against a gap
    int32_t best;                         // the smallest of the three
};

void alloc_needwunsch_mem(int a, int b);
void free_needwunsch_mem();
double needwunsch_cmp(const char* a, const char* b, const char* end_a, const char* end_b, double limit);
int needwunsch_typo(const char* typed, const char* name, const char* kind);

constexpr int32_t NW_IMPOSSIBLE = 10000000;  // an alignment that cannot be
constexpr int32_t NW_ROWMIN_START = 100000000;

// Fills m for a first sequence of la residues against a second of lb, where
// agree(j, i) tells whether residue j of the first matches residue i of the
// second, and returns the cost of the last cell; or -1 when a positive limit
// shows that the similarity (with divisor d) can no longer reach
// name_match_limit.
template <class Agree>
int32_t align(nw_cell_rec** m, int la, int lb, Agree agree, double d, double limit)
{
    for (int i = 0; i < lb; ++i) {
        int32_t rowmin = NW_ROWMIN_START;
        for (int j = 0; j < la; ++j) {
            nw_cell_rec& c = m[j][i];
            if (!i && !j) {
                c.gap_in_first = c.gap_in_second = NW_IMPOSSIBLE;
                c.diagonal = c.best = agree(0, 0) ? 0 : 1;
            } else {
                if (!i) {
                    c.gap_in_first = NW_IMPOSSIBLE;
                } else {
                    const nw_cell_rec& p = m[j][i - 1];
                    c.gap_in_first = p.best + (p.best == p.gap_in_first ? gapextcost : gapcost);
                }
                if (!j) {
                    c.gap_in_second = NW_IMPOSSIBLE;
                } else {
                    const nw_cell_rec& p = m[j - 1][i];
                    c.gap_in_second = p.best + (p.best == p.gap_in_second ? gapextcost : gapcost);
                }
                if (!i || !j) c.diagonal = NW_IMPOSSIBLE;
                else c.diagonal = m[j - 1][i - 1].best + (agree(j, i) ? 0 : suscost);
                c.best = std::min({c.gap_in_first, c.diagonal, c.gap_in_second});
            }
            rowmin = std::min(rowmin, c.best);
        }
        if (limit > 0 && 1.0 - rowmin / d < name_match_limit) return -1;
    }
    return m[la - 1][lb - 1].best;
}
