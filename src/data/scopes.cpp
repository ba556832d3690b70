// Scopes: read_scope turns a scope text into one flag per item; getscope reads
// one range; rdtax reads one taxon reference. Group families (taxa,
// characters, trees, vault trees, hosts) are looked up here; the groups
// themselves are defined by the group commands.
#include "data/scopes.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/typo.h"
#include "shell/util.h"
#include <cctype>
#include <cstring>
#include <string>

namespace {

// Turns the text of a command into flags, ranges or taxon numbers. read_scope looks at the next
// character and hands each piece to a scope_reader, which writes straight into the caller's flags
// and carries the current sign and block from one piece to the next. getscope and rdtax call each
// other's kind of work: a range of taxa may start or end with a name, and rdtax reads group
// numbers in braces through getscope. Results also travel in shared variables: getscope leaves its
// range in scopis, rdtax sets read_multitaxa, taxa_read_count and ladd. Tree groups and trees are
// reached through function pointers with harmless defaults until others are set.
enum family_kind { NO_GROUPS, TAXON_GROUPS, CHAR_GROUPS, TREE_GROUPS, VAULT_GROUPS, HOST_GROUPS };

// The texts are compared exactly. A kind not listed, such as "block", gets NO_GROUPS, and with it
// braces and '@' are refused further on.
family_kind family_of(const char* kind)
{
    if (!strcmp(kind, "taxon")) return TAXON_GROUPS;
    if (!strcmp(kind, "character")) return CHAR_GROUPS;
    if (!strcmp(kind, "tree")) return TREE_GROUPS;
    if (!strcmp(kind, "vault-tree")) return VAULT_GROUPS;
    if (!strcmp(kind, "host")) return HOST_GROUPS;
    return NO_GROUPS;
}

// Taxa, characters and hosts have 32 groups because membership is one bit of a word per item. The
// count for trees comes from the hook, and 0 means that groups cannot be used.
int groups_in(family_kind f)
{
    if (f == TREE_GROUPS || f == VAULT_GROUPS) return scope_tree_groups();
    return f == NO_GROUPS ? 0 : 32;
}

// The name of group g of a family, or null when the family has no names yet.
const char* group_name(family_kind f, int g)
{
    switch (f) {
    case TAXON_GROUPS: return taxgroupname ? taxgroupname[g] : nullptr;
    case CHAR_GROUPS: return chargroupname ? chargroupname[g] : nullptr;
    case TREE_GROUPS:
    // Vault trees share the group names of the trees in memory; only the membership test differs.
    case VAULT_GROUPS: return scope_tree_group_name(g);
    case HOST_GROUPS: return hostgroupname ? hostgroupname[g] : nullptr;
    default: return nullptr;
    }
}

// Bit g of the item's word tells membership, so g must stay below 32 for the bitwise families. A
// table that is null has no members in any group.
bool is_member(family_kind f, int i, int g)
{
    switch (f) {
    case TAXON_GROUPS: return i < nt && taxgroup && ((taxgroup[i] >> g) & 1);
    case CHAR_GROUPS: return chargroup && ((chargroup[i] >> g) & 1);
    case TREE_GROUPS: return scope_in_tree_group(i, g);
    case VAULT_GROUPS: return scope_in_vault_group(i, g);
    case HOST_GROUPS: return hostgroup && ((hostgroup[i] >> g) & 1);
    default: return false;
    }
}

// The test of c comes first because strchr also finds the terminating zero, which would make 0 an
// end.
bool ends_scope(int c) { return c && strchr("&/;<=>\\]", c); }

// Characters that leave the end of a range open after its point.
bool open_end(int c) { return c <= ' ' || strchr("!&()*+-./;<=>@[]{|}", c); }

// time_for_needwun is asked only when typos are admitted at all.
bool scope_typos_allowed() { return admit_typos && time_for_needwun(); }

// A node of a tree given by '@T N', checked like every node reference.
int16_t* tree_and_node(int* node)
{
    int t = gtnu();
    int16_t* tree = scope_tree(t);
    int n = gtnu();
    // The sign is checked before n is used as an index into the tree.
    isneg(n, "node");
    // A negative ancestor marks a node as absent from the tree, except for the root nt, which is
    // accepted whatever its entry holds. With 10 taxa, node 10 passes, while node 12 or taxon 3
    // with a negative entry is refused.
    if (!tree || n >= nodz || (n >= nt && tree[n] < 0 && n != nt) || (n < nt && tree[n] < 0))
        errmsg("No node", intvert(n), "in tree", intvert(t));
    *node = n;
    return tree;
}

// Calls fn for every taxon below node n of the tree (or n itself when a taxon).
template <class F> void taxa_below(const int16_t* tree, int n, F fn)
{
    if (n < nt) {
        fn(n);
        return;
    }
    for (int t = 0; t < nt; ++t) {
        int a = tree[t];
        int guard = 0;
        // Each taxon climbs its ancestors until it meets n. The guard ends the climb after nodz
        // steps, so a loop in the ancestors cannot hang the program.
        while (a >= nt && a < nodz && guard++ < nodz) {
            if (a == n) {
                fn(t);
                break;
            }
            // The root is the last stop, and this test must follow the one for n, or asking for
            // the root itself would find no taxa.
            if (a == nt) break;
            a = tree[a];
        }
    }
}

// The state kept while one scope is read. Typed numbers count from cur_first, not from item 0, and
// flags may be written only from 'from' up to but not including 'to'. named records that something
// was given even when count stays 0, as in a scope that only removes items.
struct scope_reader {
    scope_flags_rec* flags;
    int from, to;
    const char* kind;
    char** names;
    family_kind family;
    int sign = 1, count = 0, named = 0;
    int cur_first, cur_size;              // the current range (a block or all items)
    int block = 0;                        // the block whose range is current, 0 none

