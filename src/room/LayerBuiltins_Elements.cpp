// Background, sprite, legacy tile and instance element built-ins, and the element destruction
// all element families share. Setters and getters of one family differ only in the field they
// touch, so each family is a table of fields driving one setter and one getter routine.
#include <strings.h>

#include <algorithm>
#include <cstddef>

#include "assets/Sprite.h"
#include "foundation/values/ArrayRef.h"
#include "instance/Instance.h"
#include "room/LayerArgs.h"
#include "room/LayerBuiltins.h"
#include "room/LayerPools.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceTrack.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "foundation/values/RealToInt.h"

using namespace layer_builtins;

namespace layer_builtins {

// The result is -1 on every path, so a script cannot tell from it whether an element was found.
// How the removal happens depends on the room: the running room has its element flagged and
// queued, while another target room has it removed within the call.
void DestroyElement(RValue& r, int32_t argc, RValue* args, const char* name) {
  Real(r, -1);
  if (!LayerArgs_CheckCount(name, argc, 1)) return;
  const int32_t id = QZGI32(args, 0);
  CRoom* room = LayerArgs_TargetRoom();
  if (!room) return;
  // A target room that is not the running one skips the queue. RemoveElement gets the id itself,
  // so no lookup is done here first.
  if (room != Run_Room) return CLayerManager::RemoveElement(room, id, true, false, true);
  CLayerElementBase* e = CLayerManager::GetElementFromID(room, id);
  // A second destroy of an id that is still queued stops here, so the flag and the queue entry are
  // made once per element.
  if (!e || (e->m_Kind & LAYER_ELEMENT_PENDING_REMOVAL)) return;
  // The flag is added to m_Kind itself, so from this line on the exact kind tests in ElementOf and
  // ExistsOnLayer fail. Setters and getters then treat the element as missing although it has not
  // yet been taken out of its layer.
  e->m_Kind |= LAYER_ELEMENT_PENDING_REMOVAL;
  // The queue holds the bare pointer, so the element has to stay allocated until its entry has
  // been dealt with.
  g_PendingElementRemovals.insert(e);
}

}  // namespace layer_builtins

