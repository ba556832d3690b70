// The backwards jackknife ("resample sibyl"): how stable the groups of the
// trees in memory are when characters are deleted at random, and "lastsibyl".
#pragma once

// With which 0, reads the options that follow "resample sibyl" and runs the
// replications; with 1 to 10, returns entry which - 1 of the averages of the
// last run (supported, compatible, their normalized forms, the two distortion
// coefficients, wrong, wrong and incompatible, missed, missed and incompatible).
double sibylcom(int which);
// "lastsibyl [N]": the average N (0 to 9) of the last run.
double macro_lastsibyl(int index);
