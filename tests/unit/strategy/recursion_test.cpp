// Sectorial searches with user instructions: inside a level the sector is the
// data set ("ROOT" first, the sector tree the only tree, "bigntax" and
// "grandscore" answering for the data read), and an error two levels down
// leaves every global that describes the data, the trees, the search and
// the sectorial settings, and the arena, as they were.
#include "strategy/strategy_support.h"
#include "data/data.h"
#include "search/pack/search_state.h"
#include "search/strategy/sectors.h"
#include "search/strategy/strategy_state.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "search/pack/evaluate.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/util.h"
#include "shell/commands.h"
#include "shell/hooks.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace {

struct RecursionTest : ShellTest {
    ScratchDir dir;
    void SetUp() override
    {
        ShellTest::SetUp();
        dir.enter("recursion");
        std::mt19937 rng(11);
        FILE* f = fopen("m.xread", "w");
        ASSERT_TRUE(f);
        fputs((xread_text(random_fitch_matrix(rng, 30, 40)) + "proc/;\n").c_str(), f);
        fclose(f);
        silent = 7;
        vukpivot("sectsch: recurse 2; procedure m.xread; rseed 3; mult1=ho1; hold 20; outgroup 2;");
        ASSERT_EQ(nt, 30);
        ASSERT_EQ(trees_in_mem, 1);
    }
    void TearDown() override
    {
        dir.leave();
        ShellTest::TearDown();
    }
};

// Every row of life data, and the named ones, as bytes.
using rows_t = std::map<std::string, std::string>;
const char* const also_watched[] = {"ranseed", "maxtrees", "realmaxtrees", "ssminsize", "ssmaxsize", "ss_type",
                                    "ssnumstarts", "ss_maxrecurse", "trees_are_packed", "doing_a_search", "hinod"};

void watch_row(const state_row& r, void* context)
{
    bool named = false;
    for (const char* n : also_watched) named = named || !strcmp(n, r.name);
    if (r.life != vuk_life::data && !named) return;
    (*static_cast<rows_t*>(context))[std::string(r.block) + "." + r.name] =
        std::string(static_cast<const char*>(r.at), r.size);
}

rows_t watched_rows()
{
    rows_t rows;
    walk_all_state(watch_row, &rows);
    return rows;
}

// What the commands of each level see.
struct inside_rec {
    int seen = 0, nt = 0, trees = 0, bigntax = 0;
    double grandscore = 0;
    std::string first_taxon;
};
inside_rec inside_levels[3];
void (*real_precheck)(const command_rec&, int) = nullptr;

void looking_precheck(const command_rec& row, int character)
{
    inside_rec& in = inside_levels[ss_recurse_level < 3 ? ss_recurse_level : 2];
    if (!in.seen++) {
        in.nt = nt;
        in.trees = trees_in_mem;
        in.bigntax = give_true_real_actual_nt();
        in.grandscore = give_grand_overall_bestscore();
        in.first_taxon = taxname ? taxname[0] : "";
    }
    real_precheck(row, character);
}

}  // namespace

