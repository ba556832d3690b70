// The saving forms of "xread": the data set written through the output layer
// as matrix text that reads back, in blocks of consecutive characters of one
// type and block ('*' all, '-' active only, '[' mangled names and order, '!'
// and ':' rows of chosen taxa or tree nodes), optionally with the settings.
#include "data/writer.h"
#include "data/ccode.h"
#include "data/cnames.h"
#include "data/costs.h"
#include "data/data.h"
#include "data/longline.h"
#include "data/outnames.h"
#include "data/symbols.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "data/scopes.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cstdio>
#include <cstring>

static void no_tree_states() { errmsg("Cannot optimize states on trees"); }
void (*states_on_tree_memory)() = no_tree_states;
void (*states_on_tree)(const short*, bool) = [](const short*, bool) { no_tree_states(); };

// --- state of one save -------------------------------------------------------------------
#define WRITER_FILE_STATE(X, A) \
    X(state, scope_flags_rec*, save_a_taxon_list, nullptr)   /* per node, or null for all */ \
    X(state, scope_flags_rec*, save_a_char_list, nullptr)    /* per character, or null for all */ \
    X(state, signed char*, save_a_point_list, nullptr)       /* per landmark point, or null for all */ \
    X(state, int, referencetreeis, -1)                       /* tree whose nodes are written, -1 none */ \
    X(state, const char*, outblocknam, nullptr)              /* block name given by the caller */
VUK_FILE_STATE(WRITER_FILE_STATE)
#undef WRITER_FILE_STATE

static bool writer_is_continuous(int c) { return c < num_continuous_chars || charcodes[c].cont || charcodes[c].type == CONTINUOUS_TYPE; }

static int type_of(int c)
{
    if (writer_is_continuous(c)) return CONTINUOUS_TYPE;
    return charcodes[c].type ? charcodes[c].type : NUMERIC_TYPE;
}

void mycontcopystates(int c, uint32_t cell, char* text)
{
    if (cell == 0xffffffffu) {
        strcpy(text, "   ?    ");
        return;
    }
    unsigned lo = cell & 0xffff, hi = cell >> 16;
    // The unknown value is written as the symbol that reads it: as a range its
    // upper end lies above 65 and would rescale the whole character on reading.
    bool unknown = cell == CONT_UNKNOWN;
    if (!display_in_original_scale || !cont_scale_back) {
        if (hi == 0xffff) strcpy(text, "   ?   ");
        else if (unknown) strcpy(text, "   *   ");
        else if (lo == hi) snprintf(text, 64, " %6.3f", lo / 1000.0);
        else snprintf(text, 64, " %6.3f-%-6.3f", lo / 1000.0, hi / 1000.0);
        return;
    }
    if (hi == 0xffff || unknown) {
        strcpy(text, unknown ? "   *  " : "   ?  ");
        return;
    }
    double a = give_cont_scale_back(c, lo), b = give_cont_scale_back(c, hi);
    if (lo == hi) snprintf(text, 64, " %*.*f", 6, table_precision, a);
    else snprintf(text, 64, " %*.*f-%-*.*f", 6, table_precision, a, 6, table_precision, b);
}

// The DNA cell that '*' reads as.
constexpr uint32_t dna_star = 0x7f;

// The text of one entry of the saved matrix.
static void entry_text(int c, uint32_t cell, char* text)
{
    if (writer_is_continuous(c)) {
        mycontcopystates(c, cell, text);
        return;
    }
    if (cell == MISSING) {
        strcpy(text, "?");
        return;
    }
    if (charcodes[c].type == DNA_TYPE && cell < 16) {
        text[0] = antidnamask[cell];
        text[1] = 0;
        return;
    }
    // every base, the gap and the states above them: only '*' reads back as that
    if (charcodes[c].type == DNA_TYPE && cell == dna_star) {
        strcpy(text, "*");
        return;
    }
    if (!(cell & (cell - 1))) {
        copystates(c, cell, text);
        return;
    }
    text[0] = '[';
    copystates(c, cell, text + 1);
    for (char* p = text + 1; *p; ++p)
        if (*p == ',') *p = ' ';
    strcat(text, "]");
}

