// Hand-made cases of the down and up passes, per character and packed, and
// of the optimization memory's light packing.
#include "optim/optmem.h"
#include "optim/packed.h"
#include "optim/passes.h"
#include "optim/weights.h"
#include "optim_support.h"

namespace {

// One expected result of the down pass. Cells and root are bit sets with bit s for state s, and
// 0xffff is a missing cell.
struct PolytomyCase {
    const char* what;
    ck kind;
    uint32_t cells[4];
    uint32_t root;
    int steps;
};

// Four taxa on a bush: the root is the polytomy.
const PolytomyCase polytomies[] = {
    {"non-additive 0 1 1 2", ck::nonadd, {1, 2, 2, 4}, 2, 2},
    {"additive 0 1 1 2", ck::additive, {1, 2, 2, 4}, 2, 2},
    {"additive 0 0 2 3", ck::additive, {1, 1, 4, 8}, 7, 5},
    {"non-additive 0 0 1 2", ck::nonadd, {1, 1, 2, 4}, 1, 2},
    {"two-state non-additive 0 1 1 ?", ck::nonadd, {1, 2, 2, 0xffff}, 2, 1},
    {"step matrix 0 1 1 2", ck::sankoff, {1, 2, 2, 4}, 2, 2},
};

} // namespace

TEST_F(OptimTest, PolytomiesPerCharacterAndPacked)
{
    // In the additive case 0 0 2 3, root state 0 costs 0+0+2+3, state 1 costs 1+1+1+2 and state 2
    // costs 2+2+0+1. All give 5, so the root set is {0 1 2}, or 7.
    for (const PolytomyCase& k : polytomies) {
        SCOPED_TRACE(k.what);
        make_data(4, 1, 2);
        set_kind(0, k.kind);
        for (int t = 0; t < 4; ++t) set_cell(t, 0, k.cells[t]);
        finish_chars();
        optmem();
        std::vector<short> bush = parse_tree("(0 1 2 3)");
        downpass(bush.data());
        EXPECT_EQ(get_cell(nt, 0), k.root);
        EXPECT_EQ(charcodes[0].steps, k.steps);
        // The packed pass returns the total and also writes the character's steps, so both are
        // checked against the same number.
        EXPECT_EQ(packdownpass(bush.data()), k.steps);
        EXPECT_EQ(charcodes[0].steps, k.steps);
    }
}

TEST_F(OptimTest, ThreeAndFourDescendantsInPackedFields)
{
    make_data(4, 2, 2);
    // char 0: {0} {1} {2} {2}; char 1: {0} {0} {1} {2}
    uint32_t cells[2][4] = {{1, 2, 4, 4}, {1, 1, 2, 4}};
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 4; ++t) set_cell(t, c, cells[c][t]);
    finish_chars();
    optmem();
    ASSERT_TRUE(charcodes[0].packed && charcodes[1].packed);
    // Both characters have three states, so neither uses the two-state words and the rows read
    // below begin with four-bit fields.
    ASSERT_EQ(light_nwords2, 0);
    // a trichotomy of taxa 0, 1, 2 below the root
    std::vector<short> tri = parse_tree("((0 1 2) 3)");
    packdownpass(tri.data());
    // States 0, 1 and 2 tie at the trichotomy, which costs two steps and leaves all three in its
    // set; taxon 3 then agrees on state 2 for free.
    EXPECT_EQ(charcodes[0].steps, 2);
    uint32_t word = light_row(nt + 1)[0];
    EXPECT_EQ(word >> 4 & 15, 7u) << "char 0: down set {0,1,2}";
    // four descendants at the root
    std::vector<short> bush = parse_tree("(0 1 2 3)");
    packdownpass(bush.data());
    EXPECT_EQ(charcodes[1].steps, 2);
    // Character 1 occupies the lowest four bits and character 0 the next four. State 0 occurs in
    // two of the four descendants, so it wins alone.
    EXPECT_EQ(light_row(nt)[0] & 15, 1u) << "char 1: down set {0}";
}

TEST_F(OptimTest, TwoStateAdditiveCountsTheDistance)
{
    make_data(4, 1, 2);
    set_kind(0, ck::additive);
    // Only states 0 and 3 occur, yet the change between them counts three steps, not one.
    uint32_t cells[4] = {1, 1, 8, 8};
    for (int t = 0; t < 4; ++t) set_cell(t, 0, cells[t]);
    finish_chars();
    optmem();
    std::vector<short> tree = parse_tree("((0 1)(2 3))");
    downpass(tree.data());
    EXPECT_EQ(charcodes[0].steps, 3);
    EXPECT_EQ(packdownpass(tree.data()), 3);
    // The thresholds lie between 0 and 1, 1 and 2, and 2 and 3. Each field changes once on this
    // tree, which adds up to the distance of 3.
    EXPECT_EQ(light_nfields2, 3) << "one field per threshold";
}

