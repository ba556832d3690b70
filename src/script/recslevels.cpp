// The per-level tables of the nesting iteration commands ("combine",
// "iterrecs", "travtree"), their release on the normal and the error path,
// the copying of a command's block, its target array and the "=" form; the
// "skipdes" word of traversal blocks. The commands themselves are
// script/combine.cpp, script/travtree.cpp and script/iterrecs.cpp.
#include "script/recslevels.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/reader.h"
#include "script/vars.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <cctype>
#include <cstring>

// The mark under the tables, kept apart from the tables themselves: after an
// error the loop clean-up may already have released the memory they lie in.
#define RECS_FILE_STATE(X, A) X(state, char*, level0_mark, nullptr) /* the top before the tables were taken */
VUK_FILE_STATE(RECS_FILE_STATE)

static long recs_round8(long n) { return (n + 7) & ~7L; }

static void forget_tables()
{
#define RECS_FORGET(X, type, name) name = nullptr;
    RECS_TABLES(RECS_FORGET, X)
#undef RECS_FORGET
    cursinsts = nullptr;
    gskipdades = nullptr;
    level0_mark = nullptr;
}

static void take_tables()
{
    long n = max_curse_recs_level;
    long need = recs_round8(n * static_cast<long>(sizeof(char*)));
#define RECS_SIZE(X, type, name) need += recs_round8(n * static_cast<long>(sizeof(type)));
    RECS_TABLES(RECS_SIZE, X)
#undef RECS_SIZE
    // all or nothing: a failure leaves no table behind
    if (need > macvailram()) errmsg("Not enough RAM allocated for macros");
    char* mark = maclomark();
#define RECS_TAKE(X, type, name) name = reinterpret_cast<type*>(macloram(n * static_cast<long>(sizeof(type))));
    RECS_TABLES(RECS_TAKE, X)
#undef RECS_TAKE
    cursinsts = reinterpret_cast<char**>(macloram(n * static_cast<long>(sizeof(char*))));
    level0_mark = mark;
}

int open_recs_level()
{
    int level = curse_recs_level;
    if (level < 0 || level >= max_curse_recs_level || (level > 0 && !cursinsts_start))
        myerr("Maximum level of recursion for iterations is %i (\"combine\", \"iterrecs\" and \"travtree\" "
              "together; set it with \"iterrecs =\")",
              max_curse_recs_level);
    if (!level) take_tables();
#define RECS_CLEAR(X, type, name) name[level] = {};
    RECS_TABLES(RECS_CLEAR, X)
#undef RECS_CLEAR
    cursinsts[level] = nullptr;
    cursinsts_start[level] = level ? maclomark() : level0_mark;
    return level;
}

void close_recs_level(int level)
{
    macloset(cursinsts_start[level]);
    if (!level) forget_tables();
    gkeep_reconstructing = userstop ? 0 : 1;
}

void ramreset_after_curse_recs(int)
{
    curse_recs_level = 0;
    if (!cursinsts_start && !level0_mark) return;
    // only lowered: the loops' own clean-up may have gone lower already
    if (domacros && level0_mark && level0_mark >= macro_rambase && level0_mark < macro_loseg)
        macro_loseg = level0_mark;
    forget_tables();
}

void* recs_take_bytes(long bytes)
{
    char* p = macloram(bytes);
    memset(p, 0, static_cast<size_t>(bytes));
    return p;
}

// --- the pieces of the commands ----------------------------------------------------------

bool recs_limit_form(const char* what)
{
    if (peep() != '=') return false;
    if (curse_recs_level) myerr("Maximum level of recursion for %s can't be set while iterating!", what);
    gtnb();
    if (peep() != ';') {
        int n = imacnu();
        if (n < 1) myerr("Maximum level of recursion for %s must be >= 1 ", what);
        refuse_words_left_of_form();
        max_curse_recs_level = n;
    }
    myp("Maximum level of recursion for %s is %i\n", what, max_curse_recs_level);
    return true;
}

int read_recs_target(int values, const char* what)
{
    var_ref_rec ref;
    int cell = read_var_ref(ref);
    liststart = ref.base;
    shifted_liststart = cell;
    dims_already_checked = 0;
    isit_array(values, what);
    return shifted_liststart;
}

void copy_recs_block(int level, char first_byte, const recs_words& words, int input_level)
{
    char* start = maclomark();
    char* to = start;
    if (first_byte) {
        chkram(to + 1);
        *to++ = first_byte;
    }
    char* text = to;
    char* last = nullptr;
    int depth = 1;
    size_t close_len = strlen(words.close);
    {
        block_copy_switches off(true, true);
        for (;;) {
            int c = gtch();
            if (giveme_curproc_level() < input_level || (input_level == 0 && end_of_input()))
                errmsg("Found end-of-file:", words.eof_expect);
            bool blank = isspace(c) != 0;
            if (blank && last && isspace(static_cast<unsigned char>(*last))) {
                if (c == '\n' || c == '\r') *last = '\n';
                continue;
            }
            chkram(to + 1);
            *to = static_cast<char>(c);
            last = to++;
            *to = 0;
            if (blank) continue;
            if (text_ends_with(text, to, words.open)) {
                const char* before = to - strlen(words.open) - 1;
                if (before < text || !isalpha(static_cast<unsigned char>(*before))) {
                    ++depth;
                    if (giveme_curproc_level() + depth >= maxnest) errmsg(words.nest_error);
                }
            } else if (text_ends_with(text, to, words.close) && --depth == 0) {
                break;
            }
        }
    }
    // comments go before the end is appended, so one left open cannot take
    // the end with it
    to -= close_len;
    *to = 0;
    stripe_comments_out(start);
    to = start + strlen(start);
    to[0] = ';';
    to[1] = BLOCK_END;
    to[2] = 0;
    macloram(static_cast<long>(strlen(start)) + 1);
    cursinsts[level] = start;
}

// "skipdes" in a traversal's block: the node held now in the variable of the
// traversal that runs the block is left out with its clade.
static void skip_descendants()
{
    int level = curse_recs_level - 1;
    if (level < 0 || !gskipdades || !curse_recs_varstart || !curse_recs_tree || !curse_recs_tree[level]) return;
    int node = to_int32(getvar(curse_recs_varstart[level]));
    if (node < 0 || node >= curse_recs_nodes[level])
        myerr("\"skipdes\": no node %i in the tree being traversed", node);
    gskipdades[node] = 1;
}

void recslevels_startup() { set_the_skipdes = skip_descendants; }

#undef RECS_FILE_STATE
