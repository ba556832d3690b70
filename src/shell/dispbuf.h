// The display buffer of recent output lines.
#pragma once

void initialize_winbufsiz(int kb);
void spewtogil(const char* text);
void copygil(int delta);
