#include "sequence/SequenceManager.h"

int32_t g_LoadRoomSequencesCalls = 0;
void SequenceManager::LoadRoomSequences(CRoom*, uint32_t) { ++g_LoadRoomSequencesCalls; }
void Sequence_DispatchPendingEvents() {}
