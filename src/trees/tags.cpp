// The tag store: allocation with the data, storing drawn trees and their node
// texts as tags, and the command "ttags" that shows, writes, erases and
// retitles them. The SVG diagram of the tags is svg.cpp's.
#include "trees/tags.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/svg.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

// Sizes everything by nodz, and each node's text slot by the taxon name size, at least 128. The
// texts are one block cut into equal slots, so a tag with its terminating zero must fit in
// maxtxtsz bytes or it runs into the tag of the next node.
void initmultvaltree()
{
    maxtxtsz = Namesize > 128 ? Namesize : 128;
    txtr = zlo_alloc<short>(static_cast<uint32_t>(nodz));
    txtrsz = zlo_alloc<short>(static_cast<uint32_t>(nodz));
    txtrmsg = lo_alloc<char*>(static_cast<uint32_t>(nodz));
    char* texts = zlo_alloc<char>(static_cast<uint32_t>(nodz * maxtxtsz));
    // With slots of 128 bytes the text of node 3 begins at byte 384 of the block.
    for (int j = 0; j < nodz; ++j) txtrmsg[j] = texts + static_cast<size_t>(j) * maxtxtsz;
    lastax = zlo_alloc<short>(static_cast<uint32_t>(nodz));
    globaltitle = zlo_alloc<char>(512);
    txtdatin = 0;
}

// Only the texts and the flag are cleared; the tree arrays and the title keep their old contents
// until first_tag_tree overwrites them, so txtdatin has to be tested before they are used.
void resetmultvaltree()
{
    txtdatin = 0;
    for (int j = 0; j < nodz; ++j) txtrmsg[j][0] = 0;
}

void saved_tags::save()
{
    // Before initmultvaltree has run there is nothing to copy, and held tells restore so.
    held = txtrmsg != nullptr;
    if (!held) return;
    had = txtdatin;
    storing = store_treemsg;
    // With no tag tree the flags alone are the state: first_tag_tree empties the texts anyway
    // before it fills them.
    if (!had) return;
    size_t n = static_cast<size_t>(nodz), width = static_cast<size_t>(maxtxtsz);
    tree.assign(txtr, txtr + n);
    sizes.assign(txtrsz, txtrsz + n);
    lowest.assign(lastax, lastax + n);
    texts.resize(n * width);
    for (size_t j = 0; j < n; ++j) memcpy(&texts[j * width], txtrmsg[j], width);
    title = globaltitle;
}

void saved_tags::restore() const
{
    // The copies are laid out by the nodz and maxtxtsz of the time of save, so both must still be
    // the same here.
    if (!held || !txtrmsg) return;
    txtdatin = had;
    store_treemsg = storing;
    if (!had) return;
    size_t n = static_cast<size_t>(nodz), width = static_cast<size_t>(maxtxtsz);
    memcpy(txtr, tree.data(), n * sizeof(short));
    memcpy(txtrsz, sizes.data(), n * sizeof(short));
    memcpy(lastax, lowest.data(), n * sizeof(short));
    for (size_t j = 0; j < n; ++j) memcpy(txtrmsg[j], &texts[j * width], width);
    snprintf(globaltitle, 512, "%s", title.c_str());
}

[[noreturn]] static void tag_overflow()
{
    errmsg("Cannot add more text to tree", "\nFor longer labels, increase size of taxon names before reading data");
}

void addtreemsg(int node, const char* text)
{
    char* tag = txtrmsg[node];
    // The text may be the tag itself, since node texts can point into the store (see show_tags);
    // strcat of a string onto itself would overlap.
    if (text == tag) return;
    // The 1 counts the separator, and ">=" leaves a byte for the terminating zero: in a slot of
    // 128 a tag of 60 takes a text of 66 (127 in all), but not one of 67.
    if (strlen(tag) + strlen(text) + 1 >= static_cast<size_t>(maxtxtsz)) tag_overflow();
    // The separator is written even after an empty tag, so an empty tag and the text "5" give
    // "/5".
    char separator[2] = {static_cast<char>(new_line_for_tags ? '\\' : cattagseparator ? cattagseparator : '/'), 0};
    strcat(tag, separator);
    strcat(tag, text);
}

