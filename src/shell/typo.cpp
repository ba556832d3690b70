// Name matching by edit distance: one Needleman-Wunsch engine with unit costs
// scores the similarity of two names (letters compared without regard to
// case) and backs the "Did you mean" question asked for mistyped command
// words and names. The shared matrix is reserved in the arena by its callers.
// The edit cost between the sequences of two taxa (data/edit_cost.cpp) uses
// the same engine.
#include "shell/typo.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/util.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

constexpr int TYPO_CHARS = 25;            // characters of a typed word the matcher compares

#define TYPO_FILE_STATE(X, A) \
    A(state, char, apspace, [512], {})                       /* the typed word, as compared */ \
    A(state, char, srcspace, [512], {})                      /* the candidate name, as compared */
VUK_FILE_STATE(TYPO_FILE_STATE)

void alloc_needwunsch_mem(int a, int b)
{
    int n = std::max(a, b) + 1;
    cellcost = reinterpret_cast<nw_cell_rec**>(
        loray(static_cast<uint32_t>(n), static_cast<uint32_t>(n), static_cast<uint32_t>(sizeof(nw_cell_rec))));
    cellcost_side = n;
}

void free_needwunsch_mem()
{
    if (!cellcost) return;
    loset(reinterpret_cast<char*>(cellcost));
    cellcost = nullptr;
    cellcost_side = 0;
}

static bool same_letter(char x, char y)
{
    return tolower(static_cast<unsigned char>(x)) == tolower(static_cast<unsigned char>(y));
}

// The shared matrix is used only when it lies whole in arena memory in use
// below end: the typo matcher's must be locked (a matrix whose lock was
// released may already hold other data); a caller that reserved one for its
// command has it below the low end.
static bool shared_matrix_fits(int la, int lb, const char* end)
{
    if (!cellcost || !memseg || cellcost_side < std::max(la, lb)) return false;
    auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    if (at(cellcost) < at(memseg) || at(cellcost) >= at(end)) return false;
    const nw_cell_rec* last = cellcost[cellcost_side - 1];
    return at(last) >= at(cellcost) && at(last + cellcost_side) <= at(end);
}

// The similarity, computed in the shared matrix when it is usable and in a
// private one otherwise.
static double similarity(const char* a, int la, const char* b, int lb, double limit, bool locked)
{
    const char* end = locked ? minseg : loseg;
    suscost = gapcost = gapextcost = 1;
    if (!la || !lb) return la == lb ? 1.0 : 0.0;
    if (la == 1 && lb == 1 && !same_letter(a[0], b[0])) return 0.0;
    double d = limit < 0 ? std::max(la, lb) : std::min(la, lb);
    char* mark = memseg ? losegis() : nullptr;
    if (vailram() >= static_cast<uint64_t>(la + lb + 4) + 16) {
        // a sentinel before each name lets their first characters take gaps too
        char* ca = static_cast<char*>(loram(static_cast<uint32_t>(la + 1)));
        char* cb = static_cast<char*>(loram(static_cast<uint32_t>(lb + 1)));
        ca[0] = cb[0] = 1;
        memcpy(ca + 1, a, static_cast<size_t>(la));
        memcpy(cb + 1, b, static_cast<size_t>(lb));
        a = ca;
        b = cb;
        ++la;
        ++lb;
    }
    auto agree = [a, b](int j, int i) { return same_letter(a[j], b[i]); };
    int32_t cost;
    if (shared_matrix_fits(la, lb, end)) {
        cost = align(cellcost, la, lb, agree, d, limit);
    } else {
        std::vector<nw_cell_rec> cells(static_cast<size_t>(la) * static_cast<size_t>(lb));
        std::vector<nw_cell_rec*> rows(static_cast<size_t>(la));
        for (int j = 0; j < la; ++j) rows[static_cast<size_t>(j)] = cells.data() + static_cast<size_t>(j) * lb;
        cost = align(rows.data(), la, lb, agree, d, limit);
    }
    if (mark) loset(mark);
    if (cost < 0) return 0.0;
    if (!cost) return 1.0;
    return std::max(0.0, 1.0 - cost / d);
}

double needwunsch_cmp(const char* a, const char* b, const char* end_a, const char* end_b, double limit)
{
    int la = static_cast<int>(end_a ? end_a - a : static_cast<long>(strlen(a)));
    int lb = static_cast<int>(end_b ? end_b - b : static_cast<long>(strlen(b)));
    return similarity(a, la, b, lb, limit, false);
}

int needwunsch_typo(const char* typed, const char* name, const char* kind)
{
    if (inbground) return 0;
    size_t lt = std::min(strlen(typed), static_cast<size_t>(TYPO_CHARS));
    memcpy(apspace, typed, lt);
    apspace[lt] = 0;
    size_t ln = std::min(strlen(name), lt);
    memcpy(srcspace, name, ln);
    srcspace[ln] = 0;
    double s = similarity(apspace, static_cast<int>(lt), srcspace, static_cast<int>(ln), name_match_limit, true);
    if (s == 1.0) return 1;
    if (s < name_match_limit) return 0;
    // Asking needs the screen's keyboard: piped input is never read as keys.
    if (!screen_open) return 0;
    erdil();
    fbuf_flush();
    std::string question = formatted("\n\n\rDid you mean:\n\r%13s \"%s\"\n\r\ninstead of:\n\r              \"%s\" ?\n\r(y/n/cancel)? ",
                                     kind, name, apspace);
    screen_write_wrapped(question.data(), question.size());
    fflush(stderr);
    prepare_query(1);
    int key;
    do {
        key = tolower(answer_key());
    } while (key != 'y' && key != 'n' && key != 'c' && key != 27);
    static const char blank[] = "\r                 \r";
    screen_write(blank, sizeof blank - 1);
    fflush(stderr);
    prepare_query(0);
    if (key == 'y') return 1;
    if (key == 'n') return 0;
    myerr("Can't match %s name!", kind);
}

#undef TYPO_FILE_STATE
