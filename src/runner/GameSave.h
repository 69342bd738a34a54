// Game save and load: the whole game snapshotted into a buffer or a save-area file, and loads
// queued for the start of the next step.
//
// The saved stream: the marker 854, the game state (game id, room, pending room, transition,
// score, lives and health with their flags and captions, cursor, draw counter, draw events), the
// global variables, the cameras, the room table (each live room's section), the two instance-id
// counters and the input state. A load reads it back at the start of the next step, before input
// and Update, without running Room Start, Create or Game Start events.
//
// A saved game is outside bytes: before the game is touched the whole stream is walked and every
// count in it is measured against the bytes left, so that a short or foreign stream ends the load
// with the game as it was. So does a stream whose current room is not one of its present rooms,
// whose pending room code names no room, or with an instance of an object the game lacks. A queued load keeps its own copy of the bytes, so the buffer it came
// from may be changed or deleted afterwards without being read.
#pragma once
#include <cstdint>

class IBuffer;

// The marker that begins a saved stream.
constexpr int32_t kGameSaveMarker = 854;
// The size a save file's buffer starts at.
constexpr int32_t kGameSaveFileBuffer = 131072;

// Writes the game's state at the buffer's position; false when the buffer does not exist. A
// buffer that cannot hold the whole stream gets the values that fit, up to the first that does
// not.
bool Game_SaveToBuffer(int32_t buffer);
// Saves the game into the save-area file of that name; false (with "game_save failed writing
// %s" on the console) when the file could not be written whole, the previous file then kept.
bool Game_SaveToFile(const char* name);
// Queues a load from the buffer (game_load_buffer); false when it cannot be queued.
bool Game_QueueLoadBuffer(int32_t buffer);
// Queues a load from the save-area (or bundle) file of that name (game_load).
void Game_QueueLoadFile(const char* name);
// Carries out the queued load, if any (the start of every step); true when a load happened.
bool Game_ProcessQueuedLoad();
// Whether a load is waiting.
bool Game_LoadQueued();
// Forgets a waiting load (end of a run, tests).
void Game_ClearQueuedLoad();

// The stream's writer, and its parts for the loader and the tests: the game-state fields (the
// marker first; false for any other marker, nothing read), the walk that checks a whole stream
// from the cursor without changing anything, and the whole read.
void Game_WriteState(IBuffer* buffer);
bool Game_ReadState(IBuffer* buffer);
bool Game_CheckStream(IBuffer* buffer);
bool Game_LoadFromStream(IBuffer* buffer, bool restoreAll);
