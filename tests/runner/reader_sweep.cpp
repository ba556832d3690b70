// reader_sweep: runs the end-to-end cases with their command text cut in
// different places and checks that vuk reads the same commands each time.
//
//   reader_sweep VUK_BINARY CASES_ROOT MASKS_FILE WORK_ROOT SHARD SHARDS [SEED]
//   reader_sweep VUK_BINARY CASES_ROOT MASKS_FILE WORK_ROOT cuts DIR/NAME...
//
// Every case CASES_ROOT/<dir>/NAME.vuk whose position in the sorted list is
// SHARD modulo SHARDS is run in two groups of ways, each compared with the
// first way of its group:
//   standard input: the case text as a file (read in blocks of 4096 bytes);
//                   through a stream in small pieces of seeded random size,
//                   each read whole by one read, so that reads end where the
//                   seed says, the same on every run; and as a file with blanks in front (on its first
//                   line, so no line number changes) that put the first block
//                   boundary (4096 bytes) inside a line chosen by the seed,
//                   and every 4096 bytes after it the next ones;
//   procedure:      "procedure NAME.vuk" of the case text written into the
//                   work folder, and of the same text with blanks in front
//                   that put the second boundary (8192 bytes: the first read
//                   after a refill) inside a seeded line.
// The second form ("cuts") runs each named case through a stream cut at
// every byte of its text in turn (and every 200 bytes, the longest packet
// a read is sure to take whole), and compares each run with the text as a
// file.
//
// The two groups are not compared with each other: an error in a file run by
// procedure closes the file, one at the standard input only drops the rest of
// its line.
//
// Left out of the comparison, as output that legitimately depends on where the
// text was cut: the two lines that show the input around an error (a line of
// text and the line with '^' under it; each shows the block being read), and
// what the masks file (and a case's "#> mask" lines) masks.
//
// Not run: cases of the folder "parallel" (message-passing daemon and tasks),
// and cases whose input is not their text ("#> stdin-file", "#> wait") or that
// need a daemon or a processor count ("#> pvmd", "#> cpus"). A case whose
// plain run takes more than a second is run only the first way: long
// searches (and waits for time-outs and signals) add time and little
// reading. A case whose output differs between
// two plain runs is reported as varying and not compared.
//
// Exit status: 0 when every compared run agrees, 1 otherwise, 2 on a runner error.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kSlowSeconds = 1.0;      // plain runs longer than this are not cut
constexpr int kTimeoutSeconds = 120;      // one run

struct RunnerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RunnerError("cannot read " + path.string());
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw RunnerError("cannot write " + path.string());
}

struct Mask {
    std::regex pattern;
    std::string replacement;
};

void add_masks(std::vector<Mask>& masks, const std::string& text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t") == std::string::npos) continue;
        size_t tab = line.find('\t');
        masks.push_back({std::regex(line.substr(0, tab), std::regex::ECMAScript),
                         tab == std::string::npos ? std::string("<masked>") : line.substr(tab + 1)});
    }
}

struct Case {
    fs::path file;
    std::string dir, name;
    std::string text;                      // without directive lines
    std::vector<std::string> args{";"};
    std::vector<Mask> masks;
    bool runnable = true;
};

Case read_case(const fs::path& file, const std::vector<Mask>& masks)
{
    Case c;
    c.file = file;
    c.name = file.stem().string();
    c.dir = file.parent_path().filename().string();
    c.masks = masks;
    if (c.dir == "parallel") c.runnable = false;
    std::string all = read_file(file);
    size_t pos = 0;
    std::string case_masks;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        size_t end = nl == std::string::npos ? all.size() : nl + 1;
        std::string line = all.substr(pos, end - pos);
        pos = end;
        if (line.compare(0, 2, "#>")) {
            c.text += line;
            continue;
        }
        std::string rest = line.substr(2);
        size_t a = rest.find_first_not_of(" \t");
        size_t b = a == std::string::npos ? a : rest.find_first_of(" \t\r\n", a);
        std::string kind = a == std::string::npos ? "" : rest.substr(a, b - a);
        if (kind == "args") {
            c.args.clear();
            size_t i = b;
            while (i < rest.size()) {
                i = rest.find_first_not_of(" \t\r\n", i);
                if (i == std::string::npos) break;
                size_t j = rest.find_first_of(" \t\r\n", i);
                if (j == std::string::npos) j = rest.size();
                c.args.push_back(rest.substr(i, j - i));
                i = j;
            }
        } else if (kind == "mask") {
            size_t from = rest.find("mask") + 4;
            while (from < rest.size() && rest[from] == ' ') ++from;
            std::string m = rest.substr(from);
            while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
            case_masks += m + "\n";
        } else if (kind == "stdin-file" || kind == "wait" || kind == "pvmd" || kind == "cpus") {
            c.runnable = false;
        }
    }
    add_masks(c.masks, case_masks);
    return c;
}

