// run_case: end-to-end runner for one vuk test case.
//
//   run_case VUK_BINARY CASE_FILE MASKS_FILE WORK_ROOT [TIMEOUT_SECONDS]
//
// CASE_FILE is tests/cases/<dir>/NAME.vuk; its expected output is NAME.out
// beside it, and tests/cases/<dir>/data/ (if present) is copied into a fresh
// work folder WORK_ROOT/<dir>/NAME in which vuk runs.
//
// Lines of the case file that begin with "#>" are directives for this runner
// and are not fed to vuk:
//   #> args W1 W2 ...      command-line words (default: the single word ";")
//   #> file PATH           after the run, append "=== PATH ===" and the file
//   #> stdin-file PATH     feed this work-folder file as standard input
//                          instead of the case text
//   #> wait TEXT           feed the case text through a pipe, and write the
//                          lines after this one only once the output holds
//                          TEXT (after 120 s they are written anyway and the
//                          compared output says so)
//   #> mask REGEX<TAB>REPL a mask for this case only, as a line of the masks
//                          file (output that only this case makes varies)
//   #> pvmd                the case needs a message-passing daemon; CTest
//                          runs it through tests/parallel/with_pvmd.sh, which
//                          starts one (the runner itself does nothing)
//   #> threads             the case runs the landmark worker threads; CTest
//                          labels it "threads" (the runner does nothing)
//   #> cpus N              vuk may run on N processors only: the first N of
//                          those the runner may use (its affinity mask), so
//                          that counts the program takes from the machine
//                          are the case's own (a runner error when fewer
//                          than N are there)
//
// Compared output: everything vuk wrote to stdout and stderr (one shared
// descriptor, so the order is kept), then "[exit N]", "[signal S]" or
// "[timeout]" when the run did not end with status 0, then the file sections.
// Masks (REGEX<TAB>REPLACEMENT per line) are applied line by line to it; a
// line that a mask turns into exactly "<drop>" leaves the output whole (for
// lines a library may or may not print, such as the message-passing
// library's notes when its daemon dies under it).
//
// Exit status: 0 pass (or expected output updated), 1 fail, 2 runner error.
// VUK_UPDATE=1 rewrites NAME.out instead of comparing (refused when CI is set).
// A run is stopped after TIMEOUT_SECONDS (600 when not given); the environment
// variable VUK_CASE_TIMEOUT=SECONDS overrides it.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kExitPass = 0;
constexpr int kExitFail = 1;
constexpr int kExitRunnerError = 2;
long g_timeout_seconds = 600;  // TIMEOUT_SECONDS of the command line

// Errors of the runner itself (bad arguments, unreadable files, bad
// directives or masks); main() turns them into exit status 2.
struct RunnerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message) { throw RunnerError(message); }

[[noreturn]] void fail_errno(const std::string& what) {
    throw RunnerError(what + ": " + std::strerror(errno));
}

// Process group of the running vuk, so that a signal to the runner (ctest
// timeout, Ctrl-C) does not leave it behind.
volatile sig_atomic_t g_child_pgid = 0;

void on_fatal_signal(int sig) {
    if (g_child_pgid > 0) kill(-static_cast<pid_t>(g_child_pgid), SIGKILL);
    signal(sig, SIG_DFL);
    raise(sig);
}

// ---------------------------------------------------------------- bytes I/O

std::optional<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return data;
}

std::string read_required(const fs::path& path, const char* what) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) fail(std::string(what) + " is a directory: " + path.string());
    auto data = read_bytes(path);
    if (!data) fail(std::string("cannot read ") + what + ": " + path.string());
    return *data;
}

void write_bytes(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot write " + path.string());
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) fail("error while writing " + path.string());
}