    void mark(int i)
    {
        // The old flag keeps an item named twice from being counted twice. For '0.4 - 2' five
        // items are counted, then item 2 turns to -1 and count drops to 4.
        int old = flags[i];
        flags[i] = static_cast<scope_flags_rec>(sign);
        if (!old && sign == 1) ++count;
        if (old && sign == -1) --count;
    }

    [[noreturn]] void no_item(const std::string& value)
    {
        if (block) errmsg("No", kind, value, "in block", intvert(block));
        errmsg("No", kind, value);
    }

    // Checks an offset within the current range, 0 to cur_size - 1, so an empty block refuses
    // every number. A negative n means that no number was typed and gets its own message.
    int number_in_range(int n)
    {
        if (n < 0 || n >= cur_size) {
            if (n < 0) errmsg("Expecting", kind, "number");
            no_item(intvert(n));
        }
        return n;
    }

    // A number of the scope. One run into a sign or a letter is no list:
    // '0-19' is not the range '0.19', and reading it as 0 and -19 would pass
    // unnoticed.
    int scope_number()
    {
        int end;
        int n = gtnu_ended(&end);
        // A negative n passes through, since item takes it as the sign that a name follows. The
        // test for end > 0 keeps negative values away from isalpha.
        if (n >= 0 && (end == '+' || end == '-' || (end > 0 && isalpha(end))))
            errmsg("Unexpected", std::string(1, static_cast<char>(end)), "after", kind, intvert(n),
                   "(ranges are written N.M, items are separated by blanks)");
        return n;
    }

    void range_from(int first)
    {
        int last = first;
        if (peep() == '.') {
            gtnb();
            // gtch shows a blank where one stands, so '3. 7' is the open range from 3 followed by
            // item 7, while '3.7' is one range.
            int c = gtch();
            ungtch();
            if (open_end(c)) last = cur_size - 1;
            else last = number_in_range(scope_number());
        }
        // Ends may come in either order: '7.3' selects the same items as '3.7'.
        if (first > last) std::swap(first, last);
        for (int i = first; i <= last; ++i) mark(cur_first + i);
        named = 1;
    }

