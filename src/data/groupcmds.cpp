// Named groups: "agroup" and "xgroup" (taxa and characters), and the clause
// reader, reports, saved forms and undefining that "tgroup" shares. The tree
// store's own family and its selector words are set up by "tgroup" (optim/).
#include "data/groupcmds.h"
#include "data/blocks.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/typo.h"
#include "shell/util.h"
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

// Taxa, characters and trees share one group language here because the code works through a
// group_family, a set of functions for members, names and definitions. A command builds its
// family, taxchar_groups looks at the next symbol, and a definition then runs clause by clause:
// name, selection into one byte per item, and apply, which writes the members. kept_groups must
// copy a group before its first change, so that an error undoes the whole definition. Words and
// ranges arrive in the shared cmdname and scopis, which the next read overwrites. The hooks
// group_tree_scores and landmark_dimension hold defaults until others are assigned.
void (*group_tree_scores)(int tree, bool fit) = [](int, bool) {
    errmsg("Cannot optimize trees to select characters");
};

namespace {

// Callers ask this after exact comparison has found nothing, so a name that matches exactly does
// not bring in similar ones.
bool group_typos_allowed() { return admit_typos && time_for_needwun(); }

// Characters that may not stand in a group name.
bool name_punct(int c) { return c && strchr("!&(*+-./;<=>@[]{|}", c); }

// Tests a peeked symbol, so the '=', '<' or '>' that opens the next clause stays unread for
// read_group_definitions. Zero and negative values count as an end too, which stops the loops when
// input runs out.
bool clause_end(int c) { return c == ';' || c == '=' || c == '<' || c == '>' || c <= 0; }

// The optional "(name)" after a group number.
void read_group_name(group_family& f, int g)
{
    // Without a '(' the group keeps the name it has, even under '='.
    if (peep() != '(') return;
    gtnb();
    char name[256];
    int len = 0;
    int limit = f.name_size - 1 < 255 ? f.name_size - 1 : 255;
    int c = gtnb();
    // A blank ends the name, since letters after the first come from gtch, which does not skip
    // blanks: "(my group)" gives "my", and the loop below passes over the rest.
    while (c != ')' && c > ' ' && len < limit) {
        if (name_punct(c)) errmsg("Found illegal character when reading group name");
        name[len++] = static_cast<char>(c);
        c = gtch();
    }
    name[len] = 0;
    // the rest of a long name, up to its ")": a name left open would take the
    // commands after its ';' with it (the ';' a file's end gives is left to
    // that end's own message)
    while (c != ')' && c > 0 && !end_of_input()) {
        if (c == ';' && !end_of_file()) break;
        c = gtch();
    }
    if (c != ')') {
        // The ';' goes back before the error is raised, so that it is still there for whatever
        // reads next.
        if (c == ';') ungtch();
        errmsg("Group name not closed (missing \")\")");
    }
    char* to = f.group_name(g);
    // An empty "()" gives a made-up name, Group_5 for group 5.
    if (!len) snprintf(to, static_cast<size_t>(f.name_size), "Group_%i", g);
    else snprintf(to, static_cast<size_t>(f.name_size), "%s", name);
}

// One clause of a definition: the selection, one byte per item, and the
// range of items that numbers and names refer to ('@' blocks of characters).
struct clause {
    group_family& f;
    int op, group;
    // Indexed by item number over the whole family, even after '@' has narrowed the range. The
    // readers below set bytes to 1 without clearing others, so the parts of a clause join as a
    // union.
    std::vector<signed char> sel;
    int first = 0, size = 0, block = 0;

    clause(group_family& fam, int o, int g) : f(fam), op(o), group(g), sel(static_cast<size_t>(fam.count), 0), size(fam.count) {}

