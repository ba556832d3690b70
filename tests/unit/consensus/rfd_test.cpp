// Relative fit differences from scratch on the packed data against the
// per-character scores of the optimization memory, on random matrices
// (additive, weighted, polymorphic, missing, step-matrix and continuous
// characters) and random trees, under equal and implied weights. The packed
// values of one tree must also add up to its packed score.
#include "oracle.h"
#include "consensus/bremer.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "optim/optmem.h"
#include "search/pack/pack_state.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/swap/sprdist.h"
#include "shell/arena.h"
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Appends printf-style text.
template <class... A> void add(std::string& text, const char* format, A... args)
{
    char buf[256];
    snprintf(buf, sizeof buf, format, args...);
    text.append(buf);
}

// The continuous block comes first in the text, so those characters take numbers 0 to conts - 1
// and the discrete ones start at conts, which the caller relies on when it numbers its ccode and
// costs settings.
std::string random_matrix_text(std::mt19937& rng, int taxa, int chars, int conts)
{
    std::string text;
    add(text, "nstates %i;\nxread %i %i\n", conts ? 32 : 8, chars + conts, taxa);
    if (conts) {
        text.append("&[cont]\n");
        for (int t = 0; t < taxa; ++t) {
            add(text, "T%i", t);
            for (int c = 0; c < conts; ++c) {
                // About one cell in nine is missing; the rest run from 0.0 to 3.9 in steps of 0.1.
                if (rng() % 9 == 0) text.append(" ?");
                else add(text, " %.1f", static_cast<double>(rng() % 40) / 10.0);
            }
            text.append("\n");
        }
        text.append("&[num]\n");
    }
    for (int t = 0; t < taxa; ++t) {
        add(text, "T%i ", t);
        for (int c = 0; c < chars; ++c) {
            // Of the twelve draws, 11 gives a missing cell, 10 a polymorphism and 0 to 9 are taken
            // modulo 4, so states 0 and 1 come up three times each, 2 and 3 twice each.
            unsigned x = static_cast<unsigned>(rng() % 12);
            if (x == 11) text.append("?");
            else if (x == 10) text.append("[01]");
            else text.push_back(static_cast<char>('0' + x % 4));
        }
        text.append("\n");
    }
    text.append(";\n");
    return text;
}

}  // namespace

TEST_F(ConsensusTest, RelativeFitDifferencesFromScratchAreThoseOfTheOptimization)
{
    // Twelve rounds cover every pairing of the four taxon counts (7 to 10) with and without
    // continuous characters. Implied weights fall on odd rounds, so they go with 8 and 10 taxa.
    for (int round = 0; round < 12; ++round) {
        bool iw = round % 2;
        int taxa = 7 + round % 4, chars = 12, conts = round % 3 == 0 ? 2 : 0;
        std::string text = random_matrix_text(rng, taxa, chars, conts);
        // additive and weighted characters, a symmetric and an asymmetric step matrix
        int first = conts;
        add(text, "ccode +%i %i /3 %i /2 %i;\n", first, first + 1, first + 2, first + 1);
        // These costs equal the difference between the states, as 0/3 costs 3. The asymmetric
        // matrix below is set only in rounds 1, 5 and 9, so only under implied weights.
        if (round % 4 < 2) add(text, "costs %i = 0/1 1 0/2 2 1/2 1 0/3 3 1/3 2 2/3 1;\n", first + 3);
        if (round % 4 == 1) add(text, "costs %i = 0>1 1 1>0 3 0>2 2 2>0 1;\n", first + 4);
        text.append(iw ? "zolf =3;\n" : "zolf -;\n");
        std::string said = run(text);
        ASSERT_GT(nt, 0) << said;
        std::vector<tree_t> trees;
        for (int i = 0; i < 6; ++i) trees.push_back(canonical_random(0.0, 1.0));
        // the optimization memory: per-character scores
        optmem();
        std::vector<std::vector<double>> rows;
        for (tree_t& t : trees) {
            rows.emplace_back(static_cast<size_t>(nc + 1), 0.0);
            bremer_char_scores(t.data(), rows.back().data());
        }
        // the packed data
        schpack();
        std::vector<tree_t> packed;
        // Each tree is copied, so packing and resizing leave the originals in trees as they were
        // scored.
        for (tree_t t : trees) {
            t.resize(static_cast<size_t>(nodz + 1), 0);
            pack_one_tree(t.data());
            packed.push_back(t);
        }
        int checked = 0;
        for (size_t a = 0; a < trees.size(); ++a) {
            // The extra element keeps data() usable when num_cont is 0.
            std::vector<double> values(static_cast<size_t>(totnc + 1)), cont(static_cast<size_t>(num_cont + 1));
            fill_afitbuf(packed[a].data(), values.data(), cont.data());
            double sum = 0;
            for (int i = 0; i < totnc; ++i) sum += values[static_cast<size_t>(i)];
            for (int j = 0; j < num_cont; ++j) sum += cont[static_cast<size_t>(j)];
            // Under equal weights the per-character values reach the packed score only with both
            // lags added; under implied weights they must match without them.
            if (!iw) sum += step_lag + continuous_step_lag;
            EXPECT_NEAR(schoptimize(packed[a].data(), sch_score), sum, 1e-6) << "round " << round << ", tree " << a;
            for (size_t b = 0; b < trees.size(); ++b) {
                if (a == b) continue;
                double x = bremer_excess(rows[a].data(), rows[b].data()), y = bremer_excess(rows[b].data(), rows[a].data());
                double expected = relative_fit_difference_of(x, y);
                EXPECT_NEAR(expected, RFD_from_scratch(packed[a].data(), packed[b].data()), 1e-9)
                    << "round " << round << ", trees " << a << " " << b;
                // Counts the ordered pairs whose two excesses differ, so that a round where every
                // comparison was trivially balanced fails below.
                checked += x != y;
            }
        }
        EXPECT_GT(checked, 0) << "round " << round;
        wipetag(&schtag);
    }
    // The last round, 11, is odd and leaves implied weights on, so they are switched off here.
    run("zolf -;");
}
