// The in-process transport of transport_memory.h. Every item is kept with its
// type, so a reader that unpacks another type than was packed fails as a
// short message does.
#include "parallel/transport_memory.h"
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using item_rec = memory_item;

// One message waiting in the queue. It owns a copy of the packed items, so the sender can clear or
// refill its buffer without changing what was sent.
struct message_rec {
    int from, to, tag;
    std::vector<item_rec> items;
};

// A task known to the machine. host is an index into the host list, not a host id, and parent 0
// stands for "has none". A task that ends keeps its record with alive set to false, so its id
// still resolves.
struct task_rec {
    int tid, parent, host;
    bool alive;
};

// The whole state of the simulated machine. The member initializers are the state that
// memory_reset goes back to when it assigns a fresh machine_rec, so a new field needs a sensible
// default here or it will start a test as zero or empty.
struct machine_rec {
    bool up = true;
    // The task whose part the caller plays: sends carry this id as sender, and receives and probes
    // see only messages addressed to it.
    int me = memory_master_tid;
    // Ids are handed out in rising order and are not used again when a task ends, so an old id
    // cannot come to mean a new task before the next reset.
    int next_tid = memory_master_tid + 1;
    // How many more tasks m_spawn may start: it drops by one per started task and refuses at 0. A
    // value of -1 is neither 0 nor above 0, so it is left alone and means no limit.
    int spawn_limit = -1;
    std::vector<pvm_host_rec> hosts;
    std::vector<task_rec> tasks;
    std::deque<message_rec> queue;
    // Items packed since the last m_initsend. Sending copies it and does not clear it, so one
    // packed message can go to several tasks.
    std::vector<item_rec> sendbuf;
    // The message taken last by m_recv, which m_unpack and m_sender read. There is one for the
    // whole machine, not one per task, so it stays in place when the caller becomes another task.
    message_rec received;
    // Index in received.items of the next item to unpack.
    size_t cursor = 0;
};

// There is a single machine per process, shared by the transport calls and the memory_ functions
// that tests use to steer them.
machine_rec vm;

// Finds a task by id whether or not it is still alive; callers that care test alive themselves.
// The pointer goes into vm.tasks, so it must not be kept across memory_add_task, whose push_back
// can move the records.
task_rec* task_of(int tid)
{
    for (task_rec& t : vm.tasks)
        if (t.tid == tid) return &t;
    return nullptr;
}

// Host ids are spaced 0x40000 apart: host 0 gives 0x40000, host 1 gives 0x80000, host 2 gives
// 0xC0000. The master's id, 0x40001, lies just above that of host 0.
int host_tid(int h) { return 0x40000 + (h << 18); }

// Tells whether a message is for the current task and fits the wanted sender and tag, where -1
// accepts any. m_probe and m_recv share this test, so a message that was probed is also one that
// can be received.
bool matches(const message_rec& m, int from, int tag)
{
    return m.to == vm.me && (from == -1 || m.from == from) && (tag == -1 || m.tag == tag);
}

int m_mytid() { return vm.up ? vm.me : pvm_sys_err; }

// The master is stored with parent 0, so it gets the same negative answer as an id that is not in
// the task list; a caller can take a negative result as "not started by another task".
int m_parent()
{
    task_rec* t = task_of(vm.me);
    return t && t->parent ? t->parent : -23;
}

// Lends the host list instead of copying it: the pointer is into vm.hosts and is good until the
// next memory_reset. With the daemon down the three outputs are left untouched.
int m_config(pvm_host_rec** hosts, int* nhosts, int* narchs)
{
    if (!vm.up) return pvm_sys_err;
    *hosts = vm.hosts.data();
    *nhosts = static_cast<int>(vm.hosts.size());
    *narchs = 1;
    return 0;
}

// Starts a new message by dropping what was packed before; without it the next m_pack would add to
// the items of the previous message. The encoding is ignored, since the bytes do not leave the
// process.
int m_initsend(int)
{
    vm.sendbuf.clear();
    return 1;
}

