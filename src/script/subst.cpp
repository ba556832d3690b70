// The four substitutions the scripting reader makes before any parser sees
// the text, tried in the order quote, "$", "%", "#": each writes its text into
// str_space and the reader reads it from there, then goes on after the
// reference. A produced text's first character goes on to the later kinds
// only. Nothing is allocated: ranges longer than the buffer continue through
// a reference written at its end.
#include "script/subst.h"
#include "script/control_state.h"
#include "script/expr.h"
#include "script/forfiles.h"
#include "script/hifile.h"
#include "script/macro.h"
#include "script/reader.h"
#include "script/vars.h"
#include "script/varnames.h"
#include "data/data.h"
#include "data/data_state.h"
#include "trees/treebuf.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/output.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unistd.h>

constexpr int MAXARGS_REF = 32;           // highest argument number a "%" may name
constexpr int LOOPNAME_MAX = 80;
constexpr size_t RANGE_ROOM = 8351;       // bytes in use before a range continues by reference
// The reference that continues a range: at most MAXDIMS + 2 numbers of 11
// characters and 12 more, well within STR_SPACE - RANGE_ROOM.
constexpr size_t REFERENCE_MAX = 12 * (MAXDIMS + 2) + 12;

// Starts reading the text of length len written in str_space; returns its
// first character, taken.
static int deliver_text(size_t len)
{
    // The caller has already put a zero byte at str_space[len]. The callers whose text can come
    // out empty replace it with a blank first, so that the character handed back is a real one.
    begin_expansion(str_space + len);
    // Going through unsigned char keeps bytes above 127 positive, as the isalnum and isspace tests
    // on characters need.
    return static_cast<unsigned char>(*macro_getnext++);
}

// The next character, not taken; a record's text is read on behind a cut.
static int next_raw() { return input_peek(0); }

// --- quotes -----------------------------------------------------------------------------

// After "'/": the local format, its conversion for one value of the cell mode.
static void get_local_frmt(char* format, size_t size)
{
    // The order is fixed: "+", "-", width, "." and precision. "'/+-8.3" gives "%+-8.3f" for real
    // cells and "%+-8i" for integer cells, where the precision is read but not used. Without a
    // width the field is 1 wide; without a "." the precision is macfloat_precision.
    bool plus = false, left = false;
    int width = 1, precision = macfloat_precision;
    if (next_raw() == '+') {
        plus = true;
        ++macro_getnext;
    }
    if (next_raw() == '-') {
        left = true;
        ++macro_getnext;
    }
    if (isdigit(next_raw())) {
        // Digits are taken only while the width is below 1000, so it ends at 9999 at most and
        // cannot overflow. With a precision capped the same way at 999, the longest format given
        // in full is "%+-9999.999f", 12 characters, which fits the caller's 16 bytes.
        width = 0;
        while (isdigit(next_raw()) && width < 1000) width = width * 10 + (*macro_getnext++ - '0');
    }
    if (next_raw() == '.') {
        ++macro_getnext;
        precision = 0;
        while (isdigit(next_raw()) && precision < 100) precision = precision * 10 + (*macro_getnext++ - '0');
    }
    // The reference must start here with a letter or "(". A bare variable number cannot follow,
    // because its digits would have been read as part of the width or precision; it has to stand
    // in parentheses.
    if (!isalpha(next_raw()) && next_raw() != '(') errmsg("Incorrect variable conversion");
    // A negative number printed into the format supplies the "-" flag and the width at once: 8
    // becomes "%-8i".
    if (left) width = -width;
    if (nofloats) snprintf(format, size, "%%%s%ii", plus ? "+" : "", width);
    else snprintf(format, size, "%%%s%i.%if", plus ? "+" : "", width, precision);
}

// A value written into str_space longer than the space is refused, never cut.
[[noreturn]] static void too_long_to_substitute()
{
    errmsg("Cannot substitute a value so long ( max. 8499 characters)");
}

