// "combine": a loop over every combination of min to max elements out of X,
// or every permutation of X elements, written into an array before each run
// of the block. The levels it shares with "iterrecs" and "travtree" are
// script/recslevels.cpp; the block runs through the shell's runner.
#include "script/combine.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/recslevels.h"
#include "script/vars.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/tokens.h"
#include <utility>

constexpr int COMBINE_BLOCK = 3;          // the runner's kind, and the first byte of the stored block

void perminit(int n)
{
    int level = curse_recs_level;
    curse_recs_perm[level] = recs_take<int>(n + 1);
    curse_recs_poly[level] = recs_take<int>(n + 1);
}

// The permutation of the digits in force, from the identity list (1..X, 0).
void buildperm(const int* identity)
{
    int level = curse_recs_level;
    int n = curse_recs_plen[level];
    int* perm = curse_recs_perm[level];
    const int* poly = curse_recs_poly[level];
    for (int i = 0; i <= n; ++i) perm[i] = identity[i];
    for (int i = 0; i + 1 < n; ++i)
        if (poly[i] > 0) std::swap(perm[i], perm[i + poly[i]]);
}

// The digits as an odometer whose last digit moves fastest: digit i counts
// from 0 to X-1-i. Nonzero while permutations remain.
int permtick()
{
    int level = curse_recs_level;
    int* poly = curse_recs_poly[level];
    int base = 2;
    for (int pos = curse_recs_plen[level] - 2; pos >= 0; --pos, ++base) {
        if (++poly[pos] < base) return 1;
        poly[pos] = 0;
    }
    return 0;
}

// Writes a combination into the array of the level in force and runs the block.
static void run_combination(const int* chosen, int size)
{
    int first = curse_recs_varstart[curse_recs_level];
    listsize = size - 1;
    for (int i = 0; i < size; ++i) putvar(first + i, chosen[i]);
    fake_cmd_loop_allrecons(COMBINE_BLOCK);
}

void walk_combinations(int* chosen, int x, int min, int max, void (*visit)(const int* chosen, int size))
{
    if (min == 1 && max == 1) {
        for (int i = 0; i < x && gkeep_reconstructing; ++i) {
            chosen[0] = i;
            visit(chosen, 1);
        }
        return;
    }
    int p = 0, v = 0;
    for (;;) {
        chosen[p] = v;
        if (p + 1 >= min) visit(chosen, p + 1);
        bool full = p + 1 >= max;
        int q = full ? p : p + 1;
        if (v == x - 1 && (full || p)) {
            q = p - 1;
            v = chosen[p - 1];
        }
        if (++v >= x || !gkeep_reconstructing) return;
        p = q;
    }
}

static void walk_permutations(int x, int first)
{
    int* identity = recs_take<int>(x + 1);
    for (int i = 0; i < x; ++i) identity[i] = i + 1;
    int level = curse_recs_level;
    curse_recs_plen[level] = x;
    perminit(x);
    do {
        buildperm(identity);
        const int* perm = curse_recs_perm[level];
        for (int k = 0; k < x; ++k) putvar(first + k, perm[k] - 1);
        fake_cmd_loop_allrecons(COMBINE_BLOCK);
    } while (permtick() && gkeep_reconstructing);
}

void combinecom()
{
    script_checks();
    int input_level = giveme_curproc_level();
    if (recs_limit_form("combinations")) return;
    int x = imacnu();
    bool permute = false;
    int min = 0, max = 0;
    if (peep() == '*') {
        gtnb();
        permute = true;
        if (peep() == '/') errmsg("Unexpected symbol in options for \"combine\"");
        if (x < 1) errmsg("Number of elements must be 1 or more");
    } else {
        min = imacnu();
        max = min;
        if (peep() == '/') {
            gtnb();
            max = imacnu();
        }
        if (min > max) std::swap(min, max);
    }
    int level = open_recs_level();
    int first = read_recs_target(permute ? x : max, "Command \"combine\" can't\nuse specified variable; it");
    // no sequence is shorter than one element: sizes below 1 count as 1, and
    // a largest size below 1 never runs the block
    if (min < 1) min = 1;
    int* chosen = permute || max < 1 ? nullptr : recs_take<int>(max);
    copy_recs_block(level, COMBINE_BLOCK,
                    {"combine", "endcomb", "Cannot nest \"combine\" (change mxproc)", "expecting \"endcomb\""},
                    input_level);
    curse_recs_varstart[level] = first;
    gkeep_reconstructing = 1;
    if (permute) walk_permutations(x, first);
    else if (x >= 1 && max >= 1) walk_combinations(chosen, x, min, max, run_combination);
    close_recs_level(level);
}
