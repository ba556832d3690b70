// Names of variables: the naming forms of "var" ("=" and ":"), denaming
// ("var -"), the validity of a name, and the two readers of references that
// the scripting reader uses when it substitutes a variable into text.
#pragma once

// Whether a word names an internal expression (which no variable may bear);
// set by the internal expressions' start-up, "no" until then.
inline bool (*is_expression_name)(const char* word) = nullptr;

void define_varnames();                   // "var =": after the '=' (which it consumes)
void define_easy_varnames();              // "var :": after the ':' (which it consumes)
void dename_vars();                       // "var -": after the '-'
void chk_ifvalid_varname(const char* name);
// The reference inside a quoted substitution: name or number, subscripts and
// the closing quote; -1 with makedollars set for a "$" word (quote '$').
int get_varnum(int quote);
// A reference written inside a string being expanded; text points just after
// the opening quote. Returns the cell.
int get_varnum_from(const char* text, int quote);
// The kind of a "$" word (1 "taxon" ... 18 "protbitset"), 0 for other words.
int dollar_word_kind(const char* word);
