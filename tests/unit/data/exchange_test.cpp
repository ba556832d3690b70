// Exchange formats read back what export writes: random matrices with random
// settings and step matrices through NEXUS, DNA through FASTA, random trees
// (with polytomies, absent taxa and tags) through Newick and NEXUS.
#include "trees/export.h"
#include "data/symbols.h"
#include "data_support.h"
#include "shell/output.h"
#include "trees/tags.h"
#include "trees/tree_fixture.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct snapshot {
    std::vector<std::string> names;
    std::vector<int> taxa;                 // activity
    std::vector<uint32_t> cells;           // missing as 0xffffffff whatever the cell width
    std::vector<int> codes;                // active, additive, weight, sankoff per character
    std::vector<int> costs;                // step matrices over each character's states
    bool operator==(const snapshot&) const = default;
};

snapshot take()
{
    snapshot s;
    for (int t = 0; t < nt; ++t) {
        s.names.push_back(taxname[t]);
        s.taxa.push_back(taxact[t]);
        for (int c = 0; c < nc; ++c) s.cells.push_back(cellof(t, c) == MISSING ? 0xffffffffu : cellof(t, c));
    }
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        for (int v : {int(r.active), int(r.additive), r.weight, int(r.sankoff)}) s.codes.push_back(v);
        if (!r.sankoff) continue;
        for (int a = 0; a < r.allstates; ++a)
            for (int b = 0; b < r.allstates; ++b) s.costs.push_back(r.costs[a][b]);
    }
    return s;
}

struct ExchangeTest : TreeTest {
    std::string dir;
    std::mt19937 rng{12};

    void SetUp() override
    {
        TreeTest::SetUp();
        char tmpl[] = "/tmp/vuk_exchange_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        TreeTest::TearDown();
    }
    std::string file(const char* name) const { return dir + "/" + name; }
    void write(const char* name, const std::string& text) const { std::ofstream(file(name)) << text; }
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    // A random matrix for "xread": numeric (states below maxstates) or DNA.
    std::string matrix_text(int taxa, int chars, bool dna, int maxstates)
    {
        std::ostringstream out;
        out << "xread\n" << chars << " " << taxa << "\n" << (dna ? "&[dna]\n" : "");
        const char* bases = "ACGTRYSWKMBDHVN?";
        const char* symbols = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
        for (int t = 0; t < taxa; ++t) {
            out << "tx" << t << "_" << pick(1000) << " ";
            for (int c = 0; c < chars; ++c) {
                if (dna) {
                    out << bases[pick(16)];
                } else if (!pick(9)) {
                    out << '?';
                } else if (!pick(7)) {
                    out << '[' << symbols[pick(maxstates)] << symbols[pick(maxstates)] << ']';
                } else {
                    out << symbols[pick(maxstates)];
                }
            }
            out << "\n";
        }
        out << ";\n";
        return out.str();
    }

    // Random activity, additivity, weights and step matrices; some characters
    // share a matrix over their common states.
    void random_settings()
    {
        int active = nt;
        for (int t = 1; t < nt && active > 4; ++t)
            if (!pick(5)) {
                taxact[t] = 0;
                --active;
            }
        int shared = -1;
        for (int c = 0; c < nc; ++c) {
            charcode_rec& r = charcodes[c];
            r.active = pick(6) != 0;
            r.additive = !pick(4);
            r.weight = pick(3) ? 1 : 1 + pick(9);
            if (pick(3)) continue;
            r.sankoff = 1;
            r.additive = 0;                // ordering a step-matrix character would reshape its cells
            if (shared >= 0 && pick(2)) {
                for (int a = 0; a < maxstate; ++a)
                    for (int b = 0; b < maxstate; ++b) r.costs[a][b] = charcodes[shared].costs[a][b];
                continue;
            }
            bool asym = !pick(3);
            for (int a = 0; a < maxstate; ++a)
                for (int b = 0; b <= a; ++b) {
                    r.costs[a][b] = static_cast<int16_t>(a == b ? 0 : 1 + pick(5));
                    r.costs[b][a] = asym && a != b ? static_cast<int16_t>(1 + pick(5)) : r.costs[a][b];
                }
            shared = c;
        }
        ccodetag = 0;
        for (int c = 0; c < nc; ++c) charcodes[c].recompute = 1;
        set_charcodes();
    }