    void name_item()
    {
        // Without a table of names only numbers can be read, so a word is an error.
        if (!names) errmsg("Expecting", kind, "number");
        getdastr();
        if (!cmdname[0]) errmsg("Expected a", kind, "name");
        // The word is copied because cmdname is a shared buffer that later reading overwrites.
        std::string word = cmdname;
        bool hit = false;
        // These words come before the host names. 'parent' works only on a slave, and a host
        // outside from..to falls through to the search by name.
        if (family == HOST_GROUPS) {
            int host = -1;
            if (word == "myself") host = myhostnum;
            else if (word == "master") host = 0;
            else if (word == "parent" && iamslave) host = parenthostnum;
            if (host >= from && host < to) {
                flags[host] = static_cast<scope_flags_rec>(sign);
                count = 1;
                return;
            }
        }
        int end = cur_first + cur_size;
        // A leading ':' selects all names that contain the rest, in either case: ':pan' takes both
        // 'Pan_a' and 'Hispania'. A lone ':' matches nothing and ends in the error below.
        if (word[0] == ':') {
            for (int i = cur_first; i < end; ++i)
                if (names[i] && find_isinstring_all_low(names[i], word.c_str() + 1)) {
                    flags[i] = static_cast<scope_flags_rec>(sign);
                    hit = true;
                }
        } else {
            // The search does not stop at the first hit, so every name that namediff accepts is
            // flagged.
            for (int i = cur_first; i < end; ++i)
                if (names[i] && !namediff(word.c_str(), names[i])) {
                    flags[i] = static_cast<scope_flags_rec>(sign);
                    hit = true;
                }
            // Typos are tried only when no name matched, and may also select several items.
            if (!hit && scope_typos_allowed())
                for (int i = cur_first; i < end; ++i)
                    if (names[i] && needwunsch_typo(word.c_str(), names[i], kind)) {
                        flags[i] = static_cast<scope_flags_rec>(sign);
                        hit = true;
                    }
        }
        if (!hit) no_item("named " + word);
        // After a name count is just a mark that something was selected, not a tally of the flags.
        count = 1;
    }

    void item(int c)
    {
        if (c == '.') {
            gtnb();
            int next = gtch();
            ungtch();
            // '.5' runs from 0 to 5 and '.' alone covers the current range. In an empty block last
            // becomes -1 and nothing is marked.
            int last = open_end(next) ? cur_size - 1 : number_in_range(scope_number());
            for (int i = 0; i <= last; ++i) mark(cur_first + i);
            named = 1;
            return;
        }
        int n = scope_number();
        if (n < 0) {
            name_item();
            return;
        }
        range_from(number_in_range(n));
    }

    // For taxa '@T N' flags the taxa below a node at once. For characters '@' flags nothing: it
    // only changes the range that the items after it refer to.
    void at_reference()
    {
        if (family != TAXON_GROUPS && family != CHAR_GROUPS)
            errmsg("@ can be used only in reference to taxa or characters");
        if (family == TAXON_GROUPS) {
            int node;
            int16_t* tree = tree_and_node(&node);
            bool any = false;
            taxa_below(tree, node, [&](int t) {
                // A tree may hold taxa outside the requested range, and flags must not be written
                // there.
                if (t >= from && t < to) {
                    flags[t] = static_cast<scope_flags_rec>(sign);
                    any = true;
                }
            });
            if (any) count = 1;
            return;
        }
        int b = read_block_number();
        block = b;
        cur_first = from;
        cur_size = to - from;
        // Block 0 goes back to the whole range, as set just above.
        if (!b) return;
        // The characters of a block are taken as one unbroken run. If block 2 holds characters 40
        // to 69, '@2 5' flags 45 and '@2 .' flags 40 to 69. A block with no characters in the
        // range gets size 0.
        int first = from;
        while (first < to && charcodes[first].block != b) ++first;
        int end = first;
        while (end < to && charcodes[end].block == b) ++end;
        cur_first = first;
        cur_size = end - first;
    }

    // Reads groups up to the closing brace; at least one is read before the brace is looked for.
    // Groups may overlap, since flagging an item again changes nothing.
    void group_list()
    {
        int ngroups = groups_in(family);
        if (!ngroups) errmsg("No", kind, "groups can be used");
        bool trees = family == TREE_GROUPS || family == VAULT_GROUPS;
        for (;;) {
            int c = peep();
            if (c == '.' || isdigit(c)) {
                // getscope leaves the range in scopis: '{0.2}' goes through groups 0, 1 and 2.
                getscope(0, ngroups - 1, trees ? "tree-group" : "group");
                for (int g = scopis[0]; g <= scopis[1]; ++g)
                    for (int i = cur_first; i < cur_first + cur_size; ++i)
                        if (is_member(family, i, g)) flags[i] = static_cast<scope_flags_rec>(sign);
            } else {
                take_named_groups(
                    ngroups, [&](int g) { return group_name(family, g); }, kind, trees ? "tree-group" : kind,
                    [&](int g) {
                        for (int i = from; i < to; ++i)
                            if (is_member(family, i, g)) flags[i] = static_cast<scope_flags_rec>(sign);
                    });
            }
            if (braces_closed()) {
                // Groups do not touch count, so named alone tells that the scope was given, even
                // if the groups are empty.
                named = 1;
                return;
            }
        }
    }
};

// A selection made by a script replaces the typed scope; null means that the text is to be read.
// Trees and vault trees share one list.
const signed char* script_selection(family_kind f)
{
    if ((f == TREE_GROUPS || f == VAULT_GROUPS) && use_treelist_from_pico) return treelist_from_pico;
    if (f == TAXON_GROUPS && use_taxlist_from_pico) return taxlist_from_pico;
    if (f == CHAR_GROUPS && use_charlist_from_pico) return charlist_from_pico;
    return nullptr;
}

}  // namespace

