// Sectorial searches: recursion state restored by the error clean-up.
#pragma once

inline int ss_recurse_level = 0;          // depth of a recursive sectorial search
inline int use_user_ss_insts = 0;         // user commands run inside sectors
inline int slave_running_a_sector = 0;     // a slave works on reduced sector data

void reset_pre_recurse_status();
void prepare_ss_recursive_mem();
void initialize_autoset();
void ban_commands_from_ss_recursion();
void debuf_reduced_data(int mode);
void wipe_xmulttag();
