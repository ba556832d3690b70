// The start of the program: every subsystem's start-up routine, and the
// program modes chosen by the first command-line word.
#pragma once

// Runs the start-up routine of every subsystem, from the bottom layer up: each
// lends the lower layers its services and adds its part to the hook tables
// (shell/hooks.h, shell/errors.h). Once at start; running it again (the
// unit-test set-up does) changes nothing.
void start_subsystems();

int vuk_main(int argc, char** argv);      // the whole program; returns the exit status
