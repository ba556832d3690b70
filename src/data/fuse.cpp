// "dmerge*": the active characters that carry the same name are fused into
// one, pair by pair. A character present in several merged files stands once
// per file, each copy scored for its own file's taxa; fusing puts the copies
// into one column, renumbering states through their names where the files
// numbered them differently, and reports each taxon whose copies disagree.
#include "data/fuse.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include <cstring>
#include <string>
#include <vector>

namespace {

bool names_equal(const char* a, const char* b) { return a && b && !strcmp(a, b); }

const char* fuse_state_name(int c, int s)
{
    return statenames && statenames[c] && s < maxstate ? statenames[c][s] : nullptr;
}

bool has_state_names(int c)
{
    if (!statenames || !statenames[c]) return false;
    for (int s = 0; s < maxstate; ++s)
        if (statenames[c][s]) return true;
    return false;
}

const char* shown(const char* name) { return name ? name : "unnamed"; }

// The fusion of absorbed character A into kept character K: the state each
// state of either takes in the fused character, and the fused state names.
struct pair_fusion {
    int K, A;
    bool additive = false;
    std::vector<int> mapK, mapA;           // image of each state (maxstate entries)
    std::vector<const char*> names;        // names of the fused states
    int top = 0;                           // highest fused state + 1
    std::string refusal;                   // why the pair cannot be fused, or empty

    pair_fusion(int k, int a)
        : K(k), A(a), mapK(static_cast<size_t>(maxstate)), mapA(static_cast<size_t>(maxstate)),
          names(static_cast<size_t>(maxstate))
    {
        for (int s = 0; s < maxstate; ++s) {
            mapK[static_cast<size_t>(s)] = mapA[static_cast<size_t>(s)] = s;
            names[static_cast<size_t>(s)] = fuse_state_name(K, s);
        }
    }

    bool settings()
    {
        const charcode_rec &k = charcodes[K], &a = charcodes[A];
        if (k.additive != a.additive || k.sankoff != a.sankoff || k.weight != a.weight || k.ancfixed != a.ancfixed) {
            refusal = "(different settings)";
            return false;
        }
        if (!k.sankoff) return true;
        bool same = k.nstates == a.nstates && k.costs && a.costs;
        for (int x = 0; same && x < k.nstates; ++x)
            for (int y = 0; same && y < k.nstates; ++y) same = k.costs[x][y] == a.costs[x][y];
        if (!same) refusal = "(different step-matrices)";
        return same;
    }

    // Non-additive: a state of A goes to the state of K of the same name, or
    // to the lowest state K neither has nor has given out, which takes its name.
    bool by_names()
    {
        const charcode_rec &k = charcodes[K], &a = charcodes[A];
        std::vector<char> given(static_cast<size_t>(maxstate));
        for (int s = 0; s < a.nstates; ++s) {
            const char* name = fuse_state_name(A, s);
            int to = -1;
            // every named state of K counts, observed or not
            for (int t = 0; t < maxstate && to < 0; ++t)
                if (names_equal(names[static_cast<size_t>(t)], name)) to = t;
            if (to < 0) {
                auto free = [&](int t) { return !(k.present >> t & 1) && !given[static_cast<size_t>(t)] && !names[static_cast<size_t>(t)]; };
                for (int t = 0; t < maxstate && to < 0; ++t)
                    if (free(t)) to = t;
                bool room = false;
                for (int t = to + 1; t < maxstate && !room; ++t) room = free(t);
                if (to < 0 || !room) {
                    myp("Cannot fuse chars. %i and %i - too many states result\n", A, K);
                    return false;
                }
                given[static_cast<size_t>(to)] = 1;
                names[static_cast<size_t>(to)] = name;
            }
            mapA[static_cast<size_t>(s)] = to;
        }
        return true;
    }

