// A data set laid out straight in the arena, without a matrix reader: the
// optimization tests and the kernel benchmarks build their matrices on it.
#pragma once
#include "data/data.h"
#include "optim/passes.h"
#include "shell/arena.h"
#include <cstdint>

// ntaxa taxa by nchar characters in cells of cdim bytes, every cell missing;
// each character active, weight 1, non-additive (with a step matrix of unit
// costs when with_costs), every taxon active, and the per-node arrays of the
// optimization passes. Nothing is locked: the caller locks what it keeps.
inline void memory_data_set(int ntaxa, int nchar, int cdim, bool with_costs)
{
    nt = ntaxa;
    nc = nchar;
    nodz = 2 * nt - 1;
    ntax = realntax = realnt = nt;
    celldim = cdim;
    maxstate = 8 * cdim;
    MISSING = cdim == 1 ? 0xffu : cdim == 2 ? 0xffffu : 0xffffffffu;
    charcodes = zlo_alloc<charcode_rec>(static_cast<uint32_t>(nc));
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        r.active = 1;
        r.weight = 1;
        r.type = 1;
        r.mincost = 1;
        if (!with_costs) continue;
        r.costs = lo_alloc<int16_t*>(static_cast<uint32_t>(maxstate));
        for (int a = 0; a < maxstate; ++a) {
            r.costs[a] = lo_alloc<int16_t>(static_cast<uint32_t>(maxstate));
            for (int b = 0; b < maxstate; ++b) r.costs[a][b] = static_cast<int16_t>(a != b);
        }
    }
    matrix1 = zlo_alloc<uint8_t*>(static_cast<uint32_t>(nodz));
    matrix = zlo_alloc<uint16_t*>(static_cast<uint32_t>(nodz));
    matrix4 = zlo_alloc<uint32_t*>(static_cast<uint32_t>(nodz));
    for (int t = 0; t < nt; ++t) {
        char* row = static_cast<char*>(fulloram(static_cast<uint32_t>(cdim * nc)));
        matrix1[t] = reinterpret_cast<uint8_t*>(row);
        matrix[t] = reinterpret_cast<uint16_t*>(row);
        matrix4[t] = reinterpret_cast<uint32_t*>(row);
    }
    ancstates1 = matrix1[0];
    ancstates = matrix[0];
    ancstates4 = matrix4[0];
    taxact = lo_alloc<unsigned char>(static_cast<uint32_t>(nodz));
    for (int i = 0; i < nodz; ++i) taxact[i] = i < nt;
    for (short** a : {&anx, &lef, &rig, &sis, &nodfork, &nodlist, &waglist}) *a = lo_alloc<short>(static_cast<uint32_t>(nodz));
    have_sankoff = 0;
    num_continuous_chars = landnc = actlandnc = 0;
    set_chardownup();
}