// Bytes that one item takes in the caller's array. It sets the stride for both packing and
// unpacking, so the two must go on sharing it. A value outside the enumeration gives 0.
size_t item_size(pvm_item type)
{
    switch (type) {
    case pvm_item::byte: return 1;
    case pvm_item::shortint: return 2;
    case pvm_item::integer:
    case pvm_item::uinteger: return 4;
    case pvm_item::unsigned_long:
    case pvm_item::dbl: return 8;
    }
    return 0;
}

// Stores one record per element, not one per call, so the reader may unpack in batches of other
// lengths as long as the types agree. Packing 3 integers reads the bytes at offsets 0, 4 and 8 and
// adds three records.
int m_pack(pvm_item type, const void* items, int count)
{
    size_t size = item_size(type);
    const unsigned char* p = static_cast<const unsigned char*>(items);
    for (int i = 0; i < count; ++i) {
        // bits starts at zero, so the bytes that a shorter type does not fill have a known value
        // when a test compares items.
        item_rec r{type, 0};
        // Copying bytes avoids any demand on the alignment of the caller's array. The largest item
        // is 8 bytes, which just fills bits.
        memcpy(&r.bits, p + static_cast<size_t>(i) * size, size);
        vm.sendbuf.push_back(r);
    }
    return 0;
}

// Takes the next count items of the received message. Both checks come before the first copy, so a
// call that fails leaves the caller's array and the cursor as they were, and the same items can be
// asked for again.
int m_unpack(pvm_item type, void* items, int count)
{
    size_t size = item_size(type);
    // With 5 items and the cursor at 3, asking for 2 passes (3 + 2 is not above 5), while asking
    // for 3 fails as too short.
    if (vm.cursor + static_cast<size_t>(count) > vm.received.items.size()) return pvm_no_data;
    // The type of each wanted item must be the one it was packed with, even where the sizes agree,
    // as for integer and uinteger.
    for (int i = 0; i < count; ++i)
        if (vm.received.items[vm.cursor + static_cast<size_t>(i)].type != type) return -3;
    unsigned char* p = static_cast<unsigned char*>(items);
    // The cursor moves one record per element, so the next call goes on where this one stops.
    for (int i = 0; i < count; ++i) memcpy(p + static_cast<size_t>(i) * size, &vm.received.items[vm.cursor++].bits, size);
    return 0;
}

// Queues a copy of the send buffer from the current task. The target has to be known but need not
// be alive: a message to an ended task is queued like any other. Nothing is delivered until
// someone becomes that task and receives.
int m_send(int tid, int tag)
{
    if (!vm.up) return pvm_sys_err;
    if (!task_of(tid)) return pvm_bad_param;
    vm.queue.push_back({vm.me, tid, tag, vm.sendbuf});
    return 0;
}

// Sends the same buffer to each listed task as separate messages and passes over the current task
// if it is in the list. The results of the single sends are not passed on: the answer is 0 in any
// case.
int m_mcast(const int* tids, int count, int tag)
{
    for (int i = 0; i < count; ++i)
        if (tids[i] != vm.me) m_send(tids[i], tag);
    return 0;
}

// Looks without taking: the queue, the received message and the cursor stay as they are. An m_recv
// with the same arguments straight afterwards therefore gets the message that was found here.
int m_probe(int from, int tag)
{
    if (!vm.up) return pvm_sys_err;
    for (const message_rec& m : vm.queue)
        if (matches(m, from, tag)) return 1;
    return 0;
}

// Takes the oldest message that fits, so messages from one sender with one tag arrive in the order
// they were sent, while others that do not fit keep their places. It replaces the message received
// before, along with any items of it not yet unpacked.
int m_recv(int from, int tag)
{
    if (!vm.up) return pvm_sys_err;
    for (auto it = vm.queue.begin(); it != vm.queue.end(); ++it)
        if (matches(*it, from, tag)) {
            // The copy has to be made before the erase, which destroys the queued message and
            // makes the iterator invalid; for the same reason the loop is left at once.
            vm.received = *it;
            // Unpacking of the new message starts at its first item; a cursor left from the
            // previous one would skip items.
            vm.cursor = 0;
            vm.queue.erase(it);
            return 1;
        }
    return pvm_no_data;
}