TEST_F(OptimTest, MissingEverywhereButOneTaxonCostsNothing)
{
    for (ck kind : {ck::nonadd, ck::additive, ck::sankoff}) {
        make_data(5, 1, 2);
        set_kind(0, kind);
        // Every other cell stays missing as make_data left it, so all nodes can take state 2
        // without a change.
        set_cell(2, 0, 4);
        finish_chars();
        optmem();
        std::vector<short> tree = parse_tree("((0 1)(2 (3 4)))");
        EXPECT_EQ(packdownpass(tree.data()), 0);
        downpass(tree.data());
        EXPECT_EQ(charcodes[0].steps, 0);
    }
}

TEST_F(OptimTest, FixedAncestralStatesPayAtTheRoot)
{
    make_data(4, 1, 2);
    set_kind(0, ck::sankoff);
    charcode_rec& r = charcodes[0];
    int16_t costs[3][3] = {{0, 1, 2}, {1, 0, 1}, {2, 1, 0}};
    // Costs must be in place before finish_chars, which takes the cheapest change from them.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) r.costs[a][b] = costs[a][b];
    uint32_t cells[4] = {1, 4, 4, 4};
    for (int t = 0; t < 4; ++t) set_cell(t, 0, cells[t]);
    finish_chars();
    optmem();
    std::vector<short> tree = parse_tree("((0 1)(2 3))");
    downpass(tree.data());
    // Clade (0 1) costs 2 whatever the root state, and clade (2 3) costs 2, 1 or 0 for root states
    // 0, 1 and 2. The totals are 4, 3 and 2, so state 2 wins.
    EXPECT_EQ(r.steps, 2);
    EXPECT_EQ(get_cell(nt, 0), 4u);
    // Fixing the root to taxon 0's state 0 selects the first of those totals, 4.
    r.ancfixed = 1;
    downpass(tree.data());
    EXPECT_EQ(r.steps, 4);
    EXPECT_EQ(get_cell(nt, 0), 1u) << "the root takes the outgroup's state";
}

TEST_F(OptimTest, ContinuousCherry)
{
    make_data(4, 1, 4);
    set_kind(0, ck::cont);
    set_cont(0, 0, 1000, 2000);
    set_cont(1, 0, 3500, 4000);
    set_cont(2, 0, 2500, 2500);
    set_cont(3, 0, 2500, 2500);
    finish_chars();
    optmem();
    std::vector<short> tree = parse_tree("((0 1)(2 3))");
    optimize(tree.data());
    // The ranges of taxa 0 and 1 are 1500 thousandths apart, and 2500 lies within that gap, so the
    // other clade adds nothing. The length is reported in whole units.
    EXPECT_DOUBLE_EQ(charcodes[0].contlen, 1.5);
    EXPECT_DOUBLE_EQ(packdownpass(tree.data()), 1.5);
    // Run again so that the cherry's cell holds its down range, the gap from 2000 to 3500, and not
    // a final one.
    downpass(tree.data());
    int cherry = tree[0];
    EXPECT_EQ(matrix4[cherry][0], 2000u | 3500u << 16);
}

