// "dmerge" reads its input files on a data set of its own: whatever goes wrong
// in any file, the data in memory (cells, names, the arena's locks and what
// the shell keeps with the data) are as they were.
#include "data/merge.h"
#include "data/symbols.h"
#include "data_kinds.h"
#include "data_support.h"
#include "landmarks/land_state.h"
#include "shell/loop.h"
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

void write(const char* name, const char* text)
{
    std::ofstream(name) << text;
}

struct held_view {
    int taxa, chars, locks_top;
    std::vector<std::string> names;
    std::vector<uint32_t> cells;
    const void *records, *names_at, *alignment;
    int data_lock, tree_lock;
    bool operator==(const held_view&) const = default;
};

held_view view()
{
    held_view v{nt, nc, 0, {}, {}, charcodes, taxname, cellcost, datonlytag, datatag};
    v.locks_top = datatag;
    for (int t = 0; t < nt; ++t) v.names.push_back(taxname[t]);
    for (int t = 0; t < nt; ++t)
        for (int c = 0; c < nc; ++c) v.cells.push_back(cellof(t, c));
    return v;
}

}  // namespace

TEST_F(ShellTest, FailedMergeLeavesTheDataAsTheyWere)
{
    ScratchDir scratch;
    scratch.enter("merge");
    write("a.vuk", "xread 3 4\nt1 012\nt2 110\nt3 000\nt4 111\n;\nccode +0;\n");
    write("b.vuk", "xread 2 5\nt3 01\nt4 10\nt5 11\nt6 00\nt7 01\n;\n");
    write("cut.vuk", "xread 2 4\nt3 01\nt4 1");
    write("twice.vuk", "xread 1 4 a 0 b 1 c 0 d 1;\nxread 1 4 a 0 b 1 c 0 d 1;\n");
    write("none.vuk", "ccode +0;\n");
    write("cont.vuk", "nstates 32;\nxread 1 4\n&[cont]\nt1 0.5\nt2 1\nt3 2\nt4 3\n;\n");
    admit_typos = 1;                      // the alignment matrix is kept with the data
    ASSERT_TRUE(read_text("2 6 p 00 q 01 r 10 s 11 u 0? v ?1;"));
    ASSERT_NE(cellcost, nullptr);
    const held_view before = view();
    for (const char* args : {"out a.vuk cut.vuk ;", "out a.vuk b.vuk twice.vuk ;", "out b.vuk none.vuk ;",
                             "out a.vuk missing.vuk ;", "out a.vuk cont.vuk ;", "out ;"}) {
        init_input_stack(args);
        EXPECT_TRUE(fails([] { xmergecom(); })) << args;
        ram_refresh();
        EXPECT_STREQ(ram_check(), "") << args;
        EXPECT_TRUE(view() == before) << args;
        EXPECT_EQ(logfile, stderr) << args;
        EXPECT_FALSE(std::filesystem::exists("out")) << args;
    }
    scratch.leave();
}

