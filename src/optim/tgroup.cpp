// "tgroup": groups of the trees in memory (the tree store's family of groups
// read by the shared clause reader), with the selector words that score the
// trees ("len", "fit", "nod", "siz", "mono"); and the scores of one tree that
// "xgroup" selects characters by.
#include "optim/tgroup.h"
#include "data/data.h"
#include "data/groupcmds.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/constraints.h"
#include "trees/treebuf.h"
#include <cctype>
#include <cstring>
#include <string>

namespace {

// With fit false, dozolf is held at 0 while packdownpass runs, so the tree is scored without
// implied weighting. With fit true the current value stays, so it makes a difference only when
// implied weighting is on.
double tree_score(int t, bool fit)
{
    keep_setting<unsigned char> weighting(dozolf, fit ? dozolf : 0);
    return packdownpass(mem_tree[t]);
}

// The scoring words write every entry of sel, while "mono" only sets matching trees to 1 and
// leaves the other entries as they came. Unknown words and bad conditions end in errmsg.
bool tree_selector(const std::string& word, signed char* sel)
{
    std::string w = word;
    for (char& c : w) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (w == "mono") {
        if (!consttag || (!constnum && !anticonstnum && !constree))
            errmsg("Cannot check constraints: no constraints defined!");
        // The minus sign is consumed only when it is next. Plain "mono" picks trees with no failed
        // constraint, and "mono-" picks those with at least one.
        bool violated = peep() == '-' && gtnb();
        for (int t = 0; t < trees_in_mem; ++t) {
            dildit(t, trees_in_mem, "Checking monophyly");
            bool fails = num_failed_constraints(mem_tree[t]) > 0;
            if (fails == violated) sel[t] = 1;
        }
        erdil();
        return true;
    }
    int kind = w == "len" ? 0 : w == "fit" ? 1 : w == "nod" ? 2 : w == "siz" ? 3 : -1;
    if (kind < 0) errmsg("Found", word, "while defining tree group");
    int op;
    double a, b;
    if (!read_condition(&op, &a, &b, true, word.c_str()))
        errmsg(word, "must be followed by either =, >, <, or (");
    // Only "len" and "fit" run down passes and need this memory; the other two counts are read
    // straight from the tree array.
    if (kind <= 1) optmem();
    for (int t = 0; t < trees_in_mem; ++t) {
        const short* tree = mem_tree[t];
        // For "nod", nt = 10 and tree[10] = 19 give 19 - 10 - 1 = 8. For "siz", each terminal with
        // a non-zero entry adds 1.
        double v = 0;
        if (kind <= 1) {
            dildit(t, trees_in_mem, kind ? "Checking fit" : "Checking length");
            v = tree_score(t, kind == 1);
        } else if (kind == 2)
            v = tree[nt] - nt - 1;
        else
            for (int x = 0; x < nt; ++x) v += tree[x] != 0;
        sel[t] = static_cast<signed char>(issatisf(op, a, b, v));
    }
    erdil();
    return true;
}

// Group 37 is bit 5 of word 1, since 37 / 32 = 1 and 37 % 32 = 5.
bool tree_group_defined(int g) { return (treegroupdef[g / 32] >> (g % 32) & 1) != 0; }

// The counts are copied when the record is built, so it must be built afresh after the number of
// trees or groups changes.
group_family tree_family()
{
    group_family f;
    f.command = "tgroup";
    f.kind = "trees";
    f.one = "tree";
    f.line_word = "Tree group ";
    f.ngroups = num_treegroups;
    f.count = trees_in_mem;
    f.member = [](int i, int g) { return (treegroup_of(i)[g / 32] >> (g % 32) & 1) != 0; };
    f.set_member = [](int i, int g, bool in) {
        uint32_t& w = treegroup_of(i)[g / 32];
        if (in) w |= 1u << (g % 32);
        else w &= ~(1u << (g % 32));
    };
    f.group_name = [](int g) { return treegroupname_of(g); };
    f.name_size = TREEGROUP_NAMESIZE;
    f.defined = tree_group_defined;
    f.define = [](int g, bool on) {
        uint32_t& w = treegroupdef[g / 32];
        if (on) w |= 1u << (g % 32);
        else w &= ~(1u << (g % 32));
    };
    f.selector = tree_selector;
    // The group just before the next automatic one, wrapping round: with 32 groups, next = 5 gives
    // 4 and next = 0 gives 31.
    f.special_number = [] { return nextautotreegroup ? nextautotreegroup - 1 : num_treegroups - 1; };
    f.after_define = [](int g) { nextautotreegroup = g + 1 == num_treegroups ? 0 : g + 1; };
    // The value is captured by copy, so calling the returned function puts back the number in
    // force at this moment.
    f.keep_state = [] {
        int next = nextautotreegroup;
        return std::function<void()>([next] { nextautotreegroup = next; });
    };
    return f;
}

void set_tree_group_count()
{
    // Takes the plus sign that tgroupcom only peeked at.
    gtnb();
    int n = gtnu();
    if (n > 0) {
        // The minimum is applied before the comparison below, so asking for 10 groups when 32 are
        // in force is accepted even with data read. Zero or less just reports the number.
        if (n < 33) n = 32;
        if (datatag && n != num_treegroups) errmsg("Number of tree-groups must be changed before reading data");
        num_treegroups = n;
        // Rounds up to whole 32-bit words: 33 groups take 2 cells, as do 64.
        treegroupcells = (n + 31) / 32;
    }
    myp("Storing %i tree groups\n", num_treegroups);
}

}  // namespace

void optim_group_scores(int t, bool fit)
{
    isatree(t);
    optmem();
    // The total is dropped; the call is made for the values the pass leaves for each character.
    tree_score(t, fit);
}

void tgroupcom()
{
    // The character is only peeked at, so each branch still has to read it. The setting branches
    // come before the tree check because they work with no trees in memory.
    int c = peep();
    if (c == '+') {
        set_tree_group_count();
        return;
    }
    if (c == '-') {
        if (!treegroup_available()) errmsg("Can't undefine groups --none defined");
        group_family f = tree_family();
        undefine_groups(f);
        return;
    }
    if (c == 'a' || c == 'n' || c == 'A' || c == 'N') {
        getdastr();
        std::string w = cmdname;
        if (!namediff(w.c_str(), "auto")) autotreegroups = 1;
        else if (!namediff(w.c_str(), "noauto")) autotreegroups = 0;
        else errmsg("Unexpected string:", w);
        return;
    }
    if (c == '/') {
        // onoff_whole works on a byte, so the setting goes through a local copy and is written
        // back afterwards.
        unsigned char on = static_cast<unsigned char>(autotreegroups != 0);
        onoff_whole(&on, "Trees from files assigned to groups");
        autotreegroups = on;
        return;
    }
    notreeerror();
    group_family f = tree_family();
    if (c == ';' || c == '*') reportgroups(f, c);
    else read_group_definitions(f);
}
