// The dummy characters of a tree and the coefficients built on them. The
// dummies get a light packing of their own (2-bit fields, sixteen a word:
// state 0 is 01, state 1 is 10, missing 11) and go through the same packed
// down pass as the data; the data's own packing is not touched.
#include "optim/dummies.h"
#include "data/data.h"
#include "optim/light_kernels.h"
#include "shell/arena.h"
#include "trees/treemodel.h"
#include <algorithm>

namespace {

// The dummies last built: M (maximum steps), D (dummies) and the taxa's rows.
#define DUMMIES_FILE_STATE(X, A) \
    X(state, int, dummy_M, 0) \
    X(state, int, dummy_D, 0) \
    X(state, int, dummy_W, 0) \
    X(data, uint32_t*, dummy_rows, nullptr)                  /* nt rows of dummy_W words */
VUK_FILE_STATE(DUMMIES_FILE_STATE)

bool left_out(const short* tree, const signed char* excluded, int t) { return !tree[t] || (excluded && excluded[t]); }

}  // namespace

int tree_2_dummies(const short* tree, const signed char* excluded)
{
    int top = tree[nt];
    for (int v = nt; v < top; ++v) ladd[v] = 0;
    for (int t = 0; t < nt; ++t) {
        if (left_out(tree, excluded, t)) continue;
        for (int v = tree[t];; v = tree[v]) {
            ++ladd[v];
            if (v == nt) break;
        }
    }
    // a node with as many terminals as its ancestor, or none, makes no group
    auto makes_group = [&](int v) { return ladd[v] && ladd[v] != ladd[tree[v]]; };
    dummy_D = 0;
    for (int v = nt + 1; v < top; ++v)
        if (makes_group(v)) ++dummy_D;
    dummy_W = (dummy_D + 15) / 16;
    dummy_rows = lo_alloc<uint32_t>(static_cast<uint32_t>(nt * dummy_W + 1));
    std::fill(dummy_rows, dummy_rows + nt * dummy_W, ~0u);
    dummy_M = 0;
    int k = 0;
    for (int v = nt + 1; v < top; ++v) {
        if (!makes_group(v)) continue;
        int word = k / 16, shift = 2 * (k % 16), in = 0, out = 0;
        for (int t = nt - 1; t >= 0; --t) {
            if (left_out(tree, excluded, t)) continue;
            int y = tree[t];
            while (y != v && y != nt && ladd[y] <= ladd[v]) y = tree[y];
            bool inside = y == v;
            dummy_rows[t * dummy_W + word] ^= (inside ? 1u : 2u) << shift;
            ++(inside ? in : out);
        }
        dummy_M += std::min(out + 1, in);
        ++k;
    }
    return dummy_D;
}

double one_sym_coeff(const short* tree)
{
    if (!dummy_D) return 0;
    char* mark = losegis();
    uint32_t W = static_cast<uint32_t>(dummy_W);
    light_pack<uint32_t> p;
    p.nwords = p.nwords2 = dummy_W;
    p.sets = lo_alloc<uint32_t>(static_cast<uint32_t>(2 * nt) * W);
    p.unions = lo_alloc<uint32_t>(static_cast<uint32_t>(nt) * W);
    p.fieldsteps = zlo_alloc<int>(16 * W);
    p.counters = lo_alloc<uint32_t>(static_cast<uint32_t>(nt + 1));
    p.planes = lo_alloc<uint32_t>(W * LIGHT_PLANES);
    std::copy(dummy_rows, dummy_rows + nt * dummy_W, p.sets);
    short* list = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    int nint = mkoptlist(list, tree);
    light_downpass(p, list, nint);
    // the ancestor has state 0: a root set without it costs one more step
    const uint32_t* rootset = p.row(nt);
    double steps = 0;
    for (int f = 0; f < dummy_D; ++f) {
        int s = p.fieldsteps[f];
        if (!(rootset[f / 16] >> (2 * (f % 16)) & 1)) ++s;
        steps += s ? s : 1;
    }
    loset(mark);
    return steps;
}

coeff_rec calculate_discoeff(const short* tree)
{
    double S = one_sym_coeff(tree);
    double denominator = dummy_M - dummy_D;
    return {denominator ? (dummy_M - S) / denominator : 1.0, denominator};
}

coeff_rec calculate_sym_coeff(const short* tree1, const short* tree2, const signed char* excluded)
{
    char* mark = losegis();
    tree_2_dummies(tree1, excluded);
    double M = dummy_M, D = dummy_D, S = one_sym_coeff(tree2);
    loset(mark);
    tree_2_dummies(tree2, excluded);
    M += dummy_M;
    D += dummy_D;
    S += one_sym_coeff(tree1);
    loset(mark);
    double G = M - D;
    return {G ? (M - S) / G : 1.0, G};
}

#undef DUMMIES_FILE_STATE
