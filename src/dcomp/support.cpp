// Support differences between the two data sets.
#include "dcomp/dcomp.h"
#include "dcomp/fits.h"

void evaluate_bremers() {}
