// Expressions of the scripting language: one operand (macnu, imacnu) and a
// whole expression read strictly from left to right (expresval), with the
// operator helpers other scripting commands share. Every value is a double.
#pragma once
#include "script/script_state.h"
#include <cstdint>

double macnu();                           // one operand
int imacnu();                             // one operand that must be whole (a parenthesized one is truncated)
double expresval();                       // an expression up to its ";", ")", "]" or ","
// expresval on the temporary input record the caller opened, which is closed
// afterwards, also when the expression fails.
double expresval_closing_tmp();
int braknu();                             // "[" and a whole operand
void matchbra();                          // "]"
int compis(int op, double a, double b);   // op: '=' "==", '!' "!=", '>' "> ", '<' "< ", 'g' ">=", 'l' "<="
// Applies an arithmetic operator to target: "*", "+", "-", "/" in doubles
// ("Can't divide by zero"; in integer-only mode a zero divisor gives 0),
// "&", "|", "^" on the values as 32-bit integers; any other op leaves it.
void chgretu(int op, double& target, double v);
int identname(const char* a, const char* b);    // equal ignoring case
const char* taxname_no_taxonomy(int t);  // taxon t's name without its taxonomy part (in junkstr)

// A double as a 32-bit integer: truncated toward zero, saturated at the
// limits, NaN as 0. Every store of a value into an integer goes through it.
int32_t to_int32(double v);
bool is_whole(double v);                  // a finite value equal to its truncation

// Internal expressions: called with the word in str_space when it names no
// user variable; sets found to 0 when the word is none of their names,
// otherwise reads their arguments and returns the value. Set from the start-up
// of the internal expressions; the default knows no name.
extern double (*internal_variable)(int& found);

// Operator codes of compis and the comparison pending in expresval.
constexpr int OP_EQ = '=', OP_NE = '!', OP_GT = '>', OP_LT = '<', OP_GE = 'g', OP_LE = 'l', OP_AND = 'a',
              OP_OR = 'o';
