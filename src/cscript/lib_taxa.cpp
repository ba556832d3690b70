// Taxa, groups and names for C scripts: active taxa, membership and sizes of
// taxon, character, tree and host groups, numbers of named elements, named
// categories of the taxonomy, the hosts of the virtual machine, and matchtax,
// the possible synonyms of a taxon between two trees.
#include "consensus/matchtax.h"
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/library_x.h"
#include "cscript/safemem.h"
#include "data/data_state.h"
#include "parallel/parallel.h"
#include "parallel/parallel_state.h"
#include "parallel/protocol.h"
#include "script/iexpr.h"
#include "trees/treebuf.h"
#include "trees/trees_state.h"
#include "shell/util.h"
#include "script/script_state.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include <cstring>
#include <string>
#include <algorithm>
#include <vector>

// Answers C scripts' questions about taxa, groups, names and hosts, and lists the taxa that may
// match a given one between two trees. The group functions share one description per kind, built
// by kind_of, which holds the counts and the ways to get a name or test membership;
// group_membership and group_size work from it alone. Name lookups go through find_name, whose
// manner of comparing is set by x_namtonum just before the search. x_matchtax instead runs a
// command text as temporary input and has to undo that on success and on failure. The table at the
// end offers the functions to scripts.
static int x_matchtax(int* save, int n, int heuristic, char* options)
{
    return guarded([&] {
        CheckTaxNum(n);
        if (!save) script_fail("Array for the list can't be NULL");
        if (!options) script_fail("Options can't be NULL (they must give the two trees)");
        // Measured before the "!" and the closing " ;" are added, so the limit applies to what the
        // script itself passed.
        if (strlen(options) > COMMAND_STRING_MAX_LEN)
            script_fail("Sorry, instructions are too long (%i bytes; max. is %i)", static_cast<int>(strlen(options)),
                        COMMAND_STRING_MAX_LEN);
        // Kept because silent must have its former value again whichever way the call ends; both
        // exits below put it back.
        unsigned char silent_was = silent;
        // the heuristic form reads its "!" first, as the command does
        std::string text = std::string(heuristic ? "!" : "") + options + " ;";
        // From here the temporary input is open, so each way out has to call closetmpproc once.
        // That is why the work sits in a try block.
        tmp_input(text.c_str(), nullptr);
        int found;
        try {
            low_mark mark;
            // Matches are gathered as shorts in arena memory and widened to int when copied, so
            // the script's array is not touched until its room has been checked.
            short* list = lo_alloc<short>(static_cast<uint32_t>(nt + 2));
            found = heuristic ? heur_label_match(n, list) : enumsyntax(n, list);
            listsize = found;
            // A found below zero is taken as 0 here; cast to size_t as it stands, it would turn
            // into an enormous size. The copy loop then runs no times either.
            need_room("matchtax", save, count_bytes(static_cast<size_t>(found > 0 ? found : 0), sizeof(int)));
            for (int i = 0; i < found; ++i) save[i] = list[i];
        } catch (...) {
            // Does the same clean-up as the normal path and passes the error on, so that guarded
            // still sees it.
            closetmpproc();
            silent = silent_was;
            throw;
        }
        closetmpproc();
        silent = silent_was;
        // Called after the copy so that scripts see the new listsize.
        initVukPicoEnv();
        // A result of -1 has two readings: nothing was found, or the first entry is itself -1,
        // which stands for the possibility of no synonym. listsize tells them apart, being above 0
        // in the second case.
        return found > 0 ? save[0] : -1;
    });
}

static int x_isactax(int n)
{
    return guarded([&] {
        CheckTaxNum(n);
        // Reduced to 0 or 1, so scripts can compare the answer with 1 whatever nonzero value
        // taxact holds.
        return taxact[n] ? 1 : 0;
    });
}