namespace {

using Args = RValue*;

// Values a field is read and written as.
enum class As { Bool, BoolNonZero, Float, Colour, Int, SpriteRef };

// The member of a T a field reads and writes: the pointer of its type, the others null.
template <class T>
struct Member {
  // The constructors are implicit so that a table row can give a plain pointer to member. Overload
  // resolution picks the slot from the member's type, and the default initialisers below leave the
  // other three null, which is what FieldsMatch tests.
  constexpr Member(bool T::*m) : flag(m) {}
  constexpr Member(float T::*m) : real(m) {}
  constexpr Member(uint32_t T::*m) : colour(m) {}
  constexpr Member(int32_t T::*m) : integer(m) {}
  bool T::*flag = nullptr;
  float T::*real = nullptr;
  uint32_t T::*colour = nullptr;
  int32_t T::*integer = nullptr;
};

// One row of a family's table. A row is chosen by its position, which is the template argument of
// the routine registered for it, so moving or inserting a row means renumbering the Function_Add
// lines of that family.
template <class T>
struct Field {
  // Used for the argument count message. Registration spells the script name again in its own
  // literal, so a rename has to touch both places.
  const char* name;
  As as;
  Member<T> at;
  // The setter tables fill this with 0 and their routines do not read it.
  double missing;  // a getter's result when the element is missing
};

// Every field names a member of the type it is read as.
template <class T, size_t N>
constexpr bool FieldsMatch(const Field<T> (&fields)[N]) {
  // This runs at compile time, in the static_asserts after each pair of tables. Store and Load go
  // through the member pointer without a null test, so a row that pairs a type with the wrong
  // member has to be stopped here.
  for (const Field<T>& f : fields) {
    // The last arm covers both As::Int and As::SpriteRef, which share the int32_t slot. A new As
    // value would also land there unless it gets an arm of its own.
    const bool ok = f.as == As::Bool || f.as == As::BoolNonZero ? f.at.flag != nullptr
                    : f.as == As::Float                         ? f.at.real != nullptr
                    : f.as == As::Colour                        ? f.at.colour != nullptr
                                                                : f.at.integer != nullptr;
    if (!ok) return false;
  }
  return true;
}

// The comparison is exact, not a bit test: an element carrying the pending removal flag no longer
// equals its plain kind and yields null. The static_cast relies on the kind naming the element's
// real class, so callers must pass the kind that belongs to T.
template <class T>
T* ElementOf(CLayerElementBase* e, int32_t kind) {
  return e && e->m_Kind == kind ? static_cast<T*>(e) : nullptr;
}

// Argument 0 has already been used to find the element, so the new value is args[1]. Callers must
// have checked for two arguments and a non-null element before coming here.
template <class T>
void Store(T* e, const Field<T>& f, Args args) {
  switch (f.as) {
    case As::Bool: e->*f.at.flag = QZGB(args, 1); break;
    // The argument is read as a real and compared with zero, so 0.25 and -1 both store true.
    // As::Bool leaves that decision to QZGB instead.
    case As::BoolNonZero: e->*f.at.flag = QZGF(args, 1) != 0; break;
    case As::Float: e->*f.at.real = QZGF(args, 1); break;
    // The value passes through a signed 32-bit read and is then reinterpreted as unsigned, so -1
    // is stored as 0xFFFFFFFF.
    case As::Colour: e->*f.at.colour = uint32_t(QZGI32(args, 1)); break;
    case As::Int: e->*f.at.integer = QZGI32(args, 1); break;
    // Fields marked As::SpriteRef go through the reference reader with the sprite type, while a
    // sprite index marked As::Int is read as a plain integer.
    case As::SpriteRef: e->*f.at.integer = QZGRefValidated(args, 1, REFID_SPRITE, nullptr); break;
  }
}

// Turns the stored member into a script value. Flags come back as the reals 1 and 0, not as
// VALUE_BOOL, and a sprite field comes back as a reference or a number depending on how its row is
// marked.
template <class T>
void Load(RValue& r, const T* e, const Field<T>& f) {
  switch (f.as) {
    case As::Bool:
    case As::BoolNonZero: return Real(r, e->*f.at.flag ? 1 : 0);
    case As::Float: return Real(r, e->*f.at.real);
    // The member is unsigned, so a blend of 0xFFFFFFFF reads back as 4294967295 and not as -1.
    case As::Colour: return Real(r, e->*f.at.colour);
    case As::Int: return Real(r, e->*f.at.integer);
    case As::SpriteRef: return Ref(r, REFID_SPRITE, e->*f.at.integer);
  }
}

// ---- Background elements ----

CBackgroundElement* BackgroundArg(Args args) {
  // A background's fields live in a separate CBackgroundElement that the layer element points to,
  // so the lookup takes two steps. Null means no such element, another kind, or an element without
  // that inner object; callers treat the three alike.
  auto* e = ElementOf<CLayerBackgroundElement>(LayerArgs_FindElement(LayerArgs_TargetRoom(), args, 0),
                                               eLayerElementType_Background);
  return e ? e->m_pBackground : nullptr;
}

#define BG(field) &CBackgroundElement::field
// Rows 0 to 9 match F_BackgroundSet<0> to <9>; row 3, for example, is layer_background_xscale. The
// image index has no row because F_BackgroundIndex has to wrap it before storing.
constexpr Field<CBackgroundElement> kBackgroundSetters[] = {
    {"layer_background_visible", As::Bool, BG(visible), 0},  {"layer_background_htiled", As::Bool, BG(htiled), 0},
    {"layer_background_vtiled", As::Bool, BG(vtiled), 0},    {"layer_background_xscale", As::Float, BG(xScale), 0},
    {"layer_background_yscale", As::Float, BG(yScale), 0},   {"layer_background_stretch", As::Bool, BG(stretch), 0},
    {"layer_background_blend", As::Colour, BG(blend), 0},    {"layer_background_alpha", As::Float, BG(alpha), 0},
    {"layer_background_speed", As::Float, BG(imageSpeed), 0},
    // layer_background_change shares the routine, and the message, of layer_background_sprite.
    {"layer_background_sprite", As::SpriteRef, BG(spriteIndex), 0},
};
// The order differs from the setters: the sprite is row 1 here and row 9 there, so numbers must
// not be copied between the two. The last column is what a script sees for a missing background,
// for instance visible 1 and scale 1 but alpha 0.
constexpr Field<CBackgroundElement> kBackgroundGetters[] = {
    {"layer_background_get_visible", As::Bool, BG(visible), 1},
    {"layer_background_get_sprite", As::SpriteRef, BG(spriteIndex), -1},
    {"layer_background_get_htiled", As::Bool, BG(htiled), 0},
    {"layer_background_get_vtiled", As::Bool, BG(vtiled), 0},
    {"layer_background_get_xscale", As::Float, BG(xScale), 1},
    {"layer_background_get_yscale", As::Float, BG(yScale), 1},
    {"layer_background_get_stretch", As::Bool, BG(stretch), 0},
    {"layer_background_get_blend", As::Colour, BG(blend), 0},
    {"layer_background_get_alpha", As::Float, BG(alpha), 0},
    {"layer_background_get_index", As::Float, BG(imageIndex), -1},
    {"layer_background_get_speed", As::Float, BG(imageSpeed), 0},
};
#undef BG
// A mismatched row in either table breaks the build here instead of dereferencing a null member
// pointer at run time.
static_assert(FieldsMatch(kBackgroundSetters) && FieldsMatch(kBackgroundGetters));

// The result stays -1 even when the value was stored; setters report nothing back. A missing
// element is ignored without an error.
template <int I>
void F_BackgroundSet(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const auto& f = kBackgroundSetters[I];
  Real(r, -1);
  if (!LayerArgs_CheckCount(f.name, argc, 2)) return;
  if (CBackgroundElement* b = BackgroundArg(args)) Store(b, f, args);
}

// The result is written in up to three steps: -1 for a wrong argument count, then the row's
// missing value, then the loaded field if the element exists.
template <int I>
void F_BackgroundGet(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const auto& f = kBackgroundGetters[I];
  Real(r, -1);
  if (!LayerArgs_CheckCount(f.name, argc, 1)) return;
  // The missing sprite is wrapped as a reference with index -1, so the result has the same type
  // whether or not the element was found.
  if (f.as == As::SpriteRef)
    Ref(r, REFID_SPRITE, int32_t(f.missing));
  else
    Real(r, f.missing);
  if (CBackgroundElement* b = BackgroundArg(args)) Load(r, b, f);
}

// The first element of the layer's list with the id: 1 when it is of the kind, else 0.
void ExistsOnLayer(RValue& r, Args args, int32_t kind) {
  CLayer* layer = LayerArgs_FindLayer(LayerArgs_TargetRoom(), args, 0);
  // With no such layer, or no element with the id in its list, the result is left as the caller
  // set it. The exists built-ins therefore write 0 before calling.
  if (!layer) return;
  const int32_t id = QZGI32(args, 1);
  for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext)
    if (e->m_ID == id) return Real(r, e->m_Kind == kind ? 1 : 0);
}

