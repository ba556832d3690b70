// Costs of step-matrix (Sankoff) characters: "costs" reads, shows and saves
// them, "smatrix" keeps the library of 32 named step matrices and bans
// unobserved states, "fillsank" switches the completion of polymorphic
// cells. The triangle-inequality repair runs from set_charcodes. Minimum
// steps live in sankmin.cpp, character-state trees in cstree.cpp.
#include "data/costs.h"
#include "data/hierarchy.h"
#include "data/data.h"
#include "data/longline.h"
#include "data/scorebound.h"
#include "data/symbols.h"
#include "shell/arena.h"
#include "shell/bodies.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "data/scopes.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Costs of a character or a matrix changed: every derived value and every
// buffer built on them is out of date.
static void costs_changed()
{
    wipetag(&schtag);
    wipetag(&opttag);
    ccodetag = 0;
}

static void need_sankoff()
{
    if (!allow_sankoff) errmsg("Sankoff costs have been disabled (use \"cost >;\" to enable)");
}

void costerr(int ch)
{
    if (!ch) errmsg("Syntax error in definition of transformation costs");
    errmsg("Error: found symbol", charvert(ch), "when reading transformation costs");
}

// The codes of one step-matrix character with the costs a command would give
// it, for the bound of scores before the command changes anything. One
// character at a time: the record is read before the next is asked for.
namespace {
struct trial_costs {
    int16_t store[32][32];
    int16_t* rows[32];
    charcode_rec code;
    template <class F> const charcode_rec& of(const charcode_rec& r, F&& change)
    {
        if (!r.sankoff || !r.costs) return r;
        int n = maxstate < 32 ? maxstate : 32;
        for (int a = 0; a < n; ++a) {
            memcpy(store[a], r.costs[a], sizeof(int16_t) * static_cast<size_t>(n));
            rows[a] = store[a];
        }
        change(static_cast<int16_t* const*>(rows));
        code = r;
        code.costs = rows;
        return code;
    }
};
}  // namespace

// --- reading cost entries -------------------------------------------------------------------

namespace {

// One entry: costs from every source state to every target state (and back
// when both), and whether the library form reads it (one symbol per state,
// states 0-31, no '}' for '>').
struct cost_entry {
    uint32_t from = 0, to = 0;
    bool both = false;
    int cost = 0;
};

bool stands_for_arrow(int c, bool library) { return c == '}' && !library && parsing_args; }

// The states of one side of an entry.
uint32_t read_states(bool library)
{
    int c = gtnb();
    if (isdigit(c) && !library) {
        long n = 0;
        while (isdigit(c)) {
            if (n < 100000) n = n * 10 + (c - '0');
            c = gtch();
        }
        ungtch();
        if (n >= maxstate) myerr("Only states 0-%i allowed", maxstate - 1);
        return 1u << n;
    }
    if (c == '[') {
        uint32_t set = 0;
        for (;;) {
            c = gtch();
            if (c == ']') break;
            if (c == '/' || c == '>' || stands_for_arrow(c, library)) {
                ungtch();
                break;
            }
            if (c <= 0 || c > 255 || !tmpmask[c]) costerr(c > 0 ? c : 0);
            set |= tmpmask[c];
        }
        return set;
    }
    if (c > 0 && c < 256 && tmpmask[c]) return tmpmask[c];
    costerr(c > 0 ? c : 0);
}

// Reads the next entry; false at the ';' that ends the entries (left in the input).
bool read_entry(cost_entry& e, bool library)
{
    if (peep() == ';') return false;
    e.from = read_states(library);
    int c = gtch();
    if (c == '>' || stands_for_arrow(c, library)) e.both = false;
    else if (c == '/') e.both = true;
    else costerr(c > 0 ? c : 0);
    e.to = read_states(library);
    if (gotc('i')) {
        e.cost = FORBIDDEN_COST;
    } else {
        e.cost = gtnu();
        if (e.cost < 0) costerr(0);
        if (e.cost > MAX_COST) errmsg("Transformation costs cannot exceed", intvert(MAX_COST));
    }
    return true;
}

// Writes the entry into a cost matrix of the given number of states.
void apply_entry(const cost_entry& e, int16_t* const* costs, int states)
{
    for (int a = 0; a < states; ++a) {
        if (!(e.from >> a & 1)) continue;
        for (int b = 0; b < states; ++b) {
            if (a == b || !(e.to >> b & 1)) continue;
            costs[a][b] = static_cast<int16_t>(e.cost);
            if (e.both) costs[b][a] = static_cast<int16_t>(e.cost);
        }
    }
}

// "C = entries;": the costs of a scope of characters, the scope's flags in
// the arena scratch. True when costs were set: the caller releases the
// scratch and then the buffers built on the old costs (releasing the buffers
// first would leave the caller's mark above the arena's end).
bool set_costs()
{
    scope_flags_rec* flags = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nc));
    int named = read_scope(flags, 0, nc, "character", charnames);
    int c = gtnb();
    if (c == ';') {
        ungtch();
        showcosts();
        return false;
    }
    if (c != '=') errmsg("Scope must be followed by costs");
    auto in_scope = [&](int ch) { return named ? flags[ch] == 1 : true; };
    if (gotc('*')) {
        if (!isdigit(peep())) costerr(gtch());
        int n = gtnu();
        if (n < 1 || n > 10000) costerr(0);
    }
    // every entry is read before any cost changes
    std::vector<cost_entry> entries;
    for (cost_entry e; read_entry(e, false);) entries.push_back(e);
    refuse_words_left();
    // costs under which a score could pass the range counted are refused
    // before any change: the step-matrix characters are weighed with the
    // costs they would take
    trial_costs trial;
    check_score_bound([&](int ch) -> const charcode_rec& {
        if (!in_scope(ch)) return charcodes[ch];
        return trial.of(charcodes[ch], [&](int16_t* const* rows) {
            for (const cost_entry& e : entries) apply_entry(e, rows, maxstate);
        });
    });
    for (const cost_entry& e : entries) {
        for (int ch = 0; ch < nc; ++ch) {
            if (!in_scope(ch)) continue;
            charcode_rec& r = charcodes[ch];
            apply_entry(e, r.costs, maxstate);
            r.recompute = 1;
        }
        for (int ch = 0; ch < nc; ++ch)
            if (in_scope(ch)) charcodes[ch].cstree = static_cast<uint8_t>(isacstree(&charcodes[ch]));
    }
    return true;
}

