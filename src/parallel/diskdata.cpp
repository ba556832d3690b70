// The disk copy of the matrix for slaves ("dido setdata"): short-lived
// disk-data tasks (the program started with "slavesettingdata"), one per
// host, receive the rows in blocks and write them to ".vuk_tmpfile" in the
// directory given; jobs started with "dskdata" read the rows from there. The
// copy is written to a file of a unique name, created exclusively (so that no
// link or earlier file is written through), and renamed to its final name
// only when complete; the last block is acknowledged after the rename, so a
// job started once "setdata" has answered never finds a half-written copy. Its
// header carries a checksum of the rows, which the reading task verifies.
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "data/data.h"
#include "data/scopes.h"
#include "script/control_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Moves the matrix into files on the hosts and from there back into memory. set_disk_data reads
// the command, starts the tasks and has prepare_disk_data_in_hosts multicast a header and then the
// blocks, each block only after every task has acknowledged the one before. set_disk_data_here is
// the other end: it gathers the rows in memory, writes the file and answers 1, or answers 0
// through dsk_set_bail. read_disk_copy serves a later task whose nt, nc, celldim and matrix are
// already set up, and returns null or the reason why the copy does not fit.
constexpr const char* COPY_NAME = ".vuk_tmpfile";
// unpack_full_data in datamsg.cpp accepts a directory of at most 249 characters too, so the two
// limits have to be changed together.
constexpr size_t DIR_MAX = 249;
constexpr long long BLOCK_BYTES = 1LL << 27;

// FNV-1a over the rows' bytes, as they lie in the file.
static uint32_t disk_copy_checksum(const unsigned char* bytes, size_t n, uint32_t h)
{
    // The running value comes in and goes out through h, so hashing row after row, as
    // read_disk_copy does, gives the same sum as the single pass over all rows made before
    // writing.
    for (size_t i = 0; i < n; ++i) {
        h ^= bytes[i];
        h *= 16777619u;
    }
    return h;
}
constexpr uint32_t CHECKSUM_SEED = 2166136261u;

static const unsigned char* row_bytes(int t)
{
    if (celldim == 1) return reinterpret_cast<const unsigned char*>(matrix1[t]);
    if (celldim == 2) return reinterpret_cast<const unsigned char*>(matrix[t]);
    return reinterpret_cast<const unsigned char*>(matrix4[t]);
}

// --- the disk-data task ----------------------------------------------------------------------

[[noreturn]] static void dsk_set_bail(const char* what, const char* name)
{
    fprintf(stderr, "Problems creating disk file...%s, %s\n", what, name);
    // The 0 tells the master at once that this host has no copy, so it need not wait for its time
    // limit. The function does not return, so callers must close and remove their temporary file
    // first.
    pvm_transport->initsend(encode_default);
    pk_int(0);
    pvm_transport->send(mydadid, tag_disk_ack);
    pvm_transport->leave();
    throw vuk_exit{0};
}

// Waits for the next message of tag 14 from the parent, looking every step
// microseconds and asking every check seconds whether the parent still exists.
static void wait_for_parent(int step, int check)
{
    double since;
    timeset(&since);
    // The probe only looks; the message is received after the loop, so on return it is the one a
    // new msg_in reads. If the parent is gone, the task leaves without an answer, as nobody is
    // there to take it.
    while (pvm_transport->probe(mydadid, tag_disk_data) <= 0) {
        if (lapsed(since) > check) {
            if (pvm_transport->pstat(mydadid) != 0) {
                pvm_transport->leave();
                throw vuk_exit{0};
            }
            timeset(&since);
        }
        usleep(static_cast<useconds_t>(step));
    }
    pvm_transport->recv(mydadid, tag_disk_data);
}

