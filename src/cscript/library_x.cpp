// The table of the program's library for C scripts, gathered from the
// families in listing order, and the memory family (freeall, freetag, tagmem).
#include "cscript/library_x.h"
#include "cscript/guard.h"
#include "cscript/safemem.h"
#include "cscript/cscript.h"
#include "data/data_state.h"
#include "shell/errors.h"
#include "trees/trees_state.h"
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

// Has to run before an argument is taken from the list, so that a count above the limit is stopped
// ahead of va_arg.
void check_optional_count(int count)
{
    if (count > MAX_OPTIONAL_ARGS) errmsg("Sorry, cannot pass that many arguments to function");
}

void CheckDataLoaded()
{
    if (!datatag) script_fail("No data file has been read!");
}

// The data test comes first because the range rests on nt, which describes the data read; with nt
// = 10 the numbers 0 to 9 pass.
void CheckTaxNum(int n)
{
    CheckDataLoaded();
    if (n < 0 || n >= nt) script_fail("wrong taxon number (expected %i-%i)", 0, nt - 1);
}

void CheckCharNum(int c)
{
    CheckDataLoaded();
    if (c < 0 || c >= nc) script_fail("wrong character number (expected %i-%i)", 0, nc - 1);
}

void CheckTreeNum(int t)
{
    if (!datatag || trees_in_mem <= 0) script_fail("no trees in memory");
    if (t < 0 || t >= trees_in_mem) script_fail("wrong tree number (expected %i-%i)", 0, trees_in_mem - 1);
}

// The order of the tests matters: t is checked before mem_tree is indexed, and n against tree[nt]
// before tree[n] is read. tree[nt] serves as the upper limit and is itself excluded: when it holds
// 19, numbers 0 to 18 can pass, and those whose cell is 0 are refused.
void CheckTreeNod(int t, int n)
{
    CheckTreeNum(t);
    const short* tree = mem_tree[t];
    if (n < 0 || n >= tree[nt] || (n != nt && tree[n] == 0)) script_fail("no node %i in tree %i", n, t);
}

// Each optional argument must have been passed as a long long, since va_arg reads it as one. The
// caller's ap can't be read further after this and is only good for va_end. A count of 0 gives an
// empty vector.
std::vector<long long> optional_values(int count, va_list ap)
{
    check_optional_count(count);
    std::vector<long long> v;
    for (int i = 0; i < count; ++i) v.push_back(va_arg(ap, long long));
    return v;
}

// Values are narrowed one at a time: 2147483647 passes and 2147483648 is refused. The message
// numbers the arguments from 1, as v.size() counts those already accepted.
std::vector<int> optional_numbers(int count, va_list ap)
{
    std::vector<int> v;
    for (long long x : optional_values(count, ap)) {
        // a value that an int cannot hold is refused, not cut to one
        if (x < INT_MIN || x > INT_MAX)
            script_fail("optional argument %zu (%lld) does not fit in an int", v.size() + 1, x);
        v.push_back(static_cast<int>(x));
    }
    return v;
}

static void x_freeall() { guarded([] { script_freeall(); }); }
static void x_freetag(int id) { guarded([&] { script_freetag(id); }); }
static int x_tagmem() { return guarded([] { return script_tagmem(); }); }

static const xfunction_rec memory_rows[] = {
    {reinterpret_cast<const void*>(x_freeall), "void freeall(void);",
     "void freeall (void)Frees all memory allocated within the script with \"malloc()\", \"calloc()\"\nor "
     "\"realloc()\" and not yet freed",
     xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_freetag), "void freetag(int);",
     "void freetag (int mem_ID)Frees all memory allocated after the call to \"tagmem()\" that\nreturned mem_ID (it "
     "may be called again with the same mem_ID);\n\"freetag(0)\" amounts to \"freeall()\"",
     xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_tagmem), "int tagmem(void);",
     "int tagmem (void)Tags all memory allocated from now on, for a later \"freetag()\"\nwith the returned value",
     xargs::fixed, 0},
};

xfamily memory_functions() { return {memory_rows, static_cast<int>(std::size(memory_rows))}; }

