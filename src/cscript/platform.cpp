// The platform variables of C scripts: read-only values of the program.
// Most are copies that initVukPicoEnv refreshes at the start of a run and
// after every block of commands a script runs; the bound ones are the
// program's own globals, always current. The copies take the values the
// scripting language's expressions of the same names give.
#include "cscript/cscript.h"
#include "cscript/stdlibs.h"
#include "data/data_state.h"
#include "landmarks/land_state.h"
#include "parallel/parallel_state.h"
#include "script/control_state.h"
#include "script/correl.h"
#include "script/iexpr.h"
#include "shell/errors.h"
#include "search/strategy/strategy_state.h"
#include "consensus/consensus_state.h"
#include "trees/trees_state.h"
#include <cstring>

// Values travel in two steps: initVukPicoEnv reads them from expressions and program globals into
// the dP_ copies, and push_platform_values then writes each table row to the address the running
// script has for it. Those addresses are attached after the script is compiled and must be
// detached before its engine goes away. The position of a row in the table is the key that ties a
// name, a program value and a script address together. The two setters at the end change a program
// value, its copy and the script's variable in one go.
#define PLATFORM_COPIES(X, A) \
    X(state, double, dP_accepted, 0) X(state, double, dP_allvars, 0) X(state, double, dP_break, 0) \
    X(state, double, dP_collapse, 0) X(state, double, dP_cpus, -1) X(state, double, dP_cutswap, 0) \
    X(state, double, dP_freevars, 0) X(state, double, dP_kval, 0) X(state, double, dP_listsize, 0) \
    X(state, double, dP_lmerror, 0) X(state, double, dP_lmnchar, 0) X(state, double, dP_macseed, 0) \
    X(state, double, dP_maxcfork, 0) X(state, double, dP_maxtgroups, 0) X(state, double, dP_maxtrees, 0) \
    X(state, double, dP_maxvars, 0) X(state, double, dP_missing, 0) X(state, double, dP_nblocks, 0) \
    X(state, double, dP_nchar, 0) X(state, double, dP_ntax, 0) X(state, double, dP_ntrees, 0) \
    X(state, double, dP_numcategs, 0) X(state, double, dP_outgroup, 0) X(state, double, dP_zolf, 0) \
    X(state, double, dP_rearrangs, 0) X(state, double, dP_regalfa, 0) X(state, double, dP_regbeta, 0) \
    X(state, double, dP_regr, 0) X(state, double, dP_root, 0) X(state, double, dP_rseed, 0) \
    X(state, double, dP_rsubopt, 0) X(state, double, dP_slavenum, 0) X(state, double, dP_slerrmarg, 0) \
    X(state, double, dP_subopt, 0) X(state, double, dP_tcount, 0) X(state, double, dP_usdram, 0) \
    X(state, double, dP_vtrees, 0) X(state, double, dP_NCHAR, 0) X(state, double, dP_NT, 0) \
    X(state, double, dP_NTREES, 0) X(state, int, iP_bittype, 64) X(state, int, iP_linux, 1)
VUK_FILE_STATE(PLATFORM_COPIES)
#undef PLATFORM_COPIES

// In table order: the help lists the names in this order.
static const platform_var_rec platform_table[] = {
    {"absincl", "char", &send_to_base, true, true},
    {"accepted", "double", &dP_accepted, true, true},
    {"allvars", "double", &dP_allvars, true, true},
    {"bittype", "int", &iP_bittype, true, true},
    {"break", "double", &dP_break, true, false},
    {"collapse", "double", &dP_collapse, true, true},
    {"cpus", "double", &dP_cpus, true, true},
    {"cutswap", "double", &dP_cutswap, true, true},
    {"exstatus", "double", &last_exstatus, true, true},
    {"freevars", "double", &dP_freevars, true, true},
    {"kval", "double", &dP_kval, true, true},
    {"lastsupp", "double", &jaksumtotfreq, true, true},
    {"linux", "int", &iP_linux, true, true},
    {"listsize", "double", &dP_listsize, true, true},
    {"lmerror", "double", &dP_lmerror, true, true},
    {"lmnchar", "double", &dP_lmnchar, true, true},
    {"macseed", "double", &dP_macseed, true, true},
    {"maxcfork", "double", &dP_maxcfork, true, true},
    {"maxtgroups", "double", &dP_maxtgroups, true, true},
    {"maxtrees", "double", &dP_maxtrees, true, true},
    {"maxvars", "double", &dP_maxvars, true, true},
    {"missing", "double", &dP_missing, true, true},
    {"nblocks", "double", &dP_nblocks, true, true},
    {"nchar", "double", &dP_nchar, true, true},
    {"ntax", "double", &dP_ntax, true, true},
    {"ntrees", "double", &dP_ntrees, true, true},
    {"numcategs", "double", &dP_numcategs, true, true},
    {"numhits", "double", &macro_last_numhits, true, true},
    {"outgroup", "double", &dP_outgroup, true, true},
    {"percswap", "double", &dP_percswap, true, true},
    {"zolf", "double", &dP_zolf, true, true},
    {"rearrangs", "double", &dP_rearrangs, true, true},
    {"regalfa", "double", &dP_regalfa, true, true},
    {"regbeta", "double", &dP_regbeta, true, true},
    {"regr", "double", &dP_regr, true, true},
    {"report", "char", &report_status, true, true},
    {"root", "double", &dP_root, true, true},
    {"rseed", "double", &dP_rseed, true, true},
    {"rsubopt", "double", &dP_rsubopt, true, true},
    {"slavenum", "double", &dP_slavenum, true, true},
    {"slerrmarg", "double", &dP_slerrmarg, true, true},
    {"subopt", "double", &dP_subopt, true, true},
    {"tcount", "double", &dP_tcount, true, true},
    {"usdram", "double", &dP_usdram, true, true},
    {"vtrees", "double", &dP_vtrees, true, true},
    {"Nchar", "double", &dP_NCHAR, false, true},
    {"Ntax", "double", &dP_NT, false, true},
    {"Ntrees", "double", &dP_NTREES, false, true},
};

