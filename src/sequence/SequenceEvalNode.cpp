/*
 * Gives scripts their view of a SequenceEvalNode through a table of property rows, each a name
 * with a getter and, where writing is allowed, a setter. Setters convert the script value, store
 * it in the node and mostly record the change through MarkParameter or driveFlags. Those for
 * position, scale, rotation and origin also rebuild the node's matrix, which scripts can overwrite
 * directly as well. Rows tied to one kind of track ask IsTrackOfType first and answer a default
 * for other kinds. The nodes form a tree through parent, activeTracks and next, which Mark follows
 * for the collector.
 */
#include "sequence/SequenceEvalNode.h"

#include <cmath>

#include "sequence/Sequence.h"
#include "sequence/SequenceProperty.h"
#include "sequence/SequenceTrack.h"

using namespace seqprop;

namespace {

// An unchecked cast: it relies on the functions in kRows being called with a SequenceEvalNode as
// self, the class they are registered for.
SequenceEvalNode* Node(CObjectBase* o) { return static_cast<SequenceEvalNode*>(o); }

// The factor is pi / 180. At 90 degrees m[1] is -1 and m[4] is 1, so the point (1, 0) lands on (0,
// -1): a positive angle turns counter-clockwise where y grows downwards.
void RotationZ(Matrix* out, float degrees) {
  Matrix_Identity(out);
  const float a = degrees * 0.017453292f;
  out->m[0] = std::cos(a);
  out->m[1] = -std::sin(a);
  out->m[4] = std::sin(a);
  out->m[5] = std::cos(a);
}

// The offset sits in elements 12 and 13, which gives x' = x * m[0] + y * m[4] + m[12] and y' = x *
// m[1] + y * m[5] + m[13].
void Translation(Matrix* out, float x, float y) {
  Matrix_Identity(out);
  out->m[12] = x;
  out->m[13] = y;
}

// ---- Transform rows: every write rebuilds the matrix from the separate fields ----

template <float SequenceEvalNode::*Field>
void FloatGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, Node(self)->*Field);
}

// Param is the number handed to MarkParameter, negative for none, and Drive holds the bits to set
// in driveFlags. The origin rows use only the flag, the position, scale and rotation rows only the
// number.
template <float SequenceEvalNode::*Field, int32_t Param, uint8_t Drive>
void TransformSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  SequenceEvalNode* n = Node(self);
  const float v = float(RValue_ToReal(&args[0]));
  // RebuildTransform multiplies onto what the matrix already holds, so without this reset each
  // write would stack on the previous transform. It also means that elements a script set through
  // the matrix property are lost at the next transform write.
  Matrix_Identity(&n->matrix);
  n->*Field = v;
  SequenceEvalNode::RebuildTransform(&n->matrix, n->posx, n->posy, n->scalex, n->scaley, n->rotation, n->xorigin,
                                     n->yorigin);
  if (Param >= 0) n->MarkParameter(Param);
  n->driveFlags |= Drive;
}

// For fields that play no part in the matrix. Unlike TransformSet it marks Param untested, so a
// row using it must give a real parameter number.
template <float SequenceEvalNode::*Field, int32_t Param, uint8_t Drive>
void FloatSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  SequenceEvalNode* n = Node(self);
  n->*Field = float(RValue_ToReal(&args[0]));
  n->driveFlags |= Drive;
  n->MarkParameter(Param);
}

// 8, 14 and 15 are the numbers the rotation, position and scale rows use, so a write to the matrix
// counts as a write to all three.
void MarkMatrix(SequenceEvalNode* n) {
  n->MarkParameter(8);
  n->MarkParameter(14);
  n->MarkParameter(15);
}

void MatrixGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  const float* m = Node(self)->matrix.m;
  const int32_t index = GetIndex(args);
  if (index == ARRAY_INDEX_NONE)
    return NewArray(r, 16, [&](int32_t i, RValue* item) { *item = {{.val = m[i]}, 0, VALUE_REAL}; });
  // The unsigned cast turns a negative index into a huge one, so a single comparison rejects both
  // ends.
  if (uint32_t(index) >= 16) return RaiseError("trying to access index %d from an array with 16 elements", index);
  Real(r, m[index]);
}
void MatrixSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  SequenceEvalNode* n = Node(self);
  const int32_t index = SetIndex(args);
  if (index != ARRAY_INDEX_NONE) {
    if (uint32_t(index) >= 16) return RaiseError("Trying to access index %d from an array with 16 elements", index);
    // Only the matrix changes: posx, rotation and the other separate fields keep their values and
    // no longer describe it.
    n->matrix.m[index] = float(RValue_ToReal(&args[0]));
    return MarkMatrix(n);
  }
  const RValue* v = &args[0];
  // Checked in full before the first element is stored, so a refused array leaves the matrix as it
  // was.
  if (RValue_Kind(v) != VALUE_ARRAY || !v->pArray || ArrayRef_Length(v->pArray) != 16 || !v->pArray->m_Items)
    return RaiseError("Invalid array passed to matrix property");
  for (int32_t i = 0; i < 16; ++i) n->matrix.m[i] = float(RValue_ToReal(ArrayRef_Item(v->pArray, i)));
  MarkMatrix(n);
}

// ---- Colours: stored red, green, blue, alpha; seen by scripts as [alpha, red, green, blue] ----

constexpr int32_t kScriptToStored[4] = {3, 0, 1, 2};

// The index goes through kScriptToStored: script element 0 reads c[3], the alpha, and element 1
// reads c[0], the red.
template <float (SequenceEvalNode::*Field)[4]>
void ColourGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  const float* c = Node(self)->*Field;
  const int32_t index = GetIndex(args);
  if (index == ARRAY_INDEX_NONE)
    return NewArray(r, 4, [&](int32_t i, RValue* item) { *item = {{.val = c[kScriptToStored[i]]}, 0, VALUE_REAL}; });
  if (uint32_t(index) > 3) return RaiseError("trying to access index %d from an array with 4 elements", index);
  Real(r, c[kScriptToStored[index]]);
}
// Takes three forms: one element by index, an array of exactly four numbers, or a packed colour
// number. Elements and arrays are stored as given, without a clamp to 0 to 1.
template <float (SequenceEvalNode::*Field)[4], int32_t Param>
void ColourSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  SequenceEvalNode* n = Node(self);
  float* c = n->*Field;
  const int32_t index = SetIndex(args);
  if (index != ARRAY_INDEX_NONE) {
    if (uint32_t(index) > 3) return RaiseError("Trying to access index %d from an array with 4 elements", index);
    c[kScriptToStored[index]] = float(RValue_ToReal(&args[0]));
    return;
  }
  const RValue* v = &args[0];
  if (RValue_Kind(v) == VALUE_ARRAY) {
    if (!v->pArray || ArrayRef_Length(v->pArray) != 4 || !v->pArray->m_Items)
      return RaiseError(Param == 10 ? "Invalid array passed to colorMultiply property"
                                    : "Invalid array passed to colorAdd property");
    for (int32_t i = 0; i < 4; ++i) c[kScriptToStored[i]] = float(RValue_ToReal(ArrayRef_Item(v->pArray, i)));
  } else {
    const uint32_t argb = uint32_t(RValue_ToInt64(v));  // a packed colour: the low 32 bits, not a clamp
    // Alpha is the top byte and blue the lowest. 0xFF8000FF gives alpha 1, red 128 / 255 or about
    // 0.502, green 0 and blue 1.
    c[3] = float((argb >> 24) & 0xFFu) / 255.0f;
    c[0] = float((argb >> 16) & 0xFFu) / 255.0f;
    c[1] = float((argb >> 8) & 0xFFu) / 255.0f;
    c[2] = float(argb & 0xFFu) / 255.0f;
  }
  n->MarkParameter(Param);
}

// ---- Values of the track's kind (read-only) ----

