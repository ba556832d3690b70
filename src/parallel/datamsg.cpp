// The two messages that make a new task a copy of its parent's analysis: the
// data and settings (tag 1: matrix, names, character settings, groups, tags,
// constraints, the landmark block, weighting and the instructions) and the
// task start (tag 7: seeds, place among the jobs, trees). Packing and
// unpacking sit side by side, block by block, so that both keep one order;
// the task checks every count, length and tree before it uses it and refuses
// a message that does not hold. Also the arena size the tasks get.
#include "criteria/selfwt_state.h"
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "script/treevars.h"
#include "data/ccode.h"
#include "data/cnames.h"
#include "data/data.h"
#include "data/symbols.h"
#include "optim/optmem.h"
#include "optim/weights.h"
#include "search/swap/precheck.h"
#include "search/pack/pack_state.h"
#include "search/strategy/strategy_state.h"
#include "script/control_state.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/util.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Carries an analysis from a parent to its tasks as streams of values without labels, so what a
// value means rests on its position alone. pack_full_data and pack_task_start fill the message
// from the program's globals; unpack_full_data and unpack_task_start write it into the same
// globals of the task. Several values decide whether later ones are present, so the receiver has
// to set them before it reads on. A value out of range goes through refuse as a bad_message, which
// unpack_both turns into a text for slave_refuses_data. The data message must be unpacked first,
// since it sizes the trees of the start message.
void (*send_landata)() = [] { pk_int(0); };
// Null until something sets it, and a nonzero landmark count is then refused. The count argument
// is the integer that unpack_full_data has already taken from the message, so the function starts
// reading at the item after it.
int (*receive_landata)(msg_in& in, int count) = nullptr;

// An arena request below the minimum is raised to it, and one above the maximum of
// 1,099,511,627,776 bytes is refused. The limit on instructions comes to 67,108,864 bytes and
// bounds an allocation whose length is read out of a message.
constexpr uint64_t MIN_SLAVE_RAM = 750000;
constexpr uint64_t MAX_SLAVE_RAM = 1ull << 40;
constexpr int MAX_INSTRUCTIONS = 64 << 20;
constexpr int MAX_TREES = 10000000;

// Only the pointer travels in the exception, and unpack_both keeps it after its handler ends, so
// the text must be a literal or have static storage.
static void refuse(const char* what) { throw bad_message{what}; }

// A tree of the current data, checked as every tree that arrives is.
static void get_tree(msg_in& in, short* tree)
{
    // nodz must already stand for the current data, since it fixes how many shorts are read and
    // how much room the array needs. The array is written before the check, so a refused tree
    // leaves its values behind.
    in.get_shorts(tree, nodz);
    if (check_tree_array(tree, nt, nodz).kind != tree_fault::none) refuse("a malformed tree");
}

// --- the arena of the tasks ---------------------------------------------------------------

void chk_ramneeded()
{
    // A size given by the user in MB is taken as it is, without the margin added at the end: 512
    // gives 536,870,912 bytes.
    if (user_ramis) {
        ramneeded = static_cast<uint64_t>(user_ramis) << 20;
        return;
    }
    if (!opttag && !schtag) optmem();
    uint64_t before = used_ram(), after = before;
    if (opttag) {
        wipetag(&schtag);
        int trees_were = trees_in_mem;
        keep_setting<unsigned char> no_breaks(breakable, 0);
        trees_in_mem = 0;
        try {
            // The set-up of the mult command serves as the measurement: used_ram is read between
            // precheck and end_of_search, while the set-up still holds its memory. It runs with
            // trees_in_mem at 0, and the count is put back on the normal path and in the handler
            // alike, since a lost count would hide the trees in the buffer.
            precheck(cmdtable[command_index("mult")], ';');
            after = used_ram();
            end_of_search();
        } catch (...) {
            trees_in_mem = trees_were;
            throw;
        }
        trees_in_mem = trees_were;
    } else {
        optmem();
        after = used_ram();
    }
    // The larger of the two readings gets half as much again. Dividing first drops a remainder
    // below 100 bytes: 12,000,050 becomes 120,000 and then 18,000,000.
    ramneeded = (before > after ? before : after) / 100 * 150;
}

// --- character settings --------------------------------------------------------------------

static bool xzolf_sent() { return xdozolf_stat && dozolf; }

