// The argument steps every layer and element built-in shares: the room it acts on, the layer an
// argument names and the element an id names.
#pragma once
#include <cstdint>

struct RValue;
class CRoom;
class CLayer;
class CLayerElementBase;

// The layer target room (layer_set_target_room), or the current room; null when there is none.
CRoom* LayerArgs_TargetRoom();
// The layer args[index] names in room: a string by name (first match in depth order, any letter
// case), anything else as a layer reference or number read by id. Null when the room is null or
// nothing matches; undefined, structs and references of other types raise the reader's error.
CLayer* LayerArgs_FindLayer(CRoom* room, RValue* args, int32_t index);
// The element whose id is args[index] (read as an integer), trying the room's last-found element
// first; a hit found through the id table becomes the last-found element. Null when the room is
// null or no element has the id. The caller checks the element's kind.
CLayerElementBase* LayerArgs_FindElement(CRoom* room, RValue* args, int32_t index, CLayer** layerOut = nullptr);
// False, after "<name>() - wrong number of arguments", when argc is not the registered count.
bool LayerArgs_CheckCount(const char* name, int32_t argc, int32_t expected);
// The layer_*_get_id(layer, element name) built-ins: the id of the first element of that name on
// the layer (any letter case) when it is of `kind`, else -1 (a first match of another kind ends
// the search).
void LayerArgs_GetElementId(RValue& result, const char* name, int32_t argc, RValue* args, int32_t kind);