// Searches twice. The first pass looks for an element named like the layer itself; if that gives
// no background, the second takes the background nearest the end of the layer's list.
void F_BackgroundGetId(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_background_get_id", argc, 1)) return;
  CLayer* layer = LayerArgs_FindLayer(LayerArgs_TargetRoom(), args, 0);
  if (!layer) return;
  if (layer->m_pName) {
    for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
      // Unnamed elements are skipped before the comparison because strcasecmp needs two valid
      // strings.
      if (!e->m_pName || strcasecmp(e->m_pName, layer->m_pName) != 0) continue;
      if (e->m_Kind == eLayerElementType_Background) return Real(r, e->m_ID);
      // The first element with the layer's name settles this pass. If it is of another kind, later
      // elements of the same name are not tried and the search goes on from the end of the list.
      break;
    }
  }
  // Walking backwards makes the last background win: with backgrounds of ids 5 and 9 in list
  // order, the result is 9.
  for (CLayerElementBase* e = layer->m_Elements.last; e; e = e->m_pPrev)
    if (e->m_Kind == eLayerElementType_Background) return Real(r, e->m_ID);
}

void F_BackgroundExists(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, 0);
  if (!LayerArgs_CheckCount("layer_background_exists", argc, 2)) return;
  ExistsOnLayer(r, args, eLayerElementType_Background);
}

