// Checked allocations of the search memory: sizes are computed in 64 bits and
// a request beyond the arena's reach is the arena's out-of-ram error.
#pragma once
#include <cstdint>

uint32_t bytes_of(uint64_t count, uint64_t size);

template <class T> T* sch_zalloc(uint64_t count);
template <class T> T* sch_alloc(uint64_t count);
template <class T> T* sch_fullalloc(uint64_t count);
// Count elements of T from the high end of the arena.
template <class T> T* sch_hialloc(uint64_t count);

#include "shell/arena.h"
template <class T> T* sch_zalloc(uint64_t count)
{
    return static_cast<T*>(zloram(bytes_of(count ? count : 1, sizeof(T))));
}
template <class T> T* sch_alloc(uint64_t count)
{
    return static_cast<T*>(loram(bytes_of(count ? count : 1, sizeof(T))));
}
template <class T> T* sch_hialloc(uint64_t count)
{
    return static_cast<T*>(hiram(bytes_of(count ? count : 1, sizeof(T))));
}
template <class T> T* sch_fullalloc(uint64_t count)
{
    return static_cast<T*>(fulloram(bytes_of(count ? count : 1, sizeof(T))));
}