// A range of cells as a list: every value through float_format, separated by
// the range's separator. A value that would take the text past RANGE_ROOM
// bytes is not written: a separator and a new reference to the rest of the
// range follow instead, which the reader substitutes when it reaches it. Every
// value is formatted apart first, so nothing is written past the space.
static size_t write_range(int base, int cell)
{
    // The last subscript holds the start of the range and dim_range_is its end; the subscripts
    // before it stay fixed. The range 3-7 covers 5 cells, and one that runs backwards gives its
    // first cell only.
    int start = dimis[numdims - 1];
    int end = dim_range_is;
    int count = end - start + 1;
    if (count < 1) count = 1;
    int fixed = numdims - 1;
    int fixed_subs[MAXDIMS];
    for (int i = 0; i < fixed; ++i) fixed_subs[i] = dimis[i];
    int separator = separator_is;
    char value[VARVAL_MAX];
    size_t n = 0;
    for (int i = 0; i < count; ++i) {
        // The last dimension varies fastest in storage, so the cells of the range are adjacent and
        // the index is simply added.
        int c = cell + i;
        if (!var_in_store(c)) errmsg("Variable does not exist");
        int len = snprintf(value, sizeof value, float_format, getvar(c));
        // snprintf returns the length the full text would have had, so a result that reaches the
        // buffer size means the value was cut.
        if (len < 0 || static_cast<size_t>(len) >= sizeof value) too_long_to_substitute();
        // The value needs one byte more for its separator: with 8340 bytes in use a value of 10
        // characters still fits (8351), one of 11 does not. The first value is exempt, so each
        // continuation writes at least one value and the chain of references comes to an end.
        if (i && n + 1 + static_cast<size_t>(len) > RANGE_ROOM) {
            str_space[n++] = static_cast<char>(separator);
            char rest[REFERENCE_MAX];
            // The rest is written in script syntax. With base 120, addatvar 100, a fixed subscript
            // 2, and cells 700 to 9999 still to come, it reads "'20[ 2 700-9999 ]'"; a comma as
            // separator adds its character code, "'20[ 2 700-9999 &44 ]'".
            int at = snprintf(rest, sizeof rest, "'%i[ ", base - addatvar);
            for (int k = 0; k < fixed; ++k) at += snprintf(rest + at, sizeof rest - static_cast<size_t>(at), "%i ", fixed_subs[k]);
            at += snprintf(rest + at, sizeof rest - static_cast<size_t>(at), "%i-%i", start + i, end);
            if (separator == ' ') at += snprintf(rest + at, sizeof rest - static_cast<size_t>(at), " ]'");
            else at += snprintf(rest + at, sizeof rest - static_cast<size_t>(at), " &%i ]'", separator);
            if (n + static_cast<size_t>(at) >= STR_SPACE) too_long_to_substitute();
            // The extra byte copied is the ending zero, which the text needs at the length
            // returned.
            memcpy(str_space + n, rest, static_cast<size_t>(at) + 1);
            return n + static_cast<size_t>(at);
        }
        if (i) str_space[n++] = static_cast<char>(separator);
        memcpy(str_space + n, value, static_cast<size_t>(len) + 1);
        n += static_cast<size_t>(len);
    }
    return n;
}