    void load(const std::string& text)
    {
        write("m.vuk", text);
        run("procedure " + file("m.vuk") + ";");
        ASSERT_TRUE(datatag) << text;
    }
};

TEST_F(ExchangeTest, NexusGivesBackCellsAndSettings)
{
    for (int round = 0; round < 24; ++round) {
        bool dna = round % 3 == 2;
        bool wide = round % 3 == 1;           // more than 16 states need 4-byte cells
        celldim = dna ? 1 : wide ? 4 : 2;
        maxstate = 8 * celldim;
        data_type = NUMERIC_TYPE;
        int states = dna ? 4 : wide ? 12 + pick(20) : 2 + pick(15);
        load(matrix_text(4 + pick(12), 1 + pick(30), dna, states));
        random_settings();
        snapshot before = take();
        std::string out = run("export + " + file("r.nex") + "; procedure " + file("r.nex") + ";");
        ASSERT_NE(out.find("Closing NEXUS file"), std::string::npos) << out;
        EXPECT_EQ(take(), before) << "round " << round << "\n" << out;
    }
}

TEST_F(ExchangeTest, FastaGivesBackDnaCells)
{
    for (int round = 0; round < 10; ++round) {
        celldim = 1;
        maxstate = 8;
        load(matrix_text(4 + pick(12), 1 + pick(150), true, 4));
        snapshot before = take();
        run("export ! " + file("r.fas") + "; procedure & " + file("r.fas") + ";");
        EXPECT_EQ(take(), before) << "round " << round;
    }
}

TEST_F(ExchangeTest, FastaLinesHoldSixtySymbolsAndGapsCanBeDropped)
{
    celldim = 1;
    maxstate = 8;
    read_gaps_as_missing = 0;
    std::string row(130, 'A');
    row[0] = row[70] = '-';
    load("xread 130 4 &[dna]\na " + row + "\nb " + row + "\nc " + row + "\nd " + row + "\n;");
    run("export ! " + file("one.fas") + "; export !! " + file("two.fas") + ";");
    std::ifstream one(file("one.fas")), two(file("two.fas"));
    std::vector<size_t> widths_one, widths_two;
    for (std::string line; std::getline(one, line);) widths_one.push_back(line.size());
    for (std::string line; std::getline(two, line);) widths_two.push_back(line.size());
    EXPECT_EQ(std::vector<size_t>(widths_one.begin(), widths_one.begin() + 4), (std::vector<size_t>{2, 60, 60, 10}));
    EXPECT_EQ(std::vector<size_t>(widths_two.begin(), widths_two.begin() + 4), (std::vector<size_t>{2, 60, 60, 8}));
}

TEST_F(ExchangeTest, TreesComeBackThroughNewickAndNexus)
{
    celldim = 2;
    maxstate = 16;
    for (int round = 0; round < 8; ++round) {
        load(matrix_text(4 + pick(30), 3, false, 2));
        std::vector<std::vector<short>> trees;
        int count = 1 + pick(6);
        for (int i = 0; i < count; ++i) {
            std::vector<short> tree = random_tree(rng, 0.3, round % 2 ? 0.8 : 1.0);
            reset_nodz(tree.data(), nullptr);
            std::copy(tree.begin(), tree.end(), mem_tree[i]);
            trees.emplace_back(tree.begin(), tree.begin() + tree[static_cast<size_t>(nt)]);
        }
        trees_in_mem = count;
        usetaxnames = static_cast<unsigned char>(round % 2);
        run("export = " + file("r.tre") + "; export - " + file("r.nex") + ";");
        for (const char* reading : {"procedure [ r.tre", "procedure r.nex"}) {
            trees_in_mem = 0;
            std::string command = reading;
            run(command.substr(0, command.size() - 5) + file(reading + command.size() - 5) + ";");
            ASSERT_EQ(trees_in_mem, count) << reading;
            for (int i = 0; i < count; ++i) EXPECT_EQ(tree_of(i), trees[static_cast<size_t>(i)]) << reading << i;
        }
        usetaxnames = 0;
    }
}

