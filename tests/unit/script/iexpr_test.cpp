// Internal expressions called straight through the frame's dispatcher on a
// small data set: every name of the data, group, tree and score families with
// valid and invalid arguments (values where they are known, errors by their
// words, no crash anywhere), and lengths, homoplasy and steps held to a plain
// Fitch count on random matrices and trees.
#include "data/data_support.h"
#include "program/startup.h"
#include "script/iexpr.h"
#include "script/macro.h"
#include "script/script_state.h"
#include "script/vars.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "support.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// On an error the assignment to value is never reached, so it stays 0; look at failed before
// trusting a 0.
struct outcome {
    bool failed = false;
    double value = 0;
    std::string said;   // what was printed (the error's words)
};

// "name[args]" or "name args": the name is dispatched, the rest is its input.
outcome eval(const std::string& text)
{
    // Only letters belong to the name, so "cost[0 0 1]" splits into "cost" and "[0 0 1]", and "anc
    // 0 4]" keeps its missing bracket for the argument reader to find.
    size_t k = 0;
    while (k < text.size() && (isalpha(static_cast<unsigned char>(text[k])))) ++k;
    std::string name = text.substr(0, k), rest = text.substr(k) + ";";
    // The added ";" gives even a bare name such as "nchar" some input to end on. Each call starts
    // a fresh input, so what a failed call left unread can't reach the next one.
    init_input_stack(rest.c_str());
    outcome o;
    int found = 0;
    // fails sits inside captured: the error is caught first, and the words it printed are still
    // collected in said.
    o.said = captured([&] { o.failed = fails([&] { o.value = internal_expression_of(name.c_str(), found); }); });
    // A name the dispatcher doesn't know would give a plain value with found at 0. This check
    // catches that for every caller, also for the sweeps that drop the outcome.
    EXPECT_TRUE(found || o.failed) << text;
    return o;
}

// The vector made from the text lives until the end of the full statement, so its pointer is valid
// for the whole call to stortree.
void store(const char* text) { stortree(tree_from_text(text, static_cast<size_t>(nodz)).data()); }

// The list target: cells from 100 on, no protection so any cell takes a list.
constexpr int TARGET = 100;

// Five taxa and three characters with two stored trees, small enough for the expected values to be
// worked out by hand. The tests below count on these exact rows and on the order in which the
// trees are stored.
struct InternalExprTest : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        macprotmod = 0;
        macroonoff(1);
        ASSERT_TRUE(domacros);
        ASSERT_TRUE(read_text("3 5 t0 000 t1 001 t2 011 t3 111 t4 111;"));
        // Taxa are 0 to 4 and the root is 5, with inner nodes numbered outwards from it. In this
        // tree, number 0, node 6 holds 1 2 3 4, node 7 holds 2 3 4 and node 8 holds 3 4. The next
        // one is tree 1, where 6 holds 4 1 2 3, 7 holds 1 2 3 and 8 holds 2 3.
        store("(0 (1 (2 (3 4))))");
        store("(0 (4 (1 (2 3))))");
        // Both starts get the same cell, so the lists land where target() reads them.
        liststart = shifted_liststart = TARGET;
    }
    // Macros are switched off before the shared clean-up, the reverse of the order in SetUp.
    void TearDown() override
    {
        macroonoff(0);
        ShellTest::TearDown();
    }
};

struct expected {
    const char* text;
    double value;
};

