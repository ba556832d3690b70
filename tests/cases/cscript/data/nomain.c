/* Defines a single function returning 1 and has no main. */
int f(void) { return 1; }
