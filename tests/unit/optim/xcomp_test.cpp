// The reference values of "xcomp" against a plain per-character count on the
// reference tree: steps of every character (active or not) and the fit of
// non-additive and step-matrix characters.
#include "optim/optmem.h"
#include "optim/weights.h"
#include "optim/xcomp.h"
#include "optim_support.h"
#include <random>
#include <vector>

TEST_F(OptimTest, ReferenceStepsAndFitsOfEveryCharacter)
{
    std::mt19937 rng(4211);
    for (int rep = 0; rep < 25; ++rep) {
        int ntaxa = std::uniform_int_distribution<int>(4, 12)(rng);
        int nchar = std::uniform_int_distribution<int>(1, 30)(rng);
        make_data(ntaxa, nchar, 2);
        std::vector<ck> kinds;
        for (int c = 0; c < nchar; ++c) kinds.push_back(c % 5 == 3 ? ck::additive : c % 7 == 5 ? ck::sankoff : ck::nonadd);
        random_matrix(rng, kinds, 0.1, 0.1);
        std::vector<double> steps(static_cast<size_t>(nc)), fits(static_cast<size_t>(nc));
        ref_steps = steps.data();
        ref_fit = fits.data();
        // some characters inactive: their values are computed all the same,
        // and their flags come back
        std::vector<uint8_t> active(static_cast<size_t>(nc));
        for (int c = 0; c < nc; ++c) active[static_cast<size_t>(c)] = charcodes[c].active = (c % 3 != 1);
        std::vector<short> tree = random_tree(rng, rep % 2 ? 0.4 : 0);
        SCOPED_TRACE("rep " + std::to_string(rep));
        xcomp_reference(tree.data());
        zolf_init();
        for (int c = 0; c < nc; ++c) {
            SCOPED_TRACE("char " + std::to_string(c));
            const charcode_rec& r = charcodes[c];
            EXPECT_EQ(r.active, active[static_cast<size_t>(c)]);
            long long expect = reference_length(tree, c);
            EXPECT_DOUBLE_EQ(steps[static_cast<size_t>(c)], static_cast<double>(expect));
            double fit = 0;
            if (r.minsteps != r.maxsteps) {
                long long h = expect + r.extra - r.minsteps;
                if (r.sankoff && !r.cstree) {
                    double y = static_cast<double>(h < 0 ? 0 : h) / (r.mincost ? r.mincost : 1);
                    fit = y / (konk + y);
                } else {
                    fit = fitf_at(static_cast<int>(h));
                }
            }
            // an additive character's fit is the sum over the binary
            // characters it is packed as; only its steps are checked here
            if (!r.additive) {
                EXPECT_NEAR(fits[static_cast<size_t>(c)], fit, 1e-12);
            }
        }
        ref_steps = ref_fit = nullptr;
    }
}