template <int32_t SequenceEvalNode::*Field, int32_t Type>
void KindGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  // Set first, so that a refused index and a track of another kind both leave -1 as the answer.
  Real(r, -1);
  if (Scalar(GetIndex(args)) && Node(self)->IsTrackOfType(Type)) Real(r, Node(self)->*Field);
}
void InstanceGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  RValue_SetUndefined(r);
  *r = {{.v64 = MakeReferenceHandle(REFID_INSTANCE, -4)}, 0, VALUE_REF};
  // The reference made above, with -4 in it, stands unless the track is an instance track; then
  // only the handle is replaced and the value's kind stays a reference.
  if (Scalar(GetIndex(args)) && Node(self)->IsTrackOfType(eSTT_Instance))
    r->v64 = MakeReferenceHandle(REFID_INSTANCE, Node(self)->instanceId);
}
void SequenceGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  Real(r, -1);
  if (Scalar(GetIndex(args)) && Node(self)->IsTrackOfType(eSTT_Sequence)) Struct(r, Node(self)->sequence);
}

template <float SequenceEvalNode::*Field>
void TextGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  Real(r, -1);
  if (Scalar(GetIndex(args)) && Node(self)->IsTrackOfType(eSTT_Text)) Real(r, Node(self)->*Field);
}
// On a track that is not a text track the write is ignored without an error, and no parameter is
// marked.
template <float SequenceEvalNode::*Field, int32_t Param>
void TextSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args)) || !Node(self)->IsTrackOfType(eSTT_Text)) return;
  Node(self)->*Field = float(RValue_ToReal(&args[0]));
  Node(self)->MarkParameter(Param);
}

// ---- Text effects ----

bool HasEffects(SequenceEvalNode* n) { return n->IsTrackOfType(eSTT_Text) && n->textEffects; }

// Reads 0 when the track is not a text track or the node has no effect settings, where the plain
// text rows read -1.
template <float TextEffectSettings::*Field>
void EffectGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  Real(r, 0);
  if (Scalar(GetIndex(args)) && HasEffects(Node(self))) Real(r, Node(self)->textEffects->*Field);
}
template <float TextEffectSettings::*Field, int32_t Param>
void EffectSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args)) || !Node(self)->IsTrackOfType(eSTT_Text)) return;
  Node(self)->TextEffects().*Field = float(RValue_ToReal(&args[0]));
  Node(self)->MarkParameter(Param);
}
template <bool TextEffectSettings::*Field>
void FlagGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  Real(r, 0);
  if (Scalar(GetIndex(args)) && HasEffects(Node(self))) Real(r, Node(self)->textEffects->*Field ? 1 : 0);
}
template <bool TextEffectSettings::*Field>
void FlagSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args)) || !Node(self)->IsTrackOfType(eSTT_Text)) return;
  Node(self)->TextEffects().*Field = RValue_ToBool(&args[0]);
}

