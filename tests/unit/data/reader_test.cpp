// The matrix reader and writer: generated matrices read, saved and read back
// give the same data set; layouts, names and continuous values the end-to-end
// cases cannot set up (4-byte cells need "nstates").
#include "data/symbols.h"
#include "data_support.h"
#include "shell/commands.h"
#include "data/scopes.h"
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct reader_snapshot {
    int taxa = 0, chars = 0, blocks = 0;
    std::vector<std::string> names;
    std::vector<uint32_t> cells;
    std::vector<int> codes;               // type, active, additive, weight per character
};

reader_snapshot take_reader_snapshot()
{
    reader_snapshot s;
    s.taxa = nt;
    s.chars = nc;
    s.blocks = nblocks;
    for (int t = 0; t < nt; ++t) s.names.push_back(taxname[t]);
    for (int t = 0; t < nt; ++t)
        for (int c = 0; c < nc; ++c) s.cells.push_back(cellof(t, c));
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        for (int v : {int(r.type), int(r.active), int(r.additive), int(r.weight)}) s.codes.push_back(v);
    }
    return s;
}

// A random matrix in blocks of numeric and DNA characters; later blocks list
// the taxa in another order and leave some out.
std::string generated_matrix(std::mt19937& rng)
{
    int taxa = 4 + static_cast<int>(rng() % 9);
    int nblock = 1 + static_cast<int>(rng() % 3);
    std::vector<int> widths, kinds;
    int chars = 0;
    for (int b = 0; b < nblock; ++b) {
        widths.push_back(1 + static_cast<int>(rng() % 12));
        kinds.push_back(static_cast<int>(rng() % 2));
        chars += widths.back();
    }
    std::ostringstream out;
    out << "'generated' " << chars << " " << taxa << "\n";
    std::vector<int> order(taxa);
    for (int t = 0; t < taxa; ++t) order[t] = t;
    const char* bases = "ACGTRYN";
    for (int b = 0; b < nblock; ++b) {
        out << "&[" << (kinds[b] ? "dna" : "num") << "]\n";
        if (b) std::shuffle(order.begin(), order.end(), rng);
        for (int i = 0; i < taxa; ++i) {
            int t = order[i];
            if (b && rng() % 5 == 0) continue;
            out << "Taxon_" << t << (t % 3 == 0 ? "____x" : "") << " ";
            for (int c = 0; c < widths[b]; ++c) {
                int k = static_cast<int>(rng() % 10);
                if (k == 0) out << '?';
                else if (k == 1) out << (kinds[b] ? '?' : '-');
                else if (k == 2) out << (kinds[b] ? "[AG]" : "[02]");
                else if (kinds[b]) out << bases[rng() % 7];
                else out << static_cast<char>('0' + rng() % 8);
            }
            out << "\n";
        }
    }
    out << ";\n";
    return out.str();
}

// Saved text without its "nstates" lines (they would change the cell width).
std::string without_nstates(const std::string& text)
{
    std::istringstream in(text);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.rfind("nstates", 0) != 0) kept += line + "\n";
    return kept;
}

struct ReaderTest : ShellTest {
    fs::path dir;
    void SetUp() override
    {
        ShellTest::SetUp();
        dir = fs::temp_directory_path() / ("vuk_reader_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        ShellTest::TearDown();
    }
    std::string write(const std::string& name, const std::string& text)
    {
        std::string path = (dir / name).string();
        std::ofstream(path) << text;
        return path;
    }
};

}  // namespace

TEST_F(ReaderTest, SavedMatricesReadBackToTheSameDataSet)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        std::string text = generated_matrix(rng);
        ASSERT_TRUE(read_file(write("in.vuk", "xread " + text))) << text;
        // some settings, so that the saved ccode text has work to do
        if (nc > 2) {
            init_input_stack("] 0 + 1 /7 2;");
            ASSERT_FALSE(fails([] { ccodecom(); }));
        }
        reader_snapshot before = take_reader_snapshot();
        std::string out = saved("* *;");
        ASSERT_NE(out, "error");
        ASSERT_TRUE(read_file(write("out.vuk", without_nstates(out)))) << out;
        reader_snapshot after = take_reader_snapshot();
        EXPECT_EQ(before.taxa, after.taxa) << text;
        EXPECT_EQ(before.names, after.names) << text;
        EXPECT_EQ(before.cells, after.cells) << text << out;
        EXPECT_EQ(before.codes, after.codes) << text << out;
        EXPECT_STREQ(ram_check(), "");
    }
}

