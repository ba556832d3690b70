// The display buffer: the most recent output lines, kept as a ring of lines in
// one block from the system allocator, with blank runs compressed; the viewer
// that browses it and the commands "view", "svtxt", "txtsize" and "clbuffer".
#pragma once
#include <string>

constexpr int PAGE_LINES = 150;           // line pointers a viewer page holds

// --- display buffer state ---------------------------------------------------------------
inline char* bgilspace = nullptr;         // text area; initialize_winbufsiz, "txtsize N"
inline char* gilend = nullptr;            // write limit of the text area
inline char** gilspace = nullptr;         // line table: start of each stored line
inline int maxlines = 0;                  // entries of the line table in use before it is compacted
inline char* gil[PAGE_LINES];             // the viewer page: lines copied from the line table
inline char* xat = nullptr;               // write position in the text area
inline int atlin = 0;                     // index of the line being written
inline int starlin = 0;                   // index of the oldest line kept
inline int WINBUFSIZ = 0;                 // complete lines held (atlin - starlin)
inline int starbufis = 0;                 // line moved to the start of the area at the last wrap
inline int scrollpos = 0;                 // viewer position, -WINBUFSIZ..0; the page starts at starlin - scrollpos
inline int first_linout = 0;              // first line on the page, counted from the oldest
inline int last_linout = 0;               // last line on the page, counted from the oldest
inline int pressbuff = 1;                 // blank runs are compressed; "txtsize = -"
inline int wrapdbuf = 0;                  // the text area has wrapped; cleared with the buffer
inline int rescuing = 0;                  // a failed allocation retries with 50 KB

void initialize_winbufsiz(int kb);
void reset_winbufsiz(int kb, int warn);
void clear_text_buffer();
void spewtogil(const char* text);
int buflinlen(const char* line);
void copygil(int delta);
const char* giveme_one_line(int i);       // stored line i counted from the oldest kept
int give_total_lines();
int give_first_line();
int give_last_line();
int give_display_buffer_size();           // KB
int give_display_buffer_use();            // percent of the text area used
long give_free_buffer_bytes();
int uncompressed_buffer_size(int quiet);
void view_text_buffer(const char* search, const char* title);
int search_text_buffer(const char* text, int column);
int txmatch(const char* at, const char* text);
const char* string_from_buffer();
const char* string_from_screen(int reuse);
std::string expand_line(const char* line); // a stored line with its blank runs expanded

void txtbufsizcom();
void save_txt_buffer();
void clbuffer_handler();
void seecom();
