// The full Fitch down pass of uniform weights over the packed 2-, 4- and
// 8-bit regions of a tree, in one call: every internal node's down and
// down-union rows from its two descendants, and the steps. The plain 64-bit
// form (downpass.cpp) is the reference; the AVX2 and AVX-512 forms live in
// their own files, the only ones compiled with those instruction sets, and
// give the same rows and counts. The caller chooses one after asking the
// processor (downpass_widths) and keeps it for as long as the packing lives.
//
// The rows of node v are found through a table of records: the record of v
// starts at base + v * stride bytes and holds a pointer to the node's down
// row at byte down_at and one to its down-union row at byte union_at. A row
// is read as 64-bit words: words [0, w2) hold 2-bit fields, [w2, w4) 4-bit
// fields and [w4, w8) 8-bit fields.
#pragma once
#include <cstddef>
#include <cstdint>

struct downpass_job {
    const char* base = nullptr;      // the table of node records
    size_t stride = 0;               // bytes a record
    size_t down_at = 0;              // where a record holds its down row pointer
    size_t union_at = 0;             // and its down-union row pointer
    const short* list = nullptr;     // internal nodes, root first; done from the end
    int count = 0;                   // entries of list
    const short* lef = nullptr;      // the two descendants of each internal node
    const short* rig = nullptr;
    int w2 = 0, w4 = 0, w8 = 0;      // region ends in 64-bit words
    int* node_steps = nullptr;       // when set, each node's steps are added to its entry
};

using downpass_fn = long (*)(const downpass_job& job);

long downpass64(const downpass_job& job);
long downpass_avx2(const downpass_job& job);
long downpass_avx512(const downpass_job& job);

// The instruction sets of the wider forms: built into this program (each
// *_avx2.cpp and *_avx512.cpp file is compiled with its instruction set, or
// without it as a stub) and run by the processor.
extern const bool avx2_kernels_built;     // defined in downpass_avx2.cpp
extern const bool avx512_kernels_built;   // defined in downpass_avx512.cpp
bool cpu_runs_avx2();
bool cpu_runs_avx512();
// What a stub of a wider form does if it is ever called: the command ends
// with an internal error rather than a wrong count.
[[noreturn]] void kernel_not_built(const char* isa);

// One width of the down pass.
struct downpass_width {
    const char* name;   // "64-bit", "AVX2", "AVX-512"
    downpass_fn pass;
};
// The widths this processor runs, narrowest first; returns their number (at most 3).
int downpass_widths(downpass_width* out);
