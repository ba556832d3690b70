// Scores, steps, fits and likelihoods for C scripts: score, fit and homoplasy
// of a tree or of one character (polytomies hard or soft), minimum and
// maximum possible steps, implied weights and the cost of homoplasy,
// interpolation in a fit table, numbers of transformations, the flip distance
// and the likelihoods. The evaluations are those of the scripting
// expressions; the settings they switch are put back on every exit.
#include "consensus/compare.h"
#include "criteria/lik.h"
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/library_x.h"
#include "cscript/safemem.h"
#include "cscript/options_input.h"
#include "data/data_state.h"
#include "optim/change.h"
#include "optim/optim_state.h"
#include "optim/weights.h"
#include "optim/zolf.h"
#include "script/iexpr.h"
#include "script/script_state.h"
#include "shell/shell_state.h"
#include "trees/trees_state.h"
#include <cmath>
#include <vector>

// "score", "fit", "homo" and the "soft" forms: tree T [, character C].
static double evaluate(const char* kind, int count, va_list ap, int t)
{
    // The optional arguments are collected before the checks; only one, the character, is
    // accepted.
    std::vector<int> a = optional_numbers(count, ap);
    if (a.size() > 1) script_fail("too many arguments");
    CheckTreeNum(t);
    // A character of -1 asks for the value of the whole tree. The weight-set test below doesn't
    // apply here, since it concerns single characters.
    if (a.empty()) return tree_value_of(kind, t, -1);
    // This has to come before the next line, which uses the number as an index.
    CheckCharNum(a[0]);
    // Without a table of sets, or with a negative entry in it, the character counts as belonging
    // to no set.
    int set = xdozolf_isinset_user ? xdozolf_isinset_user[a[0]] : -1;
    // Decides by the letters of kind whether the value depends on the weighting. "fit" qualifies
    // by its 'f'; "score" qualifies by 's' and 'c', but only while dozolf is on; "homo" doesn't.
    // The soft kinds have 'o' as second letter, so they don't qualify either and go straight to
    // the evaluation.
    bool weighted = kind[0] == 'f' || (kind[0] == 's' && kind[1] == 'c' && dozolf);
    // A character weighted together with others in a set has no weighted value of its own, so the
    // request is refused, naming the set.
    if (weighted && xdozolf_stat && set >= 0)
        script_fail("Cannot calculate score for character %i individually --it's part of weight-set %i", a[0], set);
    return tree_value_of(kind, t, a[0]);
}

// Makes one script function per kind. The argument list is opened outside the lambda because
// va_start is allowed only in the variadic function itself, where t is the last named parameter.
// Once evaluate has read from ap, nothing but va_end may be done with it here.
#define SCORE_FUNCTION(fn, kind)                                      \
    static double fn(int count, int t, ...)                           \
    {                                                                 \
        va_list ap;                                                   \
        va_start(ap, t);                                              \
        return guarded([&] {                                          \
            double v = evaluate(kind, count, ap, t);                  \
            va_end(ap);                                               \
            return v;                                                 \
        });                                                           \
    }
// The string is both the selector passed to tree_value_of and the text whose first letters
// evaluate tests, so a changed or added kind must be checked against that test as well.
SCORE_FUNCTION(x_score, "score")
SCORE_FUNCTION(x_fit, "fit")
SCORE_FUNCTION(x_homo, "homo")
SCORE_FUNCTION(x_softlength, "softlength")
SCORE_FUNCTION(x_softscore, "softscore")
SCORE_FUNCTION(x_softfit, "softfit")
SCORE_FUNCTION(x_softhomo, "softhomo")
#undef SCORE_FUNCTION