// The colour keeps red in its low byte, green in the next and blue in the third, while alpha is a
// separate float. For 0x00FF8000, element 1 is 0, element 2 is 128 / 255 and element 3 is 1.
template <uint32_t TextEffectSettings::*Colour, float TextEffectSettings::*Alpha>
void TextColourGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  SequenceEvalNode* n = Node(self);
  const int32_t index = GetIndex(args);
  // Keeps the shape of the request: four zeros for the whole property, a single 0 for an element.
  // The index is not range-checked on this path.
  if (!HasEffects(n)) {
    if (index == ARRAY_INDEX_NONE) return NewArray(r, 4, [](int32_t, RValue* item) { *item = {{.val = 0}, 0, VALUE_REAL}; });
    return Real(r, 0);
  }
  const uint32_t c = n->textEffects->*Colour;
  auto element = [&](int32_t i) {
    return i == 0 ? double(n->textEffects->*Alpha) : double((c >> (8 * (i - 1))) & 0xFFu) / 255.0;
  };
  if (index == ARRAY_INDEX_NONE)
    return NewArray(r, 4, [&](int32_t i, RValue* item) { *item = {{.val = element(i)}, 0, VALUE_REAL}; });
  if (uint32_t(index) > 3) return RaiseError("trying to access index %d from an array with 4 elements", index);
  Real(r, element(index));
}
template <uint32_t TextEffectSettings::*Colour, float TextEffectSettings::*Alpha, int32_t Param>
void TextColourSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  SequenceEvalNode* n = Node(self);
  if (!n->IsTrackOfType(eSTT_Text)) return;
  TextEffectSettings& e = n->TextEffects();
  uint32_t& c = e.*Colour;
  // Truncates and keeps the low 8 bits: 0.5 gives 127.5 and so 127. There is no clamp, so 1.5
  // gives 382, which is stored as 126.
  auto byte = [](const RValue* v) { return uint32_t(int64_t(RValue_ToReal(v) * 255.0)) & 0xFFu; };
  const int32_t index = SetIndex(args);
  const RValue* v = &args[0];
  if (index != ARRAY_INDEX_NONE) {
    if (uint32_t(index) > 3) return RaiseError("Trying to access index %d from an array with 4 elements", index);
    if (index == 0) {
      e.*Alpha = float(RValue_ToReal(v));
    } else {
      const int shift = 8 * (index - 1);
      // Clears one byte and fills it again, leaving the other two channels alone. Index 2 has
      // shift 8 and so replaces the green in bits 8 to 15.
      c = (c & ~(0xFFu << shift)) | (byte(v) << shift);
    }
  } else if (RValue_Kind(v) == VALUE_ARRAY) {
    ArrayRef* a = v->pArray;
    if (!a || ArrayRef_Length(a) != 4 || !a->m_Items) return RaiseError("Invalid array passed to colorMultiply property");
    e.*Alpha = float(RValue_ToReal(ArrayRef_Item(a, 0)));
    // The top byte of the stored colour is carried over, since alpha lives in its own float. The
    // array [1, 1, 0.5, 0] gives red 255, green 127 and blue 0, which makes the low 24 bits
    // 0x007FFF.
    c = (c & 0xFF000000u) | byte(ArrayRef_Item(a, 1)) | byte(ArrayRef_Item(a, 2)) << 8 | byte(ArrayRef_Item(a, 3)) << 16;
  } else {
    const uint32_t argb = uint32_t(RValue_ToInt64(v));
    e.*Alpha = float((argb >> 24) & 0xFFu) / 255.0f;
    // A script's packed colour has red above blue and the stored one has blue above red, so the
    // two swap while green stays in place: 0xFFFF8000 becomes 0x0080FF in the low 24 bits.
    c = (c & 0xFF000000u) | ((argb >> 16) & 0xFFu) | (argb & 0xFF00u) | (argb & 0xFFu) << 16;
  }
  n->MarkParameter(Param);
}

// ---- The tree ----

void TrackGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Struct(r, Node(self)->track);
}
void ParentGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Struct(r, Node(self)->parent);
}
// The children are a linked list without a stored length, so each read counts them first. That
// count sizes the array and bounds the index.
void ActiveGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  int32_t count = 0;
  for (SequenceEvalNode* c = Node(self)->activeTracks; c; c = c->next) ++count;
  const int32_t index = GetIndex(args);
  SequenceEvalNode* c = Node(self)->activeTracks;
  if (index == ARRAY_INDEX_NONE)
    return NewArray(r, count, [&](int32_t, RValue* item) {
      // The lambda ignores its index and steps through the list instead, so it depends on NewArray
      // filling the items in order, once each.
      SetElement(item, c);
      c = c->next;
    });
  if (index < 0 || index >= count)
    return RaiseError("trying to access index %d from an array with %d elements", index, count);
  // The index is below the count by now, so the walk ends on a node and not on null.
  for (int32_t i = 0; i < index; ++i) c = c->next;
  Struct(r, c);
}

using N = SequenceEvalNode;
using E = TextEffectSettings;