void set_disk_data_here()
{
    if (pvm_transport->mytid() < 0) throw vuk_exit{255};
    mydadid = pvm_transport->parent();
    if (mydadid < 0) {
        pvm_transport->leave();
        throw vuk_exit{255};
    }
    wait_for_parent(100000, 120);
    msg_in in;
    std::string dir;
    int n_rows = 0, width = 0, chars = 0, rows_per_block = 0;
    try {
        int length = in.get_count(0, static_cast<int>(DIR_MAX), "the directory");
        // Length 0 means that no name follows and the task stays in the directory it was started
        // in. Otherwise length + 1 bytes follow, and the last is set to zero again here whatever
        // arrived.
        if (length > 0) {
            std::vector<char> name(static_cast<size_t>(length) + 1);
            in.get_bytes(name.data(), length + 1);
            name[static_cast<size_t>(length)] = 0;
            dir = name.data();
        }
        chars = in.get_count(1, 1 << 26, "the number of characters");
        n_rows = in.get_count(1, MAX_TAXA, "the number of taxa");
        width = in.get_int();
        if (width != 1 && width != 2 && width != 4) throw bad_message{"the cell width"};
        rows_per_block = in.get_count(1, MAX_TAXA, "the rows per block");
    } catch (bad_message& e) {
        dsk_set_bail("reading header", e.what);
    }
    if (!dir.empty() && chdir(dir.c_str())) dsk_set_bail("changing dir", dir.c_str());
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) dsk_set_bail("changing dir", dir.c_str());
    // Temporary and final name share a directory, so the rename stays within one file system and
    // replaces an older copy in one step.
    std::string final_name = std::string(here) + "/" + COPY_NAME;
    std::string temp = final_name + ".XXXXXX";
    // mkstemp creates the file exclusively: an existing file or link of that
    // name is never opened
    int fd = mkstemp(temp.data());
    if (fd < 0) dsk_set_bail("opening file", final_name.c_str());
    size_t row = static_cast<size_t>(chars) * static_cast<size_t>(width);
    // The whole matrix is held in memory until the last block is in, as the checksum stands in the
    // header ahead of the rows: 100 taxa by 1,000 characters of width 2 take 200,000 bytes.
    std::vector<unsigned char> rows(row * static_cast<size_t>(n_rows));
    int got = 0;
    while (got < n_rows) {
        wait_for_parent(10000, 60);
        msg_in block;
        // Cuts the rows as the master does: 10 rows at 4 a block come as 4, 4 and 2. The message
        // holds no row count, so both sides have to work it out alike.
        int upto = got + rows_per_block < n_rows ? got + rows_per_block : n_rows;
        try {
            for (; got < upto; ++got) {
                unsigned char* into = rows.data() + row * static_cast<size_t>(got);
                if (width == 1) block.get_bytes(into, chars);
                else if (width == 2) block.get_shorts(reinterpret_cast<short*>(into), chars);
                else block.get_uints(reinterpret_cast<uint32_t*>(into), chars);
            }
        } catch (bad_message& e) {
            close(fd);
            unlink(temp.c_str());
            dsk_set_bail("reading rows", e.what);
        }
        if (got >= n_rows) break;                        // the last block is acknowledged once on disk
        pvm_transport->initsend(encode_default);
        pk_int(1);
        pvm_transport->send(mydadid, tag_disk_ack);
    }
    uint32_t sum = disk_copy_checksum(rows.data(), rows.size(), CHECKSUM_SEED);
    FILE* f = fdopen(fd, "wb");
    // The file is one line of text followed by the bare rows. Each step runs only if the one
    // before succeeded, and fsync puts the data on disk before the rename makes them visible under
    // the final name.
    bool ok = f && fprintf(f, "%i %i %i %u\n", chars, n_rows, width, sum) > 0 &&
              fwrite(rows.data(), 1, rows.size(), f) == rows.size() && fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose can still report a failed write, so its result counts too. It also closes fd, which
    // is why fd is closed directly only when fdopen gave no stream.
    if (f) ok = fclose(f) == 0 && ok;
    else close(fd);
    if (!ok || rename(temp.c_str(), final_name.c_str())) {
        unlink(temp.c_str());
        dsk_set_bail("writing file", final_name.c_str());
    }
    pvm_transport->initsend(encode_default);
    pk_int(1);
    pvm_transport->send(mydadid, tag_disk_ack);
    pvm_transport->leave();
    throw vuk_exit{0};
}

// --- a task reading the copy -----------------------------------------------------------------

