// Game save and load: the whole game snapshotted into a buffer or a save-area file, and loads
// queued for the start of the next step.
#pragma once
#include <cstdint>

// Writes the game's state at the buffer's position; false when the buffer does not exist.
bool Game_SaveToBuffer(int32_t buffer);
// Saves the game into the save-area file of that name.
void Game_SaveToFile(const char* name);
// Queues a load from the buffer (game_load_buffer); false when it cannot be queued.
bool Game_QueueLoadBuffer(int32_t buffer);
// Queues a load from the save-area (or bundle) file of that name (game_load).
void Game_QueueLoadFile(const char* name);
