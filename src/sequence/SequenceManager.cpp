#include "sequence/SequenceManager.h"

void SequenceManager::PerformEventOnAllInstances(CRoom*, int32_t, int32_t) {}
void SequenceManager::UpdateAll() {}
int32_t g_LoadRoomSequencesCalls = 0;
void SequenceManager::LoadRoomSequences(CRoom*, uint32_t) { ++g_LoadRoomSequencesCalls; }
void Sequence_DispatchPendingEvents() {}
CObjectBase* SequenceManager::NewInstance() { return nullptr; }
void SequenceManager::PerformInstanceEvent(CObjectBase*, int32_t) {}
void SequenceManager::FreeSequenceInstance(int32_t) {}