void F_BackgroundCreate(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_background_create", argc, 2)) return;
  CRoom* room = LayerArgs_TargetRoom();
  // A null room also gives a null layer, so the one test below covers both cases.
  CLayer* layer = LayerArgs_FindLayer(room, args, 0);
  if (!layer) return RaiseError("layer_background_create() - could not find specified layer in current room");
  // The element is taken from the pool after the layer check, so a failed lookup leaves the pool
  // untouched.
  CLayerBackgroundElement* e = g_LayerPools.backgrounds.Take();
  auto* b = new CBackgroundElement();
  b->visible = true;
  b->xScale = b->yScale = 1;
  // The sprite is read as a plain integer here, while layer_background_sprite reads it through the
  // sprite reference reader.
  b->spriteIndex = QZGI32(args, 1);
  b->blend = 0xFFFFFFFF;
  b->alpha = 1;
  b->imageIndex = 0;
  b->imageSpeed = 1;
  e->m_pBackground = b;
  // The last argument tells the manager whether the element joins the running room or another room
  // chosen as target. What AddNewElement returns replaces the -1 set at the start.
  Real(r, CLayerManager::AddNewElement(room, layer, e, room == Run_Room));
}

void F_BackgroundDestroy(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  DestroyElement(r, argc, args, "layer_background_destroy");
}

// The frames a sprite shows: its frame count; a skeleton sprite's default animation (one frame
// without skeleton data); 0 for no sprite.
int32_t FrameCount(int32_t index) {
  const CSprite* s = Sprite_Get(index);
  if (!s) return 0;
  // A skeleton sprite never counts as empty: with no skeleton data, or a stored count of 0, it
  // yields 1. Other sprite types return their stored count unchanged, even when it is 0.
  if (s->type == SPRITE_SKELETON) return s->skeleton && s->num_subimages > 0 ? s->num_subimages : 1;
  return s->num_subimages;
}

void F_BackgroundIndex(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_background_index", argc, 2)) return;
  CBackgroundElement* b = BackgroundArg(args);
  if (!b) return;
  // The range is the frame count of the sprite shown at this moment, so 5.5 on a four-frame sprite
  // is wrapped against 4. Changing the sprite later does not wrap the stored index again, so a
  // script should set the sprite first. A sprite that cannot be found passes a range of 0.
  b->imageIndex = WrapFloat(QZGF(args, 1), float(FrameCount(b->spriteIndex)));
}

// ---- Sprite elements ----

CLayerSpriteElement* SpriteArg(Args args) {
  // Unlike backgrounds, sprite elements hold their fields directly, so the element itself is what
  // Store and Load work on.
  return ElementOf<CLayerSpriteElement>(LayerArgs_FindElement(LayerArgs_TargetRoom(), args, 0),
                                        eLayerElementType_Sprite);
}

#define SP(field) &CLayerSpriteElement::field
// Rows 0 to 8 match F_SpriteSet<0> to <8>. The image index is left out because F_SpriteIndex may
// have to move the head position along with it.
constexpr Field<CLayerSpriteElement> kSpriteSetters[] = {
    {"layer_sprite_change", As::Int, SP(m_SpriteIndex), 0}, {"layer_sprite_speed", As::Float, SP(m_ImageSpeed), 0},
    {"layer_sprite_xscale", As::Float, SP(m_XScale), 0},    {"layer_sprite_yscale", As::Float, SP(m_YScale), 0},
    {"layer_sprite_angle", As::Float, SP(m_Angle), 0},      {"layer_sprite_blend", As::Colour, SP(m_Blend), 0},
    {"layer_sprite_alpha", As::Float, SP(m_Alpha), 0},      {"layer_sprite_x", As::Float, SP(m_X), 0},
    {"layer_sprite_y", As::Float, SP(m_Y), 0},
};
// The image index is row 1 here, so from the speed onwards each row number is one higher than its
// setter's: the x scale is 3 here and 2 there. The sprite is marked As::Int, so it reads back as a
// number where the background getter gives a reference.
constexpr Field<CLayerSpriteElement> kSpriteGetters[] = {
    {"layer_sprite_get_sprite", As::Int, SP(m_SpriteIndex), -1},
    {"layer_sprite_get_index", As::Float, SP(m_ImageIndex), -1},
    {"layer_sprite_get_speed", As::Float, SP(m_ImageSpeed), 0},
    {"layer_sprite_get_xscale", As::Float, SP(m_XScale), 1},
    {"layer_sprite_get_yscale", As::Float, SP(m_YScale), 1},
    {"layer_sprite_get_angle", As::Float, SP(m_Angle), 0},
    {"layer_sprite_get_blend", As::Colour, SP(m_Blend), 0},
    {"layer_sprite_get_alpha", As::Float, SP(m_Alpha), 0},
    {"layer_sprite_get_x", As::Float, SP(m_X), 0},
    {"layer_sprite_get_y", As::Float, SP(m_Y), 0},
};
#undef SP
static_assert(FieldsMatch(kSpriteSetters) && FieldsMatch(kSpriteGetters));

