// The interaction built-ins: messages, questions, text and login input (all asynchronous: the
// blocking forms only tell the game's author which asynchronous form to use), error display,
// the high-score table, file dialogs (none on this platform), and the keyboard and mouse queries
// and controls that scripts call directly.
#pragma once
#include <cstdint>

// Registers the interaction built-ins, then the gesture built-ins. The dialog caption becomes the
// game's display name ("Made with Kelvane" when the header gives none).
void RegisterFunctions_Interaction();

// The ten high-score rows between y1 and y2: each name at x1, each score ending at x2. The text
// primitives are passed in (the built-in passes the font's drawing and measuring).
using HighScoreTextDraw = void (*)(float x, float y, const char* text);
using HighScoreTextWidth = float (*)(const char* text);
void HighScore_Draw(int32_t x1, int32_t y1, int32_t x2, int32_t y2, HighScoreTextDraw draw, HighScoreTextWidth width);
// Whether the high-score table was loaded (or cleared) in this run.
extern bool g_HighScoresLoaded;