// Describes the message taken last. A null pointer skips that value. The third value is a count of
// items here, not of bytes: a message of three doubles gives 3. Before any receive since a reset
// the values are 0.
int m_sender(int* tid, int* tag, int* bytes)
{
    if (tid) *tid = vm.received.from;
    if (tag) *tag = vm.received.tag;
    if (bytes) *bytes = static_cast<int>(vm.received.items.size());
    return 0;
}

// Starts tasks only as records: the program name and its arguments are ignored and no code runs,
// so a test has to become each new task to play it. The current task becomes the parent. Ids of
// started tasks fill tids from the front, the rest of the array gets pvm_no_file, and the result
// is the number started.
int m_spawn(const char*, char**, int flag, const char* where, int count, int* tids)
{
    if (!vm.up) return pvm_sys_err;
    // Host 0 is the default, used also for the name "." and for a spawn that asks for no
    // particular place.
    int host = 0;
    // The name is compared only when the flag asks for a given host, so where is not read for the
    // other kinds of spawn.
    if (flag == spawn_on_host && strcmp(where, ".")) {
        host = -1;
        for (size_t h = 0; h < vm.hosts.size(); ++h)
            if (!strcmp(vm.hosts[h].name, where)) host = static_cast<int>(h);
        // An unknown host name fails the whole call before any task is added or the limit is
        // touched, and tids is not filled in.
        if (host < 0) return -6;
    }
    int started = 0;
    for (int i = 0; i < count; ++i) {
        // With a limit of 2 and a count of 4, the first two passes start tasks and bring the limit
        // to 0, the last two are refused, and the call returns 2. The limit then stays at 0, so
        // later spawns are refused as well until it is set again.
        if (vm.spawn_limit == 0) {
            tids[i] = pvm_no_file;
            continue;
        }
        if (vm.spawn_limit > 0) --vm.spawn_limit;
        int h = host;
        // Deals tasks out in turn over the hosts other than host 0. With 3 hosts, i = 0, 1, 2, 3
        // gives hosts 1, 2, 1, 2. The size test keeps the remainder from dividing by zero when
        // there is one host, and the task then goes to host 0.
        if (flag == spawn_elsewhere && vm.hosts.size() > 1) h = 1 + i % static_cast<int>(vm.hosts.size() - 1);
        // Indexed by started and not by i, so that the valid ids stand together at the front of
        // tids.
        tids[started++] = memory_add_task(vm.me, h);
    }
    for (int i = started; i < count; ++i) tids[i] = pvm_no_file;
    return started;
}

// Marks the task as ended but keeps its record and its queued messages. Killing it a second time
// gives pvm_no_task, the same answer as for an id that was never handed out.
int m_kill(int tid)
{
    task_rec* t = task_of(tid);
    if (!t || !t->alive) return pvm_no_task;
    t->alive = false;
    return 0;
}

// Returns 0 for a running task. An ended task and an unknown id give the same error, so the caller
// cannot tell them apart from this call.
int m_pstat(int tid)
{
    if (!vm.up) return pvm_sys_err;
    task_rec* t = task_of(tid);
    return t && t->alive ? 0 : pvm_no_task;
}

// A host counts as up when its name is in the table; the comparison is exact, including case.
int m_mstat(const char* host)
{
    for (const pvm_host_rec& h : vm.hosts)
        if (!strcmp(h.name, host)) return 0;
    return -6;
}

// Goes through the task record because ids here are given out in sequence whatever the host, so
// the host cannot be worked out from the id itself. It works for ended tasks too.
int m_tidtohost(int tid)
{
    task_rec* t = task_of(tid);
    if (!t) return pvm_bad_param;
    return host_tid(t->host);
}

