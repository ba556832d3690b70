// The memory arena: allocation at both ends, marks, the lock stack, the arena's
// creation and the "mxram" command. Lock-tag variables belong to the subsystems
// that lock; this file only records them.
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/typo.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/sysinfo.h>

#define ARENA_FILE_STATE(X, A) \
    X(state, int, dummy_tag, 0)                              /* owner of lock entry 0 */ \
    X(state, uint64_t, cleanup_reserve, 0)                   /* bytes kept back for the clean-up; set per data set */ \
    X(state, int, reserve_open, 0)                           /* the clean-up is running and may use them */
VUK_FILE_STATE(ARENA_FILE_STATE)

// The room between the two ends that a request may take: all of it while the
// clean-up runs, else what the clean-up's reserve leaves.
static uint64_t room()
{
    uint64_t free_bytes = static_cast<uint64_t>(hiseg - loseg);
    if (reserve_open) return free_bytes;
    return free_bytes > cleanup_reserve ? free_bytes - cleanup_reserve : 0;
}

void keep_cleanup_reserve(uint64_t bytes) { cleanup_reserve = bytes; }

cleanup_ram::cleanup_ram() : saved(reserve_open) { reserve_open = 1; }
cleanup_ram::~cleanup_ram() { reserve_open = saved; }

static char* align_up(char* p)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<char*>((v + 7) & ~static_cast<uintptr_t>(7));
}

static char* align_down(char* p)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<char*>(v & ~static_cast<uintptr_t>(7));
}

static uint64_t aligned_size(uint32_t n) { return (static_cast<uint64_t>(n) + 7) & ~static_cast<uint64_t>(7); }

uint64_t ram_in_use()
{
    if (!memseg) return 0;
    return static_cast<uint64_t>(loseg - memseg) + static_cast<uint64_t>(topram - hiseg);
}

// Put together in a fixed buffer: the out-of-ram path allocates nothing.
void out_of_ram()
{
    snprintf(junkstr, sizeof junkstr, "%s - out of ram (change \"hold\" and/or \"mxram\")", current_command);
    errmsg(junkstr);
}

static void check_request(uint32_t n)
{
    if (monitoring == 2) monitoring = 0;
    if (!memseg || aligned_size(n) > room()) out_of_ram();
}

static void note_use()
{
    uint64_t used = ram_in_use();
    if (used > maxramused) maxramused = used;
}

void* loram(uint32_t n)
{
    check_request(n);
    char* p = loseg;
    loseg += aligned_size(n);
    note_use();
    return p;
}

// A large block is filled a slice at a time, and a stop signal is taken
// between slices: the system hands over the pages of a block of gigabytes one
// by one as they are first written, which can take many seconds.
static constexpr uint64_t FILL_SLICE = 16ull << 20;

static void fill(char* p, int byte, uint64_t size)
{
    while (size > FILL_SLICE) {
        memset(p, byte, FILL_SLICE);
        p += FILL_SLICE;
        size -= FILL_SLICE;
        take_stop_signal();
    }
    memset(p, byte, size);
}

void* zloram(uint32_t n)
{
    char* p = static_cast<char*>(loram(n));
    fill(p, 0, aligned_size(n));
    return p;
}

void* fulloram(uint32_t n)
{
    char* p = static_cast<char*>(loram(n));
    fill(p, 0xff, aligned_size(n));
    return p;
}

void* hiram(uint32_t n)
{
    check_request(n);
    hiseg -= aligned_size(n);
    note_use();
    return hiseg;
}

void* zhiram(uint32_t n)
{
    char* p = static_cast<char*>(hiram(n));
    fill(p, 0, aligned_size(n));
    return p;
}

void* hiram_under_lock(int* tag, uint32_t n)
{
    if (!memseg || !tag || *tag < 1 || *tag > num_locks || ram_locks[*tag].tag != tag) return nullptr;
    // the high end stands at the lock's own ceiling only when no later lock
    // and no unlocked request holds memory there
    char* ceiling = ram_locks[*tag].hi;
    uint64_t size = aligned_size(n);
    if (hiseg != ceiling || size > room()) return nullptr;
    for (int i = *tag; i <= num_locks; ++i) ram_locks[i].hi -= size;
    maxeg -= size;
    hiseg -= size;
    note_use();
    return hiseg;
}

static uint32_t block_bytes(uint32_t rows, uint32_t cols, uint32_t width)
{
    uint64_t total = static_cast<uint64_t>(rows) * cols * width;
    if (total > 0xffffffffu) out_of_ram();
    return static_cast<uint32_t>(total);
}

static uint32_t vector_bytes(uint32_t rows)
{
    uint64_t total = static_cast<uint64_t>(rows) * sizeof(void*);
    if (total > 0xffffffffu) out_of_ram();
    return static_cast<uint32_t>(total);
}

