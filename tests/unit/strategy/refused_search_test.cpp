// A search command refused before it searches (a stray word after its
// options, a bad option, an exact search of landmark data) leaves what the
// search bracket's preparation set as it was: every setting (the seed a
// landmark search draws when none is set, the automatic landmark thread
// count, a fractional suboptimal value the preparation truncates), the
// thread count and its note, the monitor of landmark estimates and the
// rearrangement counts of the last search, and the trees.
#include "strategy/strategy_support.h"
#include "landmarks/land_state.h"
#include "search/pack/pack_state.h"
#include "search/swap/swap_state.h"
#include "shell/state_block.h"
#include "trees/treebuf.h"
#include <cstring>
#include <map>

namespace {

// Every setting row of every block, and the state rows a user sees (through
// "lmark options", the note of the thread count, "lmerror", "tcount",
// "rearrangs" and "accepted"), as bytes.
using refused_rows = std::map<std::string, std::string>;
const char* const seen_state[] = {"threads_to_use", "noted_land_threads", "landerrmonitor", "negerrmonitor",
                                  "acceprearrangs", "bigrearrangs",       "numrearrangs"};

void take_row(const state_row& r, void* context)
{
    bool seen = r.life == vuk_life::setting;
    for (const char* n : seen_state) seen = seen || !strcmp(n, r.name);
    // output sinks go back to the screen after any error
    if (!seen || !strcmp(r.name, "silent")) return;
    (*static_cast<refused_rows*>(context))[std::string(r.block) + "." + r.name] =
        std::string(static_cast<const char*>(r.at), r.size);
}

refused_rows rows_now()
{
    refused_rows rows;
    walk_all_state(take_row, &rows);
    return rows;
}

std::string trees_now()
{
    std::string s;
    for (int t = 0; t < trees_in_mem; ++t)
        s += std::string(reinterpret_cast<const char*>(mem_tree[t]), sizeof(short) * static_cast<size_t>(nodz)) + "|";
    return s;
}

// Landmark data, no seed (the clock's) and the automatic thread count.
const char* const LANDMARKS = "xread 'landmarks' 4 6\n"
                              "&[num]\n"
                              "a 001\nb 011\nc 110\nd 100\ne 111\nf 000\n"
                              "&[landmark 2d]\n"
                              "a 0,0 1,0 1,1\nb 0,0 1.2,0 1,1\nc 0.1,0 1,0.2 1,1\n"
                              "d 0,0 2,0 2,2\ne 0,0.5 1,0 1.5,1\nf 0.2,0.2 1,0 1,1\n"
                              ";\n"
                              "rseed 0; tread (a (b (c (d (e f))))) * (a ((b c) (d e f)));\n";

// Plain data, where a fractional suboptimal value is truncated for a search.
const char* const PLAIN = "xread 5 6\na 00110\nb 01101\nc 11000\nd 10011\ne 11111\nf 00001\n;\n"
                          "subopt 1.5; tread (a (b (c (d (e f))))) * (a ((b c) (d e f)));\n";

const char* const REFUSED[] = {
    "mult = replic 2 zz;",   "bbreak = tbr zz;",  "xmult = hits 2 zz;",   "sectsch = rss zz;",
    "ratchet = iter 3 zz;",  "drift = iter 3 zz;", "tfuse = rounds 2 zz;", "pfijo = chunksize 5 zz;",
    "rebuild = cycles 3 zz;", "ienum zz;",        "qnelsen replications 0;", "resample replic 2 zz;",
    "mult zz;",              "bbreak zz;",
};

struct RefusedSearchTest : ShellTest {
    // Each form on the data set as the text leaves it, with counts and a
    // monitor left by an earlier search: the same rows and trees after it.
    void check_forms(const char* data)
    {
        for (const char* form : REFUSED) {
            TearDown();
            SetUp();
            silent = 7;
            captured([&] { vukpivot(data); });
            ASSERT_GT(trees_in_mem, 1);
            numrearrangs = 123456;
            bigrearrangs = 2;
            acceprearrangs = 789;
            landerrmonitor[3] = 5;
            negerrmonitor[7] = 6;
            refused_rows before = rows_now();
            std::string trees = trees_now();
            std::string said = captured([&] { vukpivot((std::string(form) + "\n").c_str()); });
            EXPECT_NE(said.find('^'), std::string::npos) << form << " was not refused:\n" << said;
            refused_rows after = rows_now();
            for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << form << " changed " << name;
            EXPECT_EQ(trees_now(), trees) << form << " changed the trees";
        }
    }
};

TEST_F(RefusedSearchTest, LandmarkDataWithoutASeedOrAThreadCount) { check_forms(LANDMARKS); }

TEST_F(RefusedSearchTest, PlainDataWithAFractionalSuboptimalValue) { check_forms(PLAIN); }

}  // namespace
