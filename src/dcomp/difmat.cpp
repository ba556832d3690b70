#include "dcomp/dcomp.h"
#include "dcomp/fits.h"
void draw_difmat() {}
