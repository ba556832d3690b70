// "nstates": how the next matrix and typed states are read (number of
// states, cell width, data type, gaps), how minima of polymorphic characters
// are found, the display scale of continuous characters, and the changes of
// the stored data it offers: conversion of types, dropping of uninformative
// states and the transforms of continuous characters. Also the text of a
// character and of a cell in reports.
#pragma once

void nstatescom();
// "nstates" in a data file that another command reads ("dmerge"): only the
// forms that say how a matrix is read (a number of states, "num", "dna",
// "prot", "cont", "gaps", "nogaps", and the '/' forms) act; false, with the
// rest of the command left unread, for any other form.
bool nstates_for_reading();
void compress_states();
void standardize_continuous();
void log_standardize_continuous();
void fix_continuous_scale();
void shift_scale_continuous_characters();
void writechar(int c);
void writestates(int c, int t);