// "minsteps" and the rest: character C, or -1 for all [, landmark L].
static double char_steps(bool maximum, bool active_only, int count, va_list ap, int c)
{
    std::vector<int> a = optional_numbers(count, ap);
    // Handled ahead of CheckCharNum because -1 is not a character number. The total takes no
    // landmark, so a further argument is an error.
    if (c == -1) {
        if (!a.empty()) script_fail("too many arguments");
        // With no data read the total over all characters is simply 0, not a failure.
        if (!datatag) return 0;
        return possible_steps(-1, -1, maximum, active_only);
    }
    CheckCharNum(c);
    if (a.size() > 1) script_fail("too many arguments");
    // A point of -1 stands for the whole character and remains so unless a landmark is given.
    int point = -1, points = landmark_points_of(c);
    // The landmark argument matters only for characters that have points. With 10 points, 0 to 9
    // are accepted and 10 is refused; with none, the argument is ignored and the value is that of
    // the whole character.
    if (points && !a.empty()) {
        point = a[0];
        if (point < 0 || point >= points) script_fail("No landmark %d in char. %d", point, c);
    }
    return possible_steps(c, point, maximum, active_only);
}

// The two flags are fixed for each generated function: the first chooses maximum over minimum, the
// second limits the count to active taxa. The rest is handed on to char_steps, with the argument
// list opened in the variadic function as va_start demands.
#define STEPS_FUNCTION(fn, maximum, active)                           \
    static double fn(int count, int c, ...)                           \
    {                                                                 \
        va_list ap;                                                   \
        va_start(ap, c);                                              \
        return guarded([&] {                                          \
            double v = char_steps(maximum, active, count, ap, c);     \
            va_end(ap);                                               \
            return v;                                                 \
        });                                                           \
    }
STEPS_FUNCTION(x_minsteps, false, false)
STEPS_FUNCTION(x_maxsteps, true, false)
STEPS_FUNCTION(x_minstepsact, false, true)
STEPS_FUNCTION(x_maxstepsact, true, true)
#undef STEPS_FUNCTION

static int x_impwtlist(int count, double* save, ...)
{
    va_list ap;
    va_start(ap, save);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        if (a.size() > 1) script_fail("too many arguments");
        // Stays 0 when there are no data or no characters. The array is then neither checked nor
        // written, so even a NULL save passes.
        int L = 0;
        if (datatag && nc) {
            if (!a.empty()) CheckCharNum(a[0]);
            if (!save) script_fail("Array can't be NULL");
            // Declared outside the call so that this storage lives as long as table is being read.
            std::vector<double> scratch;
            double d;
            // Without a character argument, -1 asks for the common table; with one, the table is
            // that of the given character. The call also fills in the table length L and the
            // divisor d.
            const double* table = implied_weight_table(a.empty() ? -1 : a[0], &L, scratch, &d);
            // L table entries give L - 1 differences, and the room for them is checked before the
            // first write. A table of one entry or none writes nothing, so no room is needed.
            if (L > 1) need_room("impwtlist", save, count_bytes(static_cast<size_t>(L - 1), sizeof(double)));
            // Stores the rise from one entry to the next, scaled by d. With table values 0, 2, 3
            // and d = 2, save gets 1 and 0.5. A zero d yields zeros instead of a division by zero.
            for (int k = 1; k < L; ++k) save[k - 1] = d ? (table[k] - table[k - 1]) / d : 0;
        }
        // Set on the path without data too, so that no count from an earlier list is left behind.
        listsize = L;
        initVukPicoEnv();
        return L;
    });
}

static double x_whomo(int h)
{
    return guarded([&] {
        if (!datatag) script_fail("Cannot calculate cost of homoplasy without data");
        double cost = 0;
        int top = 0;
        // The result comes back through cost. A false return means h is not covered, and top then
        // holds the limit quoted in the message.
        if (!homoplasy_step_cost(h, cost, top)) script_fail("Maximum expected homoplasy is %i", top);
        return cost;
    });
}

static double x_intpol(double* array, double midval)
{
    return guarded([&] {
        if (!array) script_fail("Array can't be NULL");
        // NaN and infinities can't be turned into an element count, and the upper bound keeps the
        // int below from overflowing: at 1e9, n is 1000000002, well within range.
        if (!std::isfinite(midval) || midval > 1e9) script_fail("Cannot interpolate at %g", midval);
        // Counts the elements that must be readable, including one beyond the pair around midval.
        // For 2.3 the ceiling is 3 and n is 5, elements 0 to 4; for exactly 2 n is 4, elements 0
        // to 3.
        const int n = static_cast<int>(std::ceil(midval)) + 2;
        // The script's array is checked before interpolate_fit reads it. At -2 or below n is not
        // positive, and there are no elements to check.
        if (n > 0) need_to_read("intpol", array, count_bytes(static_cast<size_t>(n), sizeof(double)));
        return interpolate_fit(array, n, midval);
    });
}