const char* read_disk_copy(const char* dir)
{
    // Static, because the caller gets a pointer into it; the text lasts until the next call that
    // fills it. The other faults are literals.
    static std::string why;
    if (dir[0] && chdir(dir)) return (why = std::string("changing dir, ") + dir).c_str();
    FILE* f = fopen(COPY_NAME, "rb");
    if (!f) return (why = std::string("opening file, ") + COPY_NAME).c_str();
    int chars = 0, taxa = 0, width = 0;
    unsigned sum = 0;
    const char* fault = nullptr;
    // The newline is taken by fgetc and not by the format, since white space in a scanf format
    // would also swallow first matrix bytes that happen to look like blanks.
    if (fscanf(f, "%d %d %d %u", &chars, &taxa, &width, &sum) != 4) fault = "wrong file, header";
    else if (chars != nc) fault = "wrong file, char. number";
    else if (taxa != nt) fault = "wrong file, tax. number";
    else if (width != celldim) fault = "wrong file, cell size";
    else if (fgetc(f) != '\n') fault = "wrong file, header";
    uint32_t h = CHECKSUM_SEED;
    size_t row = static_cast<size_t>(nc) * static_cast<size_t>(celldim);
    for (int t = 0; t < nt && !fault; ++t) {
        // Reads straight into the matrix, so a fault found later, such as a wrong checksum, leaves
        // rows already overwritten. After a non-null result the matrix must not be used.
        unsigned char* into = const_cast<unsigned char*>(row_bytes(t));
        if (fread(into, 1, row, f) != row) fault = "wrong file, too short";
        else h = disk_copy_checksum(into, row, h);
    }
    if (!fault && fgetc(f) != EOF) fault = "wrong file, too long";
    if (!fault && h != sum) fault = "wrong file, checksum";
    fclose(f);
    return fault;
}

// --- the master ------------------------------------------------------------------------------

// Sends the rows to the disk-data tasks of curjob; 1 when each acknowledged
// every block.
static int prepare_disk_data_in_hosts()
{
    parallel_job_rec& job = *curjob;
    long long per_row = static_cast<long long>(nc) * celldim;
    // Rounded up, so even a row longer than a block gives 1. With 1,000,000 characters of width 4
    // a row has 4,000,000 bytes and a block 34 rows; 100 taxa then go out in 3 blocks of 34, 34
    // and 32.
    long long fit = (BLOCK_BYTES + per_row - 1) / per_row;
    int rows_per_block = fit < nt ? static_cast<int>(fit) : nt;
    if (rows_per_block < 1) rows_per_block = 1;
    pvm_transport->initsend(encode_default);
    int length = static_cast<int>(strlen(dirfilename));
    pk_int(length);
    if (length) pk_bytes(dirfilename, length + 1);
    pk_int(nc);
    pk_int(nt);
    pk_int(celldim);
    pk_int(rows_per_block);
    pvm_transport->mcast(job.tids, job.tasks, tag_disk_data);
    int blocks = (nt + rows_per_block - 1) / rows_per_block;
    std::vector<unsigned char> acked(static_cast<size_t>(job.tasks));
    for (int b = 0; b < blocks; ++b) {
        dildit(b, blocks, "Setting disk data");
        pvm_transport->initsend(encode_default);
        int from = b * rows_per_block, upto = from + rows_per_block < nt ? from + rows_per_block : nt;
        for (int t = from; t < upto; ++t) {
            if (celldim == 1) pk_bytes(matrix1[t], nc);
            else if (celldim == 2) pk_shorts(reinterpret_cast<short*>(matrix[t]), nc);
            else pk_uints(matrix4[t], nc);
        }
        pvm_transport->mcast(job.tids, job.tasks, tag_disk_data);
        // Acknowledgements are counted afresh for each block, so a task that answered the last one
        // is waited for again.
        std::fill(acked.begin(), acked.end(), 0);
        int left = job.tasks, empty = 0;
        double since;
        timeset(&since);
        while (left) {
            bool any = false;
            for (int k = 0; k < job.tasks; ++k) {
                if (acked[static_cast<size_t>(k)]) continue;
                int tid = job.tids[k];
                // When nothing has come and the task is gone, the probe is repeated: a task leaves
                // right after its last acknowledgement, which may arrive between the first probe
                // and the status query.
                if (pvm_transport->probe(tid, tag_disk_ack) <= 0) {
                    // a task that is gone never acknowledges
                    if (pvm_transport->pstat(tid) != 0 && pvm_transport->probe(tid, tag_disk_ack) <= 0) return 0;
                    continue;
                }
                pvm_transport->recv(tid, tag_disk_ack);
                msg_in in;
                int word = 0;
                try {
                    word = in.get_int();
                } catch (bad_message&) {
                    word = 0;
                }
                if (word != 1) return 0;
                acked[static_cast<size_t>(k)] = 1;
                --left;
                any = true;
            }
            if (!left) break;
            // The limit runs from the sending of this block, not from the start of the command,
            // and a giveuptime of 0 or less switches it off.
            if (giveuptime > 0 && lapsed(since) > giveuptime) return 0;
            if (have_some_intrupt()) return 0;
            // The first 99 rounds of a block that bring nothing pause for 1 ms, later ones for 10
            // ms, so quick answers are picked up quickly and a long wait costs little.
            if (!any) usleep(++empty < 100 ? 1000 : 10000);
        }
    }
    return 1;
}

