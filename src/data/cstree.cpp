// Character-state trees: "cstree" reads a tree of states drawn as text below
// the command and turns it into the costs of a scope of characters;
// isacstree recognises a cost matrix that is a tree of unit steps, and
// mincstree gives the fewest steps of such a character.
#include "data/costs.h"
#include "data/data.h"
#include "data/scorebound.h"
#include "data/symbols.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/util.h"
#include "shell/input.h"
#include "shell/output.h"
#include "data/scopes.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include <cstdio>
#include <cstring>
#include <string>

// --- recognising a tree -------------------------------------------------------------------

namespace {

// The three states of a triple in line: two ends and the state between them.
bool in_line(int16_t* const* m, int e1, int e2, int mid, int n)
{
    int span = m[e1][e2];
    for (int y = 0; y < n; ++y) {
        if (y == e1 || y == e2 || y == mid) continue;
        if (m[e1][y] + m[y][e2] != span) continue;
        bool before = m[e1][y] + m[y][mid] + m[mid][e2] == span;
        bool after = m[e1][mid] + m[mid][y] + m[y][e2] == span;
        if (!before && !after) return false;
    }
    return true;
}

bool triple_fits(int16_t* const* m, int a, int b, int c, int n)
{
    int ab = m[a][b], ac = m[a][c], bc = m[b][c];
    if (ab == 1 && ac == 1 && bc == 1) return false;
    if (ab == ac + bc) return in_line(m, a, b, c, n);
    if (ac == ab + bc) return in_line(m, a, c, b, n);
    if (bc == ab + ac) return in_line(m, b, c, a, n);
    for (int x = 0; x < n; ++x) {
        if (x == a || x == b || x == c) continue;
        if (m[a][x] + m[x][b] == ab && m[a][x] + m[x][c] == ac && m[b][x] + m[x][c] == bc) return true;
    }
    return false;
}

} // namespace

bool cstree_recodable(const charcode_rec& r)
{
    if (!r.present || !r.costs) return true;
    int lo = flobix(r.present), hi = fhibix(r.present);
    uint32_t reached = 1u << lo;
    int queue[32], n = 0;
    queue[n++] = lo;
    for (int i = 0; i < n; ++i)
        for (int to = lo; to <= hi; ++to)
            if (!(reached >> to & 1) && r.costs[queue[i]][to] == 1) {
                reached |= 1u << to;
                queue[n++] = to;
            }
    return n == hi - lo + 1;
}

// The asymmetry flag and the step unit are kept up to date even while state
// trees are not recognised: the optimization of every step matrix reads them.
int isacstree(charcode_rec* record)
{
    charcode_rec& r = *record;
    r.asym = 0;
    if (r.cont) {
        r.sankoff = 0;
        return 0;
    }
    if (!r.costs) return 0;
    int16_t* const* m = r.costs;
    int n = r.allstates > maxstate ? maxstate : r.allstates;
    if (n <= 1) {
        r.mincost = NO_COST;
    } else {
        int least = NO_COST;
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                if (a == b) continue;
                if (m[a][b] != m[b][a]) r.asym = 1;
                if (m[a][b] < least) least = m[a][b];
            }
        r.mincost = static_cast<uint32_t>(least <= 0 ? 1 : least);
    }
    if (!replace_cstrees || r.asym || fmems(r.present) < 3) return 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            for (int c = b + 1; c < n; ++c)
                if (!triple_fits(m, a, b, c, n)) return 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            if (m[a][b] == 1) continue;
            bool through = false;
            for (int x = 0; x < n && !through; ++x)
                if (x != a && x != b && (m[a][x] <= 1 || m[b][x] <= 1) && m[a][x] + m[x][b] == m[a][b]) through = true;
            if (!through) return 0;
        }
    return cstree_recodable(r);
}

// The fewest steps of a character-state tree: every edge of the tree that
// separates a cell lying wholly on one side from a cell lying wholly on the
// other must change at least once. Exact without polymorphic cells, a lower
// bound with them.
void mincstree(int c)
{
    charcode_rec& r = charcodes[c];
    int16_t* const* m = r.costs;
    int n = r.allstates > maxstate ? maxstate : r.allstates;
    uint32_t states = n >= 32 ? 0xffffffffu : (1u << n) - 1;
    int steps = 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            if (m[a][b] != 1) continue;
            uint32_t side = 0;
            for (int x = 0; x < n; ++x)
                if (m[x][a] < m[x][b]) side |= 1u << x;
            bool inside = false, outside = false;
            for (int t = 0; t < nt && !(inside && outside); ++t) {
                if (!counted_taxon(t)) continue;
                uint32_t cell = cellof(t, c);
                if (cell == MISSING) continue;
                cell &= states;
                if (!cell) continue;
                if (!(cell & ~side)) inside = true;
                else if (!(cell & side)) outside = true;
            }
            if (inside && outside) ++steps;
        }
    r.minsteps = steps;
}

