// Scopes over the taxa and characters of a small data set: numbers, ranges,
// signs, names, groups and blocks, and the errors that point at a bad item.
#include "../data/data_support.h"
#include "data/scopes.h"
#include <vector>

namespace {

// Both results are written only after read_scope returns, so they say nothing about a scope that
// ended in an error.
std::vector<int> result_flags;
int result_value;

// Reads one scope of the kind over the items; fills result_flags and result_value.
bool scope_of(const char* text, const char* kind, int items, char** names)
{
    // Static locals can be used inside the lambda without capturing them. They are assigned on
    // separate lines because a static initializer would run on the first call only and keep that
    // call's arguments.
    static const char* k;
    static int n;
    static char** nm;
    k = kind;
    n = items;
    nm = names;
    init_input_stack(text);
    return !fails([] {
        // The flags start at 7, a value that no expected row holds, so an item that read_scope
        // leaves unwritten shows up as a mismatch.
        std::vector<scope_flags_rec> flags(static_cast<size_t>(n), 7);
        result_value = read_scope(flags.data(), 0, n, k, nm);
        result_flags.assign(flags.begin(), flags.end());
    });
}

struct ScopeTest : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        // Ten characters in two blocks of five: characters 0-4 are in block 1 and 5-9 in block 2.
        // The second block gives a row for Homo_sapiens alone.
        ASSERT_TRUE(read_text("10 10 &[num /first]\nHomo_sapiens 00000\nHomo_erectus 00000\nHomo_habilis 00000\n"
                              "Pan 00000\nGorilla 00000\nPongo 00000\nHylobates 00000\nMacaca 00000\nPapio 00000\n"
                              "Lemur 00000\n&[num /second]\nHomo_sapiens 00000\n;"));
        // Group membership is one bit per group: taxa 3 and 4 are in group 2, taxon 5 in group 5.
        // Only group 2 gets a name here.
        taxgroup[3] = taxgroup[4] = 1u << 2;
        taxgroup[5] = 1u << 5;
        snprintf(taxgroupname[2], 32, "apes");
    }
};

struct scope_case {
    const char* text;
    const char* kind;
    // The expected return of read_scope, which is not simply the count of flagged items: "0.4 -2"
    // flags four and gives 4, but "hom" flags three and gives 1.
    int value;
    std::vector<int> flags;
};

}  // namespace