TEST_F(ExchangeTest, TagsComeBackThroughNewick)
{
    celldim = 2;
    maxstate = 16;
    load(matrix_text(12, 3, false, 2));
    std::vector<short> tree = random_tree(rng, 0.2);
    reset_nodz(tree.data(), nullptr);
    std::copy(tree.begin(), tree.end(), mem_tree[0]);
    std::copy(tree.begin(), tree.end(), txtr);
    trees_in_mem = 1;
    int top = tree[static_cast<size_t>(nt)];
    for (int j = 0; j < nodz; ++j) txtrmsg[j][0] = 0;
    for (int j = 0; j < top; ++j)
        if (j != nt) snprintf(txtrmsg[j], static_cast<size_t>(maxtxtsz), "%i.%i", j, pick(100));
    txtdatin = 1;
    std::vector<std::string> tags(txtrmsg, txtrmsg + top);
    run("export => " + file("t.tre") + ";");
    txtdatin = 0;
    trees_in_mem = 0;
    std::string out = run("procedure [ " + file("t.tre") + ";");
    EXPECT_NE(out.find("(stored tree-tags as well)"), std::string::npos) << out;
    ASSERT_TRUE(txtdatin);
    EXPECT_EQ(std::vector<short>(txtr, txtr + top), std::vector<short>(tree.begin(), tree.begin() + top));
    EXPECT_EQ(std::vector<std::string>(txtrmsg, txtrmsg + top), tags);
}

// A failed export leaves the file it would have written as it was.
TEST_F(ExchangeTest, RefusedExportKeepsTheOldFile)
{
    celldim = 1;
    maxstate = 8;
    read_gaps_as_missing = 0;
    load("xread 2 4 &[dna]\na A-\nb AC\nc GT\nd *A\n;");
    write("old.nex", "precious\n");
    const char* refused[][2] = {
        {"export ", "Cannot save data as DNA (too many states!)"},
        {"export ] | ", "No landmark data read!"},
    };
    for (const auto& r : refused) {
        std::string out = run(r[0] + file("old.nex") + ";");
        EXPECT_NE(out.find(r[1]), std::string::npos) << out;
        std::ifstream in(file("old.nex"));
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "precious") << r[0];
    }
    EXPECT_STREQ(ram_check(), "");
}

}  // namespace

namespace {

// NEXUS words by the format's own rules: a word in single quotes ('' for a
// quote) holds anything but a line end; any other word is a run of
// characters with no blank and no punctuation of the format.
bool nexus_punctuation(char c) { return strchr("()[]{}/\\,;:=*'\"`+-<>", c) != nullptr; }

// The word that begins at pos (moved past it), or false when it is no NEXUS word.
bool nexus_word_at(const std::string& text, size_t& pos, std::string& word)
{
    word.clear();
    if (text[pos] != '\'') {
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) > ' ' && !strchr("(),;", text[pos])) {
            if (nexus_punctuation(text[pos])) return false;
            word += text[pos++];
        }
        return !word.empty();
    }
    for (++pos; pos < text.size() && text[pos] != '\n'; ++pos) {
        if (text[pos] != '\'') {
            word += text[pos];
        } else if (pos + 1 < text.size() && text[pos + 1] == '\'') {
            word += '\'';
            ++pos;
        } else {
            ++pos;
            return true;
        }
    }
    return false;
}

}  // namespace

