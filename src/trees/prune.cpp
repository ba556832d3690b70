// "pruntax" (removing taxa from the trees in memory or from the tag tree) and
// the reshaping of the tag tree that keeps each surviving group's tag.
#include "trees/prune.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>
#include <utility>

// Removes taxa from the trees in memory or from the tag tree, and carries the tags over to the
// reshaped tag tree. pruntaxcom turns the command into one flag per taxon, checks that two or more
// taxa remain, and calls pruntaxa for each chosen tree or delnodz_from_tag for the tag tree. Node
// numbers may change on the way, so tags are matched by the set of surviving taxa under a node,
// kept as bits in 64-bit words.
static int set_size(const uint64_t* s, int words)
{
    int n = 0;
    for (int k = 0; k < words; ++k) n += __builtin_popcountll(s[k]);
    return n;
}

void delnodz_from_tag(const unsigned char* flags)
{
    char* mark = losegis();
    // Rounded up to whole words: 70 taxa give (70 + 63) / 64 = 2. The set of node v starts at v *
    // words.
    int words = (nt + 63) / 64;
    int oldtop = txtr[nt];
    // Both snapshots must precede any change to the tree. The first leaves out the flagged taxa,
    // so it can be compared with sets of the pruned tree; the second keeps them and serves only to
    // order the nodes.
    uint64_t* before = node_taxon_sets(txtr, words, flags);
    uint64_t* whole = node_taxon_sets(txtr, words, nullptr);
    short* marks = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    char* pruned = zlo_alloc<char>(static_cast<uint32_t>(nt + 1));
    bool prune = false;
    for (int v = 0; v < oldtop; ++v) {
        if (!flags[v] || v == nt) continue;
        if (v < nt) {
            // A terminal with a zero entry is not in the tag tree, so its flag alone does not call
            // for pruntaxa.
            if (txtr[v]) pruned[v] = 1, prune = true;
        } else {
            marks[v] = 1;
        }
    }
    // Tags are stored by node number and the slots are blanked below, so the old texts are copied
    // first.
    char** texts = lo_alloc<char*>(static_cast<uint32_t>(oldtop + 1));
    for (int v = nt; v < oldtop; ++v) {
        texts[v] = lo_alloc<char>(static_cast<uint32_t>(maxtxtsz));
        memcpy(texts[v], txtrmsg[v], static_cast<size_t>(maxtxtsz));
    }
    // marks holds the old node numbers, so it has to be applied before pruntaxa reshapes the tree.
    delnodz(txtr, marks);
    if (prune) pruntaxa(txtr, pruned);
    else reset_nodz(txtr, nullptr);
    // the root keeps its tag; each surviving group takes the tag of the lowest
    // old node that stands for it; every other node is left without a tag
    int newtop = txtr[nt];
    uint64_t* after = node_taxon_sets(txtr, words);
    for (int v = nt + 1; v < nodz; ++v) txtrmsg[v][0] = 0;
    memcpy(txtrmsg[nt], texts[nt], static_cast<size_t>(maxtxtsz));
    unsigned char* taken = zlo_alloc<unsigned char>(static_cast<uint32_t>(nodz + 1));
    short* order = lo_alloc<short>(static_cast<uint32_t>(oldtop + 1));
    int count = 0;
    for (int v = nt + 1; v < oldtop; ++v)
        if (!marks[v]) order[count++] = static_cast<short>(v);
    // descendants first: a node below another has fewer surviving taxa or,
    // when both stand for the same group now, fewer taxa before the pruning
    // (node numbers say nothing of which is below)
    short* sizes = lo_alloc<short>(static_cast<uint32_t>(oldtop + 1));
    short* totals = lo_alloc<short>(static_cast<uint32_t>(oldtop + 1));
    for (int i = 0; i < count; ++i) {
        sizes[i] = static_cast<short>(set_size(before + order[i] * words, words));
        totals[i] = static_cast<short>(set_size(whole + order[i] * words, words));
    }
    auto below = [&](int a, int b) { return sizes[a] != sizes[b] ? sizes[a] < sizes[b] : totals[a] < totals[b]; };
    // An insertion sort that swaps all three arrays together, so that index i keeps describing one
    // node.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && below(j, j - 1); --j) {
            std::swap(sizes[j], sizes[j - 1]);
            std::swap(totals[j], totals[j - 1]);
            std::swap(order[j], order[j - 1]);
        }
    for (int i = 0; i < count; ++i) {
        int v = order[i];
        // A group left with one taxon or none has no internal node of its own, and its tag is
        // dropped.
        if (sizes[i] < 2) continue;
        // If C is pruned from ((A,B),C) inside a larger tree, both old nodes now stand for {A,B}.
        // The inner one, with total 2 against 3, comes first and gives its tag; taken then keeps
        // the outer one from overwriting it.
        for (int w = nt + 1; w < newtop; ++w)
            if (!taken[w] && !memcmp(after + w * words, before + v * words, sizeof(uint64_t) * static_cast<size_t>(words))) {
                taken[w] = 1;
                memcpy(txtrmsg[w], texts[v], static_cast<size_t>(maxtxtsz));
                break;
            }
    }
    loset(mark);
    recalctree = 1;
}