TEST_F(RecursionTest, AnErrorTwoLevelsDownLeavesEveryGlobalAsItWas)
{
    // the same search without instructions first: the search memory and the
    // sector tables then lie where the failing run finds them
    vukpivot("sectsch = minsize 8 maxsize 8 selfactor = 1;");
    rows_t before = watched_rows();
    std::vector<short> tree(mem_tree[0], mem_tree[0] + nodz);
    uint64_t ram = ram_in_use();
    int locks = num_locks;
    std::string out = captured([] {
        silent = 0;
        vukpivot("sectsch = minsize 8 maxsize 8 selfactor = 1 [ hold 5; outgroup 3; rseed 99; sectsch: minsize 6 "
                 "starts 5; ccode /3 .; sectsch = minsize 5 maxsize 5 selfactor = 1 [ mult1=ho1; xperm; ]; ];");
    });
    ASSERT_NE(out.find("Command xperm is not valid within sectorial searches"), std::string::npos) << out;
    EXPECT_EQ(ss_recurse_level, 0);
    EXPECT_EQ(use_user_ss_insts, 0);
    rows_t after = watched_rows();
    // (the tree the last swap worked on: the earlier run ended in a global
    // swap; and the saved full data, a record whose padding bytes are not
    // defined: its fields are what the tree and the search memory use)
    for (const char* name : {"pack.sch_curtree", "SECTOR_DATA_FILE_STATE.F"}) {
        after.erase(name);
        before.erase(name);
    }
    for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;
    ASSERT_EQ(trees_in_mem, 1);
    EXPECT_EQ(std::vector<short>(mem_tree[0], mem_tree[0] + nodz), tree);
    for (int c = 0; c < nc; ++c) ASSERT_EQ(charcodes[c].weight, 1) << c;
    EXPECT_EQ(ram_in_use(), ram);
    EXPECT_EQ(num_locks, locks);
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(RecursionTest, InsideTheLevelsTheSectorIsTheDataSet)
{
    EXPECT_EQ(give_grand_overall_bestscore(), -1.0);
    EXPECT_EQ(give_true_real_actual_nt(), 30);
    std::string out = captured([] {
        silent = 0;
        vukpivot("length;");
    });
    silent = 7;
    double whole = 0;
    ASSERT_EQ(sscanf(out.c_str() + out.rfind("0 ") + 1, "%lf", &whole), 1) << out;
    for (inside_rec& in : inside_levels) in = inside_rec{};
    real_precheck = search_precheck;
    search_precheck = looking_precheck;
    vukpivot("sectsch = minsize 10 maxsize 10 selfactor = 1 [ length; sectsch = minsize 5 maxsize 5 selfactor = 1 "
             "[ length; ]; ];");
    search_precheck = real_precheck;
    for (int level = 1; level <= 2; ++level) {
        const inside_rec& in = inside_levels[level];
        ASSERT_GT(in.seen, 0) << level;
        EXPECT_EQ(in.trees, 1) << level;
        EXPECT_EQ(in.bigntax, 29) << level;
        EXPECT_EQ(in.grandscore, whole) << level;
        EXPECT_LE(in.nt, level == 1 ? 11 : 6) << level;
        EXPECT_EQ(in.first_taxon, level == 1 ? "ROOT" : "Tax_0") << level;
    }
    EXPECT_LT(inside_levels[2].nt, inside_levels[1].nt);
    EXPECT_EQ(give_grand_overall_bestscore(), -1.0);
    EXPECT_EQ(nt, 30);
}

namespace {

// Random data with step-matrix characters (some asymmetric) beside Fitch
// ones, read with the recursion levels in place.
struct StepMatrixRecursionTest : ShellTest {
    ScratchDir dir;
    void SetUp() override
    {
        ShellTest::SetUp();
        dir.enter("recursion_costs");
    }
    void TearDown() override
    {
        dir.leave();
        ShellTest::TearDown();
    }
    void read(unsigned seed, bool asymmetric, const char* before, const char* after)
    {
        std::mt19937 rng(seed);
        const int taxa = 26, fitch = 6, steps = 6, states = 4;
        std::ostringstream text;
        text << "xread " << fitch + steps << " " << taxa << "\n";
        for (int t = 0; t < taxa; ++t) {
            text << "t" << t << " ";
            for (int c = 0; c < fitch + steps; ++c)
                text << (rng() % 20 == 0 ? '?' : static_cast<char>('0' + rng() % states));
            text << "\n";
        }
        text << ";\nccode ( " << fitch << "." << fitch + steps - 1 << ";\n";
        for (int c = fitch; c < fitch + steps; ++c) {
            text << "costs " << c << " =";
            for (int a = 0; a < states; ++a)
                for (int b = a + 1; b < states; ++b) {
                    int cost = 1 + static_cast<int>(rng() % 4);
                    if (asymmetric && c == fitch)
                        text << " " << a << ">" << b << " " << cost << " " << b << ">" << a << " " << cost + 2;
                    else text << " " << a << "/" << b << " " << cost;
                }
            text << ";\n";
        }
        text << "proc/;\n";
        FILE* f = fopen("m.xread", "w");
        ASSERT_TRUE(f);
        fputs(text.str().c_str(), f);
        fclose(f);
        silent = 7;
        std::ostringstream commands;
        commands << "sectsch: recurse 1; " << before << " procedure m.xread; " << after << " rseed " << seed
                 << "; mult1=ho1;";
        vukpivot(commands.str().c_str());
        ASSERT_EQ(nt, taxa);
        ASSERT_EQ(trees_in_mem, 1);
    }
};

// What the commands of one sector saw: the score of the sector tree, and of
// the random tree put in its place by the general optimization and by the
// search's evaluation (the data packed for a search of the level).
struct sector_scores {
    double sector = 0, searched = 0, replaced = 0;
    int seen = 0;
    std::mt19937 rng{5};
};
sector_scores seen_scores;

// A random binary tree of the sector's terminals hanging from terminal 0.
std::vector<short> random_sector_tree(std::mt19937& rng)
{
    std::vector<short> tree(static_cast<size_t>(nodz), 0);
    std::vector<int> items;
    for (int t = 1; t < nt; ++t) items.push_back(t);
    int next = nt + 1;
    while (items.size() > 1) {
        int parent = next++;
        for (int i = 0; i < 2; ++i) {
            size_t j = std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng);
            tree[static_cast<size_t>(items[j])] = static_cast<short>(parent);
            items.erase(items.begin() + static_cast<long>(j));
        }
        items.push_back(parent);
    }
    tree[static_cast<size_t>(items[0])] = static_cast<short>(nt);
    tree[0] = static_cast<short>(nt);
    tree[static_cast<size_t>(nt)] = static_cast<short>(nodz);
    return tree;
}

void scoring_precheck(const command_rec& row, int character)
{
    if (ss_recurse_level == 1) {
        optmem();
        if (!strcmp(row.name, "mult")) {
            seen_scores.sector = packdownpass(mem_tree[0]);
            ++seen_scores.seen;
        } else if (!strcmp(row.name, "length")) {
            std::vector<short> t = random_sector_tree(seen_scores.rng);
            memcpy(mem_tree[0], t.data(), t.size() * sizeof(short));
            trees_in_mem = 1;
            seen_scores.replaced = packdownpass(mem_tree[0]);
            schpack();
            seen_scores.searched = schoptimize(schgettree(mem_tree[0]), sch_score);
            end_of_search();
            optmem();
        }
    }
    real_precheck(row, character);
}

}  // namespace