// Writes a run of fields for each character and the names after all of them. Both ends test
// xzolf_sent, multik_is_on, allow_sankoff and maxstate to know which optional fields are there, so
// a task must hold the sender's values of these before it reaches this part.
static void pack_character_settings()
{
    bool names = cnamestag && charnames;
    pk_int(names ? 1 : 0);
    pk_int(static_cast<int>(types_read));
    pk_int(nblocks);
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (xzolf_sent()) {
            pk_byte(xdozolf_fixwt_user[c] ? 1 : 0);
            pk_int(xdozolf_isinset_user[c]);
            if (multik_is_on) {
                pk_double(multik_userk[c]);
                pk_int(r.maxsteps);
            }
        }
        pk_int(r.weight);
        pk_int(r.usermin);
        pk_int(static_cast<int>(r.mincost));
        pk_byte(r.type);
        pk_byte(r.cont);
        pk_byte(r.active);
        pk_byte(r.additive);
        pk_byte(r.sankoff);
        pk_byte(r.cstree);
        pk_byte(r.asym);
        pk_byte(r.ancfixed);
        pk_int(r.extra);
        pk_short(r.block);
        if (allow_sankoff)
            for (int s = maxstate - 1; s >= 0; --s) pk_shorts(r.costs[s], maxstate);
    }
    if (!names) return;
    // Flags and masks go ahead of the texts, so that the reader knows which strings to expect. Bit
    // s of a mask stands for a name of state s: names for states 0 and 2 give mask 5. A character
    // without a name of its own keeps mask 0, so its state names are not sent, and landmark
    // characters keep 0 too.
    std::vector<int> named(static_cast<size_t>(nc)), masks(static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c) {
        named[static_cast<size_t>(c)] = charnames[c] ? 1 : 0;
        if (!charnames[c] || !statenames || !statenames[c] || charcodes[c].type == LANDMARK_TYPE) continue;
        for (int s = 0; s < maxstate && s < 32; ++s)
            if (statenames[c][s]) masks[static_cast<size_t>(c)] |= 1 << s;
    }
    pk_ints(named.data(), nc);
    pk_ints(masks.data(), nc);
    for (int c = 0; c < nc; ++c) {
        if (!charnames[c]) continue;
        pk_text(charnames[c], static_cast<int>(strlen(charnames[c])) + 1);
        for (int s = 0; s < 32; ++s)
            if ((masks[static_cast<size_t>(c)] >> s) & 1) pk_text(statenames[c][s], static_cast<int>(strlen(statenames[c][s])) + 1);
    }
}

// A name sent with its terminating zero.
static std::string get_name(msg_in& in, int limit)
{
    // The length counts the terminating zero, so the least is 1, for an empty name. For "ab" n is
    // 3: the last byte must be zero and strlen must give 2, which rules out a zero inside the
    // text.
    int n = in.get_count(1, limit, "a name of the wrong length");
    std::vector<char> text(static_cast<size_t>(n));
    in.get_bytes(text.data(), n);
    if (text[static_cast<size_t>(n) - 1] || strlen(text.data()) != static_cast<size_t>(n) - 1) refuse("a malformed name");
    return std::string(text.data());
}

// Relies on unpack_full_data having set nc, maxstate, allow_sankoff and the weighting switches,
// and on build_data_model having run, because the values are stored straight into charcodes as
// they are read.
static void unpack_character_settings(msg_in& in)
{
    int names = in.get_count(0, 1, "the names flag");
    types_read = static_cast<uint32_t>(in.get_count(0, 31, "the data types"));
    nblocks = in.get_count(0, nc, "the number of blocks");
    auto flag = [&](const char* what) { return static_cast<uint8_t>(in.get_count(0, 1, what)); };
    // These flags are packed with pk_byte, so they need get_byte and a range check of their own;
    // get_count is the partner of pk_int.
    auto byte_flag = [&](const char* what) {
        unsigned char b = in.get_byte();
        if (b > 1) refuse(what);
        return b;
    };
    (void)flag;
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        if (xzolf_sent()) {
            xdozolf_fixwt_user[c] = byte_flag("a constant-weight flag");
            xdozolf_isinset_user[c] = in.get_count(-1, nc, "a weighting set");
            if (multik_is_on) {
                double k = in.get_double();
                if (!std::isfinite(k)) refuse("a concavity");
                multik_userk[c] = k;
                r.maxsteps = in.get_int();
            }
        }
        r.weight = in.get_count(0, 1000, "a character weight");
        r.usermin = in.get_int();
        r.mincost = static_cast<uint32_t>(in.get_count(0, 1 << 30, "a step-matrix cost"));
        r.type = in.get_byte();
        if (r.type > LANDMARK_TYPE) refuse("a data type");
        r.cont = byte_flag("a continuous flag");
        r.active = byte_flag("an activity flag");
        r.additive = byte_flag("an additive flag");
        r.sankoff = byte_flag("a step-matrix flag");
        r.cstree = byte_flag("a state-tree flag");
        r.asym = byte_flag("an asymmetry flag");
        r.ancfixed = byte_flag("an ancestral-state flag");
        r.extra = in.get_int();
        r.block = in.get_short();
        // The upper bound is inclusive: with nblocks at 3, the block numbers 0 to 3 pass.
        if (r.block < 0 || r.block > nblocks) refuse("a block number");
        r.recompute = 1;
        if (allow_sankoff)
            for (int s = maxstate - 1; s >= 0; --s) in.get_shorts(r.costs[s], maxstate);
        // have_sankoff is only raised in this loop and not cleared, so one step-matrix character
        // among many is enough to set it.
        if (r.sankoff) have_sankoff = 1;
    }
    if (!names) return;
    std::vector<int> named(static_cast<size_t>(nc)), masks(static_cast<size_t>(nc));
    in.get_ints(named.data(), nc);
    in.get_ints(masks.data(), nc);
    // Names are gathered in a list of their own and installed in one call at the end, so a
    // malformed name met halfway leaves the names in force untouched.
    std::vector<charname_rec> all(static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c) {
        size_t i = static_cast<size_t>(c);
        if (named[i] < 0 || named[i] > 1) refuse("a name flag");
        if (!named[i]) continue;
        all[i].named = true;
        all[i].name = get_name(in, 1 << 16);
        for (int s = 0; s < 32; ++s) {
            if (!((masks[i] >> s) & 1)) continue;
            // With 8 states a mask may use bits 0 to 7; bit 8 would name a state the data do not
            // have. The two vectors grow to s + 1 entries, and states passed over on the way stay
            // unnamed.
            if (s >= maxstate) refuse("a state name beyond the states");
            all[i].states.resize(static_cast<size_t>(s) + 1);
            all[i].state_named.resize(static_cast<size_t>(s) + 1);
            all[i].states[static_cast<size_t>(s)] = get_name(in, 1 << 16);
            all[i].state_named[static_cast<size_t>(s)] = true;
        }
    }
    install_charnames(all);
}