void write_all_fd(int fd, const std::string& data, const char* what) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno(std::string("cannot write ") + what);
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string read_all_fd(int fd, const char* what) {
    if (::lseek(fd, 0, SEEK_SET) < 0) fail_errno(std::string("cannot rewind ") + what);
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno(std::string("cannot read ") + what);
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

// Anonymous temporary file (unlinked at once), close-on-exec.
int make_temp_file(const char* what) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = (dir && *dir ? std::string(dir) : std::string("/tmp")) + "/vuk-run-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) fail_errno(std::string("cannot create temporary file for ") + what);
    ::unlink(name.data());
    return fd;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// -------------------------------------------------------------- case parsing

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

struct CaseFile {
    std::string program_input;  // case text without directive lines
    std::vector<std::string> args{";"};
    std::vector<std::string> files;
    std::optional<std::string> stdin_file;
    std::vector<std::pair<std::size_t, std::string>> waits;  // offset in program_input, awaited text
    std::string masks;          // "#> mask" lines, in the masks file's form
    int cpus = 0;               // "#> cpus N": processors vuk may use; 0 = as the runner
};

// Paths in directives are relative to the work folder and must stay inside it.
std::string checked_relative_path(const std::string& path, const std::string& where) {
    fs::path p(path);
    if (p.is_absolute()) fail(where + "path must be relative: " + path);
    for (const auto& part : p) {
        if (part == "..") fail(where + "path must not contain '..': " + path);
    }
    return path;
}

CaseFile parse_case(const std::string& text, const std::string& file_name) {
    CaseFile result;
    bool seen_args = false;
    std::size_t pos = 0;
    int line_no = 0;
    while (pos < text.size()) {
        ++line_no;
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        std::string_view line(text.data() + pos, end - pos);
        pos = end;
        if (line.substr(0, 2) != "#>") {
            result.program_input.append(line);
            continue;
        }
        auto words = split_words(line.substr(2));
        const std::string where = file_name + ":" + std::to_string(line_no) + ": ";
        if (words.empty()) fail(where + "empty directive '#>'");
        const std::string& kind = words[0];
        if (kind == "args") {
            if (seen_args) fail(where + "more than one '#> args' directive");
            seen_args = true;
            result.args.assign(words.begin() + 1, words.end());
        } else if (kind == "file" || kind == "stdin-file") {
            if (words.size() != 2) fail(where + "'#> " + kind + "' takes exactly one path");
            std::string path = checked_relative_path(words[1], where);
            if (kind == "file") {
                result.files.push_back(path);
            } else {
                if (result.stdin_file) fail(where + "more than one '#> stdin-file' directive");
                result.stdin_file = path;
            }
        } else if (kind == "wait") {
            std::string_view rest = line.substr(2);
            std::size_t from = rest.find("wait") + 4;
            while (from < rest.size() && is_space(rest[from])) ++from;
            std::size_t to = rest.size();
            while (to > from && is_space(rest[to - 1])) --to;
            if (to == from) fail(where + "'#> wait' needs a text to wait for");
            result.waits.emplace_back(result.program_input.size(), std::string(rest.substr(from, to - from)));
        } else if (kind == "mask") {
            std::string_view rest = line.substr(2);
            std::size_t from = rest.find("mask") + 4;
            while (from < rest.size() && rest[from] == ' ') ++from;
            if (from >= rest.size()) fail(where + "'#> mask' needs a regular expression");
            result.masks.append(rest.substr(from));
            result.masks += '\n';
        } else if (kind == "cpus") {
            if (words.size() != 2 || words[1].find_first_not_of("0123456789") != std::string::npos ||
                words[1].size() > 4 || std::stoi(words[1]) < 1)
                fail(where + "'#> cpus' takes one number of processors, 1 or more");
            result.cpus = std::stoi(words[1]);
        } else if (kind == "threads") {
            // only a label for CTest (tests/tests.cmake)
        } else if (kind == "pvmd") {
            // the daemon is started around the runner (tests/tests.cmake)
        } else {
            fail(where + "unknown directive '#> " + kind + "'");
        }
    }
    if (result.stdin_file && !result.waits.empty()) fail(file_name + ": '#> wait' and '#> stdin-file' exclude each other");
    return result;
}

// --------------------------------------------------------------------- masks

struct Mask {
    std::regex pattern;
    std::string replacement;
};

std::vector<Mask> parse_masks(const std::string& text, const std::string& file_name) {
    std::vector<Mask> masks;
    std::size_t pos = 0;
    int line_no = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool blank = std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
        if (blank || line[0] == '#') {
            if (nl == std::string::npos) break;
            continue;
        }
        std::size_t tab = line.find('\t');
        std::string regex_text = line.substr(0, tab);
        std::string replacement = tab == std::string::npos ? std::string("<masked>") : line.substr(tab + 1);
        const std::string where = file_name + ":" + std::to_string(line_no) + ": ";
        if (regex_text.empty()) fail(where + "empty regular expression");
        try {
            masks.push_back({std::regex(regex_text, std::regex::ECMAScript), std::move(replacement)});
        } catch (const std::regex_error& e) {
            fail(where + "bad regular expression '" + regex_text + "': " + e.what());
        }
        if (nl == std::string::npos) break;
    }
    return masks;
}

