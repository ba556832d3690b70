// Start-up only: the program modes and the subsystems' start-up routines live
// in program/startup.cpp, the command loop in the shell.
#include "program/startup.h"

int main(int argc, char** argv) { return vuk_main(argc, argv); }