// The index of a row here is also the index attach_platform_var expects, so callers walk the table
// with num_platform_vars and pass the same number on.
const platform_var_rec* platform_vars() { return platform_table; }
int num_platform_vars() { return static_cast<int>(sizeof platform_table / sizeof platform_table[0]); }

constexpr int NUM_PLATFORM_VARS = sizeof platform_table / sizeof platform_table[0];
// The running script's copies (wiring of one run, not settings).
static void* script_copies[NUM_PLATFORM_VARS];

// Records where the compiled script keeps its variable for row i. The address must hold an object
// of the row's ctype, because the push writes through it with that type. A null address leaves the
// row unattached, and an index outside the table is ignored.
void attach_platform_var(int i, void* at)
{
    if (i >= 0 && i < NUM_PLATFORM_VARS) script_copies[i] = at;
}

// The addresses belong to the engine of one run. Once they are cleared, a push has nowhere to
// write and does nothing, so values can be refreshed between runs.
void detach_platform_vars()
{
    for (void*& at : script_copies) at = nullptr;
}

void push_platform_values()
{
    for (int i = 0; i < NUM_PLATFORM_VARS; ++i) {
        void* to = script_copies[i];
        if (!to) continue;
        const platform_var_rec& v = platform_table[i];
        // The type text decides how many bytes are copied. Whatever is neither "char" nor "int" is
        // copied as a double, so a row of another type needs a branch of its own here.
        if (!strcmp(v.ctype, "char")) *static_cast<char*>(to) = *static_cast<const char*>(v.address);
        else if (!strcmp(v.ctype, "int")) *static_cast<int*>(to) = *static_cast<const int*>(v.address);
        else *static_cast<double*>(to) = *static_cast<const double*>(v.address);
    }
}

// The value of the scripting expression of that name (its handlers read no
// arguments for these names); 0 when the expression is not built.
static double expression_value(const char* name)
{
    // Asking first keeps an unknown name from reaching the evaluator; both this case and a failed
    // lookup give 0.
    if (!has_expression(name)) return 0;
    int found = 0;
    double v = internal_expression_of(name, found);
    return found ? v : 0;
}

// The order matters: the push comes last, when all copies are new. At the start of a run no
// address is attached yet, so that push changes nothing and compile_and_run pushes again after
// attaching.
void initVukPicoEnv()
{
    struct copy {
        double* to;
        const char* expression;
    };
    // The expression name is not always the script's name: maxtgroups is read from the expression
    // "maxtgroup".
    static const copy copies[] = {
        {&dP_accepted, "accepted"},   {&dP_allvars, "allvars"},     {&dP_break, "break"},
        {&dP_collapse, "collapse"},   {&dP_cutswap, "cutswap"},     {&dP_freevars, "freevars"},
        {&dP_kval, "kval"},           {&dP_lmnchar, "lmnchar"},     {&dP_macseed, "macseed"},
        {&dP_maxcfork, "maxcfork"},   {&dP_maxtgroups, "maxtgroup"}, {&dP_maxtrees, "maxtrees"},
        {&dP_maxvars, "maxvars"},     {&dP_missing, "missing"},     {&dP_nblocks, "nblocks"},
        {&dP_numcategs, "numcategs"}, {&dP_outgroup, "outgroup"},   {&dP_zolf, "zolf"},
        {&dP_rearrangs, "rearrangs"}, {&dP_regalfa, "regalfa"},     {&dP_regbeta, "regbeta"},
        {&dP_regr, "regr"},           {&dP_rseed, "rseed"},         {&dP_rsubopt, "rsubopt"},
        {&dP_subopt, "subopt"},       {&dP_tcount, "tcount"},       {&dP_usdram, "usdram"},
        {&dP_vtrees, "vtrees"},
    };
    for (const copy& c : copies) *c.to = expression_value(c.expression);
    // The copy starts at -1, so the expression is evaluated on the first call and its answer kept
    // unless it is negative.
    if (dP_cpus < 0) dP_cpus = expression_value("cpus");
    dP_listsize = listsize;
    // A fraction becomes a percentage: 0.05 reads as 5 in the script.
    dP_lmerror = plandsch_errmarg * 100;
    dP_slavenum = myslavenum;
    dP_slerrmarg = expression_value("slerrmarg");
    // Lower-case names give the last number counting from 0, capitalized ones the count. With nt =
    // 20, ntax is 19, Ntax is 20 and root is 20, the first number after the taxa; with no trees in
    // memory ntrees is -1.
    dP_nchar = nc - 1;
    dP_ntax = nt - 1;
    dP_ntrees = trees_in_mem - 1;
    dP_root = nt;
    dP_NCHAR = nc;
    dP_NT = nt;
    dP_NTREES = trees_in_mem;
    push_platform_values();
}

// Updates the global, the copy and the script's variable together, so the script sees the new size
// at its next statement without a full refresh.
void set_script_listsize(int n)
{
    listsize = n;
    dP_listsize = n;
    push_platform_values();
}

void set_script_regression(double alfa, double beta)
{
    // The third value is passed back as it was, so a new alfa and beta leave r unchanged.
    set_last_correl(alfa, beta, last_correl_r());
    dP_regalfa = alfa;
    dP_regbeta = beta;
    push_platform_values();
}