template <int I>
void F_SpriteSet(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const auto& f = kSpriteSetters[I];
  Real(r, -1);
  if (!LayerArgs_CheckCount(f.name, argc, 2)) return;
  if (CLayerSpriteElement* e = SpriteArg(args)) Store(e, f, args);
}

// The missing value is written as a real without looking at the row's type, which fits because no
// row here is a sprite reference. Adding one would need the branch that F_BackgroundGet has.
template <int I>
void F_SpriteGet(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const auto& f = kSpriteGetters[I];
  Real(r, -1);
  if (!LayerArgs_CheckCount(f.name, argc, 1)) return;
  Real(r, f.missing);
  if (CLayerSpriteElement* e = SpriteArg(args)) Load(r, e, f);
}

void F_SpriteGetId(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  LayerArgs_GetElementId(r, "layer_sprite_get_id", argc, args, eLayerElementType_Sprite);
}

void F_SpriteExists(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, 0);
  if (!LayerArgs_CheckCount("layer_sprite_exists", argc, 2)) return;
  ExistsOnLayer(r, args, eLayerElementType_Sprite);
}

void F_SpriteCreate(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_sprite_create", argc, 4)) return;
  CRoom* room = LayerArgs_TargetRoom();
  CLayer* layer = LayerArgs_FindLayer(room, args, 0);
  if (!layer) return RaiseError("layer_sprite_create() - could not find specified layer in current room\n");
  // Fields not assigned below keep whatever AllocSpriteElement gave them.
  CLayerSpriteElement* e = CLayerManager::AllocSpriteElement();
  // Script arguments run layer, x, y, sprite, so the sprite is argument 3 although it is stored
  // first.
  e->m_SpriteIndex = QZGI32(args, 3);
  e->m_X = QZGF(args, 1);
  e->m_Y = QZGF(args, 2);
  Real(r, CLayerManager::AddNewElement(room, layer, e, room == Run_Room));
}

void F_SpriteDestroy(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  DestroyElement(r, argc, args, "layer_sprite_destroy");
}

// The image index; a sprite whose own frame sequence shows its frames through keyframes also
// moves the element's head to the point of the keyframe the index falls in.
void F_SpriteIndex(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  // This setter leaves 0 as its result, where the table-driven ones leave -1.
  Real(r, 0);
  if (!LayerArgs_CheckCount("layer_sprite_index", argc, 2)) return;
  CLayerSpriteElement* e = SpriteArg(args);
  if (!e) return;
  float value = QZGF(args, 1);
  const CSprite* s = Sprite_Get(e->m_SpriteIndex);
  const Sequence* seq = s ? s->sequence : nullptr;
  const SequenceTrack* first = seq ? seq->FirstTrack() : nullptr;
  // When one of these tests fails the index is stored exactly as given, without wrapping, and the
  // head position is not touched.
  if (first && first->type == SEQUENCE_TRACK_SPRITE_FRAMES && first->OwnKeyframeStore()) {
    const SequenceKeyframeStore& frames = *first->OwnKeyframeStore();
    if (frames.Count() > 0) {
      // The range is the number of keyframes, which need not equal the length of the sequence in
      // frames.
      value = WrapFloat(value, float(frames.Count()));
      // The clamp keeps k a valid keyframe number even if the conversion of the wrapped value
      // lands on the count itself.
      const int32_t k = std::clamp(Real_ToInt32(value), 0, frames.Count() - 1);
      const SequenceKeyframe* key = frames.Get(k);
      // The whole part of the index picks the keyframe and the fraction moves through its length.
      // With value 2.25 and a keyframe 2 that starts at frame 10 and lasts 4, the head goes to 10
      // + 0.25 * 4 = 11.
      e->m_HeadPosition = key->frame + (value - float(k)) * key->length;
    }
  }
  // Inside the keyframe case this stores the wrapped value, so the index and the head position
  // describe the same point.
  e->m_ImageIndex = value;
}

// ---- Legacy tile elements ----

CLayerTileElement* TileArg(Args args) {
  return ElementOf<CLayerTileElement>(LayerArgs_FindElement(LayerArgs_TargetRoom(), args, 0), eLayerElementType_Tile);
}

