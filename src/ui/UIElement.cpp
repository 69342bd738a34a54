// UI layer elements: the node objects' element lists, the struct form of elements, the room
// elements they make, and their placement and measurement in the node boxes.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include "assets/Font.h"
#include "assets/Sprite.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "graphics/Text.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "room/Camera.h"
#include "room/Layer.h"
#include "room/LayerPools.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceManager.h"
#include "ui/FlexPanel.h"
#include "ui/UILayer_Find.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// A counted reference to a value for the length of a scope, released also when an error is
// raised through it.
struct UIHeldValue {
  // The member initializer makes value undefined before this body runs, so COPY_RValue writes over
  // a valid RValue and not over raw memory.
  explicit UIHeldValue(const RValue* v) { COPY_RValue(&value, v); }
  ~UIHeldValue() { RValue_SetUndefined(&value); }
  // Copying is deleted because a memberwise copy would hold the same reference twice and the two
  // destructors would release it twice.
  UIHeldValue(const UIHeldValue&) = delete;
  UIHeldValue& operator=(const UIHeldValue&) = delete;
  RValue value = g_undefinedRV;
};

// The order is fixed: the first nine names form a 3 by 3 grid, row by row, and UIAnchorPoint takes
// the column as index % 3 and the row as index / 3. "MiddleRight" is 5, so column 2 and row 1.
// "Custom" at 9 lies outside the grid. ReadFlex stores the index found here and UIAnchor_Name
// turns it back into text.
constexpr const char* kAnchorNames[10] = {"TopLeft",    "TopCentre",    "TopRight",    "MiddleLeft",  "MiddleCentre",
                                          "MiddleRight", "BottomLeft", "BottomCentre", "BottomRight", "Custom"};

// A key name with its slot id, resolved once.
struct UIStructKey {
  // The pointer is kept as it is and the text is not copied, so the name must live as long as the
  // key; the literals passed to UIKEY do.
  const char* name;
  int32_t id = -1;
  int32_t generation = -1;
  int32_t Id() {
    // An id of -1 forces the first lookup. Later calls reuse the slot id until g_FlexKeyGeneration
    // differs from the stored generation, and then the name is resolved again, since an id from
    // another generation can't be relied on.
    if (id < 0 || generation != g_FlexKeyGeneration) {
      id = Code_Variable_FindAlloc(name);
      generation = g_FlexKeyGeneration;
    }
    return id;
  }
};
// Each expansion is its own lambda with its own static key, so every place of use caches one id.
// The static is built on the first pass only, which is why the argument has to be the same name
// each time that place is reached.
#define UIKEY(text)                     \
  ([]() -> int32_t {                    \
    static UIStructKey key{text};       \
    return key.Id();                    \
  }())

// ---- Readers ----

RValue* Find(UIStructReader& r, const char* key) {
  // A member of kind VALUE_UNSET is handled like a missing one, so the caller's default applies. A
  // key that is found goes into seen, and ReadElements later reports members whose names are not
  // there. A reader that skips Find must therefore add its key to seen by hand.
  RValue* v = r.s->FindMember(key);
  if (v && RValue_Kind(v) == VALUE_UNSET) v = nullptr;
  if (v) r.seen.insert(key);
  return v;
}

// The default stands in for an absent key only; a value that is present goes through the
// conversion, whatever its type.
int32_t ReadInt(UIStructReader& r, const char* key, int32_t def) {
  RValue* v = Find(r, key);
  return v ? QZGI32(v, 0) : def;
}
float ReadReal(UIStructReader& r, const char* key, float def) {
  RValue* v = Find(r, key);
  return v ? float(QZGR(v, 0)) : def;
}
bool ReadBool(UIStructReader& r, const char* key, bool def) {
  RValue* v = Find(r, key);
  return v ? QZGB(v, 0) : def;
}
const char* ReadRequiredString(UIStructReader& r, const char* key) {
  RValue* v = Find(r, key);
  if (!v) {
    RaiseError("Required key '%s' missing in flexpanel struct", key);
    // RaiseError may return when errors are captured, so the flag records the failure and the null
    // result lets the caller carry on to its end. ReadElements then drops the element.
    r.failed = true;
    return nullptr;
  }
  return QZGS(v, 0);
}
// The reader argument turns the value into an asset index and does the check for its own asset
// type. A missing key gives -1 and sets failed, as in ReadRequiredString.
template <class Reader>
int32_t ReadRequiredRef(UIStructReader& r, const char* key, Reader reader) {
  RValue* v = Find(r, key);
  if (!v) {
    RaiseError("Required key '%s' missing in flexpanel struct", key);
    r.failed = true;
    return -1;
  }
  return reader(v);
}

// Missing switches fall back to visible with no stretching, tiling or kept aspect. A missing
// anchor leaves f->anchor at the value it already had.
void ReadFlex(UIStructReader& r, UIFlexProperties* f) {
  f->visible = ReadBool(r, "flexVisible", true);
  if (RValue* v = Find(r, "flexAnchor")) {
    const char* text = QZGS(v, 0);
    int32_t found = -1;
    // A null text ends the loop at once with found still -1, so it takes the same error path as an
    // unknown name. The comparison is case-sensitive.
    for (int32_t i = 0; i < 10 && text; ++i)
      if (std::strcmp(kAnchorNames[i], text) == 0) {
        found = i;
        break;
      }
    if (found < 0) {
      RaiseError("Invalid enum constant '%s' in flexpanel struct", text ? text : "");
      r.failed = true;
    } else {
      f->anchor = found;
    }
  }
  f->stretchWidth = ReadBool(r, "flexStretchWidth", false);
  f->stretchHeight = ReadBool(r, "flexStretchHeight", false);
  f->tileHorizontal = ReadBool(r, "flexTileHorizontal", false);
  f->tileVertical = ReadBool(r, "flexTileVertical", false);
  f->keepAspect = ReadBool(r, "flexStretchKeepAspect", false);
}

// The keys here must stay the same as those in ReadFlex, because a struct made by ToStruct can be
// given back to the readers.
void WriteFlex(CObjectBase* o, const UIFlexProperties& f) {
  o->AddBoolById(UIKEY("flexVisible"), f.visible, 0);
  o->AddStringById(UIKEY("flexAnchor"), UIAnchor_Name(f.anchor), 0);
  o->AddBoolById(UIKEY("flexStretchWidth"), f.stretchWidth, 0);
  o->AddBoolById(UIKEY("flexStretchHeight"), f.stretchHeight, 0);
  o->AddBoolById(UIKEY("flexTileHorizontal"), f.tileHorizontal, 0);
  o->AddBoolById(UIKEY("flexTileVertical"), f.tileVertical, 0);
  o->AddBoolById(UIKEY("flexStretchKeepAspect"), f.keepAspect, 0);
}