// The number of states a character's costs are shown and saved for.
int shown_states(const charcode_rec& r, bool user_maximum)
{
    int n = r.allstates;
    if (user_maximum && user_maxstate && r.contmax > n) n = static_cast<int>(r.contmax);
    return n > maxstate ? maxstate : n;
}

} // namespace

// --- showing and saving costs --------------------------------------------------------------

void showcosts()
{
    char item[64];
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (!r.sankoff || !r.costs) continue;
        myp("Char. %i:\n", c);
        int n = shown_states(r, true);
        for (int a = 0; a < n; ++a) {
            long_line line;
            line.add("       ");
            for (int b = 0; b < n; ++b) {
                if (a == b) continue;
                snprintf(item, sizeof item, "  %c%c%c  %-3i ", state_symbol(c, a),
                         r.costs[a][b] == r.costs[b][a] ? '/' : '>', state_symbol(c, b), r.costs[a][b]);
                line.add(item);
            }
            line.end();
        }
    }
}

// One line of costs text: the head, every entry a>b of the first n states, ';'.
static void write_cost_line(const charcode_rec& r, const char* head, int n)
{
    if (n > maxstate) n = maxstate;
    long_line line;
    line.add(head);
    char item[64];
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            if (a == b) continue;
            snprintf(item, sizeof item, " %i>%i %i", a, b, r.costs[a][b]);
            line.add(item);
        }
    line.add(";");
    line.end();
}

void saveonevukcost(int c, int number)
{
    const charcode_rec& r = charcodes[c];
    if (!r.sankoff || !r.costs) return;
    int n = r.allstates;
    if (user_maxstate && r.contmax > 0) n = static_cast<int>(r.contmax);
    char head[32];
    snprintf(head, sizeof head, "cost %i =", number);
    write_cost_line(r, head, n);
}

void saveoneorvcost(int c, int number)
{
    const charcode_rec& r = charcodes[c];
    if (!r.sankoff || !r.costs) return;
    char head[32];
    snprintf(head, sizeof head, "cost [%i", number);
    write_cost_line(r, head, r.allstates);
}