    // Numbers count from the start of the current range. After '@' chose a block of characters 10
    // to 14, first is 10 and size is 5, so the limits are 0 to 4 and number 3 selects character
    // 13.
    void range()
    {
        if (!size) errmsg("No", f.one, "in block", intvert(block));
        getscope(0, size - 1, f.one);
        int lo = scopis[0], hi = scopis[1], step = 1;
        // A '/' takes items at a fixed step from the low end: 0 to 10 with /3 selects 0, 3, 6 and
        // 9. A step below 1 must be refused, as the loop would not move forward.
        if (peep() == '/') {
            gtnb();
            step = gtnu();
            if (step < 1) errmsg("Zap must be > 0");
        }
        for (int i = lo; i <= hi; i += step) sel[static_cast<size_t>(first + i)] = 1;
    }

    // '[' list ']' (members of every group listed) or '{' list '}' (of any).
    void group_list(int open)
    {
        int close = open == '[' ? ']' : '}';
        // Groups are marked first and compared afterwards, so a group listed twice counts once and
        // the order of the list has no effect.
        std::vector<char> listed(static_cast<size_t>(f.ngroups), 0);
        bool trees = !strcmp(f.kind, "trees");
        for (;;) {
            int c = peep();
            if (c == close) {
                gtnb();
                break;
            }
            if (c == ';') errmsg("Unexpected semicolon within brackets");
            if (c == '.' || isdigit(c)) {
                getscope(0, f.ngroups - 1, trees ? "tree group" : "group");
                for (int g = scopis[0]; g <= scopis[1]; ++g) listed[static_cast<size_t>(g)] = 1;
                continue;
            }
            getdastr(close);
            if (!cmdname[0]) errmsg("Must specify name or number for goup");
            std::string word = cmdname;
            bool hit = false;
            for (int g = 0; g < f.ngroups; ++g)
                if (!namediff(word.c_str(), f.group_name(g))) listed[static_cast<size_t>(g)] = 1, hit = true;
            if (!hit && group_typos_allowed())
                for (int g = 0; g < f.ngroups; ++g)
                    if (needwunsch_typo(word.c_str(), f.group_name(g), trees ? "tree-group" : "group"))
                        listed[static_cast<size_t>(g)] = 1, hit = true;
            if (!hit) errmsg("Name", word, trees ? "doesn't match any tree group name" : "doesn't match any group name");
        }
        // '[' starts from true and lets each listed group veto; '{' starts from false and lets
        // each admit. With group 1 holding 2 and 3, and group 2 holding 3 and 4, "[1 2]" selects 3
        // and "{1 2}" selects 2, 3 and 4. Items outside the current range are not looked at.
        for (int i = first; i < first + size; ++i) {
            bool in = open == '[';
            for (int g = 0; g < f.ngroups; ++g) {
                if (!listed[static_cast<size_t>(g)]) continue;
                bool m = f.member(i, g);
                if (open == '[' && !m) in = false;
                if (open == '{' && m) in = true;
            }
            if (in) sel[static_cast<size_t>(i)] = 1;
        }
    }

