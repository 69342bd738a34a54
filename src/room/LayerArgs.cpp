/*
 * Turns script arguments into layers and layer elements. The lookups take the room as a parameter,
 * and a null room finds nothing. The element id query chains the steps: count check, layer lookup,
 * then a walk of that layer's list by name.
 */
#include "room/LayerArgs.h"

#include <strings.h>

#include "foundation/values/RValue.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

CRoom* LayerArgs_TargetRoom() { return CLayerManager::GetTargetRoomObj(); }

CLayer* LayerArgs_FindLayer(CRoom* room, RValue* args, int32_t index) {
  if ((args[index].kind & KIND_MASK) == VALUE_STRING) {
    const char* name = QZGS(args, index);
    if (!room || !name) return nullptr;
    return CLayerManager::GetLayerFromName(room, name);
  }
  // Converted before the room test, so the argument is read even without a room.
  const int32_t id = QZGRefChecked(args, index, REFID_LAYER, 0, nullptr, /*skipCheck=*/true);
  return room ? CLayerManager::GetLayerFromID(room, id) : nullptr;
}

CLayerElementBase* LayerArgs_FindElement(CRoom* room, RValue* args, int32_t index, CLayer** layerOut) {
  const int32_t id = QZGI32(args, index);
  if (!room) return nullptr;
  return CLayerManager::GetElementFromID(room, id, layerOut);
}

bool LayerArgs_CheckCount(const char* name, int32_t argc, int32_t expected) {
  if (argc == expected) return true;
  RaiseError("%s() - wrong number of arguments", name);
  return false;
}

void LayerArgs_GetElementId(RValue& result, const char* name, int32_t argc, RValue* args, int32_t kind) {
  // Set first, so each early return below leaves -1.
  result = {{.val = -1}, 0, VALUE_REAL};
  if (!LayerArgs_CheckCount(name, argc, 2)) return;
  CLayer* layer = LayerArgs_FindLayer(LayerArgs_TargetRoom(), args, 0);
  if (!layer) return;
  const char* elementName = QZGS(args, 1);
  if (!elementName) return;
  for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
    if (!e->m_pName || strcasecmp(e->m_pName, elementName) != 0) continue;
    // The first name match ends the search whatever its kind: with a sprite (4) listed before a
    // background (1) of the same name, asking for 1 gives -1.
    if (e->m_Kind == kind) result.val = e->m_ID;
    return;
  }
}