// The cells of DNA or protein characters first..end-1 written in rows of the
// form hold the gap state: the block is then read with gaps as a state.
static bool gaps_written(int type, int first, int end, const uint16_t* order, bool active_only, int last)
{
    if (type != DNA_TYPE && type != PROTEIN_TYPE) return false;
    uint32_t gap = type == DNA_TYPE ? 1u << 4 : 1u << 21;
    for (int v = 0; v <= last; ++v) {
        if (save_a_taxon_list ? save_a_taxon_list[v] != 1 : active_only && (v >= nt || !taxact[v])) continue;
        for (int i = first; i < end; ++i) {
            int c = order ? static_cast<int>(order[i]) : i;
            if (active_only && !charcodes[c].active) continue;
            uint32_t cell = cellof(v, c);
            if (cell != MISSING && (cell & gap) && !(type == DNA_TYPE && cell == dna_star)) return true;
        }
    }
    return false;
}

static const char* writer_type_word(int type)
{
    switch (type) {
    case DNA_TYPE: return "dna";
    case PROTEIN_TYPE: return "prot";
    case CONTINUOUS_TYPE: return "cont";
    default: return "num";
    }
}

void save_block_of_data(int type, int first, int end, int form, const uint16_t* order)
{
    if (form == '[' && landnc) errmsg("Sorry, cannot mangle landmark characters");
    auto written = [&](int i) { return order ? static_cast<int>(order[i]) : i; };
    if (form == '!' && save_a_char_list) {
        bool any = false;
        for (int i = first; i < end && !any; ++i) any = save_a_char_list[written(i)] == 1;
        if (!any) return;
    }
    int last = referencetreeis >= 0 ? nodz - 1 : nt - 1;
    if (form != '!') {
        tojoin("&[");
        tojoin(writer_type_word(type));
        // A gap read as missing would come back as every base (or amino acid).
        if (gaps_written(type, first, end, order, form == '[' || form == '-', last)) tojoin(" gaps");
        if (outblocknam) {
            tojoin(" /");
            tojoin(outblocknam);
            tojoin(" ");
        }
        tojoin("]");
        newln();
        if (form == '[') randinit();
    }
    long_line row;
    char text[160];
    for (int v = 0; v <= last; ++v) {
        if (save_a_taxon_list) {
            if (save_a_taxon_list[v] != 1) continue;
        } else if ((form == '[' || form == '-') && (v >= nt || !taxact[v])) {
            continue;
        }
        if (v >= nt) {
            snprintf(text, sizeof text, "HTU_%-12i ", v);
        } else if (form == '[') {
            char name[11];
            for (int k = 0; k < 10; ++k) name[k] = static_cast<char>((k ? 'a' : 'A') + riduda_rand() % 26);
            name[10] = 0;
            snprintf(text, sizeof text, "%-15s ", name);
        } else {
            snprintf(text, sizeof text, "%-16s ", taxname_out(v));
        }
        row.add(text);
        for (int i = first; i < end; ++i) {
            int c = written(i);
            if ((form == '[' || form == '-') && !charcodes[c].active) continue;
            if (form == '!' && save_a_char_list && save_a_char_list[c] != 1) continue;
            entry_text(c, cellof(v, c), text);
            row.add(text);
        }
        row.end();
    }
}

int declared_states()
{
    int most = 0;
    for (int c = 0; c < nc; ++c) {
        // continuous values and amino acids are read only into cells of 32 states
        bool wide = writer_is_continuous(c) || charcodes[c].type == PROTEIN_TYPE;
        int n = wide ? 32 : charcodes[c].nstates;
        if (n > most) most = n;
    }
    return most < 8 ? 8 : most < 16 ? 16 : 32;
}