    // Draws r different items. The candidates come from the whole family, whatever '@' chose, and
    // bytes already set in sel are not consulted: a clause that lists item 0 and then "*5" selects
    // five or six items, as 0 may be drawn too.
    void at_random()
    {
        int r = gtnu();
        bool trees = !strcmp(f.kind, "trees");
        if (f.count > 65535) {
            if (trees) errmsg("To select from more than 65535 trees,\nmust use the version with no-taxon-limit");
            myerr("To select more than 65535 %s,\nmust use the version with no-taxon-limit", f.kind);
        }
        if (r < 0 || r > f.count) {
            if (trees) errmsg("In group definition, \"*\" must be followed by the number of trees to select, 1 -", intvert(f.count));
            errmsg("In group definition, \"*\" must be followed by the number of", f.kind, "to select, 1 -", intvert(f.count));
        }
        std::vector<int> cand;
        // '>' draws from the items outside the group and '<' from its members, so that each item
        // drawn is a real change. '=' draws from all, since it replaces the group.
        for (int i = 0; i < f.count; ++i) {
            bool m = f.member(i, group);
            if (op == '>' ? !m : op == '<' ? m : true) cand.push_back(i);
        }
        int m = static_cast<int>(cand.size());
        // Cannot happen under '=', where every item is a candidate and r is at most f.count; hence
        // the two messages, for '>' and '<'.
        if (m < r) {
            if (op == '>')
                errmsg("Cannot add", intvert(r), f.kind, "at random to group: only", intvert(m), f.kind, "are outside group!");
            errmsg("Cannot remove", intvert(r), f.kind, "at random from group: only", intvert(m), f.kind, "in group!");
        }
        randinit();
        // Shuffles from the end, swapping each candidate with one at or before it, so that the
        // first r are a draw without repeats. The random number must not be negative, or the index
        // would fall outside the list.
        for (int i = m - 1; i > 0; --i) std::swap(cand[static_cast<size_t>(i)], cand[static_cast<size_t>(riduda_rand() % (i + 1))]);
        for (int i = 0; i < r; ++i) sel[static_cast<size_t>(cand[static_cast<size_t>(i)])] = 1;
    }

    // For taxa '@' selects at once. For characters it selects nothing by itself but moves first
    // and size to the block, which numbers, names and bracketed lists in the rest of the clause
    // then refer to. A new clause starts again with all characters.
    void at_reference()
    {
        if (!strcmp(f.kind, "trees")) errmsg("@ can't be used in reference to trees");
        if (!strcmp(f.kind, "taxa")) {
            read_node_taxa([&](int t) { sel[static_cast<size_t>(t)] = 1; });
            return;
        }
        int b = read_block_number();
        block = b;
        int e;
        chars_of_block(b, &first, &e);
        size = e - first;
    }

    // Tries selector words, then exact names, then close ones. A character called len is therefore
    // reached by its number or through ':', which skips the selectors and looks for the text
    // inside the names.
    void word()
    {
        int c = peep();
        if (c && strchr("!&()+-/]|}", c)) myerr("Unxpected %c symbol when reading group", c);
        bool within = c == ':';
        if (within) gtnb();
        getdastr();
        // Copied because a selector can read a further word, as select_by_type does, and that
        // replaces cmdname.
        std::string w = cmdname;
        if (!within && f.selector && f.selector(w, sel.data())) return;
        bool hit = false;
        for (int i = first; i < first + size; ++i) {
            const char* n = f.item_name ? f.item_name(i) : nullptr;
            if (!n) continue;
            if (within ? find_isinstring_all_low(n, w.c_str()) != 0 : !namediff(w.c_str(), n))
                sel[static_cast<size_t>(i)] = 1, hit = true;
        }
        if (!hit && !within && group_typos_allowed())
            for (int i = first; i < first + size; ++i) {
                const char* n = f.item_name ? f.item_name(i) : nullptr;
                if (n && needwunsch_typo(w.c_str(), n, f.one)) sel[static_cast<size_t>(i)] = 1, hit = true;
            }
        if (hit) return;
        if (block) errmsg(w, "doesn't match any name for", f.kind, "in block", intvert(block));
        errmsg(w, "doesn't match any name for", f.kind);
    }

    // The selection a running C script supplies, for taxa or characters.
    const signed char* script_selection() const
    {
        if (!strcmp(f.kind, "taxa") && use_taxlist_from_pico) return taxlist_from_pico;
        if (!strcmp(f.kind, "characters") && use_charlist_from_pico) return charlist_from_pico;
        return nullptr;
    }