std::unique_ptr<CUIElement> ReadInstance(UIStructReader& r) {
  auto owned = std::make_unique<CUIInstanceElement>();
  auto* e = owned.get();
  ReadFlex(r, &e->m_Flex);
  e->m_RecordOrder = ReadInt(r, "elementOrder", 0);
  e->m_ObjectIndex = ReadRequiredRef(r, "instanceObjectIndex",
                                     [](RValue* v) { return QZGRefValidated(v, 0, REFID_OBJECT, Object_Exists); });
  // ToStruct writes instanceId and elementId, but they describe a room object that already exists
  // and are not read back. Marking them as seen lets such a struct be read again without an
  // unknown property error.
  r.seen.insert("instanceId");
  if (RValue* v = Find(r, "instanceVariables")) {
    if (RValue_Kind(v) != VALUE_OBJECT || !v->pObj) {
      RaiseError("'instanceVariables' in flexpanel element data must be a struct");
      r.failed = true;
    } else {
      // The variables go into a struct that belongs to this element, so members added to or
      // removed from the script's struct later do not change it.
      RValue copy = g_undefinedRV;
      FlexPanel_NewStruct(&copy);
      copy.pObj->CopyMembers(v->pObj, false);
      e->m_pVariables = copy.pObj;
      // The element is a native object holding a bare pointer, so the struct needs a root to
      // survive collection. The destructor removes this root.
      GC_AddRoot(e->m_pVariables);
    }
  }
  r.seen.insert("elementId");
  e->xOffset = ReadReal(r, "instanceOffsetX", 0);
  e->yOffset = ReadReal(r, "instanceOffsetY", 0);
  e->xScale = ReadReal(r, "instanceScaleX", 1);
  e->yScale = ReadReal(r, "instanceScaleY", 1);
  e->m_ImageSpeed = ReadReal(r, "instanceImageSpeed", 1);
  e->m_ImageIndex = ReadReal(r, "instanceImageIndex", 1);
  // The colour travels through scripts as a signed 32-bit integer and is cast back to unsigned
  // here, which keeps the top byte intact: -1 becomes 0xFFFFFFFF. ToStruct makes the opposite
  // cast.
  e->m_Colour = uint32_t(ReadInt(r, "instanceColour", 0));
  e->m_Angle = ReadReal(r, "instanceAngle", 0);
  return owned;
}

// Sequences and sprites share these fields and differ only in the key prefix: with "sprite" the
// first key read is "spriteOffsetX". Fields that have other names or defaults are read by the two
// callers.
template <class E>
void ReadSpriteLike(UIStructReader& r, E* e, const char* prefix) {
  auto key = [&](const char* suffix) {
    static thread_local std::string s;
    s = std::string(prefix) + suffix;
    return s.c_str();
  };
  // This string owns the text of the key being read, so the pointer from c_str() stays valid
  // through the call. The next assignment replaces it.
  std::string k;
  e->xOffset = ReadReal(r, (k = std::string(prefix) + "OffsetX").c_str(), 0);
  e->yOffset = ReadReal(r, (k = std::string(prefix) + "OffsetY").c_str(), 0);
  e->xScale = ReadReal(r, (k = std::string(prefix) + "ScaleX").c_str(), 1);
  e->yScale = ReadReal(r, (k = std::string(prefix) + "ScaleY").c_str(), 1);
  e->m_Colour = uint32_t(ReadInt(r, (k = std::string(prefix) + "Colour").c_str(), 0));
  e->m_ImageSpeed = ReadReal(r, (k = std::string(prefix) + "ImageSpeed").c_str(), 1);
  e->m_SpeedType = ReadInt(r, (k = std::string(prefix) + "SpeedType").c_str(), 0);
  (void)key;
}

std::unique_ptr<CUIElement> ReadSequence(UIStructReader& r) {
  auto owned = std::make_unique<CUISequenceElement>();
  auto* e = owned.get();
  ReadFlex(r, &e->m_Flex);
  e->m_RecordOrder = ReadInt(r, "elementOrder", 0);
  // The index is checked against the current size of the sequence table and its slots, so the
  // table has to be loaded before elements that name a sequence are read.
  e->m_SequenceIndex = ReadRequiredRef(r, "sequenceIndex", [](RValue* v) {
    const auto& table = SequenceManager::s_Sequences;
    return QZGRefChecked(v, 0, REFID_SEQUENCE, int32_t(table.size()),
                         reinterpret_cast<void* const*>(table.data()));
  });
  ReadSpriteLike(r, e, "sequence");
  e->m_HeadPosition = ReadReal(r, "sequenceHeadPosition", 0);
  e->m_Angle = ReadReal(r, "sequenceAngle", 0);
  r.seen.insert("elementId");
  return owned;
}

std::unique_ptr<CUIElement> ReadSprite(UIStructReader& r) {
  auto owned = std::make_unique<CUISpriteElement>();
  auto* e = owned.get();
  ReadFlex(r, &e->m_Flex);
  e->m_RecordOrder = ReadInt(r, "elementOrder", 0);
  e->m_SpriteIndex = ReadRequiredRef(
      r, "spriteIndex", [](RValue* v) { return QZGRefChecked(v, 0, REFID_SPRITE, Sprite_Count(), Sprite_Slots()); });
  ReadSpriteLike(r, e, "sprite");
  e->m_ImageIndex = ReadReal(r, "spriteImageIndex", 0);
  e->m_Angle = ReadReal(r, "spriteAngle", 0);
  r.seen.insert("elementId");
  return owned;
}

std::unique_ptr<CUIElement> ReadText(UIStructReader& r) {
  auto owned = std::make_unique<CUITextElement>();
  auto* e = owned.get();
  ReadFlex(r, &e->m_Flex);
  e->m_RecordOrder = ReadInt(r, "elementOrder", 0);
  e->m_FontIndex = ReadRequiredRef(r, "textFontIndex",
                                   [](RValue* v) { return QZGRefValidated(v, 0, REFID_FONT, Font_Exists); });
  e->xOffset = ReadReal(r, "textOffsetX", 0);
  e->yOffset = ReadReal(r, "textOffsetY", 0);
  e->xScale = ReadReal(r, "textScaleX", 1);
  e->yScale = ReadReal(r, "textScaleY", 1);
  e->m_Angle = ReadReal(r, "textAngle", 0);
  e->m_Colour = uint32_t(ReadInt(r, "textColour", 0));
  e->m_XOrigin = ReadReal(r, "textOriginX", 0);
  e->m_YOrigin = ReadReal(r, "textOriginY", 0);
  e->m_Origin = ReadInt(r, "textOrigin", 0);
  // After an earlier failure the element will be dropped anyway, so the text is not asked for and
  // a second missing key error is avoided.
  if (!r.failed) {
    const char* text = ReadRequiredString(r, "textText");
    // The element owns this duplicate and its destructor frees it, so m_pText must not point at a
    // literal or at the script's string.
    e->m_pText = String_Duplicate(text ? text : "");
  }
  e->m_Alignment = ReadInt(r, "textAlignment", 0);
  e->m_CharSpacing = ReadReal(r, "textCharacterSpacing", 0);
  e->m_LineSpacing = ReadReal(r, "textLineSpacing", 0);
  e->m_ParagraphSpacing = ReadReal(r, "textParagraphSpacing", 0);
  e->m_FrameWidth = ReadReal(r, "textFrameWidth", 0);
  e->m_FrameHeight = ReadReal(r, "textFrameHeight", 0);
  e->m_Wrap = ReadBool(r, "textWrap", false);
  // Any nonzero number counts as true. The field is a flag, so a 2 in the struct comes back from
  // ToStruct as true.
  e->m_WrapMode = ReadInt(r, "textWrapMode", 0) != 0;
  r.seen.insert("elementId");
  return owned;
}

// The packed colour holds alpha in its top byte and the blend in the lower 24 bits. 0x80FFFFFF
// gives a blend of 0xFFFFFF and an alpha of 128 / 255, about 0.5; a colour of 0, the readers'
// default, gives an alpha of 0.
void SetBlend(uint32_t colour, uint32_t* blend, float* alpha) {
  *blend = colour & 0xFFFFFF;
  *alpha = float(colour >> 24) / 255.0f;
}

