// The partial-likelihood engine shared by the Jukes-Cantor command "lik", the
// Mk expressions and "mkmap": the buffers and terminal vectors of a
// calculation, the preparation of a tree, initial branch lengths, the full
// down-and-up pass and the value of one branch from the vectors at its ends.
// The optimizers that drive it are in jclik.cpp and mklik.cpp.
//
// With equal frequencies and rates the transition of a vector v along a
// branch is (1 - e) / k * sum(v) + e * v[j], e = exp(-t): one sum per
// character instead of k products per state, exactly the full matrix product.
//
// The likelihood of a site falls by a factor for every taxon, so on a few
// hundred taxa a plain product leaves the range of doubles. A vector whose
// largest entry falls below 2^-256 is multiplied by 2^256 and the exponent
// counted beside it (per node and character); the logarithms take the counts
// back. Powers of two are exact: with no scaling needed the values are those
// of the plain product to the last bit.
#include "criteria/likengine.h"
#include "criteria/likset.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "optim/passes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/util.h"
#include "trees/treemodel.h"
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double TERMINAL_SCALE = 1.2214027581601699;   // e^0.2, terminal entries above 50 taxa

template <class T> T* arena_array(uint64_t count, bool zero)
{
    if (count == 0) count = 1;
    if (count > UINT32_MAX / sizeof(T)) out_of_ram();
    uint32_t n = static_cast<uint32_t>(count);
    return zero ? zlo_alloc<T>(n) : lo_alloc<T>(n);
}

bool discrete(int c) { return !charcodes[c].cont && charcodes[c].type != LANDMARK_TYPE; }

// A character missing in every taxon says nothing and is left out.
bool all_missing(int c)
{
    for (int t = 0; t < nt; ++t)
        if (cellof(t, c) != MISSING) return false;
    return true;
}

void allocate(lik_space& L)
{
    uint64_t cells = static_cast<uint64_t>(nodz) * static_cast<uint64_t>(L.nchars) * static_cast<uint64_t>(L.stride);
    L.dn = arena_array<double>(cells, true);
    L.up = arena_array<double>(cells, true);
    uint64_t scales = static_cast<uint64_t>(nodz) * static_cast<uint64_t>(L.nchars);
    L.dnscale = arena_array<int>(scales, true);
    L.upscale = arena_array<int>(scales, true);
    L.blen = arena_array<double>(static_cast<uint64_t>(nodz), true);
    L.storlen = arena_array<double>(static_cast<uint64_t>(nodz), true);
    L.brali = arena_array<short>(static_cast<uint64_t>(nodz), true);
    L.kid0 = arena_array<short>(static_cast<uint64_t>(nodz), false);
    L.kid1 = arena_array<short>(static_cast<uint64_t>(nodz), false);
    L.order = arena_array<short>(static_cast<uint64_t>(nodz), false);
}

// The terminal vector of taxon t for calculation character i: value on the
// positions of its states (below its k).
void set_terminal_vector(lik_space& L, int t, int i, const int* place, double value)
{
    double* v = L.dnv(t, i);
    uint64_t mask = cell_positions(cellof(t, L.charno[i]), place, L.kof[i]);
    for (int j = 0; j < L.kof[i]; ++j) v[j] = (mask >> j & 1) ? value : 0.0;
}

// While it lives, exactly the characters of the calculation are active and
// the optimizer works unweighted, so the final state sets the initial lengths
// read are those of the characters taken.
struct calc_chars_active {
    std::vector<unsigned char> saved;
    keep_setting<unsigned char> unweighted{dozolf, 0};
    explicit calc_chars_active(const lik_space& L) : saved(static_cast<size_t>(nc))
    {
        for (int c = 0; c < nc; ++c) {
            saved[static_cast<size_t>(c)] = charcodes[c].active;
            charcodes[c].active = 0;
        }
        for (int i = 0; i < L.nchars; ++i) charcodes[L.charno[i]].active = 1;
    }
    ~calc_chars_active()
    {
        for (int c = 0; c < nc; ++c) charcodes[c].active = saved[static_cast<size_t>(c)];
    }
};