    void read_items()
    {
        // A script's selection takes the place of the written items, which are skipped up to the
        // end of the clause. Entries above 0 select.
        if (const signed char* chosen = script_selection()) {
            for (int i = 0; i < f.count; ++i) sel[static_cast<size_t>(i)] = chosen[i] > 0;
            while (!clause_end(peep())) gtnb();
            return;
        }
        for (;;) {
            // The symbol is peeked, so that range and word still find it; for a list, a draw or a
            // reference it is taken off before the reader is called.
            int c = peep();
            if (clause_end(c)) return;
            if (c == '.' || isdigit(c)) range();
            else if (c == '[' || c == '{') {
                gtnb();
                group_list(c);
            } else if (c == '*') {
                gtnb();
                at_random();
            } else if (c == '@') {
                gtnb();
                at_reference();
            } else
                word();
        }
    }

    // Returns the report line of the clause.
    std::string apply()
    {
        // Under '=' the count is of all members afterwards: a group of 1 and 2 set to 2 and 3
        // reports 2 added. With the same selection '>' reports 1 added (item 3) and '<' reports 1
        // removed (item 2).
        int changed = 0;
        for (int i = 0; i < f.count; ++i) {
            bool before = f.member(i, group);
            bool after = op == '=' ? sel[static_cast<size_t>(i)] != 0
                                   : op == '>' ? before || sel[static_cast<size_t>(i)] : before && !sel[static_cast<size_t>(i)];
            // after '=' empties the group, every selected item is a change
            if (op == '=' ? after : after != before) ++changed;
            f.set_member(i, group, after);
        }
        // The group counts as defined even when nothing was selected or '<' removed its last
        // member; the report then shows it as empty.
        f.define(group, true);
        const char* what = op == '<' ? "removed" : "added";
        char line[256];
        if (!strcmp(f.kind, "trees")) snprintf(line, sizeof line, "%s%i: %i tree(s) %s\n", f.line_word, group, changed, what);
        else snprintf(line, sizeof line, "%sgroup %i: %i %s %s\n", f.line_word, group, changed, f.kind, what);
        return line;
    }
};

// The groups a definition touches, as they were: a definition refused part
// way puts them back, so that it changes none of them (members, names,
// definitions), nor the family's own state.
struct kept_groups {
    group_family& f;
    struct one {
        int group;
        std::vector<bool> members;
        std::string name;
        bool defined;
    };
    std::vector<one> groups;
    std::function<void()> restore_state;
    // Set once the last clause has succeeded. Until then, leaving the scope through an error makes
    // the destructor undo the work.
    bool done = false;
    explicit kept_groups(group_family& fam) : f(fam)
    {
        if (f.keep_state) restore_state = f.keep_state();
    }
    // A copy would run the destructor a second time and could put old members back over new ones.
    kept_groups(const kept_groups&) = delete;
    kept_groups& operator=(const kept_groups&) = delete;
    // Before group g changes for the first time.
    void keep(int g)
    {
        // A second clause on the same group must not renew the copy, which would then hold the
        // first clause's changes.
        for (const one& o : groups)
            if (o.group == g) return;
        one o{g, std::vector<bool>(static_cast<size_t>(f.count)), f.group_name(g), f.defined(g)};
        for (int i = 0; i < f.count; ++i) o.members[static_cast<size_t>(i)] = f.member(i, g);
        groups.push_back(std::move(o));
    }
    ~kept_groups()
    {
        if (done) return;
        for (auto o = groups.rbegin(); o != groups.rend(); ++o) {
            for (int i = 0; i < f.count; ++i) f.set_member(i, o->group, o->members[static_cast<size_t>(i)]);
            snprintf(f.group_name(o->group), static_cast<size_t>(f.name_size), "%s", o->name.c_str());
            f.define(o->group, o->defined);
        }
        if (restore_state) restore_state();
    }
};

// Numbers and names of groups for undefining, until ';'.
void read_groups_to_undefine(group_family& f, std::vector<char>& chosen)
{
    bool trees = !strcmp(f.kind, "trees");
    for (;;) {
        int c = peep();
        if (c == ';' || c <= 0) return;
        if (c == '.' || isdigit(c)) {
            getscope(0, f.ngroups - 1, trees ? "tree-group" : "group");
            for (int g = scopis[0]; g <= scopis[1]; ++g) chosen[static_cast<size_t>(g)] = 1;
            continue;
        }
        if (!isalpha(c) && c != '_') myerr("Found allien character (%c) when expecting group name", c);
        getdastr();
        std::string w = cmdname;
        // Names are compared with the first 32 groups at most, while numbers reach every group of
        // the family.
        int named = f.ngroups < 32 ? f.ngroups : 32;
        bool hit = false;
        for (int g = 0; g < named; ++g)
            if (!namediff(w.c_str(), f.group_name(g))) chosen[static_cast<size_t>(g)] = 1, hit = true;
        if (!hit && group_typos_allowed())
            for (int g = 0; g < named; ++g)
                if (needwunsch_typo(w.c_str(), f.group_name(g), trees ? "tree-group" : "group"))
                    chosen[static_cast<size_t>(g)] = 1, hit = true;
        if (!hit) errmsg(trees ? "No tree group named" : "No group named", w);
    }
}

char* taxon_name(int i) { return taxname[i]; }

// Built anew by each command, since count copies nt as it is at that moment. A taxon's memberships
// are bits of one word, bit g for group g, hence the limit of 32: a taxon in groups 0 and 3 holds
// 1 + 8 = 9.
group_family taxon_family()
{
    group_family f;
    f.command = "agroup";
    f.kind = "taxa";
    f.one = "taxon";
    f.line_word = "Taxon ";
    f.ngroups = 32;
    f.count = nt;
    f.item_name = [](int i) -> const char* { return taxon_name(i); };
    f.member = [](int i, int g) { return (taxgroup[i] >> g & 1) != 0; };
    f.set_member = [](int i, int g, bool in) {
        if (in) taxgroup[i] |= 1u << g;
        else taxgroup[i] &= ~(1u << g);
    };
    f.group_name = [](int g) { return taxgroupname[g]; };
    f.name_size = Namesize;
    f.defined = [](int g) { return (taxgroupdef >> g & 1) != 0; };
    f.define = [](int g, bool on) {
        if (on) taxgroupdef |= 1u << g;
        else taxgroupdef &= ~(1u << g);
    };
    f.active = [](int i) { return taxact[i] != 0; };
    return f;
}

bool read_char_selector(const std::string& w, signed char* sel);

// Laid out as for taxa, with a selector added, so that words such as "type" and "len" work in
// xgroup. item_name can give null for a character without a name, and its users must test for
// that.
group_family char_family()
{
    group_family f;
    f.command = "xgroup";
    f.kind = "characters";
    f.one = "character";
    f.line_word = "Character ";
    f.ngroups = 32;
    f.count = nc;
    f.item_name = [](int i) -> const char* { return charnames ? charnames[i] : nullptr; };
    f.member = [](int i, int g) { return (chargroup[i] >> g & 1) != 0; };
    f.set_member = [](int i, int g, bool in) {
        if (in) chargroup[i] |= 1u << g;
        else chargroup[i] &= ~(1u << g);
    };
    f.group_name = [](int g) { return chargroupname[g]; };
    f.name_size = Namesize;
    f.defined = [](int g) { return (chargroupdef >> g & 1) != 0; };
    f.define = [](int g, bool on) {
        if (on) chargroupdef |= 1u << g;
        else chargroupdef &= ~(1u << g);
    };
    f.active = [](int i) { return charcodes[i].active != 0; };
    f.selector = read_char_selector;
    return f;
}

bool is_landmark_char(int c) { return charcodes[c].type == LANDMARK_TYPE; }
bool is_cont_char(int c) { return charcodes[c].cont || charcodes[c].type == CONTINUOUS_TYPE; }

// Gives 0 for other characters without asking the hook, so comparisons with 2 or 3 fail for them.
int landmark_dims(int c)
{
    return is_landmark_char(c) ? landmark_dimension(c) : 0;
}

// Looks at all characters, inactive ones included, unlike the measures in read_char_selector.
void select_by_type(signed char* sel)
{
    if (!gotc('=')) errmsg("String \"type\" must be followed by = symbol");
    getdastr();
    std::string t = cmdname;
    for (char& ch : t) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    // The position in this table is the case number in the switch below: "dna" is entry 8 and case
    // 8. A change of order or a new word must be made in both, and in the 12 of the search loop.
    static const char* types[] = {"1d", "2d", "3d", "land", "add", "nonadd", "sank", "cont", "dna", "prot", "num", "disc"};
    int k = -1;
    for (int i = 0; i < 12 && k < 0; ++i)
        if (t == types[i]) k = i;
    if (k < 0) errmsg("Unidentified string for character type:", cmdname);
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        bool land = is_landmark_char(c), cont = is_cont_char(c);
        bool in = false;
        switch (k) {
        case 0: in = !land; break;
        case 1: in = land && landmark_dims(c) == 2; break;
        case 2: in = land && landmark_dims(c) == 3; break;
        case 3: in = land; break;
        // Step-matrix characters are kept out of both "add" and "nonadd", so that these two and
        // "sank" split the characters without overlap.
        case 4: in = r.additive && !r.sankoff; break;
        case 5: in = !r.additive && !r.sankoff; break;
        case 6: in = r.sankoff; break;
        case 7: in = cont; break;
        case 8: in = r.type == DNA_TYPE; break;
        case 9: in = r.type == PROTEIN_TYPE; break;
        case 10: in = r.type == NUMERIC_TYPE && !cont; break;
        default: in = !land && !cont; break;
        }
        if (in) sel[c] = 1;
    }
}

