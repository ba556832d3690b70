// Reduced data of sectors: on random matrices of every kind of character,
// with and without implied weighting, the score of any tree of a sector's
// reduced data (informative characters and states only, in narrowed cells)
// differs from the score of the whole tree it gives back by the same
// constant (the steps outside the sector and of the characters dropped), the
// whole tree being scored by the plain per-character optimization of the
// test; and every global the reduction replaced is back afterwards.
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/schzolf.h"
#include "search/pack/search_state.h"
#include "search/pack/sector_data.h"
#include "search/strategy/sectors.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "search/swap/swappers.h"
#include "search/swap/wagner.h"
#include "search/search_support.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstring>

namespace {

struct SectorTest : SearchTest {};

// anx in data numbering, for the reference optimization.
std::vector<short> whole_in_data_numbering()
{
    std::vector<short> d(static_cast<size_t>(nodz + 1), 0);
    int top = nt + 1;
    for (int x = 0; x < hinod; ++x) {
        if (x == ntax) continue;
        int dx = backfrompack[x], da = backfrompack[anx[x]];
        d[static_cast<size_t>(dx)] = static_cast<short>(da);
        if (dx + 1 > top) top = dx + 1;
    }
    d[static_cast<size_t>(nt)] = static_cast<short>(top);
    return d;
}

struct packed_globals {
    int ntax, hinod, step_lag, uniform, totnc, char_cells, nc2, nc4, nc8, nc16, nc32, num_cont;
    node_sets_rec* pem;
    search_char_rec* indcc;
    cont_search_rec* contcodes;
    cost_vectors_rec* wkcostmat;
    cont_node_rec* contmat;
    bool operator==(const packed_globals&) const = default;
};
packed_globals globals_now()
{
    return {ntax,  hinod, step_lag, uniform_weights, totnc, char_cells, nc2,     nc4,       nc8,
            nc16,  nc32,  num_cont, pem,             indcc, contcodes,  wkcostmat, contmat};
}

}  // namespace

TEST_F(SectorTest, ReducedScorePlusOutsideStepsIsTheWholeScore)
{
    int sectors = 0, narrowed = 0, empty = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        bool iw = seed % 3 == 0;
        int taxa = 14 + static_cast<int>(seed % 11);
        pack(seed, taxa, 6 + static_cast<int>(seed * 5 % 30), seed % 2 == 0, seed % 4 != 1, iw);
        auto dtree = random_tree(seed * 7 + 1);
        auto stree = to_search(dtree);
        memcpy(anx, stree.data(), static_cast<size_t>(hinod) * sizeof(short));
        double whole = schoptimize(anx, sch_score);
        if (!iw) {
            ASSERT_NEAR(whole, reference_length(dtree), 1e-9) << "seed " << seed;
        }
        char* mark = losegis();
        sector_buffers();
        ramwasat = losegis();
        packed_globals before = globals_now();
        ranseed = static_cast<int>(seed);
        randinit();
        for (int k = 0; k < 4; ++k) {
            int size = 5 + k % 3;
            int full_records = totnc, full_cells = char_cells;
            if (!arandsel(size)) {
                ++empty;
                EXPECT_TRUE(globals_now() == before) << "seed " << seed;
                continue;
            }
            ++sectors;
            ASSERT_LE(ntax, size);
            if (totnc < full_records || char_cells < full_cells) ++narrowed;
            double reduced = schoptimize(sectree, sch_score);
            double outside = whole - reduced;
            // Another tree of the sector's terminals, put back into the whole tree.
            wagner(anx, static_cast<int>(seed * 31 + k));
            double other = schoptimize(anx, sch_score);
            memcpy(sectree, anx, static_cast<size_t>(hinod) * sizeof(short));
            rezertree();
            EXPECT_TRUE(globals_now() == before) << "seed " << seed;
            for (int t = 0; t < ntax; ++t) ASSERT_EQ(tnodsize[t], 1) << "seed " << seed << " taxon " << t;
            whole = schoptimize(anx, sch_score);
            EXPECT_NEAR(whole - other, outside, 1e-9) << "seed " << seed << " sector " << k;
            if (!iw) {
                EXPECT_NEAR(whole, reference_length(whole_in_data_numbering()), 1e-9) << "seed " << seed;
            }
        }
        loset(mark);
    }
    EXPECT_EQ(sectors + empty, 160);
    EXPECT_GT(sectors, 140);
    EXPECT_GT(narrowed, 100);
}