#define TL(field) &CLayerTileElement::field
// Rows 0 to 7 match F_TileSet<0> to <7>. Visibility is the one field marked As::BoolNonZero. The
// source rectangle has no row because F_TileRegion sets its four members together.
constexpr Field<CLayerTileElement> kTileSetters[] = {
    {"layer_tile_change", As::Int, TL(m_SpriteIndex), 0}, {"layer_tile_xscale", As::Float, TL(m_XScale), 0},
    {"layer_tile_yscale", As::Float, TL(m_YScale), 0},    {"layer_tile_blend", As::Colour, TL(m_Blend), 0},
    {"layer_tile_alpha", As::Float, TL(m_Alpha), 0},      {"layer_tile_x", As::Float, TL(m_X), 0},
    {"layer_tile_y", As::Float, TL(m_Y), 0},              {"layer_tile_visible", As::BoolNonZero, TL(m_Visible), 0},
};
// These rows keep the order of the setters, so a number means the same field in both tables. A
// missing tile reads as not visible, whereas a missing background reads as visible.
constexpr Field<CLayerTileElement> kTileGetters[] = {
    {"layer_tile_get_sprite", As::Int, TL(m_SpriteIndex), -1}, {"layer_tile_get_xscale", As::Float, TL(m_XScale), 1},
    {"layer_tile_get_yscale", As::Float, TL(m_YScale), 1},     {"layer_tile_get_blend", As::Colour, TL(m_Blend), 0},
    {"layer_tile_get_alpha", As::Float, TL(m_Alpha), 0},       {"layer_tile_get_x", As::Float, TL(m_X), 0},
    {"layer_tile_get_y", As::Float, TL(m_Y), 0},               {"layer_tile_get_visible", As::Bool, TL(m_Visible), 0},
};
#undef TL
static_assert(FieldsMatch(kTileSetters) && FieldsMatch(kTileGetters));

// The legacy tile setters and getters quote their name in the count message.
bool TileCount(const char* name, int32_t argc, int32_t expected) {
  // Does the same test as LayerArgs_CheckCount and differs in the message text. The region, create
  // and destroy built-ins for tiles use the shared check instead.
  if (argc == expected) return true;
  RaiseError("\"%s\"() - wrong number of arguments", name);
  return false;
}

template <int I>
void F_TileSet(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const auto& f = kTileSetters[I];
  Real(r, -1);
  if (!TileCount(f.name, argc, 2)) return;
  if (CLayerTileElement* e = TileArg(args)) Store(e, f, args);
}

// As with sprites, the missing value can be written as a real directly because no tile row is a
// reference.
template <int I>
void F_TileGet(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const auto& f = kTileGetters[I];
  Real(r, -1);
  if (!TileCount(f.name, argc, 1)) return;
  Real(r, f.missing);
  if (CLayerTileElement* e = TileArg(args)) Load(r, e, f);
}

void F_TileExists(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, 0);
  // The count is tested by hand because two forms are accepted, and it decides what argument 0
  // means: an element id when alone, a layer when an id follows.
  if (argc != 1 && argc != 2) return RaiseError("layer_tile_exists() - takes one or two parameters");
  if (argc == 1) {
    // The single-argument form searches the whole room and does not look at the element's kind;
    // the form with a layer goes through ExistsOnLayer and asks for a tile.
    if (LayerArgs_FindElement(LayerArgs_TargetRoom(), args, 0)) Real(r, 1);
    return;
  }
  ExistsOnLayer(r, args, eLayerElementType_Tile);
}

void F_TileCreate(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_tile_create", argc, 8)) return;
  CRoom* room = LayerArgs_TargetRoom();
  CLayer* layer = LayerArgs_FindLayer(room, args, 0);
  // A missing layer raises a warning here, while the background and sprite versions raise an
  // error. The result is still -1.
  if (!layer) return RaiseWarning("layer_tile_create() - could not find specified layer in current room\n");
  CLayerTileElement* e = g_LayerPools.tiles.Take();
  // Script arguments run layer, x, y, sprite, left, top, width, height. The values are stored as
  // read, with no check of the rectangle against the sprite's size.
  e->m_SpriteIndex = QZGI32(args, 3);
  e->m_X = QZGF(args, 1);
  e->m_Y = QZGF(args, 2);
  e->m_Left = QZGI32(args, 4);
  e->m_Top = QZGI32(args, 5);
  e->m_Width = QZGI32(args, 6);
  e->m_Height = QZGI32(args, 7);
  e->m_Visible = true;
  Real(r, CLayerManager::AddNewElement(room, layer, e, room == Run_Room));
}