// Several counts come back as the highest number, counted from 0: three characters give nchar 2,
// five taxa give ntax 4 and two trees give ntrees 1. State sets come back as bits, so state 0 is
// 1, state 1 is 2 and both together are 3, as at the root of tree 0 for character 2.
TEST_F(InternalExprTest, ValuesOfTheDataTreesAndScores)
{
    // The characters read 00011, 00111 and 01111 over the taxa. Tree 0 needs one step for each, so
    // its length is 3, which is also the minimum. Tree 1 needs 2, 2 and 1, hence length 5 and
    // homoplasy 5 - 3 = 2. The maximum takes the rarer state of each character: 2 + 2 + 1 = 5.
    const expected cases[] = {
        {"nchar", 2},           {"ntax", 4},           {"cost[0 0 1]", 1},     {"cost[0 1 1]", 0},
        {"tnodes[0]", 3},       {"nnodes[0]", 8},      {"distnode[0 3 4]", 2}, {"distnode[0 3 3]", 0},
        {"anc[0 4]", 8},        {"sister[0 5]", -1},   {"sister[0 3]", 4},     {"sister[0 4]", 3},
        {"ismono[0 3 4]", 8},   {"ismono[0 2 4]", 0},  {"comnod[0 1 3]", 6},   {"isanc[0 5 3]", 1},
        {"isanc[0 7 1]", 0},    {"isanc[0 7 7]", 1},   {"numdes[0 6]", 4},     {"nodfork[0 8]", 2},
        {"getarep[0 6]", 4},    {"firstdes[0 2]", -1}, {"isintree[0 9]", 0},   {"tsize[0]", 5},
        {"root", 5},            {"ntrees", 1},         {"vtrees", -1},         {"isdup[0]", 0},
        {"eqtrees[0 0]", 1},    {"eqtrees[0 1]", 0},   {"length[0]", 3},       {"length[1]", 5},
        {"length[1 2]", 1},     {"score[1]", 5},       {"homo[1]", 2},         {"homo[0]", 0},
        {"softlength[1]", 5},   {"minsteps", 3},       {"maxsteps", 5},        {"minsteps[0]", 1},
        {"maxsteps[2]", 1},     {"maxstepsact", 5},    {"nstates[1]", 2},      {"maxstate[1]", 1},
        {"isact[0]", 1},        {"iscont[0]", 0},      {"isadd[0]", 0},        {"issank[0]", 0},
        {"weight[0]", 1},       {"isactax[3]", 1},     {"isinfo[0]", 1},       {"isinfo[2 -]", 0},
        {"statediff[{1} {3} 1]", 2}, {"statediff[{1 2} {2 3} 1]", 0}, {"statediff[{0} {4} 0]", 1},
        {"states[2 0]", 1},     {"states[2 5 0]", 3},  {"states[0 :7 1]", 1},  {"nummissing[0]", 0},
        {"seqstart[0]", 0},     {"seqend[0]", 2},      {"contscale[0 5]", -1}, {"contmins[0 0 0]", -1},
        {"outgroup", 0},        {"missing", 65535},
        {"zolf", 0},            {"kval", 3},           {"whomo", 0.25},        {"whomo[0]", 0},
        {"nblocks", 0},         {"blockstart[0]", 0},  {"blockend[0]", 2},     {"taxinblock[0 0]", 1},
        {"taxingp[0]", 0},      {"charsingp[0]", 0},   {"treesingp[0]", 0},    {"isinagroup[0 1]", 0},
        {"isintgroup[0 1]", 0}, {"maxtgroup", 32},     {"iscateg[5]", 0},      {"numcategs", 0},
        {"lmnchar", -1},        {"islmark[0]", 0},     {"mono[0]", 1},         {"maxcfork", 0},
    };
    for (const expected& e : cases) {
        outcome o = eval(e.text);
        EXPECT_FALSE(o.failed) << e.text << ": " << o.said;
        // The values are doubles and some are fractions, hence a tolerance instead of an exact
        // comparison.
        EXPECT_NEAR(o.value, e.value, 1e-9) << e.text;
    }
}

// Reads n cells whatever listsize says. A list doesn't end itself, so the caller must ask for no
// more cells than the last call filled.
std::vector<double> target(int n)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(getvar(TARGET + i));
    return v;
}