// The sector's data set carries each terminal's step-matrix cost vector, and
// the weighting sets, constant weights and concavities of its characters:
// the inner search scores its trees as the general optimization does, and a
// tree the commands leave changes the whole tree's score by exactly what it
// changes the sector's, under every weighting.
TEST_F(StepMatrixRecursionTest, SectorScorePlusOutsideStepsIsTheWholeScore)
{
    struct weighting {
        const char *before, *after;
    } const weightings[] = {
        {"", ""},
        {"zolf=;", ""},
        {"zolf=;", "xzolf=; xzolf [0.5;"},                          // Fitch characters in a set
        {"zolf=;", "xzolf=; xzolf [6.11;"},                         // step matrices in a set
        {"zolf=;", "xzolf=; xzolf /2 x1 3 8;"},                     // constant weights
        {"zolf=;", "xzolf=; xzolf (0.3/5; xzolf (9/7; xzolf (;"},           // concavities of their own
        {"zolf=;", "xzolf=; xzolf [0.2; xzolf /1 x2 9; xzolf (6.8/5; xzolf (;"},
    };
    int sectors = 0;
    for (unsigned seed = 1; seed <= 14; ++seed) {
        const weighting& w = weightings[seed % 7];
        read(seed, seed % 3 == 0, w.before, w.after);
        schpack();
        schgettree(mem_tree[0]);
        double whole = schoptimize(anx, sch_score);
        char* mark = losegis();
        sector_buffers();
        ramwasat = losegis();
        use_user_ss_insts = 1;
        snprintf(user_ss_insts, SS_INSTS_SIZE, "mult1=ho1; length;%c", BLOCK_END);
        real_precheck = search_precheck;
        search_precheck = scoring_precheck;
        ranseed = static_cast<int>(seed);
        randinit();
        for (int k = 0; k < 6; ++k) {
            if (!arandsel(6 + k % 3)) continue;
            seen_scores.seen = 0;
            int changed = minianal();
            rezertree();
            ASSERT_EQ(seen_scores.seen, 1) << "seed " << seed << " sector " << k;
            ++sectors;
            EXPECT_NEAR(seen_scores.searched, seen_scores.replaced, 1e-6) << "seed " << seed << " sector " << k;
            double after = schoptimize(anx, sch_score);
            if (!changed) {
                EXPECT_NEAR(seen_scores.replaced, seen_scores.sector, 1e-9) << "seed " << seed;
                EXPECT_NEAR(after, whole, 1e-6) << "seed " << seed;
            }
            EXPECT_NEAR(after - whole, seen_scores.replaced - seen_scores.sector, 1e-6) << "seed " << seed << " sector " << k;
            whole = after;
        }
        search_precheck = real_precheck;
        loset(mark);
        ShellTest::TearDown();
        ShellTest::SetUp();
    }
    EXPECT_GT(sectors, 60);
}