// Every kind of data saved by "xread *" (and with its settings by "xread * *")
// merges with itself and with the next kind of the table: each character of
// the merged data holds, taxon by taxon, the cells of its file (missing for a
// taxon the file lacks), with the type, codes, step matrix and names it had.
namespace merge_kinds {
namespace {

// One character of a data set as comparable text: its settings, and each
// taxon's cell by taxon name.
struct column {
    std::string settings;
    std::map<std::string, std::string> cells;
};

std::string number_text(double v)
{
    char text[40];
    snprintf(text, sizeof text, "%.5f", v);
    return text;
}

bool is_continuous(int c) { return charcodes[c].cont || charcodes[c].type == CONTINUOUS_TYPE; }

std::string cell_text(int t, int c)
{
    if (charcodes[c].type == LANDMARK_TYPE) {
        int j = goestoland[c];
        std::string text;
        for (int p = 0; p < gnumrecs[j]; ++p) {
            const land_xyz& q = land_matrix[t][j].points[p];
            text += land_missing(q) ? " ?" : " " + number_text(q.x) + "," + number_text(q.y) + "," + number_text(q.z);
        }
        return text;
    }
    if (is_continuous(c)) {
        uint32_t v = matrix4[t][c];
        if (v == CONT_MISSING) return "?";
        if (v == CONT_UNKNOWN) return "*";
        return number_text(give_cont_scale_back(c, v & 0xffff)) + "-" + number_text(give_cont_scale_back(c, v >> 16));
    }
    uint32_t v = cellof(t, c);
    return v == MISSING ? "?" : std::to_string(v);
}

// The cell of a taxon that a file lacks.
std::string absent_text(int c)
{
    if (charcodes[c].type != LANDMARK_TYPE) return "?";
    std::string text;
    for (int p = 0; p < gnumrecs[goestoland[c]]; ++p) text += " ?";
    return text;
}

std::string settings_text(int c, bool codes)
{
    const charcode_rec& r = charcodes[c];
    text_of t;
    t << "type " << static_cast<int>(is_continuous(c) ? CONTINUOUS_TYPE : r.type);
    if (!codes) return t.s;
    t << " active " << static_cast<int>(r.active) << " additive " << (r.additive && !r.sankoff) << " weight " << r.weight;
    if (r.sankoff)
        for (int a = 0; a < r.allstates; ++a)
            for (int b = 0; b < r.allstates; ++b) t << " " << static_cast<int>(r.costs[a][b]);
    if (charnames && charnames[c]) t << " name " << charnames[c];
    if (statenames && statenames[c])
        for (int s = 0; s < maxstate && statenames[c][s]; ++s) t << " " << statenames[c][s];
    return t.s;
}

std::vector<column> columns(bool codes)
{
    std::vector<column> all(static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c) {
        all[static_cast<size_t>(c)].settings = settings_text(c, codes);
        for (int t = 0; t < nt; ++t) all[static_cast<size_t>(c)].cells[taxname[t]] = cell_text(t, c);
    }
    return all;
}

struct MergeKindsTest : ShellTest {
    ScratchDir scratch;
    void SetUp() override
    {
        ShellTest::SetUp();
        scratch.enter("merge_kinds");
    }
    void TearDown() override
    {
        scratch.leave();
        ShellTest::TearDown();
    }
    void fresh()
    {
        ShellTest::TearDown();
        ShellTest::SetUp();
    }
    static std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

bool has_continuous(const std::vector<column>& file)
{
    for (const column& k : file)
        if (k.settings == "type 8" || k.settings.rfind("type 8 ", 0) == 0) return true;
    return false;
}

} // namespace
} // namespace merge_kinds

using namespace merge_kinds;

TEST_F(MergeKindsTest, SavedKindsMergeCellByCell)
{
    const size_t n = std::size(data_kinds);
    int merges = 0;
    for (const char* writer : {"*", "* *"}) {
        bool codes = std::string(writer) == "* *";
        // every kind saved, then read back alone: what its file holds
        std::vector<std::vector<column>> saved(n);
        for (size_t k = 0; k < n; ++k) {
            fresh();
            std::string out = run(data_kinds[k].build);
            ASSERT_TRUE(datatag) << data_kinds[k].name << out;
            std::string file = "k" + std::to_string(k) + ".xread";
            run("log " + file + "; xread " + writer + "; log /;");
            fresh();
            out = run("procedure " + file + ";");
            ASSERT_TRUE(datatag) << data_kinds[k].name << out;
            saved[k] = columns(codes);
        }
        for (size_t k = 0; k < n; ++k)
            for (size_t other : {k, (k + 1) % n}) {
                // the continuous characters must come first
                size_t a = k, b = other;
                if (has_continuous(saved[b]) && !has_continuous(saved[a])) std::swap(a, b);
                SCOPED_TRACE(std::string("xread ") + writer + ": " + data_kinds[a].name + " + " + data_kinds[b].name);
                fresh();
                run("xread 2 4 p 01 q 10 r 11 s 00;");
                std::string out = run("dmerge merged.xread k" + std::to_string(a) + ".xread k" + std::to_string(b) +
                                      ".xread;");
                EXPECT_EQ(nc, static_cast<int>(saved[a].size() + saved[b].size())) << out;
                if (!datatag || nc != static_cast<int>(saved[a].size() + saved[b].size())) continue;
                std::vector<column> merged = columns(codes);
                std::set<std::string> taxa;
                for (size_t f : {a, b})
                    if (!saved[f].empty())
                        for (const auto& [name, cell] : saved[f][0].cells) taxa.insert(name);
                EXPECT_EQ(nt, static_cast<int>(taxa.size())) << out;
                int c = 0;
                for (size_t f : {a, b})
                    for (const column& from : saved[f]) {
                        const column& to = merged[static_cast<size_t>(c)];
                        EXPECT_EQ(from.settings, to.settings) << "char " << c << out;
                        for (const auto& [name, cell] : to.cells) {
                            auto it = from.cells.find(name);
                            EXPECT_EQ(it == from.cells.end() ? absent_text(c) : it->second, cell)
                                << "char " << c << ", taxon " << name;
                        }
                        ++c;
                    }
                ++merges;
            }
    }
    EXPECT_EQ(merges, 4 * static_cast<int>(n));
}