// A quote that is not followed by a letter, a digit, "(" or "/" begins no reference and goes back
// unchanged, with nothing taken from the input.
static int quote_substitution(int quote)
{
    int next = next_raw();
    // Zeroed because local[0] also tells whether a local format was given.
    char local[16] = {};
    if (next == '/') {
        ++macro_getnext;
        get_local_frmt(local, sizeof local);
    } else if (!isalnum(next) && next != '(') {
        return quote;
    }
    // This takes the whole reference from the input and leaves its subscripts, range and separator
    // in the shared variables that write_range reads, so nothing may parse another reference in
    // between.
    int cell = get_varnum(quote);
    if (dim_range_is) {
        if (local[0]) errmsg("Sorry, local formatting of arrays not allowed");
        return deliver_text(write_range(dim_range_start, cell));
    }
    if (!var_in_store(cell)) errmsg("Variable does not exist");
    int n;
    // Without a local format the value goes through format_varval in either mode. A local format
    // ends in "i" or "f" by the cell mode, so it must be given the int or the double directly;
    // passing the other type would be undefined.
    if (!local[0]) n = format_varval(str_space, STR_SPACE, getvar(cell));
    else if (nofloats) n = snprintf(str_space, STR_SPACE, local, iusvar[cell]);
    else n = snprintf(str_space, STR_SPACE, local, usvar[cell]);
    // Here too the length is what the full text needs, so reaching STR_SPACE means it did not fit.
    if (n < 0 || n >= STR_SPACE) too_long_to_substitute();
    return deliver_text(static_cast<size_t>(n));
}

// --- "$" strings ------------------------------------------------------------------------

enum dollar_word {
    // The numbers start at 1 because dollar_substitution uses kind 0 for a string variable.
    // makedollars is compared with these values, so their order cannot change on its own.
    DW_TAXON = 1, DW_CHARACTER, DW_STATE, DW_HOST, DW_DATASET, DW_TTAG, DW_BLOCK, DW_HIFSTRING, DW_AGROUP, DW_TGROUP,
    DW_XGROUP, DW_HGROUP, DW_TAXONOMY, DW_CURFILE, DW_CURWD, DW_BITSET, DW_DNABITSET, DW_PROTBITSET
};
// One group for each bit of a 32-bit mask such as taxgroupdef, which makes 31 the highest group
// number.
constexpr int GROUPS_MAX = 32;
// This is 1 << 21, the bit of "-", the last of the 22 letters used for $protbitset.
constexpr int PROTEIN_MAX = 2097152;
constexpr size_t HIFSTRING_MAX = 9999;

// The text of a string variable from cell c, with its quoted references and
// "%" arguments replaced, into out (at most STR_SPACE - 1 characters).
static size_t expand_string_variable(int c, char* out)
{
    // Text is packed four bytes to a cell number in both modes, the way "set" stores it, so the
    // limit counts four bytes a cell even where the cells are doubles. The limit stops the scan if
    // the ending zero is absent.
    const char* text = nofloats ? reinterpret_cast<const char*>(iusvar + c) : reinterpret_cast<const char*>(usvar + c);
    const char* limit = text + static_cast<size_t>(Maxvars - c) * 4;
    size_t n = 0;
    auto put = [&](const char* piece, size_t len) {
        // Text that does not fit is cut without an error, with one byte kept for the ending zero.
        if (len > STR_SPACE - 1 - n) len = STR_SPACE - 1 - n;
        memcpy(out + n, piece, len);
        n += len;
    };
    while (text < limit && *text && n < STR_SPACE - 1) {
        char ch = *text++;
        if (ch == '\'' || ch == '"') {
            if (text >= limit || !isalnum(static_cast<unsigned char>(*text)))
                errmsg("Variables within strings can be expanded only with simple expressions");
            int cell = get_varnum_from(text, ch);
            while (text < limit && *text && *text != ch) ++text;
            // The scan has stopped at the closing quote, or at the end of the text when there is
            // none; only a real closing quote is stepped over.
            if (text < limit && *text == ch) ++text;
            if (!var_in_store(cell)) maxvarerr();
            double v = getvar(cell);
            // Double quotes go one step further: the value read is itself a cell number. If the
            // cell named holds 12, the text gets the value of cell 12, which is checked against
            // the store like the first.
            if (ch == '"') {
                int target = to_int32(v);
                if (!var_in_store(target)) maxvarerr();
                v = getvar(target);
            }
            char number[VARVAL_MAX];
            int len = format_varval(number, sizeof number, v);
            put(number, static_cast<size_t>(len));
        } else if (ch == '%') {
            if (text >= limit || !*text) break;
            char digit = *text++;
            // Only one digit is taken, so "%12" is argument 1 followed by the character "2". An
            // argument that was not given adds nothing.
            if (!isdigit(static_cast<unsigned char>(digit))) continue;
            int arg = digit - '0';
            const char* value = arg <= give_narg() ? give_runarg(arg) : nullptr;
            if (value) put(value, strlen(value));
        } else {
            put(&ch, 1);
        }
    }
    out[n] = 0;
    return n;
}