namespace {
// One kind of group: its word, its items and groups, and where they live.
struct group_kind {
    // Used in the error messages, as in "No taxon number 7".
    const char* word;
    // Valid item numbers are 0 to items-1. It is 0 for trees when no data are loaded.
    int items;
    int groups;
    const char* (*name)(int g);           // null for a group without a name
    // Does no range checks: it indexes by item and shifts by g directly, so the caller must have
    // both within items and groups.
    bool (*member)(int item, int g);
};

// A missing table, a missing entry and an empty text all give null, so a search by name passes
// over unnamed groups and an empty name finds none.
const char* named(char** names, int g) { return names && names[g] && *names[g] ? names[g] : nullptr; }

// The description is built anew at each call, so its counts are those of the moment; keeping one
// across a change of data or trees would leave them out of date. The lambdas capture nothing, as
// the struct stores plain function pointers.
group_kind kind_of(char which)
{
    switch (which) {
    case 'a':
        // Each taxon has one word with a bit per group. A taxgroup value of 34 has bits 1 and 5
        // set, so that taxon is in groups 1 and 5. Characters work the same way.
        return {"taxon", nt, 32, [](int g) { return named(taxgroupname, g); },
                [](int i, int g) { return ((taxgroup[i] >> g) & 1) != 0; }};
    case 'x':
        return {"character", nc, 32, [](int g) { return named(chargroupname, g); },
                [](int i, int g) { return ((chargroup[i] >> g) & 1) != 0; }};
    case 't':
        // Tree groups may exceed 32, so a tree's bits are spread over several words: group 37 is
        // bit 5 of word 1, from 37 / 32 and 37 % 32.
        return {"tree", datatag ? trees_in_mem : 0, num_treegroups,
                [](int g) -> const char* {
                    if (!treegroupname || !*treegroupname_of(g)) return nullptr;
                    return treegroupname_of(g);
                },
                [](int i, int g) { return ((treegroup_of(i)[g / 32] >> (g % 32)) & 1) != 0; }};
    default:
        // The host count is held between 0 and MAXHOSTGROUPHOSTS, so a negative numhosts gives no
        // hosts and a large one cannot lead past that limit in hostgroup.
        return {"host", std::min(std::max(numhosts, 0), MAXHOSTGROUPHOSTS), 32,
                [](int g) { return named(hostgroupname, g); },
                [](int i, int g) { return hostgroup && ((hostgroup[i] >> g) & 1) != 0; }};
    }
}
}  // namespace

// Whether item n is in the group named (or, with a null name, numbered).
static int group_membership(char which, int count, int n, const char* name, va_list ap)
{
    std::vector<int> a = optional_numbers(count, ap);
    // Host groups need the parallel setup, so this is tested before the host number is looked at.
    if (which == 'h') chk_if_parallel("accessing \"isinhgroup\"");
    group_kind k = kind_of(which);
    // With no data the count becomes 0, and the range test on the next line then refuses whatever
    // n is given. Hosts are exempt because they do not depend on a data set.
    if (!datatag && which != 'h') k.items = 0;
    if (n < 0 || n >= k.items) script_fail("No %s number %i", k.word, n);
    int g = -1;
    if (name) {
        // Stops at the first equal name, so if two groups share a name the lower number is used.
        // The comparison is exact, including case.
        for (int i = 0; i < k.groups && g < 0; ++i) {
            const char* gname = k.name(i);
            if (gname && !strcmp(gname, name)) g = i;
        }
        if (g < 0) script_fail("No %s named %s", k.word, name);
    } else {
        // The number is read only when the name is null; a number given along with a name has no
        // effect.
        if (a.empty()) script_fail("if %s group name is NULL, then arg3 (group number) is mandatory", k.word);
        g = a[0];
        if (g < 0 || g >= k.groups) script_fail("no %s group number %i", k.word, g);
    }
    return k.member(n, g) ? 1 : 0;
}

// The variable arguments have to be started in the function itself, since the lambda is not
// variadic; it uses ap by reference. The leading count is not in the prototypes shown to scripts,
// whose own first argument is n.
#define MEMBERSHIP_FUNCTION(fname, which) \
    static int fname(int count, int n, char* name, ...) \
    { \
        va_list ap; \
        va_start(ap, name); \
        return guarded([&] { \
            int r = group_membership(which, count, n, name, ap); \
            va_end(ap); \
            return r; \
        }); \
    }
MEMBERSHIP_FUNCTION(x_isinagroup, 'a')
MEMBERSHIP_FUNCTION(x_isinxgroup, 'x')
MEMBERSHIP_FUNCTION(x_isintgroup, 't')
MEMBERSHIP_FUNCTION(x_isinhgroup, 'h')
#undef MEMBERSHIP_FUNCTION

// Items of the kind in group g (taxa and characters take g modulo 32; a tree
// group number outside the groups has no members).
static int group_size(char which, int g)
{
    group_kind k = kind_of(which);
    if (!datatag) return 0;
    // Tree group numbers are tested and not wrapped, because num_treegroups need not be 32. The
    // test on treegroup also keeps the member test from reading a table that does not exist.
    if (which == 't') {
        if (!treegroup || g < 0 || g >= num_treegroups) return 0;
    } else {
        // Keeps the later shift within the word: 33 becomes 1 and -1 becomes 31, so these kinds
        // always count some group and report no error.
        g &= 31;
    }
    int n = 0;
    for (int i = 0; i < k.items; ++i)
        if (k.member(i, g)) ++n;
    return n;
}

