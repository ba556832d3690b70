/* Hands free an address eight bytes inside a local array. */
int main()
{
    char buf[64];
    free(buf + 8);
    return 0;
}
