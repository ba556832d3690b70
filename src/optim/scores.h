// Reports of tree and character scores: "scores", "length", "fit", "cscores"
// and "chomo".
#pragma once

void scorescom();
void lengthcom();
void fitcom();
void cscorescom();
void chomocom();
void nosofpolyland(const signed char* chars);
