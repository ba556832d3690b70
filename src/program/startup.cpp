// The start of the program: the subsystems' start-up routines in layer order,
// then the program mode by the first command-line word and the command loop.
#include "program/startup.h"
#include "consensus/resample.h"
#include "criteria/selfwt.h"
#include "cscript/cscript.h"
#include "data/data.h"
#include "dcomp/dcomp.h"
#include "landmarks/landmarks.h"
#include "optim/weights.h"
#include "parallel/parallel.h"
#include "script/barplot.h"
#include "script/control.h"
#include "script/iexpr.h"
#include "script/macro.h"
#include "script/plotfile.h"
#include "search/pack/search_state.h"
#include "search/strategy/sectors.h"
#include "search/swap/condense.h"
#include "search/swap/precheck.h"
#include "shell/dispbuf.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/settings.h"
#include "shell/util.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treefile.h"
#include <cstring>
#include <unistd.h>

// Brings the program up, runs it in the mode named by the first command-line word, and closes it
// down. vuk_main resets the state, calls start_subsystems, and then picks a processor-count mode,
// a background mode or an ordinary session. A mode that returns normally and an exit thrown as
// vuk_exit both reach the same closing steps, which finish the output files before the exit status
// is worked out.
void start_subsystems()
{
    data_startup();
    trees_startup();
    optim_startup();
    pack_startup();
    swap_startup();
    condense_startup();
    strategy_startup();
    consensus_startup();
    script_startup();
    control_startup();
    expressions_startup();
    cscript_startup();
    parallel_startup();
    landmarks_startup();
    dcomp_startup();
    criteria_startup();
}

int vuk_main(int argc, char** argv)
{
    reset_all_state();
    start_subsystems();
    // Stored after reset_all_state, so that the reset cannot overwrite them.
    main_argc = argc;
    main_argv = argv;
    int status = 0;
    try {
        // argc can be 0, and argv[0] is then no name, so a fixed one stands in.
        set_dabinname(argc > 0 ? argv[0] : "vuk");
        my_linux_ID = static_cast<int>(getpid());
        const char* mode = argc > 1 ? argv[1] : nullptr;
        // With no word given mode is null and the test is false for every word, which keeps strcmp
        // from being handed a null pointer. The match is exact: abbreviations are not accepted
        // here.
        auto is = [&](const char* w) { return mode && !strcmp(mode, w); };
        if (is("mpi_just_numprocs") || is("just_numprocs")) {
            pvm_handle_totcpus();
        } else if (is("bground") || is("slaveproc") || is("mpi_slaveproc") || is("slavesettingdata") ||
                   is("mpi_slavesettingdata")) {
            inbground = 1;
            if (is("slaveproc")) iamslave = 1;
            if (is("slavesettingdata") || is("mpi_slavesettingdata")) set_disk_data_here();
        } else if (mode) {
            linset_screen_size();
            fputs("\nKELM (Kelmoran)\n\n\r", stderr);
        } else {
            linset_screen_size();
            versioncom();
        }
        timeset(&progstartime);
        if (!iamslave) catch_stop_signals();
        initialize_winbufsiz(200);
        vukpivot(nullptr);
        set_parallel_return();
        end_parallel_session();
    } catch (vuk_exit& e) {
        // The exit is turned into a status instead of leaving the function, so the closing steps
        // below still run.
        status = e.status;
    }
    // files still open at the end of the input are finished, as "quit" does;
    // one that cannot be written is said and makes the status an error
    close_tags_as_svg();
    quit_treefile();
    finish_plot_file();
    finish_barplot_file();
    fbuf_flush();
    close_log_at_end();
    close_vuk_console();
    repeat_lost_output();
    return run_exit_status(status);
}