// A null setter makes a row read-only. Both spellings of a colour share one field and one
// parameter number. Related rows share a number too: posx and posy both mark 14, the three falloff
// rows 7 and the two frame sizes 20, so a mark tells the group but not the member.
const ClassMember kRows[] = {
    {"posx", FloatGet<&N::posx>, TransformSet<&N::posx, 14, 0>},
    {"posy", FloatGet<&N::posy>, TransformSet<&N::posy, 14, 0>},
    {"rotation", FloatGet<&N::rotation>, TransformSet<&N::rotation, 8, 0>},
    {"scalex", FloatGet<&N::scalex>, TransformSet<&N::scalex, 15, 0>},
    {"scaley", FloatGet<&N::scaley>, TransformSet<&N::scaley, 15, 0>},
    {"xorigin", FloatGet<&N::xorigin>, TransformSet<&N::xorigin, -1, N::kDriveXOrigin>},
    {"yorigin", FloatGet<&N::yorigin>, TransformSet<&N::yorigin, -1, N::kDriveYOrigin>},
    {"gain", FloatGet<&N::gain>, FloatSet<&N::gain, 5, 0>},
    {"pitch", FloatGet<&N::pitch>, FloatSet<&N::pitch, 6, 0>},
    {"falloffRef", FloatGet<&N::falloffRef>, FloatSet<&N::falloffRef, 7, 0>},
    {"falloffMax", FloatGet<&N::falloffMax>, FloatSet<&N::falloffMax, 7, 0>},
    {"falloffFactor", FloatGet<&N::falloffFactor>, FloatSet<&N::falloffFactor, 7, 0>},
    {"imageindex", FloatGet<&N::imageindex>, FloatSet<&N::imageindex, 18, N::kDriveImageIndex>},
    {"imagespeed", FloatGet<&N::imagespeed>, FloatSet<&N::imagespeed, 17, N::kDriveImageSpeed>},
    {"matrix", MatrixGet, MatrixSet},
    {"colormultiply", ColourGet<&N::colormultiply>, ColourSet<&N::colormultiply, 10>},
    {"colourmultiply", ColourGet<&N::colormultiply>, ColourSet<&N::colormultiply, 10>},
    {"coloradd", ColourGet<&N::coloradd>, ColourSet<&N::coloradd, 9>},
    {"colouradd", ColourGet<&N::coloradd>, ColourSet<&N::coloradd, 9>},
    {"spriteIndex", KindGet<&N::spriteIndex, eSTT_Graphic>, nullptr},
    {"emitterIndex", KindGet<&N::emitterIndex, eSTT_Audio>, nullptr},
    {"soundIndex", KindGet<&N::soundIndex, eSTT_Audio>, nullptr},
    {"instanceID", InstanceGet, nullptr},
    {"particleSystemID", KindGet<&N::particleSystemId, eSTT_Particle>, nullptr},
    {"sequenceID", KindGet<&N::sequenceId, eSTT_Sequence>, nullptr},
    {"sequence", SequenceGet, nullptr},
    {"frameSizeX", TextGet<&N::frameSizeX>, TextSet<&N::frameSizeX, 20>},
    {"frameSizeY", TextGet<&N::frameSizeY>, TextSet<&N::frameSizeY, 20>},
    {"characterSpacing", TextGet<&N::characterSpacing>, TextSet<&N::characterSpacing, 21>},
    {"lineSpacing", TextGet<&N::lineSpacing>, TextSet<&N::lineSpacing, 22>},
    {"paragraphSpacing", TextGet<&N::paragraphSpacing>, TextSet<&N::paragraphSpacing, 23>},
    {"thickness", EffectGet<&E::thickness>, EffectSet<&E::thickness, 24>},
    {"coreColor", TextColourGet<&E::coreColour, &E::coreAlpha>, TextColourSet<&E::coreColour, &E::coreAlpha, 25>},
    {"coreColour", TextColourGet<&E::coreColour, &E::coreAlpha>, TextColourSet<&E::coreColour, &E::coreAlpha, 25>},
    {"glowStart", EffectGet<&E::glowStart>, EffectSet<&E::glowStart, 26>},
    {"glowEnd", EffectGet<&E::glowEnd>, EffectSet<&E::glowEnd, 27>},
    {"glowColor", TextColourGet<&E::glowColour, &E::glowAlpha>, TextColourSet<&E::glowColour, &E::glowAlpha, 28>},
    {"glowColour", TextColourGet<&E::glowColour, &E::glowAlpha>, TextColourSet<&E::glowColour, &E::glowAlpha, 28>},
    {"outlineDist", EffectGet<&E::outlineDist>, EffectSet<&E::outlineDist, 29>},
    {"outlineColor", TextColourGet<&E::outlineColour, &E::outlineAlpha>,
     TextColourSet<&E::outlineColour, &E::outlineAlpha, 30>},
    {"outlineColour", TextColourGet<&E::outlineColour, &E::outlineAlpha>,
     TextColourSet<&E::outlineColour, &E::outlineAlpha, 30>},
    {"shadowSoftness", EffectGet<&E::shadowSoftness>, EffectSet<&E::shadowSoftness, 31>},
    {"shadowOffsetX", EffectGet<&E::shadowOffsetX>, EffectSet<&E::shadowOffsetX, 32>},
    {"shadowOffsetY", EffectGet<&E::shadowOffsetY>, EffectSet<&E::shadowOffsetY, 32>},
    {"shadowColor", TextColourGet<&E::shadowColour, &E::shadowAlpha>,
     TextColourSet<&E::shadowColour, &E::shadowAlpha, 33>},
    {"shadowColour", TextColourGet<&E::shadowColour, &E::shadowAlpha>,
     TextColourSet<&E::shadowColour, &E::shadowAlpha, 33>},
    {"effectsEnabled", FlagGet<&E::effectsEnabled>, FlagSet<&E::effectsEnabled>},
    {"glowEnabled", FlagGet<&E::glowEnabled>, FlagSet<&E::glowEnabled>},
    {"outlineEnabled", FlagGet<&E::outlineEnabled>, FlagSet<&E::outlineEnabled>},
    {"dropShadowEnabled", FlagGet<&E::dropShadowEnabled>, FlagSet<&E::dropShadowEnabled>},
    {"track", TrackGet, nullptr},
    {"parent", ParentGet, nullptr},
    {"activeTracks", ActiveGet, nullptr},
};
// A row added or removed has to be matched here, or the build stops.
static_assert(std::size(kRows) == 53);

}  // namespace

