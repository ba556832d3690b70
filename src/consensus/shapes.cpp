// Tree shapes: every distinct rooted binary shape of nt-1 taxa, written
// straight into the rows of the tree buffer, with taxon 0 then joined as the
// sister of each shape ("alltrees *", reached through generate_shapes_hook).
// Each shape is made once by construction: the smaller side of every split
// first, unordered pairs of shapes when both sides are equal.
#include "consensus/shapes.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "search/pack/schdata.h"
#include "search/swap/memtrees.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>

namespace {

constexpr int MAX_SHAPE_TAXA = 29;

int mynt;                                 // taxa of the shapes (nt-1)
int atnod;                                // next free internal node while shapes are built
int shown_percent;                        // highest share of the buffer shown as progress

// Rooted binary shapes of n leaves (1, 1, 1, 2, 3, 6, 11, 23, 46, ...); the
// counts up to 29 leaves stay below 2^30.
int countshapes(int n)
{
    static int known[MAX_SHAPE_TAXA + 1];
    if (n < 4) return 1;
    if (known[n]) return known[n];
    int sum = 0;
    for (int a = 1; a <= n / 2; ++a) {
        int c = countshapes(a);
        sum += 2 * a == n ? c * (c + 1) / 2 : c * countshapes(n - a);
    }
    return known[n] = sum;
}

bool row_ok(int row) { return row < maxtrees; }

void touch(int row)
{
    if (row + 1 > trees_in_mem) trees_in_mem = row + 1;
}

// One side of a split: the taxa first..first+size-1 and the internal nodes
// strictly below its root (root+1 .. root+size-2).
struct side {
    int first, size, root;
};

// Copies the entries of a side from one row to the same places of another.
void copyside(const side& s, int from, int to)
{
    if (!row_ok(to) || from == to) return;
    short* a = mem_tree[from];
    short* b = mem_tree[to];
    for (int t = s.first; t < s.first + s.size; ++t) b[t] = a[t];
    for (int v = s.root + 1; v < s.root + s.size - 1; ++v) b[v] = a[v];
    touch(to);
}

// Copies the left side of row from onto the right side of row to: taxa move
// up by the side size, internal nodes and every entry by the size minus one.
void copylefttoright(const side& s, int from, int to)
{
    if (!row_ok(to)) return;
    short* a = mem_tree[from];
    short* b = mem_tree[to];
    int shift = s.size - 1;
    for (int t = s.first; t < s.first + s.size; ++t) b[t + s.size] = static_cast<short>(a[t] + shift);
    for (int v = s.root + 1; v < s.root + s.size - 1; ++v) b[v + shift] = static_cast<short>(a[v] + shift);
    touch(to);
}

void show_progress(int row)
{
    if (mynt <= 12) return;
    int percent = static_cast<int>(100.0 * row / maxtrees);
    if (percent <= shown_percent) return;
    shown_percent = percent;
    dildit(row, maxtrees, "Generating");
}

void doshapes(int n, int first, int row, int root);

// Symmetric split with k > 1 shapes per side: the pairs (left j, right i)
// with j >= i, right index slow, left index fast.
void combinesides(const side& left, int k, int row)
{
    int block = row;
    for (int i = 0; i < k; ++i) {
        for (int j = i; j < k; ++j) {
            int to = block + (j - i);
            if (!row_ok(to)) return;
            copyside(left, row + j, to);
            copylefttoright(left, row + i, to);
        }
        block += k - i;
    }
}

void doshapes(int n, int first, int row, int root)
{
    if (!row_ok(row)) return;
    if (n == 2) {
        mem_tree[row][first] = mem_tree[row][first + 1] = static_cast<short>(root);
        touch(row);
        return;
    }
    if (n == 3) {
        short* r = mem_tree[row];
        r[first] = static_cast<short>(root);
        r[first + 1] = r[first + 2] = static_cast<short>(atnod);
        r[atnod] = static_cast<short>(root);
        touch(row);
        return;
    }
    for (int a = 1; a <= n / 2; ++a) {
        show_progress(row);
        int k = countshapes(a), m = countshapes(n - a);
        bool symmetric = 2 * a == n && k > 1;
        int trees = symmetric ? k * (k + 1) / 2 : k * m;
        int base = atnod;
        side left{first, a, a == 1 ? first : base};
        if (a > 1) {
            ++atnod;
            doshapes(a, first, row, base);
            if (!symmetric && trees > 1 && m > 1)
                for (int r = 1; r < m; ++r)
                    for (int i = 0; i < k; ++i) copyside(left, row + i, row + r * k + i);
        }
        int right_root = base + a - 1;
        for (int r = row; r < row + trees && row_ok(r); ++r) {
            mem_tree[r][left.root] = static_cast<short>(root);
            mem_tree[r][right_root] = static_cast<short>(root);
            touch(r);
        }
        atnod = right_root + 1;
        if (symmetric) combinesides(left, k, row);
        else {
            side right{first + a, n - a, right_root};
            doshapes(n - a, first + a, row, right_root);
            if (k > 1 && m > 1)
                for (int r = m - 1; r >= 0; --r)
                    for (int i = k - 1; i >= 0; --i) copyside(right, row + r, row + r * k + i);
        }
        atnod = base;
        row += trees;
        if (!row_ok(row)) return;
    }
}

// Joins taxon 0 as the sister of the shape in row, through scratch: the
// shape's taxon 0 becomes taxon nt-1, its other taxa keep their numbers.
void zertzero(short* row, short* scratch)
{
    for (int j = 0; j < nodz; ++j) scratch[j] = 0;
    for (int t = 1; t < mynt; ++t) scratch[t] = static_cast<short>(row[t] + 1);
    scratch[mynt] = static_cast<short>(row[0] + 1);
    for (int v = mynt + 1; v < 2 * mynt - 1; ++v) scratch[v + 1] = static_cast<short>(row[v] + 1);
    int joined = 0;
    for (int j = 1; j < nodz - 1 && joined < 2; ++j)
        if (j != nt && scratch[j] == nt) {
            scratch[j] = static_cast<short>(nodz - 1);
            ++joined;
        }
    scratch[0] = scratch[nodz - 1] = static_cast<short>(nt);
    scratch[nt] = static_cast<short>(nodz);
    memcpy(row, scratch, sizeof(short) * static_cast<size_t>(nodz));
    reset_nodz(row, nullptr);
}

}  // namespace

int count_tree_shapes(int n) { return countshapes(n); }

void generate_tree_shapes()
{
    if (nt - 1 > MAX_SHAPE_TAXA) errmsg("Sorry, max. number of taxa is 29!");
    char* mark = losegis();
    short* scratch = lo_alloc<short>(static_cast<uint32_t>(nodz));
    trees_in_mem = 0;
    recalctree = 1;
    mynt = nt - 1;
    atnod = mynt + 1;
    shown_percent = -1;
    doshapes(mynt, 0, 0, mynt);
    // the slots hold new trees: no group, tag or score of the old ones stays
    for (int k = 0; k < trees_in_mem; ++k) {
        zertzero(mem_tree[k], scratch);
        clear_tree_groups(k);
        treechk[k].score = NO_SCORE;
        treechk[k].next = treechk[k].prev = nullptr;
    }
    empty_hash_chains();
    if (txtdatin) resetmultvaltree();
    loset(mark);
    erdil();
    char text[96];
    snprintf(text, sizeof text, "Generated %i tree-shapes%s", trees_in_mem,
             trees_in_mem == maxtrees ? " (filled tree buffer)" : "");
    spewem(text);
}