static double x_flipd(int count, int t, ...)
{
    va_list ap;
    va_start(ap, t);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        // The costs come as a pair or not at all: more than two, exactly one, and negative values
        // are refused in turn, each with its own message.
        if (a.size() > 2) script_fail("too many arguments");
        if (a.size() == 1) script_fail("Expected two numbers for flipd (0->1 and 1->0)");
        if (a.size() == 2 && (a[0] < 0 || a[1] < 0))
            script_fail("Expected two non negative numbers for flipd (0->1 and 1->0)");
        CheckTreeNum(t);
        // A first cost of -1 tells get_flipd that no costs were given. Script costs can't be
        // mistaken for it, as negative ones were refused above. flipd(0, 2, 1) measures tree 0
        // with 0->1 costing 2 and 1->0 costing 1.
        return static_cast<double>(a.empty() ? get_flipd(t, -1, 0) : get_flipd(t, a[0], a[1]));
    });
}

static int transformations(const char* options, int mode)
{
    // The options text is made the current input while dotrans runs, so that it is read in the
    // form used by the "change" command. The mode character is the only difference between the two
    // callers: '-' for the minimum, '+' for the maximum.
    return guarded([&] { return with_options_input(options, [&] { return dotrans(0, mode, 0); }); });
}
static int x_mintrans(char* options) { return transformations(options, '-'); }
static int x_maxtrans(char* options) { return transformations(options, '+'); }

// The likelihoods: tree T checked (fixlik's as well).
static double x_lik(int t)
{
    return guarded([&] {
        CheckTreeNum(t);
        // The routine runs with a fixed, option-free text as its input, so whatever it reads comes
        // from there and not from the input that was current before.
        return with_options_input("];", [&] { return lik4scripts(t); });
    });
}

static double x_fixlik(int t, double* blengths)
{
    return guarded([&] {
        CheckTreeNum(t);
        // NULL is allowed and means the branch lengths come from the tree tags. Otherwise the
        // array must hold as many doubles as mem_tree[t][nt] says; that entry may be looked up
        // only after the tree number has been checked.
        if (blengths) need_to_read("fixlik", blengths, count_bytes(static_cast<size_t>(mem_tree[t][nt]), sizeof(double)));
        return fixlik(t, -1, blengths);
    });
}

// For likelihoods that need nothing but a checked tree number. x_lik, which needs an input text,
// and x_fixlik, which takes an array, are written out above.
#define LIKELIHOOD_FUNCTION(fn, routine) \
    static double fn(int t)              \
    {                                    \
        return guarded([&] {             \
            CheckTreeNum(t);             \
            return routine(t);           \
        });                              \
    }
// mklik, implik and mplik sum over reconstructions; simplik and smplik use the likelihood of the
// optimal one.
LIKELIHOOD_FUNCTION(x_mklik, mklik)
LIKELIHOOD_FUNCTION(x_implik, implik)
LIKELIHOOD_FUNCTION(x_simplik, simplik)
LIKELIHOOD_FUNCTION(x_mplik, mplik)
LIKELIHOOD_FUNCTION(x_smplik, smplik)
#undef LIKELIHOOD_FUNCTION

