// The command table: every command of every subsystem, one row each, in the
// order that settles abbreviations (a typed word selects the first row whose
// name it begins). A row holds the word, the handler, the flags the command
// loops check before the handler runs, the error given when the command needs
// data and none are loaded, the help topics and the help text. Rows whose
// handler is null answer that the command is not available in this version.
// Adding a command is one row here plus its handler.
#include "shell/commands.h"
#include "cscript/cscript.h"
#include "consensus/bremer.h"
#include "consensus/compare.h"
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "consensus/qnelsen.h"
#include "consensus/resampling.h"
#include "consensus/sprdiff.h"
#include "consensus/pcr.h"
#include "consensus/shpcomp.h"
#include "consensus/matchtax.h"
#include "consensus/strict.h"
#include "criteria/kleex.h"
#include "criteria/lik.h"
#include "criteria/likset.h"
#include "data/activity.h"
#include "dcomp/dcomp.h"
#include "data/blocks.h"
#include "data/ccode.h"
#include "data/cnames.h"
#include "data/costs.h"
#include "data/data.h"
#include "trees/export.h"
#include "data/groupcmds.h"
#include "data/merge.h"
#include "data/nstates.h"
#include "data/rcompl.h"
#include "data/permute.h"
#include "data/reader.h"
#include "data/usermin.h"
#include "criteria/selfwt_state.h"
#include "landmarks/align.h"
#include "landmarks/landmarks.h"
#include "optim/best.h"
#include "optim/collapse.h"
#include "optim/map.h"
#include "optim/charinfo.h"
#include "optim/change.h"
#include "optim/recons.h"
#include "optim/blength.h"
#include "optim/scores.h"
#include "optim/sorttrees.h"
#include "optim/tgroup.h"
#include "optim/xzolf.h"
#include "optim/zolf.h"
#include "parallel/parallel.h"
#include "script/barplot.h"
#include "script/combine.h"
#include "landmarks/lmbox.h"
#include "script/conditions.h"
#include "script/forfiles.h"
#include "script/hifile.h"
#include "script/iterrecs.h"
#include "script/jumps.h"
#include "script/loops.h"
#include "script/runctl.h"
#include "script/travtree.h"
#include "script/macro.h"
#include "script/maketable.h"
#include "script/set.h"
#include "script/swaploops.h"
#include "script/varlist.h"
#include "script/vars.h"
#include "search/pack/status.h"
#include "consensus/mixtrees.h"
#include "consensus/pruned.h"
#include "consensus/prunmajor.h"
#include "search/swap/chkmoves.h"
#include "trees/shrink.h"
#include "optim/xcomp.h"
#include "trees/edit.h"
#include "search/swap/condense.h"
#include "search/swap/ienum.h"
#include "search/strategy/rebuild.h"
#include "search/swap/randtrees.h"
#include "search/strategy/bbreak.h"
#include "search/strategy/drift.h"
#include "search/strategy/hybrid.h"
#include "search/strategy/mult.h"
#include "search/strategy/pfijo.h"
#include "search/strategy/ratchet.h"
#include "search/strategy/sectors.h"
#include "search/strategy/tfuse.h"
#include "search/strategy/xmult.h"
#include "search/swap/collapsers.h"
#include "search/swap/precheck.h"
#include "shell/arena.h"
#include "shell/cmdfiles.h"
#include "shell/dispbuf.h"
#include "shell/help.h"
#include "shell/loop.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/settings.h"
#include "shell/tables.h"
#include "shell/util.h"
#include "trees/dups.h"
#include "trees/mrp.h"
#include "trees/choose.h"
#include "trees/compact.h"
#include "trees/constraints.h"
#include "trees/diagram.h"
#include "trees/plotcmds.h"
#include "trees/prune.h"
#include "trees/reroot.h"
#include "trees/tags.h"
#include "trees/taxonomy.h"
#include "trees/treebuf.h"
#include "trees/treefile.h"
#include "trees/treeread.h"