// --- the drawing ------------------------------------------------------------------------------

namespace {

constexpr int DRAW_LINES = 64;            // lines of a drawing
constexpr int DRAW_WIDTH = 95;            // columns of the drawing buffer
constexpr int LINE_LIMIT = 92;            // longest line accepted

// The drawing with a blank border row above and below and a blank column at the left.
struct drawing {
    char cell[DRAW_LINES + 2][DRAW_WIDTH + 2];
    int lines = 0;
    int cost[32][32];                     // 0: no cost known
    int where_row[32], where_col[32];
    int highest = -1;

    char at(int r, int k) const
    {
        if (r < 0 || r > DRAW_LINES + 1 || k < 0 || k > DRAW_WIDTH + 1) return ' ';
        return cell[r][k];
    }
};

// The input as a drawing reads it: '!' ends a line, '*' is a blank, 'x' is 'X'.
int draw_gtch()
{
    int c = gtch();
    if (c == '!') return '\n';
    if (c == '*') return ' ';
    if (c == 'x') return 'X';
    return c;
}

bool is_connector(int c) { return c == '-' || c == '/' || c == '\\' || c == '|' || c == 'X'; }

// The state a drawing character stands for, or -1; connectors are never states.
int state_of(int c)
{
    if (c <= 0 || c > 255 || is_connector(c)) return -1;
    if (c >= '0' && c <= '9' && c - '0' >= maxstate) myerr("Only states 0-%i allowed", maxstate - 1);
    uint32_t set = tmpmask[c];
    if (!set || (set & (set - 1))) return -1;
    int s = flobix(set);
    return s < maxstate ? s : -1;
}

void skip_rest_of_line()
{
    int c;
    do c = draw_gtch();
    while (c > 0 && c != '\n');
}

void read_drawing(drawing& d)
{
    memset(d.cell, ' ', sizeof d.cell);
    for (auto& row : d.cell) row[DRAW_WIDTH + 1] = 0;
    int c;
    int blanks = 0;
    for (;;) {
        c = draw_gtch();
        if (c == '\n') blanks = 0;
        else if (c == ' ' || c == '\t') ++blanks;
        else if (c != '\r') break;
    }
    if (blanks > 94) errmsg("First line too wide");
    if (state_of(c) < 0) errmsg("Character state tree must start with a state");
    int row = 1, col = 1 + blanks;
    for (;; c = draw_gtch()) {
        if (c == ';') break;
        if (c <= 0) errmsg("Character state tree must end with \";\"");
        if (c == '\r') continue;
        if (c == '\n') {
            if (++row > DRAW_LINES) errmsg("Can't read character state tree: too many lines");
            col = 1;
            continue;
        }
        if (c == '\t') c = ' ';
        if (c != ' ' && !is_connector(c) && state_of(c) < 0) errmsg("Illegal character (", charvert(c), ") reading character state tree");
        if (row == 1 && c != '-' && is_connector(c))
            errmsg("Can't read character state tree:", charvert(c), "in first line doesn't connect to any state");
        if (col > LINE_LIMIT) errmsg("Can't read character state tree: line", intvert(row), "too wide");
        d.cell[row][col++] = static_cast<char>(c);
    }
    d.lines = row;
    joinem("\nRead:\n");
    for (int r = 1; r <= d.lines; ++r) {
        int end = DRAW_WIDTH;
        while (end > 0 && d.cell[r][end] == ' ') --end;
        std::string text = end ? std::string(d.cell[r] + 1, d.cell[r] + end + 1) : std::string();
        myp("    %s\n", text.c_str());
    }
    bool seen[32] = {};
    for (int r = 1; r <= d.lines; ++r)
        for (int k = 1; k <= DRAW_WIDTH; ++k) {
            int s = state_of(d.cell[r][k]);
            if (s < 0) continue;
            if (seen[s]) myerr("Can't read character state tree: state %i repeated", s);
            seen[s] = true;
            d.where_row[s] = r;
            d.where_col[s] = k;
            if (s > d.highest) d.highest = s;
        }
    for (int s = 0; s <= d.highest; ++s)
        if (!seen[s])
            myerr("Can't read character state tree:\n   state %i not included (must include \n   all states between 0 and %i)...\n", s,
                  d.highest);
}

// Joins state s to every state its connectors reach.
void connect(drawing& d, int s)
{
    static const int dr[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    static const int dk[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    static const char expect[8] = {'-', '\\', '|', '/', '-', '\\', '|', '/'};
    int r = d.where_row[s], k = d.where_col[s];
    for (int i = 0; i < 8; ++i) {
        int nr = r + dr[i], nk = k + dk[i];
        char next = d.at(nr, nk);
        bool linked = next == expect[i];
        if (!linked) {
            if (!dr[i]) linked = d.at(nr - 1, nk) == 'X' || d.at(nr + 1, nk) == 'X';
            else if (!dk[i]) linked = d.at(nr, nk - 1) == 'X' || d.at(nr, nk + 1) == 'X';
            else linked = next == 'X';
        }
        if (!linked) continue;
        char far = d.at(r + 2 * dr[i], k + 2 * dk[i]);
        int t = state_of(far);
        if (t < 0) {
            char text[200];
            snprintf(text, sizeof text, "Wrong character state tree: '%c' (line %i) connects to '%c' ?\n", next, nr, far);
            errmsg(text);
        }
        d.cost[s][t] = d.cost[t][s] = 1;
        for (int u = 0; u <= d.highest; ++u) {
            if (u == s || u == t || d.cost[s][u] || !d.cost[t][u]) continue;
            d.cost[s][u] = d.cost[u][s] = 1 + d.cost[t][u];
        }
    }
}

// Fills the costs between states the connections did not join directly.
void complete_costs(drawing& d)
{
    int n = d.highest + 1;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            if (a == b || d.cost[a][b]) continue;
            int best = 0;
            for (int c = 0; c < n; ++c) {
                if (c == a || c == b || !d.cost[a][c] || !d.cost[b][c]) continue;
                int sum = d.cost[a][c] + d.cost[b][c];
                if (!best || sum <= best) best = sum;
            }
            if (best) d.cost[a][b] = d.cost[b][a] = best;
        }
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            if (a == b) continue;
            for (int c = 0; c < n; ++c) {
                if (c == a || c == b || !d.cost[a][c] || !d.cost[b][c]) continue;
                int sum = d.cost[a][c] + d.cost[b][c];
                if (!d.cost[a][b] || sum <= d.cost[a][b]) d.cost[a][b] = sum;
            }
        }
    bool bad = false;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            if (!d.cost[a][b] || !d.cost[b][a]) {
                myp("\nERROR: no cost defined between states %c-%c\n", anti_mask[a], anti_mask[b]);
                bad = true;
            } else if (d.cost[a][b] != d.cost[b][a]) {
                myp("\nERROR: cost between states %c-%c read as asymmetrical\n", anti_mask[a], anti_mask[b]);
                bad = true;
            }
        }
    if (bad) errmsg("Can't apply costs!");
}