static const char* group_name_or_empty(char** names, int g) { return names && names[g] ? names[g] : ""; }

// The text of a "$" word into out; returns its length.
static size_t dollar_word_text(int kind, char* out)
{
    // Many cases return the result of snprintf, which may be larger than what was written if the
    // name was cut. dollar_substitution brings the length down to STR_SPACE - 1 before using it.
    size_t room = STR_SPACE;
    int n;
    switch (kind) {
    case DW_TAXON:
        // The number is read from the script first, then the presence of data is checked, and only
        // then the range; the name tables may be indexed only after both checks have passed.
        n = imacnu();
        nodaterror("using $taxon");
        isatax(n);
        return static_cast<size_t>(snprintf(out, room, "%s", taxname[n]));
    case DW_CHARACTER:
        n = imacnu();
        nodaterror("using $character");
        isachar(n);
        if (charnames && charnames[n]) return static_cast<size_t>(snprintf(out, room, "%s", charnames[n]));
        return static_cast<size_t>(snprintf(out, room, "Char. %i", n));
    case DW_STATE: {
        n = imacnu();
        int state = imacnu();
        nodaterror("using $state");
        isachar(n);
        if (state < 0 || state > 31) myerr("Character %i doesn't have a state %i", n, state);
        if (statenames && statenames[n] && statenames[n][state])
            return static_cast<size_t>(snprintf(out, room, "%s", statenames[n][state]));
        return static_cast<size_t>(snprintf(out, room, "State %i", state));
    }
    case DW_HOST:
        n = imacnu();
        return static_cast<size_t>(snprintf(out, room, "%s", host_name_of(n)));
    case DW_DATASET:
        if (!datatag) errmsg("No data file has been read!");
        return static_cast<size_t>(snprintf(out, room, "%s", dataname));
    case DW_BLOCK:
        n = imacnu();
        if (n < 0) errmsg("Block number cannot be negative");
        if (n > nblocks) myerr("Only %i blocks of data have been defined", nblocks);
        if (blockname && blockname[n]) return static_cast<size_t>(snprintf(out, room, "%s", blockname[n]));
        return static_cast<size_t>(snprintf(out, room, "Block %i", n));
    case DW_AGROUP:
        n = imacnu();
        if (n < 0) errmsg("Group number cannot be negative");
        if (n >= GROUPS_MAX) errmsg("Cannot have more than 32 groups of taxa");
        if (!datatag) errmsg("No data file has been read!");
        // The shift binds tighter than "&", so this picks bit n. An undefined group gives an empty
        // text, not an error, and the caller turns that into a blank.
        if (!(taxgroupdef >> n & 1)) return 0;
        return static_cast<size_t>(snprintf(out, room, "%s", group_name_or_empty(taxgroupname, n)));
    case DW_TGROUP:
        n = imacnu();
        if (n < 0) errmsg("Group number cannot be negative");
        if (n >= num_treegroups) myerr("Cannot have more than %i groups of taxa", num_treegroups);
        // Tree groups may number more than 32, so their mask is an array of words: group 37 is bit
        // 5 of word 1.
        if (!treegroup_available() || !(treegroupdef[n / 32] >> (n % 32) & 1)) return 0;
        return static_cast<size_t>(snprintf(out, room, "%s", treegroupname_of(n)));
    case DW_XGROUP:
        n = imacnu();
        if (n < 0) errmsg("Group number cannot be negative");
        if (n >= GROUPS_MAX) errmsg("Cannot have more than 32 groups of characters");
        if (!(chargroupdef >> n & 1)) return 0;
        return static_cast<size_t>(snprintf(out, room, "%s", group_name_or_empty(chargroupname, n)));
    case DW_HGROUP:
        n = imacnu();
        if (n < 0) errmsg("Group number cannot be negative");
        if (n >= GROUPS_MAX) errmsg("Cannot have more than 32 groups of hosts");
        if (!host_group_defined(n)) return 0;
        return static_cast<size_t>(snprintf(out, room, "%s", group_name_or_empty(hostgroupname, n)));
    case DW_TTAG:
        n = imacnu();
        if (!txtdatin || !txtr || !txtrmsg) return 0;
        // txtr[nt] serves as the exclusive upper bound of the node numbers. Below nt a node counts
        // only if its entry in txtr is not zero, and nt itself is refused.
        if (n < 0 || n >= txtr[nt] || (n < nt && !txtr[n]) || n == nt) myerr("No node %i in tagged tree", n);
        return static_cast<size_t>(snprintf(out, room, "%s", txtrmsg[n] ? txtrmsg[n] : ""));
    case DW_TAXONOMY:
        n = imacnu();
        if (n < 0) errmsg("Group number cannot be negative");
        if (!allow_taxonomy) errmsg("Taxonomy is not enabled");
        if (!datatag || !taxonomy_tree) errmsg("Cannot refer to taxonomy before reading matrix");
        if (n >= taxonomy_tree[nt]) myerr("No group %i in taxonomy", n);
        return static_cast<size_t>(snprintf(out, room, "%s", taxonomy_names && taxonomy_names[n] ? taxonomy_names[n] : ""));
    case DW_CURFILE: return static_cast<size_t>(snprintf(out, room, "%s", curfileis));
    case DW_HIFSTRING: {
        if (!getdafp()) errmsg("No input file is active");
        hifile_rec& f = selected_hifile();
        int c;
        // Leading white space, line ends included, is skipped, so the word may come from a later
        // line. At the end of the file the text is empty.
        do c = hif_byte(f);
        while (c >= 0 && isspace(c));
        static char word[HIFSTRING_MAX + 1];
        size_t len = 0;
        while (c >= 0 && !isspace(c)) {
            if (len == HIFSTRING_MAX) errmsg("String too long, can't convert it");
            word[len++] = static_cast<char>(c);
            c = hif_byte(f);
        }
        // The character that ended the word goes back to the file for the next reader. If it was a
        // line end, the line count is taken back too, so that it is not counted twice.
        if (c >= 0) {
            if (c == '\n') --f.lines;
            ungetc(c, f.fp);
        }
        if (len > STR_SPACE - 1) len = STR_SPACE - 1;
        memcpy(out, word, len);
        out[len] = 0;
        return len;
    }
    case DW_CURWD: {
        char wd[161] = {};
        // A path that does not fit in the buffer makes getcwd fail, and the text is then empty.
        if (!getcwd(wd, sizeof wd)) wd[0] = 0;
        for (char* p = wd; *p; ++p)
            if (*p == ' ') *p = '^';
        return static_cast<size_t>(snprintf(out, room, "%s", wd));
    }
    case DW_BITSET: {
        n = imacnu();
        size_t len = 0;
        // Bits 0 to 9 are written as digits and 10 to 31 as "A" to "V", lowest first: 1029 is 1024
        // + 4 + 1, bits 0, 2 and 10, and gives "02A". The unsigned cast lets a negative number
        // show bit 31.
        for (int bit = 0; bit < 32; ++bit)
            if (static_cast<uint32_t>(n) & (1u << bit)) out[len++] = static_cast<char>(bit < 10 ? '0' + bit : 'A' + bit - 10);
        if (!len) out[len++] = ' ';
        out[len] = 0;
        return len;
    }
    case DW_DNABITSET:
        n = imacnu();
        if (n > 15 || n < 0) errmsg("A dna bit-set cannot exceed 15!");
        if (!n) return static_cast<size_t>(snprintf(out, room, " "));
        return static_cast<size_t>(snprintf(out, room, "%c", antidnamask[n]));
    case DW_PROTBITSET: {
        n = imacnu();
        if (n > PROTEIN_MAX || n < 0) myerr("A protein bit-set cannot exceed %i!", PROTEIN_MAX);
        if (!n) return static_cast<size_t>(snprintf(out, room, " "));
        static const char letters[] = "ACDEFGHIKLMNPQRSTVWYU-";
        uint32_t bits = static_cast<uint32_t>(n);
        // Clearing the lowest set bit leaves zero only when a single bit was set; its position is
        // then the index of the letter. 8 is bit 3 and gives "E".
        if (!(bits & (bits - 1))) {
            int bit = __builtin_ctz(bits);
            if (bit < 22) return static_cast<size_t>(snprintf(out, room, "%c", letters[bit]));
        }
        // Just two mixtures have a letter of their own: D with N (4 + 2048 = 2052) is B, and E
        // with Q (8 + 8192 = 8200) is Z. Other mixtures are an error.
        if (bits == ((1u << 2) | (1u << 11))) return static_cast<size_t>(snprintf(out, room, "B"));
        if (bits == ((1u << 3) | (1u << 13))) return static_cast<size_t>(snprintf(out, room, "Z"));
        errmsg("Unknown protein polymorphism");
    }
    default: {
        errmsg("$", "not available in this version");
    }
    }
}

