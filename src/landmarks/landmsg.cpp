// The landmark block of the parallel mode's data message: the parent packs
// its landmark matrix, the per-landmark values and the settings of "lmark";
// a task unpacks them into data memory, checking every count and index
// against the rest of the message, so that a malformed block is refused
// before anything reads it.
#include "landmarks/landmsg.h"
#include "data/data.h"
#include "landmarks/align.h"
#include "landmarks/landmarks.h"
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include <cstdint>

namespace {

constexpr int SENT_STAGES = 5;   // stages of the staged error margin the message holds

void send_landmark_block()
{
    pk_int(landnc);
    if (!landnc) return;
    pk_int(totlands);
    pk_int(rescale_big);
    pk_doubles(landuserwts, totlands);
    pk_doubles(landusermins, totlands);
    pk_doubles(landuserfactors, totlands);
    pk_bytes(landims, nc);
    pk_int(shrink_frame);
    pk_uints(reinterpret_cast<const uint32_t*>(usambchoice), nc);
    pk_ints(landstartpoint, landnc);
    pk_ints(goestoland, nc + 1);
    pk_int(landcells);
    pk_int(divcells);
    pk_ints(gnumrecs, nc);
    pk_ints(cumrecs, nc);
    pk_int(skip_sankoff_cells);
    pk_int(iterate_landmarks);
    pk_int(maxiters);
    pk_double(itercut);
    pk_int(numsankiters);
    pk_double(sankiters_window);
    pk_double(min_coord_shif);
    pk_int(shake_grid);
    pk_int(use_low_mem_opt);
    pk_int(max_refermat_depth);
    pk_int(max_refermat_iters);
    pk_double(plandsch_errmarg);
    pk_int(sample_configs);
    pk_ints(late_plandsch_errmarg, SENT_STAGES);
    pk_doubles(stage_plandsch_errmarg, SENT_STAGES);
    pk_int(numstages_plandsch_errmarg);
    for (int t = 0; t < nt; ++t)
        for (int j = 0; j < landnc; ++j) {
            const land_config_rec& cell = land_matrix[t][j];
            pk_int(cell.numpoints);
            for (int p = 0; p < cell.numpoints; ++p) {
                pk_double(cell.points[p].x);
                pk_double(cell.points[p].y);
                pk_double(cell.points[p].z);
            }
        }
}

bool finite_number(double v) { return v == v && v < 1e300 && v > -1e300; }

// The block after its count of configurations (count, already read and
// positive); 0 when it does not fit the data of the message.
int receive_landmark_block(msg_in& in, int count)
{
    if (count > nc) return 0;
    int points = in.get_count(count, 1 << 24, "the number of landmarks");
    uint32_t cells = static_cast<uint32_t>(nc + 1);
    landnc = count;
    totlands = points;
    rescale_big = in.get_int() != 0;
    landuserwts = data_array<double>(static_cast<uint64_t>(points));
    landusermins = data_array<double>(static_cast<uint64_t>(points));
    landuserfactors = data_array<double>(static_cast<uint64_t>(points));
    in.get_doubles(landuserwts, points);
    in.get_doubles(landusermins, points);
    in.get_doubles(landuserfactors, points);
    landims = data_array<unsigned char>(cells);
    in.get_bytes(landims, nc);
    shrink_frame = in.get_int() != 0;
    usambchoice = data_array<int>(cells);
    in.get_uints(reinterpret_cast<uint32_t*>(usambchoice), nc);
    landstartpoint = data_array<int>(cells);
    in.get_ints(landstartpoint, count);
    goestoland = data_array<int>(cells);
    in.get_ints(goestoland, nc + 1);
    landcells = in.get_count(2, 1000, "the landmark grid");
    divcells = in.get_count(1, 999, "the landmark grid");
    gnumrecs = data_array<int>(cells);
    cumrecs = data_array<int>(cells);
    in.get_ints(gnumrecs, nc);
    in.get_ints(cumrecs, nc);
    skip_sankoff_cells = in.get_int() != 0;
    iterate_landmarks = in.get_int() != 0;
    maxiters = in.get_count(0, 1 << 30, "the landmark iterations");
    itercut = in.get_double();
    numsankiters = in.get_count(0, 1 << 20, "the landmark refinements");
    sankiters_window = in.get_double();
    min_coord_shif = in.get_double();
    shake_grid = in.get_count(0, 1 << 20, "the landmark shakes");
    use_low_mem_opt = in.get_int() != 0;
    max_refermat_depth = in.get_count(0, 250, "the landmark refinement depth");
    max_refermat_iters = in.get_count(0, 1 << 20, "the landmark refinement rounds");
    plandsch_errmarg = in.get_double();
    sample_configs = in.get_int() != 0;
    in.get_ints(late_plandsch_errmarg, SENT_STAGES);
    in.get_doubles(stage_plandsch_errmarg, SENT_STAGES);
    numstages_plandsch_errmarg = in.get_count(0, SENT_STAGES, "the stages of the landmark margin");
    for (double v : {itercut, sankiters_window, min_coord_shif, plandsch_errmarg})
        if (!finite_number(v) || v < 0) return 0;
    // the configurations: their sizes add up, each character of landmark type has one
    int sum = 0;
    for (int j = 0; j < count; ++j) {
        if (gnumrecs[j] < 1 || cumrecs[j] != sum || landstartpoint[j] != sum) return 0;
        if (landims[j] != 2 && landims[j] != 3) return 0;
        sum += gnumrecs[j];
        if (sum > points) return 0;
    }
    if (sum != points) return 0;
    // each configuration belongs to one character (whose type the character
    // settings, later in the message, must give as landmark)
    int configurations = 0;
    for (int c = 0; c < nc; ++c) {
        int j = goestoland[c];
        if (j < -1 || j >= count) return 0;
        configurations += j >= 0;
    }
    if (configurations != count) return 0;
    goestoland[nc] = -1;
    connectlist = data_array<char>(24000);
    numuserconnexs = 0;
    land_config_rec* row_cells = data_array<land_config_rec>(static_cast<uint64_t>(nt) * static_cast<uint64_t>(count));
    land_xyz* block = data_array<land_xyz>(static_cast<uint64_t>(nt) * static_cast<uint64_t>(points));
    land_matrix = data_array<land_config_rec*>(static_cast<uint64_t>(nt));
    curmax_landchars = count;
    for (int t = 0; t < nt; ++t) {
        land_matrix[t] = row_cells + static_cast<size_t>(t) * count;
        for (int j = 0; j < count; ++j) {
            land_xyz* to = block + static_cast<size_t>(t) * points + cumrecs[j];
            int n = in.get_int();
            if (n != 0 && n != gnumrecs[j]) return 0;
            for (int p = 0; p < n; ++p) {
                to[p].x = in.get_double();
                to[p].y = in.get_double();
                to[p].z = in.get_double();
                if (!finite_number(to[p].x) || !finite_number(to[p].y) || !finite_number(to[p].z)) return 0;
                // below the missing mark only the mark itself: no other x was read
                if (land_missing(to[p]) && to[p].x != LAND_MISSING) return 0;
            }
            // a configuration the parent did not have arrives as missing points
            for (int p = n; p < gnumrecs[j]; ++p) to[p] = {LAND_MISSING, LAND_MISSING, LAND_MISSING};
            land_matrix[t][j] = {to, n};
        }
    }
    initialize_ma_rota();
    return 1;
}

} // namespace

void install_landmark_messages()
{
    send_landata = send_landmark_block;
    receive_landata = receive_landmark_block;
}
