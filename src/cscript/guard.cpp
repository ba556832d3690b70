// Jump points around script code, fault signals while it runs, and the hand
// over of exceptions from library functions across script frames.
#include "cscript/guard.h"
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {
enum : int { JUMP_EXCEPTION = 1, JUMP_FAULT = 2 };

struct jump_point {
    sigjmp_buf buf;
    jump_point* outer;
};

// Wiring of the running call, not settings: run_protected sets it and puts it
// back on every exit.
jump_point* innermost = nullptr;
int depth = 0;
std::exception_ptr kept;
volatile sig_atomic_t fault_signal = 0;

const int fault_signals[] = {SIGSEGV, SIGFPE, SIGBUS, SIGILL};
struct sigaction old_actions[4];
stack_t old_stack;
// The stack the fault handler runs on, so that a script that overflows its
// own stack is caught as well.
constexpr size_t ALT_STACK_SIZE = 1 << 16;
char* alt_stack = nullptr;

void on_fault(int sig)
{
    if (!innermost) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    fault_signal = sig;
    siglongjmp(innermost->buf, JUMP_FAULT);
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
    sa.sa_handler = on_fault;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK | SA_NODEFER;
    for (int i = 0; i < 4; ++i) sigaction(fault_signals[i], &sa, &old_actions[i]);
}

void remove_handlers()
{
    for (int i = 0; i < 4; ++i) sigaction(fault_signals[i], &old_actions[i], nullptr);
    if (alt_stack) sigaltstack(&old_stack, nullptr);
}

// The part of run_protected that holds the jump buffer: no C++ object with a
// destructor lives in this frame.
int call_at_jump_point(jump_point* jp, void (*fn)(void*), void* ctx)
{
    int code = sigsetjmp(jp->buf, 1);
    if (code == 0) fn(ctx);
    return code;
}
}  // namespace

int protected_depth() { return depth; }

void run_protected(void (*fn)(void*), void* ctx)
{
    jump_point jp;
    jp.outer = innermost;
    innermost = &jp;
    if (depth++ == 0) install_handlers();
    int code = call_at_jump_point(&jp, fn, ctx);
    innermost = jp.outer;
    if (--depth == 0) remove_handlers();
    if (code == JUMP_EXCEPTION) {
        std::exception_ptr e = std::move(kept);
        kept = nullptr;
        std::rethrow_exception(e);
    }
    if (code == JUMP_FAULT) throw script_fault{static_cast<int>(fault_signal)};
}

void keep_current_exception() { kept = std::current_exception(); }

void bounce_kept_exception()
{
    if (!innermost) std::abort();
    siglongjmp(innermost->buf, JUMP_EXCEPTION);
}