static int x_taxingp(int g) { return guarded([&] { return group_size('a', g); }); }
static int x_charsingp(int g) { return guarded([&] { return group_size('x', g); }); }
static int x_treesingp(int g) { return guarded([&] { return group_size('t', g); }); }

static int x_havetgp(char* name)
{
    return guarded([&] {
        if (!datatag) script_fail("Need to read data before referring to tree groups");
        if (!name) script_fail("Name of tree group can't be NULL");
        // The longest name accepted has Namesize-2 characters.
        if (static_cast<int>(strlen(name)) >= Namesize - 1) script_fail("Name for tree group too long");
        if (!treegroupname || !treegroupdef) return 0;
        // A group counts only if its bit in treegroupdef is set, so a name left in the slot of an
        // undefined group is not reported. The comparison is the loose one of find_name, where the
        // start of a name is enough, and an empty name matches nothing.
        for (int g = 0; g < num_treegroups; ++g)
            if ((treegroupdef[g / 32] >> (g % 32) & 1) && *name && !namediff(name, treegroupname_of(g))) return 1;
        return 0;
    });
}

static int x_iscateg(int n)
{
    return guarded([&] {
        // Missing data or taxonomy gives 0 and no error, so scripts can ask without first testing
        // whether a taxonomy is in effect.
        if (!datatag || !allow_taxonomy || !taxonomy_tree || !taxonomy_names) return 0;
        // Two upper limits apply: the node count of the taxonomy, held in element nt, and nodz.
        // x_namtonum uses the smaller of the same two when it searches these names.
        if (n < 0 || n >= taxonomy_tree[nt] || n >= nodz) return 0;
        return taxonomy_names[n] && *taxonomy_names[n] ? 1 : 0;
    });
}

static int matchtype = 1;                 // the last namtonum's comparison: 0 loose, 1 exact

// The index of the first present entry of names[0..count) that matches name:
// the same text, or (loose) a text that name begins, in any case.
static int find_name(char** names, int count, const char* name)
{
    if (!names) return -1;
    // The lowest matching index wins, which matters in loose mode. With the names "Homo_sapiens"
    // and "homo", a loose search for "homo" gives 0 and an exact one gives 1.
    for (int i = 0; i < count; ++i) {
        // Empty slots are skipped but still counted, so the result is the element's own number and
        // not its place among the named ones.
        if (!names[i] || !*names[i]) continue;
        if (matchtype ? !strcmp(names[i], name) : *name && !namediff(name, names[i])) return i;
    }
    return -1;
}

static int x_namtonum(int count, char* type, char* name, ...)
{
    va_list ap;
    va_start(ap, name);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        if (a.size() > 1) script_fail("too many arguments");
        if (!type || !name) script_fail("Type and name can't be NULL");
        // Without the optional argument the match is exact.
        int exact = a.empty() ? 1 : a[0];
        if (exact != 0 && exact != 1) script_fail("type of matching must be 0 (loose) or 1 (exact)");
        // Must be set before the searches below, because find_name reads it and takes no such
        // argument. A call that fails the checks above leaves the former value in place.
        matchtype = exact;
        // With no data loaded the answer is -1, the same as for no match, and not an error. The
        // other types that depend on data do likewise.
        if (!strcmp(type, "taxon")) return datatag ? find_name(taxname, nt, name) : -1;
        if (!strcmp(type, "taxonomy")) {
            if (!datatag || !allow_taxonomy || !taxonomy_tree) return -1;
            // The type is spelled out in min<int> because the tree holds shorts and std::min needs
            // both arguments to have one type.
            return find_name(taxonomy_names, std::min<int>(taxonomy_tree[nt], nodz), name);
        }
        if (!strcmp(type, "hgroup")) return find_name(hostgroupname, 32, name);
        if (!strcmp(type, "character")) return datatag ? find_name(charnames, nc, name) : -1;
        // block names run from 0 ("all") to nblocks, so the last block is found too
        if (!strcmp(type, "block")) return nblocks ? find_name(blockname, nblocks + 1, name) : -1;
        if (!strcmp(type, "agroup")) return datatag ? find_name(taxgroupname, 32, name) : -1;
        if (!strcmp(type, "tgroup")) {
            if (!datatag || !treegroupname) return -1;
            // Tree group names are reached through a function, while find_name wants an array of
            // pointers, so one is built for the search. Only an index is returned, so the vector
            // can go afterwards.
            std::vector<char*> names(static_cast<size_t>(num_treegroups));
            for (int g = 0; g < num_treegroups; ++g) names[static_cast<size_t>(g)] = treegroupname_of(g);
            return find_name(names.data(), num_treegroups, name);
        }
        if (!strcmp(type, "xgroup")) return datatag ? find_name(chargroupname, 32, name) : -1;
        // Reached when type equals none of the words above; the comparison of types is exact, so
        // "Taxon" ends here too.
        script_fail("unrecognized option for \"namtonum()\"");
    });
}