static void set_row_pointers(void** vec, char* block, uint32_t rows, uint32_t cols, uint32_t width)
{
    for (uint32_t i = 0; i < rows; ++i) vec[i] = block + static_cast<uint64_t>(i) * cols * width;
}

void** loray(uint32_t rows, uint32_t cols, uint32_t width)
{
    uint32_t vb = vector_bytes(rows), bb = block_bytes(rows, cols, width);
    char* mark = loseg;
    void** vec = static_cast<void**>(loram(vb));
    char* block;
    try {
        block = static_cast<char*>(loram(bb));
    } catch (...) {
        loseg = mark;
        throw;
    }
    set_row_pointers(vec, block, rows, cols, width);
    return vec;
}

void locraso(void** p, uint32_t oldrows, uint32_t newrows, uint32_t cols, uint32_t width)
{
    uint32_t rowbytes = cols * width;
    char* oldblock = oldrows ? static_cast<char*>(p[0]) : nullptr;
    char* base = reinterpret_cast<char*>(p);
    uint64_t need = aligned_size(vector_bytes(newrows)) + aligned_size(block_bytes(newrows, cols, width));
    if (base + need > hiseg) out_of_ram();
    char* newblock = base + aligned_size(vector_bytes(newrows));
    uint32_t keep = oldrows < newrows ? oldrows : newrows;
    if (oldblock && keep) memmove(newblock, oldblock, static_cast<size_t>(keep) * rowbytes);
    loseg = base + need;
    set_row_pointers(p, newblock, newrows, cols, width);
    note_use();
}

void** loralloc(void** p, uint32_t rows, uint32_t oldcols, uint32_t newcols, uint32_t width)
{
    if (newcols <= oldcols) return p;
    char* base = reinterpret_cast<char*>(p);
    uint64_t need = aligned_size(vector_bytes(rows)) + aligned_size(block_bytes(rows, newcols, width));
    if (base + need > hiseg) out_of_ram();
    char* block = base + aligned_size(vector_bytes(rows));
    for (uint32_t r = rows; r-- > 0;)
        memmove(block + static_cast<uint64_t>(r) * newcols * width, block + static_cast<uint64_t>(r) * oldcols * width,
                static_cast<size_t>(oldcols) * width);
    loseg = base + need;
    set_row_pointers(p, block, rows, newcols, width);
    note_use();
    return p;
}

void loset(char* mark)
{
    mark = align_up(mark);
    if (mark < minseg || mark > loseg) errmsg("Heap deallocation error");
    loseg = mark;
}

void hiset(char* mark)
{
    mark = align_down(mark);
    if (mark < hiseg || mark > maxeg) errmsg("Heap deallocation error");
    hiseg = mark;
}

void loset_if_valid(char* mark) noexcept
{
    mark = align_up(mark);
    if (mark >= minseg && mark <= loseg) loseg = mark;
}

void hiset_if_valid(char* mark) noexcept
{
    mark = align_down(mark);
    if (mark >= hiseg && mark <= maxeg) hiseg = mark;
}

char* losegis() { return loseg; }
char* hisegis() { return hiseg; }
uint64_t vailram() { return memseg ? room() : 0; }
uint64_t used_ram() { return memseg ? static_cast<uint64_t>(loseg - memseg) : 0; }

void lockram(int* tag)
{
    if (num_locks >= MAXLOCKS) errmsg("Too many ram locks");
    if (!tag) errmsg("Void lock tag");
    ++num_locks;
    ram_locks[num_locks] = {tag, loseg, hiseg};
    *tag = num_locks;
    minseg = loseg;
    maxeg = hiseg;
}

void freelock(int* tag)
{
    if (!tag || *tag < 1 || *tag > num_locks || ram_locks[*tag].tag != tag) errmsg("Unlock error");
    int n = *tag;
    for (int i = num_locks; i >= n; --i) *ram_locks[i].tag = 0;
    num_locks = n - 1;
    loseg = minseg = ram_locks[n - 1].lo;
    hiseg = maxeg = ram_locks[n - 1].hi;
}

void wipetag(int* tag)
{
    if (!tag || !*tag) return;
    if (schtag && *tag >= schtag) kill_all_threads();
    freelock(tag);
}

// (stopping the landmark threads reports nothing and cannot fail)
void wipetag_if_held(int* tag) noexcept
{
    if (!tag || *tag < 1 || *tag > num_locks || ram_locks[*tag].tag != tag) return;
    wipetag(tag);
}

void ram_refresh()
{
    if (memseg) {
        loseg = minseg;
        hiseg = maxeg;
    }
    dido_resetmacram();
}

bool lock_is_latest(int tag)
{
    return tag >= 1 && tag == num_locks && loseg == ram_locks[tag].lo && hiseg == ram_locks[tag].hi;
}