// Expects txtdatin to be 0 and the node texts in nodmsg, where a null pointer means no text. All
// lengths are measured before any text is copied, and txtdatin is set last, so a tree refused here
// leaves the store counted as empty.
static void first_tag_tree(const short* tree)
{
    for (int j = 0; j < nodz; ++j) txtrmsg[j][0] = 0;
    memcpy(txtr, tree, sizeof(short) * static_cast<size_t>(nodz));
    // Element nt of a tree holds the number just above its highest node; internal nodes run from
    // nt up to it.
    int top = tree[nt];
    lowest_taxa(tree, lastax);
    nodsizes(tree, txtrsz);
    size_t longest = 0;
    for (int j = 0; j < top; ++j)
        if (nodmsg[j] && strlen(nodmsg[j]) > longest) longest = strlen(nodmsg[j]);
    // A text as long as the slot is refused too, because the terminating zero needs a byte: 127
    // characters is the limit for a slot of 128.
    if (longest >= static_cast<size_t>(maxtxtsz))
        errmsg("Cannot add more text to tree", "\nFor longer labels, increase size of taxon names\nto at least",
               intvert(static_cast<long long>(longest)), "before reading data");
    for (int j = 0; j < top; ++j)
        if (nodmsg[j]) strcpy(txtrmsg[j], nodmsg[j]);
    snprintf(globaltitle, 512, "%s", treetitle);
    txtdatin = 1;
}

// Internal nodes may be numbered differently in the two trees, so they are paired by the set of
// taxa below them. The tag tree keeps its shape: a clade found only in the new tree is dropped,
// and a tag with no counterpart gets "?".
static void append_tag_tree(const short* tree)
{
    // A taxon in one tree and not in the other would make the sets incomparable; this is tested
    // before any tag changes.
    for (int t = 0; t < nt; ++t)
        if (!tree[t] != !txtr[t]) errmsg("To concatenate messages, trees must include same taxa");
    char* mark = losegis();
    // One bit per taxon, rounded up to whole words: 70 taxa take (70 + 63) / 64 = 2 words.
    int words = (nt + 63) / 64;
    uint64_t* have = node_taxon_sets(txtr, words);
    uint64_t* add = node_taxon_sets(tree, words);
    int top = txtr[nt], newtop = tree[nt];
    size_t bytes = sizeof(uint64_t) * static_cast<size_t>(words);
    for (int k = 0; k < top; ++k) {
        if (k < nt && !txtr[k]) continue;
        int match = -1;
        // Terminals have the same number in both trees, so only internal nodes need the search.
        if (k < nt) match = k;
        else
            for (int v = nt; v < newtop && match < 0; ++v)
                if (!memcmp(have + k * words, add + v * words, bytes)) match = v;
        // Every node present gains one entry per tree, if only "?", so entries at the same place
        // in different tags come from the same tree.
        addtreemsg(k, match >= 0 && nodmsg[match] ? nodmsg[match] : "?");
    }
    loset(mark);
    size_t len = strlen(globaltitle);
    // The 9 is "/ (etc.)" with its terminating zero. With a title of 400 characters and a tree
    // title of 200, 609 is too much but 409 is not, so the mark is added instead; when even that
    // has no room the title stays as it is.
    if (len + 9 + strlen(treetitle) < 512) {
        strcat(globaltitle, "/");
        strcat(globaltitle, treetitle);
    } else if (len + 9 < 512) {
        strcat(globaltitle, "/ (etc.)");
    }
}

// The texts are taken from nodmsg and the title from treetitle, so both must be set for this tree
// before the call.
int multvaltree(const short* tree)
{
    if (!store_treemsg) return 0;
    // a diagram stored as tags changes the tag tree: a word left after the
    // command refuses it before the first of its diagrams is stored
    refuse_words_left();
    if (!txtdatin) first_tag_tree(tree);
    else append_tag_tree(tree);
    if (report_status) myp("Copied legends: \"%s\"\n", treetitle);
    return 1;
}

// --- "ttags" ------------------------------------------------------------------------------------

static void no_tag_tree()
{
    if (!txtdatin) errmsg("Must set target tree (ttag*N ) before writing to a node");
}

