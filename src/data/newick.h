// Newick tree files: the reader entered from "procedure [".
#pragma once

void read_newick_trees();