static int spawn_disk_tasks(int flag, const char* where, int count, int* tids, const char* host)
{
    return spawn_tasks_as("slavesettingdata", flag, where, count, tids, host);
}

void set_disk_data()
{
    // The form with an equals sign only records the directory and starts no tasks. The name ends
    // at a blank, a control character or a semicolon, which is put back for the parser, and an
    // empty name selects the default.
    if (peep() == '=') {
        gtnb();
        std::string dir;
        gtnb();
        ungtch();
        for (int c = gtch(); c > ' ' && c != ';'; c = gtch()) {
            if (dir.size() >= DIR_MAX) errmsg("P-VUK: directory names have at most", intvert(static_cast<int>(DIR_MAX)), "characters");
            dir += static_cast<char>(c);
        }
        ungtch();
        snprintf(dirfilename, sizeof dirfilename, "%s", dir.c_str());
        if (dir.empty()) spewem("P-VUK: setting disk data directory as default");
        else myp("P-VUK: setting disk data directory as %s\n", dirfilename);
        return;
    }
    parallel_job_rec* job = nullptr;
    // Borrows the first idle job slot for its tid array. The slot is left inactive below, so it is
    // free again for the next job.
    for (int j = 0; j < MAXJOBS && !job; ++j)
        if (!joblist[j].active) job = &joblist[j];
    if (!job) myerr("P-VUK: cannot run more than %i jobs at the same time!", MAXJOBS);
    select_sectors = 0;
    std::string dir;
    if (peep() == '[') {
        gtnb();
        for (int c = gtnb(); c != ']'; c = gtnb()) {
            if (c <= 0 || c == ';') errmsg("P-VUK: expected closing brackets for the directory");
            if (dir.size() >= DIR_MAX) errmsg("P-VUK: directory names have at most", intvert(static_cast<int>(DIR_MAX)), "characters");
            dir += static_cast<char>(c);
        }
    }
    int* tids = job->tids;
    int wanted = 0, started = 0;
    // Without a list of hosts, a single host gets one task and a larger set one task fewer than it
    // has hosts: 4 hosts give 3 tasks.
    if (peep() == ';') {
        if (numhosts < 2) {
            wanted = 1;
            started = spawn_disk_tasks(spawn_on_host, ".", 1, tids, nullptr);
        } else {
            wanted = numhosts - 1;
            started = spawn_disk_tasks(spawn_elsewhere, iamslave ? mastername : ".", wanted, tids, nullptr);
        }
    } else {
        signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(numhosts + 1));
        int* load = zlo_alloc<int>(static_cast<uint32_t>(numhosts + 1));
        int use_load = 0;
        if (!read_host_scope(flags, load, &use_load)) errmsg("P-VUK: no hosts in list for disk data setting");
        for (int h = 0; h < numhosts; ++h) {
            if (flags[h] <= 0) continue;
            ++wanted;
            // New tids are stored after those already started, so a host where the start failed
            // leaves no gap and the first started entries are all valid.
            started += spawn_disk_tasks(spawn_on_host, hostsinfo[h].name, 1, tids + started, hostsinfo[h].name);
        }
    }
    if (!started) errmsg("P-VUK: couldn't spawn any jobs!");
    snprintf(dirfilename, sizeof dirfilename, "%s", dir.c_str());
    // If some tasks did not start, the result is already 0, but the others still receive the data;
    // job->tasks holds the number started, so only those are waited for.
    last_exstatus = started == wanted ? 1.0 : 0.0;
    job->tasks = started;
    job->hosts = numhosts;
    job->active = 0;
    job->paused = 0;
    job->kind = 0;
    curjob = job;
    if (!prepare_disk_data_in_hosts()) last_exstatus = 0.0;
    erdil();
    // Tasks still running are killed only when the result is 0; after full success they leave by
    // themselves.
    for (int k = 0; k < started; ++k)
        if (pvm_transport->pstat(tids[k]) == 0 && last_exstatus == 0.0) pvm_transport->kill(tids[k]);
    if (last_exstatus == 1.0) spewem("P-VUK: disk data in hosts set");
    else spewem("P-VUK: can't set disk data in some slave(s)");
}