// --- constraints ---------------------------------------------------------------------------

static int words_for(int groups) { return (groups + 15) / 16; }

static void send_constraints_to_slaves()
{
    pk_int(consttag ? 1 : 0);
    pk_byte(static_cast<unsigned char>(do_constraints));
    if (!consttag) return;
    // A count goes out as 0 when its matrix is missing, so the reader does not look for rows that
    // were never packed.
    int p = constmat ? constnum : 0, q = anticonstmat ? anticonstnum : 0;
    pk_int(p);
    pk_int(q);
    pk_int(constree ? 1 : 0);
    // Each taxon has a row of 32-bit words holding 16 groups apiece, two bits to a group, so 17
    // groups take 2 words. With p at 0 the loop ends at once and a null constmat is not touched.
    for (int t = 0; p && t < nt; ++t) pk_uints(constmat[t], words_for(p));
    for (int t = 0; q && t < nt; ++t) pk_uints(anticonstmat[t], words_for(q));
    if (constree) pk_shorts(constree, nodz);
}

static void get_constraints_from_master(msg_in& in)
{
    int present = in.get_count(0, 1 << 30, "the constraints flag");
    // The switch is read before the flag is tested because the sender packs it in both cases; left
    // unread, it would shift everything that follows in the message.
    unsigned char on = in.get_byte();
    if (on > 1) refuse("the constraints switch");
    if (!present) {
        do_constraints = 0;
        return;
    }
    kept_constraints kept;
    kept.had = true;
    int p = in.get_count(0, 1 << 20, "the positive constraints");
    int q = in.get_count(0, 1 << 20, "the negative constraints");
    int tree = in.get_count(0, 1, "the constraint-tree flag");
    auto rows = [&](std::vector<uint32_t>& to, int groups) {
        to.resize(static_cast<size_t>(nt) * static_cast<size_t>(words_for(groups)));
        for (int t = 0; t < nt; ++t) in.get_uints(to.data() + static_cast<size_t>(t) * words_for(groups), words_for(groups));
    };
    if (p) rows(kept.pos, p);
    if (q) rows(kept.neg, q);
    if (tree) {
        kept.tree.resize(static_cast<size_t>(nodz));
        get_tree(in, kept.tree.data());
    }
    // The rows and the tree have been gathered in kept, so a refusal up to here leaves the counts
    // as they were. Counts and word numbers are set before restore puts the constraints in force,
    // and the switch do_constraints comes last.
    constnum = p;
    anticonstnum = q;
    poscells = words_for(p);
    anticells = words_for(q);
    // The mask covers the two-bit fields in use in the last word: 18 constraints leave 18 % 16 = 2
    // fields, and the loop yields binary 1111.
    mask_for_last = 0;
    for (int s = 0; s < constnum % 16; ++s) mask_for_last |= 3u << (2 * s);
    kept.restore();
    // Has to follow restore, since nothing else in this function gives constree its new value.
    // Without a tree the number is 0.
    constreenum = constree ? constree[nt] : 0;
    do_constraints = on;
}

// --- the data and settings message ---------------------------------------------------------

static void pack_rows()
{
    // Cells go out as bytes, shorts or 32-bit words according to celldim, and unpack_rows has to
    // use the matching call. The width therefore travels ahead of the rows.
    for (int t = 0; t < nt; ++t) {
        if (celldim == 1) pk_bytes(matrix1[t], nc);
        else if (celldim == 2) pk_shorts(reinterpret_cast<short*>(matrix[t]), nc);
        else pk_uints(matrix4[t], nc);
    }
}

// A name fills a fixed field of Namesize bytes whatever its length, so the receiver must have
// taken over the sender's Namesize before it reaches the group names.
static void pack_group_names(char** names, int g) { pk_bytes(names[g], Namesize); }

// The tid of the task a sector's data go to.
static int sector_tid = 0;