// The text from the next non-blank character up to ";" (consumed), line ends
// as blanks.
static std::string text_to_semicolon()
{
    std::string text;
    int c = gtnb();
    // The end of the input closes the text as ";" does. Blanks before the ";" are kept.
    while (c != ';' && c != EOF && c) {
        text += c == '\n' || c == '\r' ? ' ' : static_cast<char>(c);
        c = gtch();
    }
    return text;
}

static void show_tags(bool lines)
{
    if (!txtdatin) errmsg("No messages to show");
    // Storing must be off while the tags are drawn, or the diagram would itself be stored and
    // append the tags to themselves.
    keep_setting<int> storing(store_treemsg, 0);
    keep_setting<unsigned char> breaks(breakable, 0);
    keep_setting<int> multiline(new_line_for_tags, lines ? 1 : new_line_for_tags);
    // A destructor, so that nodmsg stops pointing into the tag store on every way out of the
    // scope.
    struct restore {
        ~restore() { reset_nodmsg(); }
    } pointers;
    tplotmem();
    nodmsg = lo_alloc<char*>(static_cast<uint32_t>(nodz));
    for (int j = 0; j < nodz; ++j) nodmsg[j] = txtrmsg[j];
    snprintf(treetitle, sizeof treetitle, "%s", globaltitle);
    if (lines) alt_drawtree(txtr, nt);
    else drawtree(txtr, nt);
}

// The clade of node of tree in parenthetical form: its terminals, then its
// internal children, each in increasing node number.
static void write_clade(const short* tree, int node)
{
    tojoin("(");
    for (int i = 0; i < tree[nt]; ++i) {
        // Element i is the ancestor of node i, except element nt, the root's, which holds the
        // upper limit and is passed over. With nt = 4 and the tree 4 4 5 5 6 4, node 4 is written
        // as "(0 1 (2 3 ))".
        if (i == nt || tree[i] != node) continue;
        if (i < nt) {
            snprintf(aprinbuf, sizeof aprinbuf, "%i ", i);
            tojoin(aprinbuf);
        } else {
            write_clade(tree, i);
        }
    }
    tojoin(")");
}

void svtxtr(int node) { write_clade(txtr, node); }

std::string tag_text(const char* tag, const char* special_chars, const char* lead_chars)
{
    // The empty tag is tested first because strchr would find its terminating zero in any list.
    bool plain = !*tag || (*tag != '\'' && !strchr(lead_chars, *tag));
    for (const char* p = tag; *p && plain; ++p)
        plain = static_cast<unsigned char>(*p) > ' ' && *p != '\'' && !strchr(special_chars, *p);
    if (plain) return tag;
    std::string quoted = "'";
    for (const char* p = tag; *p; ++p) {
        if (*p == '\'') quoted += '\'';
        quoted += *p;
    }
    return quoted + "'";
}

std::string read_quoted_tag(int room)
{
    std::string text;
    for (;;) {
        int c = gtch();
        if (end_of_input() || end_of_file()) errmsg("Unterminated quoted tag (a tag that begins with a quote ends at the next quote)");
        // A quote ends the tag only if the next character is not a quote; that character is put
        // back for the caller. Of a doubled quote the second is consumed here and one is kept:
        // it''s' gives it's.
        if (c == '\'' && gtch() != '\'') {
            ungtch();
            return text;
        }
        if (static_cast<int>(text.size()) < room) text += static_cast<char>(c);
    }
}

// The lines rebuild the tag tree with the numbering that reading the tree
// gives it (canonical), whatever numbering the tag tree holds (a support or
// resampling diagram stores the tree it drew, numbered as that command left
// it), so that each "ttag +" names the node its tag was on.
static void write_tags_as_commands()
{
    if (!txtdatin) errmsg("No messages to save!");
    low_mark mark;
    // The renumbering works on copies of the tree and of the text pointers, which move together,
    // so the tag store keeps its own numbering.
    short* tree = lo_alloc<short>(static_cast<uint32_t>(nodz));
    memcpy(tree, txtr, sizeof(short) * static_cast<size_t>(nodz));
    char** tags = lo_alloc<char*>(static_cast<uint32_t>(nodz));
    for (int j = 0; j < nodz; ++j) tags[j] = txtrmsg[j];
    reset_nodz_keep_ptrs(tree, tags);
    myp("tread\n'Tree with tags'\n");
    write_clade(tree, nt);
    tojoin(";");
    spewout();
    // Takes the tree just read, the last in memory, as the tag tree; it must stand before the
    // "ttag +" lines, which need one.
    myp("ttag *!;\n");
    // Terminals not in the tree are left out, since write_to_node would refuse their numbers.
    for (int k = 0; k < tree[nt]; ++k)
        if (tags[k][0] && (k >= nt || tree[k])) myp("ttag +%i %s;\n", k, tags[k]);
}