// The cut or width after a "$" word, applied to the text of length len.
struct dollar_modifier {
    int cut = 0;                          // '<' or '>'
    int cut_at = 0;
    bool width_given = false, drop = false, right = false;
    int width = 0;
};

// Reads "<c" or ">c" (cut at character c), ":n" (width), ":+n" (drop the first n) or ":-n" (width,
// aligned right). A cut and a width exclude each other, and with no modifier nothing is taken.
static dollar_modifier read_modifier()
{
    dollar_modifier m;
    int c = next_raw();
    if (c == '<' || c == '>') {
        ++macro_getnext;
        m.cut = c;
        m.cut_at = next_raw();
        if (m.cut_at) ++macro_getnext;
    } else if (c == ':') {
        ++macro_getnext;
        if (next_raw() == '+') {
            m.drop = true;
            ++macro_getnext;
        }
        if (next_raw() == '-') {
            m.right = true;
            ++macro_getnext;
        }
        m.width_given = true;
        m.width = imacnu();
        // The bound is what lets apply_modifier pad in place: the text buffer holds STR_SPACE
        // bytes, so a width of STR_SPACE - 1 still leaves one for the ending zero.
        if (m.width > STR_SPACE - 1 || m.width < -(STR_SPACE - 1)) errmsg("Cannot make string conversion so long ( max. 8500)");
        if (m.width < 0) m.width = -m.width;
    }
    return m;
}

