// Input and output symbol tables for each cell width and data type, and the
// text of a cell (copystates). The reader and the writer of matrices own
// when the tables are rebuilt.
#include "data/symbols.h"
#include "data/data.h"
#include "shell/output.h"
#include "shell/tables.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

// Builds the tables that turn typed symbols into sets of states, one bit per state, and those that
// turn states back into symbols. The input table tmpmask depends on celldim and data_type, so both
// must be set before initialize_mask or set_cell_width runs; the output tables depend on
// types_read and are filled by set_state_mask. copystates then writes a cell as text, picking the
// output table by the type of its character. Reading and writing must keep the same order of
// states, or data would change when written and read again.
uint32_t all_but_top(int width)
{
    // The top bit is left out so that '*' stays different from MISSING, which has all bits set:
    // 0x7f against 0xff in one byte.
    if (width == 1) return 0x7f;
    if (width == 2) return 0x7fff;
    return 0x7fffffff;
}

uint32_t cell_bits()
{
    if (celldim == 1) return 0xff;
    if (celldim == 2) return 0xffff;
    return 0xffffffff;
}

static void set_both(int c, uint32_t v)
{
    tmpmask[c] = v;
    if (c >= 'A' && c <= 'Z') tmpmask[c - 'A' + 'a'] = v;
}

// Folds c to upper case first, because set_both adds the lower-case twin only for capitals. s must
// be below 32.
void set_rd_mask(int c, int s)
{
    int upper = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    set_both(upper, 1u << s);
}

void short_init_tmpmask()
{
    memset(tmpmask, 0, sizeof tmpmask);
    for (int d = 0; d < 10; ++d) tmpmask['0' + d] = 1u << d;
    // Digits stay valid beside the bases, so '3' and 'T' both give state 3. The gap is a fifth
    // state here, whereas for other types it reads as missing.
    if (data_type == DNA_TYPE) {
        set_both('A', 1u << 0);
        set_both('G', 1u << 1);
        set_both('C', 1u << 2);
        set_both('T', 1u << 3);
        set_both('U', 1u << 3);
        tmpmask['-'] = 1u << 4;
    } else {
        for (int s = 10; s < 16; ++s) set_both('A' + s - 10, 1u << s);
        tmpmask['-'] = MISSING;
        tmpmask['*'] = all_but_top(celldim);
    }
    tmpmask['?'] = MISSING;
}

void byte_init_tmpmask()
{
    short_init_tmpmask();
    // One byte holds states 0 to 7 only, so the two digits set by the wider table are taken out.
    tmpmask['8'] = tmpmask['9'] = 0;
    if (data_type != DNA_TYPE) return;
    const uint32_t A = 1, G = 2, C = 4, T = 8;
    set_both('A', A);
    set_both('G', G);
    set_both('C', C);
    set_both('T', T);
    set_both('U', T);
    // Ambiguity codes join the bits of their bases: R is 1 | 2 = 3. N is 15, which leaves out the
    // gap and so differs from '?'.
    set_both('R', A | G);
    set_both('Y', C | T);
    set_both('W', A | T);
    set_both('S', C | G);
    set_both('M', A | C);
    set_both('K', G | T);
    set_both('B', C | G | T);
    set_both('D', A | G | T);
    set_both('H', A | C | T);
    set_both('V', A | C | G);
    set_both('N', A | C | G | T);
    tmpmask['-'] = 1u << 4;
    tmpmask['*'] = 0x7f;
}

// The position of a letter is its state number, for input and output alike, so the order must not
// change. The 21 letters take states 0 to 20 and the gap takes 21.
static const char PROTEIN_LETTERS[] = "ACDEFGHIKLMNPQRSTVWYU";

void long_init_tmpmask()
{
    memset(tmpmask, 0, sizeof tmpmask);
    for (int d = 0; d < 10; ++d) tmpmask['0' + d] = 1u << d;
    if (data_type == NUMERIC_TYPE) {
        // The 22 letters A to V cover states 10 to 31, which leaves X free to mean missing.
        for (int s = 10; s < 32; ++s) set_both('A' + s - 10, 1u << s);
        tmpmask['*'] = 0x7fffffff;
    } else {
        for (int s = 0; PROTEIN_LETTERS[s]; ++s) set_rd_mask(PROTEIN_LETTERS[s], s);
        // These sets are built from entries of the loop above and must come after it. D is state 2
        // and N state 11, so B becomes 4 | 2048 = 2052.
        set_both('B', tmpmask['D'] | tmpmask['N']);
        set_both('Z', tmpmask['Q'] | tmpmask['E']);
        // Sets bits 0 to 20, all the residues without the gap.
        tmpmask['*'] = (1u << 21) - 1;
    }
    set_both('X', MISSING);
    tmpmask['?'] = MISSING;
    tmpmask['-'] = data_type == PROTEIN_TYPE ? 1u << 21 : MISSING;
}

static void fill_anti_mask()
{
    memset(anti_mask, 0, sizeof anti_mask);
    for (int code = 0; code < 255; ++code) {
        uint32_t v = tmpmask[code];
        // Only symbols of a single state have a way back; v & (v - 1) is 0 just for one bit. Later
        // codes replace earlier ones, so in DNA state 0, met as '0', 'A' and 'a', keeps 'a'.
        if (v && !(v & (v - 1))) anti_mask[__builtin_ctz(v)] = static_cast<char>(code);
    }
}

