// Character codes: "ccode" sets activity, additivity, step-matrix use, weight
// and extra steps of chosen characters, or shows them; "ckeep" takes the
// snapshot that "ccode !" restores. The ccode text written here also follows
// saved matrices.
#include "data/ccode.h"
#include "data/blocks.h"
#include "data/data.h"
#include "data/scorebound.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "data/scopes.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/typo.h"
#include "shell/util.h"
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

// Reads a character-code command as a run of option signs and character lists. Each list notes its
// characters with the options in force at that point, and after the closing ';' carry_out tries
// the changes on copies before it applies them; if no character was noted, the options become a
// question that show_codes answers. Apart from this, store_ccode saves all codes and the
// non-default step matrices, and reset_ccode puts them back. Both go through the characters in
// increasing order, which lets one running index match matrices to characters.
void cantchangesankoffstatus()
{
    errmsg("P-VUK: when running sectors, the sankoff status of the characters cannot change");
}

// The costs of the snapshot: the characters whose matrices are not the
// default ones, in increasing order, each with a copy of its matrix. Room is
// taken with the data when the snapshot is taken as a data set is built, and
// later at the high end as part of the data's own memory.
static void keep_cost_room(int count)
{
    // The room only grows. Old contents are not carried over to a new block, which is fine because
    // store_ccode refills the lists right after this call.
    if (count <= kept_cost_room) return;
    uint64_t cells = static_cast<uint64_t>(maxstate) * static_cast<uint64_t>(maxstate);
    // The list of character numbers is rounded up to a multiple of 8 bytes so that the matrices
    // after it start aligned: 3 characters take 12 bytes, rounded to 16.
    uint64_t list = (static_cast<uint64_t>(count) * sizeof(int32_t) + 7) & ~7ull;
    uint64_t bytes = list + static_cast<uint64_t>(count) * cells * sizeof(int16_t);
    // The size is worked out in 64 bits and tested before it is narrowed to the 32 bits the
    // allocators are given.
    if (bytes > 0xfffffff0ull) out_of_ram();
    char* block;
    if (!datonlytag) {
        block = static_cast<char*>(loram(static_cast<uint32_t>(bytes)));
    } else {
        block = static_cast<char*>(hiram_under_lock(&datonlytag, static_cast<uint32_t>(bytes)));
        // the buffers of optimization and searches are made again when needed
        if (!block && !doing_a_search && !ss_recurse_level && (opttag || schtag)) {
            wipetag(&opttag);
            wipetag(&schtag);
            block = static_cast<char*>(hiram_under_lock(&datonlytag, static_cast<uint32_t>(bytes)));
        }
        if (!block) out_of_ram();
    }
    // Both arrays share one block: character numbers first, matrices behind them.
    kept_cost_chars = reinterpret_cast<int32_t*>(block);
    kept_cost_cells = reinterpret_cast<int16_t*>(block + list);
    kept_cost_room = count;
}

static int16_t* kept_matrix(int i)
{
    // Matrices lie one after another, each maxstate * maxstate cells. The product is formed in 64
    // bits so that it can't overflow an int.
    return kept_cost_cells + static_cast<uint64_t>(i) * static_cast<uint64_t>(maxstate) * static_cast<uint64_t>(maxstate);
}

// Characters whose costs the snapshot keeps: those of discrete characters
// (continuous ones keep theirs as they are), when they differ from the default.
static bool costs_kept(const charcode_rec& r) { return !r.cont && r.costs && !has_default_costs(r.costs); }

void store_ccode()
{
    // The matrices are counted in a first pass because their room must be there before any is
    // copied.
    int count = 0;
    if (allow_sankoff)
        for (int c = 0; c < nc; ++c) {
            // Looks for a stop signal once every 65536 characters, as comparing matrices can take
            // long on large data.
            if (!(c & 0xffff)) take_stop_signal();
            count += costs_kept(charcodes[c]);
        }
    keep_cost_room(count);
    kept_cost_count = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        // Filled by position, so this order must match the fields of kept_ccode_rec.
        oldccodes[c] = {r.weight, r.extra, r.active, r.additive, r.sankoff, r.cstree, r.ancfixed};
        if (!count || !costs_kept(r)) continue;
        int16_t* copy = kept_matrix(kept_cost_count);
        // Copied row by row: costs is reached through row pointers, while the copy is one
        // continuous stretch.
        for (int a = 0; a < maxstate; ++a) memcpy(copy + a * maxstate, r.costs[a], sizeof(int16_t) * maxstate);
        kept_cost_chars[kept_cost_count++] = c;
    }
}