// The arena of a sector task: the size given in MB, or the whole data's
// estimate in proportion to the taxa of the sector.
static uint64_t sector_ramneeded()
{
    if (user_ram == ram_given) return ramneeded;
    uint64_t p = ntax ? static_cast<uint64_t>(realnt) * 100 / static_cast<uint64_t>(ntax) : 0;
    uint64_t size = p ? ramneeded / p * 100 : 0;
    if (size < 3072) size = 3072;
    return size + 8;
}

// Builds the data message in the exact order unpack_full_data reads it; a field added, dropped or
// moved here needs the same change there. Counts, widths and switches are packed ahead of the
// items whose size or presence they decide. One message serves all tasks of a job, while a
// sector's message is meant for the single task in sector_tid.
static void pack_full_data()
{
    bool sector = sending_sector();
    pk_int(sector ? select_sectors : 0);                 // the kind of sector, 0 the full data
    if (sector) pack_sector_head();
    pk_int(communication_interval);
    pk_int(EncodType);
    // The length goes out here and the text further down, without its terminating zero; the
    // receiver allocates one byte more and adds the zero itself.
    int length = static_cast<int>(strlen(parallel_insts));
    pk_int(length);
    pk_int(Namesize);
    pk_int(sector ? 0 : allow_taxonomy);
    pk_byte(dozolf);
    pk_int(doautowt);
    pk_int(allow_sankoff);
    pk_double(konk);
    pk_int(ss_maxrecurse);
    pk_int(userdef_weighting_func);
    pk_int(userdef_fit_size);
    pk_int(table_precision);
    pk_text(mastername, static_cast<int>(strlen(mastername)) + 1);
    pk_bytes(parallel_insts, length);
    pk_ulong(sector ? sector_ramneeded() : ramneeded);
    if (doautowt) {
        slfwt_transfer_rec settings;
        set_transfer_sl_vals(&settings);
        // Sends SLFWT_TRANSFER_VALUES doubles starting at quickrat, so the fields of the record
        // from there on must lie side by side as doubles. A field of another type put among them
        // would upset both ends.
        pk_doubles(&settings.quickrat, SLFWT_TRANSFER_VALUES);
    }
    pk_int(nt);
    pk_int(nc);
    pk_int(celldim);
    pk_int(sector ? 0 : use_disk_data);
    // With a disk copy only the directory is sent, and the task reads the rows from the file. A
    // sector sends its rows in the message whatever the switch says. The terminating zero goes
    // along only with a name that is not empty: length 4 is followed by 5 bytes, length 0 by none.
    if (use_disk_data && !sector) {
        int dirlength = static_cast<int>(strlen(dirfilename));
        pk_int(dirlength);
        if (dirlength) pk_bytes(dirfilename, dirlength + 1);
    } else {
        pack_rows();
    }
    for (int t = 0; t < nt; ++t) pk_text(taxname[t], static_cast<int>(strlen(taxname[t])));
    pk_bytes(taxact, nt);
    pk_byte(static_cast<unsigned char>(xdozolf_stat));
    pk_int(xdozolf_numsets);
    if (xzolf_sent()) {
        pk_double(xdozolf_factor);
        pk_double(xdozolf_eqsteps);
        pk_double(xdozolf_user_factor);
        pk_int(multik_is_on);
        pk_double(multik_missfactor);
        pk_double(multik_maxprop);
    }
    if (sector) {
        // a sector task is a job of its own
        pk_int(1);
        pk_int(sector_tid);
    } else {
        pk_int(curjob->tasks);
        pk_ints(curjob->tids, curjob->tasks);
    }
    pk_int(do_pswap);
    if (do_pswap) pk_int(clustersize);
    pk_int(num_treegroups);
    // a sector carries no landmarks (sectors of landmark data are refused;
    // inactive landmark characters have no place in the reduced data)
    if (sector) pk_int(0);
    else send_landata();
    pk_int(maxtrees);
    pk_uints(taxgroup, nt);
    pk_uints(chargroup, nc);
    // Group names run from the highest number down to 0, and the reader counts down as well.
    // Turning round one of the two loops alone would give names to the wrong groups.
    for (int g = num_treegroups - 1; g >= 0; --g) pk_bytes(treegroupname_of(g), TREEGROUP_NAMESIZE);
    for (int g = 31; g >= 0; --g) {
        pack_group_names(taxgroupname, g);
        pack_group_names(chargroupname, g);
    }
    for (int w = treegroupcells - 1; w >= 0; --w) pk_int(static_cast<int>(treegroupdef[w]));
    pk_int(static_cast<int>(taxgroupdef));
    pk_int(static_cast<int>(chargroupdef));
    // The mask goes first because it tells the reader which names follow: a value of 5 is followed
    // by the names of host groups 0 and 2.
    pk_int(static_cast<int>(hostgroupdef));
    for (int g = 0; g < 32; ++g)
        if ((hostgroupdef >> g) & 1) pk_bytes(hostgroupname[g], Namesize);
    if (hostgroupdef) {
        pk_uints(hostgroup, MAXHOSTGROUPHOSTS);
        // The number of hosts is capped at the limit the receiver accepts; hosts beyond it are
        // left out of the message.
        int h = numhosts < MAXHOSTGROUPHOSTS ? numhosts : MAXHOSTGROUPHOSTS;
        pk_int(h);
        for (int i = 0; i < h; ++i) pk_bytes(cluhosnams[i], Namesize);
    }
    // the table holds entries 0 to userdef_fit_size, the last one included
    if (userdef_weighting_func) pk_doubles(userdef_fitf, userdef_fit_size + 1);
    bool tags = txtdatin && store_treemsg;
    pk_int(tags ? 1 : 0);
    if (tags) {
        pk_shorts(txtr, nodz);
        pk_shorts(txtrsz, nodz);
        pk_shorts(lastax, nodz);
        for (int n = 0; n < nodz; ++n) pk_text(txtrmsg[n], static_cast<int>(strlen(txtrmsg[n])) + 1);
    }
    // Sent as a cross-check only. The receiver has worked out its own value from the cell width
    // and refuses the message when the two differ.
    pk_int(maxstate);
    pack_character_settings();
    send_constraints_to_slaves();
    if (sector) pack_sector_tail();
}