// The room element of an id on the current room, of the kind wanted.
template <class T>
T* RoomElement(int32_t id, int32_t kind) {
  // An id of -1 means that no room element has been made. The lookup is repeated on each use
  // instead of keeping a pointer, so an element that has gone from the room gives null and not a
  // stale address.
  if (id == -1 || !Run_Room) return nullptr;
  CLayerElementBase* e = CLayerManager::GetElementFromID(Run_Room, id);
  // The kind must match before the cast, because static_cast does no check of its own and would
  // treat another kind of element as a T.
  return e && e->m_Kind == kind ? static_cast<T*>(e) : nullptr;
}

// The four floats are allocated the first time and overwritten after that, so repeated layouts do
// not allocate again. Their order is left, top, right, bottom.
void StoreClip(CLayerElementBase* e, const UIRect& c) {
  if (!e->m_pClipRect) e->m_pClipRect = new float[4];
  e->m_pClipRect[0] = c.l;
  e->m_pClipRect[1] = c.t;
  e->m_pClipRect[2] = c.r;
  e->m_pClipRect[3] = c.b;
}

// The natural size of a sprite frame at a scale and angle: the bounds of the frame rotated about
// the scaled origin.
void RotatedSpriteSize(const CSprite* s, float xs, float ys, float angle, float* w, float* h) {
  float b[4];
  // Rectangles here include their last pixel, hence the - 1 going in and the + 1 coming out. A
  // frame 32 wide at scale 2 and angle 0 spans 0 to 63, which gives a width of 64 again.
  GetRotatedRectBounds(0, 0, float(s->width) * xs - 1, float(s->height) * ys - 1, float(s->xoffset) * xs,
                       float(s->yoffset) * ys, -angle, b);
  *w = b[2] - b[0] + 1;
  *h = b[3] - b[1] + 1;
}

// A sequence's own width and height, false without a sequence. The record's two floats come from
// the data file or a script: a size that is not a finite positive number counts as 0, so neither
// the flex library nor a room scale ever sees a NaN, an infinity or a negative extent.
bool SequenceSize(int32_t index, float* w, float* h) {
  const Sequence* s = SequenceManager::GetSequence(index);
  if (!s) return false;
  auto extent = [](float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; };
  *w = extent(s->width);
  *h = extent(s->height);
  // True says that the sequence exists, not that it has an extent: either size may still be 0, so
  // callers check before dividing.
  return true;
}

void RemoveRoomElement(int32_t id) {
  // With no current room there is nothing to take the element from, so destroying UI elements
  // after the room has gone does nothing here.
  if (id != -1 && Run_Room) CLayerManager::RemoveElement(Run_Room, id, false, true, true);
}

}  // namespace

// Index 9 gives "Custom"; an index outside the table gives null.
const char* UIAnchor_Name(int32_t anchor) { return anchor >= 0 && anchor < 10 ? kAnchorNames[anchor] : nullptr; }

// ---- Arithmetic ----

void UIAnchorPoint(int32_t a, const UIRect& n, float* x, float* y) {
  // "Custom" and out-of-range anchors give the point 0, 0, so the element's offsets act as plain
  // coordinates and do not follow the node.
  if (a > 8 || a < 0) {
    *x = *y = 0;
    return;
  }
  // The right and bottom edges belong to the box, so its width is r - l + 1. A box from 10, 20 to
  // 109, 69 is 100 by 50: anchor 4 gives 60, 45 and anchor 8 gives the edge pixel itself, 109, 69.
  const float nw = n.r - n.l + 1, nh = n.b - n.t + 1;
  const int col = a % 3, row = a / 3;
  *x = col == 0 ? n.l : col == 1 ? n.l + nw * 0.5f : n.r;
  *y = row == 0 ? n.t : row == 1 ? n.t + nh * 0.5f : n.b;
}

void UIFit(float w, float h, float nw, float nh, bool sw, bool sh, bool keep, float* fw, float* fh) {
  // These are the targets without aspect: the node's size on a stretched axis and the natural size
  // on the other.
  const float wt = sw ? nw : w, ht = sh ? nh : h;
  // Keep aspect without a natural size has no ratio: it acts as off.
  if (!keep || w == 0 || h == 0) {
    *fw = wt;
    *fh = ht;
    return;
  }
  // With one axis stretched, the other follows from the ratio and may exceed the node. A 200 by
  // 100 element in a 100 by 100 node has ratio 2: stretching the width gives 100 by 50, and
  // stretching the height gives 200 by 100.
  const float ratio = w / h;
  if (sw && sh) {
    // With both axes stretched, the result is the largest size that fits inside the node. For
    // ratio 2 in a 100 by 100 node, a full height would need a width of 200, so the width limits
    // and the result is 100 by 50.
    if (ratio * ht < wt) {
      *fw = ratio * ht;
      *fh = ht;
    } else {
      *fw = wt;
      *fh = wt / ratio;
    }
  } else if (sw) {
    *fw = nw;
    *fh = nw / ratio;
  } else if (sh) {
    *fw = ratio * nh;
    *fh = nh;
  } else {
    *fw = wt;
    *fh = ht;
  }
}

// ---- CUIElement ----

// Every kind takes its room element off the current room with it.
CUIElement::~CUIElement() { RemoveRoomElement(m_RoomElementId); }

// ---- Instance ----

CUIInstanceElement::~CUIInstanceElement() {
  RemoveRoomElement(m_RoomElementId);
  // The base destructor runs after this one and makes the same removal call; -1 turns that call
  // into a no-op.
  m_RoomElementId = -1;
  if (m_pVariables) GC_RemoveRoot(m_pVariables);
}