void F_TileDestroy(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  DestroyElement(r, argc, args, "layer_tile_destroy");
}

// Replaces the whole source rectangle at once, from arguments in the order left, top, width,
// height. The result is -1 whether or not a tile was found.
void F_TileRegion(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_tile_region", argc, 5)) return;
  CLayerTileElement* e = TileArg(args);
  if (!e) return;
  e->m_Left = QZGI32(args, 1);
  e->m_Top = QZGI32(args, 2);
  e->m_Width = QZGI32(args, 3);
  e->m_Height = QZGI32(args, 4);
}

void F_TileGetRegion(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_tile_get_region", argc, 1)) return;
  CLayerTileElement* e = TileArg(args);
  if (!e) return;
  // The -1 is cleared before the array is built in the same value. A missing tile returns earlier,
  // so a script gets the number -1 in that case and an array otherwise.
  RValue_SetUndefined(&r);
  // The order is that of arguments 1 to 4 of layer_tile_region, so the four entries can be passed
  // straight back to it.
  CreateRealArray(&r, 4, double(e->m_Left), double(e->m_Top), double(e->m_Width), double(e->m_Height));
}

void F_InstanceGetInstance(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  // A reference with index -4 is the answer for a wrong count, an unknown id and an element of
  // another kind, so the result is an instance reference in each case.
  Ref(r, REFID_INSTANCE, -4);
  if (!LayerArgs_CheckCount("layer_instance_get_instance", argc, 1)) return;
  auto* e = ElementOf<CLayerInstanceElement>(LayerArgs_FindElement(LayerArgs_TargetRoom(), args, 0),
                                             eLayerElementType_Instance);
  if (e) Ref(r, REFID_INSTANCE, e->m_InstanceID);
}

}  // namespace

// Names are entered in a fixed table order, so a new one should not be slipped in between. The
// template numbers tie each name to a row of the tables above, and nothing checks that the two
// agree.
void RegisterLayerBackgroundsAndSprites() {
  Function_Add("layer_background_get_id", F_BackgroundGetId, 1, true);
  Function_Add("layer_background_exists", F_BackgroundExists, 2, true);
  Function_Add("layer_background_create", F_BackgroundCreate, 2, true);
  Function_Add("layer_background_destroy", F_BackgroundDestroy, 1, true);
  Function_Add("layer_background_visible", F_BackgroundSet<0>, 2, true);
  Function_Add("layer_background_htiled", F_BackgroundSet<1>, 2, true);
  Function_Add("layer_background_vtiled", F_BackgroundSet<2>, 2, true);
  Function_Add("layer_background_xscale", F_BackgroundSet<3>, 2, true);
  Function_Add("layer_background_yscale", F_BackgroundSet<4>, 2, true);
  Function_Add("layer_background_stretch", F_BackgroundSet<5>, 2, true);
  Function_Add("layer_background_blend", F_BackgroundSet<6>, 2, true);
  Function_Add("layer_background_alpha", F_BackgroundSet<7>, 2, true);
  // This has its own routine, so the row numbers carry on past it: alpha is 7 and speed is 8.
  Function_Add("layer_background_index", F_BackgroundIndex, 2, true);
  Function_Add("layer_background_speed", F_BackgroundSet<8>, 2, true);
  Function_Add("layer_background_sprite", F_BackgroundSet<9>, 2, true);
  Function_Add("layer_background_change", F_BackgroundSet<9>, 2, true);
  Function_Add("layer_background_get_visible", F_BackgroundGet<0>, 1, true);
  Function_Add("layer_background_get_sprite", F_BackgroundGet<1>, 1, true);
  Function_Add("layer_background_get_htiled", F_BackgroundGet<2>, 1, true);
  Function_Add("layer_background_get_vtiled", F_BackgroundGet<3>, 1, true);
  Function_Add("layer_background_get_xscale", F_BackgroundGet<4>, 1, true);
  Function_Add("layer_background_get_yscale", F_BackgroundGet<5>, 1, true);
  Function_Add("layer_background_get_stretch", F_BackgroundGet<6>, 1, true);
  Function_Add("layer_background_get_blend", F_BackgroundGet<7>, 1, true);
  Function_Add("layer_background_get_alpha", F_BackgroundGet<8>, 1, true);
  Function_Add("layer_background_get_index", F_BackgroundGet<9>, 1, true);
  Function_Add("layer_background_get_speed", F_BackgroundGet<10>, 1, true);

  Function_Add("layer_sprite_get_id", F_SpriteGetId, 2, true);
  Function_Add("layer_sprite_exists", F_SpriteExists, 2, true);
  Function_Add("layer_sprite_create", F_SpriteCreate, 4, true);
  Function_Add("layer_sprite_destroy", F_SpriteDestroy, 1, true);
  Function_Add("layer_sprite_change", F_SpriteSet<0>, 2, true);
  // Also outside the table, which is why the speed on the next line is row 1.
  Function_Add("layer_sprite_index", F_SpriteIndex, 2, true);
  Function_Add("layer_sprite_speed", F_SpriteSet<1>, 2, true);
  Function_Add("layer_sprite_xscale", F_SpriteSet<2>, 2, true);
  Function_Add("layer_sprite_yscale", F_SpriteSet<3>, 2, true);
  Function_Add("layer_sprite_angle", F_SpriteSet<4>, 2, true);
  Function_Add("layer_sprite_blend", F_SpriteSet<5>, 2, true);
  Function_Add("layer_sprite_alpha", F_SpriteSet<6>, 2, true);
  Function_Add("layer_sprite_x", F_SpriteSet<7>, 2, true);
  Function_Add("layer_sprite_y", F_SpriteSet<8>, 2, true);
  Function_Add("layer_sprite_get_sprite", F_SpriteGet<0>, 1, true);
  Function_Add("layer_sprite_get_index", F_SpriteGet<1>, 1, true);
  Function_Add("layer_sprite_get_speed", F_SpriteGet<2>, 1, true);
  Function_Add("layer_sprite_get_xscale", F_SpriteGet<3>, 1, true);
  Function_Add("layer_sprite_get_yscale", F_SpriteGet<4>, 1, true);
  Function_Add("layer_sprite_get_angle", F_SpriteGet<5>, 1, true);
  Function_Add("layer_sprite_get_blend", F_SpriteGet<6>, 1, true);
  Function_Add("layer_sprite_get_alpha", F_SpriteGet<7>, 1, true);
  Function_Add("layer_sprite_get_x", F_SpriteGet<8>, 1, true);
  Function_Add("layer_sprite_get_y", F_SpriteGet<9>, 1, true);
}

