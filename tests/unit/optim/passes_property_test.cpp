// The packed passes, the per-character passes and a plain Sankoff reference
// agree on generated matrices and random trees, binary and with polytomies,
// for every cell width; the 64-bit instantiation of the packed kernels agrees
// with the 32-bit one the program uses.
#include "optim/light_packing.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "optim/passes.h"
#include "optim/softpoly.h"
#include "optim/weights.h"
#include "optim_support.h"
#include <map>

namespace {

// State set held by a light-packed non-additive character's field in a row.
uint32_t decode_field(const uint32_t* row, int f)
{
    const charcode_rec& r = charcodes[light_fieldchar[f]];
    uint32_t val;
    // Two-bit fields sit 16 to a word in the first light_nwords2 words and four-bit fields 8 to a
    // word after them. Four-bit numbering starts at 16 * light_nwords2 even when the last two-bit
    // word is partly empty. With light_nwords2 = 1, field 25 gives g = 9, so word 2 shifted right
    // by 4.
    if (f < 16 * light_nwords2) val = row[f / 16] >> (2 * (f % 16)) & 3;
    else {
        int g = f - 16 * light_nwords2;
        val = row[light_nwords2 + g / 8] >> (4 * (g % 8)) & 15;
    }
    uint32_t set = 0;
    int bit = 0;
    // Bit k of the field stands for the k-th lowest state in r.present, not for state k. With
    // present = 1010 in binary and val = 2, the second present state is taken and the set is 1000.
    for (uint32_t s = r.present; s; s &= s - 1, ++bit)
        if (val >> bit & 1) set |= s & (~s + 1);
    return set;
}

std::vector<ck> random_kinds(std::mt19937& rng, int nchar, bool with_cont, bool with_sankoff)
{
    // Repeating nonadd weights the draw: three in four without step matrices, one in two with
    // them.
    std::vector<ck> pool = {ck::nonadd, ck::nonadd, ck::nonadd, ck::additive};
    if (with_sankoff) {
        pool.push_back(ck::sankoff);
        pool.push_back(ck::cstree);
    }
    std::vector<ck> kinds;
    // Continuous characters take the lowest numbers. ncont may exceed nchar, in which case all
    // characters are continuous.
    int ncont = with_cont ? std::uniform_int_distribution<int>(0, 3)(rng) : 0;
    for (int c = 0; c < nchar; ++c)
        kinds.push_back(c < ncont ? ck::cont : pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)]);
    return kinds;
}

// Steps per character from the 64-bit kernels on a packing of their own.
std::map<int, int> steps_from_wide_kernels(const std::vector<short>& tree)
{
    using W = uint64_t;
    light_pack<W> p;
    // n4 is counted from the padded end of the two-bit words, because light_nfields_used includes
    // the unused slots there.
    int n2 = light_nfields2, n4 = light_nfields_used - 16 * light_nwords2;
    light_layout(p, n2, n4);
    std::vector<W> sets(static_cast<size_t>(2 * nt * p.nwords), 0), unions(static_cast<size_t>(nt * p.nwords));
    // Counts every slot the words can hold, padding included, since steps and fieldchar are
    // indexed by slot.
    int nfields = light_words<W>::f2 * p.nwords2 + light_words<W>::f4 * (p.nwords - p.nwords2);
    std::vector<int> steps(static_cast<size_t>(nfields), 0), fieldchar(static_cast<size_t>(nfields), 0);
    std::vector<W> counters(static_cast<size_t>(nt + 1)), planes(static_cast<size_t>(p.nwords * LIGHT_PLANES));
    // The pack only points into these vectors, so they have to stay alive and unresized until the
    // down pass is over.
    p.sets = sets.data();
    p.unions = unions.data();
    p.fieldsteps = steps.data();
    p.counters = counters.data();
    p.planes = planes.data();
    light_fill(p, fieldchar.data());
    int nint = mkoptlist(nodlist, tree.data());
    light_downpass(p, nodlist, nint);
    std::map<int, int> per_char;
    // Several fields can belong to one character, so their steps are added up. Slots without steps
    // make no entry, which keeps unused ones from creating keys.
    for (int f = 0; f < nfields; ++f)
        if (steps[static_cast<size_t>(f)]) per_char[fieldchar[static_cast<size_t>(f)]] += steps[static_cast<size_t>(f)];
    return per_char;
}

struct PassesProperty : OptimTest, ::testing::WithParamInterface<int> {};

} // namespace

