// "best": keeps the trees in memory within a score limit, then filters them
// by constraints and duplicates as "unique" does (trees/choose.cpp).
#include "optim/best.h"
#include "data/data.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/choose.h"
#include "trees/treebuf.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

// A score as the data show them: whole steps unless weights, landmarks or
// continuous characters make fractions.
static const char* score_format()
{
    if (dozolf) return "%f";
    if (!actlandnc && !num_continuous_chars) return "%.0f";
    return actlandnc ? "%.5f" : "%.3f";
}

void bestcom()
{
    notreeerror();
    optmem();
    bool collapse = false, over = false;
    int mode = 0;
    double limit = 0;
    for (;;) {
        int c = peep();
        if (c == '*') collapse = true;
        else if (c == '-') over = true;
        else if (c == '[') mode = 1;
        else if (c == ']') mode = -1;
        else if (isdigit(c)) {
            limit = gtdouble();
            continue;
        } else {
            break;
        }
        gtnb();
    }
    refuse_words_left();
    if (mode && !consttag) errmsg("No constraints defined");
    // the condensing may refuse: ask before any tree is dropped
    if (collapse) condense_precheck(mode);
    // the condensing may build search memory in the arena: the flags stay outside it
    std::vector<double> score(static_cast<size_t>(trees_in_mem) + 1);
    std::vector<signed char> keep(static_cast<size_t>(trees_in_mem) + 1, 1);
    double best = 4294967295.0, worst = 0;
    for (int t = trees_in_mem - 1; t >= 0; --t) {
        dildit(trees_in_mem - t, trees_in_mem, "Optimizing");
        score[t] = packdownpass(mem_tree[t]);
        if (score[t] < best) best = score[t];
        if (score[t] > worst) worst = score[t];
    }
    erdil();
    // fractional scores get a guard: a tree exactly at the limit stays whatever
    // the rounding of its sum
    double guard = dozolf || actlandnc || num_continuous_chars ? 1e-8 : 0;
    for (int t = 0; t < trees_in_mem; ++t)
        keep[t] = over ? score[t] >= limit - guard : score[t] - limit <= best + guard;
    effect_tree_choice(keep.data());
    for (int t = 0; t < trees_in_mem; ++t) keep[t] = 1;
    filter_by_constraints(keep.data(), mode);
    if (collapse) condense_kept(keep, mode);
    remove_duplicates(keep.data());
    const char* format = score_format();
    char number[64];
    tojoinem(intvert(trees_in_mem), " trees retained (score ");
    if (over) {
        snprintf(number, sizeof number, format, limit);
        tojoinem("over ", number, ")");
    } else {
        snprintf(number, sizeof number, format, best);
        tojoinem(number);
        if (limit != 0) {
            snprintf(number, sizeof number, format, best + limit < worst ? best + limit : worst);
            tojoinem("-", number);
        }
        tojoinem(")");
    }
    constraint_note(mode);
    spewout();
}