// The label after "=": from the next non-blank character up to ";" (consumed).
static void read_label(char* label, int size)
{
    int c = gtnb();
    int n = 0;
    while (c != ';' && c != EOF && c) {
        // A label too long for the buffer is cut to size - 1 characters, but the rest is still
        // read up to the ";".
        if (n < size - 1) label[n++] = static_cast<char>(c);
        c = gtch();
    }
    label[n] = 0;
}

void tag_label_flags(unsigned char* flags, int lowest, int end, char* label, int size)
{
    read_label(label, size);
    // Flags are only set, never cleared, so the caller passes a zeroed array. Terminals outside
    // the tag tree are skipped, and an empty label matches nodes whose tag is empty.
    for (int v = lowest; v < end; ++v)
        if (v != nt && (v >= nt || txtr[v]) && !strcmp(txtrmsg[v], label)) flags[v] = 1;
}

void pruntaxcom()
{
    notreeerror();
    char* mark = losegis();
    bool tags = false;
    signed char* trees = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (peep() == '*') {
        gtnb();
        tags = true;
        if (!txtdatin) errmsg("No tag-tree to prune...");
    } else if (peep() == '!' || peep() == '/' || !read_scope(trees, 0, trees_in_mem, "tree", nullptr)) {
        for (int t = 0; t < trees_in_mem; ++t) trees[t] = 1;
    }
    gotc('/');
    // Sized for all nodes, not just taxa, because delnodz_from_tag looks at flags up to the top of
    // the tag tree. Only entries below nt are set here, so no internal node is marked for
    // collapse.
    unsigned char* flags = zlo_alloc<unsigned char>(static_cast<uint32_t>(nodz + 1));
    int c = peep();
    if (c == '!') {
        gtnb();
        for (int t = 0; t < nt; ++t) flags[t] = !taxact[t];
    } else if (c == '=' && tags) {
        gtnb();
        char label[512];
        tag_label_flags(flags, 0, nt, label, sizeof label);
        snprintf(aprinbuf, sizeof aprinbuf, "Prunning all terminals labeled \"%s\"", label);
        spewem(aprinbuf);
    } else {
        signed char* taxa = zlo_alloc<signed char>(static_cast<uint32_t>(nt + 1));
        if (!read_scope(taxa, 0, nt, "taxon", taxname)) {
            loset(mark);
            return;
        }
        for (int t = 0; t < nt; ++t) flags[t] = taxa[t] > 0;
    }
    // a word left after the lists refuses the command before a tree changes
    refuse_words_left();
    if (tags) {
        // Only terminals present in the tag tree count: if it holds 5 taxa and 4 of them are
        // flagged, kept is 1 and the command is refused before the tree changes.
        int kept = 0;
        for (int t = 0; t < nt; ++t) kept += txtr[t] && !flags[t];
        if (kept < 2) errmsg("Can't prun tag-tree - tree must have two or more taxa");
        delnodz_from_tag(flags);
        loset(mark);
        return;
    }
    for (int k = 0; k < trees_in_mem; ++k) {
        if (trees[k] <= 0) continue;
        dildit(k, trees_in_mem, "Pruning");
        short* tree = mem_tree[k];
        // Counted per tree, since trees may hold different taxa. A tree with none of the flagged
        // taxa is left alone, and one refused here comes after earlier chosen trees have already
        // been pruned.
        int kept = 0, gone = 0;
        for (int t = 0; t < nt; ++t)
            if (tree[t]) (flags[t] ? gone : kept) += 1;
        if (kept < 2) {
            erdil();
            snprintf(aprinbuf, sizeof aprinbuf, "Can't prun tree %i - tree must have two or more taxa", k);
            errmsg(aprinbuf);
        }
        if (gone) pruntaxa(tree, reinterpret_cast<const char*>(flags));
    }
    erdil();
    recalctree = 1;
    loset(mark);
}
