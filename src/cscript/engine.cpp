// The compiler library behind cs_engine: a state in memory mode per run, its
// messages parsed into file, line and text. Compiled code resolves names the
// program did not bind through the process's own symbols (the C library).
#include "cscript/engine.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libtcc.h>
#include <unistd.h>

#ifndef VUK_TCC_RUNTIME_DIR
#error "VUK_TCC_RUNTIME_DIR must name the folder of libtcc1.a"
#endif

static TCCState* tcc(void* p) { return static_cast<TCCState*>(p); }

// The compiler library keeps the label stacks and the switch of the function
// it is compiling in globals of its own. A compile error inside a function
// leaves them pointing into the symbols and stack of that failed compilation,
// which are gone: the next script with a label (or a "case" outside a switch)
// would then write through them. No function is open when a compilation
// starts, so they are emptied before each one.
extern "C" {
extern void* global_label_stack;
extern void* local_label_stack;
extern void* cur_switch;
}

static void forget_open_function()
{
    global_label_stack = nullptr;
    local_label_stack = nullptr;
    cur_switch = nullptr;
}

cs_engine::cs_engine()
{
    TCCState* s = tcc_new();
    state_ = s;
    if (!s) return;
    tcc_set_lib_path(s, VUK_TCC_RUNTIME_DIR);
    tcc_set_error_func(s, this, on_message);
    tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
}

cs_engine::~cs_engine()
{
    if (state_) tcc_delete(tcc(state_));
    free(image_);
}

void cs_engine::add_symbol(const char* name, const void* address)
{
    if (state_) tcc_add_symbol(tcc(state_), name, address);
}

// Messages come as "FILE:LINE: error: TEXT", "FILE:LINE: warning: TEXT" or
// "tcc: error: TEXT". The first error is kept; of the warnings only a write
// to a read-only variable counts, as an error.
void cs_engine::on_message(void* self, const char* message)
{
    cs_engine* e = static_cast<cs_engine*>(self);
    const char* kind = strstr(message, ": error: ");
    bool warning = false;
    if (!kind) {
        kind = strstr(message, ": warning: ");
        warning = kind != nullptr;
    }
    if (warning && !strstr(message, "read-only")) return;
    if (e->failed_) return;
    e->failed_ = true;
    cs_diag d;
    if (!kind) {
        d.text = message;
    } else {
        std::string where(message, kind);
        d.text = strchr(kind + 2, ':') + 2;
        size_t colon = where.rfind(':');
        if (colon != std::string::npos && colon + 1 < where.size() &&
            where.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
            d.file = where.substr(0, colon);
            d.line = atoi(where.c_str() + colon + 1);
        } else if (where != "tcc") {
            d.file = where;
        }
    }
    e->diag_ = d;
}

bool cs_engine::compile(const char* text)
{
    if (!state_) {
        diag_.text = "cannot start the C compiler";
        return false;
    }
    failed_ = false;
    forget_open_function();
    if (tcc_compile_string(tcc(state_), text) < 0 || failed_) {
        if (!failed_) diag_.text = "compilation failed";
        return false;
    }
    // The code is placed in memory of our own, so that its extent is known
    // (a stop signal jumps out of the script only from its own code).
    int size = tcc_relocate(tcc(state_), nullptr);
    if (size >= 0 && !failed_) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t whole = (static_cast<size_t>(size) + page - 1) / page * page;
        free(image_);
        image_ = static_cast<char*>(aligned_alloc(page, whole ? whole : page));
        image_size_ = static_cast<size_t>(size);
    }
    if (size < 0 || failed_ || !image_ || tcc_relocate(tcc(state_), image_) < 0 || failed_) {
        if (!failed_) diag_.text = "cannot place the compiled script in memory";
        return false;
    }
    return true;
}

std::vector<const char*> cs_engine::symbol_addresses() const
{
    std::vector<const char*> found;
    if (!state_ || !image_) return found;
    struct listing {
        std::vector<const char*>* into;
        const char* begin;
        const char* end;
    } l{&found, image_, image_ + image_size_};
    tcc_list_symbols(tcc(state_), &l, [](void* ctx, const char*, const void* value) {
        const listing& at = *static_cast<listing*>(ctx);
        const char* p = static_cast<const char*>(value);
        if (p >= at.begin && p < at.end) at.into->push_back(p);
    });
    std::sort(found.begin(), found.end());
    return found;
}

void* cs_engine::symbol(const char* name) const { return state_ ? tcc_get_symbol(tcc(state_), name) : nullptr; }