TEST_F(ScopeTest, ScopesSelectTheNamedItems)
{
    // A flag is 1 for a chosen item, -1 for one taken out with a minus and 0 otherwise. Ranges may
    // run backwards, and in "5. 7" the repeated 7 is not counted again. ":AP" matches inside a
    // name whatever the case, hence Homo_sapiens and Papio. Numbers after "@2" count from the
    // block's start, so its 0 is character 5, while "@0" goes back to numbering the whole matrix.
    const scope_case cases[] = {
        {";", "taxon", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {".;", "taxon", 10, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"0.4 -2;", "taxon", 4, {1, 1, -1, 1, 1, 0, 0, 0, 0, 0}},
        {"9.3;", "taxon", 7, {0, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
        {"5.;", "taxon", 5, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
        {"5. 7;", "taxon", 5, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
        {"hom;", "taxon", 1, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"0.9 -Homo_s;", "taxon", 1, {-1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"Pan 5.9;", "taxon", 6, {0, 0, 0, 1, 0, 1, 1, 1, 1, 1}},
        {":AP;", "taxon", 1, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"{apes 5};", "taxon", 1, {0, 0, 0, 1, 1, 1, 0, 0, 0, 0}},
        {"{0.2};", "taxon", 1, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
        {"@2 .;", "character", 5, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
        {"@second 0.1 @0 9;", "character", 3, {0, 0, 0, 0, 0, 1, 1, 0, 0, 1}},
        {"@1 2.;", "character", 3, {0, 0, 1, 1, 1, 0, 0, 0, 0, 0}},
    };
    for (const scope_case& e : cases) {
        char** names = !strcmp(e.kind, "taxon") ? taxname : charnames;
        ASSERT_TRUE(scope_of(e.text, e.kind, 10, names)) << e.text;
        EXPECT_EQ(result_value, e.value) << e.text;
        EXPECT_EQ(result_flags, e.flags) << e.text;
    }
}

TEST_F(ScopeTest, BadItemsAreErrors)
{
    // Character 7 exists in the whole matrix but not in block 2, which has only 0-4, so the
    // message must give the number as typed together with the block.
    const struct {
        const char* text;
        const char* kind;
        const char* message;
    } cases[] = {
        {"12;", "taxon", "No taxon 12 \n"},
        {"@2 7;", "character", "No character 7 in block 2 \n"},
        {"x;", "character", "Expecting character number \n"},
        {"Chimp;", "taxon", "No taxon named Chimp \n"},
        {"{bonobos};", "taxon", "No taxon group named bonobos \n"},
        {"{0;", "taxon", "Unexpected semicolon within brackets \n"},
        {"@3;", "character", "Only valid blocks are 0 - 2 \n"},
        {"@third;", "character", "No block named third \n"},
        {"@0 1;", "tree", "@ can be used only in reference to taxa or characters \n"},
        {"{*};", "taxon", "Found allien character within brackets \n"},
    };
    for (const auto& e : cases) {
        char** names = !strcmp(e.kind, "taxon") ? taxname : charnames;
        std::string out = captured([&] { EXPECT_FALSE(scope_of(e.text, e.kind, 10, names)) << e.text; });
        EXPECT_NE(out.find(e.message), std::string::npos) << e.text << "\n" << out;
    }
}

TEST_F(ScopeTest, RangesAndTaxonReferences)
{
    init_input_stack("3.Pon;");
    // The upper limit is the last item itself, 9, where read_scope is given the count, 10. The
    // range ends in a name, and Pon stands for Pongo, taxon 5.
    ASSERT_FALSE(fails([] { getscope(0, 9, "taxon"); }));
    EXPECT_EQ(scopis[0], 3);
    EXPECT_EQ(scopis[1], 5);
    init_input_stack(".;");
    ASSERT_FALSE(fails([] { getscope(0, 31, "group"); }));
    EXPECT_EQ(scopis[1], 31);
    init_input_stack("40;");
    std::string out = captured([] { EXPECT_TRUE(fails([] { getscope(0, 31, "group"); })); });
    EXPECT_NE(out.find("Error in scope: group 40 ?"), std::string::npos) << out;

    init_input_stack("Homo...;");
    int first = -1;
    ASSERT_FALSE(fails([&] {
        // rdtax expects the first character of the name to have been read already, so gtch comes
        // before it in each of these calls.
        gtch();
        first = rdtax();
    }));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(read_multitaxa, 3);
    EXPECT_EQ(ladd[2], 1);
    init_input_stack("gor;");
    ASSERT_FALSE(fails([&] {
        gtch();
        first = rdtax();
    }));
    EXPECT_EQ(first, 4);
    // A name that fits one taxon must bring the count back to 0 from the 3 left by the call
    // before.
    EXPECT_EQ(read_multitaxa, 0);
    init_input_stack("Nobody;");
    out = captured([] {
        EXPECT_TRUE(fails([] {
            gtch();
            rdtax();
        }));
    });
    EXPECT_NE(out.find("Unidentified taxon name: Nobody"), std::string::npos) << out;
}

TEST(ScopeHelpers, TextTests)
{
    EXPECT_EQ(namtrun("hom", "Homo_sapiens"), 1);
    EXPECT_EQ(namtrun("", "x"), 1);
    EXPECT_EQ(namtrun("homx", "Homo"), 0);
    // The whole name comes first here and the piece second, the reverse of namtrun, and an empty
    // piece does not match although namtrun accepts an empty abbreviation.
    EXPECT_EQ(find_isinstring_all_low("Homo_sapiens", "SAP"), 1);
    EXPECT_EQ(find_isinstring_all_low("Homo", ""), 0);
    int a = 9, b = 3;
    chigra(&a, &b);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 9);
}