// --- kernels (K = 4 for Jukes-Cantor, 0 for a k per character) ------------------------------

const double LN2 = std::log(2.0);

// out = (A along a branch of e = ea) x (B along eb), for every character,
// with the scale counts of A and B summed (and raised) into outs.
template <int K>
void combine(const lik_space& L, const double* A, const int* as, double ea, const double* B, const int* bs, double eb,
             double* out, int* outs)
{
    const int stride = L.stride;
    for (int c = 0; c < L.nchars; ++c, A += stride, B += stride, out += stride) {
        const int k = K ? K : L.kof[c];
        const double ik = K ? 1.0 / K : L.invk[c];
        double sa = 0, sb = 0;
        for (int j = 0; j < k; ++j) {
            sa += A[j];
            sb += B[j];
        }
        const double ca = (1 - ea) * ik * sa, cb = (1 - eb) * ik * sb;
        double high = 0;
        for (int j = 0; j < k; ++j) {
            out[j] = (ca + ea * A[j]) * (cb + eb * B[j]);
            if (out[j] > high) high = out[j];
        }
        outs[c] = as[c] + bs[c] + lik_raise(out, k, high);
    }
}

// Sum over characters of ln L_c, L_c = sum_j pi_j (A along ea)(B along eb);
// with ea = 1 and B null, sum_j pi_j A[j]; with B given and eb = 1, A along
// ea against B as it stands; the scale counts of A and B taken back. Fit
// fields written for the Mk model when fits. No characters give 0 (not -0).
template <int K>
double engine_loglik(const lik_space& L, const double* A, const int* as, double ea, const double* B, const int* bs, double eb,
              bool fits)
{
    const int stride = L.stride;
    double total = 0;
    for (int c = 0; c < L.nchars; ++c, A += stride) {
        const int k = K ? K : L.kof[c];
        const double ik = K ? 1.0 / K : L.invk[c];
        double sum = 0;
        if (!B) {
            for (int j = 0; j < k; ++j) sum += A[j];
        } else {
            double sa = 0, sb = 0;
            for (int j = 0; j < k; ++j) {
                sa += A[j];
                sb += B[j];
            }
            const double ca = (1 - ea) * ik * sa, cb = (1 - eb) * ik * sb;
            for (int j = 0; j < k; ++j) sum += (ca + ea * A[j]) * (cb + eb * B[j]);
            B += stride;
        }
        const int scale = as[c] + (bs ? bs[c] : 0);
        double ln = std::log(sum * ik) - scale * LN2 - L.constadd;
        if (fits) {
            double fit = -ln;
            charcodes[L.charno[c]].fit = fit < 0 ? 0 : fit;
        }
        total += ln;
    }
    return total == 0 ? 0.0 : -total;
}

double decay(double t) { return std::exp(-t); }

template <int K> void down_vectors(lik_space& L)
{
    for (int i = L.nint - 1; i >= 0; --i) {
        int n = L.order[i], a = L.kid0[n], b = L.kid1[n];
        combine<K>(L, L.dnv(a, 0), L.dns(a), decay(L.blen[a]), L.dnv(b, 0), L.dns(b), decay(L.blen[b]), L.dnv(n, 0),
                   L.dns(n));
    }
}

template <int K> double root_value(lik_space& L)
{
    return engine_loglik<K>(L, L.dnv(nt, 0), L.dns(nt), 1.0, nullptr, nullptr, 1.0, L.model == lik_model::mk);
}

template <int K> double full_pass(lik_space& L)
{
    down_vectors<K>(L);
    const int a = L.kid0[nt], b = L.kid1[nt];
    const size_t bytes = sizeof(double) * static_cast<size_t>(L.nchars) * static_cast<size_t>(L.stride);
    memcpy(L.upv(a, 0), L.dnv(b, 0), bytes);
    memcpy(L.upv(b, 0), L.dnv(a, 0), bytes);
    const size_t scales = sizeof(int) * static_cast<size_t>(L.nchars);
    memcpy(L.ups(a), L.dns(b), scales);
    memcpy(L.ups(b), L.dns(a), scales);
    const double la = L.blen[a], lb = L.blen[b];
    L.blen[a] = L.blen[b] = la + lb;
    for (int i = 1; i < L.nint; ++i) {
        int n = L.order[i];
        double en = decay(L.blen[n]);
        const int kids[2] = {L.kid0[n], L.kid1[n]};
        for (int s = 0; s < 2; ++s) {
            int x = kids[s], sis = kids[1 - s];
            combine<K>(L, L.dnv(sis, 0), L.dns(sis), decay(L.blen[sis]), L.upv(n, 0), L.ups(n), en, L.upv(x, 0),
                       L.ups(x));
        }
    }
    L.blen[a] = la;
    L.blen[b] = lb;
    return root_value<K>(L);
}