// Every call writes its list over the one before, so cells and listsize must be checked before the
// next eval.
TEST_F(InternalExprTest, ListsGoToTheTarget)
{
    outcome o = eval("downlist[0]");
    ASSERT_FALSE(o.failed) << o.said;
    EXPECT_EQ(target(4), (std::vector<double>{8, 7, 6, 5}));
    EXPECT_EQ(listsize, 4);
    // The value of a list expression is here the first element of its list, the same number as in
    // cell 100.
    EXPECT_EQ(o.value, 8);
    eval("uplist[0 6]");
    EXPECT_EQ(target(3), (std::vector<double>{6, 7, 8}));
    eval("grouplist[0 7]");
    // Node 7 of tree 0 holds the taxa 2, 3 and 4, hence three elements.
    EXPECT_EQ(listsize, 3);
    eval("deslist[0 7]");
    EXPECT_EQ(target(2), (std::vector<double>{8, 2}));
    eval("repspoly[0 6]");
    // One taxon stands for each descendant of node 6: taxon 4 for node 7, and taxon 1 for itself.
    EXPECT_EQ(target(2), (std::vector<double>{4, 1}));
    // A taxon has no descendants; its list is the taxon itself, not an empty list.
    o = eval("deslist[0 2]");
    EXPECT_EQ(o.value, 2);
    EXPECT_EQ(listsize, 1);
    eval("states[. 3]");
    // The dot runs over the characters here: taxon 3 has state 1 in all three, and state 1 is bit
    // value 2.
    EXPECT_EQ(target(3), (std::vector<double>{2, 2, 2}));
    eval("states[1 .]");
    // Here the dot runs over the taxa: character 1 reads 0 0 1 1 1, which as bits is 1 1 2 2 2.
    EXPECT_EQ(target(5), (std::vector<double>{1, 1, 2, 2, 2}));
    eval("states[1 . 0]");
    // With a tree number the dot runs over its nodes as well, so the index in the list is the node
    // number: 0 to 4 for the taxa, then 5 for the root.
    EXPECT_EQ(target(9)[5], 1);   // the root of tree 0: {0}
}

struct refused {
    const char* text;
    const char* words;
};

// The words are searched for inside the output, so text around them may change without failing the
// test. Limits quoted in the messages, such as "0 - 2" for characters, come from the data set of
// the fixture and change with it.
TEST_F(InternalExprTest, ErrorsKeepTheirWords)
{
    const refused cases[] = {
        {"anc[0 9]", "Tree doesn't have such node"},
        {"anc[0 (-1)]", "Tree doesn't have such node"},
        {"anc[0 4.5]", "Expected integral number"},
        {"anc 0 4]", "Need opening brackets"},
        {"anc[0 4", "Need closing brackets"},
        {"length[2]", "Only 2 trees in memory"},
        {"tnodes[(0-1)]", "Give number"},
        {"length[0 3]", "Character number required ( 0 - 2 )"},
        {"cost[0 0 2]", "Max. state for character 0 is 1"},
        {"statediff[{1} 0 1]", "Both numbers must be greater than 0"},
        {"statediff[{1} {2} (0-1)]", "Usage: statediff[S1 S2 0/1]"},
        {"states 0 0]", "Expected opening brackets"},
        {"states[0 7]", "Expected tree number"},
        {"states[0 7 5]", "Only 2 trees in memory"},
        {"isactax[5]", "Taxon number required ( 0 - 4 )"},
        {"seqstart[9]", "Taxon number required ( 0 - 4 )"},
        {"isinagroup[3 12]", "No taxon number 12"},
        {"isintgroup[40 0]", "Tree group 40 does not exist"},
        {"treesingp[40]", "Tree group 40 does not exist"},
        {"taxingp[nosuch ]", "Expected number or name for a taxon-group"},
        {"taxingp[0", "Need closing brackets"},
        {"blockstart[3]", "Only 0 blocks (1-0) defined"},
        {"blockstart[dna]", "No block called dna"},
        {"lmfactor[0 0]", "No landmarks were read!"},
        {"lmscore[0]", "Cannot calculate lmscore for datasets with no landmarks!"},
        {"flipd[0 1]", "Expected two numbers for flipd (0->1 and 1->0)"},
        {"whomo[999]", "Maximum expected homoplasy is"},
        {"numtrees[0]", "P-VUK: must enter parallel mode before numtrees"},
        {"editcost[0 1]", "Edit cost is valid only for DNA/PROT data"},
    };
    for (const refused& r : cases) {
        // All cases share one data set, so a refusal must leave data and trees in place: "Only 2
        // trees in memory" is expected again after many earlier errors.
        outcome o = eval(r.text);
        EXPECT_TRUE(o.failed) << r.text;
        EXPECT_NE(o.said.find(r.words), std::string::npos) << r.text << " said: " << o.said;
    }
}