static int x_numhosts()
{
    return guarded([&] {
        int found = 0;
        // Asks the script language's own "numhosts" expression for the value. When found stays 0
        // the answer is 0, and otherwise the double is cut to an int.
        double v = internal_expression_of("numhosts", found);
        return found ? static_cast<int>(v) : 0;
    });
}

// In the rows marked xargs::numbers the last value, 2, equals the number of parameters before the
// "..." in the prototype. These functions also receive the leading count, so a change to their
// fixed parameters must be made in the function, the prototype and this number together.
static const xfunction_rec taxa_rows[] = {
    {reinterpret_cast<const void*>(x_charsingp), "int charsingp(int);",
     "int charsingp (int G)Number of characters included in group number G", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_havetgp), "int havetgp(char*);",
     "int havetgp (char* name)Is tree-group named as arg1 defined?", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_isactax), "int isactax(int);", "int isactax (int N)Is taxon N active?",
     xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_iscateg), "int iscateg(int);",
     "int iscateg (int N)is node N of taxonomic tree a named category?", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_isinagroup), "int isinagroup(int,char*,...);",
     "int isinagroup (int N, char* name, ... [int G] )Is terminal number N in taxon group named as arg2?\nComparison "
     "is case sensitive (\"Name\" != \"name\").\nIf arg2 is NULL, then it returns whether terminal\nN is a member of "
     "group number G, arg3",
     xargs::numbers, 2},
    {reinterpret_cast<const void*>(x_isinhgroup), "int isinhgroup(int,char*,...);",
     "int isinhgroup (int H, char* name , ... [int G] )Is host number H in host group named as arg2?\nComparison is "
     "case sensitive (\"Name\" != \"name\").\nIf arg2 is NULL, then it returns whether host\nH is a member of group "
     "number G, arg3",
     xargs::numbers, 2},
    {reinterpret_cast<const void*>(x_isintgroup), "int isintgroup(int,char*,...);",
     "int isintgroup (int T, char* name , ... [int G] )Is tree number T in tree group named as arg2?\nComparison is "
     "case sensitive (\"Name\" != \"name\").\nIf arg2 is NULL, then it returns whether tree\nT is a member of group "
     "number G, arg3",
     xargs::numbers, 2},
    {reinterpret_cast<const void*>(x_isinxgroup), "int isinxgroup(int,char*,...);",
     "int isinxgroup (int C, char* name , ... [int G] )Is character number C in character group named as "
     "arg2?\nComparison is case sensitive (\"Name\" != \"name\").\nIf arg2 is NULL, then it returns whether "
     "character\nC is a member of group number G, arg3",
     xargs::numbers, 2},
    {reinterpret_cast<const void*>(x_namtonum), "int namtonum(char*,char*,...);",
     "int namtonum (char* type, char* name, ... [int exact_match] )Return number of element named as arg2 "
     "(-1=no match).  Type of\nelement determined with arg1: \"taxon\", \"character\", \"block\",\n\"agroup\", "
     "\"tgroup\", \"xgroup\", \"taxonomy\", or \"hgroup\",\n(if parallel). Use arg3 (optional), to indicate exact "
     "match\n(1, case and length), or loose match (0, ignore case, allow\ntruncation)",
     xargs::numbers, 2},
    {reinterpret_cast<const void*>(x_numhosts), "int numhosts(void);",
     "int numhosts (void)Number of hosts in virtual machine", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_taxingp), "int taxingp(int);",
     "int taxingp (int G)Number of taxa included in group number G", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_treesingp), "int treesingp(int);",
     "int treesingp (int G)Number of trees included in group G", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_matchtax), "int matchtax(int*,int,int,char*);",
     "int matchtax (int* save, int N, int use_heuristic, char* options)Save list of possible synonymies of taxon N to "
     "array pointed\nto by arg1 (a one-dim array must be provided).  Arg3 is 1 to\nindicate heuristic matching, 0 for "
     "exhaustive enumeration.\nArg4 (a string) indicates options, as for \"matchtax\" command\nof VUK (this must "
     "include the two tree numbers).  Returns\nfirst match.  Variable \"listsize\" contains number of values\nwritten "
     "to array; a -1 entry indicates that a possibility is\nno synonyms",
     xargs::fixed, 0},
};

xfamily taxa_functions() { return {taxa_rows, static_cast<int>(std::size(taxa_rows))}; }