template <int K> double branch_value(lik_space& L, int x)
{
    int anc = parent_of(L.tree, x);
    if (anc == nt) {
        int a = L.kid0[nt], b = L.kid1[nt];
        return engine_loglik<K>(L, L.dnv(a, 0), L.dns(a), decay(L.blen[a]), L.dnv(b, 0), L.dns(b), decay(L.blen[b]), false);
    }
    // dn[x] against up[x] carried along the branch: ea = 1 keeps dn as it is
    return engine_loglik<K>(L, L.dnv(x, 0), L.dns(x), 1.0, L.upv(x, 0), L.ups(x), decay(L.blen[x]), false);
}

} // namespace

bool lik_space::in_tree(int x) const { return x >= 0 && x < tbas && x != nt && parent_of(tree, x) != 0; }

// --- buffers and terminal vectors ---------------------------------------------------------------

void jc_initlikspace(lik_space& L, const scope_flags_rec* chars)
{
    L = lik_space{};
    L.model = lik_model::jc;
    L.charno = arena_array<int>(static_cast<uint64_t>(nc), false);
    for (int c = 0; c < nc; ++c)
        if ((!chars || chars[c] > 0) && discrete(c) && !all_missing(c)) L.charno[L.nchars++] = c;
    L.stride = 4;
    L.kof = arena_array<int>(static_cast<uint64_t>(L.nchars), false);
    L.invk = arena_array<double>(static_cast<uint64_t>(L.nchars), false);
    for (int i = 0; i < L.nchars; ++i) {
        L.kof[i] = 4;
        L.invk[i] = 0.25;
    }
    allocate(L);
    for (int t = 0; t < nt; ++t)
        for (int i = 0; i < L.nchars; ++i) set_terminal_vector(L, t, i, nullptr, 1.0);
}

void mk_initlikspace(lik_space& L)
{
    L = lik_space{};
    L.model = lik_model::mk;
    L.charno = arena_array<int>(static_cast<uint64_t>(nc), false);
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        if (!r.active) continue;
        if (!discrete(c)) errmsg("Likelihood (Mk model) can't be done on continuous/landmark chars.");
        r.fit = 0;
        if (!all_missing(c)) L.charno[L.nchars++] = c;
    }
    L.stride = gtotsmax > 1 ? gtotsmax : 1;
    L.kof = arena_array<int>(static_cast<uint64_t>(L.nchars), false);
    L.invk = arena_array<double>(static_cast<uint64_t>(L.nchars), false);
    for (int i = 0; i < L.nchars; ++i) {
        int k = global_morphospace ? gtotsmax : charcodes[L.charno[i]].nstates;
        if (k > L.stride) k = L.stride;
        if (k < 1) k = 1;
        L.kof[i] = k;
        L.invk[i] = 1.0 / k;
    }
    allocate(L);
    double value = nt > 50 ? TERMINAL_SCALE : 1.0;
    for (int i = 0; i < L.nchars; ++i) {
        make_state_map(L.charno[i], L.places);
        for (int t = 0; t < nt; ++t) set_terminal_vector(L, t, i, L.places, value);
    }
}

// --- the tree -------------------------------------------------------------------------------------

void lik_random_order(lik_space& L, int tbas) { randomlist(tbas, L.brali, -1, nullptr); }