static size_t apply_modifier(const dollar_modifier& m, char* text, size_t len)
{
    // On "Homo_sapiens", "<_" keeps "Homo" and ">_" keeps 12 - 5 = 7 characters, "sapiens". The
    // first match counts, and a text without the character stays whole.
    if (m.cut) {
        char* at = static_cast<char*>(memchr(text, m.cut_at, len));
        if (!at) return len;
        if (m.cut == '<') return static_cast<size_t>(at - text);
        size_t keep = len - static_cast<size_t>(at + 1 - text);
        memmove(text, at + 1, keep);
        return keep;
    }
    if (!m.width_given) return len;
    size_t w = static_cast<size_t>(m.width);
    // On "abcde", ":+3" leaves "de"; dropping as many characters as there are, or more, leaves
    // nothing.
    if (m.drop) {
        if (w >= len) return 0;
        memmove(text, text + w, len - w);
        return len - w;
    }
    // On "abcde", ":-3" keeps the end, "cde", and ":-8" puts three blanks in front. The text has
    // to be moved before the blanks are filled in, or they would overwrite its start.
    if (m.right) {
        if (len >= w) {
            memmove(text, text + len - w, w);
            return w;
        }
        memmove(text + (w - len), text, len);
        memset(text, ' ', w - len);
        return w;
    }
    // A plain width cuts or pads on the right, so the result is w characters long in both cases.
    if (len < w) memset(text + len, ' ', w - len);
    return w;
}

