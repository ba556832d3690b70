// Landmark data and their worker threads as the shell sees them.
#pragma once
#include "data/data_state.h"
#include <cstdint>
#include <cstdio>

void landmarks_startup();
void clear_landmark_input();
int read_landchars(int first, int dimension, int taxon, int taxa_read);
void reset_land_matrix();
void erase_landmatrix();
void display_block_of_landmarks(int first, int end, int form, const uint16_t* characters, const signed char* taxa,
                                const signed char* points);
void set_late_plandsch_errmarg();
void calculate_curlanderror(int report, int flag);
void check_tps_export();                // refuses a TPS export before its file is opened
void save_a_tps_file(FILE* file);       // closes the file itself before any error

double optlandconfig(const short* tree, int c);
void landpack();
int is_land_branch_sup(int node, int anc);
