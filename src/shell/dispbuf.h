// The display buffer: the most recent output lines, kept as a ring of lines in
// one block from the system allocator, with blank runs compressed; the viewer
// that browses it and the commands "view", "svtxt", "txtsize" and "clbuffer".
#pragma once
#include "shell/shell_state.h"
#include <string>

void initialize_winbufsiz(int kb);
void free_text_buffer();                  // gives the text area and the line table back
void reset_winbufsiz(int kb, int warn);
void clear_text_buffer();
void spewtogil(const char* text);
int buflinlen(const char* line);
void copygil(int delta);
const char* giveme_one_line(int i);       // stored line i counted from the oldest kept
int give_total_lines();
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