void write_all_costs(int mode, const uint16_t* order)
{
    void (*one)(int, int) = orvcostmode ? saveoneorvcost : saveonevukcost;
    if (!allow_sankoff || !charcodes) return;
    int written = 0;
    for (int i = 0; i < nc; ++i) {
        int c = order && mode == '-' ? order[i] : i;
        if (mode == '-') {
            if (!charcodes[c].active) continue;
            one(c, written++);
        } else {
            one(c, c);
        }
    }
}

void save_all_costs(int mode, const uint16_t* order)
{
    gtnb();
    write_all_costs(mode, order);
}

// --- "costs" -----------------------------------------------------------------------------

void costcom()
{
    notime();
    int c = peep();
    if (c == '&' || c == '|') {
        gtnb();
        refuse_words_left();
        int exact = c == '&';
        if (exact != track_asym_indcosts) wipetag(&schtag);
        track_asym_indcosts = exact;
        if (report_status) {
            joinem(exact ? "C" : "Not c", "alculating RFD's exactly during TBR\nfor sankoff asymmetric characters ");
            newln();
        }
        return;
    }
    if (c == '>' || c == '<') {
        gtnb();
        int allow = c == '>';
        if (datatag && allow != allow_sankoff) errmsg("Whether to allow sankoff must be changed before reading data");
        refuse_words_left();
        allow_sankoff = allow;
        if (report_status) spewem(allow ? "Allowing sankoff characters" : "Not allowing sankoff characters");
        return;
    }
    needs_data("costs");
    need_sankoff();
    char* mark = losegis();
    bool changed = false;
    switch (c) {
    case '[':
    case ']':
        gtnb();
        refuse_words_left();
        orvcostmode = c == ']';
        if (report_status) spewem(orvcostmode ? "Saving costs in ORV format" : "Saving costs in VUK format");
        break;
    case '*':
    case '-':
        save_all_costs(c, nullptr);
        break;
    case ';':
        showcosts();
        break;
    default:
        changed = set_costs();
    }
    loset(mark);
    if (changed) costs_changed();
}

// --- "smatrix" -------------------------------------------------------------------------------

void showstepmat(int mode)
{
    gtnb();
    int n = user_maxstate;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].nstates > n) n = charcodes[c].nstates;
    if (n > 32) n = 32;
    char item[64];
    for (int k = 0; k < 32; ++k) {
        if (!defstepmat[k]) continue;
        if (mode == '*') myp("smatrix =%i (%s)\n", k, stepmatrixname[k]);
        else myp("Step-matrix %i (%s): \n", k, stepmatrixname[k]);
        const int16_t(*m)[32] = stepmatrix[k];
        long_line line;
        line.add("    ");
        int items = 0;
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                if (a == b) continue;
                bool equal = m[a][b] == m[b][a];
                if (b < a && equal) continue;
                char from[8], to[8];
                if (a < 10) snprintf(from, sizeof from, "%2i", a);
                else snprintf(from, sizeof from, " %c", state_mask[a]);
                if (b < 10) snprintf(to, sizeof to, "%-2i", b);
                else snprintf(to, sizeof to, "%c ", state_mask[b]);
                snprintf(item, sizeof item, " %s%c%s %-4i", from, equal ? '/' : '>', to, m[a][b]);
                line.add(item);
                if (++items % 6 == 0) {
                    line.end();
                    line.add("    ");
                }
            }
        if (mode == '*') line.add(";");
        line.end();
    }
}

// "=N (name) entries;"
static void define_stepmatrix()
{
    gtnb();
    int n = gtnu();
    if (n < 0 || n >= 32) errmsg("Can't have more than", "32", "step-matrices defined");
    char name[64];
    bool named = false;
    if (gotc('(')) {
        int len = 0;
        int c;
        for (;;) {
            c = gtch();
            if (c <= 0) break;
            name[len++] = static_cast<char>(c);
            if (c == ')' || isspace(c) || len >= Namesize || len >= 63) break;
        }
        if (len && (c == ')' || isspace(c))) --len;
        if (len > 31) len = 31;
        name[len] = 0;
        while (c > 0 && c != ')' && c != ';' && !end_of_input()) c = gtch();
        // a name left open would take the costs with it: the matrix stays as it was
        if (c != ')') {
            if (c == ';') ungtch();
            errmsg("Step-matrix name not closed (missing \")\")");
        }
        if (!len) snprintf(name, sizeof name, "StepMatrix_%i", n);
        named = true;
    }
    // the matrix is built aside and replaces the old one once it is read whole
    int16_t costs[32][32];
    int16_t* rows[32];
    for (int a = 0; a < 32; ++a) {
        rows[a] = costs[a];
        for (int b = 0; b < 32; ++b) rows[a][b] = a == b ? 0 : 1;
    }
    cost_entry e;
    while (read_entry(e, true)) apply_entry(e, rows, 32);
    refuse_words_left();
    if (named) strcpy(stepmatrixname[n], name);
    memcpy(stepmatrix[n], costs, sizeof costs);
    defstepmat[n] = 1;
}