// The defaults let scopes work before the tree store sets its own functions: there are no tree
// groups, and asking for a tree is an error. The pointers are called without a test, so they must
// never be set to null.
int (*scope_tree_groups)() = [] { return 0; };
const char* (*scope_tree_group_name)(int g) = [](int) { return static_cast<const char*>(nullptr); };
bool (*scope_in_tree_group)(int tree, int g) = [](int, int) { return false; };
bool (*scope_in_vault_group)(int tree, int g) = [](int, int) { return false; };
int16_t* (*scope_tree)(int t) = [](int) -> int16_t* { errmsg("Tree(s) are required"); };

void take_named_groups(int ngroups, const std::function<const char*(int)>& name, const char* kind,
                       const char* typo_kind, const std::function<void(int)>& take)
{
    getdastr();
    if (!cmdname[0]) errmsg("Found allien character within brackets");
    std::string word = cmdname;
    bool hit = false;
    // All groups with the name are taken, not just the first, so take may run several times.
    for (int g = ngroups - 1; g >= 0; --g) {
        const char* n = name(g);
        if (n && !namediff(word.c_str(), n)) {
            take(g);
            hit = true;
        }
    }
    if (!hit && scope_typos_allowed())
        for (int g = 0; g < ngroups; ++g) {
            const char* n = name(g);
            if (n && needwunsch_typo(word.c_str(), n, typo_kind)) {
                take(g);
                hit = true;
            }
        }
    if (!hit) errmsg("No", kind, "group named", word);
}

int read_block_number() { return read_block_number(blockname); }

// Tries a number first and a name only when none is found. Unlike group names, the first block
// that fits is taken.
int read_block_number(char* const* names)
{
    int b = gtnu();
    if (b < 0) {
        if (!names || !rdfilename()) errmsg("Must give a block number ( 0 -", intvert(nblocks), "after @");
        std::string word = cmdname;
        // Block numbers run from 0 to nblocks inclusive, so names must have nblocks + 1 entries.
        for (int i = 0; i <= nblocks && b < 0; ++i)
            if (names[i] && !namediff(word.c_str(), names[i])) b = i;
        if (b < 0 && scope_typos_allowed())
            for (int i = 0; i <= nblocks && b < 0; ++i)
                if (names[i] && needwunsch_typo(word.c_str(), names[i], "block")) b = i;
        if (b < 0) errmsg("No block named", word);
    }
    if (b > nblocks) errmsg("Only valid blocks are 0 -", intvert(nblocks));
    return b;
}

// A character other than '}' stays unread, and the caller goes on with the next group from there.
bool braces_closed()
{
    int c = peep();
    if (c == ';') errmsg("Unexpected semicolon within brackets");
    if (c != '}') return false;
    gtnb();
    return true;
}

// Returns 0 only when the text selected nothing, so callers can tell an empty scope; after names
// or groups a nonzero result is not the number of items. The character that ends the scope is left
// for the caller.
int read_scope(scope_flags_rec* flags, int from, int to, const char* kind, char** names, int also_ends)
{
    family_kind family = family_of(kind);
    // A script's selection is copied by item number and no input is read.
    if (const signed char* chosen = script_selection(family)) {
        for (int i = from; i < to; ++i) flags[i] = chosen[i];
        return 1;
    }
    for (int i = from; i < to; ++i) flags[i] = 0;
    // The values follow the order of the members of scope_reader, so a new member there needs its
    // place here too.
    scope_reader r{flags, from, to, kind, names, family, 1, 0, 0, from, to - from, 0};
    for (;;) {
        int c = peep();
        if (ends_scope(c) || (also_ends && c == also_ends)) return r.count ? r.count : r.named;
        if (c == '+' || c == '-') {
            gtnb();
            // The sign holds until the next one: '0.9 - 3 4' removes both 3 and 4, and a '+' is
            // needed to add again.
            r.sign = c == '+' ? 1 : -1;
        } else if (c == '@') {
            gtnb();
            r.at_reference();
        } else if (c == '{' && strcmp(kind, "block")) {
            gtnb();
            r.group_list();
        } else {
            r.item(c);
        }
    }
}

