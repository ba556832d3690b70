// The reconstructions the iteration engine of "iterrecs" visits, against
// brute force on small random trees and characters: every assignment of
// states (or whole-unit values) to the internal nodes whose cost is the
// least, with each taxon taking its cheapest states, must be visited_assignments, once
// each, and nothing else; forced nodes are honoured; the least cost is the
// optimizer's length. Samples and random resolutions visit only such
// reconstructions. The engine is driven through its caller-buffer form, so
// each reconstruction arrives in a buffer with a call per reconstruction.
#include "optim/optim_support.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "script/iterrecs.h"
#include "script/macro.h"
#include "trees/trees_state.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <set>

namespace {

using assignment = std::vector<long>;

// Filled by record and emptied at the start of each run. These are globals because the engine's
// callback is a plain function pointer and can't carry the fixture with it. A vector rather than a
// set, so a reconstruction visited twice shows up as two entries.
std::vector<assignment> visited_assignments;
std::vector<double> reported_steps;
// Shared with the engine in both directions: run loads it with the forced values, the engine
// writes each reconstruction over them, and record reads it back during the callback.
std::vector<double> buffer;
size_t nodes_used = 0;

// Stands in for the script call, once per reconstruction. Values are rounded to whole thousandths
// so that assignments compare exactly as integers: state 2 becomes 2000, a continuous 1.5 becomes
// 1500. The copy has to be taken here, since the next reconstruction reuses the same buffer.
void record(double steps, const char*, void*)
{
    assignment a;
    for (size_t k = 0; k < nodes_used; ++k) a.push_back(std::lround(buffer[k] * 1000));
    visited_assignments.push_back(a);
    reported_steps.push_back(steps);
}

// Swaps the engine's script hook for record during a test and gives the engine a tree table of one
// entry. The tests call data first, which sizes the globals, and then run, which may be repeated
// on the same data.
struct IterrecsTest : OptimTest {
    void (*hook_was)(double, const char*, void*) = nullptr;
    std::vector<short> slot;
    // The table mem_tree points to; its one entry points into slot, which owns the tree. Both
    // belong to the fixture, so TearDown clears mem_tree before they are destroyed.
    short* slots[1] = {nullptr};
    void SetUp() override
    {
        OptimTest::SetUp();
        hook_was = effect_iterrecs_C_call;
        effect_iterrecs_C_call = record;
    }
    void TearDown() override
    {
        captured([] { macroonoff(0); });
        effect_iterrecs_C_call = hook_was;
        mem_tree = nullptr;
        trees_in_mem = 0;
        OptimTest::TearDown();
    }
    // A fresh data set of the kinds given, the language switched on.
    void data(std::mt19937& rng, int ntax, const std::vector<ck>& kinds)
    {
        // Rounds call data repeatedly, so the language left on by the previous round goes off
        // before the dimensions change, and comes back on once the new matrix is in place.
        captured([] { macroonoff(0); });
        make_data(ntax, static_cast<int>(kinds.size()), kinds.back() == ck::cont ? 4 : 2);
        random_matrix(rng, kinds, 0.15, 0.15);
        optmem();
        captured([] { macroinit(); });
    }
    // Runs the engine on tree as tree 0; forced values per node (MISSING = free).
    void run(const std::vector<short>& tree, int c, int flags, int n, int d, const std::vector<double>& forced)
    {
        // A copy, so the engine never works on the caller's tree. The assignment may move the
        // vector's storage, which is why slots[0] is taken again after it.
        slot = tree;
        slots[0] = slot.data();
        mem_tree = slots;
        trees_in_mem = maxtrees = 1;
        // Reloaded on every run, because the previous one left its last reconstruction here.
        buffer = forced;
        // The root is node nt and has no ancestor, so its entry holds the node count instead: taxa
        // are 0 to nt-1, internal nodes nt to tree[nt]-1.
        nodes_used = static_cast<size_t>(tree[static_cast<size_t>(nt)]);
        visited_assignments.clear();
        reported_steps.clear();
        bool failed = false;
        std::string out = captured([&] {
            failed = fails([&] { effect_iterrecs(buffer.data(), "f", 0, c, flags, n, d, nullptr); });
        });
        // A fatal failure here leaves only run; the calling test goes on with whatever was
        // visited.
        ASSERT_FALSE(failed) << out;
        EXPECT_EQ(curse_recs_level, 0);
    }
};

// What the brute-force searches return. With least starting at LONG_MAX, the first permitted
// assignment is always accepted; if none is permitted, best stays empty.
struct reference {
    long least = LONG_MAX;
    std::set<assignment> best;
};

// The ancestor's state comes first and the descendant's second; callers must keep that order in
// case a cost differs by direction.
long discrete_cost(int c, int from, int to) { return static_cast<long>(reference_cost(c, from, to)); }

// Every assignment of the internal nodes (allowed[v] bits), each taxon
// expanded into its cheapest states given its ancestor's.
reference brute_discrete(const std::vector<short>& tree, int c, const std::vector<uint32_t>& allowed)
{
    // At least 1, because S is used below as a divisor and as a number base.
    int S = std::max<int>(charcodes[c].nstates, 1);
    int top = tree[static_cast<size_t>(nt)];
    std::vector<long> state(static_cast<size_t>(top), 0);
    std::vector<uint32_t> cheapest(static_cast<size_t>(nt), 0);   // per taxon, its cheapest states
    reference ref;
    long combos = 1;
    for (int v = nt; v < top; ++v) combos *= S;
    for (long code = 0; code < combos; ++code) {
        // Reads code as a number in base S, one digit per internal node, the root's digit lowest.
        // With S = 3, code 5 gives the root state 2 (5 % 3) and the next node state 1.
        long rest = code;
        bool ok = true;
        for (int v = nt; v < top; ++v) {
            state[static_cast<size_t>(v)] = rest % S;
            rest /= S;
            ok = ok && (allowed[static_cast<size_t>(v)] >> state[static_cast<size_t>(v)] & 1);
        }
        if (!ok) continue;
        long cost = 0;
        for (int v = 0; v < top; ++v) {
            // The root's entry is the node count, not an ancestor, so using it as an index would
            // run past state.
            if (v == nt) continue;
            int a = static_cast<int>(state[static_cast<size_t>(tree[static_cast<size_t>(v)])]);
            if (v > nt) {
                cost += discrete_cost(c, a, static_cast<int>(state[static_cast<size_t>(v)]));
                continue;
            }
            uint32_t cell = get_cell(v, c);
            long least = LONG_MAX;
            uint32_t set = 0;
            for (int s = 0; s < S; ++s) {
                if (!(cell >> s & 1)) continue;
                long x = discrete_cost(c, a, s);
                if (x < least) {
                    least = x;
                    set = 0;
                }
                // Ties add up, while a strictly cheaper state has just emptied the set. With costs
                // 2, 1, 1 for states 0, 1, 2 the set goes from 001 to 010 to 110.
                if (x == least) set |= 1u << s;
            }
            cheapest[static_cast<size_t>(v)] = set;
            cost += least;
        }
        // Equal cost falls through and is added to best; only a strictly lower cost throws away
        // what was collected.
        if (cost > ref.least) continue;
        if (cost < ref.least) ref.best.clear();
        ref.least = cost;
        // the taxa's choices, each combination once
        std::vector<uint32_t> left = cheapest;
        // Counts through the taxa's choices like an odometer. The lowest bit left in left[t] is
        // the taxon's current state, so no set may be empty: __builtin_ctz is undefined for 0.
        for (;;) {
            assignment full(state.begin(), state.end());
            for (int t = 0; t < nt; ++t) full[static_cast<size_t>(t)] = __builtin_ctz(left[static_cast<size_t>(t)]);
            // Brings states to the thousandths that record stores.
            for (long& x : full) x *= 1000;
            ref.best.insert(full);
            int t = 0;
            for (; t < nt; ++t) {
                uint32_t& l = left[static_cast<size_t>(t)];
                // Drops the current choice. If others remain, this taxon has advanced and the
                // round ends; otherwise it is refilled and the next taxon advances. A set 101
                // gives state 0, then 2, then returns to 0 with a carry. When every taxon has
                // wrapped, t reaches nt and the loop ends.
                l &= l - 1;
                if (l) break;
                l = cheapest[static_cast<size_t>(t)];
            }
            if (t == nt) break;
        }
    }
    return ref;
}

// Continuous cells on whole units (0 to 4), some ranges, some missing.
void whole_unit_cells(std::mt19937& rng, int c)
{
    std::uniform_int_distribution<int> unit(0, 4), width(0, 2), odds(0, 9);
    for (int t = 0; t < nt; ++t) {
        if (odds(rng) == 0) {
            // The full 16-bit range stands for missing: every value used here lies inside it, so
            // such a taxon adds no cost.
            set_cont(t, c, 0, 0xffff);
            continue;
        }
        int lo = 1000 * unit(rng);
        // About one cell in five may become a range. The upper end is at most 4000 + 2000 = 6000,
        // and a width of 0 still gives a single value.
        set_cont(t, c, lo, odds(rng) < 2 ? lo + 1000 * width(rng) : lo);
    }
}

// A cell packs its lower end in the low 16 bits and its upper end in the high 16. For 2000 to
// 3000, a value of 1000 is 1000 away, 2500 is 0 away and 4000 is 1000 away.
long interval_distance(long v, uint32_t cell)
{
    long lo = cell & 0xffff, hi = cell >> 16;
    return v < lo ? lo - v : v > hi ? v - hi : 0;
}

// Every whole-unit assignment of the internal nodes (forced ones fixed);
// each taxon takes the value of its interval nearest its ancestor's.
reference brute_continuous(const std::vector<short>& tree, int c, const std::vector<long>& fixed)
{
    int top = tree[static_cast<size_t>(nt)];
    long most = 0;
    for (int t = 0; t < nt; ++t)
        if (!cont_missing(matrix4[t][c])) most = std::max<long>(most, matrix4[t][c] >> 16);
    // Candidates run from 0 to the highest upper end observed: 6000 gives the seven values 0 to 6.
    // Missing cells are left out above, as their end of 65535 would multiply the combinations for
    // nothing.
    int units = static_cast<int>(most / 1000) + 1;
    std::vector<long> value(static_cast<size_t>(top), 0);
    reference ref;
    long combos = 1;
    // A fixed node contributes a factor of 1 and, in the loop below, uses up no digit of rest. The
    // two must agree, or combinations would be repeated or skipped.
    for (int v = nt; v < top; ++v) combos *= fixed[static_cast<size_t>(v)] >= 0 ? 1 : units;
    for (long code = 0; code < combos; ++code) {
        long rest = code;
        for (int v = nt; v < top; ++v) {
            if (fixed[static_cast<size_t>(v)] >= 0) {
                value[static_cast<size_t>(v)] = fixed[static_cast<size_t>(v)];
                continue;
            }
            value[static_cast<size_t>(v)] = 1000 * (rest % units);
            rest /= units;
        }
        long cost = 0;
        for (int v = 0; v < top; ++v) {
            if (v == nt) continue;
            long a = value[static_cast<size_t>(tree[static_cast<size_t>(v)])];
            if (v > nt) {
                cost += std::abs(a - value[static_cast<size_t>(v)]);
                continue;
            }
            uint32_t cell = matrix4[v][c];
            long lo = cell & 0xffff, hi = cell >> 16;
            // The nearest value in an interval is unique, so each internal assignment yields one
            // reconstruction and no expansion over taxa is needed. An ancestor at 1000 with a cell
            // of 2000 to 3000 gives 2000, at a cost of 1000.
            value[static_cast<size_t>(v)] = std::clamp(a, lo, hi);
            cost += interval_distance(a, cell);
        }
        if (cost > ref.least) continue;
        if (cost < ref.least) ref.best.clear();
        ref.least = cost;
        ref.best.insert(assignment(value.begin(), value.end()));
    }
    return ref;
}

// The cost of a whole reconstruction (taxa included) and whether each taxon
// lies in its cell.
long total_cost(const std::vector<short>& tree, int c, const assignment& a, bool& in_cells)
{
    bool contin = charcodes[c].cont;
    long cost = 0;
    in_cells = true;
    int top = tree[static_cast<size_t>(nt)];
    for (int v = 0; v < top; ++v) {
        if (v == nt) continue;
        // Prices the taxon values the engine reported instead of deriving the cheapest ones, so a
        // poor choice at a taxon shows in the cost. Continuous costs come out in thousandths,
        // discrete ones in steps.
        long own = a[static_cast<size_t>(v)], up = a[static_cast<size_t>(tree[static_cast<size_t>(v)])];
        if (contin) {
            if (v < nt) in_cells = in_cells && interval_distance(own, matrix4[v][c]) == 0;
            cost += std::abs(own - up);
            continue;
        }
        if (v < nt) in_cells = in_cells && (get_cell(v, c) >> (own / 1000) & 1);
        cost += discrete_cost(c, static_cast<int>(up / 1000), static_cast<int>(own / 1000));
    }
    return cost;
}

// Optimizes the whole tree, then reads the length of this one character, which is kept in a
// different field for continuous characters.
double optimizer_length(const std::vector<short>& tree, int c)
{
    optimize(tree.data());
    return charcodes[c].cont ? charcodes[c].contlen : charcodes[c].steps;
}

} // namespace

