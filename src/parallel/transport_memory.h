// The in-process transport: tasks are numbers and messages wait in one queue,
// so that a test can play the master and each of its tasks in turn (become)
// and check every message item by item. Nothing blocks: a receive with no
// message waiting fails at once.
#pragma once
#include "parallel/transport.h"
#include <vector>

extern const transport_ops memory_transport;

// A fresh virtual machine of nhosts hosts ("host0", "host1", ...) holding one
// task, the master (memory_master_tid), which the caller becomes; down: no
// daemon answers.
constexpr int memory_master_tid = 0x40001;
void memory_reset(int nhosts);
void memory_daemon(bool up);
void memory_become(int tid);
int memory_add_task(int parent, int host);                 // a running task; its id
void memory_end_task(int tid);                             // the task dies; its messages stay
int memory_waiting(int to, int from, int tag);              // messages queued (from, tag: -1 any)
// Spawns start at most this many more tasks (-1: no limit); the rest fail
// with a missing executable.
void memory_spawn_limit(int n);
// A message's items, to be looked at or changed: take removes the first
// message waiting for `to` (from, tag: -1 any) and returns its items (none
// when there is no such message); put queues a message made of items.
struct memory_item {
    pvm_item type;
    uint64_t bits;                        // the item's bytes, from the lowest
};
std::vector<memory_item> memory_take(int to, int from, int tag);
void memory_put(int from, int to, int tag, const std::vector<memory_item>& items);