// Reduced data that need more search records or cells than the packing
// reserved stop with the error naming the slack to give; the full data are
// put back by the end of the search. The flag of asymmetric step matrices
// comes back with the rest of the full data.
TEST_F(SectorTest, ReducedDataBeyondTheReservedRoomStop)
{
    for (int which = 0; which < 2; ++which) {
        pack(5, 20, 30, false, true);
        auto stree = to_search(random_tree(11));
        memcpy(anx, stree.data(), static_cast<size_t>(hinod) * sizeof(short));
        schoptimize(anx, sch_score);
        char* mark = losegis();
        sector_buffers();
        ramwasat = losegis();
        packed_globals before = globals_now();
        int records = packed_chars_alloc, cells = packed_cells_alloc;
        if (which) packed_cells_alloc = 0;
        else packed_chars_alloc = 1;
        mem_slack_for_sectors = 10;
        have_asymmetric = 1;
        ranseed = 3;
        randinit();
        int done = 1;
        std::string out = captured([&] {
            done = safecall([] {
                while (!arandsel(8)) {}
            });
        });
        EXPECT_EQ(done, 0);
        EXPECT_NE(out.find("Out of memory re-packing data for sectorial searches.\nIncrease slack for sectors to "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("(with sect:slack "), std::string::npos) << out;
        debuf_reduced_data(1);
        EXPECT_FALSE(full_pack_saved);
        EXPECT_TRUE(globals_now() == before);
        EXPECT_EQ(have_asymmetric, 1);
        packed_chars_alloc = records;
        packed_cells_alloc = cells;
        mem_slack_for_sectors = 0;
        have_asymmetric = 0;
        loset(mark);
    }
}

namespace {

// The whole tree's sets and counters that a full evaluation leaves: the down
// and down-union cells of the internal nodes (bit-packed, 16- and 32-bit),
// the continuous down intervals, and the records' counters under implied
// weighting.
struct whole_state {
    std::vector<uint32_t> cells, counters;
    bool operator==(const whole_state&) const = default;
};
whole_state whole_state_now()
{
    whole_state w;
    for (int x = ntax + 1; x < hinod; ++x) {
        w.cells.insert(w.cells.end(), pem[x].down, pem[x].down + san16shift);
        w.cells.insert(w.cells.end(), pem[x].down_union, pem[x].down_union + san16shift);
        for (int j = 0; j < num_cont; ++j) w.cells.push_back(contmat[x].down_iv[j]);
    }
    if (dozolf) {
        for (int i = 0; i < totnc; ++i) w.counters.push_back(static_cast<uint32_t>(indcc[i].steps));
        for (int j = 0; j < num_cont; ++j) w.counters.push_back(static_cast<uint32_t>(contcodes[j].len));
    }
    return w;
}

// Nodes of the subtree of b in the whole tree anx (b included), while a
// sector's data may be in force.
int subtree_nodes(int b)
{
    int count = 0, whole_hinod = 2 * realntax - 1;
    for (int x = 0; x < whole_hinod; ++x)
        for (int a = x, up = 0; a != realntax && up < whole_hinod; a = parent_of(anx, a), ++up)
            if (a == b) {
                ++count;
                break;
            }
    return count;
}

}  // namespace

// A sector made from the whole tree's current sets (only the path's sets
// computed, the sector's and the path's steps taken out of the counters)
// gives the same reduced data as the full form: every tree of the sector
// scores the same on both. Put back, changed or not, the repaired sets and
// counters of the whole tree are those of a full evaluation, and the whole
// score is the old one less what the sector gained.
TEST_F(SectorTest, IncrementalSectorsMatchTheFullForm)
{
    int compared = 0, replaced = 0;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        bool iw = seed % 2 == 0;
        int taxa = 20 + static_cast<int>(seed % 9);
        pack(seed, taxa, 8 + static_cast<int>(seed * 7 % 40), seed % 3 == 0, seed % 4 != 1, iw, 1);
        ASSERT_EQ(num_sankoff_chars, 0);
        auto stree = to_search(random_tree(seed * 13 + 5));
        memcpy(anx, stree.data(), static_cast<size_t>(hinod) * sizeof(short));
        char* mark = losegis();
        if (!sectsch_priv_buf) {
            sectsch_priv_bufsize = ntax / 2;
            get_sectsch_priv_buf();
        }
        sector_buffers();
        ramwasat = losegis();
        double whole = schoptimize(anx, sch_score);
        ranseed = static_cast<int>(seed);
        randinit();
        std::vector<short> wag(static_cast<size_t>(hinod)), des(static_cast<size_t>(hinod));
        for (int k = 0; k < 6; ++k) {
            int size = 5 + k % 4;
            use_sectsch_priv_buf = 0;
            int made = arandsel(size);
            int b = below_was, count = subtree_nodes(b), n = ntax;
            memcpy(wag.data(), waglist, wag.size() * sizeof(short));
            memcpy(des.data(), deslist, des.size() * sizeof(short));
            std::vector<short> T0, W;
            double s0 = 0, sw = 0;
            if (made) {
                T0.assign(sectree, sectree + hinod);
                s0 = schoptimize(sectree, sch_score);
                wagner(anx, static_cast<int>(seed * 31 + k));
                W.assign(anx, anx + hinod);
                sw = schoptimize(anx, sch_score);
                memcpy(sectree, T0.data(), T0.size() * sizeof(short));
                rezertree();
            }
            // The same sector from the whole tree's current sets.
            schoptimize(anx, sch_score);
            whole_state before = whole_state_now();
            whole_sets_current = 1;
            memcpy(waglist, wag.data(), wag.size() * sizeof(short));
            memcpy(deslist, des.data(), des.size() * sizeof(short));
            use_sectsch_priv_buf = 1;
            expected_ntax = n;
            ASSERT_EQ(fix_small_matrix(b, count), made) << "seed " << seed << " sector " << k;
            if (!made) {
                EXPECT_TRUE(whole_state_now() == before) << "seed " << seed;
                continue;
            }
            ASSERT_EQ(sector_incremental, 1);
            ++compared;
            EXPECT_EQ(pem, sectsch_priv_buf);
            EXPECT_NEAR(schoptimize(sectree, sch_score), s0, 1e-9) << "seed " << seed << " sector " << k;
            memcpy(anx, W.data(), W.size() * sizeof(short));
            EXPECT_NEAR(schoptimize(anx, sch_score), sw, 1e-9) << "seed " << seed << " sector " << k;
            bool change = k % 2 == 1 && T0 != W;
            memcpy(sectree, change ? W.data() : T0.data(), T0.size() * sizeof(short));
            rezertree();
            double now;
            if (change) {
                ++replaced;
                fix_again_sector(sector_terms);
                now = dozolf ? calculate_tree_fits() : whole - (s0 - sw);
            } else {
                sector_left_unchanged();
                now = whole;
            }
            whole_state kept = whole_state_now();
            double fresh = schoptimize(anx, sch_score);
            EXPECT_TRUE(kept == whole_state_now()) << "seed " << seed << " sector " << k;
            EXPECT_NEAR(now, fresh, 1e-6) << "seed " << seed << " sector " << k;
            EXPECT_NEAR(fresh - (change ? sw : s0), whole - s0, 1e-6) << "seed " << seed << " sector " << k;
            whole = fresh;
        }
        use_sectsch_priv_buf = 1;
        loset(mark);
    }
    EXPECT_GT(compared, 120);
    EXPECT_GT(replaced, 40);
}

