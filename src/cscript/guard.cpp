// Jump points around script code, fault and stop signals while it runs, the
// boundary of library calls, and the hand over of exceptions from library
// functions across script frames.
//
// Who may jump. A jump to the innermost jump point unwinds no C++ frame of
// the program only when it starts in script code: the frames between the jump
// point and the script are the jump point's own. So the state in_script says
// which side of the boundary this thread is on: run_protected sets it while
// it calls the script, enter_library clears it for the body of each library
// function, and leave_library (or the jump point, after a jump) puts it back.
// - A fault signal in script code (or in the C library the script called)
//   jumps and is the script's error. A fault inside a library function's body
//   jumps too (the fault is not made worse by leaving), but is reported as a
//   fault inside the program's library function, never as the script's.
// - Stop signals. The interrupt rule holds as everywhere in the program: a
//   first SIGINT only sets stop_signalled, and every library call polls it
//   (and the keys) as chkbreak() does, ending the script as an interrupted
//   command. A second SIGINT before the first was taken, or a SIGTERM, must
//   end the script also when it calls no library function: the handler then
//   jumps, but only when the interrupted instruction lies in the compiled
//   script's own code (not in the C library, whose locks may be held, and
//   not in the program). Otherwise the stop waits, and the next library-call
//   boundary takes it; another signal before that ends the process, as the
//   shell's handler does outside scripts. Either way the script ends through
//   the program's error path, which keeps the data and the trees, as an
//   interrupted search does.
// - A stop taken by the program's own poll (intrupt: a signal, the interrupt
//   key, a stop file) inside a search that the script ran stops only that
//   search, which keeps its trees; the stop stays noted (command_stopped,
//   and note_script_stop on every user break that abandons a command) and
//   the next library-call boundary ends the script, as a scripting-language
//   loop ends at the same stop; the script's later command texts run nothing
//   meanwhile.
//
// Where the script's memory on the stack ends. Every function a script calls
// is bound through a stub that records the caller's frame pointer and stack
// pointer before it jumps to the function; a library function that writes
// into a local array walks the script's frames up from there (script code
// keeps frame pointers), so that its write ends with the frame of the
// function that owns the array and never reaches a saved frame pointer, a
// return address or the program's frames. A library function that calls
// back into the script keeps its own record in the jump point of the call,
// which puts it back afterwards. The prelude's call macros also note the
// size of an array named in the arguments, for the current call only.
//
// Threads. Only the thread of the command loop runs scripts: the landmark
// workers run no script code and call no library function. The jump chain
// and the boundary state are thread-local all the same, so that a signal or
// a fault on a worker thread never finds another thread's jump point: there
// it falls to the default action (a fault) or only sets the flag (a stop).
// The stubs' record and the noted arrays are the command loop's only.
#include "cscript/guard.h"
#include "shell/errors.h"
#include "shell/screen.h"
#include "shell/shell_state.h"
#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sys/mman.h>
#include <ucontext.h>
#include <unordered_map>