// Reads one range with both ends within lo..hi and leaves it in scopis. '3' gives 3 to 3, '3.'
// runs to hi, '.7' starts at lo and '.' covers everything.
void getscope(int lo, int hi, const char* kind)
{
    bool taxa = !strcmp(kind, "taxon");
    int first, last;
    bool given = true;
    int c = gtch();
    if (c == '.') {
        first = lo;
        given = false;
    } else if (taxa && !isdigit(c)) {
        // rdtax puts the character just read back by itself, so there is no ungtch here as in the
        // branch for numbers.
        first = rdtax();
    } else {
        ungtch();
        first = gtnu();
    }
    c = gtch();
    if (given && c != '.') {
        ungtch();
        last = first;
    } else {
        // When the range began with '.', the character read above is already part of what follows
        // and is put back.
        if (!given) ungtch();
        int d = peep();
        if (!isalnum(d)) last = hi;
        else if (isdigit(d) || !taxa) last = gtnu();
        else {
            // One character is read because rdtax begins by putting one back.
            gtnb();
            last = rdtax();
        }
    }
    // The ends are put in order before the checks, so each is compared with both limits.
    chigra(&first, &last);
    if (first < lo || first > hi) errmsg("Error in scope:", kind, intvert(first), "?");
    if (last < lo || last > hi) errmsg("Error in scope:", kind, intvert(last), "?");
    scopis[0] = first;
    scopis[1] = last;
}

void read_node_taxa(const std::function<void(int)>& fn)
{
    int node;
    int16_t* tree = tree_and_node(&node);
    taxa_below(tree, node, fn);
}

// ladd holds one mark per taxon and may be null, in which case no marks are kept. rdtax clears it
// only for the forms that can name several taxa.
static void clear_ladd()
{
    if (ladd)
        for (int t = 0; t < nt; ++t) ladd[t] = 0;
}

static void mark_ladd(int t)
{
    if (ladd) ladd[t] = 1;
}

// The test for c > 0 keeps isalnum from negative values and strchr from matching its terminating
// zero.
static bool name_char(int c) { return c > 0 && (isalnum(c) || strchr(".:?@_", c)); }

std::string tree_name_text(const char* name, size_t len)
{
    // rdtax would read a leading digit as a number, '@' as a node and a trailing '...' as a
    // pattern, so such names need quotes. An empty name is written as two quotes.
    bool plain = len > 0 && !isdigit(static_cast<unsigned char>(name[0])) && name[0] != '@' &&
                 !(len >= 3 && !strncmp(name + len - 3, "...", 3));
    // ':' forces quotes wherever it stands, although name_char accepts it.
    for (size_t i = 0; i < len && plain; ++i) plain = name[i] != ':' && name_char(static_cast<unsigned char>(name[i]));
    if (plain) return std::string(name, len);
    std::string quoted = "'";
    for (size_t i = 0; i < len; ++i) {
        // The name d'or becomes 'd''or'.
        if (name[i] == '\'') quoted += '\'';
        quoted += name[i];
    }
    return quoted + "'";
}

