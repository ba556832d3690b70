// Step matrices: the costs of Sankoff characters ("costs"), the library of
// named step matrices ("smatrix"), completion of polymorphic cells
// ("fillsank"), the triangle-inequality repair, and the minimum steps of
// step-matrix characters and character-state trees ("cstree").
#pragma once
#include "data/data_state.h"
#include "data/data.h"
#include <cstdint>

constexpr int NO_COST = 32700;            // "no cost" or "unreachable" in cost computations
constexpr int FORBIDDEN_COST = 1000;      // the cost "i"
// The largest cost a step matrix may hold. A node's cost vector sums at most
// three changes (two descendants and the ancestor), and every sum must stay
// below NO_COST, which marks an impossible state: a larger cost could not be
// told from an impossible one, and lengths and searches would disagree.
constexpr int MAX_COST = 10000;

// --- commands ---------------------------------------------------------------------------
void costcom();
void smatrixcom();
void fillsankcom();
void cstreecom();

// --- costs as the rest of the program uses them -------------------------------------------
void showcosts();
void showstepmat(int mode);
void ban_unobserved_states();
[[noreturn]] void costerr(int ch);
void chk_3gl_ineq();
uint32_t fillsanstates(int taxon, int c);
int minsank(uint32_t single, uint32_t poly, charcode_rec* record);
constexpr int steiner_max_groups = 12;
int sankoff_steiner_bound(int c);
void mincstree(int c);
void set_user_maxstate(charcode_rec* record);
int isacstree(charcode_rec* record);
// A tree of states is searched as one binary variable per edge between its
// lowest and highest present states: those states must form a connected part
// of the tree.
bool cstree_recodable(const charcode_rec& r);
const uint32_t* recode_cstree(const charcode_rec* rec); // per state its edge bits (a static table)

// The costs text: save_all_costs consumes the '*' or '-' the caller peeked;
// write_all_costs writes the same text for a caller that has read its input.
void save_all_costs(int mode, const uint16_t* order);
void write_all_costs(int mode, const uint16_t* order);
void saveonevukcost(int c, int number);
void saveoneorvcost(int c, int number);
