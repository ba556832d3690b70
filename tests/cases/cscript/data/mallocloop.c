/* never frees: the run ends with an error once its memory is used up */
int main() { for (;;) malloc(64 << 20); return 0; }