// Names that other programs give (a FASTA file's name lines, with commas,
// quotes and other punctuation) are written as NEXUS words, in the rows of
// the DATA block, the translation table and the trees alike, and the file
// reads back with the same names, cells and trees.
TEST_F(ExchangeTest, EveryNameIsANexusWordAndComesBack)
{
    const std::vector<std::string> names = {"Homo_sapiens__Linnaeus,_1758_", "Pongo_'abelii'", "Pan \"troglodytes\"",
                                            "Gorilla{gorilla}", "Hylobates:lar", "Macaca=mulatta", "Papio*anubis",
                                            "Colobus<guereza>", "Tarsius`syrichta`", "Lemur\\catta", "12_Galago",
                                            "Loris;tardigradus", "%s%n"};
    celldim = 1;
    maxstate = 8;
    data_type = DNA_TYPE;
    std::string fasta;
    for (const std::string& name : names) {
        fasta += ">" + name + "\n";
        for (int c = 0; c < 12; ++c) fasta += "ACGT"[pick(4)];
        fasta += "\n";
    }
    write("names.fas", fasta);
    run("procedure & " + file("names.fas") + ";");
    ASSERT_EQ(nt, static_cast<int>(names.size()));
    std::vector<std::string> written;
    for (int t = 0; t < nt; ++t) written.push_back(nexus_row_name(taxname[t]));
    for (int round = 0; round < 2; ++round) {
        std::vector<short> tree = random_tree(rng, 0.3);
        reset_nodz(tree.data(), nullptr);
        std::copy(tree.begin(), tree.end(), mem_tree[0]);
        trees_in_mem = 1;
        snapshot before = take();
        usetaxnames = static_cast<unsigned char>(round);
        run("export * " + file("n.nex") + "; export - " + file("t.nex") + ";");
        for (const char* which : {"n.nex", "t.nex"}) {
            std::ifstream in(file(which));
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<std::string> words;
            // the rows of the DATA block
            size_t pos = text.find("matrix\n");
            for (pos = pos == std::string::npos ? text.size() : pos + 7; pos < text.size() && text[pos] != ';';) {
                std::string word;
                ASSERT_TRUE(nexus_word_at(text, pos, word)) << which << ": " << text.substr(pos, 40);
                words.push_back(word);
                pos = text.find('\n', pos) + 1;
            }
            // the entries of the translation table ("  N name,") and the
            // descriptions of the trees (lines that begin with '(')
            for (pos = text.find("begin trees"); pos < text.size(); pos = text.find('\n', pos) + 1) {
                size_t end = text.find('\n', pos);
                if (!text.compare(pos, 2, "  ")) {
                    pos = text.find(' ', pos + 2) + 1;
                    std::string word;
                    ASSERT_TRUE(nexus_word_at(text, pos, word)) << which << ": " << text.substr(pos, 40);
                    words.push_back(word);
                } else if (text[pos] == '(') {
                    while (pos < end) {
                        char c = text[pos];
                        if (c <= ' ' || strchr("(),;", c)) {
                            ++pos;
                            continue;
                        }
                        std::string word;
                        ASSERT_TRUE(nexus_word_at(text, pos, word)) << which << ": " << text.substr(pos, 40);
                        bool number = word.find_first_not_of("0123456789") == std::string::npos;
                        if (usetaxnames || !number) words.push_back(word);
                    }
                }
                if (end == std::string::npos) break;
            }
            EXPECT_GE(words.size(), names.size()) << which;
            for (const std::string& word : words)
                EXPECT_NE(std::find(written.begin(), written.end(), word), written.end()) << which << ": " << word;
        }
        trees_in_mem = 0;
        run("procedure " + file("n.nex") + ";");
        snapshot after = take();
        EXPECT_EQ(after.names, written);
        EXPECT_EQ(after.cells, before.cells);
        ASSERT_EQ(trees_in_mem, 1);
        EXPECT_EQ(tree_of(0), std::vector<short>(tree.begin(), tree.begin() + tree[static_cast<size_t>(nt)]));
        usetaxnames = 0;
    }
}