TEST_F(IterrecsTest, DiscreteReconstructionsAreExactlyTheCheapestAssignments)
{
    std::mt19937 rng(3801);
    int checked = 0, forced_checked = 0, several = 0;
    for (int round = 0; round < 36; ++round) {
        int taxa = 5 + round % 5;
        data(rng, taxa, {ck::nonadd, ck::additive, ck::sankoff, ck::nonadd});
        std::vector<short> tree = random_tree(rng, round % 3 == 0 ? 0.35 : 0);
        int top = tree[static_cast<size_t>(nt)];
        for (int c = 0; c < nc; ++c) {
            int S = std::max<int>(charcodes[c].nstates, 1);
            // Keeps the exhaustive search affordable: 4 states on 7 internal nodes make 16384
            // combinations and are checked, on 8 nodes 65536 and are skipped.
            if (std::pow(S, top - nt) > 40000) continue;
            std::vector<double> free_nodes(static_cast<size_t>(nodz), static_cast<double>(MISSING));
            std::vector<uint32_t> all(static_cast<size_t>(nodz), 0xffffffffu);
            // unforced, then with random nodes forced to a state or away from one
            for (int forcing = 0; forcing < 2; ++forcing) {
                std::vector<double> forced = free_nodes;
                std::vector<uint32_t> allowed = all;
                if (forcing)
                    for (int v = nt; v < top; ++v) {
                        // A quarter of the nodes are forced to state s, a quarter are barred from
                        // it, and the rest stay free. forced tells the engine and allowed tells
                        // the brute force the same thing.
                        int s = std::uniform_int_distribution<int>(0, S - 1)(rng), kind = std::uniform_int_distribution<int>(0, 3)(rng);
                        if (kind == 0) {
                            forced[static_cast<size_t>(v)] = s;
                            allowed[static_cast<size_t>(v)] = 1u << s;
                        } else if (kind == 1 && S > 1) {
                            // A negative value bars a state, so -2 means anything but state 2.
                            // State 0 has no negative of its own and is written -0.5. With a
                            // single state, barring it would leave nothing to assign, hence the S
                            // > 1 test.
                            forced[static_cast<size_t>(v)] = s ? -s : -0.5;
                            allowed[static_cast<size_t>(v)] = ~(1u << s);
                        }
                    }
                run(tree, c, forcing ? RECS_FORCE : 0, 0, 0, forced);
                reference ref = brute_discrete(tree, c, allowed);
                std::set<assignment> unique(visited_assignments.begin(), visited_assignments.end());
                // Checked before the sets are compared, since turning the visits into a set would
                // hide repeats.
                ASSERT_EQ(unique.size(), visited_assignments.size()) << "round " << round << " char " << c;
                ASSERT_EQ(unique, ref.best) << "round " << round << " char " << c << " forcing " << forcing;
                for (double steps : reported_steps) EXPECT_EQ(steps, ref.least);
                // Only without forcing, because forced nodes can make the least cost exceed the
                // optimizer's length.
                if (!forcing) {
                    EXPECT_EQ(optimizer_length(tree, c), ref.least) << "round " << round << " char " << c;
                }
                ++(forcing ? forced_checked : checked);
                if (visited_assignments.size() > 1) ++several;
            }
        }
    }
    // The size limit skips characters, so these floors make sure that enough cases, including ones
    // with several reconstructions, were really compared.
    EXPECT_GT(checked, 100);
    EXPECT_GT(forced_checked, 100);
    EXPECT_GT(several, 40);
}