char* lock_low_end(int tag) { return ram_locks[tag].lo; }
char* lock_high_end(int tag) { return ram_locks[tag].hi; }

// The arena laid out over a block of the given size.
static void use_block(char* block, uint64_t size)
{
    memseg = block;
    topram = block + size - 16;
    minseg = loseg = align_up(block);
    maxeg = hiseg = align_down(topram);
    num_locks = 0;
    ram_locks[0] = {&dummy_tag, minseg, maxeg};
}

static bool try_block(uint64_t size)
{
    char* block = static_cast<char*>(malloc(size));
    if (!block) return false;
    use_block(block, size);
    return true;
}

void ramset()
{
    uint64_t want = Minram;
    uint64_t size = want;
    while (!try_block(size)) {
        if (size < 202) {
            memseg = nullptr;
            spewem("Allocation failure: not enough RAM available,\ncan't recover from error");
            errmsg(nullptr);
        }
        size /= 2;
    }
    Minram = size;
    if (size != want) {
        tojoin("Allocation failure: not enough RAM available,\nallocated only ");
        writembytes(size, 0);
        spewout();
        errmsg(nullptr);
    }
}

// The block leaves the arena, which is left without one; the owners of the
// locks lose them with it.
static char* detach_block()
{
    for (int i = num_locks; i >= 1; --i) *ram_locks[i].tag = 0;
    char* block = memseg;
    memseg = topram = loseg = minseg = hiseg = maxeg = nullptr;
    num_locks = 0;
    return block;
}

void ram_free_block() { free(detach_block()); }

// The typo tables a new arena takes first, for names of up to this many characters.
static constexpr int TYPO_TABLE_NAMES = 26;

// Typo matching stays on across a new block, its tables in the new block.
static void relock_typos(bool typos)
{
    if (!typos) return;
    admit_typos = 0;
    alloc_needwunsch_mem(TYPO_TABLE_NAMES, TYPO_TABLE_NAMES);
    lockram(&admit_typos);
}

void ram_autoreset(uint64_t bytes)
{
    bool typos = admit_typos != 0;
    Minram = bytes;
    // the block is resized where it lies when the system can: the pages the
    // old one had in use stay in use, and a large data set read again after
    // the arena grew does not fault them all in anew
    char* old = detach_block();
    char* block = old ? static_cast<char*>(realloc(old, bytes)) : nullptr;
    if (block) {
        use_block(block, bytes);
    } else {
        free(old);
        ramset();
    }
    relock_typos(typos);
}

char* ram_take_block(uint64_t& bytes)
{
    bytes = static_cast<uint64_t>(topram - memseg) + 16;
    return detach_block();
}

void ram_adopt_block(char* block, uint64_t bytes)
{
    bool typos = admit_typos != 0;
    ram_free_block();
    Minram = bytes;
    use_block(block, bytes);
    relock_typos(typos);
}

uint64_t ram_room_after_reset(uint64_t bytes)
{
    // the end guard and the alignment of the block's top (malloc aligns its
    // start), the clean-up reserve
    if (bytes < 16) return 0;
    bytes = (bytes - 16) & ~static_cast<uint64_t>(7);
    uint64_t kept = cleanup_reserve;
    if (admit_typos) {
        uint64_t n = TYPO_TABLE_NAMES + 1;
        kept += aligned_size(static_cast<uint32_t>(n * sizeof(void*))) +
                aligned_size(static_cast<uint32_t>(n * n * sizeof(nw_cell_rec)));
    }
    return bytes > kept ? bytes - kept : 0;
}

void reset_ram_measure()
{
    maxramused = maxram_so_far = 0;
    char* mark = losegis();
    loram(1);
    loset(mark);
}

static void report_line(int indent, uint64_t bytes)
{
    for (int i = 0; i < indent; ++i) tojoin("  ");
    writembytes(bytes, 4);
}

