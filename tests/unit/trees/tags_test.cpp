// The lines "ttags /" writes, run as commands, rebuild the tag tree with every
// tag on the group it was on, whatever numbering the tag tree held (support
// diagrams store trees numbered as the swapping left them).
#include "tree_fixture.h"
#include "data/data.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstring>

namespace {
// The tag that names the taxa below node of tree, in increasing order: "g3.5.8".
std::string group_tag(const short* tree, int node)
{
    std::string text = "g";
    for (int t = 0; t < nt; ++t) {
        if (!tree[t]) continue;
        int v = t;
        while (v != node && v != nt) v = tree[v];
        if (v != node) continue;
        if (text.size() > 1) text += '.';
        text += std::to_string(t);
    }
    return text;
}

bool in_tree(const short* tree, int node) { return node < tree[nt] && (node >= nt || tree[node]); }
} // namespace

TEST_F(TreeTest, TagsWrittenAsCommandsReadBackOnTheirGroups)
{
    make_data(9);
    std::mt19937 rng(4711);
    for (int round = 0; round < 150; ++round) {
        // binary trees, polytomies and trees without some taxa, numbered at random
        std::vector<short> tree = random_tree(rng, round % 3 ? 0.3 : 0.0, round % 4 ? 1.0 : 0.7);
        resetmultvaltree();
        memcpy(txtr, tree.data(), sizeof(short) * static_cast<size_t>(nodz));
        lowest_taxa(txtr, lastax);
        nodsizes(txtr, txtrsz);
        txtdatin = 1;
        int tagged = 0;
        for (int k = 0; k < txtr[nt]; ++k)
            if (in_tree(txtr, k) && rng() % 4) {
                strcpy(txtrmsg[k], group_tag(txtr, k).c_str());
                ++tagged;
            }
        std::string lines = run("ttags /;");
        resetmultvaltree();
        run("keep 0;");
        run(lines);
        ASSERT_TRUE(txtdatin) << lines;
        int found = 0;
        for (int k = 0; k < txtr[nt]; ++k) {
            if (!in_tree(txtr, k) || !txtrmsg[k][0]) continue;
            ++found;
            EXPECT_EQ(txtrmsg[k], group_tag(txtr, k)) << "node " << k << "\n" << lines;
        }
        EXPECT_EQ(found, tagged) << lines;
    }
}