// Spawned tasks are only records and write no output, so there is nothing to redirect.
int m_catchout(FILE*) { return 0; }
// The machine is left as it is; a test that wants a new one calls memory_reset.
int m_leave() { return 0; }

} // namespace

// The entries are matched to the fields of transport_ops by position alone. Several neighbours
// have the same signature, such as m_probe and m_recv or m_kill and m_pstat, so swapping them
// would still compile and would call the wrong function.
const transport_ops memory_transport = {
    "memory", m_mytid, m_parent, m_config, m_initsend, m_pack,  m_unpack,   m_send,     m_mcast,
    m_probe,  m_recv,  m_sender, m_spawn,  m_kill,     m_pstat, m_mstat,    m_tidtohost, m_catchout,
    m_leave,
};

// Puts the machine back to its starting state: daemon up, caller is the master, no spawn limit,
// and no messages or packed items. Host pointers handed out by m_config before this call must no
// longer be used.
void memory_reset(int nhosts)
{
    // Assigning a whole new record clears every field at once, so nothing of the previous test can
    // leak into the next.
    vm = machine_rec{};
    for (int h = 0; h < nhosts; ++h) {
        // Zeroed first, so the fields not set below hold 0.
        pvm_host_rec r{};
        r.tid = host_tid(h);
        snprintf(r.name, sizeof r.name, "host%i", h);
        strcpy(r.arch, "LINUX64");
        r.speed = 1000;
        vm.hosts.push_back(r);
    }
    // The master is the one task at the start, with parent 0 (none) on host 0. It must be in the
    // list for m_send to accept it as a target.
    vm.tasks.push_back({memory_master_tid, 0, 0, true});
}

// Tasks, queue and buffers are kept while the daemon is down, so a test can take it away in the
// middle of a job and bring it back. Only the calls that look at vm.up notice the change.
void memory_daemon(bool up) { vm.up = up; }
// Changes only who is speaking. The send buffer and the received message are shared, so a new
// player should start its message with m_initsend and receive before it unpacks. The id is not
// checked against the task list.
void memory_become(int tid) { vm.me = tid; }

// Adds a running task without regard to the spawn limit, which is applied in m_spawn alone. host
// must be an index into the host list. The new record can move the others, so pointers from
// task_of are stale afterwards.
int memory_add_task(int parent, int host)
{
    int tid = vm.next_tid++;
    vm.tasks.push_back({tid, parent, host, true});
    return tid;
}

// An unknown id is ignored, and ending a task twice does no harm.
void memory_end_task(int tid)
{
    if (task_rec* t = task_of(tid)) t->alive = false;
}

// Applies the same test as matches but with the receiver given, so a test can count another task's
// messages without becoming it. It answers with the daemon down as well.
int memory_waiting(int to, int from, int tag)
{
    int n = 0;
    for (const message_rec& m : vm.queue)
        if (m.to == to && (from == -1 || m.from == from) && (tag == -1 || m.tag == tag)) ++n;
    return n;
}

// Replaces what is left of an earlier limit instead of adding to it; 0 makes the next spawn fail
// at once.
void memory_spawn_limit(int n) { vm.spawn_limit = n; }

// Takes a message straight from the queue, so the received message and the cursor of the transport
// calls are not disturbed. A message without items and no message at all both give an empty list;
// memory_waiting tells the two cases apart.
std::vector<memory_item> memory_take(int to, int from, int tag)
{
    for (auto it = vm.queue.begin(); it != vm.queue.end(); ++it)
        if (it->to == to && (from == -1 || it->from == from) && (tag == -1 || it->tag == tag)) {
            // Copied out before the erase, which destroys the message and its items.
            std::vector<memory_item> items = it->items;
            vm.queue.erase(it);
            return items;
        }
    return {};
}

// Puts the message at the end of the queue, behind any already waiting for the same task. Sender,
// receiver and daemon state are not checked, so a test can queue messages that m_send would
// refuse.
void memory_put(int from, int to, int tag, const std::vector<memory_item>& items)
{
    vm.queue.push_back({from, to, tag, items});
}