// Masked output without the lines that show the input around an error.
std::string normalize(const std::string& out, const std::vector<Mask>& masks)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= out.size()) {
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        for (const auto& m : masks) line = std::regex_replace(line, m.pattern, m.replacement);
        if (line == "<drop>") continue;
        bool caret = line.find('^') != std::string::npos && line.find_first_not_of(" ^") == std::string::npos;
        if (caret) {
            if (!lines.empty()) lines.pop_back();
            continue;
        }
        lines.push_back(line);
    }
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

// vuk reads its input in blocks of 4096 bytes and a look-ahead reads at
// least 256: a packet of the stream must not be longer than that.
constexpr size_t kLongestPacket = 200;

struct Input {
    std::string text;
    bool pipe = false;
    unsigned seed = 0;
    std::vector<size_t> cuts{};   // where the pieces end; none: seeded sizes
};

struct Result {
    std::string output;
    double seconds = 0;
};

// The environment of the runs: this one, with TZ=UTC and LC_ALL=C.
std::vector<char*>& child_environment()
{
    static std::vector<std::string> held;
    static std::vector<char*> env;
    if (env.empty()) {
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "TZ=", 3) && std::strncmp(*e, "LC_ALL=", 7)) held.emplace_back(*e);
        held.emplace_back("TZ=UTC");
        held.emplace_back("LC_ALL=C");
        for (auto& h : held) env.push_back(h.data());
        env.push_back(nullptr);
    }
    return env;
}

