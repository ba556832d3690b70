// The taxonomy meets the other structures of the tree store: categories found
// on a tree become shrunken groups ("taxonomy <"), taxa coloured by category
// become the tree tags ("taxonomy :"), the tag tree becomes the taxonomy, and
// "taxname :" moves taxa in the taxonomy by rewriting their names.
#include "data/data.h"
#include "data/scopes.h"
#include "shell/loop.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/prune.h"
#include "trees/shrink.h"
#include "trees/tags.h"
#include "trees/taxonomy.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// --- shrinks --------------------------------------------------------------------------------

static bool is_ancestor(const short* tree, int node, int x)
{
    // The walk starts at the parent, so a node is not its own ancestor. The root is compared
    // before the break, and the break is needed because the root's entry is a node count and not a
    // parent. An absent x has entry 0 and gives false.
    for (int v = tree[x]; v; v = tree[v]) {
        if (v == node) return true;
        if (v == nt) break;
    }
    return false;
}

// Fills the shrink record of one node from the tree. The record takes its name from the node's
// message, so the caller must have written the label there first and may clear it only afterwards.
static void create_shrinks_for_node(int node, const short* tree)
{
    shrink_rec& r = tshrink[node];
    r.count = 0;
    r.active = 1;
    r.defined = 1;
    // Rounds up to whole 32-bit words: 33 taxa need two.
    int words = (nt + 31) / 32;
    for (int w = 0; w < words; ++w) r.taxa[w] = 0;
    for (int t = 0; t < nt; ++t) {
        // Taxa that are absent or attached directly to the root are passed over. The latter have
        // no ancestor but the root, so the test matters only when node is the root.
        if (!tree[t] || tree[t] == nt || !is_ancestor(tree, node, t)) continue;
        // Taxon 37 goes to word 1, bit 5.
        r.taxa[t / 32] |= 1u << (t % 32);
        ++r.count;
    }
    snprintf(r.name, static_cast<size_t>(Namesize), "%s", nodmsg[node]);
}

void create_taxonomic_shrinks()
{
    if (!allow_shrinkings || !tshrink) errmsg("Shrinkings are not allowed (they were disabled!)");
    char* mark = losegis();
    signed char* trees = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    // Tree 0 is the default when no scope is given. With a scope, the first tree in it is used,
    // and a scope that selects none leaves -1, which the check below rejects.
    int which = 0;
    if (read_scope(trees, 0, trees_in_mem, "tree", nullptr)) {
        which = -1;
        for (int k = 0; k < trees_in_mem && which < 0; ++k)
            if (trees[k] > 0) which = k;
    }
    if (which < 0 || which >= trees_in_mem) errmsg("Must specify a tree to shrink");
    // The flags start at zero, so without a selection no group is shrunk; the categories found are
    // only written as labels on the tree.
    unsigned char* sel = zlo_alloc<unsigned char>(static_cast<uint32_t>(nodz));
    if (taxo_selection_follows()) get_full_taxo_list(sel);
    refuse_words_left();
    const short* tree = mem_tree[which];
    tplotmem();
    // Definitions from an earlier run are dropped for all internal nodes, since they would
    // otherwise mix with the groups found on this tree.
    for (int j = nt; j < nodz; ++j) tshrink[j].defined = 0;
    have_some_shrinks = 0;
    short* order = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int norder = mkoptlist(order, taxonomy_tree);
    size_t msgsize = 2 * static_cast<size_t>(Namesize);
    char* label = lo_alloc<char>(static_cast<uint32_t>(msgsize));
    char what[40];
    snprintf(what, sizeof what, "Tree %i", which);
    int recovered = 0;
    for (int i = 1; i < norder; ++i) {
        int cat = order[i];
        dildit(i, norder, what);
        int v = find_similar_group(taxonomy_tree, cat, tree, i == 1);
        if (!v) continue;
        // The label gives the category, the size and the taxa added and removed, for instance
        // Name(12+1-2). The three counts are globals set by the search just made, so they must be
        // used before the next one.
        snprintf(label, msgsize, "%s(%i+%i-%i)", taxonomy_names[cat], taxtotal, taxadded, taxsubtr);
        append_cut(nodmsg[v], msgsize, ",", label);
        ++recovered;
        // An unselected category leaves its label on the node. A selected one moves the
        // accumulated text into the shrink's name and empties the message. If A and then B match
        // the same node, the name carries both labels when only B is selected, but only B's when
        // both are, since B's record replaces A's.
        if (sel[cat] != 1) continue;
        create_shrinks_for_node(v, tree);
        nodmsg[v][0] = 0;
    }
    erdil();
    recount_shrinks();
    // taxonomy_tree[nt] is one past the last category, so the subtraction counts the categories
    // without the root: with 50 taxa and an end of 61 there are 10, numbered 51 to 60.
    snprintf(treetitle, sizeof treetitle, "Taxonomy on tree %i (with %i of %i groups)", which, recovered,
             taxonomy_tree[nt] - nt - 1);
    drawtree(tree, nt);
    newln();
    loset(mark);
}