void lik_prepare_tree(lik_space& L, const short* tree, int treeno)
{
    {
        calc_chars_active chosen(L);
        optimize(tree);
    }
    L.tree = tree;
    L.treeno = treeno;
    L.tbas = tree[nt];
    std::vector<int> count(static_cast<size_t>(L.tbas + 1), 0);
    for (int x = 0; x < L.tbas; ++x) {
        if (!L.in_tree(x)) continue;
        int a = parent_of(tree, x);
        int& k = count[static_cast<size_t>(a)];
        if (k == 0) L.kid0[a] = static_cast<short>(x);
        else if (k == 1) L.kid1[a] = static_cast<short>(x);
        ++k;
    }
    for (int n = L.tbas - 1; n >= nt; --n)
        if (count[static_cast<size_t>(n)] > 2)
            errmsg("Can't evaluate polytomous trees (node", intvert(n), "of tree", intvert(treeno), "is a polytomy)");
    L.nint = 0;
    L.order[L.nint++] = static_cast<short>(nt);
    for (int i = 0; i < L.nint; ++i) {
        int n = L.order[i];
        for (int x : {L.kid0[n], L.kid1[n]})
            if (x >= nt) L.order[L.nint++] = static_cast<short>(x);
    }
}

void lik_initial_lengths(lik_space& L, const unsigned char* marks)
{
    const double lnc = L.nchars > 0 ? L.nchars : 1;
    for (int x = L.tbas - 1; x >= 0; --x) {
        if (x == nt || (marks && !marks[x])) continue;
        int a = parent_of(L.tree, x);
        int changes = 0;
        for (int i = 0; i < L.nchars; ++i) {
            int c = L.charno[i];
            if (!(cellof(x, c) & cellof(a, c))) ++changes;
        }
        int r1 = riduda_rand(), r2 = riduda_rand();
        double f = r1 % 3 + 1;
        double m = (r2 & 1) ? f : 1.0 / f;
        L.blen[x] = changes ? m * changes / lnc : m / (3 * lnc);
    }
}

void lik_set_constadd(lik_space& L)
{
    int present = 0;
    for (int t = 0; t < nt; ++t)
        if (L.tree[t]) ++present;
    lik_constadd = 0.2 * present;
    L.constadd = L.model == lik_model::mk && nt > 50 ? lik_constadd : 0;
}

// --- passes ------------------------------------------------------------------------------------------

double lik_full_pass(lik_space& L) { return L.model == lik_model::jc ? full_pass<4>(L) : full_pass<0>(L); }

double lik_down_pass(lik_space& L)
{
    if (L.model == lik_model::jc) {
        down_vectors<4>(L);
        return root_value<4>(L);
    }
    down_vectors<0>(L);
    return root_value<0>(L);
}

double lik_branch(lik_space& L, int x) { return L.model == lik_model::jc ? branch_value<4>(L, x) : branch_value<0>(L, x); }

int lik_node_states(const lik_space& L, int n, int c, float* out)
{
    int a = L.kid0[n], b = L.kid1[n];
    int anc = parent_of(L.tree, n);
    double t = L.blen[n];
    if (anc == nt) t += L.blen[L.kid0[nt] == n ? L.kid1[nt] : L.kid0[nt]];
    const double ea = decay(L.blen[a]), eb = decay(L.blen[b]), en = decay(t);
    const int k = L.kof[c];
    const double ik = L.invk[c];
    const double *A = L.dnv(a, c), *B = L.dnv(b, c), *U = L.upv(n, c);
    double sa = 0, sb = 0, su = 0;
    for (int j = 0; j < k; ++j) {
        sa += A[j];
        sb += B[j];
        su += U[j];
    }
    double ca = (1 - ea) * ik * sa, cb = (1 - eb) * ik * sb, cu = (1 - en) * ik * su;
    // the three vectors carry scales of their own: only the proportions
    // count, taken against the largest before they go into floats
    double v[64], high = 0;
    for (int j = 0; j < k; ++j) {
        v[j] = (ca + ea * A[j]) * (cb + eb * B[j]) * (cu + en * U[j]);
        if (v[j] > high) high = v[j];
    }
    for (int j = 0; j < k; ++j) out[j] = static_cast<float>(high > 0 ? v[j] / high : 0.0);
    return k;
}