namespace {

// The whole tree and the taxon names of the data read, and what the commands
// of each tracked sector found wrong in the chart.
struct tracked_rec {
    std::vector<short> whole;
    std::vector<std::string> names;
    int sectors = 0, matched = 0;
} tracked;

void tracking_precheck(const command_rec& row, int character)
{
    if (ss_recurse_level == 1) {
        ++tracked.sectors;
        int limit = 0;
        const int* chart = give_tracking_chart(&limit);
        const short* ref = give_tracking_tree();
        EXPECT_TRUE(chart && ref);
        if (chart && ref) {
            EXPECT_EQ(limit, tracked.whole[tracked.names.size()]);
            // every node of the sector but its base appears once, and a node
            // hangs in the sector tree from the node its parent matches
            std::vector<int> seen(static_cast<size_t>(nodz), 0);
            for (int i = 0; i < limit; ++i) {
                int k = chart[i];
                if (k < 0) continue;
                ASSERT_LT(k, nodz);
                ++seen[static_cast<size_t>(k)];
                int p = tracked.whole[static_cast<size_t>(i)];
                if (chart[p] >= 0) EXPECT_EQ(ref[k], chart[p]) << i;
                else EXPECT_EQ(ref[k], nt + 1) << i;
                if (i < static_cast<int>(tracked.names.size())) {
                    EXPECT_EQ(tracked.names[static_cast<size_t>(i)], taxname[k]) << i;
                    ++tracked.matched;
                }
            }
            for (int k = 0; k < nodz; ++k) EXPECT_EQ(seen[static_cast<size_t>(k)], k == 0 || k == nt || k == nt + 1 ? 0 : 1) << k;
        }
    }
    real_precheck(row, character);
}

}  // namespace

// A tracked search gives the commands of each sector the chart from every
// node of the whole tree (as the user numbers it) to its node in the sector
// tree; outside such a search there is none.
TEST_F(RecursionTest, TheTrackingChartMapsTheWholeTreeOnTheSector)
{
    vukpivot("hold 1; mult1=ho1;");
    tracked = tracked_rec{};
    tracked.whole.assign(mem_tree[0], mem_tree[0] + nodz);
    reset_nodz(tracked.whole.data(), nullptr);
    for (int t = 0; t < nt; ++t) tracked.names.emplace_back(taxname[t]);
    int limit = 0;
    EXPECT_EQ(give_tracking_chart(&limit), nullptr);
    real_precheck = search_precheck;
    search_precheck = tracking_precheck;
    vukpivot("sectsch = track minsize 8 maxsize 10 [ length; ];");
    search_precheck = real_precheck;
    EXPECT_GT(tracked.sectors, 3);
    EXPECT_GT(tracked.matched, 10);
    EXPECT_EQ(give_tracking_chart(&limit), nullptr);
    EXPECT_EQ(std::vector<short>(mem_tree[0], mem_tree[0] + nodz), tracked.whole);
}