namespace {
enum : int { JUMP_EXCEPTION = 1, JUMP_FAULT = 2, JUMP_STOP = 3 };

// Where script code last called a library function: the frame pointer of
// the calling function and the stack pointer at the call (pointing at the
// return address). Written by the entry stubs; null frame: not known.
struct call_entry {
    const char* frame;
    const char* stack;
};

static_assert(offsetof(call_entry, stack) == 8, "the entry stubs store the stack pointer at offset 8");

struct jump_point {
    sigjmp_buf buf;
    jump_point* outer;
    const char* frame;                    // call_at_jump_point's frame: the script's frames lie below it
    call_entry outer_entry;               // the latest entry of the outer script code when this call began
    size_t calls_before;                  // outer_calls when this call began
};

// Wiring of the running call, not settings: run_protected sets it and puts it
// back on every exit.
thread_local jump_point* innermost = nullptr;
// Only the command loop's thread runs scripts, and the stubs write to a fixed
// address: one record for the process.
call_entry latest_entry{nullptr, nullptr};
// The entries of the script code below library functions that are calling
// script code back (innermost last): the walk up the script's frames goes on
// from each, past the frames of the program or the C library between.
std::vector<call_entry> outer_calls;
// The script's record of the arrays named in its current library call.
void* const* hint_at = nullptr;
const unsigned long* hint_bytes = nullptr;
int* hint_count = nullptr;
int hint_slots = 0;
thread_local int guard_depth = 0;
thread_local bool in_script = false;
thread_local std::exception_ptr kept;
thread_local int fault_signal = 0;
thread_local bool fault_in_library = false;
// A stop signal that must end the script, waiting for a library-call
// boundary (or for the jump point, after the handler jumped).
volatile sig_atomic_t hard_stop_pending = 0;
// A stop the program's poll took while the script ran (a search it ran
// stopped), waiting for a library-call boundary.
bool stop_taken = false;
// The compiled script's code (read by the stop handler).
const char* volatile code_begin = nullptr;
const char* volatile code_end = nullptr;
// Library calls between two polls of the keys (a flag set by a signal is
// looked at on every call).
constexpr int KEY_POLL_EVERY = 4096;
int calls_since_key_poll = 0;

const int fault_signals[] = {SIGSEGV, SIGFPE, SIGBUS, SIGILL};
struct sigaction old_actions[4];
const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction old_stop_actions[3];
bool stop_handlers_installed = false;
stack_t old_stack;
// The stack the fault handler runs on, so that a script that overflows its
// own stack is caught as well.
constexpr size_t ALT_STACK_SIZE = 1 << 16;
char* alt_stack = nullptr;

void on_fault_signal(int sig)
{
    if (!innermost) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    fault_signal = sig;
    fault_in_library = !in_script;
    siglongjmp(innermost->buf, JUMP_FAULT);
}

// The instruction a signal interrupted lies in the script's own code.
bool interrupted_script_code(void* context)
{
    const char* begin = code_begin;
    const char* end = code_end;
    if (!context || !begin) return false;
    const mcontext_t& m = static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    const char* pc = reinterpret_cast<const char*>(m.gregs[REG_RIP]);
#elif defined(__aarch64__)
    const char* pc = reinterpret_cast<const char*>(m.pc);
#else
    // unknown machine: never jump from the handler; the boundary takes it
    const char* pc = nullptr;
    (void)m;
#endif
    return pc && pc >= begin && pc < end;
}

void on_stop(int sig, siginfo_t*, void* context)
{
    bool must_end = ends_the_run(sig) || stop_signalled;
    stop_signalled = 1;
    if (!must_end) return;
    if (hard_stop_pending) {
        // asked again before the script could be ended: as outside scripts
        restore_terminal_at_signal();
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    hard_stop_pending = 1;
    if (innermost && in_script && interrupted_script_code(context)) {
        fault_signal = sig;
        fault_in_library = false;
        siglongjmp(innermost->buf, JUMP_STOP);
    }
}

void install_handlers()
{
    if (!alt_stack) alt_stack = static_cast<char*>(malloc(ALT_STACK_SIZE));
    if (alt_stack) {
        stack_t st{};
        st.ss_sp = alt_stack;
        st.ss_size = ALT_STACK_SIZE;
        sigaltstack(&st, &old_stack);
    }
    struct sigaction sa{};
    sa.sa_handler = on_fault_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK | SA_NODEFER;
    for (int i = 0; i < 4; ++i) sigaction(fault_signals[i], &sa, &old_actions[i]);
    // The stop signals are taken over only where the program catches them
    // (not in a slave task or a test, which leave them to the system).
    struct sigaction current{};
    sigaction(SIGINT, nullptr, &current);
    stop_handlers_installed = !(current.sa_flags & SA_SIGINFO) && current.sa_handler != SIG_DFL &&
                              current.sa_handler != SIG_IGN;
    if (stop_handlers_installed) {
        struct sigaction st{};
        st.sa_sigaction = on_stop;
        sigemptyset(&st.sa_mask);
        st.sa_flags = SA_SIGINFO;       // no SA_RESTART, as the shell's own handler
        // a hangup ignored from the start (a run under nohup) stays ignored
        for (int i = 0; i < 3; ++i) {
            sigaction(stop_signals[i], nullptr, &old_stop_actions[i]);
            if (old_stop_actions[i].sa_handler != SIG_IGN) sigaction(stop_signals[i], &st, nullptr);
        }
    }
}

void remove_handlers()
{
    for (int i = 0; i < 4; ++i) sigaction(fault_signals[i], &old_actions[i], nullptr);
    if (stop_handlers_installed)
        for (int i = 0; i < 3; ++i) sigaction(stop_signals[i], &old_stop_actions[i], nullptr);
    stop_handlers_installed = false;
    if (alt_stack) sigaltstack(&old_stack, nullptr);
}

// The part of run_protected that holds the jump buffer: no C++ object with a
// destructor lives in this frame. Never inlined: its frame lies below the jump
// point, and everything above it is the program's.
__attribute__((noinline)) int call_at_jump_point(jump_point* jp, void (*fn)(void*), void* ctx)
{
    jp->frame = static_cast<const char*>(__builtin_frame_address(0));
    int code = sigsetjmp(jp->buf, 1);
    if (code == 0) {
        in_script = true;
        fn(ctx);
    }
    return code;
}

}  // namespace

// As the interrupt key ends a command ("User interrupt..." and the error
// path). A stop that a search of the script took has ended that search (which
// said so and kept its trees); it ends the script now in the same way. Inside
// a search (a library call from a function the search calls back) the poll
// only stops the search: the error path ends the script then.
void end_script_for_stop()
{
    hard_stop_pending = 0;
    stop_taken = false;
    userstop = stop_none;
    stop_signalled = 1;
    intrupt(2);
    stop_signalled = 0;
    errmsg("C-script interrupted");
}

int protected_depth() { return guard_depth; }
bool in_library_call() { return guard_depth > 0 && !in_script; }

static std::vector<cs_object>& script_objects()
{
    static std::vector<cs_object> objects;
    return objects;
}

static bool in_script_code(const char* p) { return p && p >= code_begin && p < code_end; }

// How the walk up the frames of one stretch of script code ended.
enum class walk_end { found, below, beyond, broken };

// The frames of script code that called a library function at entry e: the
// calling function's frame pointer, and its stack pointer at the call.
// Script code keeps a frame pointer: the saved frame pointer of the caller
// lies at the frame pointer, the return address beside it. The walk goes up
// through the frames whose return address lies in script code; the first
// frame pointer above `at` ends the room. At a return address elsewhere the
// stretch ends (the program or the C library called it): `at` lies beyond.
static walk_end walk_frames(const call_entry& e, const char* at, const char* top, size_t& room)
{
    const char* low = e.stack + sizeof(void*);
    if (at < low) return walk_end::below;
    constexpr size_t LINK = 2 * sizeof(void*);
    for (const char* f = e.frame; f >= low && f < top && !(reinterpret_cast<uintptr_t>(f) % sizeof(void*));) {
        if (at < f) {
            room = static_cast<size_t>(f - at);
            return walk_end::found;
        }
        if (at < f + LINK) return walk_end::broken;
        const char* const* link = reinterpret_cast<const char* const*>(f);
        if (!in_script_code(link[1])) return walk_end::beyond;
        if (link[0] <= f) return walk_end::broken;
        f = link[0];
    }
    return walk_end::broken;
}

static bool entry_known(const call_entry& e)
{
    return e.frame && e.stack && in_script_code(*reinterpret_cast<const char* const*>(e.stack));
}

stack_room script_stack_room(const void* p)
{
    const char* at = static_cast<const char*>(p);
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (at < here || !innermost) return {false, 0};
    const char* top = nullptr;                      // the outermost jump point: all script frames lie below it
    const char* nearest = nullptr;                  // the nearest jump point above p
    for (const jump_point* jp = innermost; jp; jp = jp->outer) {
        top = jp->frame;
        if (!nearest && at < jp->frame) nearest = jp->frame;
    }
    if (!nearest) return {false, 0};
#if defined(__x86_64__)
    // from the latest call up, each stretch of script code in turn; without
    // the entry (a library function called from outside script code) the
    // room runs to the jump point, as far as the script's frames can reach
    call_entry e = latest_entry;
    if (!entry_known(e)) return {true, static_cast<size_t>(nearest - at)};
    for (size_t k = outer_calls.size();;) {
        size_t room = 0;
        walk_end w = entry_known(e) ? walk_frames(e, at, top, room) : walk_end::broken;
        if (w == walk_end::found) return {true, room};
        if (w != walk_end::beyond || k == 0) return {true, 0};
        e = outer_calls[--k];
    }
#else
    return {true, static_cast<size_t>(nearest - at)};
#endif
}

void enter_script_callbacks() { outer_calls.push_back(latest_entry); }

void leave_script_callbacks()
{
    if (!outer_calls.empty()) outer_calls.pop_back();
}

size_t script_array_room(const void* p)
{
    if (!hint_count || *hint_count <= 0) return 0;
    const char* at = static_cast<const char*>(p);
    int n = std::min(*hint_count, hint_slots);
    size_t room = 0;
    for (int i = 0; i < n; ++i) {
        const char* start = static_cast<const char*>(hint_at[i]);
        if (start && at >= start && static_cast<size_t>(at - start) < hint_bytes[i])
            room = std::max(room, hint_bytes[i] - static_cast<size_t>(at - start));
    }
    return room;
}

void set_script_hints(void* const* at, const unsigned long* bytes, int* count, int slots)
{
    hint_at = at;
    hint_bytes = bytes;
    hint_count = count;
    hint_slots = slots;
}

void forget_call_hints()
{
    if (hint_count) *hint_count = 0;
}

// The stubs (x86-64), each:
//     movabs $latest_entry, %r11
//     mov    %rbp, (%r11)          the caller's frame pointer
//     mov    %rsp, 8(%r11)         its stack pointer: the return address
//     movabs $function, %r11
//     jmp    *%r11
// r11 is free at a call; the argument registers (and al, for a variable part)
// pass untouched. They live in executable pages of their own, made once per
// function for the life of the process.
const void* entry_stub(const void* function)
{
#if defined(__x86_64__)
    constexpr size_t STUB = 32, PAGE_STUBS = 128;
    static std::unordered_map<const void*, const void*> made;
    static unsigned char* page = nullptr;
    static size_t used = PAGE_STUBS;
    auto found = made.find(function);
    if (found != made.end()) return found->second;
    if (used == PAGE_STUBS) {
        void* m = mmap(nullptr, STUB * PAGE_STUBS, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return function;
        page = static_cast<unsigned char*>(m);
        used = 0;
    } else if (mprotect(page, STUB * PAGE_STUBS, PROT_READ | PROT_WRITE)) {
        return function;
    }
    unsigned char* s = page + STUB * used++;
    const uint64_t entry = reinterpret_cast<uintptr_t>(&latest_entry);
    const uint64_t target = reinterpret_cast<uintptr_t>(function);
    const unsigned char head[] = {0x49, 0xBB};
    const unsigned char saves[] = {0x49, 0x89, 0x2B, 0x49, 0x89, 0x63, 0x08};
    const unsigned char jump[] = {0x41, 0xFF, 0xE3};
    unsigned char* w = s;
    memcpy(w, head, 2), w += 2;
    memcpy(w, &entry, 8), w += 8;
    memcpy(w, saves, sizeof saves), w += sizeof saves;
    memcpy(w, head, 2), w += 2;
    memcpy(w, &target, 8), w += 8;
    memcpy(w, jump, sizeof jump), w += sizeof jump;
    memset(w, 0xCC, static_cast<size_t>(s + STUB - w));
    // no stub runs while one is made: scripts bind their functions before they run
    if (mprotect(page, STUB * PAGE_STUBS, PROT_READ | PROT_EXEC)) {
        --used;
        return function;
    }
    made[function] = s;
    return s;
#else
    return function;
#endif
}

image_room script_image_room(const void* p)
{
    const char* at = static_cast<const char*>(p);
    const char* begin = code_begin;
    const char* end = code_end;
    if (!begin || at < begin || at >= end) return {image_place::outside, 0};
    const std::vector<cs_object>& objects = script_objects();
    auto next = std::upper_bound(objects.begin(), objects.end(), at,
                                 [](const char* a, const cs_object& o) { return a < o.start; });
    if (next == objects.begin()) return {image_place::code, 0};
    const cs_object& o = *std::prev(next);
    if (static_cast<size_t>(at - o.start) >= o.size) return {image_place::code, 0};
    return {o.literal ? image_place::literal : image_place::variable, o.size - static_cast<size_t>(at - o.start)};
}

void set_script_objects(std::vector<cs_object> objects) { script_objects() = std::move(objects); }

void set_script_code(const void* begin, const void* end)
{
    code_begin = static_cast<const char*>(begin);
    code_end = static_cast<const char*>(end);
}

void run_protected(void (*fn)(void*), void* ctx)
{
    jump_point jp;
    jp.outer = innermost;
    jp.outer_entry = latest_entry;
    jp.calls_before = outer_calls.size();
    // a library function calls the script back: the walk goes on from its call
    if (guard_depth > 0) outer_calls.push_back(latest_entry);
    latest_entry = call_entry{nullptr, nullptr};
    const bool was_in_script = in_script;
    innermost = &jp;
    if (guard_depth++ == 0) {
        hard_stop_pending = 0;
        stop_taken = false;
        install_handlers();
    }
    int code = call_at_jump_point(&jp, fn, ctx);
    innermost = jp.outer;
    latest_entry = jp.outer_entry;
    outer_calls.resize(jp.calls_before);
    in_script = was_in_script;
    if (--guard_depth == 0) {
        remove_handlers();
        // a stop the script's end came before is no stop of what follows
        hard_stop_pending = 0;
        stop_taken = false;
    }
    if (code == JUMP_EXCEPTION) {
        std::exception_ptr e = std::move(kept);
        kept = nullptr;
        std::rethrow_exception(e);
    }
    if (code == JUMP_FAULT) throw script_fault{fault_signal, fault_in_library};
    if (code == JUMP_STOP) {
        hard_stop_pending = 0;
        throw script_fault{fault_signal, false};
    }
}

void keep_current_exception() { kept = std::current_exception(); }

void bounce_kept_exception()
{
    if (!innermost) std::abort();
    siglongjmp(innermost->buf, JUMP_EXCEPTION);
}

bool enter_library()
{
    bool was = in_script;
    in_script = false;
    return was;
}

void leave_library(bool entered)
{
    if (entered) forget_call_hints();
    in_script = entered;
}

void note_script_stop()
{
    if (guard_depth) stop_taken = true;
}

void poll_script_stop()
{
    if (!guard_depth) return;
    if (hard_stop_pending || stop_taken || command_stopped) end_script_for_stop();
    if (!stop_signalled && ++calls_since_key_poll < KEY_POLL_EVERY) return;
    calls_since_key_poll = 0;
    // a stop signal while a search's own stop is still set (a full tree
    // buffer, a move to the next stage) cannot be taken by intrupt: it ends
    // the script here
    if (stop_signalled && userstop) end_script_for_stop();
    if (userstop) return;
    intrupt(1);
    if (userstop) errmsg("C-script interrupted");
}