// Pairs typed words with handlers; data only, so its order is behavior. "p" selects procedure,
// which stands before pause, and "qu" selects quote, so quit needs "qui". Moving a row can change
// what existing scripts run. The array has room for NUM_COMMANDS rows plus the closing row of
// nulls, so adding a row means raising that constant, and the row numbers in the comments shift
// after it. Row 155 is a heading that parts the scripting commands from the rest; its name starts
// with a line break. Adjacent help strings join into one text, so a comma between them would break
// the row.
const command_rec cmdtable[NUM_COMMANDS + 1] = {
    {"absincl", absinclcom, 0, nullptr,  // 0
     TOPIC_INPUT | TOPIC_SETTINGS,
     "=     taxa missing from trees read with \"tread\" are\n"
     "      placed at the base of the tree\n"
     "-     taxa missing from trees read are excluded from tree\n"
     "/     toggle the previous option\n"
     ";     report setting\n"},
    {"agroup", agroupcom, 0, "Must read data before defining group",  // 1
     TOPIC_INPUT | TOPIC_SETTINGS,
     "=N (name) T   define taxon group N (0-31) as taxa T; name\n"
     "              (in parentheses) is optional\n"
     ">N T          add taxa T to group N\n"
     "<N T          remove taxa T from group N\n"
     "              T can be numbers or names, ranges (with\n"
     "              /Z, every Z-th), [groups] (taxa in all of\n"
     "              them), {groups} (taxa in any of them), *R\n"
     "              (R taxa at random), or @T N (taxa below\n"
     "              node N of tree T)\n"
     ";             report taxon groups\n"
     "*             save taxon groups as a command\n"
     "!             save taxon groups, active taxa only\n"
     "-G            undefine groups G (numbers or names)\n"},
    {"alltrees", alltreescom, 0, "Must read data before generating trees",  // 2, alltreescom
     TOPIC_VARIOUS | TOPIC_TREES,
     "  ;   generate all binary trees for the active taxa.\n"
     "  &   generate all trees (binary and non-binary).\n"
     "  *   generate all distinct (rooted) tree shapes.\n"},
    {"ancstates", ancstatescom, CMD_DATA_BLOCK, "Must read data before setting ancestral states",  // 3
     TOPIC_SETTINGS | TOPIC_CHARACTERS,
     "C     fix state at root for characters C (taken from\n"
     "      the first taxon); characters preceded by \"-\" lose\n"
     "      it (e.g. \"- 3 5\")\n"
     ";     list characters with fixed root states (as a\n"
     "      command)\n"
     "-     list them, active characters only (renumbered)\n"},
    {"apo", apocom, CMD_TIMED, nullptr,  // 4
     TOPIC_MAPPING | TOPIC_DIAGNOSIS | TOPIC_CHARACTERS,
     "N     plot synapomorphies for tree(s) N\n"
     "[N    plot synapomorphies common to tree(s) N.\n"
     "-     list instead of plotting on tree\n"
     "[-N/L list synapomorphies common to tree(s) N, node(s) L\n"
     "]N    list synapomorphies common to tree(s) N, on tree\n"
     ">N    list synapomorphies common to tree(s) N, as well\n"
     "      as their apomorphic states (\"(W)\" after \">\" sets\n"
     "      the width of columns)\n"
     "!C N  for landmark configuration C, plot the individual\n"
     "      landmarks that move in tree(s) N\n"},
    {"bbreak", bbreakcom, CMD_TIMED | CMD_SEARCH, nullptr,  // 5
     TOPIC_SEARCHING,
     ";             swap trees in memory with current settings\n"
     "=opts         set options (below) and swap\n"
     ":opts         set options without swapping (\":;\" shows\n"
     "              settings)\n"
     "spr           swap with SPR\n"
     "tbr           swap with TBR\n"
     "mulpars       keep multiple trees (\"nomulpars\", one tree\n"
     "              per tree swapped)\n"
     "fillonly      stop when memory is full (\"nofillonly\")\n"
     "preproc       first make clippings expected to improve\n"
     "              most (\"nopreproc\")\n"
     "safe          safe (slower) unclipping (\"nosafe\")\n"
     "skipspr       no SPR before TBR when keeping one tree\n"
     "              (\"noskipspr\")\n"
     "xbits         use 64 bits when possible (\"noxbits\")\n"
     "stratswap     with landmarks, restart staged error\n"
     "              margin for first tree (\"nostratswap\")\n"
     "limit N       limit TBR moves to N nodes away\n"
     "nolimit       no limit for TBR moves\n"
     "randclip      clip subtrees in random order (\"norandclip\")\n"
     "inters N      node-clusters use union and intersection\n"
     "              filters (N=2, reordering characters);\n"
     "              \"nointers\" turns off (change only with \":\")\n"
     "clustersize N use node-clusters of N nodes (3-100; change\n"
     "              only with \":\")\n"},
    {"beep", beepcom, 0, nullptr,  // 6
     TOPIC_SETTINGS,
     "=     beep on errors and warnings\n"
     "-     no beep\n"
     "/     toggle beeping\n"},
    {"best", bestcom, CMD_TIMED, nullptr,  // 7, bestcom
     TOPIC_DIAGNOSIS | TOPIC_VARIOUS | TOPIC_TREES,
     "N     keep trees up to N units worse than best score\n"
     "      (default 0), discarding duplicates\n"
     "-N    keep trees of score N or more\n"
     "*     collapse trees (for good) before comparing\n"
     "[     keep only trees that fulfill constraints\n"
     "]     keep only trees that violate constraints\n"},
    {"bground", bgroundcom, CMD_CHAINS, nullptr,  // 8
     TOPIC_VARIOUS,
     "run in background, without screen output: must be the\n"
     "first word on the command line, followed by the commands\n"
     "to run (arguments); further commands are taken from file\n"
     "\"execute_vuk_N\" (N = process number)\n"},
    {"blength", blengthcom, CMD_TIMED, nullptr,  // 9
     TOPIC_DIAGNOSIS | TOPIC_COMPARE | TOPIC_TREES,
     "L     show minimum length of each branch of trees L\n"
     "      (default: all)\n"
     "*L    show branch lengths on tree diagrams\n"
     "/L    show cost of collapsing each branch under implied\n"
     "      weighting (with \"*\", on tree diagrams)\n"
     ">L/C  show max. increase of continuous characters C\n"
     "      along each branch (also \"[\")\n"
     "<L/C  show max. decrease of continuous characters C\n"
     "      along each branch (also \"]\")\n"},
    {"blocks", blockscom, CMD_NOT_RESAMPLING | CMD_DATA_BLOCK | CMD_NOT_IN_SECTORS, "Must read data before having blocks",  // 10
     TOPIC_INPUT | TOPIC_SETTINGS,
     "N M ...   define data blocks, starting at characters 0,\n"
     "          N, M, ...\n"
     "=B        activate only characters in blocks B (numbers,\n"
     "          ranges or names; 0 is all); taxa without data\n"
     "          in the active characters are deactivated\n"
     "=&B       as previous, activating only taxa that have\n"
     "          data in each of blocks B\n"
     "*         save blocks as a command\n"
     ";         list blocks\n"},
    {"break", breakcom, 0, nullptr,  // 11
     TOPIC_SETTINGS,
     "=          allow interrupting with ESC\n"
     "-          do not allow interrupting\n"
     "/          toggle previous option\n"
     "/text;     on ESC, show text and ask for confirmation\n"
     "           (\"break /;\" removes it)\n"},
    {"bsupport", bsupportcom, CMD_TIMED, nullptr,  // 12
     TOPIC_SEARCHING | TOPIC_DIAGNOSIS | TOPIC_SUPPORTS,
     "L/X        Bremer supports from trees L (default: all;\n"
     "           suboptimal trees), excluding taxa X\n"
     "!N L/X     estimate supports of tree N by TBR-swapping\n"
     "           trees L (\"!!\", keep all groups; \"!+\", add\n"
     "           score difference of each tree swapped)\n"
     "=N         collapse groups with support below N\n"
     "*          save tree with supports as a tree in memory\n"
     "[          relative supports\n"
     "]          relative supports, using only trees within\n"
     "           the absolute support of each group\n"
     "&X*F       combined supports (X probability, F factor;\n"
     "           \"|\", alternative calculation)\n"
     ":T/P       set suboptimal automatically from collapsing\n"
     "           costs of tree T (see \"subopt\")\n"},
    {"ccode", ccodecom, CMD_NOT_RESAMPLING | CMD_DATA_BLOCK, "Must read data before changing character settings",  // 13
     TOPIC_SETTINGS | TOPIC_CHARACTERS | TOPIC_WEIGHTS,
     "+     make following characters additive\n"
     "-     make following characters nonadditive\n"
     "(     make following characters Sankoff (step-matrix)\n"
     ")     make following characters non-Sankoff\n"
     "[     activate following characters\n"
     "]     deactivate following characters\n"
     "/N    give weight N (1-1000) to following characters\n"
     "=N    give N extra (internal) steps (max. 100) to\n"
     "      following characters (for implied weighting)\n"
     "*     reset previous options\n"
     "@B    number following characters from start of block B\n"
     "      (number or name)\n"
     "{G}   apply options to characters in groups G\n"
     "!     restore codes stored with \"ckeep\" (or with data)\n"
     ";     show codes of all characters (as a command)\n"
     "      Options apply to all characters listed after them\n"
     "      (numbers, ranges or names); options without\n"
     "      characters show which characters have them.\n"},
    {"cdir", cdircom, 0, nullptr,  // 14
     TOPIC_VARIOUS,
     "dir   change working directory to dir\n"
     ";     show working directory\n"},
    {"change", transcom, CMD_TIMED, nullptr,  // 15
     TOPIC_MAPPING | TOPIC_DIAGNOSIS | TOPIC_CHARACTERS,
     "L/N/X Y ;   report min-max. changes from state(s) X to state(s) Y\n"
     "[ L/N/X Y   same, but displays min/max. changes tree by tree\n"
     "] L/N/X Y   same, but displays results character by character\n"
     "            (states X and Y can be symbols, state names,\n"
     "            [lists], or ? for any)\n"},
    {"chkmoves", chkmovescom, CMD_TIMED | CMD_DATA_PER_FORM, "Must read data before checking moves",  // 16, chkmovescom
     TOPIC_DIAGNOSIS | TOPIC_COMPARE | TOPIC_CONSENSUS | TOPIC_TREES,
     "L      for trees L (default: all), list nodes that can be\n"
     "       moved with TBR without making tree worse, sorted\n"
     "       by number of moves\n"
     "[      sort by max. distance of moves\n"
     "&      sort by depth of rerooting\n"
     "*      show values on tree diagram instead of list\n"
     "/N     list nodes with value N or more (default: 1)\n"
     "\\N     list nodes with the N largest values\n"
     ">G     add taxa of listed nodes to taxon group G\n"
     "<G     remove taxa of listed nodes from taxon group G\n"
     "=var   store values in array var (one tree only)\n"},
    {"chomo", chomocom, CMD_TIMED, nullptr,  // 17
     TOPIC_DIAGNOSIS | TOPIC_CHARACTERS,
     "L     show homoplasy (extra steps) of each character on\n"
     "      trees L (default: all)\n"
     "!     treat polytomies as soft\n"},
    {"ckeep", ckeepcom, 0, "Must read data before storing ccode",  // 18
     TOPIC_SETTINGS | TOPIC_CHARACTERS,
     "store current character codes (weights, activity,\n"
     "additivity, step-matrices), to restore with \"ccode !\"\n"},
    {"cls", clscom, 0, nullptr,  // 19
     TOPIC_OUTPUT | TOPIC_VARIOUS,
     "clear the screen\n"},
    {"clbuffer", clbuffer_handler, 0, nullptr,  // 20
     TOPIC_OUTPUT | TOPIC_VARIOUS,
     ";     clear text buffer\n"
     "*     clear command history\n"},
    {"cnames", cnamescom, CMD_NOT_RESAMPLING | CMD_DATA_BLOCK | CMD_NOT_IN_SECTORS | CMD_DATA_PER_FORM, "Must read data before defining character names",  // 21
     TOPIC_INPUT | TOPIC_SETTINGS | TOPIC_CHARACTERS,
     "{N name s0 s1 ...;   name character N (and its states\n"
     "                     s0, s1, ...); \"+\" instead of N\n"
     "                     names the next character\n"
     "[B name;             name block B\n"
     "@B                   number following characters from\n"
     "                     start of block B\n"
     "+N name s0 s1 ...;   rename character N (and its states)\n"
     "=                    use character names in output\n"
     "-                    do not use character names\n"
     "/                    toggle use of character names\n"
     "&                    name characters n0, n1, ...\n"
     "*                    save character names (as a command)\n"
     "!                    save names of active characters\n"
     "N                    show name of character N (or by name)\n"
     ";                    show all character names\n"},
    {"collapse", collapsecom, 0, nullptr,  // 22
     TOPIC_SEARCHING | TOPIC_COMPARE | TOPIC_SETTINGS,
     "rule N        collapse branches by rule N (1: if supported\n"
     "              ambiguously; 3: with no possible support; 4:\n"
     "              expansive rule 4)\n"
     "amb           collapse if sets of ancestor and descendant\n"
     "              are identical\n"
     "spr           collapse trees with SPR\n"
     "tbr           collapse trees with TBR\n"
     "none          no collapsing\n"
     "N             rule number N (0 none, 1 rule 3, 2 amb,\n"
     "              3 rule 1, 4 rule 4, 5 SPR, 6 TBR)\n"
     "auto          collapse trees during searches\n"
     "noauto        do not collapse trees during searches\n"
     "tempcollapse  collapse trees temporarily for consensus\n"
     "              calculation (also \"+\")\n"
     "notempcollapse  do not collapse trees for consensus\n"
     "              (also \"-\")\n"
     "[             same as auto\n"
     "]             same as noauto\n"
     ";             report collapsing settings\n"},
    {"comcomp", comcompcom, CMD_TIMED, nullptr,  // 23
     TOPIC_CONSENSUS | TOPIC_TREES,
     "L/X     combinable component consensus of trees L\n"
     "        (default: all), excluding taxa X\n"
     "*L/X    save consensus as a tree in memory\n"},
    {"condense", condensecom, CMD_TIMED, nullptr,  // 24, condensecom
     TOPIC_DIAGNOSIS | TOPIC_COMPARE | TOPIC_VARIOUS | TOPIC_TREES,
     "L          collapse unsupported branches of trees L\n"
     "           (default: all), under collapsing rule in force\n"
     "[ L        keep groups required by constraints, even if\n"
     "           unsupported\n"
     "L / X      collapse ignoring taxa X, and prune them\n"
     "/T N       collapse nodes N of tree T\n"
     "/* N       collapse nodes N of tree-tags (tagged tree)\n"
     "/* =lab;   collapse nodes of tagged tree labeled lab\n"
     "/* <V      collapse nodes of tagged tree with tags below V\n"
     "/* >V      collapse nodes of tagged tree with tags above V\n"},
    {"constrain", constraincom, 0, nullptr,  // 25
     TOPIC_SEARCHING | TOPIC_VARIOUS,
     "=     enforce constraints in searches\n"
     "-     do not enforce constraints\n"
     "/     toggle enforcing of constraints\n"},
    {"costs", costcom, CMD_TIMED | CMD_NOT_RESAMPLING | CMD_DATA_BLOCK | CMD_DATA_PER_FORM, "Must read data before re-setting costs",  // 26
     TOPIC_INPUT | TOPIC_SEARCHING | TOPIC_SETTINGS | TOPIC_MEMORY | TOPIC_CHARACTERS | TOPIC_WEIGHTS,
     "C = costs   set transformation costs for characters C (all\n"
     "            when none named); costs are given as \"A>B N\"\n"
     "            (cost N from states A to states B) or \"A/B N\"\n"
     "            (both directions); states can be a number, a\n"
     "            symbol, ? (all), or [symbols]; \"i\" means cost\n"
     "            1000; costs apply to characters set as Sankoff\n"
     "            with \"ccode (\"\n"
     ";           show costs of all step-matrix characters (also\n"
     "            after a list of characters)\n"
     "*           save costs of all characters\n"
     "-           save costs of active characters (renumbered)\n"
     ">           allow Sankoff characters (before reading data)\n"
     "<           do not allow Sankoff characters\n"
     "[           save costs in VUK format\n"
     "]           save costs in ORV format\n"
     "&           calculate RFD's exactly during TBR for\n"
     "            Sankoff asymmetric characters\n"
     "|           do not calculate those RFD's exactly\n"},
    {"cscores", cscorescom, CMD_TIMED, nullptr,  // 27
     TOPIC_DIAGNOSIS | TOPIC_COMPARE | TOPIC_CHARACTERS,
     "L/C   show length (or fit) of characters C on trees L\n"
     "      (default: all)\n"
     "!     treat polytomies as soft\n"},
    {"cstree", cstreecom, CMD_NOT_RESAMPLING | CMD_DATA_BLOCK | CMD_NOT_IN_SECTORS, "Must read data before defining character state tree(s)",  // 28
     TOPIC_INPUT | TOPIC_SETTINGS | TOPIC_CHARACTERS,
     "C =     define character-state tree for characters C (all\n"
     "        when none named): the tree is drawn in the following\n"
     "        lines, with states connected by - | / \\ (an X joins\n"
     "        the states around it), ended by \";\"; \"!\" can stand\n"
     "        for a line break and \"*\" for a blank\n"
     "C <M    the same, making costs above M equal to M\n"
     "+       optimize character-state trees as additive\n"
     "        characters during searches\n"
     "-       treat character-state trees as Sankoff characters\n"
     ";       list characters with character-state trees\n"},
    {"dcomp", dcompcom, CMD_TIMED | CMD_CHAINS, nullptr,  // 29
     TOPIC_INPUT | TOPIC_VARIOUS,
     "out file1 file2 names   compare data files file1 (newest)\n"
     "               and file2 (oldest), write combined data to\n"
     "               file out and read it (names: optional file\n"
     "               of taxon names)\n"
     "prefixes (before out):\n"
     "!              names must be equal to match (no\n"
     "               approximate matching)\n"
     "-              state names do not define characters\n"
     "+              place taxa of other file on each file's\n"
     "               trees (\"++\", keep them for consensus)\n"
     "]              do not draw SVG files\n"
     "<              do not show characters with different\n"
     "               lengths on trees of both files\n"
     ">              report scoring differences per character\n"
     "               and taxon\n"
     "/N             critical cells (0-4): 1 from synapomorphies,\n"
     "               2 from length differences, 3 both, 4 only\n"
     "               those found by both methods\n"
     "*              query cell differences taxon by taxon\n"
     "&N             estimate support differences by TBR and\n"
     "               list them (N, max. difference, default 5)\n"
     "|              show support differences as a table\n"
     ":cs var        store correspondences in array var (c or t,\n"
     "               characters or taxa; s or m, shared or\n"
     "               best-matched)\n"
     "(opts)         answers: t c s d m o a q l (kinds of\n"
     "               question) followed by y, n, b, or ? (ask);\n"
     "               m i (missing as ordinary entries); >file\n"
     "               (store decisions), <file (read decisions),\n"
     "               ffile (file of forced matches)\n"},
    {"dmerge", xmergecom, CMD_TIMED | CMD_DATA_PER_FORM, "Must read data before fusing",  // 30
     TOPIC_INPUT | TOPIC_VARIOUS,
     "out in1 in2 ...   merge data files in1, in2, ... (matching\n"
     "                  taxa by name) into file out, and read it\n"
     "=dir              take following input files from\n"
     "                  directory dir\n"
     "|out in1 in2 ...  merge TPS files of landmarks in1, in2,\n"
     "                  ... into data file out (one landmark\n"
     "                  character per file)\n"
     "*                 fuse characters with identical names\n"},
    {"drift", driftcom, CMD_TIMED | CMD_SEARCH, nullptr,  // 31
     TOPIC_SEARCHING,
     ";             do tree-drifting on trees in memory\n"
     "=opts         set options (below) and run\n"
     ":opts         set options without running (\":;\" shows\n"
     "              settings)\n"
     "iterations N  do N cycles of drifting\n"
     "numsubs N     max. number of rearrangements accepted in\n"
     "              each perturbation phase\n"
     "fitdiff F     max. absolute fit difference of suboptimal\n"
     "              rearrangements accepted\n"
     "rfitdiff R    max. relative fit difference accepted\n"
     "xfactor X     factor for rejecting suboptimal moves\n"
     "giveup N      stop perturbation when N% of clippings done\n"
     "nogiveup      complete perturbation phase\n"
     "equals        even cycles accept only moves not worse\n"
     "noequals      all cycles perturbed\n"
     "flat N        first N cycles are \"flat\"\n"
     "rflat R       max. relative fit difference in flat cycles\n"
     "flatnumsubs N rearrangements accepted in flat cycles\n"
     "pert          perturb (\"nopert\", accept no worse moves)\n"
     "fusefreq NxR  fuse trees found every N cycles (3-100),\n"
     "              doing R rounds; \"nofusefreq\", no fusing\n"
     "dumpfuse      after unsuccessful fusing, discard trees\n"
     "              worse than best (\"nodumpfuse\")\n"
     "findscore S   stop when score S is found (\"nofindscore\")\n"
     "autoconst N   constrain search phase of cycles (except\n"
     "              each N-th) (\"noautoconst\")\n"},
    {"edit", editcom, CMD_TIMED, nullptr,  // 32, editcom
     TOPIC_VARIOUS | TOPIC_TREES,
     "T N       edit tree T, showing node N (\"=\" for root);\n"
     "          then give editing steps:\n"
     "   J L    move node J to branch of L (or, if J is an\n"
     "          ancestor of L, reroot J on L; if J is a taxon\n"
     "          not in tree, insert it at L)\n"
     "   /M+M2  collapse nodes M, M2, ...\n"
     "          anything else ends editing\n"
     "]T N      edit tree T without drawing it (reports each\n"
     "          step in words)\n"},
    {"echo", echocom, 0, nullptr,  // 33
     TOPIC_OUTPUT | TOPIC_VARIOUS,
     "=     echo each command\n"
     "-     do not echo commands\n"
     "/     toggle echo\n"
     "[     copy typed commands to log file\n"
     "]     do not copy typed commands to log file\n"},
    {"export", exportcom, 0, "Must read data before exporting",  // 34
     TOPIC_OUTPUT | TOPIC_SAVE | TOPIC_VARIOUS,
     "file      save data (no trees) to file, in NEXUS format\n"
     "*file     save data and trees\n"
     "-file     save only trees (no DATA block)\n"
     "<file     save tree-tags (tagged tree)\n"
     ">file     save tree-tags, preceded by \":\"\n"
     "+         save also step-matrices (as assumptions blocks)\n"
     "[         save DNA data with DNA symbols\n"
     "]         save DNA data as digits\n"
     "!file     save data in FASTA format (\"!!\", omitting gaps)\n"
     "|file     save landmark configurations in TPS format\n"
     "=file     save trees as plain parenthetical text\n"
     "file +    append text (up to \";\") to file (\".,\" gives\n"
     "          \";\")\n"},
    {"fit", fitcom, CMD_TIMED, nullptr,  // 35
     TOPIC_DIAGNOSIS | TOPIC_CHARACTERS,
     "L     show fit (adjusted homoplasy) of trees L (default:\n"
     "      all), even when implied weighting is off\n"
     "!     treat polytomies as soft\n"
     "*     show total fit\n"},
    {"fillsank", fillsankcom, CMD_NOT_RESAMPLING, nullptr,  // 36
     TOPIC_INPUT | TOPIC_SETTINGS,
     "=     fill in polymorphic cells of Sankoff characters with\n"
     "      the intermediate states (when cheaper)\n"
     "-     do not fill in polymorphic cells\n"
     "/     toggle the previous option\n"},
    {"force", forcecom, 0, "Must read data before defining constraints",  // 37
     TOPIC_INPUT | TOPIC_SEARCHING | TOPIC_SETTINGS,
     "+[X]    positive constraints: taxa X must be monophyletic\n"
     "        (one constraint per bracketed group; taxa in\n"
     "        parentheses float)\n"
     "-[X]    negative constraints: taxa X must not be\n"
     "        monophyletic (same syntax)\n"
     "/(tree) positive constraints for each group of tree\n"
     "        (or /&T, tree T of memory); taxa not in tree float\n"
     ":(tree) negative constraints for each group of tree\n"
     "=(tree) the tree is a constraint (or =&T, tree T)\n"
     ">X      taxa X float in all positive constraints\n"
     "<X      taxa X float in all negative constraints\n"
     "        taxa can be numbers, names, @T N (taxa below node\n"
     "        N of tree T) or {taxon groups}\n"
     "]       discard all constraints\n"
     "*       list constraints\n"
     ";       show constraints (as a command)\n"},
    {"freqdifs", freqdifscom, CMD_TIMED, nullptr,  // 38
     TOPIC_COMPARE | TOPIC_CONSENSUS,
     "L/X     frequency difference consensus of trees L\n"
     "        (default: all), excluding taxa X\n"
     "=N      use cut N (0-100)\n"
     "*L/X    save consensus as a tree in memory\n"
     "[T] L/X show frequency differences (in trees L) of\n"
     "        groups of tree T, on tree T\n"
     "(T) L/X show frequency differences of groups of tree\n"
     "        T, as a table\n"},
    {"help", helpcom, 0, nullptr,  // 39
     0,
     ";     display list of commands\n"
     "*     display options for all commands\n"
     "xxx   display options for command xxx (equivalent to xxx ?)\n"
     "!N    when parsing names for commands, taxa, or other,\n"
     "      check for typing errors (N = max. string similarity,\n"
     "      default = 0.75), with a Needleman-Wunsch algorithm.\n"
     ">N    like previous one, but also applies Needleman-Wunsch\n"
     "      to options (strings) within commands.\n"
     "<     no Needleman-Wunsch for name matching.\n"},
    {"hold", holdcom, 0, "Must read data before re-setting maxtrees",  // 40
     TOPIC_SEARCHING | TOPIC_SETTINGS,
     "N       set max. number of trees in memory to N\n"
     "+N      set max. trees to trees in memory plus N\n"
     "-N      set max. trees to trees in memory minus N\n"
     "N/V     space for N trees, plus a tree-vault for V trees\n"
     "/V      keep max. trees, set a tree-vault for V trees\n"
     "N/+V    tree-vault for trees in memory plus V (N/-V,\n"
     "        minus V)\n"
     ";       report max. number of trees (and vault size)\n"},
    {"hybrid", hybridcom, CMD_TIMED | CMD_STOPS_IN_ORDER, nullptr,  // 41
     TOPIC_SEARCHING | TOPIC_VARIOUS,
     "A B/R   exchange a piece between trees A and B (R = max.\n"
     "        unshared taxa, default 5), completing (and\n"
     "        swapping) the hybrids\n"
     "-A B/R  the same, without completing hybrids\n"
     "+N      complete tree N (adding missing taxa)\n"
     "*N      complete tree N and swap it with TBR\n"},
    {"ienum", ienumcom, CMD_TIMED | CMD_SEARCH | CMD_EXACT | CMD_EMPTIES_TREES, "Must read data before implicit enumeration",  // 42
     TOPIC_SEARCHING,
     "Do implicit enumeration (=results guaranteed to be optimal;\n"
     "feasible only for small data sets)\n"
     "&     when optimal trees overflow memory, keep a random\n"
     "      sample of them\n"
     "-     deactivate a bounding method speeding up many well-\n"
     "      structured data sets (usually produces slower searches)\n"
     "!     do not pre-check pairs of taxa when adding taxa\n"},
    {"incltax", incltaxcom, 0, nullptr,  // 43
     TOPIC_VARIOUS,
     "[L    show which taxa are included in trees L (default:\n"
     "      all)\n"
     "]L    show which taxa are excluded from trees L\n"},
    {"info", infocom, 0, "Must read data before displaying info/uninfo chars.",  // 44
     TOPIC_DIAGNOSIS | TOPIC_VARIOUS,
     "+     show which characters are informative\n"
     "-     show which characters are uninformative\n"},
    {"lintrees", lintreescom, 0, nullptr,  // 45
     TOPIC_OUTPUT | TOPIC_SAVE | TOPIC_SETTINGS,
     "=     draw trees (and tables) with plain ASCII characters\n"
     "-     draw trees with box-drawing characters\n"
     "*     use command-line editor with history of commands\n"},
    {"log", logcom, 0, nullptr,  // 46
     TOPIC_OUTPUT | TOPIC_SAVE,
     "file  write output to log file (overwriting it); the name\n"
     "      stdout writes to standard output\n"
     "+file append output to log file\n"
     "/     close log file\n"
     ";     show name of log file\n"},
    {"keep", keepcom, 0, nullptr,  // 47
     TOPIC_VARIOUS | TOPIC_TREES,
     "N     keep only the first N trees in memory\n"
     ";     report number of trees in memory\n"},
    {"kleex", kleexcom, CMD_TIMED, "Must read data before finding cliques",  // 48
     TOPIC_SEARCHING | TOPIC_VARIOUS,
     "find largest cliques of compatible characters (binary,\n"
     "without missing entries), replacing trees in memory with\n"
     "one tree per largest clique\n"},
    {"length", lengthcom, CMD_TIMED, nullptr,  // 49
     TOPIC_DIAGNOSIS | TOPIC_COMPARE,
     "L     show lengths of trees L (default: all), even\n"
     "      under implied weighting\n"
     "!     treat polytomies as soft\n"
     "*     show total fit under implied weighting\n"},
    {"lik", likcom, CMD_TIMED, nullptr,  // 50
     TOPIC_VARIOUS,
     "L/C   likelihood (-ln L) of trees L (default: all), for\n"
     "      characters C (default: all), under Jukes-Cantor\n"
     "      model (optimizing branch lengths)\n"},
    {"lmark", lmarkcom, CMD_TIMED, nullptr,  // 51
     TOPIC_DIAGNOSIS | TOPIC_SETTINGS,
     "map L/C         show landmark scores of trees L (default\n"
     "                all), characters C (also \"lmark L/C\")\n"
     "lscores L/C/P   show scores of landmarks P\n"
     "multimap R T C P\n"
     "                optimize landmark P of configuration C on\n"
     "                tree T, R times\n"
     "options         show settings for landmark optimization\n"
     "dims            show dimensions of characters\n"
     "list N          list characters of dimension N (1-3; \"+\",\n"
     "                2 and 3 dimensions)\n"
     "numlands        show number of landmarks per configuration\n"
     "precision       show precision of grid for each landmark\n"
     "cells N         approximate positions with NxN grid\n"
     "shake N         shake grid N times\n"
     "shrink          shrink frame when approximating positions\n"
     "                (\"noshrink\")\n"
     "skip            skip cells when approximating (\"noskip\")\n"
     "nest N W        nest Sankoff N times (window W cells)\n"
     "iterate         iterative pass for optimization\n"
     "                (\"noiterate\")\n"
     "lookahead       look ahead in optimization (\"nolookahead\")\n"
     "refine B xR     max. depth B (and R iterations) of Fermat\n"
     "                incremental recalculations\n"
     "maxiters N X    max. iterations for landmarks (cut X)\n"
     "maxprec X       max. precision for individual landmarks\n"
     "termpoints +/-  add terminal points to initial grid (\"-\",\n"
     "                use them only; \"notermpoints\")\n"
     "inscale         rescale moves within each configuration\n"
     "                (\"noinscale\")\n"
     "lowmem          use low-memory algorithms (\"nolowmem\")\n"
     "quickwag        faster (less accurate) Wagner trees\n"
     "                (\"noquickwag\")\n"
     "errmargin M     error margin (%) for landmark searches;\n"
     "                stages as M1-M2-.../P1-P2-... (swap %);\n"
     "                \"+\"/\"-\", report (or not) precision\n"
     "confsample      resample whole configurations\n"
     "                (\"noconfsample\", individual landmarks)\n"
     "threads N       use N threads (0 = none; \"*\", one per\n"
     "                CPU)\n"
     "xthreads        keep threads always up (\"noxthreads\")\n"
     "wts =W C/P      give weight W to landmarks P of chars. C\n"
     "factors =F C/P  give factor F to landmarks P (\"*\" auto)\n"
     "rescale =F C/P  multiply coordinates by F\n"
     "usmin =M C/P    user minima of landmarks\n"
     "connect C ...   connections between landmarks\n"
     "ambig ...       order to break ties among points\n"
     "swap AB         exchange coordinates A and B (x, y, z)\n"
     "showhtus N      mapping lists positions of HTUs (only\n"
     "                node N; \"noshowhtus\")\n"
     "                (wts, factors, usmin, ambig without\n"
     "                values list current values)\n"},
    {"lmbox", lmboxcom, 0, nullptr,  // 52
     TOPIC_OUTPUT | TOPIC_DIAGNOSIS,
     "file T C opts =nodes;   draw landmark configuration C\n"
     "                  at nodes of tree T, as boxes in SVG file\n"
     "                  (default: all nodes)\n"
     "lines +xy -xy     show (+) or hide (-): c connectors, g\n"
     "                  grid, f frame, p lines to ancestor, l\n"
     "                  lines, n numbers, s user connections, d\n"
     "                  descendant states, a ancestor\n"
     "bw                black and white (\"nobw\")\n"
     "color             in color (\"nocolor\")\n"
     "bigframe          enlarge 2D boxes by one grid cell\n"
     "size N            size of boxes (default 120)\n"
     "tilt F-L/N        tilt of views, from F to L (0-90), in N\n"
     "                  views (3D)\n"
     "rot F-L/N         rotation of views (3D)\n"},
    {"lmrealign", lmrealigncom, CMD_TIMED, nullptr,  // 53
     TOPIC_INPUT | TOPIC_SETTINGS,
     "twopoint     align landmark configurations by two-point\n"
     "             registration against reference taxon\n"
     "(L1 L2)      landmarks for two-point registration\n"
     "rftra        align by resistant fit (repeated medians)\n"
     "pairlin      align by linear distances\n"
     "tree N       align so as to lower landmark score on\n"
     "             tree N\n"
     "cycles N     cycles of improvement/perturbation (tree)\n"
     "level N      thoroughness of tree alignment (0-4)\n"
     "random N     N cycles of random moves\n"
     "[taxon]      reference taxon (default: outgroup)\n"
     "!            allow changing size (pairlin and rftra)\n"
     "=            do not adjust rotations (pairlin)\n"
     "/C           align characters C (default: all landmark\n"
     "             characters)\n"},
    {"lquote", lquotecom, 0, nullptr,  // 54
     TOPIC_OUTPUT | TOPIC_VARIOUS,
     "=     keep line structure of quoted text (no line end\n"
     "      after quote)\n"
     "-     end line after each quote\n"
     "[     convert \"&N\" in quotes into ASCII character N\n"
     "      (\"&0\" erases line, \"&1\" is a backspace)\n"
     "]     no ASCII conversions\n"
     ">     write quotes also to standard error\n"
     "<     do not write quotes to standard error\n"},
    {"lset", lsetcom, 0, nullptr,  // 55
     TOPIC_SETTINGS | TOPIC_VARIOUS,
     "gstatespace N   use a global state space of N states\n"
     "                (2-64; default: max. in matrix)\n"
     "nogstatespace   use state space of each character\n"
     "passes I E      internal and external passes of\n"
     "                optimization of branch lengths\n"
     "display liks    tables of likelihood expressions show\n"
     "                likelihoods\n"
     "display brlen   tables show branch lengths\n"
     "speed F         speed for changing branch lengths\n"
     "ldelta F        min. change of likelihood to go on\n"
     "bdelta F        min. change of branch lengths\n"},
    {"majority", majoritycom, CMD_TIMED, nullptr,  // 56
     TOPIC_CONSENSUS | TOPIC_SUPPORTS,
     "L/X     majority rule consensus of trees L (default:\n"
     "        all), excluding taxa X\n"
     "=N      use cut N (50-100) for majority rule\n"
     "*L/X    save consensus as a tree in memory\n"
     "[T] L/X show frequencies (in trees L) of groups of\n"
     "        tree T, on tree T\n"
     "(T) L/X show frequencies of groups of tree T, as a\n"
     "        table\n"},
    {"matchtax", matchtaxcom, CMD_TIMED, nullptr,  // 57, matchtaxcom
     TOPIC_DIAGNOSIS | TOPIC_VARIOUS,
     "X Y          find correspondences between taxa present in\n"
     "             only one of trees X and Y (exhaustive; for\n"
     "             few unmatched taxa)\n"
     "X Y /a=x y   taxon a can correspond only to x, y, ...\n"
     "X Y /a!x y   taxon a cannot correspond to x, y, ...\n"
     "&            list sets of correspondences instead of\n"
     "             drawing consensus trees\n"
     "*            save copies of tree Y relabeled as in X\n"
     "+            score with semi-strict consensus (default)\n"
     "-            score with strict consensus\n"
     ":P           penalty P for each taxon left unmatched\n"
     "!opts X Y    heuristic matching (works well up to 50 to\n"
     "             60 taxa); options as above, and [N] (N\n"
     "             runs), xJ K L N (J starting points, K\n"
     "             cycles, L rounds, N runs)\n"},
    {"map", mapcom, CMD_TIMED, nullptr,  // 58
     TOPIC_MAPPING | TOPIC_DIAGNOSIS | TOPIC_CHARACTERS,
     "N/L    map character(s) L on tree(s) N\n"
     "-      show optimization for character(s) L on tree(s) N, as a text list\n"
     ":      show down-pass state sets instead of final\n"
     "[      state super-sets for character(s) L on consensus for tree(s) N\n"
     "!      show down-pass state sets, with soft polytomies\n"},
    {"minmax", minmaxcom, 0, "Must read data before displaying min/max steps",  // 59
     TOPIC_DIAGNOSIS | TOPIC_VARIOUS | TOPIC_CHARACTERS,
     ";     show min. and max. possible steps of each character\n"
     "-     consider only active taxa\n"
     "*     show min. and max. in a single table\n"
     "<     show only minimum steps\n"
     ">     show only maximum steps\n"},
    {"mixtrees", mixtreescom, CMD_TIMED, nullptr,  // 60, mixtreescom
     TOPIC_CONSENSUS | TOPIC_TREES,
     "L/X       supertree of trees L (default: all), with\n"
     "          different sets of taxa (excluding taxa X):\n"
     "          strict consensus of trees from random orders\n"
     "=J        use J random orders of input groups\n"
     "=[J k]    stop when consensus is stable J times,\n"
     "          checking every k orders\n"
     "*         save result as a tree in memory\n"},
    {"mkmap", mkmapcom, CMD_TIMED, nullptr,  // 61
     TOPIC_DIAGNOSIS,
     "T C       map characters C on tree T, showing likelihood\n"
     "          of states at each node (Mk model)\n"
     "=N        show only states with likelihood proportion N\n"
     "          (0-1) of best state (\"=\" alone, 0.66666)\n"
     "*T        draw tree T with branch lengths\n"
     "\\T C      map each character with its own uniform\n"
     "          optimal branch length\n"
     "T C/var   take branch lengths from array var\n"
     "          (negative values are optimized)\n"},
    {"mono", monocom, CMD_TIMED, nullptr,  // 62, monocom
     TOPIC_DIAGNOSIS | TOPIC_COMPARE | TOPIC_TREES,
     "L     show which trees L (default: all) fulfill the\n"
     "      constraints\n"
     "-L    show which trees violate the constraints\n"
     "*L    show, for each tree, which constraints it fulfills\n"
     "      (\"-*\", which it violates)\n"},
    {"mrp", mrpcom, CMD_TIMED, nullptr,  // 63
     TOPIC_VARIOUS,
     "replace data with the matrix representation of the trees\n"
     "in memory (one binary character per group of each tree,\n"
     "plus a taxon ROOT)\n"},
    {"mult", multcom, CMD_TIMED | CMD_SEARCH | CMD_DATA_PER_FORM, "Must read data before doing searches",  // 64
     TOPIC_SEARCHING,
     "N;            do N replications of random addition\n"
     "              sequence plus swapping (current settings)\n"
     "=opts         set options (below) and run\n"
     ":opts         set options without running (\":\" or \"=\"\n"
     "              alone shows settings)\n"
     "replications N  number of replications\n"
     "spr           swap with SPR\n"
     "tbr           swap with TBR\n"
     "wagner        only Wagner trees (no swapping)\n"
     "ratchet       do ratchet after each replication\n"
     "noratchet     no ratchet after each replication\n"
     "drift         do tree-drifting after each replication\n"
     "nodrift       no drifting after each replication\n"
     "hold N        save up to N trees per replication\n"
     "keepall       keep trees from all replications\n"
     "nokeepall     keep only the best trees found\n"
     "ras           random addition sequences\n"
     "ias N         addition sequence chosen for informativeness\n"
     "              (looking ahead N taxa; default all)\n"
     "sas N         sequences with max. difference between best\n"
     "              and worst locations (look ahead N taxa)\n"
     "cas N         closest taxa added first (look ahead N)\n"
     "fas N         furthest taxa added first (look ahead N)\n"
     "wcluster N    use node-clusters for Wagner trees of N\n"
     "              taxa or more\n"
     "nowcluster    no node-clusters for Wagner trees\n"
     "outfreq N     refresh status line every N clippings\n"},
    {"mxram", ramreset, CMD_NOT_IN_SECTORS, nullptr,  // 65
     TOPIC_SETTINGS | TOPIC_VARIOUS | TOPIC_MEMORY,
     "N     set memory (RAM) for data and trees to N Mbytes\n"
     "      (discards current data and trees)\n"
     "*F    use proportion F of expected RAM when reading data\n"
     "[     if needed, increase memory when reading a dataset\n"
     "]     never increase memory when reading a dataset\n"
     "+     keep minimum extra memory (5%) for searches\n"
     "-     no extra memory for searches\n"
     ";     report memory usage\n"},
    {"mxproc", mxproccom, 0, nullptr,  // 66
     TOPIC_INPUT | TOPIC_SETTINGS | TOPIC_VARIOUS | TOPIC_MEMORY,
     "N     set max. number of input files open at a time\n"
     "      (can only be increased)\n"
     ";     show max. number of input files\n"},
    {"naked", nakedcom, 0, nullptr,  // 67
     TOPIC_OUTPUT | TOPIC_SETTINGS | TOPIC_TREES,
     "=     draw trees without node numbers\n"
     "-     draw trees with node numbers\n"
     "/     toggle node numbers\n"
     "[     draw trees in default (wide) format\n"
     "]     draw trees in narrow format\n"},
    {"nelsen", strictcom, CMD_TIMED, nullptr,  // 68
     TOPIC_CONSENSUS | TOPIC_TREES,
     "L/X     strict consensus of trees L (default: all),\n"
     "        excluding taxa X\n"
     "*L/X    save consensus as a tree in memory\n"
     "L/X/Y   show on consensus (pruned of X) the location of\n"
     "        taxa or nodes Y\n"
     "<       always use low-memory consensus algorithms\n"
     ">       use low-memory algorithms only when memory is low\n"},
    {"nstates", nstatescom, CMD_NOT_RESAMPLING | CMD_NOT_IN_SECTORS | CMD_DATA_PER_FORM, nullptr,  // 69
     TOPIC_INPUT | TOPIC_SETTINGS,
     "N          read matrices as numeric, with up to N states\n"
     "           (1-32; with data, erases them)\n"
     "num N      the same\n"
     "dna        read matrices as DNA\n"
     "prot       read matrices as proteins\n"
     "cont       read matrices as continuous\n"
     "/xxx       read states in commands as xxx (N, dna,\n"
     "           prot, cont); matrix is not changed\n"
     "gaps       read gaps as fifth state (DNA)\n"
     "nogaps     read gaps as missing\n"
     "*          convert all characters into numeric\n"
     "&          convert all characters into DNA (max. 5 states)\n"
     "min        drop states that are uninformative\n"
     "exactmin   calculate minimum steps for nonadditive\n"
     "           polymorphic characters exactly\n"
     "noexactmin calculate them heuristically\n"
     "[          show continuous characters in original scale\n"
     "]          show continuous characters as stored\n"
     "stand F C  standardize continuous characters C, so that\n"
     "           minimum steps is F (default 1)\n"
     "lstand F C convert continuous characters C into\n"
     "           logarithms and standardize (F as before)\n"
     "lstand - C convert characters C in log form back\n"
     "fix C      fix scale of continuous characters C as current\n"
     "shift D C  add D to original scale of continuous chars. C\n"},
    {"outgroup", outgroupcom, CMD_NOT_RESAMPLING, "Must read data before re-setting outgroup",  // 70, outgroupcom
     TOPIC_INPUT | TOPIC_SETTINGS,
     "T         make taxon T the outgroup (number or name)\n"
     "[cat      use taxonomic category cat as outgroup\n"
     "[;        guess taxonomic outgroup\n"
     "[!cat     as \"[\", rerooting results of searches on\n"
     "          taxonomic outgroup automatically\n"
     "]         no taxonomic outgroup\n"
     ";         report outgroup\n"},
    {"procedure", procedure_handler, CMD_DATA_PER_FORM | CMD_CHAINS, "Must read data before reading Newick trees",  // 71
     TOPIC_INPUT,
     "file     read commands (or NEXUS data) from file\n"
     "/        close current input file (also \"-\")\n"
     "&file    read FASTA file\n"
     "&=N file read FASTA file, making all sequences N long\n"
     "         (shorter ones filled up with gaps)\n"
     "[file    read trees in parenthetical (Newick) notation\n"
     "         from file (data must be read first)\n"
     ";        close current input file\n"},
    {"pause", pausecom, CMD_NOT_RESAMPLING, nullptr,  // 72
     TOPIC_VARIOUS,
     "=     pause when screen is full\n"
     "-     do not pause when screen is full\n"
     "/     toggle pausing\n"
     ";     wait for a key to be pressed\n"
     "N     wait for N seconds\n"},
    {"pcrprune", pcrprunecom, CMD_TIMED, nullptr,  // 73, pcrprunecom
     TOPIC_COMPARE | TOPIC_CONSENSUS | TOPIC_TREES,
     "L/X\\Y      prune taxa with lowest PCR values to improve\n"
     "           strict consensus of trees L (default: all),\n"
     "           excluding taxa X, never pruning taxa Y\n"
     "(nelsen)   improve strict consensus (default)\n"
     "(majority F)  improve majority consensus (F = frequency\n"
     "           of shared triplets, 50-100)\n"
     "[N]        improve only node N of consensus\n"
     "=C         prune at most C taxa (or steps)\n"
     ">N         report only gains of N or more nodes\n"
     ":K         cost K of removing a taxon (majority, 0-100)\n"
     "&          infer triplets in advance (strict only)\n"
     "L/X\\Y >G   add pruned taxa to taxon group G (\"<G\",\n"
     "           remove them)\n"},
    {"pfijo", pinon_fijocom, CMD_TIMED | CMD_SEARCH | CMD_KEEPS_TREES, nullptr,  // 74
     TOPIC_SEARCHING,
     "T;            do fixed-pinion search on tree T (default:\n"
     "              all trees), with current settings\n"
     "T=opts        set options (below) and search\n"
     ":opts         set options without searching (\"=;\" or\n"
     "              \":;\" shows settings)\n"
     "chunksize N   divide tree in chunks of about N taxa\n"
     "numsels N     number of cycles per tree\n"
     "phtus K       constant for probability of substituting\n"
     "              basal HTU's (0 < K <= 100)\n"
     "drift N F R   do N rounds of drifting after each cycle\n"
     "              (fit difference F, relative difference R)\n"
     "autofuse N R  fuse trees every N cycles, doing R rounds\n"
     "              (N = 0, no fusing)\n"
     "goback        if new tree is worse, go back to previous\n"
     "              tree (\"nogoback\")\n"
     "keepall       keep all trees (\"nokeepall\", keep best)\n"
     "slack N       % of extra memory for sectors (0-100)\n"},
    {"zolf", zolfcom, CMD_NOT_RESAMPLING | CMD_DATA_PER_FORM, nullptr,  // 75
     TOPIC_SETTINGS | TOPIC_WEIGHTS,
     "=K     use implied weighting, with concavity K (optional)\n"
     "-      do not use implied weighting\n"
     "/K     toggle implied weighting (K optional)\n"
     ":K     set concavity K (without turning weighting on)\n"
     "+K     use auto-weighted optimization (K optional)\n"
     "<R H   set concavity so that characters with no\n"
     "       homoplasy weigh R times as much as characters\n"
     "       with H extra steps (default: max. possible)\n"
     "[W1 W2 ...;  user-defined weighting function: costs\n"
     "       W1, W2, ... of successive extra steps\n"
     "[;     show relative implied weights\n"
     "]      drop user-defined weighting function\n"
     "|N     report absolute cost of N-th step of homoplasy\n"
     "       (default 1)\n"
     "&      show concavities of each character\n"
     "&C     show relative costs of adding steps for chars. C\n"
     ";      report implied weighting settings\n"},
    {"pruncom", pruncomcom, CMD_TIMED, nullptr,  // 76, pruncomcom
     TOPIC_COMPARE | TOPIC_CONSENSUS | TOPIC_TREES,
     "L/X\\Y     find taxa (or clades) whose removal improves\n"
     "          combinable component consensus of trees L\n"
     "          (default: all), excluding taxa X, never pruning\n"
     "          taxa Y\n"
     "=P        prune up to P taxa (or clades) at a time\n"
     "          (default 1)\n"
     "[N]       examine only node N of consensus\n"
     ">N        report only prunings that gain more than N\n"
     "          nodes\n"
     "&         list improving prunings instead of drawing\n"
     "*         save pruned consensus trees in memory\n"
     ">G or <G  (after taxa) add pruned taxa to taxon group G\n"
     "          (or remove them)\n"},
    {"prunmajor", prunmaj, CMD_TIMED, nullptr,  // 77, prunmaj
     TOPIC_COMPARE | TOPIC_CONSENSUS | TOPIC_SUPPORTS | TOPIC_TREES,
     "T N/L/X\\Y   find taxa whose removal improves support\n"
     "            (in majority consensus of trees L; default\n"
     "            all) of nodes N of tree T (default: all),\n"
     "            excluding taxa X, never blaming taxa Y\n"
     "=N          report taxa with the N best scores\n"
     "+           show results for each node\n"
     "*           use frequency differences instead of\n"
     "            frequencies\n"
     "T ... >G    add taxa found to taxon group G (\"<G\",\n"
     "            remove them)\n"
     "&P          set max. proportion of a group that can be\n"
     "            removed or added (default 0.333)\n"
     "[X Y        set weights of taxa inside (X) and outside\n"
     "            (Y) groups\n"},
    {"prunnelsen", pruntreecom, CMD_TIMED, nullptr,  // 78, pruntreecom
     TOPIC_COMPARE | TOPIC_CONSENSUS | TOPIC_SUPPORTS | TOPIC_TREES,
     "L/X\\Y     find taxa (or clades) whose removal improves\n"
     "          strict consensus of trees L (default: all),\n"
     "          excluding taxa X, never pruning taxa Y\n"
     "=P        prune up to P taxa (or clades) at a time\n"
     "          (default 1)\n"
     "[N]       examine only node N of consensus\n"
     ">N        report only prunings that gain more than N\n"
     "          nodes\n"
     "&         list improving prunings instead of drawing\n"
     "*         save pruned consensus trees in memory\n"
     ">G or <G  (after taxa) add pruned taxa to taxon group G\n"
     "          (or remove them)\n"
     "+L        agreement subtree of trees L, exact (with \"*\",\n"
     "          save; with \"&\", list taxa to eliminate)\n"
     "!L        agreement subtree, approximate (\"+!\",\n"
     "          intermediate)\n"},
    {"pruntax", pruntaxcom, CMD_TIMED, nullptr,  // 79, pruntaxcom
     TOPIC_VARIOUS | TOPIC_TREES,
     "L / X      prune taxa X from trees L (default: all)\n"
     "L / !      prune inactive taxa from trees L\n"
     "* / X      prune taxa X from tree-tags (tagged tree)\n"
     "* / =lab;  prune terminals labeled lab from tagged tree\n"},
    {"prupdn", prupdncom, CMD_TIMED, nullptr,  // 80, prupdncom
     TOPIC_COMPARE | TOPIC_CONSENSUS | TOPIC_SUPPORTS | TOPIC_TREES,
     "G1 G2 L/X   try pruning (or restoring) taxa of taxon group\n"
     "            G1, for better support in consensus of trees\n"
     "            L (default: all), excluding taxa X; taxa\n"
     "            chosen go to taxon group G2\n"
     "[T]         use groups of tree T as reference\n"
     ">           down: start with no taxa pruned, and prune\n"
     "<           up: start with all taxa pruned, and restore\n"
     ":F          penalty factor F for each taxon pruned\n"
     "            (default 0.5)\n"
     "*           use frequency differences\n"
     "=M          prune or restore up to M taxa at a time\n"
     "            (default 3)\n"
     "&N          cut-off for supports (default 50)\n"
     "!N          max. number of replications (default 20)\n"
     "|S          change together only taxa not separated in\n"
     "            consensus with cut S (0-100)\n"},
    {"dido", parallelcom, CMD_TIMED, nullptr,  // 81
     TOPIC_VARIOUS | TOPIC_SCRIPTS,
     "begin name N hosts /opts =instructions;\n"
     "                  start job name, with N tasks (on hosts),\n"
     "                  sending data and instructions\n"
     "again J tasks /opts =instructions;\n"
     "                  send new instructions to tasks of job J\n"
     "get !J            get results of jobs J (waiting for them)\n"
     "wait [T] (cond) J monitor jobs J until condition holds (or\n"
     "                  time-out T) or all tasks finish\n"
     "gwait [T] (cond) J  the same, then get results\n"
     "status            report jobs\n"
     "spy J/tasks       get current trees of running jobs\n"
     "getbufs J         get text buffers of tasks of jobs J\n"
     "pause J=tasks     pause jobs (or tasks)\n"
     "resume J=tasks    resume jobs (or tasks)\n"
     "stop [flags] J    stop jobs, which return results (also\n"
     "                  \"halt\"); flags: wait, loops, searches, all\n"
     "kill J            kill jobs (no results)\n"
     "goto N J tasks    send tasks of job J to tag N\n"
     "skipto N J tasks  send tasks of job J forward to tag N\n"
     "cleansig J        discard old status reports of jobs J\n"
     "hosts             list hosts of parallel virtual machine\n"
     "load              list number of tasks in each host\n"
     "hgroup ...        define groups of hosts (as \"agroup\")\n"
     "hpause hosts      pause all tasks running on hosts\n"
     "hresume hosts     resume all tasks running on hosts\n"
     "setdata ...       write (or locate) disk copy of data for\n"
     "                  slaves\n"
     "setram N          slaves use N MB of RAM (\"-\", decided by\n"
     "                  master)\n"
     "commtime N        seconds between status reports of tasks\n"
     "timeout N         seconds to wait for results (0 = none)\n"
     "tagset N          set tag of this process\n"
     "cmdname text;     name shown for this process (\"-\", none)\n"
     "mnemonic + or -   remember values from last \"dido wait\"\n"
     "encode default    encoding of messages for different\n"
     "                  architectures (\"raw\", a single one)\n"
     "catchout          redirect output of tasks to this process\n"
     "nocatchout        do not redirect output of tasks\n"
     "reset             reset numbering of jobs\n"
     "close             leave parallel mode\n"},
    {"qcollapse", qcollapsecom, 0, nullptr,  // 82
     TOPIC_SEARCHING | TOPIC_SETTINGS,
     "=     use quick collapsing during searches\n"
     "-     do not use quick collapsing\n"
     "/     toggle quick collapsing\n"},
    {"qnelsen", qnelsencom, CMD_TIMED | CMD_SEARCH | CMD_KEEPS_TREES | CMD_PACKS_ITSELF, "Must read data before Estimating consensus",  // 83
     TOPIC_SEARCHING | TOPIC_CONSENSUS,
     "replications N  estimate strict consensus from N quick\n"
     "                searches (default 15)\n"
     "select N        keep the N% runs with best scores\n"
     "strictperc N    strict consensus of best N% of runs\n"
     "majorcut N      combined with majority consensus (cut N,\n"
     "                50-100) of all runs kept\n"
     "allow           allow all commands in search commands\n"
     "/X              exclude taxa X from consensus\n"
     "[commands]      commands for each quick search\n"},
    {"quote", quotecom, CMD_RUN_AT_ONCE, nullptr,  // 84
     TOPIC_OUTPUT | TOPIC_VARIOUS,
     "text  write text (up to \";\") to output; \".,\" gives \";\"\n"
     ":text write text even when output is silent\n"},
    {"quit", haltcom, CMD_RUN_AT_ONCE, nullptr,  // 85
     TOPIC_VARIOUS,
     "quit the program\n"},
    {"randtrees", randtreescom, CMD_TIMED, "Must read data before generating random trees",  // 86, randtreescom
     TOPIC_VARIOUS | TOPIC_TREES,
     "N P K     add N random trees; with probability P (0-100)\n"
     "          a taxon joins an existing node instead of\n"
     "          creating one (default 0), making polytomies\n"
     "          of at most K descendants\n"
     "=G N ...  random trees form tree group G\n"
     ">G N ...  random trees are added to tree group G\n"
     "*         resolve trees in memory at random\n"
     "/         shuffle order of trees in memory\n"},
    {"ratchet", ratchetcom, CMD_TIMED | CMD_SEARCH, nullptr,  // 87
     TOPIC_SEARCHING,
     ";             ratchet trees in memory (current settings)\n"
     "=opts         set options (below) and run\n"
     ":opts         set options without running (\":;\" shows\n"
     "              settings)\n"
     "iterations N  do N iterations\n"
     "numsubs N     max. number of rearrangements accepted in\n"
     "              each perturbation phase\n"
     "upfactor N    probability (%) of doubling weight of a\n"
     "              character when up-weighting\n"
     "downfactor N  probability (%) of setting weight of a\n"
     "              character to 0 when down-weighting\n"
     "giveup N      stop perturbation when N% of clippings done\n"
     "nogiveup      complete perturbation phase\n"
     "equals        include iterations with equal weights\n"
     "noequals      no equally weighted iterations\n"
     "tradrat       traditional ratchet (perturbation with TBR\n"
     "              keeping one tree); \"notradrat\" turns off\n"
     "fusefreq NxR  fuse trees found every N iterations (3-100),\n"
     "              doing R rounds; \"nofusefreq\", no fusing\n"
     "dumpfuse      after unsuccessful fusing, discard trees\n"
     "              worse than best (\"nodumpfuse\")\n"
     "findscore S   stop when score S is found (\"nofindscore\")\n"
     "autoconst N   constrain search phase of iterations (except\n"
     "              each N-th) (\"noautoconst\")\n"},
    {"rcompl", rcomplcom, CMD_TIMED, "Must read data before checking reverse complements",  // 88
     TOPIC_DIAGNOSIS,
     "B     check which taxa seem to have reverse-complemented\n"
     "      DNA sequences, in blocks B (numbers or names)\n"
     ">G    add taxa found to taxon group G (0-31)\n"},
    {"rdir", rdir_handler, 0, nullptr,  // 89
     TOPIC_SETTINGS,
     "path  set directory where \".run\" files are looked for\n"
     "      (after current directory)\n"},
    {"rebuild", rebuildcom, CMD_TIMED | CMD_SEARCH, nullptr,  // 90
     TOPIC_SEARCHING,
     ";             improve first tree in memory by rebuilding,\n"
     "              with current settings\n"
     "=opts         set options (below) and rebuild\n"
     ":opts         set options without rebuilding (\":\" alone\n"
     "              shows settings)\n"
     "pclip N       clip N% of taxa (0-50)\n"
     "psize N       largest clade to clip, as % of taxa (0-100)\n"
     "clip N-M      clip N to M taxa (absolute numbers, 1-50)\n"
     "size N        largest clade to clip, in taxa (1-50)\n"
     "cycles N      do N cycles of rebuilding\n"
     "keep          keep all trees found, not only best\n"
     "dump          after hybridizing, keep only a tenth of the\n"
     "              sample size of best trees\n"
     "hybrid N      do N rounds of hybridization\n"
     "sample N      use N trees for hybridizations (2 or more)\n"
     "reset N+X     return to best tree after N cycles with\n"
     "              score above best+X\n"
     "findscore X   stop when score X is found\n"
     "ancfirst      put back first clipped clades that contain\n"
     "              other clipped clades\n"
     "              \"no\" before keep, dump, hybrid, reset,\n"
     "              findscore or ancfirst switches it off\n"},
    {"recons", reconscom, CMD_TIMED, nullptr,  // 91
     TOPIC_MAPPING | TOPIC_DIAGNOSIS | TOPIC_CHARACTERS,
     "N/L;    most parsimonious reconstructions for character(s) L, tree(s) N\n"},
    {"report", reportcom, CMD_NOT_RESAMPLING, nullptr,  // 92
     TOPIC_SETTINGS,
     "=          report progress of calculations\n"
     "-          do not report progress\n"
     "/          toggle progress reports\n"
     "+T/R/N     record status of searches every T seconds,\n"
     "           every R replications, and/or every N trees\n"
     "           swapped (0 = never; fields can be omitted)\n"
     "[          in background, write progress to log file\n"
     "           (every T seconds, as set with \"+\")\n"
     "]          do not write progress to log file\n"},
    {"reroot", rerootcom, CMD_TIMED, nullptr,  // 93, rerootcom
     TOPIC_VARIOUS | TOPIC_TREES,
     "L       reroot trees L (default: all) on outgroup\n"
     "=P L    reroot trees L on taxon or node P\n"
     "*       reroot also the tree-tags (tagged tree)\n"
     "[       reroot on taxonomic outgroup (if set)\n"},
    {"resample", resamplecom, CMD_SEARCH | CMD_KEEPS_TREES | CMD_PACKS_ITSELF | CMD_DATA_PER_FORM, "Must read data before Resampling",  // 94
     TOPIC_SEARCHING | TOPIC_DIAGNOSIS | TOPIC_SUPPORTS,
     "sym            symmetric resampling\n"
     "jak            jackknifing\n"
     "boot           standard bootstrapping\n"
     "poisson        Poisson bootstrapping\n"
     "replications N number of replications\n"
     "probability N  probability of deletion (or of change,\n"
     "               for \"sym\")\n"
     "cut N          show groups with values above N (0-100)\n"
     "frequency      summarize as absolute frequencies (or \":\")\n"
     "gc             summarize as frequency differences (GC)\n"
     "               (or \"=\")\n"
     "slope          summarize as frequency slopes (or \"*\";\n"
     "               requires \"fromtree\")\n"
     "               (noslope, nogc, nofrequency: turn off)\n"
     "fromtree N     show values for groups of tree N\n"
     "savetrees      save consensus of each replication\n"
     "               (\"nosavetrees\")\n"
     "nozerowt       for \"sym\", no weights 0 (\"zerowt\")\n"
     "softboot N     bootstrap softening (0-100; \"nosoftboot\")\n"
     "allow          allow all commands in search commands\n"
     "/X             exclude taxa X\n"
     "[commands]     commands to search in each replication\n"
     "sibyl opts     (first option) backwards jackknife of trees\n"
     "               in memory; options: replications N,\n"
     "               probability N, errcount T, allow, /X,\n"
     "               [commands]\n"},
    {"resols", resolscom, CMD_TIMED, nullptr,  // 95, resolscom
     TOPIC_DIAGNOSIS | TOPIC_COMPARE | TOPIC_CONSENSUS | TOPIC_TREES,
     "L/X       show resolutions that trees L (default: all)\n"
     "          give to each polytomy of their strict\n"
     "          consensus, excluding taxa X\n"
     "&         count resolutions instead of drawing them\n"
     "[N]       examine only node N of consensus\n"
     "[N] L/X >G   place trees of each resolution in tree\n"
     "          groups G, G+1, ... (\"<G\", remove them)\n"},
    {"rfreqs", rfreqscom, CMD_TIMED, nullptr,  // 96
     TOPIC_DIAGNOSIS | TOPIC_COMPARE | TOPIC_CONSENSUS | TOPIC_SUPPORTS | TOPIC_TREES,
     "[T] L/X   rough recovery frequencies of groups of tree T,\n"
     "          in trees L (default: all), excluding taxa X\n"
     "(T) L/X   the same, as a table\n"},
    {"riddup", riddupcom, CMD_TIMED, "Must read data before checking duplicate taxa",  // 97
     TOPIC_VARIOUS,
     ";     deactivate duplicate taxa (identical in all active\n"
     "      characters), pruning them from trees in memory\n"
     "*     as previous, leaving two taxa of each set active\n"
     "-     reactivate duplicates and insert them in the trees\n"
     "      in memory, next to their identical taxa\n"
     "/     insert duplicates into tag tree\n"},
    {"rseed", rseedcom, 0, nullptr,  // 98
     TOPIC_SETTINGS | TOPIC_VARIOUS,
     "N     set random seed to N (0 = use time as seed)\n"
     "*     set a random seed\n"
     "+N    add N to random seed (default 1)\n"
     ":N    in multiple randomizations, seed increases N per\n"
     "      replication (0 = check random seed of each one)\n"
     "<     outgroup taxon always first in Wagner trees\n"
     ">     randomize outgroup taxon in Wagner trees too\n"
     "[     randomize insertion sequence in Wagner trees\n"
     "]     use up/down insertion sequence in Wagner trees\n"
     "!     use quick approximation for randomizations\n"
     "-     use proper (slower) randomizations\n"
     ";     report random seed\n"},
    {"run", run_handler, CMD_CHAINS, nullptr,  // 99
     TOPIC_INPUT | TOPIC_SCRIPTS,
     "file args  run file (commands), with arguments args, up\n"
     "           to \";\" (max. 32 arguments); a word that is not a\n"
     "           command is taken as the name of a file \"word.run\"\n"
     ";          close current input file\n"},
    {"runc", picoccom, CMD_CHAINS, nullptr,  // 100
     TOPIC_VARIOUS | TOPIC_SCRIPTS,
     "file args   run C script in file, with arguments args\n"
     "            (max. 30)\n"
     "!text       run C script typed in the following lines,\n"
     "            ended by a line starting with \"!\"\n"
     "=lib        list functions of library lib (ctype, math,\n"
     "            stdio, stdlib, string, time, vuk, unistd,\n"
     "            all); \"=\" alone lists libraries\n"
     "+           list functions of VUK library\n"
     "+name       show usage of function name of VUK library\n"
     "[N          keep track of up to N memory allocations of\n"
     "            scripts (0 = no tracking)\n"},
    {"save", savecom, CMD_TIMED, nullptr,  // 101
     TOPIC_SAVE | TOPIC_TREES,
     "L     save trees L to tree file (default: all trees)\n"
     "/     save last tree\n"
     "-     save trees with taxa numbered as active taxa only\n"
     "*     save tree-tags (tagged tree)\n"},
    {"screen", screencom, 0, nullptr,  // 102
     TOPIC_OUTPUT,
     "N     set screen size to N lines (min. 10)\n"
     "xM    set screen width to M columns (e.g. \"screen 40 x 120\")\n"
     ";     show screen size\n"},
    {"scores", scorescom, CMD_TIMED, nullptr,  // 103
     TOPIC_DIAGNOSIS | TOPIC_TREES,
     "L     show scores of trees L (default: all), under the\n"
     "      current criterion\n"
     "!     treat polytomies as soft\n"
     "*     show total fit under implied weighting\n"},
    {"sectsch", sectschcom, CMD_TIMED | CMD_SEARCH | CMD_KEEPS_TREES | CMD_DATA_PER_FORM, nullptr,  // 104
     TOPIC_SEARCHING,
     ";              do sectorial searches on trees in memory\n"
     "=opts          set options (below) and search\n"
     ":opts          set options without searching (\"=;\" or\n"
     "               \":;\" shows settings)\n"
     "rss            random sectors\n"
     "css            constraint-based sectors\n"
     "xss B-E+R-G    exclusive sectors (B to E divisions, R\n"
     "               rounds, global TBR every G rounds)\n"
     "dss N D        sectors centered on node N, diameter D\n"
     "minsize N      min. size of random sectors (5 or more)\n"
     "maxsize N      max. size of random sectors\n"
     "increase N     % of increase of random sector size\n"
     "selfactor N    factor for number of selections (0-99)\n"
     "selfactor =N1 N2 ...\n"
     "               number of selections for each sector size\n"
     "moveon N       move to next size after N failures\n"
     "minfork N      min. fork of constraint sectors\n"
     "maxfork N      max. fork of constraint sectors\n"
     "rounds N       rounds for constraint-based sectors\n"
     "xeven          exclusive sectors of even size (\"noxeven\")\n"
     "chkroot        add a sector for base of tree (\"nochkroot\")\n"
     "starts N       random addition starts for small sectors\n"
     "fuse N         fuse trees from all starts N times\n"
     "               (\"nofuse\")\n"
     "godrift N      analyze sectors of N taxa or more with\n"
     "               tree-drifting\n"
     "drift N        drifting cycles for a sector\n"
     "gocomb N       analyze sectors of N taxa or more with\n"
     "               combined algorithms (\"nogocomb\")\n"
     "combstarts N   starts for combined analysis of sectors\n"
     "global N       global TBR after N substitutions\n"
     "dglobal N      global TBR after N substitutions (drift)\n"
     "noglobal       no global TBR\n"
     "equals         accept sector trees of equal score\n"
     "               (\"noequals\")\n"
     "findscore S    stopping score (\"nofindscore\")\n"
     "tree N         analyze only tree N\n"
     "keepall        keep all trees (\"nokeepall\")\n"
     "xbuffer        separate buffer for sector data\n"
     "               (\"noxbuffer\")\n"
     "slack N        % of extra memory for sectors (0-1000)\n"
     "safesank       drop step-matrix characters from sectors\n"
     "               only if uninformative (\"nosafesank\")\n"
     "recurse N      max. level of recursion of instructions\n"
     "               (before reading data)\n"
     "track          instructions can track nodes of sectors\n"
     "[commands]     run commands for each sector (\"[...]\"\n"
     "               repeats those of previous level)\n"},
    {"shortread", shortreadcom, CMD_TIMED, "Must read data before reading trees",  // 105
     TOPIC_INPUT | TOPIC_TREES,
     "file     read trees from file in compact (binary) format\n"
     "=N file  place trees read in tree group N\n"
     ">N file  add trees read to tree group N\n"},
    {"shpcomp", shpcompcom, CMD_TIMED, nullptr,  // 106, shpcompcom
     TOPIC_DIAGNOSIS | TOPIC_VARIOUS,
     "X Y       compare shapes of trees X and Y (relabeling\n"
     "          taxa so that trees become as similar as\n"
     "          possible)\n"
     "{G} ...   use the two trees of tree group G\n"
     "=         save best labeling into the two trees\n"
     "+         report Robinson-Foulds distance\n"
     "X Y xJ K L  use J starting points, K cycles, L rounds\n"
     "X *N      switch N pairs of labels in tree X at random\n"
     "          (the method works well up to 50 to 60 taxa)\n"},
    {"silent", silentcom, 0, nullptr,  // 107
     TOPIC_OUTPUT | TOPIC_SETTINGS,
     "=xxx  switch off output to xxx, where xxx can be one or\n"
     "      more of: file, console, buffer, all\n"
     "-xxx  switch on output to xxx (same words)\n"
     ";     report where output is written\n"},
    {"slfwt", slfwtoptions, 0, nullptr,  // 108
     TOPIC_SEARCHING | TOPIC_SETTINGS | TOPIC_VARIOUS | TOPIC_WEIGHTS,
     "exops N          allow all transformations for characters\n"
     "                 below N states\n"
     "setlim N         pre-delimit possible state-sets for\n"
     "                 characters with N states or more\n"
     "maxdist N M      distance limit between states (N above,\n"
     "                 M below; default N/2)\n"
     "maxrepeat N      max. repeat count\n"
     "maxtbr N         max. reroot distance under TBR\n"
     "backbuf N        max. tree-buffering when swapping\n"
     "timeout T        max. time (secs. or hh:mm:ss) to\n"
     "                 optimize each character\n"
     "errmargin X      error margin during searches\n"
     "tolerance X      tolerance for optimization\n"
     "useminset        choose optimization by lineal\n"
     "                 optimization (\"nouseminset\", by score\n"
     "                 improvement)\n"
     "polymorphisms    treat polymorphic taxa as such\n"
     "                 (\"nopolymorphisms\", as missing entries)\n"
     "autotune N       auto-tune during searches (level 0-2;\n"
     "                 \"noautotune\")\n"
     "quickrat         ratchet and drift do not swap perturbed\n"
     "                 trees with best score (\"noquickrat\")\n"
     "verbose          report progress of optimization\n"
     "                 (\"noverbose\")\n"
     "                 (settings for self-weighted optimization,\n"
     "                 switched on with \"zolf +\")\n"},
    {"slaveproc", bgroundcom, CMD_CHAINS, nullptr,  // 109
     TOPIC_SCRIPTS,
     "start as slave task of a parallel job (first word on the\n"
     "command line; used by the parallel mode, not typed)\n"},
    {"smatrix", smatrixcom, CMD_NOT_RESAMPLING | CMD_DATA_BLOCK, "Must read data before reading a step-matrix",  // 110
     TOPIC_INPUT | TOPIC_SETTINGS | TOPIC_CHARACTERS | TOPIC_WEIGHTS,
     "=N (name) costs   define step-matrix N (0-31), with\n"
     "                  costs as for \"costs\" (one symbol per\n"
     "                  state)\n"
     "+name C           apply step-matrix name (or number) to\n"
     "                  characters C\n"
     ";                 show defined step-matrices\n"
     "*                 save step-matrices as \"smatrix\" commands\n"
     "<                 forbid changes to/from unobserved states\n"
     "                  (cost 1000) in Sankoff characters\n"
     "&                 combine hierarchies of characters into\n"
     "                  step-matrix characters (approximating\n"
     "                  inapplicables); options: + (calculate\n"
     "                  minima by search), - (sum minima), <\n"
     "                  (cost of gains for additive or Sankoff\n"
     "                  dependents as least possible)\n"
     "|                 undo \"smatrix &\"\n"
     "                  (\"&\" and \"|\" are not available in this\n"
     "                  version)\n"},
    {"sort", sortcom, CMD_TIMED, nullptr,  // 111, sortcom
     TOPIC_DIAGNOSIS | TOPIC_COMPARE | TOPIC_TREES,
     ";        sort trees by score\n"
     "=score   sort trees by score\n"
     "=nodes   sort trees by number of nodes\n"
     "=size    sort trees by number of taxa\n"
     "=mono    sort trees by number of violated constraints\n"},
    {"sprdiff", sprdiffcom, CMD_TIMED, nullptr,  // 112, sprdiffcom
     TOPIC_DIAGNOSIS | TOPIC_COMPARE | TOPIC_TREES,
     "J K N      estimate number of SPR moves between trees J\n"
     "           and K, with N replications (default 10)\n"
     "J K NxS    the same, all replications stratified (S\n"
     "           passes, 1-1000); \"N+S\", alternating\n"
     "           stratified and regular replications\n"
     "*J K N     show the moves on tree diagrams\n"
     "[K         weight moves by distance (comparison\n"
     "           constant K)\n"
     "]          count moves without weights\n"
     ":opts      options: violations, noviolations (allow or\n"
     "           forbid moves to ancestors), polycount,\n"
     "           nopolycount (count moves to resolve/collapse\n"
     "           polytomies)\n"},
    {"subopt", suboptcom, 0, nullptr,  // 113
     TOPIC_SEARCHING | TOPIC_SETTINGS,
     "N     keep trees up to N steps (or score units) longer\n"
     "      than best during searches\n"
     "NxR   also set relative fit difference limit to R (0-1)\n"
     ":T/P  set suboptimal automatically, as the largest cost\n"
     "      of collapsing a group of tree T (with /P, leaving\n"
     "      a proportion P of groups standing)\n"
     ";     show suboptimal values\n"},
    {"svtxt", save_txt_buffer, CMD_TIMED, nullptr,  // 114
     TOPIC_OUTPUT | TOPIC_SAVE,
     "J K   save lines J to K of text buffer to the log file\n"
     "      (default: all lines; a log file must be open)\n"},
    {"system", systemcom, CMD_TIMED | CMD_CHAINS, nullptr,  // 115
     TOPIC_VARIOUS,
     "text  execute text (up to end of line, or up to \"^\") as a\n"
     "      command of the operating system; after \"^\" the line\n"
     "      is read as commands again\n"},
    {"tables", tablescom, 0, nullptr,  // 116
     TOPIC_OUTPUT | TOPIC_SETTINGS,
     "=     print tables in optional format: groups of items,\n"
     "      each a line of labels (numbers or names) with the\n"
     "      values under it\n"
     "-     print tables in default format (10 columns, +0 to +9)\n"
     "/N    print N decimals in tables of real values (max. 10)\n"
     "/;    show number of decimals for real values\n"
     ";     report format of tables\n"},
    {"tagset", set_tagnum, 0, nullptr,  // 117
     TOPIC_SCRIPTS,
     "N     set tag of this process to N (slaves report their\n"
     "      tag to the master; see \"dido goto\")\n"},
    {"taxcode", taxcodecom, CMD_DATA_BLOCK | CMD_DATA_PER_FORM, "Must read data before setting taxon activity",  // 118
     TOPIC_SETTINGS,
     "X     activate taxa X; taxa after \"-\" are deactivated\n"
     "      (e.g. \"taxcode - 3 5 + 7\")\n"
     ";     list active taxa (as a command)\n"
     "+;    list active taxa by name\n"
     "-;    list inactive taxa by name\n"},
    {"taxlabels", taxnamescom, CMD_DATA_BLOCK, "Must read data before giving taxon names",  // 119
     TOPIC_VARIOUS,
     "N     show name of taxon N\n"
     "name  show number of taxa with name (or beginning name)\n"},
    {"taxonomy", taxonomycom, CMD_TIMED | CMD_DATA_PER_FORM, "Must read data before displaying taxonomy tree",  // 120
     TOPIC_DIAGNOSIS | TOPIC_COMPARE | TOPIC_TREES,
     "=          process taxonomy in taxon names of data read\n"
     "           from now on\n"
     "-          do not process taxonomy (default)\n"
     ";          draw taxonomy tree\n"
     "/          show taxonomy as an indented list\n"
     "+          store taxonomy as a tree in memory\n"
     "]          contract taxonomy (one name per node)\n"
     "*L S       label groups of trees L matching categories S\n"
     "           (\"**\", show only taxa added and missing; \"*-\",\n"
     "           names only)\n"
     "&?L S >I O for each category S, report how it matches\n"
     "           trees L; taxa out of place go to taxon groups\n"
     "           I (intruders) and O (outsiders); \"?\" asks first\n"
     "|?L S >I O the same, one line per category\n"
     "!T S       describe taxa out of place in tree T (\"!!\",\n"
     "           also where members of categories not found are)\n"
     "<T S       shrink categories S found in tree T\n"
     ":T S       color taxa by categories S on tree T (stored as\n"
     "           tags; save with \"ttag & file colors;\")\n"
     "           categories S: =word (names containing word),\n"
     "           /L>M cats (categories cats, and subcategories\n"
     "           L levels down with M or more taxa), \\L>M cats\n"
     "           (subdivide cats L levels down)\n"},
    {"taxname", taxnamecom, CMD_DATA_PER_FORM, nullptr,  // 121
     TOPIC_SETTINGS,
     "=          print taxa by name (instead of number)\n"
     "-          print taxa by number\n"
     "+N         set max. length of taxon names to N (only\n"
     "           before reading data)\n"
     "[N         truncate taxon names on output to N letters\n"
     "           (N = 0, no truncation)\n"
     "[!         show only species part of taxon names\n"
     "           (excluding quadruple-underscore)\n"
     "]          do not truncate taxon names on output\n"
     "/name T    rename taxa T as name\n"
     "/* T       give taxa T random names\n"
     "/> T       change names of taxa T to upper case\n"
     "/< T       change names of taxa T to lower case\n"
     "/- T       make names of taxa T a blank space\n"
     ":T = cat   relocate taxa T in taxonomy, at category cat;\n"
     "           cat can be followed by \"+sub\" (append\n"
     "           subcategories sub), \">W\" (keep old categories\n"
     "           from W on) or \"=W\" (keep those after W)\n"},
    {"tchoose", tchoosecom, 0, nullptr,  // 122, tchoosecom
     TOPIC_VARIOUS | TOPIC_TREES,
     "L     keep only trees L (numbers, ranges or tree groups)\n"
     "/     keep only last tree\n"},
    {"tcomp", tcompcom, CMD_TIMED, nullptr,  // 123
     TOPIC_COMPARE | TOPIC_CONSENSUS | TOPIC_TREES,
     "M N/X          show groups of tree M absent from tree N\n"
     "               (excluding taxa X), marked as compatible\n"
     "               with N or contradicting it\n"
     "[M N/X         show only compatible groups\n"
     "]M N/X         show only contradictory groups\n"
     "*M N/X         save groups of M absent from N as a tree\n"
     "&M N/X         show, for each node of tree N, the node of\n"
     "               tree M with the same taxa\n"
     "=L1/L2/X       distortion coefficients between trees\n"
     "               of lists L1 and L2 (\"/\" alone, all trees)\n"
     "==L1/L2/X      symmetric coefficients\n"
     "<L1/L2/X       Robinson-Foulds distances (unrooted;\n"
     "               \"<<\", rescaled to 0 for a bush)\n"
     ">L1/L2/X       Robinson-Foulds distances, rooted (\">>\",\n"
     "               rescaled)\n"
     ":L1/L2/X       group-to-group distances\n"
     "!L/X >G        PCR value of taxa X, in trees L (taxa\n"
     "               reported added to taxon group G; \"<G\",\n"
     "               removed); \"!!\", leaf stability index; \"!=N\",\n"
     "               report only N worst; \"!&\", infer triplets\n"},
    {"tequal", tequalcom, CMD_TIMED, nullptr,  // 124, tequalcom
     TOPIC_DIAGNOSIS | TOPIC_COMPARE | TOPIC_TREES,
     "show which trees in memory are duplicates\n"},
    {"tfuse", tfusecom, CMD_TIMED | CMD_SEARCH | CMD_KEEPS_TREES | CMD_SLASH_IS_NO_SEARCH, nullptr,  // 125
     TOPIC_SEARCHING,
     "L;            fuse trees L (default: all trees in memory)\n"
     "L=opts        set options (below) and fuse\n"
     ":opts         set options without fusing (\"=;\" or \":;\"\n"
     "              shows settings)\n"
     "/S K T        graft clade K of tree S into same group of\n"
     "              tree T (as a new tree)\n"
     "              a word preceded by \"no\" turns it off:\n"
     "rounds N      do N rounds of fusing\n"
     "equals        accept exchanges of equal score\n"
     "beststart     start from best tree\n"
     "choose        choose exchanges that improve current score\n"
     "              (instead of all improving initial score)\n"
     "repeat        repeat fusing when improved\n"
     "swap          swap trees with TBR after fusion\n"
     "keepall       keep all trees (not only best)\n"
     "minfork N     min. fork of groups to exchange (2 or more)\n"
     "xroot N       try exchanges with N random rootings\n"
     "hybridize N*R/S\n"
     "              hybridize instead of fusing: R rounds of N\n"
     "              hybridizations, using best S trees\n"
     "replace       hybrids replace original trees if better\n"
     "autostop N    stop hybridizing after N rounds without\n"
     "              improvement\n"
     "clog N        if tree set grows N times, keep best 1/N\n"
     "picktype F    pick fusing or hybridization by score\n"
     "              (limit F, 0-100)\n"},
    {"tgroup", tgroupcom, CMD_NOT_RESAMPLING, nullptr,  // 126
     TOPIC_SETTINGS | TOPIC_VARIOUS | TOPIC_TREES,
     "=N (name) T   define tree group N as trees T; N can be \"/\"\n"
     "              (group filled last automatically)\n"
     ">N T          add trees T to group N\n"
     "<N T          remove trees T from group N\n"
     "              T can be numbers, ranges (with /Z, every\n"
     "              Z-th), [groups] (in all), {groups} (in any),\n"
     "              *R (R at random), mono (trees satisfying\n"
     "              constraints; mono- those violating them), or\n"
     "              len, fit, nod, siz (length, fit, resolved\n"
     "              nodes, taxa) followed by =, <, >, <=, >= and a\n"
     "              value, or (a,b)\n"
     ";             report tree groups\n"
     "*             save tree groups as a command\n"
     "-G            undefine groups G (numbers or names)\n"
     "+N            store N tree groups (before reading data)\n"
     "auto          assign trees from files/searches to groups\n"
     "noauto        do not assign trees to groups automatically\n"
     "/             toggle automatic assignment of trees to groups\n"},
    {"thanks", thankscom, 0, nullptr,  // 127
     TOPIC_VARIOUS,
     "show acknowledgments\n"},
    {"timeout", timeoutcom, 0, nullptr,  // 128
     TOPIC_SETTINGS | TOPIC_VARIOUS,
     "hh:mm:ss  stop searches after hh:mm:ss (or a number of\n"
     "          seconds; 0 = no time-out)\n"
     ";         show time-out for searches\n"},
    {"tnodes", tnodescom, CMD_TIMED, nullptr,  // 129
     TOPIC_DIAGNOSIS | TOPIC_TREES,
     "L     show number of nodes in trees L (default: all)\n"
     "*L    show number of descendants of each node of trees L\n"},
    {"tplot", tplotcom, CMD_TIMED, nullptr,  // 130
     TOPIC_OUTPUT | TOPIC_SAVE | TOPIC_TREES,
     "N    show tree(s) N.\n"
     "*N   show tree(s) N in parenthetical notation.\n"
     "/    show only last tree in memory\n"
     "+    draw trees more symmetrically (they're taller!)\n"
     "-    draw trees with default format\n"
     "If + or - are followed by + or - this turns on (+)\n"
     "or off (-) whether second heaviest clade is drawn\n"
     "first in polytomies.\n"},
    {"tread", treadcom, CMD_TIMED | CMD_DATA_BLOCK, "Must read data first",  // 131
     TOPIC_INPUT | TOPIC_TREES,
     "'title' trees;  read trees in parenthetical notation,\n"
     "                separated by \"*\" (taxa by number or\n"
     "                name; \"=text\" after a taxon or \")\" is a\n"
     "                tag; \"+T N\" inserts node N of tree T)\n"
     "=N              place trees read in tree group N\n"
     ">N              add trees read to tree group N\n"
     "[X              add tags read to existing tags, with\n"
     "                separator X (X can be \"&N\", character N)\n"
     "]               tags read replace existing tags\n"},
    {"tsave", tsavecom, CMD_TIMED, "Must read data before opening a tree file",  // 132
     TOPIC_OUTPUT | TOPIC_SAVE | TOPIC_TREES,
     "file     open file to save trees, in compact (binary)\n"
     "         format (trees are saved with \"save\")\n"
     "*file    open file to save trees in parenthetical notation\n"
     "file +   append trees to file (with \"*\", parenthetical)\n"
     "=file    save all trees in memory to file and close it\n"
     "         (=*file, in parenthetical notation)\n"
     "/        close tree file\n"
     "!T file  save results of searches every T seconds (or\n"
     "         hh:mm:ss), alternately to file-1 and file-2\n"
     "         (T = 0, no auto-saving)\n"},
    {"tshrink", tshrinkcom, CMD_NOT_IN_SECTORS | CMD_DATA_PER_FORM, "Must read data before shrinking trees",  // 133, tshrinkcom
     TOPIC_OUTPUT | TOPIC_SETTINGS | TOPIC_MEMORY,
     "=N name X   define shrunken group N (\"+\", next number)\n"
     "            with name and taxa X (shown in trees as a\n"
     "            single terminal)\n"
     "/           undefine all groups (can be followed by \"=\")\n"
     "[G;         activate groups G (\"[;\", list active groups)\n"
     "]G;         deactivate groups G (\"];\", list inactive\n"
     "            groups)\n"
     "-G;         undefine groups G\n"
     "*L;         save trees L (default: all) in parenthetical\n"
     "            notation, with shrunken groups\n"
     "!           no memory for shrunken groups with next data\n"
     "+           allocate memory for shrunken groups again\n"
     ";           list shrunken groups\n"},
    {"tsize", tsizecom, CMD_TIMED, nullptr,  // 134, tsizecom
     TOPIC_DIAGNOSIS | TOPIC_TREES,
     "L     show number of taxa in trees L (default: all)\n"},
    {"ttags", showmultvaltree, 0, nullptr,  // 135, showmultvaltree
     TOPIC_OUTPUT | TOPIC_VARIOUS | TOPIC_SUPPORTS,
     ";          show tree-tags (tagged tree)\n"
     "|          show tree-tags, multi-line tags in several lines\n"
     "=          store tags: trees drawn by following commands\n"
     "           (e.g. \"tplot\", \"resample\") are stored as tags\n"
     "           (also with \"(\")\n"
     ")          stop storing tags (tags are kept)\n"
     "-          erase all tags\n"
     "*N         make tree N (or \"*!\", last tree) the tag tree,\n"
     "           with empty tags, and store tags\n"
     "+N text;   add text to tag of node N\n"
     ">text;     set title of tagged tree\n"
     "<N         erase tags of nodes N (\"<<\", of all terminals;\n"
     "           \"<>\", of all internal nodes)\n"
     "=<var      copy array var to tags (\"=<<var\", as symbols;\n"
     "           \"=[var\", internal nodes only)\n"
     "=>var      copy tags to array var\n"
     "/          save tagged tree with tags (as commands)\n"
     "[N         tags in several lines (N = max. width of a\n"
     "           line); a letter a, b, c, d places them above,\n"
     "           below, centered, or disregards placement\n"
     "]          tags in a single line\n"
     "!          remove empty lines from multi-line tags\n"
     "&file opts; draw tagged tree in SVG file; options:\n"
     "           colors, xysave var, blength N, legshift N,\n"
     "           shift N, thickness N, bheight N, txtsep N,\n"
     "           legup N, fontsize N, italics, bitalics,\n"
     "           tfontsize N, bfontsize N, penwidth N, caption\n"
     "           text (last)\n"
     "&;         close SVG file\n"
     "&+write text;\n"
     "           add raw text to SVG file (kept open by xysave)\n"
     "&+text x y (R,G,B,S) text;\n"
     "           add text at x,y (color R,G,B, size S)\n"
     "&+line x1 y1 x2 y2 (R,G,B,W);\n"
     "           add line (color R,G,B, width W)\n"
     "&+rect x1 y1 x2 y2 (R,G,B,W) (R,G,B,O);\n"
     "           add rectangle (line, and fill with opacity O)\n"},
    {"tvault", tvaultcom, 0, "Must read data before accesing tree-vault",  // 136
     TOPIC_INPUT,
     ">L          copy trees L to tree-vault (default: all)\n"
     ">/          copy last tree to tree-vault\n"
     "<L          copy trees L from tree-vault to memory\n"
     "            (default: all)\n"
     "</          copy last tree from tree-vault to memory\n"
     "-           clear tree-vault\n"
     "*           show trees in tree-vault, in parenthetical\n"
     "            notation\n"
     "!var > T    copy array var into tree T (\"/\" is last\n"
     "            tree; no T, add a tree)\n"
     "!var < T    copy tree T into array var\n"
     ";           report number of trees in tree-vault\n"
     "            (vault size is set with \"hold N/V\")\n"},
    {"txtsize", txtbufsizcom, 0, nullptr,  // 137
     TOPIC_OUTPUT | TOPIC_SAVE | TOPIC_MEMORY,
     "N     set size of text buffer to N Kb (min. 50)\n"
     "=     compress text buffer (clears it)\n"
     "-     do not compress text buffer (clears it)\n"
     "/     report size buffer would occupy on disk\n"
     ";     report size and use of text buffer\n"},
    {"tzert", tzertcom, 0, nullptr,  // 138, tzertcom
     TOPIC_SEARCHING | TOPIC_VARIOUS | TOPIC_TREES,
     "X Y   add to tree X the groups of tree Y that contradict\n"
     "      no group of X (result saved as a new tree)\n"},
    {"view", seecom, CMD_NOT_RESAMPLING, nullptr,  // 139
     TOPIC_OUTPUT,
     ";          view text buffer (ESC exits; \"?\" shows keys)\n"
     "file       view text file\n"
     ":text      search for text in buffer (or file) first\n"
     "+          view text buffer automatically before each\n"
     "           command (no screen output)\n"
     "-          do not view text buffer automatically\n"},
    {"vversion", versioncom, 0, nullptr,  // 140
     TOPIC_VARIOUS,
     "show version\n"},
    {"warn", warncom, 0, nullptr,  // 141
     TOPIC_SETTINGS,
     "=     stop and ask when a warning is issued\n"
     "-     warnings do not stop\n"
     "/     toggle warnings\n"},
    {"watch", watchcom, 0, nullptr,  // 142
     TOPIC_SETTINGS,
     "=     report time used by each command\n"
     "-     do not report time\n"
     "/     show time elapsed since stopwatch was set\n"
     "*     set stopwatch\n"
     "[     report also RAM used by each command\n"
     "]     do not report RAM used\n"
     "[!    reset counter of max. RAM used to 0\n"},
    {"xcomp", xcompcom, CMD_TIMED | CMD_NOT_IN_SECTORS, nullptr,  // 143, xcompcom
     TOPIC_DIAGNOSIS | TOPIC_COMPARE | TOPIC_VARIOUS | TOPIC_CHARACTERS,
     "=N      make tree N the reference tree\n"
     "L       compare steps of each character on trees L\n"
     "        (default: all) with steps on reference tree,\n"
     "        listing characters that fit better and worse\n"
     "*L      compare fits instead of steps\n"
     "L >J K  add characters fitting worse on reference to\n"
     "        character group J, those fitting better to K\n"
     "L <J K  remove those characters from groups J and K\n"},
    {"xgroup", xgroupcom, 0, "Must read data before defining group",  // 144
     TOPIC_SETTINGS | TOPIC_VARIOUS | TOPIC_CHARACTERS,
     "=N (name) C   define character group N (0-31) as\n"
     "              characters C; name is optional\n"
     ">N C          add characters C to group N\n"
     "<N C          remove characters C from group N\n"
     "              C can be numbers or names, ranges (with\n"
     "              /Z, every Z-th), [groups] (in all), {groups}\n"
     "              (in any), *R (R at random), @B (within block\n"
     "              B), or selectors: len T, homo T, score T\n"
     "              (steps, extra steps, or score on tree T),\n"
     "              min, max (min./max. steps), followed by =,\n"
     "              <, >, <=, >= and a value, or (a,b); or\n"
     "              type=X (X = 1d, 2d, 3d, land, add, nonadd,\n"
     "              sank, cont, dna, prot, num, disc)\n"
     ";             report character groups\n"
     "*             save character groups as a command\n"
     "!             save character groups, active characters\n"
     "-G            undefine groups G (numbers or names)\n"
     "/             one character group per data block\n"},
    {"xinact", xinactcom, CMD_TIMED | CMD_NOT_RESAMPLING, "Must read data before deactivating uninformative characters",  // 145
     TOPIC_SETTINGS | TOPIC_CHARACTERS,
     "deactivate uninformative characters\n"},
    {"xmult", xmultcom, CMD_TIMED | CMD_SEARCH | CMD_COMBINED | CMD_DATA_PER_FORM, nullptr,  // 146
     TOPIC_SEARCHING,
     ";              do combined search (sectorial searches,\n"
     "               drifting, fusing, etc.) with current\n"
     "               settings\n"
     "=opts          set options (below) and search\n"
     ":opts          set options without searching (\"=;\" or\n"
     "               \":;\" shows settings)\n"
     "/opts          same as \"=\"\n"
     "               a word preceded by \"no\" turns it off:\n"
     "replications N replications in each round\n"
     "hits N         stop after hitting best score N times\n"
     "hold N         trees kept per replication\n"
     "level L T      set search level L (0-10), for T taxa\n"
     "chklevel N     re-check search level every N rounds\n"
     "               (with \"+S\", change it by S steps)\n"
     "rss            do random sectorial searches\n"
     "css            do constraint-based sectorial searches\n"
     "xss            do exclusive sectorial searches\n"
     "xmix           autoconstrain all replications of a set\n"
     "prvmix         use last tree in memory to constrain\n"
     "autoconst N    constrain replications after stage N (1\n"
     "               wagner, 2 spr, 3 tbr)\n"
     "drift N        do N cycles of drifting per replication\n"
     "ratchet N      do N ratchet iterations per replication\n"
     "rebuild N      do N cycles of rebuilding per replication\n"
     "fuse N         do N rounds of fusing each round's trees\n"
     "gfuse N        fuse all trees every N rounds\n"
     "hfuse N        hybridize all trees every N rounds\n"
     "hybrid xX      hybridize trees of each round (with X\n"
     "               times more initial replications)\n"
     "picktype X     pick fusing or hybridization automatically\n"
     "               (with threshold X)\n"
     "multiply       fuse trees of each round, accepting equal\n"
     "               exchanges\n"
     "dumpfuse       discard trees added by unsuccessful fusing\n"
     "keepall        keep trees from all rounds\n"
     "update         better score becomes new target score\n"
     "targetscore X  score to reach in each round\n"
     "giveupscore X  stop as soon as score X is found\n"
     "retouch N      retouch trees N times before new search\n"
     "consense N     stop when consensus is stable N times\n"
     "conbase N      hits before first consensus check\n"
     "confactor N    next check after N% of hits since last\n"
     "conmax N       max. hits between consensus checks\n"
     "verbose        report details during search\n"
     "ras, ias N, sas N, cas N, fas N\n"
     "               addition sequences (as in \"mult\")\n"
     "opts /X        leave taxa X out of consensus for\n"
     "               stabilization\n"},
    {"xperm", xpermcom, CMD_TIMED | CMD_NOT_IN_SECTORS, "Must read data before permuting",  // 147
     TOPIC_VARIOUS | TOPIC_CHARACTERS,
     "C / X   permute states of characters C at random among\n"
     "        taxa X (undoing previous permutation first)\n"
     "-       undo last permutation\n"},
    {"xzolf", xzolfcom, 0, "Must read data before using extended implied weighting",  // 148
     TOPIC_SETTINGS | TOPIC_WEIGHTS,
     "=             use extended implied weighting\n"
     "-             do not use extended implied weighting\n"
     "[C;           characters C form a weighting set\n"
     "[C=S          cut characters C into sets of S characters\n"
     "[C/scheme     sets by codon positions of characters C\n"
     "              (e.g. \"12:3\" or \"1:2:3\")\n"
     "];            one weighting set per data block\n"
     "]=S           cut each data block into sets of S chars.\n"
     "]/scheme      sets by codon positions within each block\n"
     "/N xF C       characters C have constant weight: each step\n"
     "              costs F times the cost of a step added to a\n"
     "              character with N extra steps\n"
     "!C            remove characters C from sets and constant\n"
     "              weight\n"
     "(C/k          characters C have concavity k (default K)\n"
     "(;            use individual concavities (others get K)\n"
     "(*f<M/K       concavities from proportion of missing\n"
     "              entries (assumed to have f times the\n"
     "              homoplasy of observed, at most M times;\n"
     "              base concavity K)\n"
     "(=f<M/K       the same, matching weighting functions\n"
     ")             do not use individual concavities\n"
     "&M T          for trees T, report values of weighting sets;\n"
     "              M can be: steps, scores, homoplasy, size,\n"
     "              cost, kvalue\n"
     "*             save settings as commands\n"
     ";             report settings\n"},
    {"xread", xreadcom, CMD_TIMED | CMD_NOT_RESAMPLING | CMD_DATA_BLOCK | CMD_DATA_PER_FORM, nullptr,  // 149
     TOPIC_INPUT | TOPIC_SAVE,
     "N M ...   read data matrix of N characters and M taxa\n"
     "          (optional 'title' first); blocks start with\n"
     "          \"&\", optionally followed by a format: [dna,\n"
     "          proteins, numeric, continuous, landmark 2d/3d,\n"
     "          /name, verbose, gaps, nogaps, trimhead,\n"
     "          trimtail, match N]; \";\" ends the matrix\n"
     "*         save data matrix (followed by \"*\", save also\n"
     "          character settings)\n"
     "-         save active taxa and characters (followed by\n"
     "          \"-\", as numeric; by \"*\", with settings)\n"
     "[         save active taxa and characters, in random order\n"
     "          and with random taxon names (with settings)\n"
     "!(T) X/C  save only rows (no header) for taxa X and\n"
     "          characters C; with a tree T, X can include\n"
     "          internal nodes (states from full optimization)\n"
     ":(T) X    like \"!\", with states from down pass only;\n"
     "          without tree, save as \"*\" for taxa X\n"
     "= C X S   change cells of characters C for taxa X to\n"
     "          states S (C and X, a number or [list]); \"=!\"\n"
     "          does not recheck settings\n"
     "= ? Pc Pt make entries missing at random (a proportion Pc\n"
     "          of characters, Pt of taxa in them; 0-1)\n"
     "==        recheck settings of all characters\n"
     "/N M S    random data set of N chars., M taxa, S states\n"
     "          (default 2)\n"
     "+T P N S  generate N characters of S states on tree T\n"
     "          (probability of stasis P%, or \"!\" instead of\n"
     "          T P, to use branch lengths from tree tags)\n"
     ">T P S C  regenerate characters C on tree T, with S\n"
     "          states (probability of stasis P%, or \"!\")\n"
     "<T L S C  regenerate characters C on tree T, with S\n"
     "          states, branch length L (or range L1-L2)\n"
     "&(L)T S C regenerate characters C on tree T, with S\n"
     "          states, number of changes from exponential\n"
     "          distribution (lambda L)\n"},
    {"xwipe", xwipecom, 0, nullptr,  // 150
     TOPIC_VARIOUS,
     "erase data (and trees) from memory\n"},
    {"unique", uniquecom, CMD_TIMED, nullptr,  // 151, uniquecom
     TOPIC_DIAGNOSIS | TOPIC_COMPARE,
     ";     discard duplicate trees\n"
     "*     collapse trees (for good) before comparing\n"
     "[     keep only trees that fulfill constraints\n"
     "]     keep only trees that violate constraints\n"},
    {"unshared", unsharedcom, 0, nullptr,  // 152
     TOPIC_CONSENSUS | TOPIC_SETTINGS,
     "=     ignore taxa missing from some trees in consensus\n"
     "      calculations\n"
     "-     do not ignore unshared taxa\n"
     "/     toggle ignoring unshared taxa\n"},
    {"usminmax", usermincom, CMD_DATA_BLOCK | CMD_NOT_RESAMPLING, "Must read data before setting user minima",  // 153
     TOPIC_SETTINGS,
     "C=N ...   set user-defined minimum steps of characters C\n"
     "          to N (for Sankoff characters)\n"
     ";         show user-defined minima\n"
     "*         save user-defined minima as a command\n"
     "!         calculate minima of Sankoff characters with\n"
     "          a quick search for each character\n"
     "+M C      set max. state of Sankoff characters C to M\n"
     "+;        show user-defined maximum states\n"
     "[         apply user-defined maximum states\n"
     "]         do not apply user-defined maximum states\n"},
    {"zzz", haltcom, CMD_RUN_AT_ONCE, nullptr,  // 154
     TOPIC_VARIOUS,
     "quit the program\n"},
    {"\nMACROS:", nocom, 0, nullptr, 0, nullptr},  // 155
    {"bandb", bandbcom, CMD_CHAINS, nullptr,  // 156
     TOPIC_SCRIPTS,
     "(commands) stop   generate all trees of the active taxa\n"
     "          by adding taxa one at a time, running commands\n"
     "          for each tree (partial trees included), which\n"
     "          is the last tree in memory\n"},
    {"barplot", barplotcom, 0, nullptr,  // 157
     TOPIC_SCRIPTS,
     "make bar plots (or heat maps), as SVG files\n"
     "Call repeatedly to open, plot, or close file.\n"
     "open file opts  open SVG file; options: size X Y, color\n"
     "                R G B, font N, numcols N, extrax N,\n"
     "                extray N, separation N, width N, tiled\n"
     "                C x R (grid of graphs), nofill\n"
     "close           close file\n"
     "plot A opts     draw values of array A as bars (\"empty\",\n"
     "                skip columns); options: notch N, color\n"
     "                R G B, upcolor R G B, usmax N, usmin N\n"
     "heatmap A       draw 2-dimensional array A as heat map\n"
     "usmax N         max. value of scale (0 = from data)\n"
     "usmin N         min. value of scale (0 = none)\n"
     "font opts       italics, normal, scale N, or font size\n"
     "title +P text;  write title (shifted P right; \"-P\", left)\n"
     "reset opts      plot (draw again over same columns),\n"
     "                width N, shift N, separation N, numcols N\n"
     "legend text;    legend for next column along x-axis;\n"
     "                also: move N, at X Y, angle N, yshift N,\n"
     "                range L H (/N or =S), all +N/K\n"
     "divide N        N horizontal divisions with labels (\"=\n"
     "                values;\", at values; \"/S\", every S)\n"
     "graph C R       make graph of column C, row R current\n"},
    {"combine", combinecom, CMD_CHAINS, nullptr,  // 158
     TOPIC_SCRIPTS,
     "X min/max name (actions) endcomb   run actions for each\n"
     "          combination of min to max elements out of X,\n"
     "          stored in array name\n"
     "X * name (actions) endcomb   run actions for each\n"
     "          permutation of X elements\n"
     "          \"killcomb\" ends the enumeration\n"
     "=N        max. level of nesting (with combine, iterrecs\n"
     "          and travtree; \"=;\" shows it)\n"},
    {"continue", continuecom, CMD_ENDS_SWAP_BLOCK | CMD_CHAINS, nullptr,  // 159
     TOPIC_SCRIPTS,
     "skip rest of current pass of innermost loop\n"},
    {"copytree", copytreecom, 0, nullptr,  // 160
     TOPIC_SCRIPTS,
     "X Y   copy tree X to tree Y (default: as last tree); X\n"
     "      can be \"*\" (constraint tree), \"+\" (tag tree) or\n"
     "      \"!\" (taxonomy tree)\n"
     "[     copy tags of tag tree onto taxonomy (renaming\n"
     "      taxa)\n"},
    {"chkbreak", chkbreakcom, 0, nullptr,  // 161
     TOPIC_SCRIPTS,
     "N     check whether ESC was pressed (to stop, pause, or\n"
     "      move on); N = 0, wait for a key to be pressed\n"},
    {"cutbranch", cutbranchcom, CMD_CHAINS, nullptr,  // 162
     TOPIC_SCRIPTS,
     "(within bandb) do not add more taxa to the current\n"
     "partial tree\n"},
    {"else", elsecom, CMD_CHAINS, nullptr,  // 163
     TOPIC_SCRIPTS,
     "start commands to execute when condition of \"if\" is false\n"
     "(up to \"end\")\n"},
    {"end", endcom, CMD_CHAINS, nullptr,  // 164
     TOPIC_SCRIPTS,
     "end an \"if\" (or \"else\") block\n"},
    {"endbranch", endbranchcom, CMD_CHAINS, nullptr,  // 165
     TOPIC_SCRIPTS,
     "(within bandb) end the generation of trees\n"},
    {"endloop", endloopcom, CMD_CHAINS, nullptr,  // 166
     TOPIC_SCRIPTS,
     "end innermost loop after the current pass\n"},
    {"endswap", endswap_command, CMD_CHAINS, nullptr,  // 167
     TOPIC_SCRIPTS,
     "(within sprit/tbrit) end the loop of rearrangements\n"},
    {"errmsg", errmsgcom, CMD_CHAINS, nullptr,  // 168
     TOPIC_SCRIPTS,
     "text  print text and stop with an error (closing files\n"
     "      and loops)\n"},
    {"forfiles", forfilescom, CMD_CHAINS, nullptr,  // 169
     TOPIC_SCRIPTS,
     "pattern (commands) stop   run commands for each file\n"
     "          matching pattern (wildcards * ? [...]); the\n"
     "          name of the file is \"$curfile\"\n"},
    {"goto", gotocom, CMD_CHAINS, nullptr,  // 170
     TOPIC_SCRIPTS,
     "file label args;   go to label in file (with arguments);\n"
     "                   \"-\" as label, start of file\n"
     "=file              default file for goto (then \"goto\n"
     "                   label args;\")\n"
     "-                  no default file\n"
     "[file label        on error or break, go to label in file\n"
     "]                  no target for errors or breaks\n"},
    {"hifile", hifilecom, 0, nullptr,  // 171
     TOPIC_SCRIPTS,
     "=N                max. number of files open at a time\n"
     "                  (with macros off)\n"
     "open xxx          open file xxx for reading\n"
     "active xxx        make xxx the active (default) file\n"
     "list              list open files\n"
     "close [xxx]       close file xxx (default: active file)\n"
     "skip [xxx] N      skip N bytes\n"
     "skipline [xxx] N  skip N lines\n"
     "skips [xxx] N     skip N words\n"
     "seek [xxx] C N    skip up to N-th occurrence of\n"
     "                  character C\n"
     "seeks [xxx] S N   skip up to N-th occurrence of string S\n"
     "                  (values are read with expressions\n"
     "                  hifnumber, hifstring, etc.)\n"},
    {"if", ifcom, CMD_CHAINS, nullptr,  // 172
     TOPIC_SCRIPTS,
     "( condition ) commands end   execute commands only if\n"
     "          condition is true (non-zero); \"else\" gives\n"
     "          commands for false condition\n"
     "          (precedence always evaluated from left to right)\n"},
    {"iterrecs", iterrecscom, CMD_TIMED | CMD_CHAINS, nullptr,  // 173
     TOPIC_SCRIPTS,
     "T C rayname (actions) ; endrecs\n"
     "           run actions for each most parsimonious\n"
     "           reconstruction of character C on tree T,\n"
     "           storing states of nodes in array rayname;\n"
     "           options (between C and rayname):\n"
     "   &       force states of nodes to values in rayname\n"
     "           (negative values forbid a state)\n"
     "   /N      random sample of N reconstructions\n"
     "   \\N      N random resolutions\n"
     "   *D      step D between values (continuous chars.)\n"
     "   +       store differences\n"
     "           \"killrecs\" ends iteration\n"
     "=N         max. level of nesting (with iterrecs,\n"
     "           travtree and combine)\n"},
    {"killfiles", killfilescom, 0, nullptr,  // 174
     TOPIC_SCRIPTS,
     "(within forfiles) stop after the current file\n"},
    {"label", labelcom, CMD_CHAINS, nullptr,  // 175
     TOPIC_SCRIPTS,
     "name  mark a place in a file, for \"goto\"\n"},
    {"loop", loopcom, CMD_CHAINS, nullptr,  // 176
     TOPIC_SCRIPTS,
     "=name I +S J commands stop   repeat commands for values\n"
     "          from I to J (step S, \"+S\" or \"-S\"; default 1);\n"
     "          the value of the loop is \"#N\" (N, level of\n"
     "          nesting) or \"#name\"; loops nest\n"},
    {"macfloat", macfloatcom, 0, nullptr,  // 177
     TOPIC_SCRIPTS,
     "=     use floating point operations\n"
     "-     use integer-only operations\n"
     "e     print real numbers in exponential notation\n"
     "*     print real numbers with default format\n"
     "N     print real numbers with N digits\n"},
    {"macro", macrocom, 0, nullptr,  // 178
     TOPIC_SCRIPTS,
     "=       turn scripting language (macros) on\n"
     "-       turn macros off\n"
     "/       toggle macros\n"
     "+       read taxon/character names as numbers in\n"
     "        expressions\n"
     "!       do not read taxon/character names in expressions\n"
     "*K N    set number of nested loops (K) and of user\n"
     "        variables (N) (only with macros off)\n"
     "[N      set memory for macros to N Kbytes (only with\n"
     "        macros off)\n"
     "prot N  protection level for variables (0-2)\n"
     ";       report status of macros\n"},
    {"macreport", macroreportcom, 0, nullptr,  // 179
     TOPIC_SCRIPTS,
     "=     report conditions, loops and assignments\n"
     "-     do not report results\n"
     "/     toggle reports\n"},
    {"macseed", macrseedcom, 0, nullptr,  // 180
     TOPIC_SCRIPTS,
     "N     set random seed for macros to N (0 = time)\n"
     ";     show random seed for macros\n"},
    {"maketable", maketablecom, 0, nullptr,  // 181
     TOPIC_SCRIPTS,
     "A =W title;   show array A as a table, with title (at\n"
     "              most W values)\n"
     "*A B =W title;\n"
     "              show two arrays A and B as a table of pairs\n"
     "              (integer mode)\n"
     "+A            store values of tables printed by\n"
     "              following commands in array A\n"
     "-             stop storing tables in arrays\n"},
    {"private", privatecom, 0, nullptr,  // 182
     TOPIC_SCRIPTS,
     "N     files called from this one have N private variables\n"
     ";     report private variables\n"},
    {"progress", progresscom, 0, nullptr,  // 183
     TOPIC_SCRIPTS,
     "J K text   show progress bar (J of K done) with text\n"
     "           (with \"report-\" only)\n"
     "=          redraw progress bar at once\n"
     "/          remove progress bar\n"},
    {"recurse", recursecom, CMD_CHAINS, nullptr,  // 184
     TOPIC_SCRIPTS,
     "args  read current file again, with arguments args\n"},
    {"resetswap", resetswapcom, CMD_CHAINS, nullptr,  // 185
     TOPIC_SCRIPTS,
     "(within sprit/tbrit) make current rearrangement the new\n"
     "starting tree, and restart\n"},
    {"resettime", resettimecom, 0, nullptr,  // 186
     TOPIC_SCRIPTS,
     "reset time counter\n"},
    {"return", returncom, CMD_CHAINS, nullptr,  // 187
     TOPIC_SCRIPTS,
     "N     close current input file (exit status N)\n"
     "=N    the same, keeping variables named in the file\n"},
    {"safe", safecom, 0, nullptr,  // 188
     TOPIC_SCRIPTS,
     "vars N    check that N variables are available\n"
     "loops N   check that N loop levels are available\n"
     "ram N     check that N bytes of memory for macros are\n"
     "          available\n"},
    {"set", setcom, 0, nullptr,  // 189
     TOPIC_SCRIPTS,
     "N expression;     set variable N (number or name, with\n"
     "                  optional [subscripts]) to value of\n"
     "                  expression (also \"set N = expr;\")\n"
     "N += expr;        compound assignment (also -= *= /= &=\n"
     "                  |= ^=)\n"
     "N ++;  N --;      add or subtract 1\n"
     "N $text;          store text in variable N (\"set =N\n"
     "                  $text;\", text taken literally)\n"
     "+                 add a space after strings substituted\n"
     "                  with \"$\"\n"
     "-                 do not add a space after strings\n"
     "*X *N;            fill array X with random numbers 0-N\n"
     "*X op= Y;         operate on whole array X with array (or\n"
     "                  constant) Y\n"
     "!A B;             store in A the indices of values of B,\n"
     "                  sorted\n"
     ")A T R;           rotate points of 3D array A (tilt T,\n"
     "                  rotation R)\n"
     ":A D /W;          multidimensional scaling of distances D\n"
     "                  into coordinates A (weights W)\n"},
    {"setarray", setarraycom, 0, nullptr,  // 190
     TOPIC_SCRIPTS,
     "D0,D1,... var v1 v2 ...;   set values of array var (of\n"
     "           sizes D0, D1, ...; up to 5 dimensions) to\n"
     "           v1, v2, ... (in row order)\n"},
    {"setloop", setloopcom, CMD_CHAINS, nullptr,  // 191
     TOPIC_SCRIPTS,
     "N     next pass of innermost loop uses value N\n"},
    {"slaveget", slavegetcom, 0, nullptr,  // 192
     TOPIC_SCRIPTS,
     "[ J T ] mmm ttt ;     copy variable mmm of task T of\n"
     "                      job J (default: all tasks) into\n"
     "                      variable ttt of master\n"
     "[ J T ] mmm + ttt ;   the same, combining values of\n"
     "                      tasks with operator (+ - * / etc.)\n"},
    {"slaveset", slavesetcom, 0, nullptr,  // 193
     TOPIC_SCRIPTS,
     "[ J T ] text;   tasks T of job J (default: all tasks)\n"
     "                run \"set text;\"\n"},
    {"sprit", macroswapcom, CMD_CHAINS, nullptr,  // 194
     TOPIC_SCRIPTS,
     "N (commands) stop   run commands for each SPR\n"
     "          rearrangement of tree N (the rearranged tree\n"
     "          stands as tree N); \"+N\", rearrange also the\n"
     "          outgroup\n"},
    {"tbrit", macroswapcom, CMD_CHAINS, nullptr,  // 195
     TOPIC_SCRIPTS,
     "N (commands) stop   run commands for each TBR\n"
     "          rearrangement of tree N (the rearranged tree\n"
     "          stands as tree N); \"+N\", rearrange also the\n"
     "          outgroup\n"},
    {"travtree", travtreecom, CMD_TIMED | CMD_CHAINS, nullptr,  // 196
     TOPIC_SCRIPTS,
     "type T N varname (actions) ; endtrav\n"
     "            run actions for each node of tree T, from\n"
     "            node N, storing node number in varname\n"
     "            (\"-varname\", skip node N); type can be:\n"
     "   up       nodes of clade N, from N up (\"up terms\",\n"
     "            including terminals)\n"
     "   down     nodes of clade N, from tips down to N\n"
     "   below    N and its ancestors down to the root\n"
     "   path     (with two nodes N1 N2) nodes from N1 to N2\n"
     "   des      immediate descendants of N\n"
     "            \"skipdes\" skips clade above current node (up);\n"
     "            \"killtrav\" ends traversal\n"
     "+           use same node sequence as tree diagrams\n"
     "-           do not use sequence of tree diagrams\n"
     "=N          max. level of nesting (with travtree,\n"
     "            iterrecs and combine)\n"},
    {"var", varcom, 0, nullptr,  // 197
     TOPIC_SCRIPTS,
     ";            list named variables\n"
     "=N name ...; name variable N (with optional [sizes],\n"
     "             e.g. \"var = 0 n 1 x[10];\")\n"
     ": name ...;  name variables at next free cells\n"
     "             (e.g. \"var: n x[10] y[3 4];\")\n"
     "-;           dename variables named in current file\n"
     "-N;          dename variable N and those named after it\n"
     "N            show value of variable (number or name)\n"
     "/N           show value as a bit set\n"
     "$N           show variable as text\n"
     "N*           save array N as a \"setarray\" command\n"
     "+W H X Y;    plot array Y against X (or Y alone) as text\n"
     "             graph of W columns by H lines (and in SVG\n"
     "             file, if open); limits as W[min max]\n"
     "!file title; open SVG file for plots (\"var!;\" closes it)\n"
     "!!text;      write title in SVG file\n"
     "!+N,M  !=N,M move to (or set) cell of grid of SVG plots\n"
     "!>S !:S !*T  set font sizes and line thickness of plots\n"
     "|...         plot three arrays in 3D (into SVG file)\n"
     "&X Y *W N;   linear regression of array Y on X (weights\n"
     "             W, first N values)\n"
     "\\W H/SxCxR;  size of SVG plots (W by H, separation S,\n"
     "             C columns and R rows of plots)\n"},
    {"xend", endcom, CMD_CHAINS, nullptr,  // 198
     TOPIC_SCRIPTS,
     "end all nested \"if\" blocks being skipped\n"},
    {nullptr, nullptr, 0, nullptr, 0, nullptr},
};

// A row of the same form kept outside cmdtable, so it takes no part in matching abbreviations and
// does not shift the row numbers. It has no help topics and no help text. Its flags differ from
// those of the "run" row: this one has CMD_TIMED where that one has CMD_CHAINS, so a change to one
// does not carry over to the other.
const command_rec run_file_row = {"run-file", run_file_handler, CMD_TIMED, nullptr, 0, nullptr};