// The effect settings exist from construction on. The prototype is a function static, shared by
// all nodes.
SequenceEvalNode::SequenceEvalNode() : textEffects(new TextEffectSettings()) {
  m_Kind = OBJECT_KIND_SEQUENCE_EVAL_NODE;
  static CObjectBase* s_Prototype = nullptr;
  CObjectBase::InitClass(this, &s_Prototype, "SequenceEvalNode", "SequenceEvalNodePrototype", kRows,
                         int(std::size(kRows)));
}

// Deleted whether or not the collector runs: the settings are a plain allocation of this node,
// which Mark does not visit.
SequenceEvalNode::~SequenceEvalNode() { delete textEffects; }

bool SequenceEvalNode::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!SequenceObjectBase::Mark(markBitmap, bitmapBits)) return false;
  Sequence_Mark(track, this);
  // Followed only for a sequence track; on any other track this node does not keep the sequence it
  // points at alive.
  if (IsTrackOfType(eSTT_Sequence)) Sequence_Mark(sequence, this);
  Sequence_Mark(next, this);
  Sequence_Mark(parent, this);
  Sequence_Mark(activeTracks, this);
  return true;
}

// False for every type while the node has no track, so the rows tied to a kind then read their
// defaults.
bool SequenceEvalNode::IsTrackOfType(int32_t type) const { return track && track->type == type; }

// Appends four steps to the given matrix: move the origin to zero, scale, rotate, move to the
// position. With origin (5, 0), scalex 2, rotation 90 and position (100, 50), the point (8, 0)
// goes to (3, 0), (6, 0), (0, -6) and ends at (100, 44). Whatever the matrix held before applies
// ahead of these steps, so a caller wanting the node's transform alone passes an identity.
void SequenceEvalNode::RebuildTransform(Matrix* matrix, float posx, float posy, float scalex, float scaley,
                                        float rotation, float xorigin, float yorigin) {
  Matrix step;
  // With a zero origin this step would be an identity, so the multiplication is skipped.
  if (xorigin != 0.0f || yorigin != 0.0f) {
    Translation(&step, -xorigin, -yorigin);
    Matrix_Multiply(matrix, matrix, &step);
  }
  // Translation and RotationZ reset the step themselves, but the scale is written by hand. Without
  // this line it would keep the origin offset, or hold unset elements when the origin step was
  // skipped.
  Matrix_Identity(&step);
  step.m[0] = scalex;
  step.m[5] = scaley;
  Matrix_Multiply(matrix, matrix, &step);
  // Rotating after the scale keeps scalex and scaley on the node's own axes; the other order would
  // skew a turned node whose scales differ.
  RotationZ(&step, rotation);
  Matrix_Multiply(matrix, matrix, &step);
  // Comes last so that the position is neither scaled nor rotated.
  Translation(&step, posx, posy);
  Matrix_Multiply(matrix, matrix, &step);
}
