/*
 * Resets and restarts the shell around each ShellTest case, and gives tests helpers that trap
 * errors, collect stderr, switch folders and build parent arrays. Subsystems also start once
 * during static initialisation, before any test runs. The helpers change process-wide state, so
 * calls must not overlap.
 */
#include "support.h"
#include "data/data.h"
#include "program/startup.h"
#include <cstdio>
#include "shell/screen.h"
#include <unistd.h>

// The hook tables hold what the program's hold, for every test in any order.
static const bool subsystems_started = (start_subsystems(), true);

// Holds the callable for run_pending, because safecall is handed a plain function that can carry
// no captures.
static std::function<void()> pending;
static void run_pending() { pending(); }

bool fails(const std::function<void()>& fn)
{
    pending = fn;
    return !safecall(run_pending);
}

std::string captured(const std::function<void()>& fn)
{
    // Text buffered earlier must reach the real stderr, not the capture.
    fflush(stderr);
    FILE* tmp = tmpfile();
    int saved = dup(2);
    dup2(fileno(tmp), 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    rewind(tmp);
    for (int c; (c = fgetc(tmp)) != EOF;) text += static_cast<char>(c);
    fclose(tmp);
    return text;
}

void ShellTest::SetUp()
{
    reset_program_state();
    start_subsystems();
    vukpivot_init();
    // tests never open the terminal screen, even when run from a terminal
    screen_width = 100000;
    screen_size = 25;
    init_input_stack("");
}

void ShellTest::TearDown() { reset_program_state(); }

void ScratchDir::enter(const std::string& tag)
{
    old = std::filesystem::current_path();
    // The process id keeps simultaneous runs apart.
    dir = std::filesystem::temp_directory_path() / ("vuk_" + tag + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
}

void ScratchDir::leave()
{
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

std::vector<short> tree_from_text(const char* text, size_t size)
{
    std::vector<short> tree(size, 0);
    std::vector<int> stack;
    int next = nt;
    for (const char* p = text; *p; ++p) {
        if (*p == '(') {
            int node = next++;
            if (!stack.empty()) tree[static_cast<size_t>(node)] = static_cast<short>(stack.back());
            stack.push_back(node);
        } else if (*p == ')') stack.pop_back();
        else if (*p >= '0' && *p <= '9') {
            int t = 0;
            while (*p >= '0' && *p <= '9') t = t * 10 + (*p++ - '0');
            // Steps back onto the last digit, since the loop's ++p would otherwise skip the ')' in
            // "1)".
            --p;
            tree[static_cast<size_t>(t)] = static_cast<short>(stack.back());
        }
    }
    // The root has no parent, so its slot holds the next unused node: with nt 4, "((0 1)(2 3))"
    // gives tree[4] = 7.
    tree[static_cast<size_t>(nt)] = static_cast<short>(next);
    return tree;
}