// The matrix named (or numbered) by the word after '+'.
static int named_stepmatrix()
{
    gtnb();
    char name[64];
    int len = 0;
    int c = gtnb();
    while (c > 0 && !isspace(c) && c != ';' && len < Namesize && len < 63) {
        name[len++] = static_cast<char>(c);
        c = gtch();
    }
    if (c == ';' || (c > 0 && !isspace(c))) ungtch();
    name[len] = 0;
    if (isdigit(static_cast<unsigned char>(name[0]))) {
        int n = atoi(name);
        if (n > 31 || !defstepmat[n]) myerr("No step-matrix number %i has been defined", n);
        return n;
    }
    int found = -1, matches = 0;
    for (int k = 0; k < 32; ++k)
        if (defstepmat[k] && namtrun(name, stepmatrixname[k])) {
            if (found < 0) found = k;
            ++matches;
        }
    if (!matches) errmsg(name, "doesn't match any step-matrix name");
    if (matches > 1)
        warnem(name, "is an ambiguous abbreviation for a step matrix name\n\n  It will be applied to char.", intvert(found));
    return found;
}

// "+name C": copies a library matrix into the costs of the characters. The
// scope's flags are given back before the buffers built on the old costs: a
// mark taken before those buffers were released would lie above the arena's end.
static void apply_stepmatrix()
{
    int k = named_stepmatrix();
    char* mark = losegis();
    scope_flags_rec* flags = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nc));
    if (!read_scope(flags, 0, nc, "character", charnames)) errmsg("Must specify character(s) to apply step-matrix");
    refuse_words_left();
    trial_costs trial;
    check_score_bound([&](int ch) -> const charcode_rec& {
        if (flags[ch] != 1) return charcodes[ch];
        return trial.of(charcodes[ch], [&](int16_t* const* rows) {
            int n = maxstate < 32 ? maxstate : 32;
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b) rows[a][b] = stepmatrix[k][a][b];
        });
    });
    bool sankoff = false;
    for (int c = 0; c < nc; ++c) {
        if (flags[c] != 1) continue;
        charcode_rec& r = charcodes[c];
        if (r.sankoff) {
            r.recompute = 1;
            sankoff = true;
        }
        int n = maxstate < 32 ? maxstate : 32;
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) r.costs[a][b] = stepmatrix[k][a][b];
        r.cstree = static_cast<uint8_t>(isacstree(&r));
    }
    loset(mark);
    wipetag(&opttag);
    wipetag(&schtag);
    if (sankoff) ccodetag = 0;
    set_charcodes();
}

void ban_unobserved_states()
{
    gtnb();
    refuse_words_left();
    costs_changed();
    user_maxstate = 0;
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        if (!r.sankoff || r.cont || !r.costs) continue;
        uint32_t observed = 0;
        for (int t = 0; t < nt; ++t) {
            uint32_t cell = cellof(t, c);
            if (cell != MISSING) observed |= cell;
        }
        r.contmax = -1.0;
        int n = r.nstates > maxstate ? maxstate : r.nstates;
        bool first = true;
        for (int s = 0; s < n; ++s) {
            if (observed >> s & 1) continue;
            for (int x = 0; x < n; ++x)
                if (x != s) r.costs[s][x] = r.costs[x][s] = FORBIDDEN_COST;
            r.recompute = 1;
            if (!report_status) continue;
            if (first) {
                myp("Char. %i", c);
                if (charnames && charnames[c]) myp(" (%s)", charnames[c]);
                myp(" forbidding changes to/from state(s):\n");
                first = false;
            }
            myp("    %i", s);
            if (statenames && statenames[c] && statenames[c][s]) myp(" (%s)", statenames[c][s]);
            myp("\n");
        }
        if (!first) myp("\n");
        if (r.recompute) r.cstree = static_cast<uint8_t>(isacstree(&r));
    }
    set_charcodes();
}

