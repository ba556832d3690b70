// Settings and state of the trees subsystem: the tree buffer and the vault,
// shrunken groups, constraints, tags, diagrams and tree files. One row per
// global, X(life, type, name, default) or A(life, type, name, [dims], default),
// then what it holds and the command that sets it; shell/state_block.h says
// what the life column means. Everything in the arena (the buffer, the groups,
// the constraint matrices, the tag store) is a data row.
#pragma once
#include "shell/safefile.h"
#include "shell/state_block.h"
#include <cstdint>
#include <cstdio>

struct treechk_rec;
struct shrink_rec;

#define TREES_STATE(X, A) \
    /* --- the tree buffer --- */ \
    X(data, short**, mem_tree, nullptr)                      /* per slot its tree row (rows follow the pointers); with the data */ \
    X(data, int, trees_in_mem, 0)                            /* trees in slots 0..trees_in_mem-1 */ \
    X(setting, int, maxtrees, 100)                           /* slots usable; "hold"; 100 when data are read */ \
    X(state, int, realmaxtrees, 100)                         /* slots allocated; set with every allocation */ \
    X(data, treechk_rec*, treechk, nullptr)                  /* per slot its duplicate-check record */ \
    X(data, treechk_rec*, treechklist, nullptr)              /* heads of the 128 hash buckets */ \
    X(state, int, num_treegroups, 32)                        /* tree groups */ \
    X(state, int, treegroupcells, 1)                         /* words of a tree's group bit set */ \
    X(data, int, nextautotreegroup, 0)                       /* next automatic tree group */ \
    X(setting, int, autotreegroups, 1)                       /* new trees are grouped automatically; "tgroup" */ \
    X(data, uint32_t*, treegroup, nullptr)                   /* per slot treegroupcells words (bit g: in group g) */ \
    X(data, char*, treegroupname, nullptr)                   /* num_treegroups names of TREEGROUP_NAMESIZE bytes */ \
    X(data, uint32_t*, treegroupdef, nullptr)                /* defined groups (bit set) */ \
    X(data, short*, treescopelist, nullptr)                  /* maxtrees entries, all 1; with the buffer */ \
    X(state, int, recalctree, 0)                             /* the set or order of trees changed (SVG layout) */ \
    /* --- the vault: rows 0..V-1 of the same storage --- */ \
    X(data, int, have_vault, 0)                              /* a vault is set */ \
    X(data, int, max_vault_trees, 0)                         /* V */ \
    X(data, int, trees_in_vault, 0)                          /* trees held by the vault */ \
    X(data, short**, vault_tree, nullptr)                    /* first of the V+N slot pointers */ \
    X(data, uint32_t*, vault_treegroup, nullptr)             /* group words of the vault's slots */ \
    X(data, treechk_rec*, prevault_treechk, nullptr)         /* first of the V+N check records */ \
    X(data, short*, vtree, nullptr)                          /* the vault tree being written by savevaultree */ \
    /* --- shrunken groups and the taxonomy, read with the data --- */ \
    X(data, shrink_rec*, tshrink, nullptr)                   /* nodz shrink records, with the data */ \
    X(state, int, allow_shrinkings, 1)                       /* shrink records are allocated with the data */ \
    X(data, int, nexshrink, 0)                               /* shrink records in use */ \
    X(data, int, have_some_shrinks, 0)                       /* shrunken groups are drawn as one row; "tshrink" */ \
    X(data, int, taxonomic_outgroup, -1)                     /* node of the taxonomy used as outgroup, -1 none; "outgroup [" */ \
    X(data, int, automate_taxonomic_rooting, 0)              /* searches reroot their trees on it; "outgroup [!" */ \
    X(setting, int, allow_taxonomy, 0)                       /* categories in taxon names make a taxonomy when data are read; "taxonomy =" */ \
    X(data, short*, taxonomy_tree, nullptr)                  /* nodz: the taxonomy as a tree, categories as internal nodes */ \
    X(data, char**, taxonomy_names, nullptr)                 /* nodz names of Namesize bytes: the categories of each node, joined by "," */ \
    X(data, short*, list_of_taxonomic_categs, nullptr)       /* nodz: the taxonomy's nodes in preorder (make_taxo_list) */ \
    X(data, int, num_of_taxonomic_categs, 0)                 /* entries in that list */ \
    X(data, unsigned char*, taxo_exlist, nullptr)            /* nodz: taxa absent from one of the two trees a group match compares */ \
    X(setting, double, maxgpprop, 0.333)                     /* largest share of a group that may differ in rough matches; "prunmaj" */ \
    X(setting, int, wtinside, 1)                             /* weight of a group's taxa missing from its match; "prunmaj" */ \
    X(setting, int, wtoutside, 1)                            /* weight of taxa added by the match; "prunmaj" */ \
    X(state, int, taxtotal, 0)                               /* last group match: members of the group in the tree */ \
    X(state, int, taxadded, 0)                               /* last group match: non-members in the matched node */ \
    X(state, int, taxsubtr, 0)                               /* last group match: members outside the matched node */ \
    /* --- constraints (arena, under consttag) --- */ \
    X(data, short*, constree, nullptr)                       /* constraint tree */ \
    X(data, int, do_constraints, 0)                          /* searches follow the constraints; "constrain" */ \
    X(data, uint32_t**, constmat, nullptr)                   /* nodz rows of poscells words: positive constraints */ \
    X(data, int, constnum, 0)                                /* positive constraints */ \
    X(data, int, poscells, 0)                                /* words per row of constmat */ \
    X(data, uint32_t, mask_for_last, 0)                      /* slots in use of the last word of a constmat row */ \
    X(data, uint16_t*, consteps, nullptr)                    /* steps of each positive constraint, last tree evaluated */ \
    X(data, uint32_t**, upconstmat, nullptr)                 /* final sets of the positive pseudo-characters (condensing) */ \
    X(data, uint32_t**, anticonstmat, nullptr)               /* nodz rows of anticells words: negative constraints */ \
    X(data, int, anticonstnum, 0)                            /* negative constraints */ \
    X(data, int, anticells, 0)                               /* words per row of anticonstmat */ \
    X(data, uint16_t*, anticonsteps, nullptr)                /* steps of each negative constraint */ \
    X(data, unsigned char*, anticonst_warned, nullptr)       /* per negative constraint: its leaving out was reported */ \
    X(data, int, constreenum, 0)                             /* root entry of constree, 0 without a tree constraint */ \
    X(data, unsigned char*, constbuf, nullptr)               /* per taxon, the codes of the constraint being built */ \
    X(data, unsigned char*, forced_floaters, nullptr)        /* per taxon: bit 0 floats in positive, bit 1 in negative ones */ \
    /* --- diagrams --- */ \
    X(setting, int, heavy_first, 0)                          /* second-largest clade first in polytomies; "tplot ++" */ \
    X(setting, int, dotruesymtrees, 0)                       /* every internal node on a row of its own; "tplot +" */ \
    X(setting, int, new_line_for_tags, 0)                    /* node messages may span several lines; "ttags" */ \
    X(setting, int, max_multline_tag_width, 0)               /* cut of each line of a multi-line message, 0 none; "ttags" */ \
    X(setting, int, multitag_position, 1)                    /* multi-line tags in SVG diagrams: 1 above, 2 below, 3 centred, 0 disregarded; "ttags [" */ \
    A(state, char, treetitle, [256], {})                     /* title line of the next diagram; set by each drawing command */ \
    X(data, short*, shrinkthenod, nullptr)                   /* per internal node the shrunken group drawn instead, or -1 */ \
    X(state, int, largest_node, 0)                           /* one past the highest node of the tree being drawn */ \
    X(state, int, imat, 0)                                   /* next free row while rows are assigned */ \
    /* --- the tag store (allocated with the data by initmultvaltree) --- */ \
    X(data, short*, txtr, nullptr)                           /* the tag tree's ancestors */ \
    X(data, short*, txtrsz, nullptr)                         /* taxa below each tag-tree node */ \
    X(data, char**, txtrmsg, nullptr)                        /* per node its tag, maxtxtsz bytes; empty = no tag */ \
    X(data, short*, lastax, nullptr)                         /* per tag-tree node the lowest taxon below it */ \
    X(data, char*, globaltitle, nullptr)                     /* title of the tags, 512 bytes */ \
    X(data, int, txtdatin, 0)                                /* tags are held */ \
    X(setting, int, store_treemsg, 0)                        /* diagrams are stored as tags instead of printed; "ttags" */ \
    X(state, safe_output, SVG_fp, {})                        /* open tag SVG file; "ttags &"; renamed when closed */ \
    /* --- SVG diagrams of the tags ("ttags &"; "&+ text" and "&+ rect" change some) --- */ \
    X(setting, int, svg_bspan, 20)                           /* pixels between consecutive terminals; "bheight" */ \
    X(setting, int, svg_bleng, 20)                           /* minimum branch length, or factor of user lengths; "blength" */ \
    X(setting, int, svg_fontsize, 12)                        /* font size of the branch labels; "bfontsize", "fontsize" */ \
    X(setting, int, svg_taxfontsize, 12)                     /* font size of branches and names; "tfontsize", "fontsize" */ \
    X(setting, int, svg_thickness, 2)                        /* stroke width of branches; "thickness" */ \
    X(setting, int, svg_penwidth, 1)                         /* stroke width of text; "penwidth" */ \
    X(setting, int, svg_txtsep, 13)                          /* distance between lines of a label; "txtsep" */ \
    X(setting, int, svg_legup, 0)                            /* labels raised by this many pixels; "legup" */ \
    X(state, int, svg_as_colors, 0)                          /* tags read as colour codes; "colors", per file */ \
    X(state, int, svg_user_shift_plot, 0)                    /* whole drawing moved right; "shift", per file */ \
    X(state, int, global_SVG_label_shift, 0)                 /* labels moved right (left if negative); "legshift", per file */ \
    /* --- tree files --- */ \
    X(state, FILE*, treefile, nullptr)                       /* the open tree file; "tsave" */ \
    A(state, char, treefilename, [2048], {})                 /* its name as typed */ \
    X(state, int, treefile_folder, -1)                       /* the folder of its name (O_PATH), where the file must stay */ \
    X(state, int, treefile_hold, 0)                          /* its hold on the file (shell/safefile.h) */ \
    A(state, char, treefile_last, [16], {})                  /* the last bytes this run wrote to it */ \
    X(state, int64_t, treefile_end, -1)                      /* while one "save" holds its lock: its length; -1 unknown */ \
    X(state, int, treefile_batch, 0)                         /* a "save" holds the file's lock */ \
    X(state, int, tsavemode, 0)                              /* 0 compact binary, '*' parenthetical text */ \
    X(state, int, saved_trees, 0)                            /* trees written to the open file since it was opened */ \
    X(setting, int, autosave_results, 0)                     /* seconds between automatic saves of results; 0 off */ \
    A(setting, char, autosave_filename, [2048], {})          /* base name of the automatic saves */ \
    X(data, uint16_t*, shortbuf, nullptr)                    /* bit stream of the tree being encoded (nt words) */ \
    X(state, int, shortbits, 0)                              /* bits used by that tree */ \
    /* --- tree reading --- */ \
    X(setting, int, cattags, 0)                              /* tags read are appended to the existing ones; "tread [ ]" */ \
    X(setting, int, cattagseparator, 0)                      /* character put between appended tags, 0 none; "tread [ ]" */ \
    X(setting, unsigned char, ignore_unshared_taxa, 1)       /* taxa missing from either tree are ignored when matching tags; "unshared" */

VUK_STATE_BLOCK(TREES_STATE, trees)