    // Additive: the states of equal names must lie at one offset; the
    // character whose matched states are lower moves up by it.
    bool by_offset()
    {
        const charcode_rec &k = charcodes[K], &a = charcodes[A];
        int t0 = -1, s0 = -1;
        // the named states set the scale, whether taxa show them or not
        for (int t = 0; t < maxstate; ++t)
            for (int s = 0; s < maxstate; ++s) {
                if (!names_equal(fuse_state_name(K, t), fuse_state_name(A, s))) continue;
                if (t0 < 0) {
                    t0 = t;
                    s0 = s;
                } else if (s - t != s0 - t0) {
                    char text[200];
                    snprintf(text, sizeof text, "(%s to %s is %i steps in %i, %i in %i)", fuse_state_name(K, t),
                             fuse_state_name(K, t0), t > t0 ? t - t0 : t0 - t, K, s > s0 ? s - s0 : s0 - s, A);
                    refusal = text;
                    return false;
                }
            }
        if (t0 < 0) {
            refusal = "(no state names match)";
            return false;
        }
        int most = 0;
        for (int s = 0; s < maxstate; ++s)
            if (fuse_state_name(K, s) || fuse_state_name(A, s) || (k.present | a.present) >> s & 1) most = s + 1;
        int d = s0 - t0;
        if ((d < 0 ? -d : d) + most >= maxstate) {
            refusal = "(fusion results in too many states)";
            return false;
        }
        for (int s = 0; s < maxstate; ++s) {
            mapK[static_cast<size_t>(s)] = d > 0 && s + d < maxstate ? s + d : s;
            mapA[static_cast<size_t>(s)] = d < 0 && s - d < maxstate ? s - d : s;
            names[static_cast<size_t>(s)] = nullptr;
        }
        for (int t = 0; t < maxstate; ++t)
            if (fuse_state_name(K, t)) names[static_cast<size_t>(mapK[static_cast<size_t>(t)])] = fuse_state_name(K, t);
        for (int s = 0; s < maxstate; ++s) {
            const char*& n = names[static_cast<size_t>(mapA[static_cast<size_t>(s)])];
            if (!n) n = fuse_state_name(A, s);
        }
        return true;
    }

    // Step-matrix characters, or a character without state names: the states
    // keep their numbers.
    bool as_numbered()
    {
        const charcode_rec &k = charcodes[K], &a = charcodes[A];
        if (k.sankoff && has_state_names(K) && has_state_names(A))
            for (int s = 0; s < maxstate; ++s)
                if ((k.present & a.present) >> s & 1 && !names_equal(fuse_state_name(K, s), fuse_state_name(A, s)) &&
                    (fuse_state_name(K, s) || fuse_state_name(A, s))) {
                    refusal = "sankoff characters with different state names";
                    return false;
                }
        return true;
    }

    // Decides the correspondence; false when the pair cannot be fused.
    bool decide()
    {
        if (!settings()) return false;
        const charcode_rec& k = charcodes[K];
        bool named = has_state_names(K) && has_state_names(A);
        additive = k.additive && !k.sankoff && named;
        bool ok = additive ? by_offset() : !k.sankoff && named ? by_names() : as_numbered();
        if (!ok) return false;
        if (!k.additive)
            for (int s = 0; s < charcodes[A].nstates; ++s) {
                const char*& n = names[static_cast<size_t>(mapA[static_cast<size_t>(s)])];
                if (!n) n = fuse_state_name(A, s);
            }
        uint32_t present = 0;
        for (int s = 0; s < maxstate; ++s) {
            if (charcodes[K].present >> s & 1) present |= 1u << mapK[static_cast<size_t>(s)];
            if (charcodes[A].present >> s & 1) present |= 1u << mapA[static_cast<size_t>(s)];
        }
        for (top = maxstate; top > 0 && !(present >> (top - 1) & 1); --top) {}
        return true;
    }

    // The state of character c (observed or named) that lands on fused state u, or -1.
    int lands(const std::vector<int>& map, int c, int u) const
    {
        for (int s = 0; s < maxstate; ++s)
            if (map[static_cast<size_t>(s)] == u && (charcodes[c].present >> s & 1 || fuse_state_name(c, s))) return s;
        return -1;
    }

