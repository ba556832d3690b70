// Landmark hooks; no landmark data or threads exist yet.
#include "landmarks/landmarks.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/strategy/bbreak.h"
#include "shell/errors.h"
#include "shell/hooks.h"

void clear_landmark_input() {}
static void kill_landmark_threads() {}
void set_late_plandsch_errmarg() {}
void calculate_curlanderror(int, int) {}

// Landmark characters cannot be read yet; scoring them is refused.
double optlandconfig(const short*, int) { errmsg("Landmark optimization is not available in this version"); }
void landpack() {}
int is_land_branch_sup(int, int) { return 0; }
int read_landchars(int, int, int, int) { errmsg("Landmark data are not available in this version"); }
void reset_land_matrix() {}
void erase_landmatrix() {}
void display_block_of_landmarks(int, int, int, const uint16_t*, const signed char*, const signed char*) {}

// Landmark configurations cannot exist yet, so a TPS export is refused before
// "export" opens (and would truncate) its file.
void check_tps_export() { errmsg("Landmark configurations cannot be exported in this version"); }

void save_a_tps_file(FILE* file)
{
    fclose(file);
    errmsg("Landmark configurations cannot be exported in this version");
}

void landmarks_startup()
{
    kill_all_threads = kill_landmark_threads;
    add_hook(on_error, clear_landmark_input);
    read_landmarks = read_landchars;
    reset_landmarks = reset_land_matrix;
    erase_landmarks = erase_landmatrix;
    show_landmarks = display_block_of_landmarks;
    check_landmark_export = check_tps_export;
    export_landmarks = save_a_tps_file;
    landmark_length = optlandconfig;
    pack_landmarks = landpack;
    landmark_branch_supported = is_land_branch_sup;
    landmark_margin_restart = set_late_plandsch_errmarg;
    landmark_margin_measure = calculate_curlanderror;
}
