// Packing helpers over the transport in use, and the checked reading of a
// received message (msg_in). The engine's own calls stay in the two tables.
#include "parallel/transport.h"
#include <cstring>

// Packs and unpacks typed items through whichever table pvm_transport points at, so changing that
// pointer redirects every helper here at once. The writers end in pk and add to the send buffer
// that initsend started; the readers end in upk, which turns a failed unpack into a bad_message
// exception. A msg_in holds no data of its own: each one continues from the current position in
// the message received last.
const transport_ops* pvm_transport = &pvm_engine;

static void pk(pvm_item type, const void* items, int count)
{
    // An empty array adds nothing to the message, which matches upk reading nothing for a count of
    // 0.
    if (count > 0) pvm_transport->pack(type, items, count);
}

void pk_int(int v) { pk(pvm_item::integer, &v, 1); }
void pk_uint(unsigned v) { pk(pvm_item::uinteger, &v, 1); }
void pk_short(short v) { pk(pvm_item::shortint, &v, 1); }
void pk_byte(unsigned char v) { pk(pvm_item::byte, &v, 1); }
void pk_double(double v) { pk(pvm_item::dbl, &v, 1); }
void pk_ulong(uint64_t v) { pk(pvm_item::unsigned_long, &v, 1); }
void pk_ints(const int* v, int count) { pk(pvm_item::integer, v, count); }
void pk_uints(const uint32_t* v, int count) { pk(pvm_item::uinteger, v, count); }
void pk_shorts(const short* v, int count) { pk(pvm_item::shortint, v, count); }
void pk_bytes(const void* v, int count) { pk(pvm_item::byte, v, count); }
void pk_doubles(const double* v, int count) { pk(pvm_item::dbl, v, count); }

void pk_text(const char* text, int length)
{
    pk_int(length);
    pk_bytes(text, length);
}

static void upk(pvm_item type, void* items, int count)
{
    if (count < 0) throw bad_message{"a negative count"};
    if (count == 0) return;
    if (pvm_transport->unpack(type, items, count) < 0) throw bad_message{"the message ends early"};
}

template <class T> static T get_one(pvm_item type)
{
    T v;
    // Throws on failure, so v is never returned unset.
    upk(type, &v, 1);
    return v;
}

int msg_in::get_int() { return get_one<int>(pvm_item::integer); }
unsigned msg_in::get_uint() { return get_one<unsigned>(pvm_item::uinteger); }
short msg_in::get_short() { return get_one<short>(pvm_item::shortint); }
unsigned char msg_in::get_byte() { return get_one<unsigned char>(pvm_item::byte); }
double msg_in::get_double() { return get_one<double>(pvm_item::dbl); }
uint64_t msg_in::get_ulong() { return get_one<uint64_t>(pvm_item::unsigned_long); }

int msg_in::get_count(int low, int high, const char* what)
{
    int v = get_int();
    // The exception keeps only the pointer, so what must outlive the throw; string literals do.
    if (v < low || v > high) throw bad_message{what};
    return v;
}

void msg_in::get_ints(int* items, int count) { upk(pvm_item::integer, items, count); }
void msg_in::get_uints(uint32_t* items, int count) { upk(pvm_item::uinteger, items, count); }
void msg_in::get_shorts(short* items, int count) { upk(pvm_item::shortint, items, count); }
void msg_in::get_bytes(void* items, int count) { upk(pvm_item::byte, items, count); }
void msg_in::get_doubles(double* items, int count) { upk(pvm_item::dbl, items, count); }

void msg_in::get_text(char* into, int size, const char* what)
{
    // One byte is kept for the closing zero: with size 64, lengths 0 to 63 pass, and a longer one
    // throws before into is written.
    int n = get_count(0, size - 1, what);
    get_bytes(into, n);
    into[n] = 0;
}

void msg_in::skip(pvm_item type, int count)
{
    unsigned char scratch[256];
    // Room for 32 items of the widest type, so a count of 70 is read as 32, 32 and 6.
    static_assert(sizeof scratch >= 32 * sizeof(double));
    while (count > 0) {
        int n = count < 32 ? count : 32;
        upk(type, scratch, n);
        count -= n;
    }
}
