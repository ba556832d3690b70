// "usminmax !": the minimum steps of every active step-matrix character
// estimated by a quick search with that character alone (taxa with the same
// cell as an earlier one left out), stored as its user minimum. The trees in
// memory, the settings, and the activity of taxa and characters are as they
// were afterwards.
#include "search/strategy/sankmin_search.h"
#include "data/data.h"
#include "data/usermin.h"
#include "optim/collapse.h"
#include "search/pack/search_state.h"
#include "search/strategy/mult.h"
#include "search/swap/collapsers.h"
#include "search/swap/precheck.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "trees/treebuf.h"
#include <cstring>
#include <vector>

namespace {

// The trees in memory with their group words, set aside while the searches run.
struct trees_aside {
    int count = 0;
    // Tree t occupies nodz consecutive shorts starting at t * nodz, so with nodz 10 tree 3 begins
    // at entry 30. The group words use treegroupcells as their stride in the same way.
    std::vector<short> rows;
    std::vector<uint32_t> groups;

    void take()
    {
        count = trees_in_mem;
        rows.resize(static_cast<size_t>(count) * nodz);
        for (int t = 0; t < count; ++t) memcpy(&rows[static_cast<size_t>(t) * nodz], mem_tree[t], sizeof(short) * nodz);
        if (treegroup) {
            groups.resize(static_cast<size_t>(count) * treegroupcells);
            for (int t = 0; t < count; ++t)
                memcpy(&groups[static_cast<size_t>(t) * treegroupcells], treegroup_of(t), sizeof(uint32_t) * treegroupcells);
        }
        // Only the count is cleared. The rows in mem_tree stay allocated and are overwritten by
        // the searches, which is why they were copied first.
        trees_in_mem = 0;
    }