// The blocks of characters first..end-1: one per run of one type and block,
// or of one type only when by_type.
static void write_runs(int form, const uint16_t* order, int first = 0, int end = -1, bool by_type = false)
{
    auto written = [&](int i) { return order ? static_cast<int>(order[i]) : i; };
    auto block_of = [&](int i) { return by_type ? 0 : charcodes[written(i)].block; };
    if (end < 0) end = nc;
    int a = first;
    while (a < end) {
        int type = type_of(written(a)), block = block_of(a);
        int b = a + 1;
        while (b < end && type_of(written(b)) == type && block_of(b) == block) ++b;
        bool any_active = false;
        for (int i = a; i < b && !any_active; ++i) any_active = charcodes[written(i)].active;
        if (form != '-' || any_active) {
            if (type == LANDMARK_TYPE) show_landmarks(a, b, form, save_a_char_list, save_a_taxon_list, save_a_point_list);
            else save_block_of_data(type, a, b, form, order);
        }
        a = b;
    }
}

int saved_block_count()
{
    if (!nc) return 1;
    int runs = 1;
    for (int c = 1; c < nc; ++c) runs += type_of(c) != type_of(c - 1) || charcodes[c].block != charcodes[c - 1].block;
    return runs;
}

void save_data_range(int first, int end, bool by_type)
{
    save_a_taxon_list = save_a_char_list = save_a_point_list = nullptr;
    referencetreeis = -1;
    outblocknam = nullptr;
    fill_antidnamask();
    if (first >= end) save_block_of_data(NUMERIC_TYPE, first, first, '$', nullptr);
    else write_runs('$', nullptr, first, end, by_type);
}

static void short_ccode_text(const uint16_t* order)
{
    spewem("ccode");
    int k = 0;
    for (int i = 0; i < nc; ++i) {
        int c = order ? order[i] : i;
        const charcode_rec& r = charcodes[c];
        if (!r.active) continue;
        char entry[64];
        snprintf(entry, sizeof entry, "%c[/%-2i %-4i ", r.sankoff ? '(' : r.additive ? '+' : '-', r.weight, k);
        joinem(entry);
        if (++k % 5 == 0) newln();
    }
    spewem(";");
}

// After "/" in a selection: scopes of characters, each (with landmark
// characters) optionally followed by "<" a list of points ">"; characters
// selected without a list keep all their points once some list is given.
static void read_char_selection()
{
    uint32_t n = static_cast<uint32_t>(nc > 0 ? nc : 1);
    scope_flags_rec* flags = zlo_alloc<scope_flags_rec>(n);
    scope_flags_rec* round = zlo_alloc<scope_flags_rec>(n);
    scope_flags_rec* unlisted = zlo_alloc<scope_flags_rec>(n);
    bool any = false;
    for (;;) {
        any = read_scope(round, 0, nc, "character", charnames) > 0 || any;
        bool list = gotc('<');
        for (int c = 0; c < nc; ++c)
            if (round[c] > 0) {
                flags[c] = 1;
                if (!list) unlisted[c] = 1;
            }
        if (!list) break;
        save_a_point_list = select_landmark_points(round, save_a_point_list, true);
        if (peep() == ';') break;
    }
    if (save_a_point_list) save_a_point_list = select_landmark_points(unlisted, save_a_point_list, false);
    if (any) save_a_char_list = flags;
}

// The ancestral-state marks of the characters written, numbered as written,
// when any is set: the root of those characters takes its state from the
// first row, so without them the data read back give other lengths.
static void save_ancstates(bool active_only, const uint16_t* order)
{
    int k = 0, written = 0;
    for (int i = 0; i < nc; ++i) {
        int c = order ? order[i] : i;
        if (active_only && !charcodes[c].active) continue;
        if (charcodes[c].ancfixed) {
            if (!written) spewem("ancstates");
            myp(" +%-6i", k);
            if (++written % 10 == 0) myp("\n");
        }
        ++k;
    }
    if (!written) return;
    if (written % 10) myp("\n");
    spewem(";");
}