void CUIInstanceElement::CreateRoomElement(CLayer* layer, bool runEvents) {
  // An element that already has a room element is left alone, so the whole tree can be walked
  // again and only what is still unmade gets created.
  if (m_RoomElementId != -1 || !Run_Room || !layer || !Object_Exists(m_ObjectIndex)) return;
  // A requested id is used as it is. Without one, the global counter is raised first and its new
  // value taken.
  const int32_t id = m_RequestedId >= 0 ? m_RequestedId : ++g_LastInstanceId;
  auto* i = new CInstance(id, m_ObjectIndex, true, xOffset, yOffset);
  i->m_pCreationCode = Code_Get(m_CreateCode);
  i->m_pPreCreationCode = Code_Get(m_PreCreateCode);
  i->SetImageXScale(xScale);
  i->SetImageYScale(yScale);
  i->m_ImageSpeed = m_ImageSpeed;
  // As an assignment to image_index: the index, with no frames carried from an earlier step.
  i->m_ImageIndex = m_ImageIndex;
  i->m_FrameWrap = 0;
  SetBlend(m_Colour, &i->m_ImageBlend, &i->m_ImageAlpha);
  i->SetImageAngle(m_Angle);
  // The flag may be set only when scale, blend, angle and alpha are all neutral. Blend and alpha
  // come from the packed colour, so that means 0xFFFFFFFF; the flag is cleared in any other case.
  const bool plain = i->m_ImageXScale == 1 && i->m_ImageYScale == 1 && i->m_ImageBlend == 0xFFFFFF &&
                     i->m_ImageAngle == 0 && i->m_ImageAlpha == 1;
  i->m_InstanceFlags = plain ? (i->m_InstanceFlags | IFLAG_NO_TRANSFORM) : (i->m_InstanceFlags & ~IFLAG_NO_TRANSFORM);
  // The global names this object while the physics setup runs and then gets its old value back, so
  // an event already running around this call finds its own object again.
  const int32_t savedObject = g_CurrentEventObject;
  g_CurrentEventObject = m_ObjectIndex;
  i->CreatePhysicsObject(Run_Room);
  g_CurrentEventObject = savedObject;
  // A stretched instance is shown without rotation. m_Angle itself is kept, because the size
  // calculations and ToStruct still use it.
  if (m_Flex.stretchWidth || m_Flex.stretchHeight) i->SetImageAngle(0);
  i->m_InstanceFlags |= IFLAG_UI_LAYER;
  CLayerManager::AddInstanceToLayer(Run_Room, layer, i, m_Order);
  // The map is keyed by instance id and returns a pointer to a slot, so both the slot and the
  // pointer in it have to be checked.
  void** found = Run_Room->m_pInstanceElementMap ? Run_Room->m_pInstanceElementMap->Find(i->m_ID) : nullptr;
  if (!found || !*found) {
    // No room element to follow: the instance goes at once, before any event ran on it (out of
    // its object's lists and the physics world; the collector frees it, nothing roots it), and the
    // element stays unmade, so a later creation makes the one instance.
    i->ReleaseExtraRefs();
    GC_RemoveRoot(i);
    return;
  }
  auto* re = static_cast<CLayerInstanceElement*>(*found);
  // The links are set before any event runs. If an event leads back into this method, the check on
  // m_RoomElementId stops it from making a second instance.
  m_RoomElementId = re->m_ID;
  m_CreatedId = i->m_ID;
  re->m_pUIElement = this;
  Run_Room->AddInstance(i);
  if (runEvents) {
    // The order matters: the struct's variables replace what the pre-create event set, and the
    // create event already sees them.
    PerformEventInstance(i, i, EVENT_PRE_CREATE, 0);
    if (m_pVariables) i->CopyMembers(m_pVariables, true);
    i->m_InstanceFlags |= IFLAG_CREATED;
    PerformEventInstance(i, i, EVENT_CREATE, 0);
  } else if (m_pVariables) {
    // Without events the variables are still copied, so the instance holds its configured values.
    i->CopyMembers(m_pVariables, true);
  }
  // Deactivation comes last, so an instance on a hidden layer has already had its creation events
  // and variables.
  if (!layer->m_Visible) i->Deactivate();
}

void CUIInstanceElement::Measure(YGNodeConstRef, float, float, float* w, float* h) {
  *w = *h = 0;
  // The size comes from the sprite the live instance has now, which its events may have changed.
  // Before the instance exists both sizes are 0, so creation has to precede the layout calculation
  // for it to count.
  CInstance* i = m_CreatedId >= 0 ? Instance_Find(m_CreatedId) : nullptr;
  const CSprite* s = i ? Sprite_Get(i->m_SpriteIndex) : nullptr;
  if (s) RotatedSpriteSize(s, xScale, yScale, m_Angle, w, h);
}

void CUIInstanceElement::Layout(const UIRect& n, const UIRect& clip, bool clipping) {
  auto* re = RoomElement<CLayerInstanceElement>(m_RoomElementId, eLayerElementType_Instance);
  // If the stored element id no longer resolves, the instance may still have a room element under
  // another id. It is found through the instance id, and the links are renewed in both directions.
  if (!re && m_CreatedId >= 0 && Run_Room && Run_Room->m_pInstanceElementMap) {
    if (void** found = Run_Room->m_pInstanceElementMap->Find(m_CreatedId); found && *found) {
      re = static_cast<CLayerInstanceElement*>(*found);
      m_RoomElementId = re->m_ID;
      re->m_pUIElement = this;
    }
  }
  if (!re || !re->m_pInstance) return;
  CInstance* i = re->m_pInstance;
  float ox = xOffset, oy = yOffset;
  if (const CSprite* s = Sprite_Get(i->m_SpriteIndex)) {
    float b[4];
    // The bounds are taken at scale 1, not at xScale and yScale as in Measure, so node size
    // divided by W or H is the final image scale and replaces the configured one.
    GetRotatedRectBounds(0, 0, float(s->width) - 1, float(s->height) - 1, float(s->xoffset), float(s->yoffset),
                         -m_Angle, b);
    const float W = b[2] - b[0] + 1, H = b[3] - b[1] + 1;
    const float NW = n.r - n.l + 1, NH = n.b - n.t + 1;
    // Zero bounds turn the kept aspect off, as they give no ratio and would lead to a division by
    // zero.
    const bool sw = m_Flex.stretchWidth, sh = m_Flex.stretchHeight, k = m_Flex.keepAspect && W != 0 && H != 0;
    if (sw && sh && W != 0 && H != 0) {
      float fw = NW, fh = NH;
      if (k) {
        // This picks the limiting axis. Bounds of 64 by 32 in a 100 by 100 node have ratio 2; 2 *
        // 100 is at least 100, so fh becomes 50. Both scales are then 1.5625, and oy grows by 25
        // to centre the instance in the spare height.
        if ((W / H) * NH >= NW) fh = NW / (W / H);
        else fw = (W / H) * NH;
      }
      i->SetImageXScale(fw / W);
      i->SetImageYScale(fh / H);
      if (k) {
        ox += (NW - fw) / 2;
        oy += (NH - fh) / 2;
      }
    } else if (sw && W != 0) {
      i->SetImageXScale(NW / W);
      if (k) {
        // Copying the scale to the other axis keeps the aspect. The offset then centres the result
        // on that axis, and it turns negative when the instance is taller than the node.
        i->SetImageYScale(i->m_ImageXScale);
        oy += (NH - H * i->m_ImageYScale) / 2;
      }
    } else if (sh && H != 0) {
      i->SetImageYScale(NH / H);
      if (k) {
        i->SetImageXScale(i->m_ImageYScale);
        ox += (NW - W * i->m_ImageXScale) / 2;
      }
    }
  }
  float ax, ay;
  UIAnchorPoint(m_Flex.anchor, n, &ax, &ay);
  i->SetPosition(ox + ax, oy + ay);
  if (clipping) StoreClip(re, clip);
}

void CUIInstanceElement::ToStruct(RValue* out) {
  FlexPanel_NewStruct(out);
  CObjectBase* o = out->pObj;
  o->AddStringById(UIKEY("type"), "Instance", 0);
  WriteFlex(o, m_Flex);
  // The order from the record is written, not m_Order, so shifts made by ShiftElementOrder do not
  // leak into the struct and add up when it is read again.
  o->AddIntById(UIKEY("elementOrder"), m_RecordOrder, 0);
  o->AddRefById(UIKEY("instanceObjectIndex"), MakeReferenceHandle(REFID_OBJECT, m_ObjectIndex), 0);
  RValue vars = g_undefinedRV;
  FlexPanel_NewStruct(&vars);
  o->AddRValueById(UIKEY("instanceVariables"), &vars, 0);
  // Stored variables are copied out. Without them, the pre-create code runs with the new struct as
  // both self and other, so that what it assigns becomes members of the struct. That code
  // therefore runs on each such conversion.
  if (m_pVariables) {
    vars.pObj->CopyMembers(m_pVariables, false);
  } else if (CCode* code = Code_Get(m_PreCreateCode)) {
    RValue result = g_undefinedRV;
    Code_ExecuteEvent(vars.pObj, vars.pObj, code, &result);
    RValue_SetUndefined(&result);
  }
  RValue_SetUndefined(&vars);
  o->AddRealById(UIKEY("instanceOffsetX"), xOffset, 0);
  o->AddRealById(UIKEY("instanceOffsetY"), yOffset, 0);
  o->AddRealById(UIKEY("instanceScaleX"), xScale, 0);
  o->AddRealById(UIKEY("instanceScaleY"), yScale, 0);
  o->AddRealById(UIKEY("instanceImageSpeed"), m_ImageSpeed, 0);
  o->AddRealById(UIKEY("instanceImageIndex"), m_ImageIndex, 0);
  o->AddIntById(UIKEY("instanceColour"), int32_t(m_Colour), 0);
  o->AddRealById(UIKEY("instanceAngle"), m_Angle, 0);
  o->AddRefById(UIKEY("instanceId"), MakeReferenceHandle(REFID_INSTANCE, m_CreatedId), 0);
  o->AddIntById(UIKEY("elementId"), m_RoomElementId, 0);
}

