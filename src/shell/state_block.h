// How global settings and state are declared, and how they return to their
// defaults.
//
// Each subsystem declares all its globals once, in one block in a header of
// its own (shell/shell_state.h, data/data_state.h, ...): an X-macro list with
// one row per global, holding its default and a comment (each line of the
// list ends in a backslash, left out here):
//
//     #define DATA_STATE(X, A)
//         X(setting, int, read_gaps_as_missing, 1) /* '-' reads as missing; "nstates" */
//         X(data, int, nt, 0)                      /* taxa; set by a matrix source */
//         A(data, char, dataname, [160], {})       /* title of the data set */
//
//     VUK_STATE_BLOCK(DATA_STATE, data)
//
// X is one value: (life, type, name, default). A is an array: (life, type,
// name, [dimensions], default), where {} is all zero. VUK_STATE_BLOCK declares
// every row (`inline int nt = 0;`) and derives reset_data_state from the same
// rows, so a default is written once. The life column says when a row returns
// to its default:
//     setting  changed and shown by a command; kept until the program ends
//     state    program state, kept across commands and data sets
//     data     lives with the data set and with the arena blocks built on it
// Start-up and the unit-test fixture reset every row of every block
// (reset_all_state); a data set that goes ("xwipe", a new data set, "mxram N")
// resets the data rows (reset_data_set_state), so nothing keeps pointing into
// memory that was given back. A .cpp declares its private globals the same
// way with VUK_FILE_STATE. Adding a global is one row in its block.
#pragma once
#include <cstring>
#include <type_traits>
#include <vector>

enum class vuk_life { setting, state, data };
enum class reset_rows { all, data_set };

using state_reset_fn = void (*)(reset_rows rows);

// One row of a block as a walk over the rows sees it: where its value lives
// and how many bytes it takes (a saved copy of the rows is a copy of bytes).
struct state_row {
    const char* block;                    // the block's name ("data", "pack", or a file block's list)
    const char* name;                     // the global's name
    vuk_life life;
    void* at;
    size_t size;
};
using state_row_fn = void (*)(const state_row& row, void* context);
using state_walk_fn = void (*)(state_row_fn fn, void* context);

// Adds a block to the blocks the two resets below walk (at static
// initialization, through VUK_STATE_BLOCK and VUK_FILE_STATE).
bool register_state_block(state_reset_fn reset);
// Adds a block's walk over its rows (through the same macros).
bool register_state_rows(state_walk_fn walk);
void walk_all_state(state_row_fn fn, void* context); // every row of every block, in registration order
void reset_all_state();                   // every row of every block to its default
void reset_data_set_state();              // the data rows of every block to their defaults

// A copy of the rows of one block's walk (its setting rows only, or all of
// them), put back by restore(): what a refused command uses to leave its
// settings as they were.
class rows_snapshot {
public:
    explicit rows_snapshot(state_walk_fn walk, bool settings_only = true);
    void restore() const;

private:
    state_walk_fn walk;
    bool settings_only;
    std::vector<unsigned char> bytes;
};

template <class T> void reset_array_to(T& array, const T& initial)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(static_cast<void*>(&array), &initial, sizeof array);
}

#define VUK_RESETS(life, rows) ((rows) == reset_rows::all || vuk_life::life == vuk_life::data)

#define VUK_DECLARE_ROW(life, type, name, ...) inline type name = __VA_ARGS__;
#define VUK_DECLARE_ARRAY(life, type, name, dims, ...) inline type name dims = __VA_ARGS__;
#define VUK_DECLARE_STATIC_ROW(life, type, name, ...) static type name = __VA_ARGS__;
#define VUK_DECLARE_STATIC_ARRAY(life, type, name, dims, ...) static type name dims = __VA_ARGS__;
#define VUK_RESET_ROW(life, type, name, ...)                                                       \
    if (VUK_RESETS(life, rows)) name = __VA_ARGS__;
#define VUK_RESET_ARRAY(life, type, name, dims, ...)                                               \
    if (VUK_RESETS(life, rows)) {                                                                  \
        using array_type = type dims;                                                              \
        static const array_type initial = __VA_ARGS__;                                             \
        reset_array_to(name, initial);                                                             \
    }

// A walk reads a constant table of the rows (a volatile row is walked as plain
// bytes too). A table, not one call per row: a header block's walk is compiled
// in every file that includes it, and a call per row made each of them cost
// seconds to compile under the sanitizers.
#define VUK_ROW_AT(name) const_cast<void*>(static_cast<const volatile void*>(&name))
#define VUK_WALK_ROW(life, type, name, ...) {walk_block, #name, vuk_life::life, VUK_ROW_AT(name), sizeof name},
#define VUK_WALK_ARRAY(life, type, name, dims, ...)                                                \
    {walk_block, #name, vuk_life::life, VUK_ROW_AT(name), sizeof name},
#define VUK_WALK_TABLE(LIST, block)                                                                \
    static constexpr const char* walk_block = block;                                               \
    static constexpr state_row walk_rows[] = {LIST(VUK_WALK_ROW, VUK_WALK_ARRAY)};                 \
    for (const state_row& row : walk_rows) fn(row, context);

// The globals of a subsystem's list, reset_<sub>_state and walk_<sub>_state
// derived from it, and the block registered for the program-wide walks.
#define VUK_STATE_BLOCK(LIST, sub)                                                                 \
    LIST(VUK_DECLARE_ROW, VUK_DECLARE_ARRAY)                                                       \
    inline void reset_##sub##_state(reset_rows rows) { LIST(VUK_RESET_ROW, VUK_RESET_ARRAY) }      \
    inline void walk_##sub##_state(state_row_fn fn, void* context) { VUK_WALK_TABLE(LIST, #sub) }  \
    inline const bool sub##_state_registered = register_state_block(reset_##sub##_state);         \
    inline const bool sub##_rows_registered = register_state_rows(walk_##sub##_state);

// The same for the private globals of one .cpp.
#define VUK_FILE_STATE(LIST)                                                                       \
    LIST(VUK_DECLARE_STATIC_ROW, VUK_DECLARE_STATIC_ARRAY)                                         \
    static void reset_##LIST(reset_rows rows) { LIST(VUK_RESET_ROW, VUK_RESET_ARRAY) }             \
    static void walk_##LIST(state_row_fn fn, void* context) { VUK_WALK_TABLE(LIST, #LIST) }         \
    [[maybe_unused]] static const bool LIST##_registered = register_state_block(reset_##LIST);    \
    [[maybe_unused]] static const bool LIST##_rows_registered = register_state_rows(walk_##LIST);