TEST_F(IterrecsTest, ContinuousReconstructionsAreExactlyTheCheapestWholeUnitAssignments)
{
    std::mt19937 rng(3802);
    int checked = 0, several = 0;
    for (int round = 0; round < 40; ++round) {
        int taxa = 5 + round % 4;
        data(rng, taxa, {ck::cont});
        whole_unit_cells(rng, 0);
        std::vector<short> tree = random_tree(rng, round % 3 == 0 ? 0.35 : 0);
        int top = tree[static_cast<size_t>(nt)];
        std::vector<long> fixed(static_cast<size_t>(nodz), -1);
        std::vector<double> forced(static_cast<size_t>(nodz), static_cast<double>(MISSING));
        bool forcing = round % 2;
        if (forcing)
            for (int v = nt; v < top; ++v)
                if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
                    int u = std::uniform_int_distribution<int>(0, 4)(rng);
                    // The brute force takes thousandths with -1 for free, the engine takes units
                    // with MISSING for free: u = 3 is 3000 here and 3 in forced.
                    fixed[static_cast<size_t>(v)] = 1000L * u;
                    forced[static_cast<size_t>(v)] = u;
                }
        // a step of one unit: every whole-unit value of each interval
        run(tree, 0, RECS_STEP | (forcing ? RECS_FORCE : 0), 1000, 0, forced);
        reference ref = brute_continuous(tree, 0, fixed);
        std::set<assignment> unique(visited_assignments.begin(), visited_assignments.end());
        ASSERT_EQ(unique.size(), visited_assignments.size()) << "round " << round;
        ASSERT_EQ(unique, ref.best) << "round " << round;
        for (double steps : reported_steps) EXPECT_DOUBLE_EQ(steps, ref.least / 1000.0);
        if (!forcing) {
            EXPECT_DOUBLE_EQ(optimizer_length(tree, 0), ref.least / 1000.0) << "round " << round;
        }
        // without a step only the ends of each interval: a subset of the above
        run(tree, 0, forcing ? RECS_FORCE : 0, 0, 0, forced);
        for (const assignment& a : visited_assignments) EXPECT_TRUE(ref.best.count(a)) << "round " << round;
        // The subset check above would pass on no visits at all.
        EXPECT_FALSE(visited_assignments.empty());
        ++checked;
        // Counts the stepped run, whose set was saved in unique before the second run replaced the
        // visits.
        if (unique.size() > 1) ++several;
    }
    EXPECT_EQ(checked, 40);
    EXPECT_GT(several, 10);
}