std::string apply_masks_here(const std::vector<Mask>& masks, const std::string& text) {
    if (masks.empty()) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(pos, end - pos);
        for (const auto& mask : masks) line = std::regex_replace(line, mask.pattern, mask.replacement);
        if (line == "<drop>") {
            if (nl == std::string::npos) break;
            pos = nl + 1;
            continue;
        }
        out += line;
        if (nl == std::string::npos) break;
        out += '\n';
        pos = nl + 1;
    }
    return out;
}

// The regex matcher recurses once per character on patterns such as ".*", so
// long output lines (big trees) could overflow an ordinary stack; masking
// therefore runs on a thread with a large stack. Should even that overflow,
// the fault is caught on an alternate stack and reported as a runner error.
struct MaskJob {
    const std::vector<Mask>* masks;
    const std::string* text;
    std::string result;
    std::exception_ptr error;
};

void on_mask_stack_overflow(int) {
    static const char message[] =
        "run_case: stack overflow while applying masks: a mask regex is too costly for a very long output "
        "line; make it more specific\n";
    ssize_t ignored = ::write(2, message, sizeof message - 1);
    (void)ignored;
    ::_exit(kExitRunnerError);
}

void* run_mask_job(void* arg) {
    auto* job = static_cast<MaskJob*>(arg);
    std::vector<char> alt_stack(std::size_t{1} << 16);
    stack_t alt{};
    alt.ss_sp = alt_stack.data();
    alt.ss_size = alt_stack.size();
    struct sigaction catch_overflow {};
    struct sigaction previous {};
    catch_overflow.sa_handler = on_mask_stack_overflow;
    catch_overflow.sa_flags = SA_ONSTACK;
    sigemptyset(&catch_overflow.sa_mask);
    const bool guarded = ::sigaltstack(&alt, nullptr) == 0 && ::sigaction(SIGSEGV, &catch_overflow, &previous) == 0;
    try {
        job->result = apply_masks_here(*job->masks, *job->text);
    } catch (...) {
        job->error = std::current_exception();
    }
    if (guarded) {
        ::sigaction(SIGSEGV, &previous, nullptr);
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
    return nullptr;
}

std::string apply_masks(const std::vector<Mask>& masks, const std::string& text) {
    if (masks.empty()) return text;
    MaskJob job{&masks, &text, {}, nullptr};
    pthread_attr_t attr;
    bool threaded = false;
    if (pthread_attr_init(&attr) == 0) {
        pthread_t thread;
        if (pthread_attr_setstacksize(&attr, std::size_t{1} << 30) == 0 &&
            pthread_create(&thread, &attr, run_mask_job, &job) == 0) {
            pthread_join(thread, nullptr);
            threaded = true;
        }
        pthread_attr_destroy(&attr);
    }
    if (!threaded) run_mask_job(&job);
    if (job.error) {
        try {
            std::rethrow_exception(job.error);
        } catch (const std::regex_error& e) {
            fail(std::string("error while applying masks: ") + e.what());
        }
    }
    return std::move(job.result);
}

// ------------------------------------------------------------------ running

struct RunResult {
    std::string output;
    int status = 0;
    bool timed_out = false;
};

long parse_seconds(const char* text, const char* what) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0) fail(std::string("bad ") + what + ": " + text);
    return value;
}

long timeout_seconds() {
    const char* text = std::getenv("VUK_CASE_TIMEOUT");
    if (!text || !*text) return g_timeout_seconds;
    return parse_seconds(text, "VUK_CASE_TIMEOUT");
}

