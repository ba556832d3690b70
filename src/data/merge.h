// "dmerge": merging data files, converting TPS files, fusing characters.
#pragma once
#include <string>

void xmergecom();

// The blocks of a merged data file (dmerge, and the combined file of dcomp),
// built file by file from the data in memory:
struct merged_blocks {
    std::string starts;                   // the first character of each block
    int count = 0;
    int next_name = 1;                    // the number of the next block named
    // The blocks of the data in memory, their characters numbered from
    // first_char (data of no characters have none).
    void add(int first_char);
    // The "blocks" command and the start of "cnames", for a matrix written
    // in matrix_blocks blocks: false when no block can be named (one block in
    // all, of several blocks of the matrix, joined into the unnamed single
    // block). One block written as one block of the matrix keeps its name
    // with no "blocks" command, which would make it the unnamed single block.
    bool write(int matrix_blocks) const;
    // The names of the blocks of the data in memory, after file.
    void name(const char* file);
};