// Builds the data model of nt taxa by nc characters the message announces.
static void build_data_model()
{
    check_data_limits();
    // A resolved rooted tree of nt taxa has 2 * nt - 1 nodes: 10 taxa give nodz 19 and root 18.
    // These sizes must stand before datamem is called.
    nodz = 2 * nt - 1;
    root = 2 * nt - 2;
    // A cell has one bit per state: widths 1, 2 and 4 give 8, 16 and 32 states, and MISSING has
    // all those bits set, such as 255 for width 1. Width 4 is a case of its own because shifting a
    // 32-bit value by 32 is undefined.
    maxstate = 8 * celldim;
    MISSING = celldim == 4 ? 0xffffffffu : (1u << maxstate) - 1;
    initialize_mask();
    numtreesels = 0;
    keep_setting<unsigned char> weighting(dozolf, userdef_weighting_func && !dozolf ? 1 : dozolf);
    reading_a_new_data_set = 0;
    datamem();
    default_char_records(NUMERIC_TYPE);
}

static void unpack_rows(msg_in& in)
{
    for (int t = 0; t < nt; ++t) {
        if (celldim == 1) in.get_bytes(matrix1[t], nc);
        else if (celldim == 2) in.get_shorts(reinterpret_cast<short*>(matrix[t]), nc);
        else in.get_uints(matrix4[t], nc);
    }
}

static void get_group_name(msg_in& in, char* into, int size)
{
    // The last byte is overwritten with zero, so a field that arrives without a terminator still
    // ends within its size.
    in.get_bytes(into, size);
    into[size - 1] = 0;
}

