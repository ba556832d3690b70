// The substitutions of the scripting reader: a variable in quotes becomes its
// value as text, a "$" word a string, "%" with a number an argument of the
// current command file, "#" with a loop number or name the loop's value.
#pragma once

int substitute(int c);                    // the character to deliver for c (see reader_substitute)
void subst_startup();                     // plugs substitute into the reader
