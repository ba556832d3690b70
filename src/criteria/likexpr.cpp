// The scripting expressions of the likelihood calculations: "lik", "mklik",
// "fixlik", "implik", "simplik", "mplik" and "smplik". Each reads its
// brackets and tree number here and hands the calculation to its model's
// file; a name not registered here answers that it is not available.
#include "criteria/lik.h"
#include "script/expr.h"
#include "script/iexpr.h"
#include "script/vars.h"
#include "data/data.h"
#include "trees/trees_state.h"
#include "shell/errors.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"

// "[", an integral tree number that names a tree in memory.
static int bracket_tree()
{
    openbra();
    int t = imacnu();
    isatree(t);
    return t;
}

static double lik_x(const char*) { return lik4scripts(bracket_tree()); }

// "[T]" for the models that take the tree alone.
static int tree_in_brackets()
{
    int t = bracket_tree();
    matchbra();
    return t;
}

static double mklik_x(const char*) { return mklik(tree_in_brackets()); }
static double implik_x(const char*) { return implik(tree_in_brackets()); }
static double simplik_x(const char*) { return simplik(tree_in_brackets()); }
static double mplik_x(const char*) { return mplik(tree_in_brackets()); }
static double smplik_x(const char*) { return smplik(tree_in_brackets()); }

// "[T]" (lengths from the tags) or "[T V]", V an array of one value per node
// slot of the tree.
static double fixlik_x(const char*)
{
    int t = bracket_tree();
    int var = -1;
    if (!next_is(']')) {
        var = var_arg();
        int need = mem_tree[t][nt];
        int nd = var_ndims(var);
        if (macprotmod == 2 && nd != 1) errmsg("List of branch lengths must be a 1-dimensional array");
        long room = nd >= 1 ? var_sizes(var)[0] : 1;
        if (room > static_cast<long>(Maxvars) - var) room = static_cast<long>(Maxvars) - var;
        if (room < need)
            errmsg("List of branch lengths must hold at least", intvert(need), "values;\narray given can store only",
                   intvert(room));
    }
    matchbra();
    return fixlik(t, var, nullptr);
}

void likelihood_expressions()
{
    static const expression_rec rows[] = {
        {"lik", lik_x},
        {"mklik", mklik_x},
        {"fixlik", fixlik_x},
        {"implik", implik_x},
        {"simplik", simplik_x},
        {"mplik", mplik_x},
        {"smplik", smplik_x},
        {nullptr, nullptr},
    };
    add_expressions(rows);
}