// The whole data and settings message, into the task's globals.
static void unpack_full_data(msg_in& in)
{
    // A nonzero kind announces two extra blocks, the sector head right here and the sector tail at
    // the very end of the message.
    int kind = in.get_count(0, ss_diameter, "the kind of sector");
    slave_running_a_sector = kind;
    if (kind) unpack_sector_head(in);
    communication_interval = in.get_count(0, 86400, "the communication interval");
    EncodType = in.get_count(0, 1, "the encoding");
    int length = in.get_count(0, MAX_INSTRUCTIONS, "the length of the instructions");
    Namesize = in.get_count(2, static_cast<int>(sizeof cmdname), "the size of names");
    allow_taxonomy = in.get_count(0, 1, "the taxonomy switch");
    dozolf = in.get_byte();
    if (dozolf > 1) refuse("the weighting switch");
    int autowt = in.get_count(0, 1, "the self-weighting switch");
    allow_sankoff = in.get_count(0, 1, "the step-matrix switch");
    konk = in.get_double();
    // The test is written as a negation so that a NaN is refused too; isfinite then turns away
    // infinity.
    if (!(konk > 0) || !std::isfinite(konk)) refuse("the concavity");
    ss_maxrecurse = in.get_count(0, 1 << 20, "the sector recursion");
    // the function is taken with its table, once the data it goes with are
    // laid out (new data drop the function in force)
    int user_function = in.get_count(0, 1, "the weighting-function switch");
    userdef_weighting_func = 0;
    userdef_fit_size = in.get_count(0, 3 * MAX_TAXA / 4 + 1, "the size of the fit table");
    table_precision = in.get_count(0, 10, "the table precision");
    in.get_text(mastername, sizeof mastername, "the master's host name");
    // The new buffer is obtained before the old one is freed, so a failed allocation leaves
    // input_from_master pointing at valid text.
    char* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!text) refuse("instructions too long for this host");
    free(input_from_master);
    input_from_master = text;
    in.get_bytes(text, length);
    text[length] = 0;
    // A zero byte inside the text makes strlen fall short of the announced length. Such
    // instructions would otherwise be cut off without notice when read as a string.
    if (strlen(text) != static_cast<size_t>(length)) refuse("instructions holding a zero byte");
    uint64_t ram = in.get_ulong();
    if (ram > MAX_SLAVE_RAM) refuse("an arena size beyond reach");
    // A request of 500,000 bytes becomes 750,000. Minram must be set and ramset called before
    // build_data_model, because the data are laid out in the arena sized here.
    Minram = ram < MIN_SLAVE_RAM ? MIN_SLAVE_RAM : ram;
    ramset();
    if (autowt) {
        slfwt_transfer_rec settings;
        in.get_doubles(&settings.quickrat, SLFWT_TRANSFER_VALUES);
        if (!get_transfer_sl_vals(&settings)) refuse("the self-weighting settings");
    }
    doautowt = static_cast<unsigned char>(autowt);
    nt = in.get_count(1, MAX_TAXA, "the number of taxa");
    nc = in.get_count(1, 1 << 26, "the number of characters");
    celldim = in.get_int();
    if (celldim != 1 && celldim != 2 && celldim != 4) refuse("the cell width");
    int disk = in.get_count(0, 1, "the disk-copy switch");
    // Needs nt, nc and celldim, all checked by now, and has to come before the rows and names,
    // which are read directly into the arrays it lays out.
    build_data_model();
    if (disk) {
        int d = in.get_count(0, 249, "the directory of the disk copy");
        char dir[256] = {};
        if (d) in.get_bytes(dir, d + 1);
        dir[d] = 0;
        if (const char* fault = read_disk_copy(dir)) {
            // The string is static because refuse passes on only its pointer, and the text is
            // still wanted after this block has ended.
            static std::string why;
            why = std::string("disk copy: ") + fault;
            refuse(why.c_str());
        }
    } else {
        unpack_rows(in);
    }
    for (int t = 0; t < nt; ++t) in.get_text(taxname[t], Namesize, "a taxon name");
    in.get_bytes(taxact, nt);
    for (int t = 0; t < nt; ++t)
        if (taxact[t] > 1) refuse("a taxon activity");
    myp("Received data (%i chars x %i taxa) from parent\n", nc, nt);
    snprintf(dataname, sizeof dataname, "Data from Parent");
    slave_initial_nt = nt;
    unsigned char xstat = in.get_byte();
    if (xstat > 1) refuse("the extended weighting switch");
    int numsets = in.get_count(0, nc, "the number of weighting sets");
    // From here on xzolf_sent gives the sender's answer, as dozolf was taken over earlier in the
    // message. Set any later, the optional weighting values would be skipped or misread.
    xdozolf_stat = xstat;
    xdozolf_numsets = xdozolf_numpacksets = numsets;
    if (xzolf_sent()) {
        xdozolf_factor = in.get_double();
        xdozolf_eqsteps = in.get_double();
        xdozolf_user_factor = in.get_double();
        multik_is_on = in.get_count(0, 1, "the concavity switch");
        multik_missfactor = in.get_double();
        multik_maxprop = in.get_double();
    }
    num_psisters = in.get_count(1, MAXTASKS, "the number of tasks");
    int* sisters = static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(num_psisters)));
    if (!sisters) refuse("too many tasks");
    free(psister_ids);
    psister_ids = sisters;
    in.get_ints(psister_ids, num_psisters);
    // The task looks itself up in the list, and exactly one entry must match. For a sector the
    // list has a single entry, the tid that the sender addressed.
    int me = pvm_transport->mytid(), mine = 0;
    for (int i = 0; i < num_psisters; ++i)
        if (psister_ids[i] == me) ++mine;
    if (mine != 1) refuse("a job that does not hold this task");
    slave_on_ptbr = in.get_count(0, 3, "the parallel swapping mode");
    if (slave_on_ptbr) clustersize = in.get_count(1, 1 << 20, "the cluster size");
    int groups = in.get_count(32, 1 << 20, "the number of tree groups");
    num_treegroups = groups;
    // Group membership takes one bit per group in 32-bit words: 32 groups fit in 1 word, 33 need
    // 2.
    treegroupcells = (groups + 31) / 32;
    treegroupdef = data_array<uint32_t>(static_cast<uint64_t>(treegroupcells));
    treegroupname = data_array<char>(static_cast<uint64_t>(num_treegroups) * TREEGROUP_NAMESIZE);
    int land = in.get_int();
    if (land) {
        if (land < 0 || !receive_landata) refuse("landmark data (not available in this version)");
        if (!receive_landata(in, land)) refuse("malformed landmark data");
    }
    // the data are complete: the tree buffer, the groups and the settings that
    // grow with the taxa, as after reading a matrix
    if (allow_taxonomy) set_new_taxonomy();
    outgroup = 0;
    realntax = realnt = ntax = nt;
    lockram(&datonlytag);
    // The size is read at its place in the message but applied only after the hooks have run, and
    // only if it differs from the maxtrees then in force.
    int trees = in.get_count(1, MAX_TREES, "the size of the tree buffer");
    run_hooks(on_data_ready);
    if (trees != maxtrees && !reset_maxtrees(trees, 0)) refuse("a tree buffer beyond the arena");
    // Defaults go in first and the received names are written over them; the other way round, the
    // parent's names would be lost.
    default_group_names();
    // For 100 taxa nodz is 199, and the reserve comes to 64 * 200 + 4096 = 16,896 bytes.
    keep_cleanup_reserve(64ull * static_cast<uint64_t>(nodz + 1) + 4096);
    in.get_uints(taxgroup, nt);
    in.get_uints(chargroup, nc);
    for (int g = num_treegroups - 1; g >= 0; --g) get_group_name(in, treegroupname_of(g), TREEGROUP_NAMESIZE);
    for (int g = 31; g >= 0; --g) {
        get_group_name(in, taxgroupname[g], Namesize);
        get_group_name(in, chargroupname[g], Namesize);
    }
    for (int w = treegroupcells - 1; w >= 0; --w) treegroupdef[w] = static_cast<uint32_t>(in.get_int());
    taxgroupdef = static_cast<uint32_t>(in.get_int());
    chargroupdef = static_cast<uint32_t>(in.get_int());
    hostgroupdef = static_cast<uint32_t>(in.get_int());
    for (int g = 0; g < 32; ++g)
        if ((hostgroupdef >> g) & 1) get_group_name(in, hostgroupname[g], Namesize);
    if (hostgroupdef) {
        in.get_uints(hostgroup, MAXHOSTGROUPHOSTS);
        int h = in.get_count(0, MAXHOSTGROUPHOSTS, "the number of hosts");
        for (int i = 0; i < h; ++i) get_group_name(in, cluhosnams[i], Namesize);
        // the groups follow their hosts by name when this task enters the mode
        hostgroups_received = h;
    }
    if (user_function) {
        // The table has one entry more than its size, so a size of 20 needs room for 21. The
        // switch is turned on only after all entries have been read.
        if (!userdef_fitf || userdef_fit_size + 1 > userdef_fit_entries()) refuse("a fit table larger than the data");
        in.get_doubles(userdef_fitf, userdef_fit_size + 1);
        userdef_weighting_func = 1;
    }
    if (in.get_count(0, 1, "the tags flag")) {
        in.get_shorts(txtr, nodz);
        in.get_shorts(txtrsz, nodz);
        in.get_shorts(lastax, nodz);
        for (int n = 0; n < nodz; ++n) {
            // The limit counts the terminating zero, so the copy of tag.size() + 1 bytes is never
            // longer than maxtxtsz.
            std::string tag = get_name(in, maxtxtsz);
            memcpy(txtrmsg[n], tag.c_str(), tag.size() + 1);
        }
        // The tree has to pass before lowest_taxa and nodsizes are called on it. The sender's
        // versions of lastax and txtrsz were read above only to keep the place in the message, and
        // are overwritten here.
        if (check_tree_array(txtr, nt, nodz).kind != tree_fault::none) refuse("a malformed tag tree");
        // what is derived from the tag tree is derived here, not taken on trust
        lowest_taxa(txtr, lastax);
        nodsizes(txtr, txtrsz);
        txtdatin = store_treemsg = 1;
        snprintf(globaltitle, 512, "Tags received from master");
    }
    if (in.get_int() != maxstate) refuse("the number of states");
    unpack_character_settings(in);
    // a character is of landmark type exactly when the landmark block holds its configurations
    for (int c = 0; c < nc && landnc; ++c)
        if ((goestoland[c] >= 0) != (charcodes[c].type == LANDMARK_TYPE)) refuse("malformed landmark data");
    get_constraints_from_master(in);
    if (kind) {
        unpack_sector_tail(in);
        snprintf(dataname, sizeof dataname, "Sector from Parent");
    }
    ccodetag = 0;
    set_charcodes();
    store_ccode();
}