// Unlike addtreemsg this joins the text on with no separator: writing "a" twice to an empty tag
// gives "aa". The node is a number or, for a terminal, its taxon name.
static void write_to_node()
{
    no_tag_tree();
    int c = gtnb();
    int node;
    if (isdigit(c)) {
        ungtch();
        node = gtnu();
    } else {
        node = rdtax();
    }
    if (node < 0 || node >= txtr[nt] || (node < nt && !txtr[node])) errmsg("No node", intvert(node), "in target tree");
    std::string text = text_to_semicolon();
    char* tag = txtrmsg[node];
    // Here the 1 is the terminating zero, so a slot of 128 can be filled exactly: 100 + 27 + 1 is
    // accepted.
    if (strlen(tag) + text.size() + 1 > static_cast<size_t>(maxtxtsz)) errmsg("Message too long (not copied)");
    strcat(tag, text.c_str());
}

static void set_title()
{
    if (!txtdatin) errmsg("Must save messages before changing title!");
    std::string text = text_to_semicolon();
    if (text.size() >= 512) errmsg("Title for tree-tags too long (max. 512 chars.)");
    snprintf(globaltitle, 512, "%s", text.c_str());
}

static void erase_tags()
{
    no_tag_tree();
    int c = peep();
    if (c == '>' || c == '<') {
        gtnb();
        // Leftover words are refused before anything is erased, so a mistyped command changes no
        // tag.
        refuse_words_left();
        int from = c == '>' ? nt : 0, to = c == '>' ? nodz : nt;
        for (int j = from; j < to; ++j) txtrmsg[j][0] = 0;
        return;
    }
    char* mark = losegis();
    // A scope that begins like a number may name any node of the tag tree; otherwise it is read
    // with taxon names and reaches terminals only.
    bool numbers = isdigit(c) || c == '+' || c == '-' || c == '.';
    int end = numbers ? txtr[nt] : nt;
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(end + 1));
    read_scope(flags, 0, end, "tag-node", numbers ? nullptr : taxname);
    refuse_words_left();
    for (int j = 0; j < end; ++j)
        if (flags[j] > 0) txtrmsg[j][0] = 0;
    loset(mark);
}

int (*tags_variable)(int count) = nullptr;
void (*tags_from_array)(int cell, int count, int symbols, int internal) = nullptr;
void (*tags_to_array)(int cell, int count, int symbols) = nullptr;

// After "<", "[" or ">" (consumed): a second "<" or ">" asks for the symbol
// code; the variable is read for count values (the rest of the command is
// checked then); copy_tags_with_array copies it into the tags, or the tags
// into it.
struct tags_array {
    int c = 0, count = 0, symbols = 0, cell = 0;
};

static tags_array read_tags_array(int c, int count)
{
    tags_array a{c, count, c != '[' && gotc(c), 0};
    if (!tags_variable || !tags_from_array || !tags_to_array) errmsg("This option is valid only when macros are enabled");
    a.cell = tags_variable(count);
    refuse_words_left();
    return a;
}

static void copy_tags_with_array(const tags_array& a)
{
    if (a.c == '>') tags_to_array(a.cell, a.count, a.symbols);
    else tags_from_array(a.cell, a.count, a.symbols, a.c == '[');
}