// --- colours --------------------------------------------------------------------------------

static constexpr int NO_COLOUR = 1 << 10;

namespace {
// Hands out ten colours in rotation and records them as one bit per taxon. paint overwrites what a
// taxon had, including the no-colour bit, so the order of calls decides which group shows.
struct colouring {
    int* stateof;                         // per node: bits 0-9 colours, bit 10 no colour
    // Starting at 9 makes the first advance give colour 0, so advance must come before the first
    // paint. The eleventh group gets colour 0 again.
    int colour = 9;                       // the last colour given
    void advance() { colour = (colour + 1) % 10; }
    // every taxon below node (node itself when a taxon) takes the current colour
    void paint(int node)
    {
        for (int t = 0; t < nt; ++t)
            if (t == node || is_ancestor(taxonomy_tree, node, t)) stateof[t] = 1 << colour;
    }
};
}  // namespace

static void color_ALL_taxonomic_groups(colouring& c)
{
    char* mark = losegis();
    short* order = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int n = mkoptlist(order, taxonomy_tree);
    // Outer categories precede the ones they contain, so an inner group repaints its share of the
    // outer one and the most specific category shows. Entry 0, the root, gets no colour.
    for (int i = 1; i < n; ++i) {
        c.advance();
        c.paint(order[i]);
    }
    // Taxa with a name of their own in the taxonomy come last, so their colour overrides that of
    // the groups holding them.
    for (int t = 0; t < nt; ++t) {
        if (!taxonomy_names[t][0]) continue;
        c.advance();
        c.paint(t);
    }
    loset(mark);
}

static void read_colour_lists(colouring& c)
{
    int top = taxonomy_tree[nt];
    // Not released here: the block goes when the caller resets the arena to its own mark.
    unsigned char* listed = lo_alloc<unsigned char>(static_cast<uint32_t>(nodz));
    while (taxo_selection_follows()) {
        int kind = gtnb();
        // Each clause begins with a fresh colour. Where a clause paints several groups separately,
        // the first uses this colour and later ones advance again; hence the first flags below.
        c.advance();
        if (kind == '=') {
            rdfilename();
            bool first = true;
            for (int j = 0; j < top; ++j) {
                if (!cmdname[0] || !taxonomy_names[j][0] || catnamehas(cmdname, taxonomy_names[j])) continue;
                if (!first) c.advance();
                first = false;
                c.paint(j);
            }
            continue;
        }
        int levels, size;
        if (kind == '/') {
            if (read_level_and_size(&levels, &size, 0, 0))
                warnem("Subdivision level (S) and min. group size (M)\nare ignored for group-coloring.\nIf you REALLY "
                       "want divisions, use \"\\M>S\" instead of \"/M>S\"");
            // All categories picked by this form share the one colour taken at the top of the
            // loop.
            get_list_of_categories(listed);
            for (int j = 0; j < top; ++j)
                if (listed[j] == 1) c.paint(j);
            continue;
        }
        read_level_and_size(&levels, &size, 1, 1);
        get_list_of_categories(listed);
        for (int j = nt; j < top; ++j) {
            if (listed[j] != 1) continue;
            bool first = true;
            std::vector<int> chosen;
            // The pieces are gathered first and painted afterwards. An unnamed piece does not
            // advance the colour, so it is painted like the piece before it.
            subdivide_taxonomy(j, levels, size, [&](int v) { chosen.push_back(v); });
            for (int v : chosen) {
                if (taxonomy_names[v][0]) {
                    if (!first) c.advance();
                    first = false;
                }
                c.paint(v);
            }
        }
    }
}

