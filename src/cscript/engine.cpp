// The compiler library behind cs_engine: a state in memory mode per run, its
// messages parsed into file, line and text. Compiled code resolves names the
// program did not bind through the process's own symbols (the C library).
#include "cscript/engine.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <elf.h>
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
// starts or once it has ended, so they are emptied before and after each one.
//
// The switches open at the error are the compiler's own blocks, which it
// frees only when it reaches the end of the switch: each holds its list of
// case ranges (an array of blocks) and the switch it is nested in. They are
// freed here, through the leading fields of the compiler's record.
namespace {
struct tcc_switch {
    void** cases;                         // the case ranges, a block each
    int count;
    int default_label;
    void* break_label;
    void* scope;
    tcc_switch* outer;                    // the switch this one is nested in
};
}  // namespace

extern "C" {
extern void* global_label_stack;
extern void* local_label_stack;
extern tcc_switch* cur_switch;
}

static void forget_open_function()
{
    global_label_stack = nullptr;
    local_label_stack = nullptr;
    while (tcc_switch* sw = cur_switch) {
        cur_switch = sw->outer;
        for (int i = 0; i < sw->count; ++i) free(sw->cases[i]);
        free(sw->cases);
        free(sw);
    }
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
    const bool compiled = tcc_compile_string(tcc(state_), text) >= 0;
    forget_open_function();
    if (!compiled || failed_) {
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

// The compiler keeps its symbol table as an ELF section, which its
// interface does not reach: the sizes of the variables, and which objects are
// the constants it made for string literals (local symbols named "L.N"), are
// read from it through the leading fields of the compiler's section record,
// checked against the names and types they must hold before use.
namespace {
struct tcc_section {
    unsigned long data_offset;
    unsigned char* data;
    unsigned long data_allocated;
    void* s1;
    int sh_name, sh_num, sh_type, sh_flags, sh_info, sh_addralign, sh_entsize;
    unsigned long sh_size;
    unsigned long sh_addr;
    unsigned long sh_offset;
    int nb_hashed_syms;
    tcc_section *link, *reloc, *hash, *prev;
    char name[1];
};
}  // namespace

extern "C" tcc_section* find_section(TCCState* s, const char* name);

std::vector<cs_object> cs_engine::data_objects() const
{
    std::vector<cs_object> found;
    if (!state_ || !image_) return found;
    const char* begin = image_;
    const char* end = image_ + image_size_;
    const tcc_section* table = find_section(tcc(state_), ".symtab");
    bool readable = table && !strcmp(table->name, ".symtab") && table->sh_type == SHT_SYMTAB &&
                    table->sh_entsize == sizeof(Elf64_Sym) && table->link && !strcmp(table->link->name, ".strtab");
    if (readable) {
        const Elf64_Sym* syms = reinterpret_cast<const Elf64_Sym*>(table->data);
        const char* names = reinterpret_cast<const char*>(table->link->data);
        const size_t count = table->data_offset / sizeof(Elf64_Sym);
        for (size_t i = 0; i < count; ++i) {
            const Elf64_Sym& y = syms[i];
            const char* at = reinterpret_cast<const char*>(y.st_value);
            if (ELF64_ST_TYPE(y.st_info) != STT_OBJECT || !y.st_size || at < begin || at >= end ||
                y.st_size > static_cast<size_t>(end - at))
                continue;
            const char* name = y.st_name < table->link->data_offset ? names + y.st_name : "";
            bool literal = ELF64_ST_BIND(y.st_info) == STB_LOCAL && !strncmp(name, "L.", 2);
            found.push_back(cs_object{at, static_cast<size_t>(y.st_size), literal});
        }
    } else {
        // another layout of the compiler: the global symbols, each taken to
        // run to the next one (literals are not told apart)
        std::vector<const char*> marks;
        struct listing {
            std::vector<const char*>* into;
            const char* begin;
            const char* end;
        } l{&marks, begin, end};
        tcc_list_symbols(tcc(state_), &l, [](void* ctx, const char*, const void* value) {
            const listing& at = *static_cast<listing*>(ctx);
            const char* p = static_cast<const char*>(value);
            if (p >= at.begin && p < at.end) at.into->push_back(p);
        });
        std::sort(marks.begin(), marks.end());
        for (size_t i = 0; i < marks.size(); ++i)
            found.push_back(cs_object{marks[i], static_cast<size_t>((i + 1 < marks.size() ? marks[i + 1] : end) - marks[i]), false});
    }
    std::sort(found.begin(), found.end(), [](const cs_object& a, const cs_object& b) { return a.start < b.start; });
    return found;
}

void* cs_engine::symbol(const char* name) const { return state_ ? tcc_get_symbol(tcc(state_), name) : nullptr; }