namespace {

std::vector<double> grandscores, level_bests;
void grand_precheck(const command_rec& row, int character)
{
    if (ss_recurse_level == 1) {
        grandscores.push_back(give_grand_overall_bestscore());
        // before "length": the best score the level's search left, and the
        // score of the level's tree
        if (!strcmp(row.name, "length")) {
            level_bests.push_back(overall_bestscore);
            optmem();
            level_bests.push_back(packdownpass(mem_tree[0]));
        }
    }
    real_precheck(row, character);
}

double length_of_tree(int i)
{
    std::string out = captured([i] {
        silent = 0;
        vukpivot(("length " + std::to_string(i) + ";").c_str());
    });
    silent = 7;
    double v = 0;
    sscanf(out.c_str() + out.rfind("0 ") + 1, "%lf", &v);
    return v;
}

}  // namespace

// The best score of a search follows the whole tree through a recursive
// sectorial search: after the command it is the score of the best tree in
// memory, and inside the levels "grandscore" is the whole tree's best score
// so far: the score the search started from at the first sector, never
// rising, and lowered by the global swaps between sectors. Inside a level the level's own searches keep its best score, with
// the status line off too: after a drift or a ratchet of the sector it is the
// score they saved.
TEST_F(RecursionTest, BestScoresFollowTheWholeTreeThroughTheLevels)
{
    const char* searches[] = {
        "sectsch = rss minsize 10 maxsize 10 selfactor = 1 global 1 [ mult = replications 3 hold 1; ];",
        "sectsch = xss 4-4 x 2 global 1 [ mult = replications 3 hold 1; ];",
        "sectsch = rss minsize 10 maxsize 10 selfactor = 1 [ sectsch = minsize 5 maxsize 5 selfactor = 1 [ bbreak; ]; ];",
        "sectsch = rss minsize 10 maxsize 10 selfactor = 1 global 1 [ report-; drift = iterations 3; length; ];",
        "sectsch = rss minsize 10 maxsize 10 selfactor = 1 global 1 [ report-; ratchet = iterations 3; length; ];",
    };
    for (const char* search : searches) {
        vukpivot("keep 0; rseed 3; randtrees 1;");
        double start = length_of_tree(0);
        grandscores.clear();
        level_bests.clear();
        real_precheck = search_precheck;
        search_precheck = grand_precheck;
        std::string out = captured([search] {
            silent = 0;
            vukpivot(search);
        });
        silent = 7;
        search_precheck = real_precheck;
        vukpivot("report=;");
        double end = length_of_tree(0);
        SCOPED_TRACE(std::string(search) + "\n" + out);
        EXPECT_EQ(overall_bestscore, end);
        ASSERT_FALSE(grandscores.empty());
        EXPECT_EQ(grandscores.front(), start);
        for (size_t k = 1; k < grandscores.size(); ++k) EXPECT_LE(grandscores[k], grandscores[k - 1]);
        EXPECT_GE(grandscores.back(), end);
        EXPECT_LT(end, start);
        // the last global swap, after the last sector, counts too
        if (strstr(search, "global")) {
            EXPECT_LE(grand_overall_bestscore, end);
        }
        if (!strstr(search, "length")) continue;
        // the precheck of "length" follows each drift or ratchet of a sector
        ASSERT_FALSE(level_bests.empty());
        for (size_t k = 0; k + 1 < level_bests.size(); k += 2) EXPECT_EQ(level_bests[k], level_bests[k + 1]) << k;
    }
}
