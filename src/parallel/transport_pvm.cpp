// The transport over the real message-passing daemon: the only file that
// includes the engine's header. The library's own diagnostics are kept off the
// user's screen while it looks for the daemon (the program says itself when it
// finds none), and a run as root without the daemon's permission for root is
// taken as no daemon: the library would end the whole process instead.
#include "parallel/transport.h"
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pvm3.h>
#include <unistd.h>

// Carries out the program's transport calls with the PVM 3 library and offers them as one table,
// pvm_engine. A message is built with e_initsend, then e_pack, then e_send or e_mcast; on the
// other side e_recv makes it the active buffer that e_sender and e_unpack read. Most functions
// pass straight through, while e_mytid and e_config also keep state between calls: whether library
// messages were turned off, and the host table lent to callers. The assertion is needed because
// 64-bit items are packed as unsigned long, which has to be exactly that wide.
static_assert(sizeof(unsigned long) == sizeof(uint64_t));

// Set once the library has been told not to print its own errors, so that the option is set on the
// first e_mytid call only.
static bool quiet_set = false;

// Runs fn with standard error sent to the null device.
template <class F> static int without_stderr(F fn)
{
    // Text already buffered belongs on the real standard error; without this flush it could come
    // out after the switch and be lost.
    fflush(stderr);
    // A second descriptor for the real standard error, needed to put it back afterwards.
    int saved = dup(2);
    int null = open("/dev/null", O_WRONLY);
    // Switches only if both descriptors were obtained. If the original could not be saved there
    // would be no way back, so fn then runs with standard error as it is.
    if (saved >= 0 && null >= 0) dup2(null, 2);
    int r = fn();
    // Pushes out what fn left in the buffer while it still goes to the null device; otherwise it
    // would show up on the user's screen after the switch back.
    fflush(stderr);
    if (saved >= 0) {
        // Puts the real standard error back on descriptor 2; the saved copy is then closed, so
        // repeated calls do not use up descriptors.
        dup2(saved, 2);
        close(saved);
    }
    if (null >= 0) close(null);
    return r;
}

// Enrolls the process in PVM on first use and returns its task id, or a negative code when no
// daemon answers. The root check must stay ahead of any library call. It looks only at whether
// PVM_ALLOW_ROOT is set, so an empty value counts as permission too.
static int e_mytid()
{
    if (geteuid() == 0 && !getenv("PVM_ALLOW_ROOT")) return pvm_sys_err;
    if (!quiet_set) {
        // A value of 0 turns off the automatic printing of errors by the library. It comes before
        // pvm_mytid so that a missing daemon is reported through the return value.
        without_stderr([] { return pvm_setopt(PvmAutoErr, 0); });
        quiet_set = true;
    }
    return without_stderr([] { return pvm_mytid(); });
}

static int e_parent() { return pvm_parent(); }

// Storage for the table that e_config lends out. It is reused from call to call, so a pointer
// obtained earlier may be stale after the next e_config.
static pvm_host_rec* host_table = nullptr;

// Copies the library's host list into the program's own records, so that callers need not know PVM
// types. The three outputs are written only on success. The caller must not free the table.
static int e_config(pvm_host_rec** hosts, int* nhosts, int* narchs)
{
    int nh = 0, na = 0;
    struct pvmhostinfo* info = nullptr;
    int r = without_stderr([&] { return pvm_config(&nh, &na, &info); });
    // Keeps the library's own error code when there is one; an answer that claims success but
    // holds no hosts is turned into pvm_sys_err, so that a result of 0 means at least one host.
    if (r < 0 || nh <= 0 || !info) return r < 0 ? r : pvm_sys_err;
    // The result goes to a separate variable because realloc returns null on failure and leaves
    // the old block allocated; writing it directly to host_table would lose that block.
    pvm_host_rec* table = static_cast<pvm_host_rec*>(realloc(host_table, sizeof(pvm_host_rec) * static_cast<size_t>(nh)));
    if (!table) return pvm_sys_err;
    host_table = table;
    for (int i = 0; i < nh; ++i) {
        pvm_host_rec& h = table[i];
        // Clears what an earlier call left in the reused block. The zeros also end the strings
        // below: strncpy copies at most one byte less than the field, so a name that is too long
        // is cut and still terminated.
        memset(&h, 0, sizeof h);
        h.tid = info[i].hi_tid;
        if (info[i].hi_name) strncpy(h.name, info[i].hi_name, sizeof h.name - 1);
        if (info[i].hi_arch) strncpy(h.arch, info[i].hi_arch, sizeof h.arch - 1);
        h.speed = info[i].hi_speed;
        h.dsig = info[i].hi_dsig;
    }
    *hosts = table;
    *nhosts = nh;
    *narchs = na;
    return 0;
}

