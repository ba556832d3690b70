// The scripting expressions of the likelihood calculations: "lik", "mklik",
// "fixlik", "implik", "simplik", "mplik" and "smplik". Each reads its
// brackets and tree number here and hands the calculation to its model's
// file; a name not registered here answers that it is not available.
#include "criteria/lik.h"
#include "script/expr.h"
#include "script/iexpr.h"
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

void likelihood_expressions()
{
    static const expression_rec rows[] = {
        {"lik", lik_x},
        {nullptr, nullptr},
    };
    add_expressions(rows);
}