void initialize_mask()
{
    // MISSING has to be set before the tables, which store its value for '?'.
    MISSING = celldim == 1 ? 0xffu : celldim == 4 ? 0xffffffffu : 0xffffu;
    if (celldim == 1) byte_init_tmpmask();
    else if (celldim == 4) long_init_tmpmask();
    else short_init_tmpmask();
    fill_anti_mask();
}

void set_cell_width(int width)
{
    celldim = width;
    // One bit per state gives 8, 16 or 32 states for widths 1, 2 and 4.
    maxstate = 8 * celldim;
    initialize_mask();
}

// Fills only the tables of the types in types_read; the others keep what they held.
void set_state_mask()
{
    if (types_read & NUMERIC_TYPE) {
        for (int s = 0; s < 10; ++s) state_mask[s] = static_cast<char>('0' + s);
        for (int s = 10; s < 32; ++s) state_mask[s] = static_cast<char>('A' + s - 10);
    }
    // Copies the five symbols and the terminating zero, in the order of the bits set for input.
    if (types_read & DNA_TYPE) memcpy(dna_mask, "AGCT-", 6);
    if (types_read & PROTEIN_TYPE) {
        memcpy(prot_mask, PROTEIN_LETTERS, 21);
        prot_mask[21] = '-';
    }
}

// The DNA table is built in the input table for the time it takes: the
// input table, which the data, "nstates /" or a reader left as the one that
// reads typed states, is put back as it was, not built anew from the data
// type (on mixed data that would be another table than the one read).
void fill_antidnamask()
{
    int saved_type = data_type, saved_dim = celldim;
    uint32_t saved_types = types_read, saved_missing = MISSING;
    uint32_t saved_table[std::size(tmpmask)];
    char saved_anti[std::size(anti_mask)];
    memcpy(saved_table, tmpmask, sizeof saved_table);
    memcpy(saved_anti, anti_mask, sizeof saved_anti);
    data_type = DNA_TYPE;
    celldim = 1;
    // Called directly, as initialize_mask would also reset MISSING and rebuild anti_mask.
    byte_init_tmpmask();
    for (int v = 0; v < 16; ++v) {
        antidnamask[v] = '?';
        // The first capital with exactly this set wins: 3 gives R, and 8 gives T rather than U.
        for (int c = 'A'; c <= 'Z'; ++c)
            if (tmpmask[c] == static_cast<uint32_t>(v)) {
                antidnamask[v] = static_cast<char>(c);
                break;
            }
    }
    celldim = saved_dim;
    MISSING = saved_missing;
    // All types are switched on for one call so that the three output tables get filled. They stay
    // filled after types_read is put back.
    types_read = NUMERIC_TYPE | DNA_TYPE | PROTEIN_TYPE;
    set_state_mask();
    data_type = saved_type;
    types_read = saved_types;
    memcpy(tmpmask, saved_table, sizeof saved_table);
    memcpy(anti_mask, saved_anti, sizeof saved_anti);
}

double give_cont_scale_back(int c, double x)
{
    const cont_scale_rec& r = cont_scale_back[c];
    // A positive logfactor marks values stored as logarithms. Otherwise x is in thousandths of the
    // scaled value: with factor 2 and shift 5, 3000 gives 5 + 3000 / 2000 = 6.5.
    if (r.logfactor > 0) return exp(r.logfactor * x + r.logshift);
    return r.shift + x / (r.factor * 1000);
}

// The type is that of the character, not data_type, so mixed data get the right symbols. A state
// beyond the table of its type falls back to the general one: state 5 of a DNA character is
// written from state_mask.
char state_symbol(int c, int s)
{
    int type = charcodes[c].type;
    if (type == DNA_TYPE && s < 5) return dna_mask[s];
    if (type == PROTEIN_TYPE && s < 22) return prot_mask[s];
    return state_mask[s];
}

// The buffer must hold 140 bytes, the limit used for continuous values. A discrete cell without
// any state gives an empty text.
void copystates(int c, uint32_t cell, char* buffer)
{
    const charcode_rec& r = charcodes[c];
    bool continuous = r.cont || c < num_continuous_chars;
    if (!continuous) {
        if (cell == MISSING) {
            strcpy(buffer, "?");
            return;
        }
        char* p = buffer;
        // States are written in rising order without separators, so a DNA cell of value 3 becomes
        // AG.
        for (int s = 0; s < 32; ++s)
            if (cell & (1u << s)) *p++ = state_symbol(c, s);
        *p = 0;
        return;
    }
    const char* lead = outing_data ? " " : "";
    if (cont_missing(cell)) {
        strcpy(buffer, outing_data ? "   ?  " : "?");
        return;
    }
    // The low half is the lower end of the interval and the high half the upper end. With 1000 and
    // 3000 the plain form is 1.000-3.000; equal halves give one number.
    unsigned lo = cell & 0xffff, hi = cell >> 16;
    if (display_in_original_scale && cont_scale_back) {
        char a[64], b[64];
        snprintf(a, sizeof a, "%.*f", table_precision, give_cont_scale_back(c, lo));
        snprintf(b, sizeof b, "%.*f", table_precision, give_cont_scale_back(c, hi));
        if (lo == hi) snprintf(buffer, 140, "%s%s", lead, a);
        else snprintf(buffer, 140, "%s%s-%s", lead, a, b);
        return;
    }
    if (lo == hi) snprintf(buffer, 140, "%s%.3f", lead, lo / 1000.0);
    else snprintf(buffer, 140, "%s%.3f-%.3f", lead, lo / 1000.0, hi / 1000.0);
}