    void report() const
    {
        myp("   Fuse %i-%i (%s) into %i: \n", A, K, charnames[K], K);
        for (int u = 0; u < top; ++u) {
            const char* name = names[static_cast<size_t>(u)];
            int a = lands(mapA, A, u);
            std::string line = "       " + std::to_string(u) + " (" + shown(name) + ")";
            if (!additive) {
                if (a < 0) line += " = none";
                else line += " = " + std::to_string(a) + " of " + std::to_string(A) + " (" + shown(fuse_state_name(A, a)) + ")";
            } else {
                int k = lands(mapK, K, u);
                line += " = ";
                if (k >= 0) line += std::to_string(k) + " of " + std::to_string(K) + " ";
                if (k >= 0 && a >= 0) line += "and ";
                if (a >= 0) line += std::to_string(a) + " of " + std::to_string(A) + " ";
                const char* from = a >= 0 && fuse_state_name(A, a) ? fuse_state_name(A, a) : k >= 0 ? fuse_state_name(K, k) : nullptr;
                line += std::string("(") + shown(from) + ")";
            }
            myp("%s\n", line.c_str());
        }
    }

    uint32_t translate(uint32_t cell, const std::vector<int>& map) const
    {
        if (cell == MISSING) return cell;
        uint32_t out = 0;
        for (int s = 0; s < maxstate; ++s)
            if (cell >> s & 1) out |= 1u << map[static_cast<size_t>(s)];
        return out;
    }

    // Rewrites K's column; true when no taxon disagreed.
    bool fuse()
    {
        if (statenames && (statenames[K] || statenames[A])) {
            // K takes A's table when it has none of its own (A's goes with A)
            if (!statenames[K]) statenames[K] = statenames[A];
            for (int s = 0; s < maxstate; ++s) statenames[K][s] = const_cast<char*>(names[static_cast<size_t>(s)]);
        }
        bool agreed = true;
        for (int t = nt - 1; t >= 0; --t) {
            uint32_t a = translate(cellof(t, A), mapA), k = translate(cellof(t, K), mapK);
            if (k == MISSING) k = a;
            else if (a != MISSING && a != k) {
                if (agreed) myp("   Can't fuse %i-%i (%s) - ", A, K, charnames[A]);
                else myp("            ");
                myp("%s (%i), state mismatch\n", taxname[t], t);
                agreed = false;
            }
            setcell(t, K, k);
        }
        if (statenames) statenames[A] = nullptr;
        charnames[A] = nullptr;
        charcodes[A].active = 0;
        charcodes[K].recompute = 1;
        return agreed;
    }
};

void cantfuse(int K, int A, const std::string& reason) { myp("   Can't fuse %i-%i %s\n", K, A, reason.c_str()); }

// Two continuous characters: the second goes when the weights agree; the
// first keeps its own values.
bool merge_contins(int I, int J)
{
    if (charcodes[I].weight != charcodes[J].weight) {
        cantfuse(I, J, "(different settings)");
        return false;
    }
    if (statenames) statenames[J] = nullptr;
    charnames[J] = nullptr;
    charcodes[J].active = 0;
    charcodes[I].recompute = 1;
    if (report_status) myp("   Fuse %i-%i (%s) into %i [continuous]\n", J, I, charnames[I], I);
    return true;
}

}  // namespace

void merge_chars()
{
    needs_data("dmerge");
    if (!cnamestag || !charnames) errmsg("Must name characters for fusing");
    wipetag(&opttag);
    wipetag(&schtag);
    spewem("Merging characters with identical names:");
    set_charcodes();
    keep_setting<unsigned char> no_break(breakable, 0);
    int fused = 0;
    for (int I = 0; I < nc; ++I) {
        for (int J = I + 1; J < nc && charcodes[I].active; ++J) {
            if (!charnames[I] || !charcodes[I].active || !charnames[J] || !charcodes[J].active) continue;
            if (strcmp(charnames[I], charnames[J])) continue;
            if (charcodes[I].cont) {
                fused += merge_contins(I, J);
                continue;
            }
            int K = has_state_names(I) ? I : J, A = K == I ? J : I;
            pair_fusion pair(K, A);
            if (!pair.decide()) {
                if (!pair.refusal.empty()) cantfuse(K, A, pair.refusal);
                continue;
            }
            pair.report();
            pair.fuse();
            ++fused;
        }
    }
    if (fused) {
        ccodetag = 0;
        set_charcodes();
    } else {
        spewem("Matrix unmodified!");
    }
}
