// Reading data files aside from the data set in memory: the data in memory
// held while other files are read by the ordinary matrix commands and given
// back as they were when the reading fails (or, by the caller, once it is
// done with them), and the scan of a data file's command words that hands
// each to the caller. "dmerge" and "dcomp" read their input files this way.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The data in memory, set aside: every state row that the readers of other
// files change (the data, the tree store and the layers above them, but not
// the shell's own input, output and arena rows, nor the interpreters', nor the
// rows of the blocks the caller names as its own).
class held_data {
public:
    explicit held_data(std::vector<std::string> own_blocks = {}) : own(std::move(own_blocks)) {}
    // The new data are built in the same arena, above a lock on the held ones
    // (the arena cannot grow meanwhile).
    void hold();
    // The arena block itself is set aside and a new one of the given size made
    // for the new data; the system hands its pages over only as they are used.
    void hold_in_new_arena(uint64_t bytes);
    // The same with an arena of 400 MB, or of the present arena's size when
    // more is free in it: room for data files of any size met in practice.
    void hold_in_new_arena();
    // Whatever was built since the hold goes; the held rows (and the held
    // arena) come back as they were. Does nothing when nothing is held.
    void release() noexcept;
    // The same, but the arena block made by hold_in_new_arena is handed to
    // the caller (with its size), not returned to the system: a caller that
    // drops the held data next may make it the arena again (ram_adopt_block)
    // and keep the pages it has used. nullptr when no new arena was made.
    char* release_keeping_arena(uint64_t& size) noexcept;
    bool holding() const { return held; }

private:
    bool keeps(const char* block, const char* name, int life) const;
    void copy_rows();
    void restore_rows() noexcept;
    std::vector<std::string> own;
    std::vector<unsigned char> bytes;
    bool held = false;
    bool new_arena = false;
    int saved_autoset = 0;
};

// The command words of a data file that a reading pass tells apart
// (W_NSTATES: a word the command table takes for "nstates").
enum scan_word { W_XREAD, W_TREAD, W_BLOCKS, W_CCODE, W_COSTS, W_ANCSTATES, W_CNAMES, W_PROCEDURE, W_NSTATES, W_OTHER };

// Drops the data set of the file read before, without the hooks of a data set
// that goes for good (an open tree file is not told).
void drop_file_data();
// Skips the input up to and past the next ';'.
void skip_to_semicolon();
// Opens the file as a command file and reads its command words, handing each
// to act (a "tread" is skipped unless act_on_tread); returns the number of
// words read. act returns true when it ran the command, which read its own
// arguments; a command it does not run is skipped up to its ';', so that
// words in its arguments (a group named "early_xread_taxa") are not taken for
// commands. The data of the previous reading go before each "xread". With
// need_end, a file that ends before its "proc/;" is the error "Unexpected EOF
// reading" NAME "(missing "proc/;" at the end?)".
int scan_file(const std::string& name, const std::function<bool(scan_word)>& act, bool need_end = false,
              bool act_on_tread = false);
// Runs a settings command of a data file through its row of the command
// table; false (nothing run) when it is not available in this version.
bool run_file_command(const char* name);
