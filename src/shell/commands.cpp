// The command table. Row order is part of the command language: a typed word
// selects the first row whose name it begins. Rows whose handler is null
// answer that the command is not available in this version.
#include "shell/commands.h"
#include "consensus/compare.h"
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "consensus/strict.h"
#include "data/ccode.h"
#include "data/data.h"
#include "data/export.h"
#include "data/nstates.h"
#include "data/reader.h"
#include "optim/collapse.h"
#include "optim/map.h"
#include "optim/scores.h"
#include "script/jumps.h"
#include "search/pack/status.h"
#include "search/swap/collapsers.h"
#include "search/swap/precheck.h"
#include "search/strategy/bbreak.h"
#include "search/strategy/mult.h"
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
#include "trees/compact.h"
#include "trees/constraints.h"
#include "trees/diagram.h"
#include "trees/plotcmds.h"
#include "trees/treebuf.h"
#include "trees/treefile.h"
#include "trees/treeread.h"
#include <cstring>

const command_rec cmdtable[NUM_COMMANDS + 1] = {
    {"absincl", absinclcom, 0, 0x201},  // 0
    {"agroup", nullptr, 0, 0x201},  // 1 agroupcom
    {"alltrees", nullptr, 0, 0x4400},  // 2 alltreescom
    {"ancstates", nullptr, 0, 0x8200},  // 3 ancstatescom
    {"apo", nullptr, 1, 0x8028},  // 4 apocom
    {"bbreak", bbreakcom, 1, 0x10},  // 5
    {"beep", beepcom, 0, 0x200},  // 6
    {"best", nullptr, 1, 0x4420},  // 7 bestcom
    {"bground", bgroundcom, 0, 0x400},  // 8
    {"blength", nullptr, 1, 0x4060},  // 9 blengthcom
    {"blocks", nullptr, 0, 0x201},  // 10 blockscom
    {"break", breakcom, 0, 0x200},  // 11
    {"bsupport", nullptr, 1, 0x2030},  // 12 bsupportcom
    {"ccode", ccodecom, 0, 0x18200},  // 13
    {"cdir", cdircom, 0, 0x400},  // 14
    {"change", nullptr, 1, 0x8028},  // 15 transcom
    {"chkmoves", nullptr, 1, 0x40e0},  // 16 chkmovescom
    {"chomo", chomocom, 1, 0x8020},  // 17
    {"ckeep", store_ccode, 0, 0x8200},  // 18
    {"cls", clscom, 0, 0x402},  // 19
    {"clbuffer", clbuffer_handler, 0, 0x402},  // 20
    {"cnames", nullptr, 0, 0x8201},  // 21 cnamescom
    {"collapse", collapsecom, 0, 0x250},  // 22
    {"comcomp", comcompcom, 1, 0x4080},  // 23
    {"condense", nullptr, 1, 0x4460},  // 24 condensecom
    {"constrain", constraincom, 0, 0x410},  // 25
    {"costs", nullptr, 1, 0x19211},  // 26 costcom
    {"cscores", cscorescom, 1, 0x8060},  // 27
    {"cstree", nullptr, 0, 0x8201},  // 28 cstreecom
    {"dcomp", nullptr, 1, 0x401},  // 29 dcompcom
    {"dmerge", nullptr, 1, 0x401},  // 30 xmergecom
    {"drift", nullptr, 1, 0x10},  // 31 driftcom
    {"edit", nullptr, 1, 0x4400},  // 32 editcom
    {"echo", echocom, 0, 0x402},  // 33
    {"export", exportcom, 0, 0x406},  // 34
    {"fit", fitcom, 1, 0x8020},  // 35
    {"fillsank", nullptr, 0, 0x201},  // 36 fillsankcom
    {"force", forcecom, 0, 0x211},  // 37
    {"freqdifs", freqdifscom, 1, 0xc0},  // 38
    {"help", helpcom, 0, 0x0},  // 39
    {"hold", holdcom, 0, 0x210},  // 40
    {"hybrid", nullptr, 1, 0x410},  // 41 hybridcom
    {"ienum", nullptr, 1, 0x10},  // 42 ienumcom
    {"incltax", nullptr, 0, 0x400},  // 43 incltaxcom
    {"info", nullptr, 0, 0x420},  // 44 infocom
    {"lintrees", lintreescom, 0, 0x206},  // 45
    {"log", logcom, 0, 0x6},  // 46
    {"keep", keepcom, 0, 0x4400},  // 47
    {"kleex", nullptr, 1, 0x410},  // 48 kleexcom
    {"length", lengthcom, 1, 0x60},  // 49
    {"lik", nullptr, 1, 0x400},  // 50 likcom
    {"lmark", nullptr, 1, 0x220},  // 51 lmarkcom
    {"lmbox", nullptr, 0, 0x22},  // 52 lmboxcom
    {"lmrealign", nullptr, 1, 0x201},  // 53 lmrealigncom
    {"lquote", lquotecom, 0, 0x402},  // 54
    {"lset", nullptr, 0, 0x600},  // 55 lsetcom
    {"majority", majoritycom, 1, 0x2080},  // 56
    {"matchtax", nullptr, 1, 0x420},  // 57 matchtaxcom
    {"map", mapcom, 1, 0x8028},  // 58
    {"minmax", nullptr, 0, 0x8420},  // 59 minmaxcom
    {"mixtrees", nullptr, 1, 0x4080},  // 60 mixtreescom
    {"mkmap", nullptr, 1, 0x20},  // 61 mkmapcom
    {"mono", nullptr, 1, 0x4060},  // 62 monocom
    {"mrp", nullptr, 1, 0x400},  // 63 mrpcom
    {"mult", multcom, 1, 0x10},  // 64
    {"mxram", ramreset, 0, 0x1600},  // 65
    {"mxproc", mxproccom, 0, 0x1601},  // 66
    {"naked", nakedcom, 0, 0x4202},  // 67
    {"nelsen", strictcom, 1, 0x4080},  // 68
    {"nstates", nstatescom, 0, 0x201},  // 69
    {"outgroup", nullptr, 0, 0x201},  // 70 outgroupcom
    {"procedure", procedure_handler, 0, 0x1},  // 71
    {"pause", pausecom, 0, 0x400},  // 72
    {"pcrprune", nullptr, 1, 0x40c0},  // 73 pcrprunecom
    {"pfijo", nullptr, 1, 0x10},  // 74 pinon_fijocom
    {"zolf", nullptr, 0, 0x10200},  // 75 zolfcom
    {"pruncom", nullptr, 1, 0x40c0},  // 76 pruncomcom
    {"prunmajor", nullptr, 1, 0x60c0},  // 77 prunmaj
    {"prunnelsen", nullptr, 1, 0x60c0},  // 78 pruntreecom
    {"pruntax", nullptr, 1, 0x4400},  // 79 pruntaxcom
    {"prupdn", nullptr, 1, 0x60c0},  // 80 prupdncom
    {"dido", nullptr, 1, 0xc00},  // 81 parallelcom
    {"qcollapse", qcollapsecom, 0, 0x210},  // 82
    {"qnelsen", nullptr, 1, 0x90},  // 83 qnelsencom
    {"quote", quotecom, 0, 0x402},  // 84
    {"quit", haltcom, 0, 0x400},  // 85
    {"randtrees", nullptr, 1, 0x4400},  // 86 randtreescom
    {"ratchet", nullptr, 1, 0x10},  // 87 ratchetcom
    {"rcompl", nullptr, 1, 0x20},  // 88 rcomplcom
    {"rdir", rdir_handler, 0, 0x200},  // 89
    {"rebuild", nullptr, 1, 0x10},  // 90 rebuildcom
    {"recons", nullptr, 1, 0x8028},  // 91 reconscom
    {"report", reportcom, 0, 0x200},  // 92
    {"reroot", nullptr, 1, 0x4400},  // 93 rerootcom
    {"resample", nullptr, 0, 0x2030},  // 94 resamplecom
    {"resols", nullptr, 1, 0x40e0},  // 95 resolscom
    {"rfreqs", rfreqscom, 1, 0x60e0},  // 96
    {"riddup", nullptr, 1, 0x400},  // 97 riddupcom
    {"rseed", rseedcom, 0, 0x600},  // 98
    {"run", run_handler, 0, 0x801},  // 99
    {"runc", nullptr, 0, 0xc00},  // 100 picoccom
    {"save", savecom, 1, 0x4004},  // 101
    {"screen", screencom, 0, 0x2},  // 102
    {"scores", scorescom, 1, 0x4020},  // 103
    {"sectsch", nullptr, 1, 0x10},  // 104 sectschcom
    {"shortread", shortreadcom, 1, 0x4001},  // 105
    {"shpcomp", nullptr, 1, 0x420},  // 106 shpcompcom
    {"silent", silentcom, 0, 0x202},  // 107
    {"slfwt", nullptr, 0, 0x10610},  // 108 slfwtoptions
    {"slaveproc", bgroundcom, 0, 0x800},  // 109
    {"smatrix", nullptr, 0, 0x18201},  // 110 smatrixcom
    {"sort", nullptr, 1, 0x4060},  // 111 sortcom
    {"sprdiff", nullptr, 1, 0x4060},  // 112 sprdiffcom
    {"subopt", suboptcom, 0, 0x210},  // 113
    {"svtxt", save_txt_buffer, 1, 0x6},  // 114
    {"system", systemcom, 1, 0x400},  // 115
    {"tables", tablescom, 0, 0x202},  // 116
    {"tagset", nullptr, 0, 0x800},  // 117 set_tagnum
    {"taxcode", nullptr, 0, 0x200},  // 118 taxcodecom
    {"taxlabels", nullptr, 0, 0x400},  // 119 taxnamescom
    {"taxonomy", nullptr, 1, 0x4060},  // 120 taxonomycom
    {"taxname", taxnamecom, 0, 0x200},  // 121
    {"tchoose", nullptr, 0, 0x4400},  // 122 tchoosecom
    {"tcomp", tcompcom, 1, 0x40c0},  // 123
    {"tequal", nullptr, 1, 0x4060},  // 124 tequalcom
    {"tfuse", nullptr, 1, 0x10},  // 125 tfusecom
    {"tgroup", nullptr, 0, 0x4600},  // 126 tgroupcom
    {"thanks", thankscom, 0, 0x400},  // 127
    {"timeout", timeoutcom, 0, 0x600},  // 128
    {"tnodes", tnodescom, 1, 0x4020},  // 129
    {"tplot", tplotcom, 1, 0x4006},  // 130
    {"tread", treadcom, 1, 0x4001},  // 131
    {"tsave", tsavecom, 1, 0x4006},  // 132
    {"tshrink", nullptr, 0, 0x1202},  // 133 tshrinkcom
    {"tsize", nullptr, 1, 0x4020},  // 134 tsizecom
    {"ttags", nullptr, 0, 0x2402},  // 135 showmultvaltree
    {"tvault", tvaultcom, 0, 0x1},  // 136
    {"txtsize", txtbufsizcom, 0, 0x1006},  // 137
    {"tzert", nullptr, 0, 0x4410},  // 138 tzertcom
    {"view", seecom, 0, 0x2},  // 139
    {"vversion", versioncom, 0, 0x400},  // 140
    {"warn", warncom, 0, 0x200},  // 141
    {"watch", watchcom, 0, 0x200},  // 142
    {"xcomp", nullptr, 1, 0x8460},  // 143 xcompcom
    {"xgroup", nullptr, 0, 0x8600},  // 144 xgroupcom
    {"xinact", nullptr, 1, 0x8200},  // 145 xinactcom
    {"xmult", nullptr, 1, 0x10},  // 146 xmultcom
    {"xperm", nullptr, 1, 0x8400},  // 147 xpermcom
    {"xzolf", nullptr, 0, 0x10200},  // 148 xzolfcom
    {"xread", xreadcom, 1, 0x5},  // 149
    {"xwipe", xwipecom, 0, 0x400},  // 150
    {"unique", nullptr, 1, 0x60},  // 151 uniquecom
    {"unshared", unsharedcom, 0, 0x280},  // 152
    {"usminmax", nullptr, 0, 0x200},  // 153 usermincom
    {"zzz", haltcom, 0, 0x400},  // 154
    {"\nMACROS:", nullptr, 0, 0x0},  // 155 nocom
    {"bandb", nullptr, 0, 0x800},  // 156 bandbcom
    {"barplot", nullptr, 0, 0x800},  // 157 barplotcom
    {"combine", nullptr, 0, 0x800},  // 158 combinecom
    {"continue", nullptr, 0, 0x800},  // 159 continuecom
    {"copytree", nullptr, 0, 0x800},  // 160 copytreecom
    {"chkbreak", nullptr, 0, 0x800},  // 161 chkbreakcom
    {"cutbranch", nullptr, 0, 0x800},  // 162 cutbranchcom
    {"else", nullptr, 0, 0x800},  // 163 elsecom
    {"end", nullptr, 0, 0x800},  // 164 endcom
    {"endbranch", nullptr, 0, 0x800},  // 165 endbranchcom
    {"endloop", nullptr, 0, 0x800},  // 166 endloopcom
    {"endswap", nullptr, 0, 0x800},  // 167 endswapcom
    {"errmsg", nullptr, 0, 0x800},  // 168 errmsgcom
    {"forfiles", nullptr, 0, 0x800},  // 169 forfilescom
    {"goto", gotocom, 0, 0x800},  // 170
    {"hifile", nullptr, 0, 0x800},  // 171 hifilecom
    {"if", nullptr, 0, 0x800},  // 172 ifcom
    {"iterrecs", nullptr, 1, 0x800},  // 173 iterrecscom
    {"killfiles", nullptr, 0, 0x800},  // 174 killfilescom
    {"label", labelcom, 0, 0x800},  // 175
    {"loop", nullptr, 0, 0x800},  // 176 loopcom
    {"macfloat", nullptr, 0, 0x800},  // 177 macfloatcom
    {"macro", nullptr, 0, 0x800},  // 178 macrocom
    {"macreport", nullptr, 0, 0x800},  // 179 macroreportcom
    {"macseed", nullptr, 0, 0x800},  // 180 macrseedcom
    {"maketable", nullptr, 0, 0x800},  // 181 maketablecom
    {"private", nullptr, 0, 0x800},  // 182 privatecom
    {"progress", nullptr, 0, 0x800},  // 183 progresscom
    {"recurse", recursecom, 0, 0x800},  // 184
    {"resetswap", nullptr, 0, 0x800},  // 185 resetswapcom
    {"resettime", nullptr, 0, 0x800},  // 186 resettimecom
    {"return", nullptr, 0, 0x800},  // 187 returncom
    {"safe", nullptr, 0, 0x800},  // 188 safecom
    {"set", nullptr, 0, 0x800},  // 189 setcom
    {"setarray", nullptr, 0, 0x800},  // 190 setarraycom
    {"setloop", nullptr, 0, 0x800},  // 191 setloopcom
    {"slaveget", nullptr, 0, 0x800},  // 192 slavegetcom
    {"slaveset", nullptr, 0, 0x800},  // 193 slavesetcom
    {"sprit", nullptr, 0, 0x800},  // 194 macroswapcom
    {"tbrit", nullptr, 0, 0x800},  // 195 macroswapcom
    {"travtree", nullptr, 1, 0x800},  // 196 travtreecom
    {"var", nullptr, 0, 0x800},  // 197 varcom
    {"xend", nullptr, 0, 0x800},  // 198 endcom
    {nullptr, nullptr, 0, 0},
};

const command_rec run_file_row = {"run-file", run_file_handler, 1, 0};

int find_command(const char* word)
{
    for (int i = 0; cmdtable[i].name; ++i)
        if (!brevcomp(word, cmdtable[i].name)) return i;
    return -1;
}

int command_index(const char* name)
{
    for (int i = 0; cmdtable[i].name; ++i)
        if (!strcmp(name, cmdtable[i].name)) return i;
    return -1;
}