// ---- Sequence ----

void CUISequenceElement::CreateRoomElement(CLayer* layer, bool) {
  if (m_RoomElementId != -1 || !Run_Room || !layer) return;
  CLayerSequenceElement* e = CLayerManager::AllocSequenceElement();
  e->m_SequenceIndex = m_SequenceIndex;
  e->m_HeadPosition = m_HeadPosition;
  e->m_SpeedType = m_SpeedType;
  e->m_XScale = xScale;
  e->m_YScale = yScale;
  // A stretched element is fitted along the axes of its node, so its rotation is dropped on the
  // room element while m_Angle keeps the configured value.
  e->m_Angle = (m_Flex.stretchWidth || m_Flex.stretchHeight) ? 0 : m_Angle;
  SetBlend(m_Colour, &e->m_Blend, &e->m_Alpha);
  e->m_X = xOffset;
  e->m_Y = yOffset;
  e->m_Speed = m_ImageSpeed;
  e->m_pName = m_pName;
  e->m_Order = m_Order;
  e->m_pUIElement = this;
  m_RoomElementId = CLayerManager::AddNewElement(Run_Room, layer, e, true);
}

// A sequence's natural size is its record's width and height, whatever the element's scale: the
// scale only enters when the room element is fitted to its node.
void CUISequenceElement::Measure(YGNodeConstRef, float, float, float* w, float* h) {
  *w = *h = 0;
  // The result can be ignored, since both sizes are already 0 when there is no sequence.
  SequenceSize(m_SequenceIndex, w, h);
}

void CUISequenceElement::Layout(const UIRect& n, const UIRect& clip, bool clipping) {
  auto* e = RoomElement<CLayerSequenceElement>(m_RoomElementId, eLayerElementType_Sequence);
  if (!e) return;
  float ax, ay;
  UIAnchorPoint(m_Flex.anchor, n, &ax, &ay);
  e->m_X = xOffset + ax;
  e->m_Y = yOffset + ay;
  if (m_Flex.stretchWidth || m_Flex.stretchHeight) {
    if (float w = 0, h = 0; SequenceSize(m_SequenceIndex, &w, &h)) {
      float fw, fh;
      // The unscaled sequence size goes in, so fw / w is the complete scale. A sequence 200 wide
      // that is fitted to 300 gets an x scale of 1.5.
      UIFit(w, h, n.r - n.l + 1, n.b - n.t + 1, m_Flex.stretchWidth, m_Flex.stretchHeight, m_Flex.keepAspect, &fw,
            &fh);
      // A sequence with no extent on an axis has nothing to scale there: that axis keeps the
      // scale it has rather than taking an infinite or undefined one.
      if (w != 0) e->m_XScale = fw / w;
      if (h != 0) e->m_YScale = fh / h;
    }
  }
  if (clipping) StoreClip(e, clip);
}

void CUISequenceElement::ToStruct(RValue* out) {
  FlexPanel_NewStruct(out);
  CObjectBase* o = out->pObj;
  // The type text must match one of the names ReadElements compares against, or the struct can't
  // be read back.
  o->AddStringById(UIKEY("type"), "Sequence", 0);
  o->AddIntById(UIKEY("elementId"), m_RoomElementId, 0);
  WriteFlex(o, m_Flex);
  o->AddIntById(UIKEY("elementOrder"), m_RecordOrder, 0);
  o->AddRefById(UIKEY("sequenceIndex"), MakeReferenceHandle(REFID_SEQUENCE, m_SequenceIndex), 0);
  o->AddRealById(UIKEY("sequenceOffsetX"), xOffset, 0);
  o->AddRealById(UIKEY("sequenceOffsetY"), yOffset, 0);
  o->AddRealById(UIKEY("sequenceScaleX"), xScale, 0);
  o->AddRealById(UIKEY("sequenceScaleY"), yScale, 0);
  o->AddIntById(UIKEY("sequenceColour"), int32_t(m_Colour), 0);
  o->AddRealById(UIKEY("sequenceImageSpeed"), m_ImageSpeed, 0);
  o->AddIntById(UIKEY("sequenceSpeedType"), m_SpeedType, 0);
  o->AddRealById(UIKEY("sequenceHeadPosition"), m_HeadPosition, 0);
  o->AddRealById(UIKEY("sequenceAngle"), m_Angle, 0);
}

// ---- Sprite ----

void CUISpriteElement::CreateRoomElement(CLayer* layer, bool) {
  if (m_RoomElementId != -1) return;
  CLayerSpriteElement* e = CLayerManager::AllocSpriteElement();
  e->m_SpriteIndex = m_SpriteIndex;
  e->m_ImageIndex = m_ImageIndex;
  // The head position starts at the same frame as the image index, so the two agree when the
  // element is made.
  e->m_HeadPosition = m_ImageIndex;
  e->m_ImageSpeed = m_ImageSpeed;
  e->m_SpeedType = m_SpeedType;
  e->m_XScale = xScale;
  e->m_YScale = yScale;
  e->m_Angle = (m_Flex.stretchWidth || m_Flex.stretchHeight) ? 0 : m_Angle;
  SetBlend(m_Colour, &e->m_Blend, &e->m_Alpha);
  e->m_X = xOffset;
  e->m_Y = yOffset;
  e->m_pName = m_pName;
  e->m_HTiled = m_Flex.tileHorizontal;
  e->m_VTiled = m_Flex.tileVertical;
  e->m_Order = m_Order;
  e->m_pUIElement = this;
  // Without a room or a layer to go on, nothing takes the element: it says so and goes back to
  // its pool, and this element stays unmade.
  m_RoomElementId = CLayerManager::AddNewElement(Run_Room, layer, e, true);
  if (m_RoomElementId == -1) {
    KV_LOG("Attempting to add a sprite element with an index of -1\n");
    LayerPools_GiveElement(e);
  }
}

void CUISpriteElement::Measure(YGNodeConstRef, float, float, float* w, float* h) {
  *w = *h = 0;
  if (const CSprite* s = Sprite_Get(m_SpriteIndex)) RotatedSpriteSize(s, xScale, yScale, m_Angle, w, h);
}