void smatrixcom()
{
    need_sankoff();
    // the recoding of hierarchies lays the names out again under their lock
    int recode = gotc('&') ? '&' : gotc('|') ? '|' : 0;
    if (recode) {
        refuse_in_body(body_gives_back_arena, "character names");
        if (recode == '&') auto_inappsank();
        else undo_auto_inappsank();
        return;
    }
    // "+" and "<" release the buffers built on the old costs, and with them
    // the arena above their floor: no mark is held across them here
    switch (peep()) {
    case '=': define_stepmatrix(); break;
    case '+': apply_stepmatrix(); break;
    case ';': showstepmat(';'); break;
    case '*': showstepmat('*'); break;
    case '<': ban_unobserved_states(); break;
    default: errmsg("Must use \"=N (name) costs;\" or \"+name chars.;\"");
    }
}

void fillsankcom()
{
    onoff_whole(&complete_san_polycells, "Fill Sankoff");
}

// --- polymorphic cells and the triangle inequality ---------------------------------------------

uint32_t fillsanstates(int taxon, int c)
{
    const charcode_rec& r = charcodes[c];
    uint32_t cell = cellof(taxon, c);
    if (cell == MISSING || !r.costs || !(complete_san_polycells || r.cstree)) return cell;
    // the cell of a recoded hierarchy holds the combined states the taxon's
    // observations allow: any state added would contradict them
    if (converted_hierarchy(c)) return cell;
    int n = r.allstates > maxstate ? maxstate : r.allstates;
    uint32_t original = cell;
    bool added = true;
    while (added) {
        added = false;
        for (int a = n - 1; a >= 1 && !added; --a) {
            if (!(cell >> a & 1)) continue;
            for (int b = a - 1; b >= 0 && !added; --b) {
                if (!(cell >> b & 1)) continue;
                int best = r.costs[a][b] < r.costs[b][a] ? r.costs[a][b] : r.costs[b][a];
                for (int s = n - 1; s >= 0; --s) {
                    if (cell >> s & 1) continue;
                    int there = r.costs[s][b] + r.costs[a][s], back = r.costs[s][a] + r.costs[b][s];
                    if (there <= best || back <= best) {
                        best = there <= best ? there : back;
                        cell |= 1u << s;
                        added = true;
                    }
                }
            }
        }
    }
    if (cell == original) return cell;
    std::string states;
    for (int s = 0; s < n; ++s)
        if ((cell & ~original) >> s & 1) {
            if (!states.empty()) states += ", ";
            states += std::to_string(s);
        }
    joinem("Char. ", intvert(c), ", taxon ", intvert(taxon), ": added state(s) ", states);
    newln();
    setcell(taxon, c, cell);
    return cell;
}

// Lowers [x][y] to [x][via] + [via][y] when that is smaller; true when it did.
static bool shortcut(int16_t* const* m, int x, int y, int via)
{
    int two = m[x][via] + m[via][y];
    if (two >= m[x][y]) return false;
    m[x][y] = static_cast<int16_t>(two);
    return true;
}

void chk_3gl_ineq()
{
    bool warned = false;
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        if (!r.recompute || !r.sankoff || !r.active || !r.costs || r.cont) continue;
        int n = r.allstates > maxstate ? maxstate : r.allstates;
        if (n < 3) continue;
        int16_t* const* m = r.costs;
        bool again = true;
        while (again) {
            again = false;
            for (int a = 0; a < n && !again; ++a)
                for (int b = a + 1; b < n && !again; ++b) {
                    bool lowered = false;
                    for (int x = b + 1; x < n; ++x) {
                        bool any = shortcut(m, a, b, x);
                        any |= shortcut(m, a, x, b);
                        any |= shortcut(m, b, x, a);
                        any |= shortcut(m, b, a, x);
                        any |= shortcut(m, x, b, a);
                        any |= shortcut(m, x, a, b);
                        if (any && !warned) {
                            warned = true;
                            myp("WARNING - triangle inequality violated in some characters\n");
                            myp("e.g. character %i, states %i, %i and %i. Fixed.\n", c, a, b, x);
                        }
                        lowered |= any;
                    }
                    again = lowered;
                }
        }
    }
}