TEST_F(OptimTest, LightPackingLayout)
{
    // 17 two-state characters, then an additive one with states 0 1 3, a
    // five-state one, an invariant one and one with every cell missing
    make_data(6, 21, 2);
    for (int c = 0; c < 17; ++c)
        for (int t = 0; t < 6; ++t) set_cell(t, c, t < 3 ? 1 : 2);
    set_kind(17, ck::additive);
    uint32_t add[6] = {1, 2, 8, 8, 1, 2};
    for (int t = 0; t < 6; ++t) set_cell(t, 17, add[t]);
    for (int t = 0; t < 6; ++t) set_cell(t, 18, 1u << (t < 5 ? t : 0));
    for (int t = 0; t < 6; ++t) set_cell(t, 19, 4);
    finish_chars();
    optmem();
    // The 17 two-state characters take one field each and the additive one takes three, for its
    // thresholds up to state 3.
    EXPECT_EQ(light_nfields2, 20);
    EXPECT_EQ(light_nwords2, 2);
    EXPECT_EQ(light_nwords, 2);
    // Five states do not fit in a four-bit field, so this character stays unpacked although it
    // varies.
    EXPECT_FALSE(charcodes[18].packed);
    EXPECT_FALSE(charcodes[18].constant);
    EXPECT_TRUE(charcodes[19].constant);
    EXPECT_TRUE(charcodes[20].constant);
    // Of the 20 two-bit fields 16 fill the first word and 4 use the low 8 bits of the second. The
    // other 24 bits are set in every taxon, so unused fields always intersect and add no steps.
    for (int t = 0; t < 6; ++t) EXPECT_EQ(light_row(t)[1] >> 8, 0xffffffu) << "fillers of taxon " << t;
    // nothing is rebuilt by a second call
    int tag = opttag;
    // An unchanged tag and arena top show that the second optmem allocated nothing.
    char* top = losegis();
    optmem();
    EXPECT_EQ(opttag, tag);
    EXPECT_EQ(losegis(), top);
    // every two-state character changes once on this tree
    std::vector<short> tree = parse_tree("((0 1 2)(3 4 5))");
    packdownpass(tree.data());
    for (int c = 0; c < 17; ++c) EXPECT_EQ(charcodes[c].steps, 1) << c;
}

TEST_F(OptimTest, FinalSetsKeepTheAncestorsWhenContained)
{
    std::mt19937 rng(5);
    for (int rep = 0; rep < 30; ++rep) {
        make_data(9, 12, 2);
        std::vector<ck> kinds(12, ck::nonadd);
        for (int c = 0; c < 12; c += 3) kinds[static_cast<size_t>(c)] = c % 2 ? ck::sankoff : ck::additive;
        random_matrix(rng, kinds, 0.1, 0.2);
        optmem();
        std::vector<short> tree = random_tree(rng, 0.3);
        downpass(tree.data());
        std::vector<uint32_t> down;
        // The up pass overwrites the down sets in place, so they are copied first. Unused node
        // numbers get zeros to keep the index v * nc + c valid.
        for (int n = 0; n < nodz; ++n)
            for (int c = 0; c < nc; ++c) down.push_back(n < tree[nt] ? get_cell(n, c) : 0);
        uppass(tree.data());
        // Index 0 of nodlist is the root, which has no ancestor to compare with.
        for (int i = 1; i < tree[nt] - nt; ++i) {
            int v = nodlist[i], a = tree[v];
            for (int c = 0; c < nc; ++c) {
                uint32_t P = down[static_cast<size_t>(v * nc + c)], A = get_cell(a, c);
                // True when A lies within P: {0} in {0 1} gives 1 & ~3 = 0, while {0 2} leaves bit
                // 4.
                if (!(A & ~P)) {
                    EXPECT_EQ(get_cell(v, c), A) << "node " << v << " char " << c;
                }
                EXPECT_NE(get_cell(v, c), 0u);
            }
        }
    }
}

TEST_F(OptimTest, ImpliedWeightingKeepsAdditiveStepsAndChecksTaxa)
{
    make_data(5, 1, 2);
    set_kind(0, ck::additive);
    uint32_t cells[5] = {1, 2, 4, 8, 1};
    for (int t = 0; t < 5; ++t) set_cell(t, 0, cells[t]);
    finish_chars();
    charcodes[0].packed = 0;
    optmem();
    std::vector<short> tree = parse_tree("((0 3)(1 (2 4)))");
    downpass(tree.data());
    int steps = charcodes[0].steps;
    // The tree needs 3 steps for (0 3), 2 for (2 4), and one more at each of the two remaining
    // joins but the minimum is 3, so there is extra length to weigh.
    EXPECT_GT(steps, charcodes[0].minsteps);
    dozolf = 1;
    // optmem does nothing while its memory is current, so the tag is wiped to make it rebuild
    // under implied weighting.
    wipetag(&opttag);
    optmem();
    downpass(tree.data());
    EXPECT_EQ(charcodes[0].steps, steps);
    EXPECT_GT(charcodes[0].fit, 0);
    std::vector<short> partial = parse_tree("((0 3)(1 4))");
    std::string out = captured([&] { EXPECT_TRUE(fails([&] { packdownpass(partial.data()); })); });
    EXPECT_NE(out.find("To optimize trees under implied weighting, trees must match active taxa"), std::string::npos);
    // With taxon 2 inactive the roles swap: the full tree now has a taxon too many and is refused,
    // while the partial one matches.
    taxact[2] = 0;
    captured([&] { EXPECT_TRUE(fails([&] { packdownpass(tree.data()); })); });
    EXPECT_FALSE(fails([&] { packdownpass(partial.data()); }));
}
