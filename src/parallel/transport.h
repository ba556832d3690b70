// The message passing of the parallel mode: one table of operations that the
// rest of the parallel mode calls, and two tables that fill it. The engine
// table (transport_pvm.cpp, the only file that includes the engine's header)
// talks to the real daemon; the in-process table (transport_memory.cpp) keeps
// tasks and messages in this process, for the protocol's unit tests.
//
// Messages are sequences of typed items, packed and unpacked in the same
// order. Reading goes through msg_in, which checks every item it hands out:
// a message that ends early, holds an item of another type (where the engine
// can tell) or a count out of range is refused with bad_message, which the
// message's reader turns into its own refusal.
#pragma once
#include <cstdint>
#include <cstdio>

// One host of the virtual machine as the engine's configuration gives it.
struct pvm_host_rec {
    int tid;                              // the host's daemon
    char name[64];
    char arch[16];
    int speed;                            // relative speed
    int dsig;                             // data signature (format of numbers)
};

enum class pvm_item : uint8_t { byte, shortint, integer, uinteger, unsigned_long, dbl };

// The engine's result codes that the program tells apart.
enum pvm_code : int {
    pvm_ok = 0,
    pvm_bad_param = -2,
    pvm_no_data = -5,
    pvm_no_file = -7,
    pvm_sys_err = -14,
    pvm_no_task = -31,
};

// Spawn flags: on the named host, or on every host but the named one.
enum pvm_spawn_flag : int { spawn_on_host = 1, spawn_elsewhere = 33 };

struct transport_ops {
    const char* name;
    int (*mytid)();                                          // this task; < 0: no virtual machine
    int (*parent)();                                         // the task that spawned this one; < 0 none
    int (*config)(pvm_host_rec** hosts, int* nhosts, int* narchs); // hosts: owned by the table until the next call
    int (*initsend)(int encoding);                           // start a new send buffer
    int (*pack)(pvm_item type, const void* items, int count);
    int (*unpack)(pvm_item type, void* items, int count);    // from the buffer received last
    int (*send)(int tid, int tag);
    int (*mcast)(const int* tids, int count, int tag);
    int (*probe)(int tid, int tag);                          // > 0 a message waits, 0 none, < 0 error; tid or tag -1: any
    int (*recv)(int tid, int tag);                           // blocks; > 0 the message is the receive buffer
    int (*sender)(int* tid, int* tag, int* bytes);           // of the message received last
    int (*spawn)(const char* file, char** argv, int flag, const char* where, int count, int* tids);
    int (*kill)(int tid);
    int (*pstat)(int tid);                                   // 0 while the task runs
    int (*mstat)(const char* host);                          // 0 while the host answers
    int (*tidtohost)(int tid);                               // the daemon of the task's host
    int (*catchout)(FILE* stream);                           // null: stop copying the tasks' output
    int (*leave)();                                          // leave the virtual machine
};

extern const transport_ops pvm_engine;                      // the real daemon
extern const transport_ops* pvm_transport;                  // the table in use (the engine by default)

// The reading side of one received message.
struct bad_message {
    const char* what;
};
struct msg_in {
    int get_int();
    unsigned get_uint();
    short get_short();
    unsigned char get_byte();
    double get_double();
    uint64_t get_ulong();
    // An int that must lie in [low, high]; what names it in the refusal.
    int get_count(int low, int high, const char* what);
    void get_ints(int* items, int count);
    void get_uints(uint32_t* items, int count);
    void get_shorts(short* items, int count);
    void get_bytes(void* items, int count);
    void get_doubles(double* items, int count);
    // A text sent as an int length and that many bytes, into size bytes
    // (zero-terminated; a longer text is refused).
    void get_text(char* into, int size, const char* what);
    void skip(pvm_item type, int count);
};

// The writing side: the items go to the send buffer started by initsend.
void pk_int(int v);
void pk_uint(unsigned v);
void pk_short(short v);
void pk_byte(unsigned char v);
void pk_double(double v);
void pk_ulong(uint64_t v);
void pk_ints(const int* v, int count);
void pk_uints(const uint32_t* v, int count);
void pk_shorts(const short* v, int count);
void pk_bytes(const void* v, int count);
void pk_doubles(const double* v, int count);
void pk_text(const char* text, int length);                 // an int length, then the bytes