void switch_replacing(int on)
{
    if (on == replace_cstrees) return;
    replace_cstrees = on;
    wipetag(&schtag);
    wipetag(&opttag);
    ccodetag = 0;
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        r.recompute = 1;
        if (on) {
            r.cstree = static_cast<uint8_t>(isacstree(&r));
        } else {
            r.cstree = 0;
            r.packed = 0;
        }
    }
}

void list_cstrees()
{
    char* mark = losegis();
    int* values = lo_alloc<int>(static_cast<uint32_t>(nc + 10));
    for (int c = 0; c < nc; ++c) values[c] = charcodes[c].cstree ? -5 : -4;
    strcpy(tabletitle, "Character(s) with character state tree(s)");
    ischartable = 1;
    printable(0, nc, values);
    loset(mark);
}

} // namespace

void cstreecom()
{
    int c = peep();
    if (c == '+' || c == '-') {
        gtnb();
        refuse_words_left();
        switch_replacing(c == '+');
        return;
    }
    if (c == ';') {
        list_cstrees();
        return;
    }
    if (!allow_sankoff) errmsg("Sankoff costs have been disabled (use \"cost >;\" to enable)");
    char* mark = losegis();
    scope_flags_rec* flags = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nc));
    int named = read_scope(flags, 0, nc, "character", charnames);
    auto in_scope = [&](int ch) { return named ? flags[ch] == 1 : true; };
    int maximum = 0;
    c = gtnb();
    if (c == '<') {
        // the line end after the number stays: the drawing begins on the next line
        c = gtnb();
        while (c >= '0' && c <= '9') {
            if (maximum < 100000) maximum = maximum * 10 + (c - '0');
            c = gtch();
        }
        ungtch();
        if (maximum < 1) errmsg("Give maximum transformation cost (1 or more)");
    } else if (c != '=') {
        errmsg("Expected symbols '=' or '<' to finish list of characters");
    }
    skip_rest_of_line();
    drawing* d = zlo_alloc<drawing>(1);
    d->highest = -1;
    read_drawing(*d);
    for (int s = 0; s <= d->highest; ++s) connect(*d, s);
    complete_costs(*d);
    int n = d->highest + 1;
    if (n < 2) {
        loset(mark);
        return;
    }
    for (int ch = 0; ch < nc; ++ch)
        if (in_scope(ch) && charcodes[ch].allstates > n) myerr("Character %i has %i states", ch, charcodes[ch].allstates);
    if (maximum)
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                if (d->cost[a][b] > maximum) d->cost[a][b] = maximum;
    // step matrices under which a tree could score past the range counted
    // are refused before any character takes them (only the states below n
    // are observed in the characters of the scope)
    int16_t store[32][32];
    int16_t* rows[32];
    for (int a = 0; a < 32; ++a) {
        rows[a] = store[a];
        for (int b = 0; b < 32; ++b) store[a][b] = static_cast<int16_t>(a == b ? 0 : a < n && b < n ? d->cost[a][b] : 1);
    }
    charcode_rec trial;
    check_score_bound([&](int ch) -> const charcode_rec& {
        if (!in_scope(ch)) return charcodes[ch];
        trial = charcodes[ch];
        trial.sankoff = 1;
        trial.costs = rows;
        return trial;
    });
    if (maximum) myp("Costs (larger costs modified to be %i):\n", maximum);
    else myp("Costs:\n");
    for (int a = 0; a < n - 1; ++a) {
        std::string line;
        char item[32];
        for (int b = a + 1; b < n; ++b) {
            snprintf(item, sizeof item, "  %c/%c %-3i ", anti_mask[a], anti_mask[b], d->cost[a][b]);
            line += item;
        }
        myp("%s\n", line.c_str());
    }
    std::string not_trees;
    for (int ch = 0; ch < nc; ++ch) {
        if (!in_scope(ch)) continue;
        charcode_rec& r = charcodes[ch];
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) r.costs[a][b] = static_cast<int16_t>(a == b ? 0 : d->cost[a][b]);
        r.cstree = static_cast<uint8_t>(isacstree(&r));
        r.recompute = 1;
        r.sankoff = 1;
        if (replace_cstrees && !r.cstree) {
            if (!not_trees.empty()) not_trees += ", ";
            not_trees += std::to_string(ch);
        }
    }
    if (!not_trees.empty())
        myp("\nNote: some costs (char. %s)\ndo not correspond to a character state tree;\nthose characters considered as "
            "sankoff.\n",
            not_trees.c_str());
    newln();
    // the scratch goes first: releasing the buffers built on the old costs
    // lowers the arena's end below the mark
    loset(mark);
    wipetag(&schtag);
    wipetag(&opttag);
    ccodetag = 0;
}

// The binary code of each state of a character-state tree: one bit per edge,
// a state's code that of its parent plus the bit of the edge above it.
const uint32_t* recode_cstree(const charcode_rec* rec)
{
    static uint32_t codes[32];
    for (uint32_t& v : codes) v = 0;
    uint32_t present = rec->present;
    if (!present) return codes;
    int lo = __builtin_ctz(present), hi = 31 - __builtin_clz(present);
    int queue[32], n = 0, nextbit = 0;
    uint32_t reached = 1u << lo;
    queue[n++] = lo;
    for (int i = 0; i < n; ++i) {
        int from = queue[i];
        for (int to = lo; to <= hi; ++to) {
            if (reached >> to & 1) continue;
            if (rec->costs[from][to] != 1) continue;
            reached |= 1u << to;
            codes[to] = codes[from] | (nextbit < 32 ? 1u << nextbit : 0);
            ++nextbit;
            queue[n++] = to;
        }
    }
    return codes;
}