    // Relies on nodz, treegroupcells and the presence of treegroup being as they were in take(),
    // because the copies are addressed with the same strides.
    void give()
    {
        for (int t = 0; t < count; ++t) {
            memcpy(mem_tree[t], &rows[static_cast<size_t>(t) * nodz], sizeof(short) * nodz);
            if (treegroup)
                memcpy(treegroup_of(t), &groups[static_cast<size_t>(t) * treegroupcells], sizeof(uint32_t) * treegroupcells);
        }
        trees_in_mem = count;
    }
};

// Among the active taxa other than the outgroup, a taxon whose cell repeats an
// earlier one is left out; at least four such taxa stay.
void drop_repeated_cells(int c)
{
    int kept = 0;
    int first_dropped = -1;
    for (int t = 0; t < nt; ++t) {
        if (!taxact[t] || t == outgroup) continue;
        uint32_t cell = cellof(t, c);
        bool repeated = false;
        // Dropped taxa are already inactive here, so each cell is compared with kept ones only:
        // cells 1, 1, 2, 1 keep the first and third taxon. A MISSING cell never counts as a
        // repeat, and matching the outgroup alone does not drop a taxon.
        for (int u = 0; u < t && !repeated; ++u)
            repeated = u != outgroup && taxact[u] && cell != MISSING && cellof(u, c) == cell;
        if (repeated) {
            taxact[t] = 0;
            if (first_dropped < 0) first_dropped = t;
        } else
            ++kept;
    }
    if (kept < 4 && first_dropped >= 0) taxact[first_dropped] = 1;
}

// Leaves taxact reduced; the caller puts it back after each call.
int search_one(int c, const command_rec& mult_row)
{
    drop_repeated_cells(c);
    wipetag(&schtag);
    trees_in_mem = 0;
    precheck(mult_row, '1');
    {
        keep_setting<int> quiet_repetition(jaking, 1);
        auto_local_parser("1=ho1 tbr ; ");
        multcom();
        closetmpproc();
    }
    // Adding 0.5 before the cast rounds to the nearest integer, so 6.9999 gives 7 and not 6. When
    // the search leaves no tree, the minimum falls back to 1.
    int score = trees_in_mem ? static_cast<int>(schoptimize(mem_tree[0], sch_score) + 0.5) : 1;
    end_of_search();
    return score;
}

int search_minima()
{
    // Both requirements are tested before any setting, tree or character is touched, so a refusal
    // has nothing to undo.
    if (maxtrees < 5) errmsg("To set Sankoff minima with searches must set maxtrees to 5 or more");
    int row = find_command("mult");
    if (row < 0 || cmdtable[row].handler != multcom) errmsg("Cannot search for minima without the command \"mult\"");
    const command_rec* mult_row = &cmdtable[row];
    // Copied before report_status is zeroed below, so that the progress display can run under the
    // user's own value.
    unsigned char saved_report = report_status;
    keep_setting<unsigned char> quiet(silent, 7);
    keep_setting<unsigned char> weighting(dozolf, 0);
    keep_setting<unsigned char> no_break(breakable, 0);
    keep_setting<int> no_groups(autotreegroups, 0);
    keep_setting<unsigned char> no_reports(report_status, 0);
    collect_and_reset_mult_options(1);
    trees_aside aside;
    aside.take();
    // Snapshots of the activity of taxa and characters. Both arrays are rewritten in the loop, so
    // later decisions read these copies.
    std::vector<unsigned char> taxa(taxact, taxact + nt);
    std::vector<unsigned char> active(static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c) active[static_cast<size_t>(c)] = charcodes[c].active;
    wipetag(&opttag);
    wipetag(&schtag);
    collapse_rule rule = current_collapsing_rule();
    if (rule != collapse_none) reset_collapsers(collapse_none);
    set_collapse_level();
    // Shared by the normal and the exception path. The usermin values are not put back, since they
    // are the result.
    auto restore = [&] {
        memcpy(taxact, taxa.data(), static_cast<size_t>(nt));
        for (int c = 0; c < nc; ++c) charcodes[c].active = active[static_cast<size_t>(c)];
        wipetag(&schtag);
        wipetag(&opttag);
        aside.give();
        collect_and_reset_mult_options(0);
        if (rule != collapse_none) reset_collapsers(rule);
        set_collapse_level();
        defined_ref = 0;
    };
    int done = 0, total = 0;
    for (int c = 0; c < nc; ++c) total += charcodes[c].sankoff && active[static_cast<size_t>(c)];
    try {
        for (int c = 0; c < nc; ++c) charcodes[c].active = 0;
        for (int c = 0; c < nc; ++c) {
            if (!charcodes[c].sankoff || !active[static_cast<size_t>(c)]) continue;
            // Replaces any earlier user minimum, so that it does not carry over into the search
            // that determines the new one.
            charcodes[c].usermin = 1;
            charcodes[c].active = 1;
            charcodes[c].recompute = 1;
            ccodetag = 0;
            set_charcodes();
            {
                // Silence is lifted for the progress line alone; the block closes before the
                // search starts, so its own output stays suppressed.
                keep_setting<unsigned char> loud(silent, 0);
                keep_setting<unsigned char> shown(report_status, saved_report);
                dildit(++done, total, "Checking");
            }
            charcodes[c].usermin = search_one(c, *mult_row);
            // The next character has different repeated cells, so it must start from the full set
            // of active taxa.
            memcpy(taxact, taxa.data(), static_cast<size_t>(nt));
            charcodes[c].steps = 1;
            // Switched off again so that the next search scores its own character alone.
            charcodes[c].active = 0;
        }
    } catch (...) {
        restore();
        throw;
    }
    {
        keep_setting<unsigned char> shown(report_status, saved_report);
        erdil();
    }
    restore();
    // The loop left the character codes set up for a single character. With the activity flags
    // restored, every character is marked and the codes are set once more.
    for (int c = 0; c < nc; ++c) charcodes[c].recompute = 1;
    ccodetag = 0;
    set_charcodes();
    return total;
}

void estimate_minima()
{
    // The message comes after search_minima has returned, when its temporary silence has ended.
    int total = search_minima();
    myp("Calculated minimum steps for %i Sankoff characters\n", total);
}

}  // namespace

void sankmin_search_startup() { autosearch_all_sank_minima = estimate_minima; }
