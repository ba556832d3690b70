// Start-up of the landmark subsystem: the hooks through which the lower layers
// reach landmark data (reading, writing, packing, scoring, error recovery),
// and the writers of the matrix and of point lists.
#include "landmarks/landmarks.h"
#include "landmarks/landexpr.h"
#include "landmarks/landmsg.h"
#include "landmarks/landquery.h"
#include "landmarks/landthreads.h"
#include "landmarks/landuser.h"
#include "landmarks/schland.h"
#include "data/cnames.h"
#include "data/data.h"
#include "data/groupcmds.h"
#include "optim/weights.h"
#include "search/strategy/bbreak.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/tokens.h"



static int points_of_configuration(int c) { return is_configuration(c) ? gnumrecs[goestoland[c]] : 0; }

static int dimension_of_configuration(int c) { return is_configuration(c) ? landims[goestoland[c]] : 0; }

// Points of user weight 0 are left out of active-only saves: a configuration
// whose points all have it is not counted.
static bool configuration_weightless(int c)
{
    if (!goestoland || goestoland[c] < 0 || !landuserwts) return false;
    int j = goestoland[c];
    for (int p = 0; p < gnumrecs[j]; ++p)
        if (landuserwts[landstartpoint[j] + p] != 0.0) return false;
    return true;
}

// The writer's point lists: '<' after a scope of characters, the points of
// the configurations it selected, up to '>'.
static signed char* points_selected(const scope_flags_rec* chars, signed char* points, bool list)
{
    if (!landnc || !landuserwts) errmsg("No landmark characters in matrix");
    if (!points) points = static_cast<signed char*>(zloram(static_cast<uint32_t>(totlands > 0 ? totlands : 1)));
    int most = 0;
    for (int c = 0; c < nc; ++c)
        if (chars[c] > 0 && goestoland[c] >= 0 && gnumrecs[goestoland[c]] > most) most = gnumrecs[goestoland[c]];
    scope_flags_rec* picked = static_cast<scope_flags_rec*>(zloram(static_cast<uint32_t>(most > 0 ? most : 1)));
    if (list) {
        read_scope(picked, 0, most, "point", named_single_landlist(chars));
        if (gtnb() != '>') errmsg("List of landmarks must end with \">\"");
    } else {
        for (int p = 0; p < most; ++p) picked[p] = 1;
    }
    for (int c = 0; c < nc; ++c) {
        if (chars[c] <= 0 || goestoland[c] < 0) continue;
        int j = goestoland[c];
        for (int p = 0; p < gnumrecs[j]; ++p)
            if (picked[p] > 0) points[landstartpoint[j] + p] = 1;
    }
    return points;
}

void landmarks_startup()
{
    kill_all_threads = kill_land_threads;
    add_hook(on_error, clear_landmark_input);
    read_landmarks = read_landchars;
    reset_landmarks = reset_land_matrix;
    erase_landmarks = erase_landmatrix;
    show_landmarks = display_block_of_landmarks;
    landmark_weightless = configuration_weightless;
    select_landmark_points = points_selected;
    landmark_dimension = dimension_of_configuration;
    landmark_points = points_of_configuration;
    check_landmark_export = check_tps_export;
    export_landmarks = save_a_tps_file;
    landmark_length = optlandconfig;
    landmark_minimum = return_one_land_min;
    landmark_length_minimum = return_one_land_min_scaled;
    landmark_maximum = return_one_land_max;
    pack_landmarks = landpack;
    landmark_branch_supported = is_land_branch_sup;
    landmark_point_moves = is_land_point_an_apo;
    landmark_branch_length = brlen_4_lands;
    landmark_collapse_cost = landcost_of_loosing_branch;
    landmark_keep_lengths = keep_landmark_lengths;
    landmark_taxa_changed = [] {
        if (did_searched_minima) all_land_minima_to_redo(0);
    };
    landmark_margin_restart = set_late_plandsch_errmarg;
    install_land_search();
    install_landmark_messages();
    landmark_expressions();
    landmark_margin_measure = calculate_curlanderror;
}