void CUISpriteElement::Layout(const UIRect& n, const UIRect& clip, bool clipping) {
  auto* e = RoomElement<CLayerSpriteElement>(m_RoomElementId, eLayerElementType_Sprite);
  if (!e) return;
  float ax, ay;
  UIAnchorPoint(m_Flex.anchor, n, &ax, &ay);
  e->m_X = xOffset + ax;
  e->m_Y = yOffset + ay;
  const float nw = n.r - n.l + 1, nh = n.b - n.t + 1;
  if (m_Flex.stretchWidth || m_Flex.stretchHeight) {
    // Both dimensions are divisors below, so a sprite without an extent keeps the scale it has.
    if (const CSprite* s = Sprite_Get(m_SpriteIndex); s && s->width > 0 && s->height > 0) {
      float fw, fh;
      // The scaled size goes in and the unscaled size divides the result, so an axis that is not
      // fitted keeps its configured scale. Take a 50 by 20 sprite at scale 2 in a node 200 wide,
      // stretched in width only: the scales become 4 and 2, and with kept aspect the height is 200
      // / 2.5 = 80, so both become 4.
      UIFit(float(s->width) * xScale, float(s->height) * yScale, nw, nh, m_Flex.stretchWidth, m_Flex.stretchHeight,
            m_Flex.keepAspect, &fw, &fh);
      e->m_XScale = fw / float(s->width);
      e->m_YScale = fh / float(s->height);
    }
  }
  // The tiling area is the node box, whether or not the sprite tiles (the room element draws its
  // tiles there, inside its clip).
  e->m_TileArea[0] = n.l;
  // The tile area holds a position and a size, while a clip rectangle holds four edges.
  e->m_TileArea[1] = n.t;
  e->m_TileArea[2] = nw;
  e->m_TileArea[3] = nh;
  const bool th = m_Flex.tileHorizontal, tv = m_Flex.tileVertical;
  if (clipping) {
    UIRect c = clip;
    // On a tiled axis the clip is cut down to the node box, so the repeated tiles end at its
    // edges. An axis that is not tiled keeps the inherited clip and may reach beyond the node.
    if (th) {
      c.l = std::max(clip.l, n.l);
      c.r = std::min(n.r, clip.r);
    }
    if (tv) {
      c.t = std::max(clip.t, n.t);
      c.b = std::min(n.b, clip.b);
    }
    StoreClip(e, c);
  } else if (th || tv) {
    // Tiling needs a clip even when no ancestor clips: the tiled axis takes the node's edges and
    // the other one takes the clip that was passed in.
    StoreClip(e, {th ? n.l : clip.l, tv ? n.t : clip.t, th ? n.r : clip.r, tv ? n.b : clip.b});
  }
}

void CUISpriteElement::ToStruct(RValue* out) {
  FlexPanel_NewStruct(out);
  CObjectBase* o = out->pObj;
  o->AddStringById(UIKEY("type"), "Sprite", 0);
  WriteFlex(o, m_Flex);
  o->AddIntById(UIKEY("elementOrder"), m_RecordOrder, 0);
  o->AddRefById(UIKEY("spriteIndex"), MakeReferenceHandle(REFID_SPRITE, m_SpriteIndex), 0);
  o->AddRealById(UIKEY("spriteOffsetX"), xOffset, 0);
  o->AddRealById(UIKEY("spriteOffsetY"), yOffset, 0);
  o->AddRealById(UIKEY("spriteScaleX"), xScale, 0);
  o->AddRealById(UIKEY("spriteScaleY"), yScale, 0);
  o->AddIntById(UIKEY("spriteColour"), int32_t(m_Colour), 0);
  o->AddRealById(UIKEY("spriteImageSpeed"), m_ImageSpeed, 0);
  o->AddIntById(UIKEY("spriteSpeedType"), m_SpeedType, 0);
  o->AddRealById(UIKEY("spriteImageIndex"), m_ImageIndex, 0);
  o->AddRealById(UIKEY("spriteAngle"), m_Angle, 0);
  o->AddIntById(UIKEY("elementId"), m_RoomElementId, 0);
}

// ---- Text ----

CUITextElement::~CUITextElement() {
  RemoveRoomElement(m_RoomElementId);
  m_RoomElementId = -1;
  KV_FREE(m_pText);
}

void CUITextElement::CreateRoomElement(CLayer* layer, bool) {
  if (m_RoomElementId != -1 || !Run_Room || !layer) return;
  CLayerTextElement* e = CLayerManager::AllocTextElement();
  e->m_X = xOffset;
  e->m_Y = yOffset;
  e->m_FontIndex = m_FontIndex;
  e->m_XScale = xScale;
  e->m_YScale = yScale;
  // The text keeps its angle even when it is stretched, unlike sequences and sprites.
  e->m_Angle = m_Angle;
  SetBlend(m_Colour, &e->m_Blend, &e->m_Alpha);
  e->m_XOrigin = m_XOrigin;
  e->m_YOrigin = m_YOrigin;
  e->m_Origin = m_Origin;
  // The room element gets its own copy of the text, so either side can free or change its string
  // without touching the other's. A null text becomes an empty one.
  e->m_pText = String_Duplicate(m_pText ? m_pText : "");
  e->m_Alignment = m_Alignment;
  e->m_CharSpacing = m_CharSpacing;
  e->m_LineSpacing = m_LineSpacing;
  e->m_ParagraphSpacing = m_ParagraphSpacing;
  e->m_FrameWidth = m_FrameWidth;
  e->m_FrameHeight = m_FrameHeight;
  e->m_Wrap = m_Wrap;
  e->m_WrapMode = m_WrapMode;
  e->m_pName = m_pName;
  e->m_Order = m_Order;
  e->m_pUIElement = static_cast<UIElementRecord*>(this);
  m_RoomElementId = CLayerManager::AddNewElement(Run_Room, layer, e, true);
}

void CUITextElement::GetTextSize(float aw, float* w, float* h) {
  *w = *h = 0;
  // The text measured is the one on the room element, so a change made there counts. Before that
  // element exists the size is 0, so room elements have to be made before the layout is
  // calculated.
  auto* e = RoomElement<CLayerTextElement>(m_RoomElementId, eLayerElementType_Text);
  if (!e) return;
  float tw = 0, th = 0;
  if (m_Wrap) {
    // The wrapping width is counted in unscaled text units. With 300 available and an xScale of 2,
    // lines break at 150, and the measured width is multiplied by 2 again at the end. Without a
    // stretched width the configured frame decides, whatever the node offers.
    float line = m_Flex.stretchWidth ? (xScale != 0 ? aw / xScale : aw) : m_FrameWidth;
    if (!std::isfinite(line) || line > 2147483647.0f) line = 2147483647.0f;
    GR_Text_GetWrappedSizeWithFont(e->m_pText, e->m_FontIndex, int32_t(line), true, e->m_WrapMode, &tw, &th,
                                   e->m_CharSpacing, e->m_LineSpacing, e->m_ParagraphSpacing);
  } else {
    GR_Text_GetSizeWithFont(e->m_pText, e->m_FontIndex, &tw, &th, e->m_CharSpacing, e->m_LineSpacing,
                            e->m_ParagraphSpacing);
  }
  *w = tw * xScale;
  *h = th * yScale;
}

void CUITextElement::Measure(YGNodeConstRef, float aw, float, float* w, float* h) { GetTextSize(aw, w, h); }

