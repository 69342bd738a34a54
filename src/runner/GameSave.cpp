// Until game states are written, a save writes nothing and a load is never queued.
#include "runner/GameSave.h"

bool Game_SaveToBuffer(int32_t) { return false; }
void Game_SaveToFile(const char*) {}
bool Game_QueueLoadBuffer(int32_t) { return false; }
void Game_QueueLoadFile(const char*) {}
