// Pruning taxa from the trees in memory and from the tag tree.
#pragma once

void pruntaxcom();
// Reshapes the tag tree: flagged internal nodes collapse, flagged terminals go;
// each surviving group keeps its tag, the root its own, other nodes none.
void delnodz_from_tag(const unsigned char* flags);
// After "=": reads a label up to ";" into label and flags the nodes lowest..end-1
// of the tag tree (not the root) whose tag is exactly that label.
void tag_label_flags(unsigned char* flags, int lowest, int end, char* label, int size);