// Follows the same rule as the registration above: each template number must be the row of that
// name in kTileSetters or kTileGetters.
void RegisterLegacyTiles() {
  // Registered with 2, the larger of the two argument counts that F_TileExists accepts.
  Function_Add("layer_tile_exists", F_TileExists, 2, true);
  Function_Add("layer_tile_create", F_TileCreate, 8, true);
  Function_Add("layer_tile_destroy", F_TileDestroy, 1, true);
  Function_Add("layer_tile_change", F_TileSet<0>, 2, true);
  Function_Add("layer_tile_xscale", F_TileSet<1>, 2, true);
  Function_Add("layer_tile_yscale", F_TileSet<2>, 2, true);
  Function_Add("layer_tile_blend", F_TileSet<3>, 2, true);
  Function_Add("layer_tile_alpha", F_TileSet<4>, 2, true);
  Function_Add("layer_tile_x", F_TileSet<5>, 2, true);
  Function_Add("layer_tile_y", F_TileSet<6>, 2, true);
  Function_Add("layer_tile_region", F_TileRegion, 5, true);
  Function_Add("layer_tile_visible", F_TileSet<7>, 2, true);
  Function_Add("layer_tile_get_sprite", F_TileGet<0>, 1, true);
  Function_Add("layer_tile_get_xscale", F_TileGet<1>, 1, true);
  Function_Add("layer_tile_get_yscale", F_TileGet<2>, 1, true);
  Function_Add("layer_tile_get_blend", F_TileGet<3>, 1, true);
  Function_Add("layer_tile_get_alpha", F_TileGet<4>, 1, true);
  Function_Add("layer_tile_get_x", F_TileGet<5>, 1, true);
  Function_Add("layer_tile_get_y", F_TileGet<6>, 1, true);
  Function_Add("layer_tile_get_region", F_TileGetRegion, 1, true);
  Function_Add("layer_tile_get_visible", F_TileGet<7>, 1, true);
  Function_Add("layer_instance_get_instance", F_InstanceGetInstance, 1, true);
}