// The listing order of the library (161 names).
static const char* const listing_order[] = {
    "anc", "blockend", "blocklist", "blockstart", "bremlist", "charlist", "charsingp", "chkbreak",
    "collectable", "combine", "comnod", "contmins", "contmaxs", "contmin", "contmax", "contscale", "cost",
    "dcomp", "deslist", "discoeff", "disptable", "distnode", "downlist", "downstates", "editcost", "eqgroup",
    "eqtrees", "error", "firstdes", "fit", "fixlik", "flipd", "freeall", "freetag", "freqlist", "freqdlist",
    "gcomp", "getarep", "gettree", "getvardims", "gfreq", "grouplist", "grpdist", "grptogrp", "havetgp",
    "homo", "implik", "impwtlist", "intpol", "isact", "isactax", "isadd", "isanc", "iscateg", "iscont",
    "isinagroup", "isinfo", "isinhgroup", "isinstring", "isintgroup", "isintree", "isinxgroup", "islmark",
    "ismono", "issank", "iterrecs", "lastsibyl", "lastvardim", "length", "lik", "lmdims", "lmfactor",
    "lmmaxdist", "lmnpoints", "lmscore", "lmwt", "lmxcell", "lmxcoord", "lmycell", "lmycoord", "lmzcell",
    "lmzcoord", "matchtax", "maxstate", "Maxstate", "maxsteps", "maxstepsact", "maxtrans", "maxval",
    "mdscaling", "meanval", "minsteps", "minstepsact", "mintrans", "minval", "mklik", "mono", "mplik", "name",
    "nextdirent", "nnodes", "Nnodes", "nodfork", "nstates", "namtonum", "numbits", "numclads", "numdes",
    "numhosts", "nummissing", "prepdir", "progress", "randomlist", "repspoly", "rfdist", "rrfdist", "rfdistp",
    "rrfdistp", "score", "setats", "settree", "simgroup", "simplik", "sister", "smplik", "softfit",
    "softhomo", "softlength", "softscore", "sortlist", "splitgroup", "sprdiff", "sprsim", "statediff",
    "states", "stddev", "stringsim", "swaptree", "symcoeff", "tagmem", "tagset", "tagtree", "taxingp",
    "taxlist", "vuk", "taxinblock", "tnodes", "vuklog", "vukprintf", "travtree", "treesingp", "tsize",
    "treelist", "uplist", "vardec", "vardel", "varget", "varset", "weight", "whomo", "xval",
};

// The rows of the families in listing order; a row whose name is not listed
// goes last.
static std::vector<xfunction_rec> gather()
{
    // The order of the families shows in the result just for rows of equal rank, which stable_sort
    // leaves as they were gathered; names not listed share the last rank.
    std::vector<xfunction_rec> rows;
    for (xfamily f : {memory_functions(), command_functions(), tree_functions(), variable_functions(),
                      callback_functions(), swap_functions(), topology_functions(),
                      taxa_functions(), character_functions(), utility_functions(), score_functions(),
                      support_functions(), landmark_functions()})
        rows.insert(rows.end(), f.rows, f.rows + f.count);
    auto name = [](const xfunction_rec& r) {
        // The name is read off the prototype by walking back from the first parenthesis over
        // letters, digits and underscores: "char* nextdirent(void);" gives "nextdirent". A
        // prototype must therefore have a parenthesis, with no space between it and the name.
        const char* paren = strchr(r.prototype, '(');
        const char* start = paren;
        while (start > r.prototype && (isalnum(static_cast<unsigned char>(start[-1])) || start[-1] == '_')) --start;
        return std::string(start, paren);
    };
    auto rank = [&](const xfunction_rec& r) {
        // Case counts in the comparison, so "maxstate" and "Maxstate" have ranks of their own. A
        // name not found gets the size of the list, one past the highest rank.
        std::string n = name(r);
        for (size_t i = 0; i < std::size(listing_order); ++i)
            if (n == listing_order[i]) return i;
        return std::size(listing_order);
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const xfunction_rec& a, const xfunction_rec& b) { return rank(a) < rank(b); });
    return rows;
}

static const std::vector<xfunction_rec>& table()
{
    // Built once, on the first call, and not changed afterwards, so pointers into it stay valid.
    // Being local, it asks the families for their rows at first use and not at program start, when
    // the order of initialisation across files is not fixed.
    static const std::vector<xfunction_rec> rows = gather();
    return rows;
}

// The rows lie in one block, to be indexed from 0 to num_xfunctions() - 1; both functions read the
// same table, so pointer and count agree.
const xfunction_rec* xfunctions() { return table().data(); }
int num_xfunctions() { return static_cast<int>(table().size()); }