// An unknown word gives false before any more input is read, so that word() can go on to compare
// it with character names. A known word gives true even when no character fits, and the clause
// goes on without an error.
bool read_char_selector(const std::string& word, signed char* sel)
{
    std::string w = word;
    for (char& ch : w) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    if (w == "type") {
        select_by_type(sel);
        return true;
    }
    int kind = w == "len" ? 0 : w == "homo" ? 1 : w == "score" ? 2 : w == "min" ? 3 : w == "max" ? 4 : -1;
    if (kind < 0) return false;
    // "len", "homo" and "score" depend on a tree, whose number must follow the word. The hook runs
    // before the loop below, which takes steps, contlen and fit from charcodes.
    if (kind <= 2) {
        int t = gtnu();
        group_tree_scores(t, kind == 2);
    }
    int op;
    double a, b;
    if (!read_condition(&op, &a, &b, false, word.c_str()))
        myerr("String \"%s\" must be followed by =, <, >, or ( symbols", word.c_str());
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (!r.active) continue;
        bool cont = is_cont_char(c);
        double v = 0;
        switch (kind) {
        case 0: v = cont ? r.contlen : r.steps; break;
        // The excess over the minimum: 7 steps with a minimum of 2 give 5.
        case 1: v = cont ? r.contlen - r.contmin : r.steps - r.minsteps; break;
        case 2: v = r.fit; break;
        case 3: v = cont ? r.contmin : r.minsteps; break;
        default: v = cont ? r.contmax : r.maxsteps; break;
        }
        if (issatisf(op, a, b, v)) sel[c] = 1;
    }
    return true;
}

