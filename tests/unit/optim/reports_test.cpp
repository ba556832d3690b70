// Settings that a report switches for its own run come back on every exit,
// the error path included.
#include "optim/map.h"
#include "optim/scores.h"
#include "optim/weights.h"
#include "optim_support.h"
#include "shell/arena.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"

namespace {

// Data with a step-matrix character (soft polytomies refuse it) and one tree
// in the buffer.
void data_with_step_matrix()
{
    make_data(4, 2, 2);
    set_kind(1, ck::sankoff);
    for (int t = 0; t < 4; ++t) {
        set_cell(t, 0, 1u << (t / 2));
        set_cell(t, 1, 1u << (t % 2));
    }
    finish_chars();
    mem_tree = lo_alloc<short*>(2);
    mem_tree[0] = lo_alloc<short>(static_cast<uint32_t>(nodz));
    std::vector<short> tree = parse_tree("((0 1)(2 3))");
    for (int j = 0; j < nodz; ++j) mem_tree[0][j] = tree[static_cast<size_t>(j)];
    trees_in_mem = 1;
    nodmsg = lo_alloc<char*>(static_cast<uint32_t>(nodz));
    for (int v = 0; v < nodz; ++v) nodmsg[v] = zlo_alloc<char>(static_cast<uint32_t>(2 * Namesize));
}

struct FailingReport {
    const char* input;
    void (*handler)();
};

const FailingReport failing[] = {
    {"!;", mapcom},
    {"! 0 / 0;", mapcom},
    {"!;", lengthcom},
    {"!;", chomocom},
};

} // namespace

TEST_F(OptimTest, ReportsRestoreTheirSettingsAfterAnError)
{
    for (const FailingReport& k : failing) {
        SCOPED_TRACE(k.input);
        data_with_step_matrix();
        dozolf = 1;
        xdozolf_stat = 0;
        charcodes[0].active = 1;
        charcodes[1].active = 0;
        feed(k.input);
        std::string out = captured([&] { EXPECT_TRUE(fails(k.handler)); });
        EXPECT_NE(out.find("Cannot optimize polytomies as \"soft\" for Sankoff characters"), std::string::npos) << out;
        EXPECT_EQ(dozolf, 1);
        EXPECT_EQ(charcodes[0].active, 1);
        EXPECT_EQ(charcodes[1].active, 0);
        EXPECT_EQ(hidden_chars, 0);
        ram_refresh();
        EXPECT_STREQ(ram_check(), "");
    }
    dozolf = 0;
    mem_tree = nullptr;
    trees_in_mem = 0;
}

// Narrowing the active characters to the chosen ones (as maps and the state
// queries do) gives the earlier activity back when the scope ends.
TEST_F(OptimTest, ChosenCharactersGiveTheActivityBack)
{
    make_data(4, 3, 1);
    finish_chars();
    const unsigned char before[3] = {0, 1, 1};
    for (int c = 0; c < 3; ++c) charcodes[c].active = before[c];
    {
        const scope_flags_rec chars[3] = {1, 0, 0};
        only_chosen_active hide(chars);
        EXPECT_EQ(hidden_chars, 1);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(charcodes[c].active, c == 0) << c;
    }
    EXPECT_EQ(hidden_chars, 0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(charcodes[c].active, before[c]) << c;
    hidechars(2);
    EXPECT_EQ(hidden_chars, 1);
    unhide();
    EXPECT_EQ(hidden_chars, 0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(charcodes[c].active, before[c]) << c;
}
