// Start-up only: the program mode and the command loop live in the shell.
#include "shell/loop.h"

int main(int argc, char** argv) { return vuk_main(argc, argv); }
