// "barplot": bar plots of script arrays and heat maps of two-dimensional
// arrays, written into an SVG file over repeated calls (open, plot, legends,
// divisions, close).
#pragma once

void barplotcom();
// At the end of the program: an open bar-plot file is finished, not left cut;
// one that cannot be written is lost output (shell/errors.h).
void finish_barplot_file();
