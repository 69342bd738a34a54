// The two halves of the simulation step. Update runs the game's stages in a fixed order and stops
// at the first stage boundary after a room change was asked for; Draw destroys what is due and
// draws the room. The stages of instances, layers, sequences, input, motion, collisions and
// particles come with their subsystems; today Update is its asynchronous stage.
#pragma once
#include <cstdint>

extern uint8_t g_DrawEventsEnabled;  // draw_enable_drawevent; on at start
extern int32_t g_DrawCounter;        // one per Draw; reset when the game is prepared

void Run_Update();
void Run_Draw();