// A most parsimonious assignment of the colour sets to the nodes of tree,
// stored as the tags of the tag tree.
static void optimize_taxonomy(const short* tree, int* stateof)
{
    char* mark = losegis();
    short* list = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int n = mkoptlist(list, tree);
    // Upward pass: the list has parents first, so going backwards makes the sets of the children
    // ready. The links lef and sis must describe tree at this point, not the taxonomy that the
    // caller had laid out.
    for (int i = n - 1; i >= 0; --i) {
        int v = list[i], kids = 0, inter = ~0, uni = 0, counts[11] = {};
        for (int d = lef[v]; d >= 0; d = sis[d]) {
            ++kids;
            inter &= stateof[d];
            uni |= stateof[d];
            for (int b = 0; b <= 10; ++b) counts[b] += (stateof[d] >> b) & 1;
        }
        int set = inter;
        // With three children and no colour common to all, the colours shared by two are kept:
        // sets {1}, {1}, {2} give {1}. If no two agree, the set stays empty and the union is taken
        // further down.
        if (!set && kids == 3)
            for (int b = 0; b <= 10; ++b)
                if (counts[b] >= 2) set |= 1 << b;
        // With four or more children, the colours missing from the fewest of them are kept. For
        // {0}, {0}, {1}, {1}, {2} the missing counts are 3, 3 and 4, so the set becomes {0,1}.
        if (!set && kids >= 4) {
            int fewest = kids + 1;
            for (int b = 10; b >= 0; --b) {
                int lacking = kids - counts[b];
                if (lacking < fewest) fewest = lacking, set = 0;
                if (lacking == fewest) set |= 1 << b;
            }
        }
        if (!set) set = uni;
        stateof[v] = set;
    }
    for (int i = 1; i < n; ++i) {
        int v = list[i], parent = stateof[tree[v]], own = stateof[v];
        // Downward pass. If the node allows every colour of its parent's final set, it takes
        // exactly that set, since no change is then needed on the branch. The root is skipped, as
        // its upward set is already final.
        if ((parent & own) == parent) {
            stateof[v] = parent;
            continue;
        }
        int lacking[11] = {};
        // The children still hold their upward sets here, because parents come first in the list;
        // the costs below depend on that.
        for (int d = lef[v]; d >= 0; d = sis[d])
            for (int b = 0; b <= 10; ++b) lacking[b] += !((stateof[d] >> b) & 1);
        int set = 0;
        for (int p = 0; p <= 10; ++p) {
            if (!((parent >> p) & 1)) continue;
            int best = 1 << 30, bits = 0;
            for (int b = 0; b <= 10; ++b) {
                // The cost of colour b is one change if it differs from the parent's, plus one for
                // each child that lacks it. With children {1} and {2} and parent {3}, colours 1, 2
                // and 3 each cost 2 and any other costs 3, so the node gets {1,2,3}.
                int cost = (b != p) + lacking[b];
                if (cost < best) best = cost, bits = 0;
                if (cost == best) bits |= 1 << b;
            }
            set |= bits;
        }
        stateof[v] = set;
    }
    memcpy(txtr, tree, sizeof(short) * static_cast<size_t>(nodz));
    int top = tree[nt];
    for (int j = 0; j < nodz; ++j) txtrmsg[j][0] = 0;
    for (int j = 0; j < top; ++j) {
        if (j < nt && !tree[j]) continue;
        int s = stateof[j];
        if (!s) continue;
        // s & (s - 1) is zero only for a single bit. State 1 << 7 is thus stored as "7", while an
        // ambiguous set such as bits 1 and 2, or no colour at all, is stored as "(0,0,0)".
        if (!(s & (s - 1)) && s != NO_COLOUR) snprintf(txtrmsg[j], static_cast<size_t>(maxtxtsz), "%i", __builtin_ctz(s));
        else snprintf(txtrmsg[j], static_cast<size_t>(maxtxtsz), "(0,0,0)");
    }
    // These tables belong to the tag tree and have to be refreshed after its shape is replaced;
    // only then is the tag tree declared present.
    lowest_taxa(tree, lastax);
    nodsizes(tree, txtrsz);
    txtdatin = 1;
    loset(mark);
}

void color_taxonomic_groups()
{
    char* mark = losegis();
    signed char* trees = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(trees, 0, trees_in_mem, "tree", nullptr))
        for (int k = 0; k < trees_in_mem; ++k) trees[k] = 1;
    // Without a scope all trees are flagged above, so leaving it out works only when a single tree
    // is in memory.
    int which = -1, chosen = 0;
    for (int k = 0; k < trees_in_mem; ++k)
        if (trees[k] > 0) {
            if (which < 0) which = k;
            ++chosen;
        }
    if (chosen != 1) errmsg("On character-mode versions, you must specify a single tree for color-mapping");
    colouring c;
    c.stateof = lo_alloc<int>(static_cast<uint32_t>(nodz));
    // Unpainted taxa take part in the reconstruction with a state of their own, bit 10, instead of
    // being ignored. Internal nodes start empty and are filled by the upward pass.
    for (int j = 0; j < nodz; ++j) c.stateof[j] = j < nt ? NO_COLOUR : 0;
    mksis(taxonomy_tree);
    rotabra(taxonomy_tree);
    if (!taxo_selection_follows()) color_ALL_taxonomic_groups(c);
    else read_colour_lists(c);
    refuse_words_left();
    optimize_taxonomy(mem_tree[which], c.stateof);
    snprintf(globaltitle, 512, "Tree %i", which);
    int saved = store_treemsg;
    store_treemsg = 0;
    myp("Stored color-tags for tree %i (save with \"ttag & filename colors;\")\n", which);
    store_treemsg = saved;
    loset(mark);
}

