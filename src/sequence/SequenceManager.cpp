#include "sequence/SequenceManager.h"

#include <algorithm>
#include <cstring>

#include "room/Room.h"
#include "runner/Runner_Form.h"
#include "sequence/SequencePlayback.h"

int32_t g_LoadRoomSequencesCalls = 0;

// The room's own sequences, each on one "Sequence" layer at depth 0. The list is {count, count
// indices} in the data file; a list that runs past the file's end is read only as far as it lies
// inside.
void SequenceManager::LoadRoomSequences(CRoom* room, uint32_t sequencesOffset) {
  ++g_LoadRoomSequencesCalls;
  if (!room || sequencesOffset == 0 || !g_pGameFile || uint64_t(sequencesOffset) + 4 > g_GameFileSize) return;
  const uint8_t* list = g_pGameFile + sequencesOffset;
  int32_t count = 0;
  memcpy(&count, list, 4);
  if (count < 1) return;
  const uint64_t room_for = (g_GameFileSize - sequencesOffset - 4) / 4;
  if (uint64_t(count) > room_for) count = int32_t(room_for);
  CLayer* layer = CLayerManager::AddLayer(room, 0, "Sequence");
  if (!layer) return;
  CLayerManager::s_LastLayerId = std::max(CLayerManager::s_LastLayerId, layer->m_ID);
  for (int32_t k = 0; k < count; ++k) {
    int32_t index = 0;
    memcpy(&index, list + 4 + 4 * size_t(k), 4);
    if (index < 0 || index >= s_SequenceCount || !GetSequence(index)) continue;
    CLayerSequenceElement* e = CLayerManager::AllocSequenceElement();
    e->m_SequenceIndex = index;
    e->m_InstanceIndex = -1;
    e->m_X = 0;
    e->m_Y = 0;
    CLayerManager::AddNewElement(room, layer, e, false);
  }
}

// The sprite messages queued since the last call (instance animation, sprite layer elements,
// graphic tracks) go out; the list is emptied however the handlers leave.
void Sequence_DispatchPendingEvents() {
  struct ClearAfter {
    ~ClearAfter() { Sequence_ClearSpriteMessages(); }
  } clear;
  Sequence_DispatchSpriteMessages();
}
