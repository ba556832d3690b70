// Every writer of the data set against its reader: each kind of data (numeric
// with polymorphism, DNA with every IUPAC code and gaps either way, proteins,
// continuous values, landmarks with missing points, mixed blocks, step
// matrices, weights and names, trees) is written by each writer, read back by
// the program in a fresh session, and compared cell by cell with what was
// written; a writer that cannot hold a kind refuses it and leaves no file.
#include "data_kinds.h"
#include "data_support.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// A namespace of its own: the tests of this folder are compiled as one source.
namespace writers_rt {
namespace {

// What a dump holds.
enum aspect : unsigned {
    CELLS = 1,                             // names and cells of all taxa and characters
    ACTIVE_CELLS = 2,                      // the same for active taxa and characters only
    TYPES = 4,                             // the data type of each character
    CODES = 8,                             // activity, additivity and weight of each character
    COSTS = 16,                            // step matrices
    NAMES = 32,                            // character and state names, blocks
    TREES = 64,                            // the trees in memory
    LISTING = 128,                         // the "xread *" text (continuous and landmark values)
    TAXA = 256,                            // taxon activity
};

struct writer {
    const char* name;
    const char* write;                     // commands that write the file "w"
    // commands that read it back: "%" stands for the kind's reading, "@" for
    // the commands that build the kind (trees read onto the same data)
    const char* read;
    unsigned compared;                     // what must come back the same
};

const writer writers[] = {
    {"xread *", "log w; xread *; log /;", "procedure w;", CELLS | TYPES | LISTING},
    {"xread -", "log w; xread -; log /;", "procedure w;", ACTIVE_CELLS | TYPES},
    {"xread * *", "log w; xread * *; log /;", "procedure w;", CELLS | TYPES | CODES | COSTS | NAMES | LISTING},
    {"export", "export w;", "procedure w;", CELLS | CODES | TAXA},
    {"export +", "export + w;", "procedure w;", CELLS | CODES | TAXA | COSTS},
    {"export ]", "export ] w;", "procedure w;", CELLS | CODES | TAXA},
    {"export !", "export ! w;", "% procedure & w;", ACTIVE_CELLS | TYPES},
    {"export |", "export | w 0;", "dmerge | w.xread w; procedure w.xread;", LISTING},
    {"export *", "export * w;", "procedure w;", CELLS | CODES | TAXA | TREES},
    {"export -", "export - w;", "@ keep 0; procedure w;", TREES},
    {"export =", "export = w;", "@ keep 0; procedure [ w;", TREES},
    {"tsave", "tsave * w; save; tsave /;", "@ keep 0; procedure w;", TREES},
};

// What a writer refuses for a kind, by design: the start of its message.
struct refusal {
    const char* kind;
    const char* writer;
    const char* message;
};

const refusal refusals[] = {
    {"numeric", "export !", "Cannot export as FASTA: no FASTA symbol stands for [01] (taxon 0 (a), char. 4)"},
    {"dna gap sets", "export", "Cannot save data as DNA (too many states!)"},
    {"dna gap sets", "export +", "Cannot save data as DNA (too many states!)"},
    {"dna gap sets", "export !", "Cannot export as FASTA: no FASTA symbol stands for [A-] (taxon 0 (a), char. 1)"},
    {"protein", "export !", "Cannot export as FASTA: no FASTA symbol stands for [AC] (taxon 1 (b), char. 0)"},
    {"mixed", "export !", "Cannot export as FASTA: char. 0 is numeric and char. 2 is DNA (a FASTA file holds one data type)"},
    {"mixed plain", "export !", "Cannot export as FASTA: char. 0 is numeric and char. 2 is DNA"},
    {"mixed", "export", "Cannot save data as DNA: char. 2 is DNA, char. 0 is not"},
    {"mixed", "export +", "Cannot save data as DNA: char. 2 is DNA, char. 0 is not"},
    {"mixed plain", "export", "Cannot save data as DNA: char. 2 is DNA, char. 0 is not"},
    {"mixed plain", "export +", "Cannot save data as DNA: char. 2 is DNA, char. 0 is not"},
    {"settings", "export !", "Cannot export as FASTA: no FASTA symbol stands for [12] (taxon 2 (taxon_three), char. 1)"},
    {"continuous", "export", "Cannot export data sets with continuous characters"},
    {"continuous", "export +", "Cannot export data sets with continuous characters"},
    {"continuous", "export ]", "Cannot export data sets with continuous characters"},
    {"continuous", "export !", "Cannot export data sets with continuous characters"},
    {"landmarks", "export", "Cannot export landmark configurations as NEXUS"},
    {"landmarks", "export +", "Cannot export landmark configurations as NEXUS"},
    {"landmarks", "export ]", "Cannot export landmark configurations as NEXUS"},
    {"landmarks", "export !", "Cannot export landmark configurations as FASTA"},
    {"landmarks 3d", "export", "Cannot export landmark configurations as NEXUS"},
    {"landmarks 3d", "export +", "Cannot export landmark configurations as NEXUS"},
    {"landmarks 3d", "export ]", "Cannot export landmark configurations as NEXUS"},
    {"landmarks 3d", "export !", "Cannot export landmark configurations as FASTA"},
};

// Whether a writer applies to a kind at all (TPS holds landmarks only; the
// tree writers need trees).
bool applies(const data_kind& k, const writer& w)
{
    std::string name = w.name;
    bool landmarks = std::string(k.name).find("landmarks") == 0;
    if (name == "export |") return landmarks;
    if (w.compared & TREES) return std::string(k.build).find("tread") != std::string::npos;
    return true;
}

std::string cell_word(uint32_t v) { return v == MISSING ? "?" : std::to_string(v); }

std::string dump(unsigned what)
{
    text_of t;
    if (what & (CELLS | ACTIVE_CELLS)) {
        bool active = !(what & CELLS);
        for (int x = 0; x < nt; ++x) {
            if (active && !taxact[x]) continue;
            t << taxname[x] << ":";
            for (int c = 0; c < nc; ++c)
                if (!active || charcodes[c].active) t << " " << cell_word(cellof(x, c));
            t << "\n";
        }
    }
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if ((what & ACTIVE_CELLS) && !r.active) continue;
        t << "char " << c;
        if (what & TYPES) t << " type " << static_cast<int>(r.type);
        if (what & CODES)
            t << " active " << static_cast<int>(r.active) << " additive " << (r.additive && !r.sankoff) << " weight "
              << r.weight;
        if (what & COSTS) {
            t << " sankoff " << static_cast<int>(r.sankoff);
            if (r.sankoff)
                for (int a = 0; a < r.allstates; ++a)
                    for (int b = 0; b < r.allstates; ++b) t << " " << static_cast<int>(r.costs[a][b]);
        }
        if ((what & NAMES) && charnames && charnames[c]) t << " name " << charnames[c];
        if ((what & NAMES) && statenames && statenames[c])
            for (int s = 0; s < maxstate && statenames[c][s]; ++s) t << " " << statenames[c][s];
        t << "\n";
    }
    if (what & TAXA)
        for (int x = 0; x < nt; ++x) t << taxname[x] << (taxact[x] ? " active\n" : " inactive\n");
    if (what & TREES) {
        t << trees_in_mem << " trees\n";
        for (int i = 0; i < trees_in_mem; ++i) {
            short* tree = gettre(i);
            for (int n = 0; n < nodz; ++n) t << " " << static_cast<int>(tree[n]);
            t << "\n";
        }
    }
    if (what & LISTING) t << saved("*;");
    return t.s;
}

struct WritersTest : ShellTest {
    ScratchDir scratch;
    void SetUp() override
    {
        ShellTest::SetUp();
        scratch.enter("writers");
    }
    void TearDown() override
    {
        scratch.leave();
        ShellTest::TearDown();
    }
    // A fresh session, in the same folder.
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

// The files of the working folder (a refused writer leaves none, not even
// its temporary).
std::vector<std::string> files_here()
{
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(".")) found.push_back(e.path().filename().string());
    return found;
}

} // namespace
} // namespace writers_rt