// Picks a tree in memory and draws it with storing on, which brings it through multvaltree into
// the store. Storing stays on afterwards, so later diagrams are appended to these tags.
static void set_tag_tree()
{
    int n;
    if (gotc('!')) {
        notreeerror();
        n = trees_in_mem - 1;
    } else {
        n = gtnu();
        isatree(n);
    }
    // an array to copy into the new tags is read before the tags change
    int c = peep();
    bool array = c == '[' || c == '<';
    tags_array a;
    if (array) {
        if (!domacros) errmsg("This option is valid only when macros are enabled");
        gtnb();
        // The count comes from the tree chosen, because txtr still holds the old tag tree at this
        // point.
        a = read_tags_array(c, mem_tree[n][nt]);
    } else {
        refuse_words_left();
    }
    // Makes multvaltree start a new tag tree instead of appending to the old one.
    txtdatin = 0;
    store_treemsg = 1;
    {
        keep_setting<unsigned char> naked(nakedtree, 1);
        snprintf(treetitle, sizeof treetitle, "Tree %i", n);
        tplotmem();
        drawtree(mem_tree[n], nt);
    }
    // Has to follow the drawing, since first_tag_tree empties and refills the texts.
    if (array) copy_tags_with_array(a);
}

static void remove_empty_lines()
{
    refuse_words_left();
    if (!txtdatin) return;
    for (int k = 0; k < txtr[nt]; ++k) {
        char* tag = txtrmsg[k];
        bool seen = false;
        // Runs from the end to the start, so a deletion moves only characters already looked at
        // and the remaining positions stay valid. A line end with nothing but blanks after it goes
        // too.
        for (int i = static_cast<int>(strlen(tag)) - 1; i >= 0; --i) {
            if (tag[i] != '\\') {
                if (tag[i] != ' ') seen = true;
                continue;
            }
            // a line end with nothing after it, at the start, or after another
            // line end or a "/" makes an empty line; a deletion leaves what
            // follows it counted, so a, two line ends and b keep one
            if (!seen || i == 0 || tag[i - 1] == '\\' || tag[i - 1] == '/') memmove(tag + i, tag + i + 1, strlen(tag + i + 1) + 1);
            else seen = true;
        }
    }
    myp("Eliminated empty lines in tags\n");
}

static void multiline_settings(int c)
{
    // The value -1 means not given, and that setting is then left alone. An unknown letter is not
    // consumed, so refuse_words_left meets it before any setting changes.
    int d = peep(), width = -1, position = -1;
    if (isdigit(d)) {
        width = gtnu();
    } else {
        switch (tolower(d)) {
        case 'a': position = 1; break;
        case 'b': position = 2; break;
        case 'c': position = 3; break;
        case 'd': position = 0; break;
        }
        if (position >= 0) gtnb();
    }
    refuse_words_left();
    new_line_for_tags = c == '[';
    if (width >= 0) max_multline_tag_width = width;
    if (position >= 0) multitag_position = position;
}

void showmultvaltree()
{
    int c = gtnb();
    switch (c) {
    case '=':
    case '(': {
        int d = peep();
        // Only "=" can lead to an array copy; "(" just turns storing on. Existing tags are kept
        // then, and the next diagram is appended to them.
        if (c == '=' && (d == '<' || d == '>' || d == '[')) {
            if (!txtdatin || !store_treemsg || !domacros) {
                snprintf(aprinbuf, sizeof aprinbuf, "Option \"=%c\" valid only when macros and tree-tags connected", d);
                errmsg(aprinbuf);
            }
            gtnb();
            copy_tags_with_array(read_tags_array(d, txtr[nt]));
            return;
        }
        refuse_words_left();
        store_treemsg = 1;
        return;
    }
    case ')':
        refuse_words_left();
        store_treemsg = 0;
        return;
    case '-':
        refuse_words_left();
        if (txtdatin) warnem("Existing tree-tags will be erased");
        store_treemsg = 0;
        resetmultvaltree();
        return;
    case '+': write_to_node(); return;
    case '>': set_title(); return;
    case '<': erase_tags(); return;
    case '*': set_tag_tree(); return;
    case '/': write_tags_as_commands(); return;
    case '[':
    case ']': multiline_settings(c); return;
    case '!': remove_empty_lines(); return;
    case '&': save_tags_as_svg(); return;
    case '|': show_tags(true); return;
    // The character belongs to no option and is put back before the tags are shown.
    default: ungtch(); show_tags(false);
    }
}