// Every name of the four families with arguments of both kinds: nothing may
// crash, whether the call gives a value or an error.
const char* const family_names[] = {
    "nchar", "ntax", "outgroup", "missing", "isact", "iscont", "isadd", "issank", "weight", "isactax",
    "nstates", "maxstate", "isinfo", "cost", "statediff", "states", "nummissing", "seqstart", "seqend",
    "contscale", "contmins", "contmaxs", "contmin", "contmax", "editcost", "nblocks", "blockstart",
    "blockend", "taxinblock", "blocklist", "charsingp", "taxingp", "treesingp", "isinagroup",
    "isinxgroup", "isintgroup", "isinhgroup", "havetgp", "maxtgroup", "iscateg", "numcategs", "islmark",
    "lmdims", "lmnchar", "lmnpoints", "lmfactor", "lmwt", "lmmaxdist", "lmxcoord", "lmycoord",
    "lmzcoord", "lmxcell", "lmycell", "lmzcell", "lmerror", "anc", "sister", "firstdes", "nodfork",
    "numdes", "getarep", "isanc", "distnode", "comnod", "ismono", "mono", "isintree", "tsize",
    "tnodes", "nnodes", "root", "isdup", "eqtrees", "uplist", "downlist", "deslist", "grouplist",
    "repspoly", "ntrees", "vtrees", "maxcfork", "flipd", "length", "softlength", "score", "softscore",
    "fit", "softfit", "homo", "softhomo", "lik", "mplik", "smplik", "mklik", "implik", "simplik",
    "fixlik", "lmscore", "minsteps", "minstepsact", "maxsteps", "maxstepsact", "mintrans", "maxtrans",
    "kval", "zolf", "whomo", "slerrmarg", "recsteps", "impwtlist", "intpol",
};
// Covers no arguments, too few and too many, numbers out of range, negative and fractional ones, a
// name in place of a number, a bracket missing on either side, nested brackets, bit sets, and the
// dot that asks for a list.
const char* const sweep_arguments[] = {
    "",         "[0]",  "[1]", "[0 1]", "[0 7]", "[1 4 0]", "[0 1 2 3]", "[(0-1)]", "[0 (-5)]", "[99]",
    "[0 99]",   "[a ]", "[0",  "0]",    "[.]",   "[. .]",   "[:.]",      "[0 1.5]", "[{1} {2}]",
    "[0 1 1 1 1 1 1]", "[[0]]", "[0 0 0 0 0]",
};

// Runs each name with all 22 argument strings. The outcome is dropped because many pairs may
// rightly give either a value or an error; what is held is that eval returns and that the name was
// found or failed.
void sweep()
{
    for (const char* n : family_names) {
        // Asked first, so that a misspelt name in the table is reported as such and doesn't pass
        // as 22 harmless errors.
        EXPECT_TRUE(is_accepted_expression(n)) << n;
        for (const char* a : sweep_arguments) eval(std::string(n) + a);
    }
}

TEST_F(InternalExprTest, EveryNameWithGoodAndBadArguments) { sweep(); }

// Without data the same names answer with their errors or their empty values.
struct InternalExprNoData : ShellTest {
    // The same macro state and list target as in InternalExprTest, but nothing is read and no tree
    // is stored.
    void SetUp() override
    {
        ShellTest::SetUp();
        macprotmod = 0;
        macroonoff(1);
        liststart = shifted_liststart = TARGET;
    }
    void TearDown() override
    {
        macroonoff(0);
        ShellTest::TearDown();
    }
};

TEST_F(InternalExprNoData, EveryNameWithGoodAndBadArguments)
{
    sweep();
    // The highest number of an empty set is -1, in line with nchar being 2 for three characters.
    // Asking after the sweep also shows that the errors left no data behind.
    EXPECT_EQ(eval("nchar").value, -1);
    EXPECT_EQ(eval("ntax").value, -1);
}