// Returns a taxon number, or -1 when no name is found, and sets read_multitaxa above 0 when the
// reference stands for several taxa. Callers must have read one character already, which is put
// back first.
int rdtax()
{
    ungtch();
    int c = peep();
    ++taxa_read_count;
    read_multitaxa = 0;
    if (isdigit(c)) {
        int n = gtnu();
        if (n >= nt) errmsg("Error: no taxon", intvert(n));
        return n;
    }
    if (c == '@') {
        gtnb();
        // The reference was counted as one taxon on entry; that is taken back, since each taxon
        // below the node is counted by itself.
        --taxa_read_count;
        int node;
        int16_t* tree = tree_and_node(&node);
        clear_ladd();
        int result = 0;
        taxa_below(tree, node, [&](int t) {
            mark_ladd(t);
            ++read_multitaxa;
            ++taxa_read_count;
            result = t;
        });
        // One taxon is a plain reference, so a nonzero value means several.
        if (read_multitaxa == 1) read_multitaxa = 0;
        return result;
    }
    if (c == '{') {
        gtnb();
        // Braces count as several taxa whatever the groups hold. The 0 returned below is then no
        // taxon number; the answer is in ladd.
        read_multitaxa = 2;
        --taxa_read_count;
        clear_ladd();
        auto take = [](int g) {
            for (int t = 0; t < nt; ++t)
                if (taxgroup && ((taxgroup[t] >> g) & 1)) {
                    mark_ladd(t);
                    ++taxa_read_count;
                }
        };
        for (;;) {
            int d = peep();
            if (d == '.' || isdigit(d)) {
                getscope(0, 31, "group");
                for (int g = scopis[0]; g <= scopis[1]; ++g) take(g);
            } else {
                take_named_groups(
                    32, [](int g) -> const char* { return taxgroupname ? taxgroupname[g] : nullptr; }, "taxon", "taxon",
                    take);
            }
            if (braces_closed()) return 0;
        }
    }
    char name[256];
    int len = 0;
    // Leaves room for the terminating zero both in name and in a name of Namesize bytes: with
    // Namesize 32 at most 31 characters are kept.
    int limit = Namesize - 1 < 255 ? Namesize - 1 : 255;
    // Within quotes ':' and '...' lose their special meaning and are part of the name.
    bool quoted = gtnb() == '\'';
    if (quoted) {
        len = read_quoted_name(name, limit + 1);
    } else {
        ungtch();
        for (;;) {
            int d = gtch();
            if (!name_char(d) || len >= limit) {
                ungtch();
                break;
            }
            name[len++] = static_cast<char>(d);
        }
        name[len] = 0;
    }
    // No error is raised here. In getscope with lo at 0 the -1 fails the range check.
    if (!len) return -1;
    int result = -1;
    auto take = [&](int t) {
        // The first taxon that matches is returned, the others show only in ladd and
        // read_multitaxa.
        if (result < 0) result = t;
        mark_ladd(t);
        ++read_multitaxa;
    };
    if (name[0] == ':' && !quoted) {
        clear_ladd();
        for (int t = 0; t < nt; ++t)
            if (find_isinstring_all_low(taxname[t], name + 1)) take(t);
        if (result < 0) errmsg("No name contains", name + 1);
    } else {
        // 'Pan...' is cut to 'Pan' and takes every taxon that namediff accepts for it, instead of
        // stopping at the first.
        bool all = !quoted && len >= 3 && !strcmp(name + len - 3, "...");
        if (all) {
            name[len - 3] = 0;
            clear_ladd();
        } else {
            // A whole name stands for its own taxon before any it begins.
            for (int t = 0; t < nt && result < 0; ++t)
                if (!strcmp(name, taxname[t])) take(t);
        }
        // Without '...' the search ends at the first hit, and is skipped when the exact comparison
        // already found one.
        for (int t = 0; t < nt && (all || result < 0); ++t)
            if (!namediff(name, taxname[t])) take(t);
        if (result < 0 && scope_typos_allowed())
            for (int t = 0; t < nt && (all || result < 0); ++t)
                if (needwunsch_typo(name, taxname[t], "taxon")) take(t);
        if (result < 0) errmsg("Unidentified taxon name:", name);
        if (!all) read_multitaxa = 0;
    }
    if (read_multitaxa == 1) read_multitaxa = 0;
    return result;
}

// Tells whether b begins with a, ignoring case. If b is shorter, its terminating zero differs from
// the letter in a and ends the loop, so nothing past b is read. An empty a always fits.
int namtrun(const char* a, const char* b)
{
    for (; *a; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return 0;
    return 1;
}

int find_isinstring_all_low(const char* text, const char* part)
{
    // namtrun accepts an empty part everywhere, so it is refused here; otherwise a lone ':' would
    // select every name.
    if (!*part) return 0;
    for (; *text; ++text)
        if (namtrun(part, text)) return 1;
    return 0;
}

void chigra(int* a, int* b)
{
    if (*a > *b) {
        int t = *a;
        *a = *b;
        *b = t;
    }
}