void CUITextElement::Layout(const UIRect& n, const UIRect& clip, bool clipping) {
  auto* e = RoomElement<CLayerTextElement>(m_RoomElementId, eLayerElementType_Text);
  if (!e) return;
  const float nw = n.r - n.l + 1, nh = n.b - n.t + 1;
  float W, H;
  GetTextSize(nw, &W, &H);
  const bool sw = m_Flex.stretchWidth, sh = m_Flex.stretchHeight, k = m_Flex.keepAspect;
  // The configured scales are restored first, because an earlier layout may have fitted the room
  // element and an axis not fitted this time would keep that result.
  e->m_XScale = xScale;
  e->m_YScale = yScale;
  // Wrapped text is never scaled to the node; a stretched axis changes its frame instead, further
  // down.
  if (!m_Wrap && (sw || sh)) {
    float fw, fh;
    UIFit(W, H, nw, nh, sw, sh, k, &fw, &fh);
    // W already contains xScale, so multiplying by it leaves the node size over the raw text size.
    // Raw text 80 wide at xScale 2 has W = 160; fitted to 240 it gets 240 * 2 / 160 = 3, and 80 *
    // 3 is 240.
    if ((sw || k) && W != 0) e->m_XScale = fw * xScale / W;
    if ((sh || k) && H != 0) e->m_YScale = fh * yScale / H;
  }
  float ax, ay;
  UIAnchorPoint(m_Flex.anchor, n, &ax, &ay);
  e->m_X = xOffset + ax;
  e->m_Y = yOffset + ay;
  // The frame is in text units before scaling, so the node's size is divided by the scale just
  // chosen: a node 240 wide at scale 3 gives a frame of 80. A zero scale falls back to the
  // configured frame.
  e->m_FrameWidth = sw && e->m_XScale != 0 ? nw / e->m_XScale : m_FrameWidth;
  e->m_FrameHeight = sh && e->m_YScale != 0 ? nh / e->m_YScale : m_FrameHeight;
  if (clipping) StoreClip(e, clip);
}

void CUITextElement::ToStruct(RValue* out) {
  FlexPanel_NewStruct(out);
  CObjectBase* o = out->pObj;
  o->AddStringById(UIKEY("type"), "Text", 0);
  o->AddIntById(UIKEY("elementId"), m_RoomElementId, 0);
  o->AddIntById(UIKEY("elementOrder"), m_RecordOrder, 0);
  WriteFlex(o, m_Flex);
  o->AddRefById(UIKEY("textFontIndex"), MakeReferenceHandle(REFID_FONT, m_FontIndex), 0);
  o->AddRealById(UIKEY("textOffsetX"), xOffset, 0);
  o->AddRealById(UIKEY("textOffsetY"), yOffset, 0);
  o->AddRealById(UIKEY("textScaleX"), xScale, 0);
  o->AddRealById(UIKEY("textScaleY"), yScale, 0);
  o->AddRealById(UIKEY("textAngle"), m_Angle, 0);
  o->AddIntById(UIKEY("textColour"), int32_t(m_Colour), 0);
  o->AddRealById(UIKEY("textOriginX"), m_XOrigin, 0);
  o->AddRealById(UIKEY("textOriginY"), m_YOrigin, 0);
  o->AddIntById(UIKEY("textOrigin"), m_Origin, 0);
  o->AddStringById(UIKEY("textText"), m_pText ? m_pText : "", 0);
  o->AddIntById(UIKEY("textAlignment"), m_Alignment, 0);
  o->AddRealById(UIKEY("textCharacterSpacing"), m_CharSpacing, 0);
  o->AddRealById(UIKEY("textLineSpacing"), m_LineSpacing, 0);
  o->AddRealById(UIKEY("textParagraphSpacing"), m_ParagraphSpacing, 0);
  o->AddRealById(UIKEY("textFrameWidth"), m_FrameWidth, 0);
  o->AddRealById(UIKEY("textFrameHeight"), m_FrameHeight, 0);
  o->AddBoolById(UIKEY("textWrap"), m_Wrap, 0);
  o->AddBoolById(UIKEY("textWrapMode"), m_WrapMode, 0);
}

// ---- Element list ----

CUILayoutNode::~CUILayoutNode() { DestroyElements(); }

void CUILayoutNode::DestroyElements() {
  // Elements go from last to first, and each delete also takes that element's room element off the
  // current room.
  for (size_t i = m_Elements.size(); i-- > 0;) delete m_Elements[i];
  m_Elements.clear();
}

void CUILayoutNode::ReadElements(ArrayRef* array) {
  if (!array || ArrayRef_Length(array) < 1) return;
  // The array is held for the whole loop, since reading values and raising errors might otherwise
  // let go of the last reference to it.
  const RValue hold{{.pArray = array}, 0, VALUE_ARRAY};
  UIHeldValue held(&hold);
  for (int32_t k = 0; k < ArrayRef_Length(array); ++k) {
    RValue* item = ArrayRef_Item(array, k);
    if (RValue_Kind(item) != VALUE_OBJECT || !item->pObj) {
      RaiseError("item %d of 'layerElements' in flexpanel data must be a struct", k);
      continue;
    }
    // Each item gets its own reader, so a failure or a seen key of one element has no effect on
    // the next.
    UIStructReader r{item->pObj, {}};
    const char* type = ReadRequiredString(r, "type");
    if (r.failed || !type) continue;
    // Owned until it joins the list: a raised error may leave the reader at any key.
    std::unique_ptr<CUIElement> e;
    if (std::strcmp(type, "Instance") == 0) e = ReadInstance(r);
    else if (std::strcmp(type, "Sequence") == 0) e = ReadSequence(r);
    else if (std::strcmp(type, "Sprite") == 0) e = ReadSprite(r);
    else if (std::strcmp(type, "Text") == 0) e = ReadText(r);
    else {
      RaiseError("Unknown layer element type '%s' in flexpanel element data", type);
      continue;
    }
    // A missing required key or a bad anchor (errors captured): this element is skipped.
    if (r.failed) continue;
    // m_Order starts as the record's order and is the one that gets shifted later; m_RecordOrder
    // keeps the value that was read.
    e->m_Order = e->m_RecordOrder;
    // From here the list owns the element, and DestroyElements deletes it.
    m_Elements.push_back(e.release());
    // This check comes after the element has joined the list, so an unknown key raises an error
    // but does not cost the element its place.
    if (item->pObj->m_pMembers) {
      for (auto& member : *item->pObj->m_pMembers) {
        const char* name = Code_Variable_GetName(member.key);
        if (!r.seen.count(name)) RaiseError("Unknown property '%s' in flexpanel element data", name);
      }
    }
  }
}

void CUILayoutNode::ElementsToArray(RValue* out) {
  RValue_SetUndefined(out);
  ArrayRef* a = ArrayRef_New();
  ArrayRef_ClaimOwner(a);
  *out = {{.pArray = a}, 0, VALUE_ARRAY};
  // The array gets its full length first, so that each slot exists when the loop copies into it.
  ScriptArray_Resize(a, int32_t(m_Elements.size()));
  for (size_t i = 0; i < m_Elements.size(); ++i) {
    RValue v = g_undefinedRV;
    m_Elements[i]->ToStruct(&v);
    COPY_RValue(ArrayRef_Item(a, int32_t(i)), &v);
    // The collector has to be told that the array now refers to this struct, since it was stored
    // into the slot directly.
    GC_WriteBarrier(a->m_pObject, v.pObj);
    RValue_SetUndefined(&v);
  }
}

void CUILayoutNode::ShiftElementOrder(int32_t delta) {
  // Room elements took their order when they were made and are not updated here, so a shift has to
  // come before CreateRoomElements to show.
  for (CUIElement* e : m_Elements) e->m_Order += delta;
}

void CUILayoutNode::SetElementsVisible(bool visible) {
  if (!Run_Room) return;
  for (CUIElement* e : m_Elements) {
    if (e->m_RoomElementId == -1) continue;
    if (CLayerElementBase* re = CLayerManager::GetElementFromID(Run_Room, e->m_RoomElementId)) re->m_Draw = visible;
  }
}

// The search starts at 0, so an empty list or one with only negative orders gives 0.
int32_t CUILayoutNode::GetMaxElementOrder() const {
  int32_t m = 0;
  for (const CUIElement* e : m_Elements) m = std::max(m, e->m_Order);
  return m;
}