void ckeepcom()
{
    refuse_words_left();
    store_ccode();
}

void reset_ccode()
{
    nodaterror("resetting ccode");
    notinjak();
    ccodetag = 0;
    wipetag(&schtag);
    wipetag(&opttag);
    // Index into the kept matrices. It moves on only when a character matches, which works because
    // store_ccode wrote them in increasing order.
    int next = 0;
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        const kept_ccode_rec& k = oldccodes[c];
        r.active = k.active;
        r.additive = k.additive;
        r.sankoff = k.sankoff;
        r.weight = k.weight;
        r.extra = k.extra;
        r.cstree = k.cstree;
        r.ancfixed = k.ancfixed;
        r.recompute = 1;
        if (r.cont || !allow_sankoff || !r.costs) continue;
        if (next < kept_cost_count && kept_cost_chars[next] == c) {
            const int16_t* copy = kept_matrix(next++);
            for (int a = 0; a < maxstate; ++a) memcpy(r.costs[a], copy + a * maxstate, sizeof(int16_t) * maxstate);
        } else {
            // A character with no kept matrix had the default costs when the snapshot was taken,
            // so it gets those again.
            default_costs(r.costs);
        }
    }
    set_charcodes();
}

void display_charcodes()
{
    spewem("\nCcode");
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        char code[64];
        // Step-matrix use is shown first, since a character with '(' may also have its additive
        // flag set.
        char first = r.sankoff ? '(' : r.additive ? '+' : '-';
        int n = snprintf(code, sizeof code, "   %c%c/%-2i", first, r.active ? '[' : ']', r.weight);
        // Appended at offset n, over the terminating null of the first part.
        if (table_fits()) snprintf(code + n, sizeof code - static_cast<size_t>(n), "=%-2i", r.extra);
        joinem(code, " ", wintvert(-6, c));
        if (c % 5 == 4) newln();
    }
    spewem(";");
}

namespace {

// The codes one character takes from the options in force when a list named it.
struct ccode_change {
    int c;
    int activity, additivity, sankoff, weight, extra;
    bool from_script;
};

// Changes nothing but the record it is given, so carry_out can run it on copies first and on the
// real records later.
void apply_change(charcode_rec& r, const ccode_change& x)
{
    if (x.activity > 0) {
        if (x.from_script && !r.active) r.recompute = 1;
        r.active = 1;
    } else if (x.activity < 0) {
        r.active = 0;
    }
    if (x.extra >= 0) r.extra = x.extra;
    if (x.weight >= 0) r.weight = x.weight;
    // Activity, weight and extra steps have been set by now; what follows is skipped for
    // continuous characters, and for landmarks unless the change comes from a script.
    bool changeable = x.from_script ? !r.cont : !r.cont && r.type != LANDMARK_TYPE;
    if (!changeable) return;
    // Either choice of additivity also ends step-matrix use, and recompute is set only when the
    // record really changes.
    if (x.additivity > 0) {
        if (!r.additive || r.sankoff) r.recompute = 1;
        r.additive = 1;
        r.sankoff = 0;
    } else if (x.additivity < 0) {
        if (r.additive || r.sankoff) r.recompute = 1;
        r.additive = r.sankoff = 0;
    }
    if (x.sankoff < 0 && r.sankoff) {
        r.sankoff = 0;
        r.recompute = 1;
    } else if (x.sankoff > 0 && !r.sankoff) {
        r.sankoff = 1;
        r.recompute = 1;
    }
}

// The options of one "ccode" command. The characters each list names are
// noted with the options in force, and changed only once the whole command
// has been read: a command refused part way changes nothing.
struct ccode_options {
    // Signs in force while the command is read: 0 not given, positive on, negative off.
    int activity = 0, additivity = 0, sankoff = 0;
    int weight = -1, extra = -1;
    int offset = 0, top = 0;              // characters of the selected block: offset .. top-1
    bool empty_block = false;
    int level = 0;                        // 0 nothing changed, 1 codes, 2 additivity or step matrices
    std::vector<ccode_change> changes;

