// The node objects of UI layers and their elements. Every node of a UI layer's flex tree carries a
// CUILayoutNode: the ordered list of elements (instances, sequences, sprites, texts) shown inside
// the node's box. The layer's root is the CUILayer itself (UILayer_Find.h); every other node is a
// CUIFlexNode. A node object belongs to its flex node: deleting the flex node deletes it.
#pragma once
#include <yoga/Yoga.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/values/RValue.h"
#include "ui/UIElementRecord.h"

class CLayer;
class CLayerElementBase;
class CObjectBase;
struct ArrayRef;

enum UIAnchor : int32_t {
  UIAnchor_TopLeft = 0,
  UIAnchor_TopCentre,
  UIAnchor_TopRight,
  UIAnchor_MiddleLeft,
  UIAnchor_MiddleCentre,
  UIAnchor_MiddleRight,
  UIAnchor_BottomLeft,
  UIAnchor_BottomCentre,
  UIAnchor_BottomRight,
  UIAnchor_Custom,
};

struct UIFlexProperties {
  bool visible = true;
  int32_t anchor = UIAnchor_TopLeft;
  bool stretchWidth = false, stretchHeight = false;
  bool tileHorizontal = false, tileVertical = false;
  bool keepAspect = false;
};

// Where a struct's element conversion stands: the keys found so far, and whether a required key
// or an anchor failed (the element is then not made).
struct UIStructReader {
  CObjectBase* s;
  std::unordered_set<std::string> seen;
  bool failed = false;
};

// A rectangle with inclusive edges: left, top, right, bottom.
struct UIRect {
  float l, t, r, b;
};

enum class UIElementKind : int32_t { Instance = 3, Sequence = 4, Sprite = 5, Text = 6 };

// The base of the four kinds. The UIElementRecord part holds the element's offset and scale, so
// that the text element built-ins read and write them through the room element's UI pointer.
class CUIElement : public UIElementRecord {
 public:
  explicit CUIElement(UIElementKind kind) : m_Kind(kind) {}
  virtual ~CUIElement();
  CUIElement(const CUIElement&) = delete;
  CUIElement& operator=(const CUIElement&) = delete;

  // Makes the element's room layer element on the layer (once).
  virtual void CreateRoomElement(CLayer* layer, bool runEvents) = 0;
  // The natural size for the node's measure callback.
  virtual void Measure(YGNodeConstRef node, float availableWidth, float availableHeight, float* w, float* h) = 0;
  // Places the room element inside the node box.
  virtual void Layout(const UIRect& node, const UIRect& clip, bool clipping) = 0;
  virtual void ToStruct(RValue* out) = 0;

  UIElementKind m_Kind;
  int32_t m_Order = 0;          // list position key and the room element's sort key
  int32_t m_RoomElementId = -1;
  int32_t m_RecordOrder = 0;    // the order as read, written back as "elementOrder"
  float m_Angle = 0;
  uint32_t m_Colour = 0;
  UIFlexProperties m_Flex;
};

class CUIInstanceElement final : public CUIElement {
 public:
  CUIInstanceElement() : CUIElement(UIElementKind::Instance) {}
  ~CUIInstanceElement() override;
  void CreateRoomElement(CLayer* layer, bool runEvents) override;
  void Measure(YGNodeConstRef node, float aw, float ah, float* w, float* h) override;
  void Layout(const UIRect& node, const UIRect& clip, bool clipping) override;
  void ToStruct(RValue* out) override;

  int32_t m_ObjectIndex = -1;
  int32_t m_RequestedId = -1;
  CObjectBase* m_pVariables = nullptr;  // owned copy, a collector root
  int32_t m_PreCreateCode = -1, m_CreateCode = -1;  // code table slots
  float m_ImageSpeed = 1, m_ImageIndex = 1;
  int32_t m_CreatedId = -1;
};

class CUISequenceElement final : public CUIElement {
 public:
  CUISequenceElement() : CUIElement(UIElementKind::Sequence) {}
  void CreateRoomElement(CLayer* layer, bool runEvents) override;
  void Measure(YGNodeConstRef node, float aw, float ah, float* w, float* h) override;
  void Layout(const UIRect& node, const UIRect& clip, bool clipping) override;
  void ToStruct(RValue* out) override;