// The symbol is peeked, and reportgroups and undefine_groups take '*', '!' or '-' off themselves.
// For taxa a '/' goes on to read_group_definitions, which refuses it.
void taxchar_groups(group_family f)
{
    int c = peep();
    if (c == '!' || c == '*' || c == ';') reportgroups(f, c);
    else if (c == '-') undefine_groups(f);
    else if (c == '/' && !strcmp(f.kind, "characters")) {
        gtnb();
        refuse_words_left();
        set_block_chargroups();
    } else
        read_group_definitions(f);
}

}  // namespace

// Until another function is assigned, "type=2d" takes every landmark character and "type=3d" takes
// none.
int (*landmark_dimension)(int c) = [](int) { return 2; };

// op is a code set by read_condition: '[' stands for <=, ']' for >=, and '(' for a range that
// includes both ends.
int issatisf(int op, double a, double b, double v)
{
    switch (op) {
    case '=': return v == a;
    case '<': return v < a;
    case '>': return v > a;
    case '[': return v <= a;
    case ']': return v >= a;
    case '(': return a <= v && v <= b;
    default: return 0;
    }
}

// "<=4" gives op '[' with a and b both 4; "(7,3)" gives op '(' with a 3 and b 7. When the next
// symbol opens no condition, the result is false, nothing is consumed and the outputs are left
// unset.
bool read_condition(int* op, double* a, double* b, bool trees, const char* word)
{
    int c = peep();
    if (c == '(') {
        gtnb();
        *op = '(';
        *a = gtdouble();
        if (trees && *a < 0) errmsg("Expected number after", word);
        if (!gotc(',')) {
            if (trees) errmsg("Ranges must be separated by comma");
            errmsg("Ranges must be given as two values separated by comma");
        }
        *b = gtdouble();
        if (trees && *b < 0) errmsg("Expected number after", word);
        if (!gotc(')')) {
            if (trees) errmsg("Range must be enclosed in parentheses");
            errmsg("Need closing parenthesis after second value of range");
        }
        // issatisf needs the lower end first.
        if (*a > *b) std::swap(*a, *b);
        return true;
    }
    if (c != '=' && c != '<' && c != '>') return false;
    gtnb();
    *op = c;
    if (c != '=' && peep() == '=') {
        gtnb();
        *op = c == '<' ? '[' : ']';
    }
    *a = gtdouble();
    if (*a < 0) {
        if (trees) errmsg("Expected number after", word);
        errmsg("Expected a number after", word);
    }
    *b = *a;
    return true;
}