// --- the task start message ----------------------------------------------------------------

static void pack_task_start(int task, const short* sector_tree = nullptr)
{
    // The seeds are drawn at each call, so every task of a job gets draws of its own.
    pk_int(riduda_rand());
    pk_int(riduda_rand());
    pk_int(plevel + 1);
    pk_int(task);
    // The list carries no count: a parent at level 1 announces level 2 and sends 2 numbers, and
    // the receiver reads as many as the level it was told. The condition here must therefore stay
    // in step with the receiver's, which is a level of at least 2 and below MAXSLAVELEVELS.
    if (iamslave && plevel < MAXSLAVELEVELS - 1) pk_ints(list_of_slavenums, plevel + 1);
    if (sector_tree) {
        // a sector task starts from the sector's tree, unless no trees are sent
        int n = numtreesels < 0 ? 0 : 1;
        pk_int(n);
        pk_int(0);
        if (n) pk_shorts(sector_tree, nodz);
        return;
    }
    // A negative numtreesels means that no trees are sent, as in the sector case above, and a
    // missing numtreesintask counts as no trees for the task.
    int n = numtreesels < 0 || !numtreesintask ? 0 : numtreesintask[task];
    pk_int(n);
    bool groups = n && slaves_get_treegroups;
    pk_int(groups ? 1 : 0);
    for (int i = 0; i < n; ++i) {
        int t = treesintask[task][i];
        pk_shorts(mem_tree[t], nodz);
        if (groups) pk_uints(treegroup_of(t), treegroupcells);
    }
}

