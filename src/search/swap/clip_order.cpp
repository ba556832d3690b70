// The prearranged clip order of TBR swapping: nodes ranked by how many
// characters could gain from moving the node's subtree next to a nearby
// node. Each node keeps the states that its branch changes (its own set minus
// its ancestor's final set, in the fields where they share no state); the
// rank is the largest number of fields in which those states meet the set of
// a node of its neighbourhood.
#include "data/data.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/fields.h"
#include "kernels/fields.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/swap/surgery.h"
#include "search/swap/swappers.h"
#include "shell/arena.h"

namespace {

// Fields of word x (of the given width) that hold some state.
inline int nonempty_fields(uint32_t x, int width) { return count_w(full_w(x, width), width); }

// The fields of word x that hold no state, all their bits set.
inline uint32_t empty_field_bits(uint32_t x, int width) { return spread_w(empty_w(x, width), width); }

inline const uint32_t* own_set(int x) { return x < ntax ? pem[x].down : pem[x].final; }

}  // namespace

void create_clip_list()
{
    short* tree = sch_curtree;
    schoptimize(tree, sch_inner_sets);
    char* mark = losegis();
    short* m = zlo_alloc<short>(static_cast<uint32_t>(hinod));
    short* v = zlo_alloc<short>(static_cast<uint32_t>(hinod));
    v[0] = 32700;
    prearranglist[0] = 0;
    for (int i = 0; i < hinod; ++i) {
        if (i == ntax || !tree[i]) continue;
        const uint32_t* own = own_set(i);
        const uint32_t* anc = pem[parent_of(tree, i)].final;
        uint32_t* d = pem[i].up;
        int weight = 0;
        for (int k = 0; k < nc8; ++k) {
            uint32_t kept = own[k] & ~anc[k] & empty_field_bits(own[k] & anc[k], cell_width(k));
            d[k] = kept;
            weight += k < nc2 ? tmems[(kept | (kept >> 15)) & 0xffff] : tmems[(kept & 0xffff) | (kept >> 17)];
        }
        m[i] = static_cast<short>(weight > 32000 ? 32000 : weight);
    }
    if (use_constraints && use_treeconstraints) prepare_constraints(tree);
    bool tc = use_treeconstraints != 0;
    int j = 1, back = hinod, h = 1;
    auto to_back = [&](int i) { prearranglist[--back] = static_cast<short>(i); };
    for (int x = ntax; x < hinod; ++x) nodlist[x] = 0;
    for (int i = 1; i < hinod; ++i) {
        if (i == ntax || !tree[i] || m[i] < h || parent_of(tree, i) == ntax) {
            to_back(i);
            continue;
        }
        if (tc && nodeisfix[parent_of(tree, i)] && (i < ntax || (nodeisfix[lef[i]] && nodeisfix[rig[i]])) &&
            (sis[i] < ntax || nodeisfix[sis[i]])) {
            to_back(i);
            continue;
        }
        // the neighbourhood: sisters met climbing, then their descendants
        int n = 0;
        int x = i;
        for (int step = 1; step <= 10; ++step) {
            if (tc && nodeisfix[x]) break;
            int sister = sis[x];
            htulist[n++] = static_cast<short>(sister);
            nodlist[sister] = static_cast<short>(step);
            if (parent_of(tree, x) == ntax) break;
            x = parent_of(tree, x);
        }
        for (int k = 0; k < n; ++k) {
            int y = htulist[k];
            if (y == i || y < ntax || (tc && nodeisfix[y]) || nodlist[y] >= 20) continue;
            for (int z : {static_cast<int>(lef[y]), static_cast<int>(rig[y])}) {
                htulist[n++] = static_cast<short>(z);
                nodlist[z] = static_cast<short>(nodlist[y] + 1);
            }
        }
        const uint32_t* d = pem[i].up;
        int g = 0;
        for (int k = 0; k < n; ++k) {
            int y = htulist[k];
            if (y == i || y == sis[i]) continue;
            const uint32_t* set = own_set(y);
            int shared = 0;
            for (int w = 0; w < nc8; ++w) shared += nonempty_fields(d[w] & set[w], cell_width(w));
            if (shared > g) g = shared;
        }
        for (int k = 0; k < n; ++k)
            if (htulist[k] >= ntax) nodlist[htulist[k]] = 0;
        if (g < h) {
            to_back(i);
            continue;
        }
        int p = 1;
        while (p < j && v[p] > g) ++p;
        if (j > ntax / 2) h = v[ntax / 2];
        for (int e = j; e > p; --e) {
            prearranglist[e] = prearranglist[e - 1];
            v[e] = v[e - 1];
        }
        prearranglist[p] = static_cast<short>(i);
        v[p] = static_cast<short>(g);
        ++j;
    }
    loset(mark);
}
