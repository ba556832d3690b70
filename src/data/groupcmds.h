// Named groups of taxa, characters and trees: the clause reader shared by
// "agroup", "xgroup" and "tgroup", the report and saved form of a family, and
// the undefining of groups. The tree store's part ("tgroup" and its selectors)
// lives above the data, and fills a group_family of its own.
#pragma once
#include <functional>
#include <string>

// One family of groups as the shared code sees it.
struct group_family {
    const char* command;                  // "agroup", "xgroup", "tgroup": the saved form's first line
    const char* kind;                     // "taxa", "characters", "trees"
    const char* one;                      // "taxon", "character", "tree": scopes and typo matching
    const char* line_word;                // "Taxon ", "Character ", "Tree group "
    int ngroups;
    int count;                            // items
    std::function<const char*(int)> item_name;       // null entries: items shown by number
    std::function<bool(int, int)> member;            // item, group
    std::function<void(int, int, bool)> set_member;  // item, group, in
    std::function<char*(int)> group_name;            // a buffer of name_size bytes
    int name_size;
    std::function<bool(int)> defined;
    std::function<void(int, bool)> define;
    std::function<bool(int)> active;                 // items kept by the '!' save; null: all
    // Words that a family reads itself (selectors): called with the word
    // already read (in cmdname) and the selection of the clause; true when
    // the word was taken.
    std::function<bool(const std::string&, signed char*)> selector;
    // A clause that begins where a group number is expected (tgroup's '/').
    std::function<int()> special_number;
    std::function<void(int)> after_define;           // after a '=' clause, with its group
    // State of the family that its clauses change besides the groups: returns
    // what puts it back when a definition is refused; may be null.
    std::function<std::function<void()>()> keep_state;
};

// Reads clauses "=N (name) items", ">N items", "<N items" up to ';'.
void read_group_definitions(group_family& f);
// The ';' report and the '*' / '!' saved forms; the form character is consumed.
void reportgroups(group_family& f, int form);
// Reads the groups named after '-' and undefines them.
void undefine_groups(group_family& f);
// The condition after a selector word: =, <, >, <=, >= a number, or (a,b).
// Returns the operator ('=', '<', '>', '[' for <=, ']' for >=, '(' for a range);
// false when no condition follows (nothing read).
bool read_condition(int* op, double* a, double* b, bool trees, const char* word);
int issatisf(int op, double a, double b, double v);
void set_block_chargroups();
void agroupcom();
void xgroupcom();
// The optimization fills steps, fit and continuous lengths of every character
// for tree t (fit with implied weighting in force, else with it off).
extern void (*group_tree_scores)(int tree, bool fit);
// The landmark subsystem tells the dimension of a landmark character (2 or 3).
extern int (*landmark_dimension)(int c);