// A sector's small tree gets node clusters of its own size (clustersize held
// at 8 or above, their number at most the sector's terminals), TBR swaps the
// sector's trees within them, and the whole data's cluster settings come back.
TEST_F(SectorTest, SectorsSwapWithClustersOfTheirSize)
{
    pack(7, 90, 40, false, false);
    auto stree = to_search(random_tree(3));
    memcpy(anx, stree.data(), static_cast<size_t>(hinod) * sizeof(short));
    schoptimize(anx, sch_score);
    char* mark = losegis();
    sector_buffers();
    ramwasat = losegis();
    int full_size = clustersize, full_number = maxclustnum;
    ASSERT_GT(full_number, 16);
    ranseed = 5;
    randinit();
    int swapped = 0;
    for (int size : {5, 9, 16, 25, 40, 45}) {
        if (!arandsel(size)) continue;
        EXPECT_LE(maxclustnum, ntax) << size;
        EXPECT_GE(clustersize, 8);
        EXPECT_LE(clustersize, std::max(8, full_size));
        double before = schoptimize(sectree, sch_score);
        memcpy(anx, sectree, static_cast<size_t>(hinod) * sizeof(short));
        EXPECT_LE(tbrswap(anx, 0, 0), before) << size;
        ++swapped;
        rezertree();
        EXPECT_EQ(clustersize, full_size);
        EXPECT_EQ(maxclustnum, full_number);
    }
    EXPECT_GE(swapped, 5);
    loset(mark);
}