std::vector<char*> make_argv(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

// Writes the case text into the program's input pipe piece by piece: after
// each "#> wait" point it holds back until the program's output (read with
// pread, so the shared file offset is left alone) holds the awaited text.
struct Feeder {
    const CaseFile* test = nullptr;
    int pipe_fd = -1;
    int out_fd = -1;
    std::atomic<bool> child_done{false};
    std::vector<std::string> stalled;  // texts that never came

    // a limit for a failing case only (a passing one goes on once the text
    // has come), generous for a loaded machine
    static constexpr auto kWaitLimit = std::chrono::seconds(120);

    bool write_piece(std::size_t from, std::size_t to) {
        const std::string& text = test->program_input;
        while (from < to) {
            ssize_t n = ::write(pipe_fd, text.data() + from, to - from);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;  // the program has gone
            from += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string output_so_far() const {
        std::string data;
        char buf[65536];
        for (off_t at = 0;;) {
            ssize_t n = ::pread(out_fd, buf, sizeof buf, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        return data;
    }

    void run() {
        std::size_t at = 0;
        bool open = true;
        for (const auto& [offset, awaited] : test->waits) {
            open = open && write_piece(at, offset);
            at = offset;
            auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
            while (output_so_far().find(awaited) == std::string::npos) {
                if (child_done || std::chrono::steady_clock::now() >= deadline) {
                    stalled.push_back(awaited);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (open) write_piece(at, test->program_input.size());
        ::close(pipe_fd);
        pipe_fd = -1;
    }
};

// Runs in the forked child; only async-signal-safe calls from here on.
[[noreturn]] void exec_child(const char* work_dir, int in_fd, int out_fd, int err_pipe, char* const* argv,
                             const cpu_set_t* cpus) {
    ::setpgid(0, 0);
    if (cpus && ::sched_setaffinity(0, sizeof *cpus, cpus) != 0) {
        int err = errno;
        ssize_t ignored = ::write(err_pipe, &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(work_dir) == 0 && ::dup2(in_fd, 0) >= 0 && ::dup2(out_fd, 1) >= 0 && ::dup2(out_fd, 2) >= 0) {
        ::execv(argv[0], argv);
    }
    int err = errno;
    ssize_t ignored = ::write(err_pipe, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// The first n processors of those this process may use.
cpu_set_t first_processors(int n) {
    cpu_set_t mine, chosen;
    CPU_ZERO(&chosen);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) fail_errno("cannot read the processors of the runner");
    if (CPU_COUNT(&mine) < n) {
        fail("'#> cpus " + std::to_string(n) + "' needs " + std::to_string(n) + " processors; the runner may use " +
             std::to_string(CPU_COUNT(&mine)));
    }
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; ++c) {
        if (!CPU_ISSET(c, &mine)) continue;
        CPU_SET(c, &chosen);
        ++taken;
    }
    return chosen;
}

RunResult run_program(const std::string& binary, const std::vector<std::string>& args, const fs::path& work_dir,
                      int stdin_fd, Feeder* feeder, int cpus) {
    std::optional<cpu_set_t> processors;
    if (cpus > 0) processors = first_processors(cpus);
    Fd out(make_temp_file("program output"));
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail_errno("cannot create pipe");
    Fd err_read(pipe_fds[0]);
    Fd err_write(pipe_fds[1]);

    std::vector<std::string> words{binary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = make_argv(words);
    std::string dir = work_dir.string();
    const auto limit = std::chrono::seconds(timeout_seconds());

    std::cout.flush();
    std::cerr.flush();
    pid_t pid = ::fork();
    if (pid < 0) fail_errno("cannot fork");
    if (pid == 0) exec_child(dir.c_str(), stdin_fd, out.get(), err_write.get(), argv.data(), processors ? &*processors : nullptr);

    ::setpgid(pid, pid);  // also done by the child; whichever runs first wins
    g_child_pgid = pid;
    err_write.close();
    std::thread feeding;
    if (feeder) {
        feeder->out_fd = out.get();
        feeding = std::thread([feeder] { feeder->run(); });
    }
    // The pipe reads EOF once execv succeeded, or the child's errno if it failed.
    int exec_errno = 0;
    ssize_t got;
    do {
        got = ::read(err_read.get(), &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);

    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto nap = std::chrono::microseconds(500);
    for (;;) {
        pid_t r = ::waitpid(pid, &result.status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) fail_errno("waitpid");
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
            }
            result.timed_out = true;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        std::this_thread::sleep_for(std::min(nap, left));
        nap = std::min(nap * 2, std::chrono::microseconds(50000));
    }
    ::kill(-pid, SIGKILL);  // anything the program left running in its group
    g_child_pgid = 0;
    if (feeder) {
        feeder->child_done = true;
        feeding.join();
    }

    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        fail("cannot run " + binary + ": " + std::strerror(exec_errno));
    }
    result.output = read_all_fd(out.get(), "program output");
    return result;
}

// Runs "diff -u" on the two files, output going to our stdout. Returns false
// when diff could not be run.
bool show_diff(const fs::path& expected, const fs::path& actual) {
    const char* diff = "/usr/bin/diff";
    if (::access(diff, X_OK) != 0) return false;
    std::vector<std::string> words{diff, "-u", "-a", expected.string(), actual.string()};
    std::vector<char*> argv = make_argv(words);
    std::cout.flush();
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

// ---------------------------------------------------------- compared output

void start_new_line(std::string& text) {
    if (!text.empty() && text.back() != '\n') text += '\n';
}

std::string status_line(const RunResult& run) {
    if (run.timed_out) return "[timeout]";
    if (WIFSIGNALED(run.status)) return "[signal " + std::to_string(WTERMSIG(run.status)) + "]";
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0) {
        return "[exit " + std::to_string(WEXITSTATUS(run.status)) + "]";
    }
    return {};
}

void append_file_section(std::string& text, const fs::path& work_dir, const std::string& rel) {
    start_new_line(text);
    fs::path path = work_dir / rel;
    std::error_code ec;
    auto st = fs::status(path, ec);
    if (!fs::exists(st)) {
        text += "=== " + rel + " === (missing)\n";
        return;
    }
    if (!fs::is_regular_file(st)) {
        text += "=== " + rel + " === (not a regular file)\n";
        return;
    }
    auto data = read_bytes(path);
    if (!data) {
        text += "=== " + rel + " === (unreadable)\n";
        return;
    }
    text += "=== " + rel + " ===\n";
    text += *data;
    start_new_line(text);
}

// Standard input of the run: the case text, or the file named by "#> stdin-file".
int open_program_input(const CaseFile& test, const fs::path& work_dir) {
    if (test.stdin_file) {
        fs::path path = work_dir / *test.stdin_file;
        if (!fs::is_regular_file(path)) fail("stdin file not found in the work folder: " + *test.stdin_file);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail_errno("cannot open stdin file " + path.string());
        return fd;
    }
    int fd = make_temp_file("program input");
    try {
        write_all_fd(fd, test.program_input, "program input");
        if (::lseek(fd, 0, SEEK_SET) < 0) fail_errno("cannot rewind program input");
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

// -------------------------------------------------------------------- main

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

int run(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::cerr << "usage: run_case VUK_BINARY CASE_FILE MASKS_FILE WORK_ROOT [TIMEOUT_SECONDS]\n";
        return kExitRunnerError;
    }
    if (argc == 6) g_timeout_seconds = parse_seconds(argv[5], "TIMEOUT_SECONDS");
    const char* update_env = std::getenv("VUK_UPDATE");
    const bool updating = update_env && std::string_view(update_env) == "1";
    if (updating && env_set("CI")) {
        std::cerr << "VUK_UPDATE is refused when CI is set\n";
        return kExitFail;
    }

    const fs::path binary = fs::absolute(argv[1]);
    const fs::path case_path = fs::absolute(argv[2]);
    const fs::path masks_path = fs::absolute(argv[3]);
    const fs::path work_root = fs::absolute(argv[4]);

    if (::access(binary.c_str(), X_OK) != 0 || fs::is_directory(binary)) {
        fail("vuk binary is not an executable file: " + binary.string());
    }
    const std::string case_text = read_required(case_path, "case file");
    std::vector<Mask> masks = parse_masks(read_required(masks_path, "masks file"), masks_path.string());
    const CaseFile test = parse_case(case_text, case_path.string());
    for (Mask& m : parse_masks(test.masks, case_path.string())) masks.push_back(std::move(m));

    const fs::path case_dir = case_path.parent_path();
    const std::string name = case_path.stem().string();
    const std::string expected_name = name + ".out";
    const fs::path expected_path = case_dir / expected_name;
    const fs::path work_dir = work_root / case_dir.filename() / name;
    if (name.empty() || case_dir.filename().empty()) fail("cannot derive case name from " + case_path.string());

    // the folder is emptied rather than made anew: a daemon started around the
    // runner (#> pvmd) has already entered it as the tasks' working folder
    fs::create_directories(work_dir);
    for (const auto& entry : fs::directory_iterator(work_dir)) fs::remove_all(entry.path());
    const fs::path data_dir = case_dir / "data";
    if (fs::is_directory(data_dir)) {
        fs::copy(data_dir, work_dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    Feeder feeder;
    Feeder* feeding = nullptr;
    int input_fd;
    if (test.waits.empty()) {
        input_fd = open_program_input(test, work_dir);
    } else {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) fail_errno("cannot create input pipe");
        input_fd = fds[0];
        feeder.test = &test;
        feeder.pipe_fd = fds[1];
        feeding = &feeder;
    }
    Fd stdin_fd(input_fd);

    RunResult result = run_program(binary.string(), test.args, work_dir, stdin_fd.get(), feeding, test.cpus);
    if (result.timed_out) {
        std::cout << "timeout: vuk was killed after " << timeout_seconds() << " s\n";
    }

    std::string compared = std::move(result.output);
    if (std::string line = status_line(result); !line.empty()) {
        start_new_line(compared);
        compared += line + "\n";
    }
    for (const auto& awaited : feeder.stalled) {
        start_new_line(compared);
        compared += "[no \"" + awaited + "\" in the output after 120 s]\n";
    }
    for (const auto& rel : test.files) append_file_section(compared, work_dir, rel);
    compared = apply_masks(masks, compared);

    if (updating) {
        if (result.timed_out) {
            std::cout << "not updating " << expected_name << " after a timeout; work folder kept: "
                      << work_dir.string() << "\n";
            return kExitFail;
        }
        auto old = read_bytes(expected_path);
        write_bytes(expected_path, compared);
        std::cout << "updated " << expected_name << (old && *old == compared ? " (unchanged)" : "") << "\n";
        fs::remove_all(work_dir);
        return kExitPass;
    }

    auto expected = read_bytes(expected_path);
    if (expected && *expected == compared) {
        fs::remove_all(work_dir);
        return kExitPass;
    }

    const fs::path actual_path = work_dir / (name + ".actual");
    write_bytes(actual_path, compared);
    if (!expected) {
        std::cout << "missing expected output " << expected_name << "\n";
        std::cout.write(compared.data(), static_cast<std::streamsize>(compared.size()));
        if (!compared.empty() && compared.back() != '\n') std::cout << "\n";
    } else if (!show_diff(expected_path, actual_path)) {
        std::cout << "--- expected " << expected_path.string() << "\n";
        std::cout.write(expected->data(), static_cast<std::streamsize>(expected->size()));
        std::cout << "\n+++ actual " << actual_path.string() << "\n";
        std::cout.write(compared.data(), static_cast<std::streamsize>(compared.size()));
        std::cout << "\n";
    }
    std::cout << "work folder kept: " << work_dir.string() << "\n";
    return kExitFail;
}

}  // namespace

int main(int argc, char** argv) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, on_fatal_signal);
    signal(SIGPIPE, SIG_IGN);
    // The program under test must not see a terminal or the caller's locale/zone.
    ::setenv("TZ", "UTC", 1);
    ::setenv("LC_ALL", "C", 1);
    ::unsetenv("TERM");
    try {
        int code = run(argc, argv);
        std::cout.flush();
        return code;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "run_case: " << e.what() << "\n";
    } catch (...) {
        std::cout.flush();
        std::cerr << "run_case: unknown error\n";
    }
    return kExitRunnerError;
}
