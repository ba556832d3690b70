// "xcomp": steps or fit of each character on chosen trees against a reference tree.
#pragma once

void xcompcom();
void placeinxgrp(int c, int on, unsigned mask);
// ref_steps and ref_fit of every character on tree (the optimization memory
// is released afterwards).
void xcomp_reference(const short* tree);
