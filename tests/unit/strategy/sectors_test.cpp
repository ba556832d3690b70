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
#include "search/pack/search_state.h"
#include "search/pack/sector_data.h"
#include "search/strategy/sectors.h"
#include "search/swap/memtrees.h"
#include "search/swap/wagner.h"
#include "search/search_support.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/util.h"
#include <cstring>

namespace {

struct SectorTest : SearchTest {
    void TearDown() override
    {
        dozolf = 0;
        konk = 3;
        SearchTest::TearDown();
    }
};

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
        double whole = schoptimize(anx, 1);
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
            double reduced = schoptimize(sectree, 1);
            double outside = whole - reduced;
            // Another tree of the sector's terminals, put back into the whole tree.
            wagner(anx, static_cast<int>(seed * 31 + k));
            double other = schoptimize(anx, 1);
            memcpy(sectree, anx, static_cast<size_t>(hinod) * sizeof(short));
            rezertree();
            EXPECT_TRUE(globals_now() == before) << "seed " << seed;
            for (int t = 0; t < ntax; ++t) ASSERT_EQ(tnodsize[t], 1) << "seed " << seed << " taxon " << t;
            whole = schoptimize(anx, 1);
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
        schoptimize(anx, 1);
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
