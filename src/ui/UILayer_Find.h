// What the layer built-ins ask of UI layers: the UI layer behind a room layer or of a name, and
// the bounds a UI layer drawn with the views is laid out in. Least forms until UI layers are
// built: no UI layer is ever found, so callers keep their preset results and change nothing.
#pragma once
#include <cstdint>

class CLayer;

class CUILayer {
 public:
  virtual ~CUILayer() = default;
  // Lays the layer's elements out in the rectangle {left, top, right, bottom}; pass 2 with the
  // views, 4 in the GUI pass.
  virtual void Layout(const float bounds[4], int32_t pass) = 0;
  float m_XOffset = 0, m_YOffset = 0;
  int32_t m_RootNode = -1;  // flex node index
};

CUILayer* UILayer_FindByRoomLayer(const CLayer* layer);
CUILayer* UILayer_FindByName(const char* name);
// {0, 0, width, height} of the current room (the view sizes come with the UI layers).
void UILayer_GetViewBounds(float out[4]);
