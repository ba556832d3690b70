// The states of a merged character, checked against a model of the merge:
// two files name the states of one character in their own orders and use
// some of them; compared with exact names and both entries kept where they
// differ, the combined file (read back as the current data) must hold every
// state either file names, once, and each taxon the states of both files'
// entries, by name.
#include "data/data.h"
#include "shell/loop.h"
#include "support.h"
#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using names = std::vector<std::string>;
using cells = std::vector<uint32_t>;      // per taxon, bit set of the file's own state numbers

struct file_side {
    names states;
    cells rows;                           // the first file: Aa Bb Cc Dd; the second also Ee
};

const char* const taxa[] = {"Aa", "Bb", "Cc", "Dd", "Ee"};

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::set<std::string> named(const file_side& f, uint32_t cell)
{
    std::set<std::string> out;
    for (size_t s = 0; s < f.states.size(); ++s)
        if (cell >> s & 1) out.insert(lower(f.states[s]));
    return out;
}

void write_file(const char* path, const file_side& f)
{
    std::string text = "xread\n1 " + std::to_string(f.rows.size()) + "\n";
    for (size_t t = 0; t < f.rows.size(); ++t) {
        std::string entry;
        for (int s = 0; s < 32; ++s)
            if (f.rows[t] >> s & 1) entry += static_cast<char>('0' + s);
        if (entry.size() > 1) entry = "[" + entry + "]";
        text += std::string(taxa[t]) + " " + entry + "\n";
    }
    text += ";\ncnames {0 colour";
    for (const std::string& n : f.states) text += " " + n;
    text += "; ;\nproc/;\n";
    FILE* out = fopen(path, "w");
    ASSERT_NE(out, nullptr);
    fputs(text.c_str(), out);
    fclose(out);
}

struct DcompStateMerge : ShellTest {
    ScratchDir scratch;
    void SetUp() override
    {
        ShellTest::SetUp();
        scratch.enter("dcomp_states");
    }
    void TearDown() override
    {
        scratch.leave();
        ShellTest::TearDown();
    }

    // Compares the two files and checks the combined data against the model.
    void check(const file_side& a, const file_side& b)
    {
        write_file("one.xread", a);
        write_file("two.xread", b);
        std::string out = captured([] { vukpivot("dcomp ] ! (db) out.xread one.xread two.xread;"); });
        std::string what = "first:";
        for (const auto& n : a.states) what += " " + n;
        what += "\nsecond:";
        for (const auto& n : b.states) what += " " + n;
        what += "\n" + out;
        ASSERT_EQ(nc, 1) << what;
        ASSERT_EQ(nt, 5) << what;
        // every state either file names, each once
        std::set<std::string> expected;
        for (const auto& n : a.states) expected.insert(lower(n));
        for (const auto& n : b.states) expected.insert(lower(n));
        ASSERT_TRUE(statenames && statenames[0]) << what;
        names held;
        for (int s = 0; s < 32 && statenames[0][s]; ++s) held.push_back(lower(statenames[0][s]));
        EXPECT_EQ(std::set<std::string>(held.begin(), held.end()), expected) << what;
        EXPECT_EQ(held.size(), expected.size()) << what;
        // each taxon: the states of both entries (the second file's alone for Ee)
        for (int t = 0; t < nt; ++t) {
            int row = static_cast<int>(std::find_if(std::begin(taxa), std::end(taxa),
                                                    [&](const char* n) { return std::string(n) == taxname[t]; }) -
                                       std::begin(taxa));
            ASSERT_LT(row, 5) << taxname[t] << what;
            std::set<std::string> want = named(b, b.rows[static_cast<size_t>(row)]);
            if (row < 4) {
                std::set<std::string> first = named(a, a.rows[static_cast<size_t>(row)]);
                want.insert(first.begin(), first.end());
            }
            std::set<std::string> got;
            uint32_t cell = cellof(t, 0);
            ASSERT_NE(cell, MISSING) << taxname[t] << what;
            for (int s = 0; s < 32; ++s) {
                if (!(cell >> s & 1)) continue;
                ASSERT_LT(static_cast<size_t>(s), held.size()) << "state " << s << " unnamed, " << taxname[t] << what;
                got.insert(held[static_cast<size_t>(s)]);
            }
            EXPECT_EQ(got, want) << taxname[t] << what;
        }
    }
};

}  // namespace

TEST_F(DcompStateMerge, StateOrdersAndUses)
{
    struct row {
        file_side a, b;
    };
    const row rows[] = {
        // the first file never uses its highest named state, which the second uses
        {{{"red", "blue"}, {1, 1, 1, 1}}, {{"blue", "red"}, {2, 1, 2, 2, 1}}},
        // the same, in the same order: nothing to renumber
        {{{"red", "blue"}, {1, 1, 1, 1}}, {{"red", "blue"}, {2, 1, 2, 2, 1}}},
        // a named state neither file uses
        {{{"red", "blue", "green"}, {1, 2, 1, 2}}, {{"red", "blue", "green"}, {1, 1, 2, 2, 1}}},
        // states of one file only, above and below the shared ones
        {{{"red", "blue", "black"}, {1, 1, 2, 1}}, {{"white", "blue", "red"}, {1, 4, 2, 4, 1}}},
        // names differing in case only, polymorphic entries
        {{{"Red", "blue"}, {3, 1, 2, 1}}, {{"BLUE", "red", "grey"}, {1, 6, 2, 4, 5}}},
    };
    for (const row& r : rows) check(r.a, r.b);
}

TEST_F(DcompStateMerge, SeededOrdersAndUses)
{
    const names pool = {"red", "blue", "green", "black", "white", "grey"};
    std::mt19937 rng(78);
    auto draw = [&](size_t taxa_count) {
        file_side f;
        names order = pool;
        std::shuffle(order.begin(), order.end(), rng);
        size_t k = 1 + rng() % 4;
        f.states.assign(order.begin(), order.begin() + static_cast<long>(k));
        if (rng() % 4 == 0) f.states[0][0] = static_cast<char>(toupper(static_cast<unsigned char>(f.states[0][0])));
        // only the lowest states used, so that the high ones often go unused
        size_t used = 1 + rng() % k;
        for (size_t t = 0; t < taxa_count; ++t) {
            uint32_t cell = 1u << (rng() % used);
            if (rng() % 5 == 0) cell |= 1u << (rng() % used);
            f.rows.push_back(cell);
        }
        return f;
    };
    for (int round = 0; round < 24; ++round) {
        file_side a = draw(4);
        file_side b = draw(5);
        check(a, b);
        if (HasFatalFailure()) return;
    }
}