// Yoga accepts a measure function only on a node without children, so inner nodes have theirs
// cleared and leaves get UILayoutNode_Measure. Call this again after children are added or
// removed.
void CUILayoutNode::SetupMeasure() {
  if (!m_pFlexNode) return;
  const size_t count = YGNodeGetChildCount(m_pFlexNode);
  for (size_t i = 0; i < count; ++i)
    if (CUILayoutNode* child = FlexPanel_GetLayoutNode(YGNodeGetChild(m_pFlexNode, i))) child->SetupMeasure();
  if (count > 0) {
    YGNodeSetMeasureFunc(m_pFlexNode, nullptr);
  } else {
    YGNodeSetMeasureFunc(m_pFlexNode, UILayoutNode_Measure);
    // Yoga can't tell that the elements' sizes changed, so the leaf is marked dirty to be measured
    // again. Yoga allows this only on a leaf with a measure function, hence the order of the two
    // calls.
    YGNodeMarkDirty(m_pFlexNode);
  }
}

void CUILayoutNode::CreateRoomElements(CLayer* layer, bool runEvents) {
  if (!m_pFlexNode) return;
  const size_t count = YGNodeGetChildCount(m_pFlexNode);
  // Children are handled before this node's own elements, the same order as in Place. A child
  // without a layout node is passed over together with everything below it.
  for (size_t i = 0; i < count; ++i)
    if (CUILayoutNode* child = FlexPanel_GetLayoutNode(YGNodeGetChild(m_pFlexNode, i)))
      child->CreateRoomElements(layer, runEvents);
  // By index: creation runs events, which may change the list.
  for (size_t i = 0; i < m_Elements.size(); ++i) m_Elements[i]->CreateRoomElement(layer, runEvents);
}

void CUILayoutNode::Place(const UIRect& p, UIRect c, bool clipping) {
  if (!m_pFlexNode) return;
  UIRect b;
  // Yoga gives positions relative to the parent, so the parent's absolute corner is added. With
  // p.l = 10, a left of 5 and a width of 100, the box runs from 15 to 114, last pixel included.
  // The Yoga layout must have been calculated before.
  b.l = p.l + YGNodeLayoutGetLeft(m_pFlexNode);
  b.t = p.t + YGNodeLayoutGetTop(m_pFlexNode);
  b.r = b.l + YGNodeLayoutGetWidth(m_pFlexNode) - 1;
  b.b = b.t + YGNodeLayoutGetHeight(m_pFlexNode) - 1;
  if (m_ClipContent) {
    // The new clip is the overlap of the inherited one and this box, so nested clips can only
    // shrink. c is a by-value parameter, so the change reaches this node's elements and
    // descendants but not its siblings.
    c = {std::max(c.l, b.l), std::max(c.t, b.t), std::min(c.r, b.r), std::min(c.b, b.b)};
    clipping = true;
  }
  const size_t count = YGNodeGetChildCount(m_pFlexNode);
  for (size_t i = 0; i < count; ++i)
    if (CUILayoutNode* child = FlexPanel_GetLayoutNode(YGNodeGetChild(m_pFlexNode, i))) child->Place(b, c, clipping);
  for (size_t i = 0; i < m_Elements.size(); ++i) m_Elements[i]->Layout(b, c, clipping);
}

// ---- Script nodes ----

void CUILayoutNode_AttachElements(YGNodeRef node, ArrayRef* elements, bool clip) {
  FlexNodeContext* c = FlexPanel_Context(node);
  if (!c) return;
  CUILayoutNode* owner = c->owner;
  if (!owner) {
    owner = new CUIFlexNode();
    owner->m_pFlexNode = node;
    c->owner = owner;
  } else {
    // New elements replace the old ones, whose room elements leave the room with them.
    owner->DestroyElements();
  }
  // A layer root keeps its own clip setting; the value passed in applies to other nodes only.
  if (!owner->IsLayerRoot()) owner->m_ClipContent = clip;
  owner->ReadElements(elements);
}

// Place, SetupMeasure and CreateRoomElements do not descend past a node that lacks a layout node,
// so one gap would hide a whole subtree. This fills the gaps and leaves existing owners as they
// are.
void FlexPanel_EnsureLayoutNodes(YGNodeRef node) {
  FlexNodeContext* c = FlexPanel_Context(node);
  if (c && !c->owner) {
    auto* owner = new CUIFlexNode();
    owner->m_pFlexNode = node;
    c->owner = owner;
  }
  const size_t count = YGNodeGetChildCount(node);
  for (size_t i = 0; i < count; ++i) FlexPanel_EnsureLayoutNodes(YGNodeGetChild(node, i));
}

// The running maximum is handed down as start, so the result is never below it. Nodes without a
// layout node are still searched through.
int32_t FlexPanel_MaxElementOrderInTree(YGNodeRef node, int32_t start) {
  int32_t m = start;
  if (CUILayoutNode* owner = FlexPanel_GetLayoutNode(node)) m = std::max(m, owner->GetMaxElementOrder());
  const size_t count = YGNodeGetChildCount(node);
  for (size_t i = 0; i < count; ++i) m = std::max(m, FlexPanel_MaxElementOrderInTree(YGNodeGetChild(node, i), m));
  return m;
}

YGSize UILayoutNode_Measure(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                            YGMeasureMode heightMode) {
  // Width and height are passed by address, so the script callback can change them before they are
  // used below.
  FlexPanel_CallScriptMeasure(node, &width, widthMode, &height, heightMode);
  // An undefined mode means that no limit applies, which the elements see as FLT_MAX.
  const float aw = widthMode == YGMeasureModeUndefined ? FLT_MAX : width;
  const float ah = heightMode == YGMeasureModeUndefined ? FLT_MAX : height;
  float mw = 0, mh = 0;
  if (CUILayoutNode* owner = FlexPanel_GetLayoutNode(node)) {
    const bool widthAuto = YGNodeStyleGetWidth(node).unit == YGUnitAuto;
    const bool heightAuto = YGNodeStyleGetHeight(node).unit == YGUnitAuto;
    for (CUIElement* e : owner->m_Elements) {
      float w = 0, h = 0;
      e->Measure(node, aw, ah, &w, &h);
      const bool textWraps = e->m_Kind == UIElementKind::Text && static_cast<CUITextElement*>(e)->m_Wrap;
      if (e->m_Flex.keepAspect && (e->m_Flex.stretchWidth || e->m_Flex.stretchHeight) && !textWraps && w != 0 &&
          h != 0) {
        const float ratio = w / h;
        // With both axes automatic there is no fixed side to derive from, so the natural size
        // stays. For a 200 by 100 element, an automatic width with 50 of height available gives a
        // width of 100; otherwise 100 of width available gives a height of 50.
        if (widthAuto && heightAuto) {
        } else if (widthAuto) {
          w = std::fabs(ratio * ah);
        } else {
          h = std::fabs(aw / ratio);
        }
      }
      // Elements of one node lie over each other, so the node needs the largest extent on each
      // axis and not their sum.
      mw = std::max(mw, w);
      mh = std::max(mh, h);
    }
  }
  YGSize r;
  // An exact size is returned unchanged, and an upper limit caps the content. Content 300 wide
  // gives 200 under a limit of 200, and 300 when the mode is undefined.
  r.width = widthMode == YGMeasureModeUndefined ? mw : widthMode == YGMeasureModeExactly ? width : std::min(width, mw);
  r.height = heightMode == YGMeasureModeUndefined ? mh : heightMode == YGMeasureModeExactly ? height : std::min(height, mh);
  return r;
}
