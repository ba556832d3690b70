/* Passes one ten-byte allocation to free twice, with p unchanged between. */
int main()
{
    char *p = malloc(10);
    free(p);
    free(p);
    return 0;
}