static int dollar_substitution()
{
    int next = next_raw();
    if (!isalnum(next) && next != '(') return '$';
    // The text is built apart from str_space because reading numbers after the word can itself run
    // substitutions, and those write to str_space.
    static char built[STR_SPACE];
    is_for_dollars = 1;
    // While this is set, substitute leaves "$" alone, so a "$" met inside the reference does not
    // start this function again and overwrite the static buffer. It goes back to 0 on each way
    // out, errors included; 0 is its value on entry, since substitute calls here only then.
    ignore_dollars = 1;
    int cell;
    try {
        cell = get_varnum('$');
    } catch (...) {
        ignore_dollars = 0;
        throw;
    }
    // A negative cell means that a "$" word was read instead of a variable; makedollars tells
    // which one.
    int kind = cell < 0 ? makedollars : 0;
    size_t len;
    try {
        if (!kind && !var_in_store(cell)) maxvarerr();
        // The modifier stands between the word and its number, as in "$taxon:10 3", so it has to
        // be read before dollar_word_text takes the number.
        dollar_modifier m = read_modifier();
        if (kind) len = dollar_word_text(kind, built);
        else len = expand_string_variable(cell, built);
        if (len > STR_SPACE - 1) len = STR_SPACE - 1;
        bool blank_for_empty = (kind == DW_TTAG || kind == DW_TAXONOMY || kind == DW_CURFILE || kind == DW_CURWD);
        // This blank is added before the modifier, so a width or cut works on it as on any text.
        // Without a modifier, an empty text of these kinds ends up as two blanks once the next one
        // is added.
        if (!len && blank_for_empty && blank_after_dollars) built[len++] = ' ';
        len = apply_modifier(m, built, len);
        // An empty text gets a blank even when blanks after strings are switched off, so there is
        // a character to deliver. When the buffer is full the blank is left out, which keeps room
        // for the ending zero.
        if ((blank_after_dollars || !len) && len < STR_SPACE - 1) built[len++] = ' ';
    } catch (...) {
        ignore_dollars = 0;
        throw;
    }
    ignore_dollars = 0;
    memcpy(str_space, built, len);
    str_space[len] = 0;
    return deliver_text(len);
}

// --- "%" arguments ----------------------------------------------------------------------

static int argument_substitution()
{
    int c = macro_gtch();
    int n;
    if (c == '(') {
        // The reference may stand inside an expression that is still being read, so that
        // expression's parenthesis count and stop flag are set aside and put back, also when an
        // error passes through.
        int saved_pares = pares, saved_balance = stop_on_balance;
        pares = 0;
        stop_on_balance = 1;
        double v;
        try {
            v = expresval();
        } catch (...) {
            pares = saved_pares;
            stop_on_balance = saved_balance;
            throw;
        }
        pares = saved_pares;
        stop_on_balance = saved_balance;
        int after = macro_gtch();
        if (after != ')') myerr("Expected parentheses, found %c", after);
        // The range is tested on the double, before the conversion to int, where a huge value
        // would be undefined. A fraction is dropped: 2.7 names argument 2.
        if (v < 0 || v > MAXARGS_REF) myerr("No argument number %i (only %i arguments allowed)", to_int32(v), MAXARGS_REF);
        n = static_cast<int>(v);
    } else {
        n = c - '0';
    }
    // An argument that is absent or empty reads as one blank, so the words on either side of it
    // stay apart.
    if (n < 0 || n > MAXARGS_REF || n > give_narg()) return ' ';
    const char* arg = give_runarg(n);
    if (!arg || !*arg) return ' ';
    size_t len = strlen(arg);
    if (len > STR_SPACE - 1) len = STR_SPACE - 1;
    memmove(str_space, arg, len);
    str_space[len] = 0;
    return deliver_text(len);
}

