/* The divisor comes from a call that returns 0, not from a literal. */
int zero(void) { return 0; }
int main() { vukprintf("%d\n", 10 / zero()); return 0; }