// Needs no fixture, since only names are looked up. The loop ends at the row whose name is null.
TEST(InternalExprNames, TableAndAcceptedNames)
{
    int rows = 0, accepted = 0;
    for (int i = 0; expression_help[i].name; ++i) {
        ++rows;
        if (is_accepted_expression(expression_help[i].name)) ++accepted;
    }
    // Both totals are fixed by hand, so adding or removing a name means changing them. Three rows
    // are listed without being accepted.
    EXPECT_EQ(rows, 223);
    EXPECT_EQ(accepted, 220);
    EXPECT_TRUE(is_reserved_expression("maxtgroups"));
    EXPECT_FALSE(is_accepted_expression("maxtgroups"));
    EXPECT_TRUE(is_accepted_expression("maxtgroup"));
    EXPECT_FALSE(is_reserved_expression("maxtgroup"));
    // Names must match exactly: case counts, a shortened name is refused, and so is a group letter
    // outside the known ones or an extra letter at the end.
    EXPECT_FALSE(is_accepted_expression("Length"));
    EXPECT_FALSE(is_accepted_expression("len"));
    EXPECT_FALSE(is_accepted_expression("isinzgroup"));
    EXPECT_FALSE(is_accepted_expression("isinagroups"));
}

// --- a plain Fitch count ---------------------------------------------------------------------

// Steps of character c (single states or missing) on tree: sets from the tips
// up, one step wherever two descendants' sets do not meet.
int fitch_steps(const std::vector<short>& tree, int c, const std::vector<std::string>& rows)
{
    // The root's cell has no ancestor to hold; it holds the first unused node number instead. That
    // bounds the loops here and is why the root is skipped when descendants are collected. A taxon
    // whose cell is 0 is not in the tree.
    int top = tree[static_cast<size_t>(nt)];
    std::vector<uint32_t> set(static_cast<size_t>(top), 0);
    std::vector<std::vector<int>> kids(static_cast<size_t>(top));
    for (int j = 0; j < top; ++j)
        if (j != nt && (j >= nt || tree[static_cast<size_t>(j)])) kids[static_cast<size_t>(tree[static_cast<size_t>(j)])].push_back(j);
    for (int t = 0; t < nt; ++t) {
        char s = rows[static_cast<size_t>(t)][static_cast<size_t>(c)];
        // Missing is 7, the bits of all three states 0 to 2, so it meets any set and never costs a
        // step. State 2 becomes 1 << 2 = 4.
        set[static_cast<size_t>(t)] = s == '?' ? 7u : 1u << (s - '0');
    }
    int steps = 0;
    // Internal nodes are numbered so that descendants come after ancestors.
    for (int v = top - 1; v >= nt; --v) {
        const std::vector<int>& k = kids[static_cast<size_t>(v)];
        // Just two descendants are read, so the tree must be binary, as those from
        // random_binary_tree are.
        uint32_t a = set[static_cast<size_t>(k[0])], b = set[static_cast<size_t>(k[1])];
        // Sets {0} and {1} are 1 and 2: they don't meet, so the node gets 3 and a step is counted.
        // If that node then meets a sister with {0}, 3 & 1 = 1 and no step is added.
        if (a & b) set[static_cast<size_t>(v)] = a & b;
        else {
            set[static_cast<size_t>(v)] = a | b;
            ++steps;
        }
    }
    return steps;
}

// A random binary tree on all taxa, in the buffer's numbering (internal
// nodes from nt up, each after its ancestor), by stepwise addition.
std::vector<short> random_binary_tree(std::mt19937& rng)
{
    // The number of taxa comes from nt, so the data must have been read before a tree is made.
    std::vector<int> order(static_cast<size_t>(nt));
    for (int i = 0; i < nt; ++i) order[static_cast<size_t>(i)] = i;
    // Taxon 0 is kept out of the shuffle and stays first, which puts it next to the root.
    std::shuffle(order.begin() + 1, order.end(), rng);
    // Newick text, then the shared parser numbers the nodes.
    std::vector<std::string> sub;
    for (int t : order) sub.push_back(std::to_string(t));
    // Joins neighbours until two pieces are left. The index runs from 1 to size - 2, so piece 0 is
    // never joined and i + 1 always exists. From 0 3 1 2, choosing 2 gives 0 3 (1 2), then 1 is
    // the only choice and gives 0 (3 (1 2)).
    while (sub.size() > 2) {
        size_t i = std::uniform_int_distribution<size_t>(1, sub.size() - 2)(rng);
        sub[i] = "(" + sub[i] + " " + sub[i + 1] + ")";
        sub.erase(sub.begin() + static_cast<long>(i) + 1);
    }
    std::string text = "(" + sub[0] + " " + sub[1] + ")";
    return tree_from_text(text.c_str(), static_cast<size_t>(nodz));
}