using namespace writers_rt;

TEST_F(WritersTest, EveryWriterReadsBackOrRefuses)
{
    int cases = 0;
    for (const data_kind& k : data_kinds) {
        for (const writer& w : writers) {
            if (!applies(k, w)) continue;
            SCOPED_TRACE(std::string(k.name) + " / " + w.name);
            fresh();
            for (const std::string& name : files_here()) std::filesystem::remove(name);
            std::string out = run(k.build);
            ASSERT_TRUE(datatag) << out;
            ASSERT_EQ(trees_in_mem > 0, std::string(k.build).find("tread") != std::string::npos) << out;
            std::string before = dump(w.compared);
            out = run(w.write);
            const refusal* refused = nullptr;
            for (const refusal& r : refusals)
                if (std::string(r.kind) == k.name && std::string(r.writer) == w.name) refused = &r;
            if (refused) {
                EXPECT_TRUE(has(out, refused->message)) << out;
                EXPECT_EQ(files_here(), std::vector<std::string>{}) << out;
                EXPECT_EQ(before, dump(w.compared));
                continue;
            }
            ASSERT_TRUE(std::filesystem::exists("w")) << out;
            std::string read = w.read;
            if (size_t p = read.find('%'); p != std::string::npos) read.replace(p, 1, k.reading);
            if (size_t p = read.find('@'); p != std::string::npos) read.replace(p, 1, k.build);
            fresh();
            out = run(read);
            EXPECT_EQ(before, dump(w.compared)) << out << "\n" << run("xread *;");
            ++cases;
        }
    }
    EXPECT_GT(cases, 40);
}

// "xread [" writes the active data under random names, its characters in a
// random order: read back, the columns of cells with their codes are the same.
TEST_F(WritersTest, MangledDataHoldTheSameColumns)
{
    auto columns = [] {
        std::vector<std::string> found;
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            if (!r.active) continue;
            text_of t;
            t << static_cast<int>(r.type) << " /" << r.weight << " " << (r.additive && !r.sankoff) << " "
              << static_cast<int>(r.sankoff) << ":";
            for (int x = 0; x < nt; ++x)
                if (taxact[x]) t << " " << cell_word(cellof(x, c));
            found.push_back(t.s);
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    for (const char* name : {"numeric", "dna gaps", "protein", "settings"}) {
        SCOPED_TRACE(name);
        fresh();
        for (const data_kind& k : data_kinds)
            if (std::string(k.name) == name) run(k.build);
        ASSERT_TRUE(datatag);
        std::vector<std::string> before = columns();
        std::string text = saved("[;");
        fresh();
        std::string out = run(text);
        EXPECT_EQ(before, columns()) << text << out;
    }
}
