// Taxon names as the writers of files write them. A writer that cuts or
// changes names (the NEXUS rows, the cut of "taxname [N", the taxonomy cut)
// could write two taxa under one name, and the file would not read back:
// every writer hands the names it is about to write to one check, which
// refuses the write before anything is written.
#pragma once
#include <functional>
#include <string>
#include <vector>

// One name a writer writes: the text the file gets (unquoted), and the taxon
// it stands for, or -1 - N for the internal node N of a tree.
struct written_name {
    std::string text;
    int taxon;
};

// The names of the taxa a writer writes (those for which written is true, or
// all when it is empty), each made by the writer's own rule.
std::vector<written_name> names_written(const std::function<std::string(int)>& rule,
                                        const std::function<bool(int)>& written = {});

// The error, naming the first two entries (in the order given) that share a
// name as the data hold them and how to rename one; nothing when all differ.
// With as_read, names are compared as this program's matrix, NEXUS, FASTA and
// Newick readers take them (blanks and '+', '-', '/', ';' read as '_'), so
// that a+b and a_b count as one name.
void refuse_repeated_names(const std::vector<written_name>& names, bool as_read);