// Under asymmetric costs a sector of a group of the tree constraint is the
// whole tree but the outgroup (the tree is not rerooted): the group's inner
// structure is free, its child groups and the sisters on the way to the root
// stand as terminals, and a temporary tree constraint keeps the groups from
// it to the root. Any tree of that sector differs from the whole tree it
// gives back by one constant, and the group holds afterwards.
TEST_F(SectorTest, AsymmetricConstraintSectorsAreTheTreeButTheOutgroup)
{
    captured([] {
        vukpivot("costs >; xread 8 12 A 00000000 B 21101100 C 11010110 D 20110101 E 01101011 F 10011101 "
                 "G 21010011 H 00101110 I 12110001 J 01011010 K 20100111 L 11001100 ; "
                 "ccode ( 0; costs 0 = 0>1 1 1>0 3 0>2 2 2>0 1 1>2 1 2>1 2; "
                 "force = (A (B C D E) (F G H I J K L)); constrain = ; "
                 "tread (A ((B (C (D E))) (F (G (H (I (J (K L)))))))) * "
                 "(A (((B E) (C D)) ((F G) (H (I (J (K L)))))));");
    });
    ASSERT_EQ(trees_in_mem, 2);
    schpack();
    ASSERT_EQ(have_asymmetric, 1);
    ASSERT_EQ(use_treeconstraints, 1);
    memcpy(anx, mem_tree[1], static_cast<size_t>(hinod) * sizeof(short));
    double whole = schoptimize(anx, sch_score);
    char* mark = losegis();
    short* list;
    ssminfork = 2;
    css_tables(&list);
    sector_buffers();
    ramwasat = losegis();
    // the group of B-E in the constraint
    int group = parent_of(hardconst, gotopack[1]);
    int outer = sis[0];
    use_treeconstraints = 0;
    ranseed = 1;
    randinit();
    ASSERT_EQ(aconstsel(group), 1);
    EXPECT_EQ(below_was, outer);
    EXPECT_EQ(ntax, 6);  // the outgroup, B-E, and the sister F-L
    sank_asym_css_prepare_constraints(group);
    EXPECT_EQ(use_treeconstraints, 1);
    EXPECT_EQ(hardconst, fake_hardconst_css_sank_asym);
    double reduced = schoptimize(sectree, sch_score);
    memcpy(anx, sectree, static_cast<size_t>(hinod) * sizeof(short));
    double swapped = tbrswap(anx, 0, 0);
    EXPECT_LE(swapped, reduced);
    memcpy(sectree, anx, static_cast<size_t>(hinod) * sizeof(short));
    rezertree();
    sank_asym_css_prepare_constraints(0);
    use_treeconstraints = 1;
    EXPECT_NE(hardconst, fake_hardconst_css_sank_asym);
    EXPECT_NEAR(schoptimize(anx, sch_score) - swapped, whole - reduced, 1e-9);
    // B-E still a clade
    int v = gotopack[1];
    auto taxa_below = [](int x, bool group_only) {
        int n = 0;
        for (int t = 0; t < ntax; ++t) {
            if (group_only && (backfrompack[t] < 1 || backfrompack[t] > 4)) continue;
            for (int a = t; a != ntax; a = parent_of(anx, a))
                if (a == x) {
                    ++n;
                    break;
                }
        }
        return n;
    };
    while (taxa_below(v, true) < 4) v = parent_of(anx, v);
    EXPECT_EQ(taxa_below(v, false), 4);
    loset(mark);
    end_of_search();
    wipetag(&schtag);
}