// --- "#" loop values --------------------------------------------------------------------

static int find_loop_by_name(const char* name)
{
    // The search runs from the innermost loop outward, so an inner loop hides an outer one of the
    // same name.
    for (int i = atloop; i >= 0; --i)
        if (loopname[i] && !strcmp(loopname[i], name)) return i;
    return -1;
}

static int loop_value_substitution()
{
    int next = next_raw();
    if (!isalnum(next)) errmsg("When macros are allowed, \"#\" must be followed by number/name of loop");
    // where the reference began: in a record's text, which a refill or a look
    // ahead may move, as the characters taken since; elsewhere (a loop copy,
    // a substitution text), which never moves, as a position
    char* reference = macro_getnext;
    bool in_record = in_record_text(reference);
    long taken = 0;
    int level;
    if (isdigit(next)) {
        // the loop number: its digits only, so the character after it stays
        long n = 0;
        while (isdigit(next_raw())) {
            // The number stops growing once it is past Maxloop, so a long run of digits cannot
            // overflow, yet the digits are still taken and counted. Such a number fails the level
            // test below.
            if (n < Maxloop + 1L) n = n * 10 + (*macro_getnext - '0');
            ++macro_getnext;
            ++taken;
        }
        // Loop numbers count from addatloop: with addatloop at 2, "#1" is level 3.
        level = static_cast<int>(addatloop + n);
    } else {
        char name[LOOPNAME_MAX + 1];
        size_t n = 0;
        // With this set, substitute returns "#" as itself, so in "#a#b" the second "#" ends the
        // name instead of being replaced within it. It must be cleared on the error path as well.
        scanning_loopname = 1;
        int c = macro_gtch();
        while (isalnum(c) || c == '_') {
            if (n == LOOPNAME_MAX) {
                scanning_loopname = 0;
                errmsg("Loop name can't be more than 80 characters long");
            }
            name[n++] = static_cast<char>(c);
            c = macro_gtch();
        }
        macro_ungtch();
        scanning_loopname = 0;
        name[n] = 0;
        taken = static_cast<long>(n);
        level = find_loop_by_name(name);
    }
    // With no such active loop, the characters taken are given back and "#" itself is returned, so
    // the parser sees the text as it was written.
    if (level < 0 || level > atloop || level >= Maxloop) {
        if (in_record && in_record_text(macro_getnext) && macro_getnext - curproc->text >= taken) macro_getnext -= taken;
        else macro_getnext = reference;
        return '#';
    }
    int n = snprintf(str_space, STR_SPACE, "%i", loopvalue[level]);
    return deliver_text(static_cast<size_t>(n));
}

int substitute(int c)
{
    // Each result feeds the next test, so the order of these lines matters: a string variable
    // whose text starts with "%" has that "%" handled as an argument, but a "$" produced by an
    // argument is not looked at again here.
    if (!ignore_quotes && (c == '\'' || c == '"')) c = quote_substitution(c);
    if (!ignore_dollars && c == '$') c = dollar_substitution();
    // Arguments normally follow the quote switch, but are still replaced while
    // reading_parallel_insts is set, when loop values are not.
    if ((!ignore_quotes || reading_parallel_insts) && c == '%') c = argument_substitution();
    if (c == '#' && !scanning_loopname && !reading_parallel_insts && !reading_sectsch_insts) c = loop_value_substitution();
    return c;
}

// The reader calls substitute through this pointer, so this has to run before script text with
// references is read.
void subst_startup() { reader_substitute = substitute; }
