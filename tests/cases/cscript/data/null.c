/* Prints its message first, then stores 1 through a NULL pointer. */
int main()
{
    int *p = NULL;
    vukprintf("writing through a null pointer\n");
    *p = 1;
    return 0;
}