static void unpack_task_start(msg_in& in)
{
    ranseed = in.get_int();
    seed = in.get_int();
    plevel = in.get_count(1, 1 << 20, "the nesting level");
    myslavenum = in.get_count(0, MAXTASKS - 1, "the slave number");
    // The task's own number goes to index 0 and the parent's list follows from index 1, so each
    // level down pushes the older numbers one place on. A task at level 1 receives no list and
    // gets a 0 there.
    list_of_slavenums[0] = myslavenum;
    if (plevel < MAXSLAVELEVELS) {
        if (plevel >= 2) in.get_ints(list_of_slavenums + 1, plevel);
        else list_of_slavenums[1] = 0;
    }
    // The bound is the buffer size settled by the data message, so no tree is written past the end
    // of mem_tree.
    int n = in.get_count(0, maxtrees, "the number of trees");
    int groups = in.get_count(0, 1, "the tree-groups flag");
    for (int i = 0; i < n; ++i) {
        get_tree(in, mem_tree[i]);
        if (groups) in.get_uints(treegroup_of(i), treegroupcells);
        else clear_tree_groups(i);
    }
    // Set only after every tree has passed its check, so a refusal within the loop does not count
    // trees that never arrived.
    trees_in_mem = n;
    if (n) myp("Received %i trees from parent\n", n);
    received_all_data = 1;
}

// --- both ends -----------------------------------------------------------------------------

void send_sector_messages(int tid, int task, const short* tree)
{
    // Must be set before pack_full_data, which sends it as the only tid of the job; the task
    // refuses a list that lacks its own tid.
    sector_tid = tid;
    pvm_transport->initsend(EncodType);
    pack_full_data();
    pvm_transport->send(tid, tag_data);
    pvm_transport->initsend(EncodType);
    pack_task_start(task, tree);
    pvm_transport->send(tid, tag_start);
}

void send_data_to_slaves()
{
    if (select_sectors) {
        send_reduced_data_to_slaves();
        return;
    }
    // The data message is packed once and multicast because it is the same for all tasks. Start
    // messages are built one by one, since seeds, task number and trees differ, and randinit runs
    // ahead of the loop in which those seeds are drawn.
    parallel_job_rec& job = *curjob;
    pvm_transport->initsend(EncodType);
    pack_full_data();
    pvm_transport->mcast(job.tids, job.tasks, tag_data);
    randinit();
    for (int k = 0; k < job.tasks; ++k) {
        pvm_transport->initsend(EncodType);
        pack_task_start(k);
        pvm_transport->send(job.tids[k], tag_start);
    }
}

// Waits for the data from the parent: a probe every 100 ms; while the daemon
// does not answer, one a second for at most 600 seconds; every 180 seconds a
// look whether the parent is still there.
static void wait_for_data()
{
    double start, look;
    timeset(&start);
    timeset(&look);
    for (;;) {
        int r = pvm_transport->probe(mydadid, tag_data);
        if (r > 0) return;
        if (r < 0) {
            if (lapsed(start) > 600) {
                pvm_transport->leave();
                throw vuk_exit{255};
            }
            sleep(1);
            continue;
        }
        if (lapsed(look) > 180) {
            timeset(&look);
            int s = pvm_transport->pstat(mydadid);
            // pvm_sys_err says that the question could not be answered, not that the parent is
            // gone, so the wait goes on. Other nonzero answers end the task.
            if (s != 0 && s != pvm_sys_err) {
                pvm_transport->leave();
                throw vuk_exit{255};
            }
        }
        usleep(100000);
    }
}

static const char* refusal = nullptr;

// Takes and returns nothing because it is run through safecall, so the outcome is left in refusal.
// Only bad_message is caught here; an arena that runs out is for safecall to report.
static void unpack_both()
{
    msg_in in;
    try {
        if (pvm_transport->recv(mydadid, tag_data) <= 0) refuse("no data");
        unpack_full_data(in);
        if (pvm_transport->recv(mydadid, tag_start) <= 0) refuse("no start message");
        unpack_task_start(in);
    } catch (bad_message& e) {
        refusal = e.what;
    }
}

void slave_receive_data_and_settings()
{
    bigrearrangs = numrearrangs = 0;
    if (pvm_transport->mytid() < 0) throw vuk_exit{255};
    mydadid = pvm_transport->parent();
    if (mydadid < 0) throw vuk_exit{255};
    wait_for_data();
    // Cleared before the attempt, so that a null afterwards means both messages were taken in
    // full.
    refusal = nullptr;
    // the arena the data ask for may not hold them: its out-of-ram error ends
    // the unpacking as a refusal does
    if (!safecall(unpack_both)) refusal = "not enough RAM allocated";
    if (refusal) slave_refuses_data(refusal);
}
