// The trees of a comparison in its files: each data file's trees written in
// the numbers of the combined data, and the trees of the final combined file
// with the tree groups that tell the two files' trees apart.
#include "dcomp/dcomp.h"
#include "data/data.h"
#include "data/longline.h"
#include "shell/output.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <cstring>

namespace {

void add_node(long_line& line, const std::vector<std::vector<int>>& children, int node, const std::vector<int>& number)
{
    line.add("(");
    for (int child : children[static_cast<size_t>(node)]) {
        if (child < nt) line.add(std::to_string(number[static_cast<size_t>(child)]) + " ");
        else add_node(line, children, child, number);
    }
    line.add(")");
}

}  // namespace

void write_tree_text(const short* tree, const std::vector<int>& number)
{
    int top = tree[nt];                   // one past the highest node
    std::vector<std::vector<int>> children(static_cast<size_t>(top > nt ? top : nt + 1));
    for (int j = 0; j < top; ++j) {
        if (j == nt || (j < nt && !tree[j])) continue;
        children[static_cast<size_t>(parent_of(tree, j))].push_back(j);
    }
    long_line line;
    add_node(line, children, nt, number);
    line.flush();
}

void write_final_trees()
{
    if ((trees_are_fake & 3) == 3 || !trees_in_mem) {
        trees_in_mem = 0;
        return;
    }
    if (trees_are_fake & 1) {
        deletree(0);
        firsttrees = 0;
    }
    if ((trees_are_fake & 2) && trees_in_mem > firsttrees) trees_in_mem = firsttrees;
    std::vector<int> number(static_cast<size_t>(nt));
    for (int t = 0; t < nt; ++t) number[static_cast<size_t>(t)] = t;
    myp("\ntread\n'trees of the combined data'\n");
    for (int t = 0; t < trees_in_mem; ++t) {
        if (t) myp(" * \n");
        write_tree_text(mem_tree[t], number);
    }
    myp("\n;\n");
    myp("\ntgroup - . ;\n");
    if (firsttrees) myp("tgroup =0 ( from_%s ) 0.%i ; \n", group_word(nam1pt).c_str(), firsttrees - 1);
    if (trees_in_mem > firsttrees) myp("tgroup =1 ( from_%s ) %i. ; \n", group_word(nam2pt).c_str(), firsttrees);
}