// --- "taxname :" ------------------------------------------------------------------------------

// The levels of taxon t's name after its first '@'.
static std::vector<std::string> levels_of(int t)
{
    // Runs of underscores act as one separator, so "A__B_" yields A and B and no empty level.
    std::vector<std::string> out;
    const char* p = taxname[t] + where_is_at(taxname[t]);
    while (*p) {
        while (*p == '_') ++p;
        const char* q = p;
        while (*q && *q != '_') ++q;
        if (q > p) out.emplace_back(p, q);
        p = q;
    }
    return out;
}

void reset_taxon_taxonomy()
{
    nodaterror("changing the taxonomy");
    if (!allow_taxonomy) errmsg("Taxonomy is not allowed");
    if (!taxonomy_tree) errmsg("To process taxonomy, you must read the data with \"taxonomy;\"");
    char* mark = losegis();
    signed char* taxa = zlo_alloc<signed char>(static_cast<uint32_t>(nt + 1));
    if (!read_scope(taxa, 0, nt, "taxon", taxname)) errmsg("Must specify name of taxon to relocate in taxonomy");
    if (gtnb() != '=') errmsg("Usage: \"taxname TermTaxName = Category + Subcategories");
    std::string word;
    // The word ends at a blank, a control character or one of the listed signs, and ungtch gives
    // that character back so that the tail check below can see it.
    for (int c = gtnb(); c > 0 && c > ' ' && !strchr(";+>=", c); c = gtch()) {
        if (static_cast<int>(word.size()) >= Namesize) errmsg("Specify entry point");
        word += static_cast<char>(c);
    }
    ungtch();
    if (word.empty()) errmsg("Specify entry point");
    int top = taxonomy_tree[nt], entry = -1;
    // The first node whose name matches is taken, whether category or named taxon. If there is
    // none, the typed word itself becomes the path, which is how a category not yet in the
    // taxonomy is introduced.
    for (int j = 0; j < top && entry < 0; ++j)
        if (taxonomy_names[j][0] && !lostrcmp(taxonomy_names[j], word.c_str())) entry = j;
    std::string path = word;
    if (entry >= 0) {
        std::vector<int> up;
        for (int v = entry;; v = taxonomy_tree[v]) {
            up.push_back(v);
            if (v == nt) break;
        }
        path.clear();
        // The climb collected nodes from the entry up to the root, so it is read backwards to put
        // the most inclusive name first. Unnamed nodes add nothing, and commas inside a name
        // become level separators.
        for (auto it = up.rbegin(); it != up.rend(); ++it) {
            const char* names = taxonomy_names[*it];
            if (!names[0]) continue;
            if (!path.empty()) path += "_";
            path += names;
        }
        for (char& ch : path)
            if (ch == ',') ch = '_';
    }
    // The sign decides what follows the new path: '+' appends the given text, '>' keeps the
    // taxon's old levels from the named one on, and '=' keeps those after it. With old levels A,
    // B, C and tail B, '>' keeps B_C and '=' keeps C.
    int tailkind = 0;
    std::string tail;
    if (int c = peep(); c == '+' || c == '>' || c == '=') {
        gtnb();
        tailkind = c;
        getdastr();
        tail = cmdname;
    }
    refuse_words_left();
    // every new name is made and checked before any taxon is renamed, so an
    // error leaves the names and the taxonomy as they were
    std::vector<std::string> fresh(static_cast<size_t>(nt));
    bool noted = false;
    int changed = 0;
    for (int t = 0; t < nt; ++t) {
        if (taxa[t] <= 0) continue;
        std::string name(taxname[t], strcspn(taxname[t], "@"));
        name += "@" + path;
        std::string keep;
        if (tailkind == '+') keep = tail;
        else if (tailkind) {
            std::vector<std::string> old = levels_of(t);
            size_t k = 0;
            while (k < old.size() && lostrcmp(old[k].c_str(), tail.c_str())) ++k;
            // A taxon that lacks the named level keeps none of its old levels and ends at the new
            // path itself. The note is printed once, however many taxa this happens to.
            if (k == old.size()) {
                if (!noted) myp("NOTE: some taxa do not belong to %s --they'll be at the base of %s\n", tail.c_str(), path.c_str());
                noted = true;
            } else {
                for (size_t i = tailkind == '>' ? k : k + 1; i < old.size(); ++i) keep += (keep.empty() ? "" : "_") + old[i];
            }
        }
        if (!keep.empty()) name += "_" + keep;
        // The longest name accepted has Namesize - 2 characters, so the copy into taxname further
        // down can't cut one short.
        if (static_cast<int>(name.size()) >= Namesize - 1)
            myerr("Taxon %i (%s): resulting taxon name is too long (max. %i)", t, taxname_out(t), Namesize);
        fresh[static_cast<size_t>(t)] = name;
        ++changed;
    }
    for (int t = 0; t < nt; ++t)
        if (taxa[t] > 0) snprintf(taxname[t], static_cast<size_t>(Namesize), "%s", fresh[static_cast<size_t>(t)].c_str());
    loset(mark);
    // The names must be rewritten before this call: nothing above changes the taxonomy tree
    // itself, and the new positions exist only in the names.
    set_taxonomy(1);
    myp("Re-set taxonomy (changed location of %i taxa)\n", changed);
}