// The clauses change the groups as they are read, since a later clause may
// name the groups an earlier one made; an error in any clause puts every group
// (and the family's own state) back as it was, and the reports wait for the
// whole definition.
void read_group_definitions(group_family& f)
{
    kept_groups kept(f);
    std::string report;
    for (;;) {
        int c = peep();
        if (c == ';' || c <= 0) break;
        if (c != '=' && c != '>' && c != '<') errmsg("Must use =, > or <");
        gtnb();
        int g;
        if (f.special_number && peep() == '/') {
            gtnb();
            g = f.special_number();
        } else {
            g = gtnu();
            if (g < 0 || g >= f.ngroups) {
                if (!strcmp(f.kind, "trees"))
                    myerr("Can't define more than %i groups of trees (0-%i)", f.ngroups, f.ngroups - 1);
                myerr("Can't define more than %i groups of %s (0-%i)", f.ngroups, f.kind, f.ngroups - 1);
            }
        }
        // Must come before read_group_name, which writes straight into the group's stored name.
        kept.keep(g);
        read_group_name(f, g);
        clause cl(f, c, g);
        cl.read_items();
        report += cl.apply();
        if (c == '=' && f.after_define) f.after_define(g);
    }
    // Without this line the destructor would undo a definition that succeeded.
    kept.done = true;
    myp("%s", report.c_str());
}