void showram()
{
    // measured to the arena's first ceiling: memory that the data took at the
    // high end (hiram_under_lock) counts as in use, not as beyond the arena
    char* ceiling = ram_locks[0].hi;
    tojoin("VUK - max. ram = ");
    writembytes(static_cast<uint64_t>(ceiling - memseg), 0);
    spewout();
    if (!datatag) {
        spewem("No ram used yet");
        return;
    }
    report_line(1, memseg ? static_cast<uint64_t>(hiseg - loseg) : 0);
    tojoin(" unused");
    spewout();
    report_line(1, used_ram() + static_cast<uint64_t>(ceiling - hiseg));
    tojoin(" in use:");
    spewout();
    // the data take the low end up to their lock and, when a snapshot of the
    // character settings was taken later, a stretch of the high end
    report_line(2, static_cast<uint64_t>(lock_low_end(datonlytag) - memseg) +
                       static_cast<uint64_t>(ceiling - lock_high_end(datonlytag)));
    ram_report_data();
    spewout();
    report_line(2, static_cast<uint64_t>(lock_low_end(datatag) - lock_low_end(datonlytag)));
    ram_report_trees();
    spewout();
    int below_opt = consttag ? consttag : cnamestag ? cnamestag : datatag;
    if (opttag) {
        report_line(2, static_cast<uint64_t>(lock_low_end(opttag) - lock_low_end(below_opt)));
        tojoin(" for tree optimization");
        spewout();
    }
    if (schtag) {
        report_line(2, static_cast<uint64_t>(lock_low_end(schtag) - lock_low_end(below_opt)));
        tojoin(" for tree searches");
        spewout();
    }
    if (consttag) {
        int below = cnamestag ? cnamestag : datatag;
        report_line(2, static_cast<uint64_t>(lock_low_end(consttag) - lock_low_end(below)));
        tojoin(" for constraint definitions");
        spewout();
    }
    if (cnamestag) {
        report_line(2, static_cast<uint64_t>(lock_low_end(cnamestag) - lock_low_end(datatag)));
        tojoin(" for character names");
        spewout();
    }
}

// The machine's memory and swap, in bytes (0 when it cannot be known).
static uint64_t system_memory_bytes()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    return (static_cast<uint64_t>(info.totalram) + static_cast<uint64_t>(info.totalswap)) * info.mem_unit;
}

void ramreset()
{
    int c = peep();
    if (isdigit(c) || c == '.') {
        double mb = gtdouble();
        if (mb > 1e12) errmsg("Too much memory requested");
        refuse_words_left();
        keep_data_for_run();
        if (datatag) {
            warnem("Re-setting RAM will discard current data (and trees)");
            not_in_slave();
        }
        // the new block is taken before anything goes: a size the system
        // cannot give leaves the data, the trees and the arena as they were
        uint64_t bytes = static_cast<uint64_t>(mb * 1000000.0) + 16;
        // a block larger than the machine's memory and swap is refused as
        // the system itself refuses it, without asking
        uint64_t machine = system_memory_bytes();
        char* block = machine && bytes > machine ? nullptr : static_cast<char*>(malloc(bytes));
        if (!block) {
            tojoin("Allocation failure: not enough RAM available for ");
            writembytes(bytes, 0);
            tojoin(";\nthe data, trees and memory (");
            writembytes(memseg ? static_cast<uint64_t>(topram - memseg) + 16 : 0, 0);
            tojoin(") stay as they were");
            spewout();
            errmsg(nullptr);
        }
        run_hooks(on_new_data);  // the parallel mode is left before the data go
        reset_data_set_state();
        ram_adopt_block(block, bytes);
        return;
    }
    if (c == '*') {
        gtnb();
        int d = peep();
        double f = isdigit(d) ? gtdouble() : 0;
        if (!isdigit(d) || f == 0) errmsg("Specify proportion of expected RAM (can't be zero!)");
        refuse_words_left();
        ram_x_proportion = f == 1 ? 0 : f;
        return;
    }
    if (c == '[' || c == ']') {
        gtnb();
        refuse_words_left();
        autoset_ram = c == '[';
        joinem(c == '[' ? "If needed, " : "Never ", "increasing memory when reading a dataset\n");
        return;
    }
    if (c == '+' || c == '-') {
        gtnb();
        refuse_words_left();
        allow_extra_sch_mem = c == '+';
        spewem(c == '+' ? "Minimum extra memory for searches is 5%" : "No extra memory for searches");
        return;
    }
    showram();
}

const char* ram_check()
{
    if (!memseg) return "";
    auto aligned = [](char* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; };
    if (!(memseg <= minseg && minseg <= loseg && loseg <= hiseg && hiseg <= maxeg && maxeg <= topram))
        return "arena ends out of order";
    if (!aligned(loseg) || !aligned(hiseg) || !aligned(minseg) || !aligned(maxeg)) return "arena ends not aligned";
    if (num_locks < 0 || num_locks > MAXLOCKS) return "lock count out of range";
    if (ram_locks[0].tag != &dummy_tag) return "lock entry 0 lost";
    for (int i = 1; i <= num_locks; ++i) {
        const ram_lock_rec& e = ram_locks[i];
        if (!e.tag || *e.tag != i) return "lock entry not owned by its tag";
        if (e.lo < ram_locks[i - 1].lo || e.hi > ram_locks[i - 1].hi) return "lock entries out of order";
    }
    if (ram_locks[num_locks].lo != minseg || ram_locks[num_locks].hi != maxeg) return "floor or ceiling not at the top lock";
    return "";
}

#undef ARENA_FILE_STATE