// Runs vuk in a fresh work folder holding the case's data and `extra` (the
// name and text of a command file), with `in` as its standard input.
Result run(const fs::path& vuk, const Case& c, const fs::path& work, const Input& in,
           const std::pair<std::string, std::string>& extra)
{
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    fs::path data = c.file.parent_path() / "data";
    if (fs::is_directory(data)) fs::copy(data, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    if (!extra.first.empty()) write_file(work / extra.first, extra.second);
    fs::path out_path = work / ".sweep_output";
    int out = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) throw RunnerError("cannot create " + out_path.string());
    int fds[2] = {-1, -1};
    int stdin_fd;
    if (in.pipe) {
        // a packet socket: each read takes exactly one piece, however busy
        // the machine, so the cuts are the same on every run
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds)) throw RunnerError("cannot make a socket");
        stdin_fd = fds[0];
    } else {
        fs::path in_path = work / ".sweep_input";
        write_file(in_path, in.text);
        stdin_fd = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (stdin_fd < 0) throw RunnerError("cannot open " + in_path.string());
    }
    std::vector<std::string> argv_s{vuk.string()};
    argv_s.insert(argv_s.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Started by posix_spawn, in a process group of its own, in the work
    // folder: no copy of this process's memory is made for it, which costs
    // more than the run of a short case on a busy virtual machine.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), child_environment().data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned) throw RunnerError("cannot start " + argv_s[0] + ": " + std::strerror(spawned));
    close(stdin_fd);
    if (in.pipe) {
        std::mt19937 gen(in.seed);
        std::uniform_int_distribution<size_t> piece(1, 40);
        size_t at = 0, next_cut = 0;
        while (at < in.text.size()) {
            size_t end = next_cut < in.cuts.size() ? in.cuts[next_cut] : in.cuts.empty() ? at + piece(gen) : in.text.size();
            // a packet longer than a read would lose its tail: the given
            // cuts are reached in packets no longer than the shortest read
            if (end > at + kLongestPacket) end = at + kLongestPacket;
            else if (next_cut < in.cuts.size()) ++next_cut;
            size_t n = std::min(end, in.text.size()) - at;
            // a failed send: vuk quit before reading it all
            if (send(fds[1], in.text.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
            at += n;
        }
        close(fds[1]);
    }
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(kTimeoutSeconds)) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(out);
    r.output = read_file(out_path);
    if (status == -1) r.output += "[timeout]\n";
    else if (WIFEXITED(status) && WEXITSTATUS(status)) r.output += "[exit " + std::to_string(WEXITSTATUS(status)) + "]\n";
    else if (WIFSIGNALED(status)) r.output += "[signal " + std::to_string(WTERMSIG(status)) + "]\n";
    return r;
}

// Blanks in front of text that put byte `boundary` of the stream (or the
// first multiple of it past the chosen byte) inside the line of text that the
// generator picks.
size_t padding_for(const std::string& text, size_t boundary, std::mt19937& gen)
{
    std::vector<size_t> starts{0};
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    size_t line = std::uniform_int_distribution<size_t>(0, starts.size() - 1)(gen);
    size_t end = line + 1 < starts.size() ? starts[line + 1] : text.size();
    size_t at = std::uniform_int_distribution<size_t>(starts[line], end > starts[line] ? end - 1 : end)(gen);
    size_t step = boundary;
    while (at >= step) step += boundary;  // the first boundary past that byte
    return step - at;
}

void show_difference(const std::string& what, const std::string& a, const std::string& b)
{
    std::cout << "  " << what << " differs; first differing lines:\n";
    size_t pa = 0, pb = 0;
    int line = 1;
    while (pa < a.size() || pb < b.size()) {
        size_t ea = a.find('\n', pa), eb = b.find('\n', pb);
        std::string la = pa < a.size() ? a.substr(pa, ea - pa) : "<end>";
        std::string lb = pb < b.size() ? b.substr(pb, eb - pb) : "<end>";
        if (la != lb) {
            std::cout << "    line " << line << " expected: " << la << "\n    line " << line << "      got: " << lb << "\n";
            return;
        }
        pa = ea == std::string::npos ? a.size() : ea + 1;
        pb = eb == std::string::npos ? b.size() : eb + 1;
        ++line;
    }
}

// Each case runs in a folder of its own, in memory where /dev/shm allows it
// (vuk's safe writer makes every file it writes durable on disk, which costs
// much on a busy disk), else under WORK_ROOT; a failing case's folder is
// kept under WORK_ROOT to be looked at.
struct Scratch {
    fs::path root;  // empty: the runs are under WORK_ROOT
    Scratch()
    {
        std::string name = "/dev/shm/vuk-sweep.XXXXXX";
        if (mkdtemp(name.data())) root = name;
    }
    ~Scratch()
    {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    fs::path folder(const fs::path& work_root, const Case& c) const
    {
        return (root.empty() ? work_root : root) / c.dir / c.name;
    }
    // Done with a case: its folder is kept under WORK_ROOT when it failed.
    void done(const fs::path& work, const fs::path& work_root, const Case& c, bool failed) const
    {
        std::error_code ec;
        if (failed && !root.empty()) {
            fs::path kept = work_root / c.dir / c.name;
            fs::remove_all(kept, ec);
            fs::create_directories(kept.parent_path(), ec);
            fs::copy(work, kept, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        }
        if (!failed || !root.empty()) fs::remove_all(work, ec);
    }
};

// Each named case through a stream cut in two at every byte of its text.
int every_cut(const fs::path& vuk, const fs::path& root, const std::vector<Mask>& masks, const fs::path& work_root,
              const Scratch& scratch, int count, char** names)
{
    int failed = 0, runs = 0;
    const std::pair<std::string, std::string> none;
    for (int k = 0; k < count; ++k) {
        Case c = read_case(root / (std::string(names[k]) + ".vuk"), masks);
        if (!c.runnable) throw RunnerError(std::string(names[k]) + " cannot be run this way");
        fs::path work = scratch.folder(work_root, c);
        std::string expected = normalize(run(vuk, c, work, {c.text}, none).output, c.masks);
        bool bad = false;
        for (size_t at = 1; at < c.text.size() && !bad; ++at, ++runs) {
            Input in{c.text, true, 0, {at}};
            std::string got = normalize(run(vuk, c, work, in, none).output, c.masks);
            if (got != expected) {
                std::cout << c.dir << "/" << c.name << ":\n";
                show_difference("standard input cut after byte " + std::to_string(at), expected, got);
                bad = true;
                ++failed;
            }
        }
        scratch.done(work, work_root, c, bad);
    }
    std::cout << "reader_sweep: " << count << " cases cut at every byte in " << runs << " runs; " << failed
              << " failed\n";
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::cerr << "usage: reader_sweep VUK CASES_ROOT MASKS WORK_ROOT SHARD SHARDS [SEED]\n"
                     "       reader_sweep VUK CASES_ROOT MASKS WORK_ROOT cuts DIR/NAME...\n";
        return 2;
    }
    try {
        signal(SIGPIPE, SIG_IGN);
        fs::path vuk = fs::absolute(argv[1]);
        fs::path root = argv[2];
        std::vector<Mask> masks;
        add_masks(masks, read_file(argv[3]));
        fs::path work_root = fs::absolute(argv[4]);
        const Scratch scratch;
        if (std::string(argv[5]) == "cuts") return every_cut(vuk, root, masks, work_root, scratch, argc - 6, argv + 6);
        long shard = std::stol(argv[5]), shards = std::stol(argv[6]);
        unsigned seed = argc > 7 ? static_cast<unsigned>(std::stoul(argv[7])) : 86u;
        std::vector<fs::path> files;
        for (const auto& d : fs::directory_iterator(root))
            if (d.is_directory())
                for (const auto& f : fs::directory_iterator(d.path()))
                    if (f.path().extension() == ".vuk") files.push_back(f.path());
        std::sort(files.begin(), files.end());
        int compared = 0, runs = 0, skipped = 0, slow = 0, varying = 0, failed = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            if (static_cast<long>(i % static_cast<size_t>(shards)) != shard) continue;
            Case c = read_case(files[i], masks);
            if (!c.runnable) {
                ++skipped;
                continue;
            }
            std::mt19937 gen(seed + static_cast<unsigned>(i));
            fs::path work = scratch.folder(work_root, c);
            const std::pair<std::string, std::string> none;
            Result plain = run(vuk, c, work, {c.text}, none);
            ++runs;
            if (plain.seconds > kSlowSeconds) {
                ++slow;
                continue;
            }
            std::string expected = normalize(plain.output, c.masks);
            std::vector<std::pair<std::string, Input>> ways;
            ways.push_back({"through a pipe in small pieces", {c.text, true, seed + static_cast<unsigned>(i)}});
            size_t pad = padding_for(c.text, 4096, gen);
            ways.push_back({"with " + std::to_string(pad) + " blanks in front", {std::string(pad, ' ') + c.text}});
            bool bad = false;
            for (const auto& [what, in] : ways) {
                Result r = run(vuk, c, work, in, none);
                ++runs;
                std::string got = normalize(r.output, c.masks);
                if (got != expected) {
                    std::cout << c.dir << "/" << c.name << ":\n";
                    show_difference("standard input " + what, expected, got);
                    bad = true;
                }
            }
            // the same text as a command file
            std::string file_name = c.name + ".vuk";
            Input by_procedure{"procedure " + file_name + ";\n"};
            Result proc = run(vuk, c, work, by_procedure, {file_name, c.text});
            ++runs;
            std::string proc_expected = normalize(proc.output, c.masks);
            size_t proc_pad = padding_for(c.text, 8192, gen);
            Result proc_padded = run(vuk, c, work, by_procedure, {file_name, std::string(proc_pad, ' ') + c.text});
            ++runs;
            if (normalize(proc_padded.output, c.masks) != proc_expected) {
                std::cout << c.dir << "/" << c.name << ":\n";
                show_difference("procedure with " + std::to_string(proc_pad) + " blanks in front", proc_expected,
                                normalize(proc_padded.output, c.masks));
                bad = true;
            }
            if (bad) {
                // a case whose own output varies from run to run says nothing here
                Result again = run(vuk, c, work, {c.text}, none);
                ++runs;
                if (normalize(again.output, c.masks) != expected) {
                    std::cout << c.dir << "/" << c.name << ": output varies between plain runs, not compared\n";
                    ++varying;
                    continue;
                }
                std::cout << c.dir << "/" << c.name << ": FAILED\n";
                ++failed;
            }
            ++compared;
            scratch.done(work, work_root, c, bad);
        }
        std::cout << "reader_sweep: shard " << shard << "/" << shards << ": " << compared << " cases compared in " << runs
                  << " runs; " << skipped << " not runnable this way, " << slow << " too slow to cut, " << varying
                  << " varying; " << failed << " failed\n";
        return failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "reader_sweep: " << e.what() << "\n";
        return 2;
    }
}