TEST_F(IterrecsTest, SamplesAndRandomResolutionsAreMostParsimoniousAndHonourTheForcing)
{
    std::mt19937 rng(3803);
    ranseed = 7;
    for (int round = 0; round < 24; ++round) {
        int taxa = 5 + round % 5;
        bool contin = round % 3 == 2;
        if (contin) {
            data(rng, taxa, {ck::cont});
            whole_unit_cells(rng, 0);
        } else {
            // Together with the test above, rounds cycle through additive, sankoff and continuous
            // characters.
            data(rng, taxa, {round % 3 ? ck::sankoff : ck::additive});
        }
        std::vector<short> tree = random_tree(rng, round % 4 == 0 ? 0.35 : 0);
        int top = tree[static_cast<size_t>(nt)];
        int S = std::max<int>(charcodes[0].nstates, 1);
        std::vector<double> forced(static_cast<size_t>(nodz), static_cast<double>(MISSING));
        for (int v = nt; v < top; ++v)
            if (std::uniform_int_distribution<int>(0, 3)(rng) == 0)
                forced[static_cast<size_t>(v)] = std::uniform_int_distribution<int>(0, contin ? 4 : S - 1)(rng);
        // the least cost under the forcing, from the exhaustive iteration
        int step = contin ? RECS_STEP : 0;
        // Here n carries the step of 1000; in the sample and random runs below n is the number
        // wanted and the step moves to d.
        run(tree, 0, RECS_FORCE | step, 1000, 0, forced);
        ASSERT_FALSE(visited_assignments.empty());
        // Saved now, because each later run clears visited_assignments. The same goes for least.
        std::set<assignment> every(visited_assignments.begin(), visited_assignments.end());
        double least = reported_steps[0];
        // Looks at the visits of the latest run, so it must be called straight after the run it
        // judges.
        auto check = [&](const char* what) {
            for (const assignment& a : visited_assignments) {
                bool in_cells = false;
                long cost = total_cost(tree, 0, a, in_cells);
                EXPECT_DOUBLE_EQ(cost / (contin ? 1000.0 : 1.0), least) << what << " round " << round;
                EXPECT_TRUE(in_cells) << what << " round " << round;
                for (int v = nt; v < top; ++v)
                    if (forced[static_cast<size_t>(v)] != static_cast<double>(MISSING)) {
                        EXPECT_EQ(a[static_cast<size_t>(v)], std::lround(forced[static_cast<size_t>(v)] * 1000)) << what;
                    }
            }
        };
        // a sample of 3: distinct members of the exhaustive set (all of them when fewer)
        run(tree, 0, RECS_FORCE | RECS_SAMPLE | step, 3, 1000, forced);
        std::set<assignment> sampled(visited_assignments.begin(), visited_assignments.end());
        EXPECT_EQ(visited_assignments.size(), std::min<size_t>(3, every.size())) << "round " << round;
        EXPECT_EQ(sampled.size(), visited_assignments.size());
        for (const assignment& a : sampled) EXPECT_TRUE(every.count(a)) << "round " << round;
        check("sample");
        // five random resolutions
        run(tree, 0, RECS_FORCE | RECS_RANDOM | step, 5, 1000, forced);
        // Resolutions are drawn independently of one another as far as this test cares: repeats
        // are allowed, so only their number is checked, not that they differ.
        EXPECT_EQ(visited_assignments.size(), 5u) << "round " << round;
        check("random resolution");
    }
}

TEST_F(IterrecsTest, AFailingScriptCallStopsTheCallerFormCleanly)
{
    std::mt19937 rng(3804);
    data(rng, 5, {ck::nonadd});
    std::vector<short> tree = random_tree(rng, 0);
    slot = tree;
    slots[0] = slot.data();
    mem_tree = slots;
    trees_in_mem = maxtrees = 1;
    // Puts back the hook SetUp saved, so the engine tries to call the script function itself. The
    // tree is set up by hand because run requires success.
    effect_iterrecs_C_call = hook_was;
    std::vector<double> values(static_cast<size_t>(nodz), 0);
    char* top = maclomark();
    std::string out = captured([&] {
        EXPECT_TRUE(fails([&] { effect_iterrecs(values.data(), "f", 0, 0, 0, 0, 0, nullptr); }));
    });
    // no script runs, so the script function is not found
    EXPECT_NE(out.find("'f' is undefined"), std::string::npos) << out;
    EXPECT_EQ(curse_recs_level, 0);
    // The failure must leave no macro memory taken, and the tree table must still point to the
    // same, unaltered tree.
    EXPECT_EQ(maclomark(), top);
    EXPECT_EQ(mem_tree[0], slot.data());
    EXPECT_EQ(slot, tree);
}
