// The C compiler that runs C scripts, behind an interface of our own: compile
// a text in memory with the program's functions and variables bound by name,
// then look up what it defines. Only engine.cpp includes the compiler's
// header; one engine lives for one run of a script.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The first error of a compilation: the file and line the compiler named
// (line 0 when it named none) and its text without the position.
struct cs_diag {
    std::string file;
    int line = 0;
    std::string text;
};

// A data object of the compiled text: a variable (global, or static in a
// function) or an unnamed constant the compiler made (a string literal).
struct cs_object {
    const char* start;
    size_t size;
    bool literal;
};

class cs_engine {
public:
    cs_engine();
    ~cs_engine();
    cs_engine(const cs_engine&) = delete;
    cs_engine& operator=(const cs_engine&) = delete;

    // Binds name to a function or variable of the program; call before compile.
    void add_symbol(const char* name, const void* address);
    // Compiles the text and places it in memory; false with diag() set when
    // the text has an error, a symbol is missing, or the text writes to a
    // read-only variable (a warning to the compiler, an error here).
    bool compile(const char* text);
    // The address of a global function or variable of the compiled text, or
    // null when it defines none of that name.
    void* symbol(const char* name) const;
    const cs_diag& diag() const { return diag_; }
    // The memory that holds the compiled code (and its data), after compile.
    const void* code_begin() const { return image_; }
    const void* code_end() const { return image_ ? image_ + image_size_ : nullptr; }
    // The data objects of the compiled text, in increasing order of address.
    std::vector<cs_object> data_objects() const;

private:
    void* state_;
    cs_diag diag_;
    bool failed_ = false;
    char* image_ = nullptr;               // where the compiled code was placed (ours to free)
    size_t image_size_ = 0;
    static void on_message(void* self, const char* message);
};
