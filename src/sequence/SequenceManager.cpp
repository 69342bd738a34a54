#include "sequence/SequenceManager.h"

void SequenceManager::PerformEventOnAllInstances(CRoom*, int32_t, int32_t) {}
void SequenceManager::UpdateAll() {}
void Sequence_DispatchPendingEvents() {}
void TimeSource_ProcessRoots(double) {}