    void note(int c, bool from_script)
    {
        if (level < 1) level = 1;
        if (additivity || sankoff) level = 2;
        // Stores a copy of the options, so later signs don't reach back: "/3 5 /2 6" gives
        // character 5 weight 3 and character 6 weight 2.
        changes.push_back({c, activity, additivity, sankoff, weight, extra, from_script});
    }

    void carry_out() const
    {
        // a slave running a sector refuses a change of step-matrix use before any change
        if (slave_running_a_sector) {
            std::vector<charcode_rec> trial(charcodes, charcodes + nc);
            for (const ccode_change& x : changes) {
                charcode_rec& r = trial[static_cast<size_t>(x.c)];
                unsigned char was_sankoff = r.sankoff;
                apply_change(r, x);
                // Tested after each single change, so switching step matrices on and back off
                // within one command is refused too.
                if (r.sankoff != was_sankoff) cantchangesankoffstatus();
            }
        }
        // weights, activity and additivity that could take a score past the
        // range counted are refused before any change
        std::unordered_map<int, charcode_rec> trial;
        for (const ccode_change& x : changes) {
            // The present record is copied the first time a character turns up; later changes to
            // it build on that copy, just as they will on the real one.
            auto it = trial.try_emplace(x.c, charcodes[x.c]).first;
            apply_change(it->second, x);
        }
        // The bound is checked over the codes as they would be: the trial record where there is
        // one, otherwise the present one.
        check_score_bound([&](int c) -> const charcode_rec& {
            auto it = trial.find(c);
            return it == trial.end() ? charcodes[c] : it->second;
        });
        for (const ccode_change& x : changes) apply_change(charcodes[x.c], x);
    }

    void select_block()
    {
        int b = read_block_number();
        empty_block = false;
        // For block 0 this sets the whole range of characters again.
        chars_of_block(b, &offset, &top);
        if (!b) return;
        empty_block = offset == top;
    }

    void scope()
    {
        // Numbers are relative to the selected block: if it begins at character 40, "3" means
        // character 43. An empty block gives an upper limit of -1.
        getscope(0, empty_block ? -1 : top - offset, "character");
        for (int i = scopis[0]; i <= scopis[1] && offset + i < top; ++i) note(offset + i, false);
    }

    void group_list()
    {
        char* mark = losegis();
        // Collects the union of the groups, so a character that is in several of them is noted
        // only once.
        unsigned char* chosen = zlo_alloc<unsigned char>(static_cast<uint32_t>(nc));
        bool any = false;
        auto take = [&](int g) {
            for (int c = 0; c < nc; ++c)
                if ((chargroup[c] >> g) & 1) {
                    chosen[c] = 1;
                    any = true;
                }
        };
        for (;;) {
            int c = peep();
            if (c == '.' || isdigit(c)) {
                getscope(0, 31, "group");
                uint32_t bits = 0;
                // One bit for each group: groups 2 to 4 give 4 + 8 + 16 = 28, and a character
                // belongs if it shares any bit with that.
                for (int g = scopis[0]; g <= scopis[1]; ++g) bits |= 1u << g;
                for (int ch = 0; ch < nc; ++ch)
                    if (chargroup[ch] & bits) {
                        chosen[ch] = 1;
                        any = true;
                    }
            } else {
                take_named_groups(
                    32, [](int g) -> const char* { return chargroupname[g]; }, "character", "char-group", take);
            }
            if (braces_closed()) break;
        }
        if (any)
            for (int ch = 0; ch < nc; ++ch)
                if (chosen[ch]) note(ch, false);
        loset(mark);
    }

    void script_selection()
    {
        if (!use_charlist_from_pico || !charlist_from_pico) return;
        for (int c = 0; c < nc; ++c)
            if (charlist_from_pico[c]) note(c, true);
    }