void reportgroups(group_family& f, int form)
{
    // The saved form is itself a command: the command word, one '=' clause for each defined group,
    // and a ';', as read_group_definitions expects them.
    if (form == '*' || form == '!') {
        gtnb();
        spewem(f.command);
        for (int g = 0; g < f.ngroups; ++g) {
            if (!f.defined(g)) continue;
            myp("=%i (%s) ", g, f.group_name(g));
            int number = 0;
            for (int i = 0; i < f.count; ++i) {
                // '*' writes item numbers as they are; '!' numbers the active items afresh and
                // leaves inactive members out. With four items, item 1 inactive and members 0 and
                // 3, '*' writes 0 3 and '!' writes 0 2.
                bool kept = form == '*' || !f.active || f.active(i);
                if (kept && f.member(i, g)) myp("%i ", form == '*' ? i : number);
                if (kept) ++number;
            }
            myp("\n");
        }
        myp("\n;\n");
        return;
    }
    myp("\nGroups of %s:\n\n", f.kind);
    bool any = false;
    for (int g = 0; g < f.ngroups; ++g) {
        if (!f.defined(g)) continue;
        any = true;
        int members = 0;
        for (int i = 0; i < f.count; ++i) members += f.member(i, g);
        myp("    %s (group %i, %i %s):\n", f.group_name(g), g, members, f.kind);
        if (!members) {
            myp("       (empty)\n");
            continue;
        }
        bool named = false;
        // One named item is enough for lines of 5 instead of 10; members without a name then
        // appear as bare numbers among the others.
        for (int i = 0; i < f.count && !named; ++i) named = f.item_name && f.item_name(i);
        int per_line = named ? 5 : 10, on_line = 0, shown = 0;
        for (int i = 0; i < f.count; ++i) {
            if (!f.member(i, g)) continue;
            if (!on_line) joinem("       ");
            const char* n = f.item_name ? f.item_name(i) : nullptr;
            if (n) {
                char buf[256];
                snprintf(buf, sizeof buf, "%s", n);
                joiname(buf);
                myp(" (%i)", i);
            } else
                myp("%4i", i);
            ++shown;
            if (++on_line == per_line || shown == members) {
                myp(shown == members ? "\n" : ",\n");
                on_line = 0;
            } else
                myp(", ");
        }
    }
    if (!any) myp("   none defined!\n");
}

void undefine_groups(group_family& f)
{
    gtnb();
    if (!datatag) errmsg("Can't undefine groups --none defined");
    std::vector<char> chosen(static_cast<size_t>(f.ngroups), 0);
    // The whole list is read, and leftover words are refused, before any group changes, so a wrong
    // name leaves them all as they were.
    read_groups_to_undefine(f, chosen);
    refuse_words_left();
    for (int g = 0; g < f.ngroups; ++g) {
        if (!chosen[static_cast<size_t>(g)]) continue;
        f.define(g, false);
        // Members are cleared as well because the taxon and character tests look at the membership
        // bit alone: a bit left behind would still count in a bracketed list and return with a
        // later '>'.
        for (int i = 0; i < f.count; ++i) f.set_member(i, g, false);
    }
}

void set_block_chargroups()
{
    chargroupdef = 2;
    if (nblocks > 31) warnem("Cannot create so many char. groups (", intvert(nblocks), "blocks present)");
    int group = 0, last_block = 0;
    for (int c = 0; c < nc; ++c) {
        int b = charcodes[c].block;
        // A group starts where the block number changes along the matrix: blocks 1, 1, 2 give
        // groups 1, 1, 2. The limit of 31 keeps the shifts below within a 32-bit word.
        if (b != last_block && group < 31) {
            ++group;
            last_block = b;
            if (blockname && b <= nblocks && blockname[b])
                snprintf(chargroupname[group], static_cast<size_t>(Namesize), "%s", blockname[b]);
            else
                snprintf(chargroupname[group], static_cast<size_t>(Namesize), "Block_%i", b);
            chargroupdef |= 1u << group;
        }
        // Assigned whole, so each character ends up in one group and loses its earlier
        // memberships.
        chargroup[c] = 1u << group;
    }
    spewem(intvert(group), "char. groups defined");
}

void agroupcom()
{
    taxchar_groups(taxon_family());
}

void xgroupcom()
{
    taxchar_groups(char_family());
}