// 0 chooses PVM's default encoding, which works between machines with different data formats; any
// other value chooses raw, which sends bytes as they are and suits machines of the same format.
static int e_initsend(int encoding) { return pvm_initsend(encoding ? PvmDataRaw : PvmDataDefault); }

// Adds n items of one type to the send buffer. n counts items, not bytes, and the final 1 is the
// stride, meaning that the items lie next to each other.
static int e_pack(pvm_item type, const void* items, int n)
{
    // The library's pack functions take pointers to non-const data although they only read it.
    void* p = const_cast<void*>(items);
    switch (type) {
    case pvm_item::byte: return pvm_pkbyte(static_cast<char*>(p), n, 1);
    case pvm_item::shortint: return pvm_pkshort(static_cast<short*>(p), n, 1);
    case pvm_item::integer: return pvm_pkint(static_cast<int*>(p), n, 1);
    case pvm_item::uinteger: return pvm_pkuint(static_cast<unsigned*>(p), n, 1);
    case pvm_item::unsigned_long: return pvm_pkulong(static_cast<unsigned long*>(p), n, 1);
    case pvm_item::dbl: return pvm_pkdouble(static_cast<double*>(p), n, 1);
    }
    // Reached only for a value outside the enumeration; nothing has been packed then.
    return pvm_bad_param;
}

// Reads the next n items of the active receive buffer. The calls have to follow the order and
// types of the sender's e_pack calls, so a change to a message layout must be made on both sides.
static int e_unpack(pvm_item type, void* p, int n)
{
    switch (type) {
    case pvm_item::byte: return pvm_upkbyte(static_cast<char*>(p), n, 1);
    case pvm_item::shortint: return pvm_upkshort(static_cast<short*>(p), n, 1);
    case pvm_item::integer: return pvm_upkint(static_cast<int*>(p), n, 1);
    case pvm_item::uinteger: return pvm_upkuint(static_cast<unsigned*>(p), n, 1);
    case pvm_item::unsigned_long: return pvm_upkulong(static_cast<unsigned long*>(p), n, 1);
    case pvm_item::dbl: return pvm_upkdouble(static_cast<double*>(p), n, 1);
    }
    return pvm_bad_param;
}

static int e_send(int tid, int tag) { return pvm_send(tid, tag); }
// An empty list counts as done and does not reach the library.
static int e_mcast(const int* tids, int n, int tag) { return n > 0 ? pvm_mcast(const_cast<int*>(tids), n, tag) : 0; }
// Does not wait and does not take the message; a positive result means that one is there, and -1
// for tid or tag accepts any.
static int e_probe(int tid, int tag) { return pvm_probe(tid, tag); }
// Waits until a fitting message arrives, unlike the in-process transport, which fails at once.
// Callers that must not hang have to probe first.
static int e_recv(int tid, int tag) { return pvm_recv(tid, tag); }

// Describes the message received last. The values go through locals, so the caller may pass null
// for those it does not want. The third value is the true length in bytes, whereas the in-process
// transport gives a count of items there.
static int e_sender(int* tid, int* tag, int* bytes)
{
    int b = 0, t = 0, s = 0;
    int r = pvm_bufinfo(pvm_getrbuf(), &b, &t, &s);
    if (tid) *tid = s;
    if (tag) *tag = t;
    if (bytes) *bytes = b;
    return r;
}

// Returns the number of tasks started, which can be less than n; tids then holds error codes in
// the places after the started ones. The casts are there because the library's prototype lacks
// const.
static int e_spawn(const char* file, char** argv, int flag, const char* where, int n, int* tids)
{
    return pvm_spawn(const_cast<char*>(file), argv, flag, const_cast<char*>(where), n, tids);
}

static int e_kill(int tid) { return pvm_kill(tid); }
static int e_pstat(int tid) { return pvm_pstat(tid); }
static int e_mstat(const char* host) { return pvm_mstat(const_cast<char*>(host)); }
static int e_tidtohost(int tid) { return pvm_tidtohost(tid); }
static int e_catchout(FILE* stream) { return pvm_catchout(stream); }
// Takes the process out of PVM without ending it; the program goes on running afterwards.
static int e_leave() { return without_stderr([] { return pvm_exit(); }); }

// Filled by position in the same order as memory_transport, so the two can stand in for each
// other. A new operation in transport_ops needs an entry at the same place in both tables.
const transport_ops pvm_engine = {
    "PVM",    e_mytid, e_parent, e_config, e_initsend, e_pack,  e_unpack,    e_send,     e_mcast,
    e_probe,  e_recv,  e_sender, e_spawn,  e_kill,     e_pstat, e_mstat,     e_tidtohost, e_catchout,
    e_leave,
};
