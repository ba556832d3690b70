// Help: "help" in all its forms, the help topics, the help text printed for a
// '?' after a command word, and "thanks".
#pragma once

void helpcom();
void topic_help();
void tophead(int first);
void help_on_command();
void docomhlp();
void thankscom();