TEST_F(ReaderTest, PlainRowsMayRunOverLinesAndKeepTheirCells)
{
    ASSERT_TRUE(read_text("3 4 A 0\n1 2 B 1?[01] C 2-1 D [ 1 0 ]0 0;"));
    EXPECT_EQ(nt, 4);
    EXPECT_EQ(nodz, 7);
    EXPECT_EQ(root, 6);
    EXPECT_EQ(nblocks, 0);
    EXPECT_EQ(cellof(0, 2), 4u);
    EXPECT_EQ(cellof(1, 1), MISSING);
    EXPECT_EQ(cellof(1, 2), 3u);
    EXPECT_EQ(cellof(2, 1), MISSING);
    EXPECT_EQ(cellof(3, 0), 3u);
    EXPECT_EQ(charcodes[0].block, 0);
    EXPECT_EQ(datatag != 0, true);
}

TEST_F(ReaderTest, TripleDotNamesFillEveryTaxonTheyBegin)
{
    ASSERT_TRUE(read_text("4 5 &[num]\nHomo_a 00\nHomo_b 01\nPan 11\nGor 10\nHyl 00\n&[num]\nHom... 22\nHyl 33\n;"));
    EXPECT_EQ(nblocks, 2);
    EXPECT_EQ(cellof(0, 2), 4u);
    EXPECT_EQ(cellof(1, 3), 4u);
    EXPECT_EQ(cellof(2, 2), MISSING);
    EXPECT_EQ(cellof(4, 3), 8u);
    EXPECT_EQ(charcodes[3].block, 2);
}

TEST_F(ReaderTest, FewerNamesAndCharactersThanAnnouncedShrinkTheDataSet)
{
    ASSERT_TRUE(read_text("6 10 &[num]\na 01\nb 10\nc 11\nd 00\ne 01\nf 10\ng 11\nh 00\n;"));
    EXPECT_EQ(nt, 8);
    EXPECT_EQ(nodz, 15);
    EXPECT_EQ(nc, 2);
    EXPECT_EQ(taxname[8], nullptr);
}