    bool shows_nothing() const { return !activity && !additivity && !sankoff && weight < 0 && extra < 0; }
};

void show_codes(const ccode_options& o)
{
    if (o.shows_nothing()) {
        display_charcodes();
        return;
    }
    char* mark = losegis();
    int* values = lo_alloc<int>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    ischartable = 1;
    if (o.activity || o.additivity || o.sankoff) {
        std::string words;
        auto add = [&](const char* w) {
            if (!words.empty()) words += ", ";
            words += w;
        };
        if (o.additivity) add(o.additivity > 0 ? "additive" : "nonadditive");
        if (o.activity) add(o.activity > 0 ? "active" : "inactive");
        if (o.sankoff) add(o.sankoff > 0 ? "Sankoff" : "non-Sankoff");
        joinem("Characters: ", words);
        newln();
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            bool ok = true;
            // The conditions add up: "+ [" shows the characters that are both additive and active.
            if (o.additivity) ok = ok && (r.additive != 0) == (o.additivity > 0);
            if (o.activity) ok = ok && (r.active != 0) == (o.activity > 0);
            if (o.sankoff) ok = ok && (r.sankoff != 0) == (o.sankoff > 0);
            // Each character gets one of two codes for the table, -5 when it meets all the options
            // given and -4 when it does not.
            values[c] = ok ? -5 : -4;
        }
        strcpy(tabletitle, " ");
        printable(0, nc, values);
    }
    if (o.weight >= 0) {
        for (int c = 0; c < nc; ++c) values[c] = charcodes[c].weight;
        strcpy(tabletitle, "Character weights");
        printable(0, nc, values);
    }
    if (o.extra >= 0) {
        for (int c = 0; c < nc; ++c) values[c] = charcodes[c].type == LANDMARK_TYPE ? -1 : charcodes[c].extra;
        strcpy(tabletitle, "Internal (=extra) steps");
        printable(0, nc, values);
    }
    loset(mark);
}

// A number right after '/' or '=', or -1 when no digit follows at once.
int number_after_sign()
{
    // Looks at the very next character without skipping blanks. "/5" is therefore weight 5, while
    // "/ 5" is a bare '/', weight 1, followed by character 5.
    int c = gtch();
    ungtch();
    return isdigit(c) ? gtnu() : -1;
}

}  // namespace

void ccodecom()
{
    notime();
    if (peep() == '!') {
        // Reads the '!' so that refuse_words_left sees only what comes after it.
        gtnb();
        refuse_words_left();
        reset_ccode();
        return;
    }
    ccode_options o;
    o.top = nc;
    for (;;) {
        int c = gtnb();
        if (c == ';') {
            // The ';' is put back, not used up here.
            ungtch();
            break;
        }
        switch (c) {
        // Additivity and step-matrix use exclude each other as options, so each of these signs
        // clears the other setting.
        case '+': o.additivity = 1; o.sankoff = 0; break;
        case '-': o.additivity = -1; o.sankoff = 0; break;
        case '(':
            if (!allow_sankoff) errmsg("Sankoff characters have been disabled (use \"cost >;\" to enable)");
            o.sankoff = 1;
            o.additivity = 0;
            break;
        case ')': o.sankoff = -1; o.additivity = 0; break;
        case '[': o.activity = 1; break;
        case ']': o.activity = -1; break;
        case '/': {
            int n = number_after_sign();
            if (n < 0) n = 1;
            // The weight must be 1 to 1000; 0 is refused, not taken as switching the character
            // off.
            if (n == 0 || n > 1000) errmsg("Error in ccode: can't give weight", intvert(n));
            o.weight = n;
            break;
        }
        case '=': {
            int n = number_after_sign();
            if (n < 0) n = 0;
            if (n > 100) errmsg("Internal steps can be set to a maximum of 100");
            o.extra = n;
            break;
        }
        case '*':
            o.activity = o.additivity = o.sankoff = 0;
            o.weight = -1;
            break;
        case '@': o.select_block(); break;
        case '{': o.group_list(); break;
        default:
            if (c == '.' || isdigit(c)) {
                // Puts the first character back so that the scope reader sees the whole number.
                ungtch();
                o.scope();
                break;
            }
            errmsg("Error in ccode: illegal character found");
        }
        // Done just before the end of the command, so the script's characters take the options in
        // force at that point.
        if (peep() == ';') o.script_selection();
    }
    if (!o.level) {
        show_codes(o);
        return;
    }
    // Comes before the buffers are wiped, so a refused command leaves them in place too.
    o.carry_out();
    wipetag(&schtag);
    wipetag(&opttag);
    ccodetag = 0;
    set_charcodes();
    if (o.level == 2) defined_ref = xcomp_defined_ref = 0;
    // Codes set while the data file itself is being read become part of the snapshot, so "ccode !"
    // returns to them.
    if (!strcmp(giveme_curproc_name(), dataname)) store_ccode();
}