#define ROW(fn, proto, help, kind, nfixed) {reinterpret_cast<const void*>(fn), proto, help, kind, nfixed}
static const xfunction_rec score_rows[] = {
    ROW(x_fit, "double fit(int,...);",
        "double fit (int T , ... [int C] )Fit (=adjusted homoplasy) of tree T (character C, optional)", xargs::numbers,
        1),
    ROW(x_fixlik, "double fixlik(int,double*);",
        "double fixlik (int T, double* blengths)Return likelihood under Mk model, for tree T, but with branch\nlengths "
        "taken from blengths, or VUK tree-tags if blengths=NULL.\nBranch lengths are the same for all characters, "
        "summing\nover alternative reconstructions. Can use a common\nmorphospace (possibly changed to N states "
        "with\n\"lset gstate N\", or the largest state in matrix) or\nindividual morphospace (with \"lset "
        "nogstatespace\").\nIgnores prior character weights. See also \"mklik\", \"mplik\",\n \"smplik\", \"implik\", "
        "\"simplik\", and \"lik\"",
        xargs::fixed, 0),
    ROW(x_flipd, "double flipd(int,...);",
        "double flipd (int T, ... [ int j , int k ] )Flip distance from tree T to current matrix. Optionally,\nflipd( "
        "T, j , k ) calculates distance under cost j for\nsubstitution 0->1, and k for 1->0",
        xargs::numbers, 1),
    ROW(x_homo, "double homo(int,...);", "double homo (int T, ... [int C] )Homoplasy of tree T (character C, optional)",
        xargs::numbers, 1),
    ROW(x_implik, "double implik(int);",
        "double implik (int T)Return likelihood of tree T by finding optimal branch\nlength for each character (the "
        "same for each branch,\ndifferent for each character), summing over alternative\nreconstructions.  This can "
        "use a common morphospace (possibly\nchanged to N states with \"lset gstate N\", or the largest\nstate in "
        "matrix) or individual morphospace (with VUK command\n\"lset nogstatespace\"). Ignores prior character "
        "weights. \nSee also \"mplik\", \"smplik\", \"simplik\", \"mklik\", and \"lik\"",
        xargs::fixed, 0),
    ROW(x_impwtlist, "int impwtlist(double *,...);",
        "int impwtlist (double * save, ... [int C] )Set array arg1 to list of implied weights (return = listsize "
        "=\nnumber of values).  If a character number C is specified \n(as arg2), then the expression sets array to "
        "the fit\ndifferences for that specific character.  This is required\nonly when using multiple concavities",
        xargs::numbers, 1),
    ROW(x_intpol, "double intpol(double*,double);",
        "double intpol (double* array, double midval)For an array of doubles, interpolate value at point "
        "midval.\nAssumes midval is *not* between the last pair of values",
        xargs::fixed, 0),
    ROW(x_lik, "double lik(int);", "double lik (int T)Return likelihood (JC69, single rate) for tree T", xargs::fixed,
        0),
    ROW(x_maxsteps, "double maxsteps(int,...);",
        "double maxsteps (int C, ... [int L] )Return maximum possible number of steps for character C.\nFirst "
        "parameter is a character number or -1 for all characters.\nArg2 (optional) indicates individual "
        "landmark.\nNote: \"maxstepsact()\" reports max. for active taxa only",
        xargs::numbers, 1),
    ROW(x_maxstepsact, "double maxstepsact(int,...);",
        "double maxstepsact (int C, ... [int L] )Return maximum possible number of steps for character C, for\ntaxa "
        "only.  First parameter is a character number or -1 for\nall characters. Arg2 (optional) indicates "
        "individual landmark.\nNote: \"maxsteps()\" reports max. for all taxa.",
        xargs::numbers, 1),
    ROW(x_maxtrans, "int maxtrans(char*);",
        "int maxtrans (char* options)Return maximum number of transformations, in tree(s), character(s),\nand "
        "states, with options specified in arg1, in the same format\nas in command \"change\"",
        xargs::fixed, 0),
    ROW(x_minsteps, "double minsteps(int,...);",
        "double minsteps (int C, ... [int L] )Return minimum possible number of steps for character C.\nFirst "
        "parameter is a character number or -1 for all characters.\nArg2 (optional) indicates individual "
        "landmark.\nNote: \"minstepsact()\" reports min. for active taxa only",
        xargs::numbers, 1),
    ROW(x_minstepsact, "double minstepsact(int,...);",
        "double minstepsact (int C, ... [int L] )Return minimum possible number of steps for character C, for\ntaxa "
        "only.  First parameter is a character number or -1 for\nall characters. Arg2 (optional) indicates "
        "individual landmark.\nNote: \"minsteps()\" reports min. for all taxa.",
        xargs::numbers, 1),
    ROW(x_mintrans, "int mintrans(char*);",
        "int mintrans (char* options)Return minimum number of transformations, in tree(s), character(s),\nand "
        "states, with options specified in arg1, in the same format\nas in command \"change\"",
        xargs::fixed, 0),
    ROW(x_mklik, "double mklik(int);",
        "double mklik (int T)Return likelihood under Mk model, i.e. finding optimal branch\nlengths for all "
        "characters (the same for each character, \ndifferent for each branch), summing over "
        "alternative\nreconstructions, for tree T. Can use a common morphospace\n(possibly changed to N states with "
        "\"lset gstate N\",\nor the largest state in matrix) or individual morphospace (with\n\"lset "
        "nogstatespace\"). Ignores prior character weights.\nSee also \"mplik\", \"smplik\", \"implik\", "
        "\"simplik\", and \"lik\"",
        xargs::fixed, 0),
    ROW(x_mplik, "double mplik(int);",
        "double mplik (int T)Return likelihood of tree T by finding optimal branch length for\nall characters (the "
        "same for each character and branch),\nsumming over alternative reconstructions.  Always uses a "
        "common\nmorphospace (possibly changed to N states with \"lset gstate N\",\nor the largest state in "
        "matrix).  Ignores prior character weights.\nSee also \"smplik\", \"implik\", \"simplik\", \"mklik\", and "
        "\"lik\"",
        xargs::fixed, 0),
    ROW(x_score, "double score(int,...);",
        "double score (int T, ... [int C] )Score of tree T (optional, character C)", xargs::numbers, 1),
    ROW(x_simplik, "double simplik(int);",
        "double simplik (int T)Likelihood of tree T, with branch length optimal for each\ncharacter (same for each "
        "branch, different for each\ncharacter), using the likelihood of the optimal\nreconstruction.  This can use "
        "a common morphospace\n(possibly changed to N states with \"lset gstate N\", or\nthe largest state in "
        "matrix) or individual morphospace\n(\"lset nogstatespace\"). Ignores prior character weights.\nSee also "
        "\"mplik\", \"smplik\", \"implik\", \"mklik\", and \"lik\".",
        xargs::fixed, 0),
    ROW(x_smplik, "double smplik(int);",
        "double smplik (int T)Return likelihood of tree T, finding optimal branch length\nfor all characters (the "
        "same for each character and branch),\nusing the likelihood for the optimal reconstruction.  Always\nuses a "
        "common morphospace (possibly changed to N states with\n\"lset gstate N\", or the largest state in matrix).  "
        "Ignores \nprior character weights.\nSee also \"mplik\", \"implik\", \"simplik\", \"mklik\", and \"lik\".",
        xargs::fixed, 0),
    ROW(x_softfit, "double softfit(int,...);",
        "double softfit (int T, ... [int C] )Fit (adjusted homoplasy) of tree T (optional, character C),\nwith "
        "polytomies as \"soft\" ",
        xargs::numbers, 1),
    ROW(x_softhomo, "double softhomo(int,...);",
        "double softhomo (int T, ... [int C] )Homoplasy of tree T (optional, character C), with polytomies\nas "
        "\"soft\" ",
        xargs::numbers, 1),
    ROW(x_softlength, "double softlength(int,...);",
        "double softlength (int T, ... [int C] )Length of tree T (optional, character C), with polytomies\nas "
        "\"soft\" ",
        xargs::numbers, 1),
    ROW(x_softscore, "double softscore(int,...);",
        "double softscore (int T, ... [int C] )Score of tree T (optional, character C), with polytomies\nas "
        "\"soft\" ",
        xargs::numbers, 1),
    ROW(x_whomo, "double whomo(int);",
        "double whomo (int H)Absolute cost of H steps of homoplasy under implied weights", xargs::fixed, 0),
};
#undef ROW

// The table is static, so the pointer stays valid after the return, and its length follows the
// rows by itself. In rows of kind xargs::numbers the C function has a leading count parameter that
// the script prototype doesn't show: "double fit(int,...);" is x_fit(int count, int t, ...). The
// casts hide a mismatch from the compiler, so prototype, kind and function must be kept in step by
// hand.
xfamily score_functions() { return {score_rows, static_cast<int>(std::size(score_rows))}; }