TEST_P(PassesProperty, PackedPerCharacterAndReferenceAgree)
{
    int cdim = GetParam();
    // The seed depends only on the cell width, so a failing rep and tree can be reproduced.
    std::mt19937 rng(static_cast<unsigned>(977 + cdim));
    int checked = 0;
    for (int rep = 0; rep < 40; ++rep) {
        int ntaxa = std::uniform_int_distribution<int>(4, 13)(rng);
        int nchar = std::uniform_int_distribution<int>(1, 40)(rng);
        make_data(ntaxa, nchar, cdim);
        // Continuous characters are drawn only with four-byte cells.
        random_matrix(rng, random_kinds(rng, nchar, cdim == 4, true), 0.1, 0.15);
        optmem();
        for (int tr = 0; tr < 6; ++tr) {
            // Even-numbered trees are binary, odd-numbered ones may have polytomies.
            std::vector<short> tree = random_tree(rng, tr % 2 ? 0.45 : 0);
            SCOPED_TRACE("rep " + std::to_string(rep) + " tree " + std::to_string(tr));
            std::vector<long long> ref(static_cast<size_t>(nc));
            double total = 0;
            for (int c = 0; c < nc; ++c) {
                ref[static_cast<size_t>(c)] = reference_length(tree, c);
                // The reference counts continuous characters in thousandths: 2500 adds 2.5 to the
                // total.
                total += charcodes[c].cont ? ref[static_cast<size_t>(c)] / 1000.0 : ref[static_cast<size_t>(c)];
            }
            optimize(tree.data());
            for (int c = 0; c < nc; ++c) {
                SCOPED_TRACE("char " + std::to_string(c));
                if (charcodes[c].cont) {
                    EXPECT_NEAR(charcodes[c].contlen, ref[static_cast<size_t>(c)] / 1000.0, 1e-9);
                } else {
                    EXPECT_EQ(charcodes[c].steps, ref[static_cast<size_t>(c)]);
                }
            }
            EXPECT_NEAR(packoptimize(tree.data()), total, 1e-6);
            for (int c = 0; c < nc; ++c) {
                if (!charcodes[c].cont) {
                    EXPECT_EQ(charcodes[c].steps, ref[static_cast<size_t>(c)]) << "char " << c;
                }
            }
            // the final sets of the packed fields are those of the per-character up pass
            for (int f = 0; f < light_nfields_used; ++f) {
                // Skips the padding between the last two-bit field in use and the first four-bit
                // one. With 20 two-bit fields in two words, these are fields 20 to 31.
                if (f >= light_nfields2 && f < 16 * light_nwords2) continue;
                int c = light_fieldchar[f];
                const charcode_rec& r = charcodes[c];
                if (r.additive || r.sankoff) continue;
                // tree[nt] is one past the last internal node, so the loop covers the root and all
                // other internal nodes. The cell is masked with r.present because decode_field can
                // yield only those states.
                for (int n = nt; n < tree[static_cast<size_t>(nt)]; ++n)
                    EXPECT_EQ(decode_field(light_row(n), f), get_cell(n, c) & r.present) << "char " << c << " node " << n;
                ++checked;
            }
            std::map<int, int> wide = steps_from_wide_kernels(tree);
            for (int c = 0; c < nc; ++c) {
                if (charcodes[c].packed) {
                    // A character without an entry in the map reads as 0 here, which is the count
                    // it should have.
                    EXPECT_EQ(wide[c], charcodes[c].steps) << "char " << c;
                }
            }
        }
    }
    // Guards against a run in which hardly any field reached the comparison of final sets.
    EXPECT_GT(checked, 100);
    EXPECT_STREQ(ram_check(), "");
}

// A binary tree has no polytomy to resolve, so the soft and the hard length must coincide. Step
// matrices are left out of the draw because softpolyoptimize refuses them.
TEST_P(PassesProperty, SoftPolytomiesOnBinaryTreesScoreAsTheDownPass)
{
    int cdim = GetParam();
    std::mt19937 rng(static_cast<unsigned>(31 + cdim));
    for (int rep = 0; rep < 30; ++rep) {
        int ntaxa = std::uniform_int_distribution<int>(4, 12)(rng);
        int nchar = std::uniform_int_distribution<int>(1, 20)(rng);
        make_data(ntaxa, nchar, cdim);
        random_matrix(rng, random_kinds(rng, nchar, cdim == 4, false), 0.1, 0.15);
        optmem();
        std::vector<short> tree = random_tree(rng, 0);
        double packed = packdownpass(tree.data());
        EXPECT_NEAR(softpolyoptimize(tree.data()), packed, 1e-6) << "rep " << rep;
        // with polytomies a soft reading never costs more than a hard one
        std::vector<short> bushy = random_tree(rng, 0.6);
        EXPECT_LE(softpolyoptimize(bushy.data()), packdownpass(bushy.data()) + 1e-6) << "rep " << rep;
    }
}

// Width 4 is the only one that brings continuous characters into both tests.
INSTANTIATE_TEST_SUITE_P(CellWidths, PassesProperty, ::testing::Values(1, 2, 4));
