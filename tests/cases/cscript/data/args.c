#!/usr/bin/env this-line-reads-as-blank
/* the words of main: the script name first, then the arguments */
int main(int argc, char **argv)
{
    int i;
    for (i = 0; i < argc; i++) vukprintf("%d:%s ", i, argv[i]);
    vukprintf("\n");
    return 3;
}