// --- the tag tree as the taxonomy ("copytree [") ------------------------------------------------

void copy_tree_tags_to_taxonomy()
{
    if (!allow_taxonomy) errmsg("You can copy tags to taxonomy only when taxonomy is enabled");
    if (!txtdatin) errmsg("No tree-tag defined!");
    if (!taxonomy_tree || !taxonomy_names) errmsg("To process taxonomy, you must read the data with \"taxonomy;\"");
    {
        char* mark = losegis();
        unsigned char* untagged = zlo_alloc<unsigned char>(static_cast<uint32_t>(nodz + 1));
        bool any = false;
        // The root is exempt from needing a tag. Other untagged internal nodes are collapsed
        // before the copy below, since a category without a name could not be written into the
        // taxon names.
        for (int v = nt + 1; v < txtr[nt]; ++v)
            if (!txtrmsg[v][0]) untagged[v] = 1, any = true;
        if (any) {
            warnem("To store tree-tags as taxonomy, untagged nodes will be collapsed");
            delnodz_from_tag(untagged);
        }
        loset(mark);
    }
    memcpy(taxonomy_tree, txtr, sizeof(short) * static_cast<size_t>(nodz));
    for (int v = 0; v < nodz; ++v) {
        // strncpy writes no terminator when the tag fills the space, hence the explicit one.
        // Terminals are copied too, and their tags supply the last level of the names built below.
        strncpy(taxonomy_names[v], txtrmsg[v], static_cast<size_t>(Namesize - 1));
        taxonomy_names[v][Namesize - 1] = 0;
    }
    // the species part, "____@", the tags of the ancestors below the root
    // (most inclusive first), each followed by "_", and the taxon's own tag
    int shown_was = max_namesize_on_output;
    // The output limit on names is lifted while the species parts are read, and it is put back
    // before the fit check, so the early return leaves it as it was.
    max_namesize_on_output = -1;
    std::vector<std::string> fresh(static_cast<size_t>(nt));
    bool fit = true;
    for (int t = 0; t < nt; ++t) {
        std::string species = taxname_out(t);
        // The separator "____@" takes five characters and the terminator one, so with a Namesize
        // of 50 a species part of 44 fits and one of 45 does not.
        if (static_cast<int>(species.size()) >= Namesize - 5) fit = false;
        std::vector<int> up;
        if (txtr[t])
            for (int v = txtr[t]; v != nt && v > 0; v = txtr[v]) up.push_back(v);
        std::string name = species + "____@";
        // For species Sp with ancestors A and, inside it, B, and own tag C, the result is
        // Sp____@A_B_C.
        for (auto it = up.rbegin(); it != up.rend(); ++it) name += std::string(taxonomy_names[*it]) + "_";
        name += taxonomy_names[t];
        if (static_cast<int>(name.size()) > Namesize - 1) fit = false;
        fresh[static_cast<size_t>(t)] = name;
    }
    max_namesize_on_output = shown_was;
    // A single name that does not fit leaves all taxon names unchanged, although the taxonomy tree
    // and its category names have been replaced by then. Past this point each name is known to
    // fit, which the unbounded strcpy relies on.
    if (!fit) {
        warnem("Length of taxon names set too low; increase it.\nIncorporated taxonomy but changed no taxon names");
        return;
    }
    for (int t = 0; t < nt; ++t) strcpy(taxname[t], fresh[static_cast<size_t>(t)].c_str());
    myp("Copied tree-tags onto taxonomy, and changed taxon names\n");
}