// Six rounds with 5 to 15 taxa. Each reads new data, stores three trees, and compares the
// dispatcher with counts made directly from the text rows, first with the data as read and then
// packed.
TEST_F(InternalExprTest, LengthsAndStepsAgreeWithAPlainFitchCount)
{
    std::mt19937 rng(37);
    for (int round = 0; round < 6; ++round) {
        int ntaxa = 5 + round * 2, nchar = 7;
        std::vector<std::string> rows(static_cast<size_t>(ntaxa));
        std::string text = std::to_string(nchar) + " " + std::to_string(ntaxa);
        for (int t = 0; t < ntaxa; ++t) {
            for (int c = 0; c < nchar; ++c) {
                int r = std::uniform_int_distribution<int>(0, 9)(rng);
                // 0 gives a missing entry, one in ten; 1 to 9 fall evenly on the three states,
                // three values for each.
                rows[static_cast<size_t>(t)] += r == 0 ? '?' : static_cast<char>('0' + r % 3);
            }
            text += " t" + std::to_string(t) + " " + rows[static_cast<size_t>(t)];
        }
        ASSERT_TRUE(read_text(text + ";"));
        std::vector<std::vector<short>> trees;
        for (int k = 0; k < 3; ++k) {
            trees.push_back(random_binary_tree(rng));
            // The loops below ask for trees 0 to 2, so reading the data must have removed the
            // trees of the round before.
            stortree(trees.back().data());
        }
        long long minimum = 0, maximum = 0;
        std::vector<long long> totals;
        for (int c = 0; c < nchar; ++c) {
            int count[3] = {0, 0, 0}, scored = 0;
            for (int t = 0; t < ntaxa; ++t) {
                char s = rows[static_cast<size_t>(t)][static_cast<size_t>(c)];
                if (s == '?') continue;
                ++count[s - '0'];
                ++scored;
            }
            int kinds = 0, most = 0;
            for (int n : count) {
                kinds += n > 0;
                most = std::max(most, n);
            }
            // A character with k states needs at least k - 1 steps; one with only missing entries
            // adds 0, not -1. For 0 0 0 1 1 2 that is 3 - 1 = 2.
            minimum += kinds ? kinds - 1 : 0;
            // At most, every scored taxon outside the commonest state costs one step: for 0 0 0 1
            // 1 2 that is 6 - 3 = 3. Missing entries are in neither number.
            maximum += scored - most;
        }
        EXPECT_EQ(eval("minsteps").value, minimum);
        EXPECT_EQ(eval("maxsteps").value, maximum);
        for (int k = 0; k < 3; ++k) {
            long long total = 0;
            for (int c = 0; c < nchar; ++c) {
                int steps = fitch_steps(trees[static_cast<size_t>(k)], c, rows);
                total += steps;
                std::string call = "length[" + std::to_string(k) + " " + std::to_string(c) + "]";
                EXPECT_EQ(eval(call).value, steps) << call;
            }
            std::string t = std::to_string(k);
            EXPECT_EQ(eval("length[" + t + "]").value, total);
            EXPECT_EQ(eval("softlength[" + t + "]").value, total);
            // Homoplasy is the steps beyond the minimum, summed over the characters.
            EXPECT_EQ(eval("homo[" + t + "]").value, total - minimum);
            totals.push_back(total);
        }
        // With the data packed for a search, whole-tree lengths come from the
        // packed evaluation: the same values.
        schpack();
        end_of_search();
        // Without this check the loop below could pass by taking the same route as before: it
        // shows that the packed data outlive end_of_search.
        ASSERT_NE(schtag, 0);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(eval("length[" + std::to_string(k) + "]").value, totals[static_cast<size_t>(k)]);
        EXPECT_NE(schtag, 0);   // the packed path leaves the search data in place
    }
}

}  // namespace