  const char* m_pName = nullptr;  // into the data file, or none
  int32_t m_SequenceIndex = -1;
  float m_ImageSpeed = 1;
  int32_t m_SpeedType = 0;
  float m_HeadPosition = 0;
};

class CUISpriteElement final : public CUIElement {
 public:
  CUISpriteElement() : CUIElement(UIElementKind::Sprite) {}
  void CreateRoomElement(CLayer* layer, bool runEvents) override;
  void Measure(YGNodeConstRef node, float aw, float ah, float* w, float* h) override;
  void Layout(const UIRect& node, const UIRect& clip, bool clipping) override;
  void ToStruct(RValue* out) override;

  const char* m_pName = nullptr;
  int32_t m_SpriteIndex = -1;
  float m_ImageSpeed = 1;
  int32_t m_SpeedType = 0;
  float m_ImageIndex = 0;
};

class CUITextElement final : public CUIElement {
 public:
  CUITextElement() : CUIElement(UIElementKind::Text) {}
  ~CUITextElement() override;
  void CreateRoomElement(CLayer* layer, bool runEvents) override;
  void Measure(YGNodeConstRef node, float aw, float ah, float* w, float* h) override;
  void Layout(const UIRect& node, const UIRect& clip, bool clipping) override;
  void ToStruct(RValue* out) override;
  // The laid-out text size times the scale; (0, 0) without a room element.
  void GetTextSize(float availableWidth, float* w, float* h);

  const char* m_pName = nullptr;
  int32_t m_FontIndex = -1;
  float m_XOrigin = 0, m_YOrigin = 0;
  int32_t m_Origin = 0;
  char* m_pText = nullptr;  // owned
  int32_t m_Alignment = 0;
  float m_CharSpacing = 0, m_LineSpacing = 0, m_ParagraphSpacing = 0;
  float m_FrameWidth = 0, m_FrameHeight = 0;
  bool m_Wrap = false, m_WrapMode = false;
};

class CUILayoutNode {
 public:
  CUILayoutNode() = default;
  virtual ~CUILayoutNode();
  CUILayoutNode(const CUILayoutNode&) = delete;
  CUILayoutNode& operator=(const CUILayoutNode&) = delete;
  virtual bool IsLayerRoot() const { return false; }

  // Reads the elements of a "layerElements" array (null or empty: none).
  void ReadElements(ArrayRef* array);
  void ElementsToArray(RValue* out);
  void ShiftElementOrder(int32_t delta);
  void SetElementsVisible(bool visible);
  int32_t GetMaxElementOrder() const;
  bool GetClipContent() const { return m_ClipContent; }
  void DestroyElements();

  // Leaves get the element measure function (marked dirty, so every layout measures them),
  // nodes with children none; the whole subtree.
  void SetupMeasure();
  void CreateRoomElements(CLayer* layer, bool runEvents);
  void Place(const UIRect& parent, UIRect clip, bool clipping);

  std::vector<CUIElement*> m_Elements;
  YGNodeRef m_pFlexNode = nullptr;
  bool m_ClipContent = false;
};

// Every node below a UI layer's root.
class CUIFlexNode final : public CUILayoutNode {
 public:
  CUIFlexNode() = default;
};

// The element order counter of the chunk reader: 10 at start and after every layer.
extern int32_t g_UIElementOrderCounter;

// Makes a node object for a script node from its struct's "layerElements" (and clip flag) and
// binds it to the flex node; an existing node object gets the new element list instead.
void CUILayoutNode_AttachElements(YGNodeRef node, ArrayRef* elements, bool clip);
// Gives every node of the subtree a node object (empty element list) where it has none.
void FlexPanel_EnsureLayoutNodes(YGNodeRef node);
// The largest element order over the subtree, starting from `start`.
int32_t FlexPanel_MaxElementOrderInTree(YGNodeRef node, int32_t start);
// The measure function of UI layer leaves.
YGSize UILayoutNode_Measure(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                            YGMeasureMode heightMode);

// Placement arithmetic, shared by the kinds.
void UIAnchorPoint(int32_t anchor, const UIRect& node, float* x, float* y);
// The fitted size of a natural size (w, h) in a node (nw, nh).
void UIFit(float w, float h, float nw, float nh, bool sw, bool sh, bool keep, float* fw, float* fh);

// The anchor names, in table order.
const char* UIAnchor_Name(int32_t anchor);