TEST_F(ReaderTest, AFailedReadingLeavesNoDataSet)
{
    ASSERT_TRUE(read_text("2 4 a 01 b 10 c 11 d 00;"));
    EXPECT_FALSE(read_text("2 4 &[num]\na 01\nb 1\n;"));
    EXPECT_EQ(datatag, 0);
    EXPECT_EQ(datonlytag, 0);
    EXPECT_EQ(nt, 0);
    EXPECT_EQ(taxname, nullptr);
    init_input_stack(";");
    EXPECT_TRUE(fails([] { command_checks(cmdtable[command_index("ccode")]); }));
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(ReaderTest, SymbolTablesFollowCellWidthAndType)
{
    celldim = 1;
    data_type = NUMERIC_TYPE;
    initialize_mask();
    EXPECT_EQ(MISSING, 255u);
    EXPECT_EQ(tmpmask['7'], 1u << 7);
    EXPECT_EQ(tmpmask['8'], 0u);
    celldim = 4;
    data_type = PROTEIN_TYPE;
    initialize_mask();
    EXPECT_EQ(tmpmask['x'], MISSING);
    EXPECT_EQ(tmpmask['b'], (1u << 2) | (1u << 11));
    data_type = DNA_TYPE;
    celldim = 1;
    initialize_mask();
    EXPECT_EQ(tmpmask['u'], tmpmask['T']);
    EXPECT_EQ(tmpmask['R'], 3u);
    fill_antidnamask();
    EXPECT_STREQ(antidnamask + 1, "AGRCMSVTWKDYHBN");
}

TEST_F(ReaderTest, LettersBeyondTheCellWidthAreAlien)
{
    celldim = 1;
    maxstate = 8;
    data_type = NUMERIC_TYPE;
    EXPECT_FALSE(read_text("1 4 A A B 0 C 0 D 0;"));
    EXPECT_TRUE(read_text("1 4 A 7 B 0 C 0 D 0;"));
    EXPECT_EQ(cellof(0, 0), 0x80u);
}

TEST_F(ReaderTest, DnaCellsAreWrittenAsIupacLetters)
{
    ASSERT_TRUE(read_text("3 4 &[dna]\na [AG]N?\nb ACT\nc .G-\nd TTT\n;"));
    std::string out = saved("*;");
    EXPECT_NE(out.find("a                RN?"), std::string::npos) << out;
    EXPECT_NE(out.find("c                RGN"), std::string::npos) << out;
}

TEST_F(ReaderTest, ContinuousValuesRangesAndRescaling)
{
    celldim = 4;
    maxstate = 32;
    ASSERT_TRUE(read_text("3 4 &[cont]\na 1.5 2-1\nb 0.25/0.5 ?\nc * 3\nd 2 1.5\n&[num]\na 0\n;"));
    EXPECT_EQ(matrix4[0][0], 1500u | (1500u << 16));
    EXPECT_EQ(matrix4[0][1], 1000u | (2000u << 16));
    EXPECT_EQ(matrix4[1][0], 0u | (750u << 16));
    EXPECT_EQ(matrix4[1][1], CONT_MISSING);
    EXPECT_EQ(matrix4[2][0], CONT_UNKNOWN);
    EXPECT_EQ(charcodes[0].cont, 1);
    EXPECT_EQ(charcodes[2].cont, 0);
    EXPECT_EQ(num_continuous_chars, 2);
    std::string out = saved("*;");
    EXPECT_NE(out.find("nstates cont;"), std::string::npos) << out;
    EXPECT_NE(out.find("a                  1.500  1.000-2.000 "), std::string::npos) << out;
    // read back, the unknown value stays unknown and rescales nothing
    reader_snapshot before = take_reader_snapshot();
    ASSERT_TRUE(read_file(write("cont.vuk", without_nstates(out)))) << out;
    EXPECT_EQ(cont_scale_back[0].factor, 1.0);
    EXPECT_EQ(before.cells, take_reader_snapshot().cells) << out;

    ASSERT_TRUE(read_text("1 4 &[cont]\na 120\nb 20\nc 70\nd ?\n;"));
    ASSERT_NE(cont_scale_back, nullptr);
    EXPECT_DOUBLE_EQ(cont_scale_back[0].factor, 65000.0 / 100000.0);
    EXPECT_DOUBLE_EQ(cont_scale_back[0].shift, 20.0);
    EXPECT_EQ(matrix4[0][0] & 0xffff, 65000u);
    EXPECT_EQ(matrix4[1][0] & 0xffff, 0u);
    EXPECT_EQ(matrix4[3][0], CONT_MISSING);
    EXPECT_DOUBLE_EQ(give_cont_scale_back(0, matrix4[2][0] & 0xffff), 70.0);
}

TEST_F(ReaderTest, ContinuousErrors)
{
    celldim = 4;
    maxstate = 32;
    std::string out = captured([] { EXPECT_FALSE(read_text("2 4 &[num]\na 0\n&[cont]\na 1\n;")); });
    EXPECT_NE(out.find("Continuous characters must precede all other ones!"), std::string::npos) << out;
    out = captured([] { EXPECT_FALSE(read_text("1 4 &[cont]\na x\n;")); });
    EXPECT_NE(out.find("Taxon 0 (a), char. 0 (block 1): expecting real number; found 'x'"), std::string::npos) << out;
    celldim = 2;
    out = captured([] { EXPECT_FALSE(read_text("1 4 &[cont]\na 1\n;")); });
    EXPECT_NE(out.find("To read data as continuous, must set nstates to 32 before reading matrix"), std::string::npos);
}

TEST_F(ReaderTest, NamesAreCutAndCleaned)
{
    ASSERT_TRUE(read_text("1 4 a+b/c-d 0 B 0 C 0 An_extremely_long_name_of_many_letters 1;"));
    EXPECT_STREQ(taxname[0], "a_b_c_d");
    EXPECT_EQ(strlen(taxname[3]), static_cast<size_t>(Namesize - 1));
}

TEST_F(ReaderTest, LongRowsAreSavedWhole)
{
    std::string row(3000, '1');
    std::string text = "3000 4 a " + row + " b " + row + " c " + row + " d " + row + ";";
    std::string path = write("long.vuk", "xread " + text);
    ASSERT_TRUE(read_file(path));
    std::string out = saved("*;");
    EXPECT_NE(out.find("a                " + row + " \n"), std::string::npos);
}
