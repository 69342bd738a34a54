// UI layers: room layers whose contents are placed by flex layout. Each comes from a layer record
// of the data file's UILR chunk, exists once per game run, makes its room layer in the first room
// and keeps it from room to room. The layer built-ins find them by name or by room layer.
#pragma once
#include <cstdint>

#include "ui/UILayoutNode.h"

class CLayer;
class IBuffer;

enum UILayerType : uint32_t { UILayerType_GUI = 1, UILayerType_View = 2 };

class CUILayer final : public CUILayoutNode {
 public:
  CUILayer() = default;
  ~CUILayer() override;
  bool IsLayerRoot() const override { return true; }

  void CreateRoomLayer(int32_t depth);
  void RemoveRoomLayer();
  // Lays the layer's elements out in the rectangle {left, top, right, bottom}; pass 2 with the
  // views, 4 in the GUI pass. Only a visible room layer of that kind is laid out.
  void Layout(const float bounds[4], int32_t pass);
  // The room-layer kind of the layer's type: 4 GUI, 2 view, 1 any other.
  int32_t RoomLayerKind() const;

  uint8_t m_Style[64] = {};  // the record's container style block
  char* m_pName = nullptr;   // owned
  uint32_t m_Type = 0;
  bool m_Visible = true;
  CLayer* m_pRoomLayer = nullptr;
  float m_XOffset = 0, m_YOffset = 0;
  int32_t m_RootNode = -1;  // flex node index
};

// The main load pass hands the UILR payload here; base and fileSize bound every offset in it.
bool UILayer_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base, uint64_t fileSize);
// The game restarts: the remembered chunk is read again.
void UILayer_Reload();
// Room start: makes the room layers once per game run.
void UILayer_CreateRoomLayers();
// Game end or restart.
void UILayer_DestroyAll();
void UILayer_LayoutAll(const float bounds[4], int32_t pass);

CUILayer* UILayer_FindByRoomLayer(const CLayer* layer);
CUILayer* UILayer_FindByName(const char* name);
// {0, 0, w, h}: the first visible view's (camera's) size, or the room's size.
void UILayer_GetRoomViewRect(float out[4]);
// The GUI's visible bounds of the current view setup.
void UILayer_GetGUIRect(float out[4]);
// Lays one layer out at once in the rectangle of its room layer's kind.
void UILayer_LayoutNow(CUILayer* layer);
// The debugger's game-data section body: instance elements with creation code, each named by the
// debug-information file's instance-name entry at nameBase + its running index ("<null>" past
// the table or without the file).
void UILayer_WriteDebugData(IBuffer* buffer, int32_t nameBase);

// The loaded layers, in chunk order (tests).
int32_t UILayer_Count();
CUILayer* UILayer_At(int32_t index);