void savedatcom(int form, const char* outblockname)
{
    nodaterror("saving");
    char* mark = losegis();
    save_a_taxon_list = save_a_char_list = save_a_point_list = nullptr;
    referencetreeis = -1;
    outblocknam = outblockname;
    if (form == '!' || form == ':') {
        if (gotc('(')) {
            int t = gtnu();
            scope_tree(t);
            if (!gotc(')')) errmsg("Expected closing parenthesis after tree number");
            referencetreeis = t;
            states_on_tree_memory();
        }
        int items = referencetreeis >= 0 ? nodz : nt;
        scope_flags_rec* flags = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(items));
        if (read_scope(flags, 0, items, "taxon", taxname)) save_a_taxon_list = flags;
        if (referencetreeis >= 0) {
            char* active = lo_alloc<char>(static_cast<uint32_t>(nc));
            for (int c = 0; c < nc; ++c) {
                active[c] = static_cast<char>(charcodes[c].active);
                charcodes[c].active = 1;
            }
            states_on_tree(scope_tree(referencetreeis), form == ':');
            form = '!';
            for (int c = 0; c < nc; ++c) charcodes[c].active = static_cast<uint8_t>(active[c]);
        }
    }
    // A matrix to be read back names each taxon once, as the reader cleans
    // names: no two names the cut of taxname_out makes one (random names are
    // drawn distinct).
    if (form != '!' && form != '[')
        refuse_repeated_names(names_written([](int t) { return std::string(taxname_out(t)); }, [&](int t) {
            if (save_a_taxon_list) return save_a_taxon_list[t] == 1;
            return form != '-' || taxact[t] != 0;
        }), true);
    uint16_t* order = nullptr;
    if (form != '!' && form != '$') {
        if (num_continuous_chars > 0) spewem("nstates cont;");
        spewem("nstates", intvert(declared_states()), ";");
        spewem("xread 'Data saved from VUK'");
        if (form == '[') {
            if (nc > 65535) errmsg("Cannot mangle more than 65535 characters");
            for (int c = 1; c < nc; ++c)
                if (charcodes[c].block != charcodes[0].block) errmsg("Cannot mangle characters in different blocks");
            order = lo_alloc<uint16_t>(static_cast<uint32_t>(nc > 0 ? nc : 1));
            randomlist(nc, reinterpret_cast<short*>(order), -1, nullptr);
        }
    }
    bool active_only = form == '-' || form == '[';
    int chars = nc, taxa = nt;
    if (form == ':' && save_a_taxon_list) {
        taxa = 0;
        for (int t = 0; t < nt; ++t) taxa += save_a_taxon_list[t] == 1;
    }
    if (active_only) {
        if (peep() == '-') {
            gtnb();
            for (int c = 0; c < nc; ++c) charcodes[c].type = NUMERIC_TYPE;
            types_read |= NUMERIC_TYPE;
            set_state_mask();
        }
        taxa = chars = 0;
        for (int t = 0; t < nt; ++t) taxa += taxact[t] != 0;
        for (int c = 0; c < nc; ++c) chars += charcodes[c].active && !landmark_weightless(c);
    }
    if (form == '!' && gotc('/')) read_char_selection();
    if (form != '!' && form != '$') spewem(intvert(chars), intvert(taxa));
    if (!chars && form != '!' && form != '$') {
        // no characters to write: the names alone, one per line, read back
        // as rows of no entries
        for (int t = 0; t < nt; ++t)
            if (save_a_taxon_list ? save_a_taxon_list[t] == 1 : !active_only || taxact[t]) spewem(taxname_out(t));
    } else if (!nc && form == '$') {
        // a merged file holds only blocks: the taxa as a block of no characters
        save_block_of_data(NUMERIC_TYPE, 0, 0, form, nullptr);
    } else {
        fill_antidnamask();
        write_runs(form, order);
    }
    if (form == '!') {
        // an optimization memory built before this command lies below mark:
        // releasing it already gave back what this command took
        if (referencetreeis >= 0) wipetag(&opttag);
        newln();
        if (losegis() > mark) loset(mark);
        return;
    }
    bool more = form == '[' || form == '*' || form == '-';
    bool settings = form == '[';
    if (more && peep() == '*') {
        gtnb();
        settings = true;
    }
    if (settings) {
        spewem(";");
        if (form == '*') {
            display_charcodes();
            write_all_costs('*', nullptr);
            save_ancstates(false, nullptr);
            if (charnames) write_all_charnames('*');
        } else {
            short_ccode_text(order);
            write_all_costs('-', order);
            save_ancstates(true, order);
            if (charnames && form == '-') write_all_charnames('!');
        }
    }
    loset(mark);
}
