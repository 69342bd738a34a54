// The vertex_format_* built-ins: one format is built at a time, element by element, and
// registered at vertex_format_end.
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "graphics/Batch.h"
#include "graphics/VertexFormat.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// The format under construction, or null when there is none. It is held here from F_Begin until
// F_End passes it to VertexFormat_Register; the pointer is then dropped without a delete.
VertexFormat* s_Building = nullptr;
// The bit given to the next element: 1, 2, 4 and so on. It becomes 0 once 32 elements have been
// added, and is also 0 while no format is being built.
uint32_t s_NextBit = 0;

void Real(RValue& result, double d) { result = {{.val = d}, 0, VALUE_REAL}; }

void F_Begin(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  // Set first, so a refused begin leaves -1. A successful one returns -1 too, since the handle
  // comes only from F_End.
  Real(result, -1);
  if (argc != 0) return RaiseError("vertex_format_begin(): Illegal argument count");
  // A second begin would overwrite the only pointer to the unfinished format, so it is refused and
  // the first one stays open.
  if (s_Building) return RaiseError("vertex_format_begin(): Can't start a new format, still creating another one.");
  s_Building = new VertexFormat();
  s_NextBit = 1;
}

void F_End(RValue& result, CInstance*, CInstance*, int, RValue*) {
  if (!s_Building) return RaiseError("vertex_format_end(): Can't end format, you haven't started one yet.");
  const int32_t id = VertexFormat_Register(s_Building);
  result = {{.v64 = MakeReferenceHandle(REFID_VERTEX_FORMAT, id)}, 0, VALUE_REF};
  // Clearing the pointer lets the next F_Begin succeed and keeps later adds away from a format
  // that is already registered.
  s_Building = nullptr;
  s_NextBit = 0;
}

void F_Delete(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // Flushed before the delete, so that batched drawing which may still use this format goes out
  // while it exists.
  GR_Batch_Flush();
  VertexFormat_Delete(int32_t(QZGU32(args, 0)));
}

void F_Exists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  result = {{.val = VertexFormat_Find(int32_t(QZGU32(args, 0))) ? 1.0 : 0.0}, 0, VALUE_BOOL};
}

// One fixed add, reporting under its own name.
template <int32_t Type, int32_t Usage>
void FixedAdd(const char* name) {
  // Tested before the bit, because the bit is also 0 when nothing is being built and the wrong
  // error would be reported.
  if (!s_Building) return RaiseError("%s(): haven't started a new format.", name);
  // The 32nd element gets 0x80000000, and the shift after it pushes that bit out and leaves 0. The
  // 33rd add therefore stops here.
  if (!s_NextBit) return RaiseError("%s(): Too many elements", name);
  s_Building->AddElement(Type, Usage, s_NextBit);
  s_NextBit <<= 1;
}

void F_AddPosition(RValue&, CInstance*, CInstance*, int, RValue*) {
  FixedAdd<VT_FLOAT2, VU_POSITION>("vertex_format_add_position");
}
void F_AddPosition3D(RValue&, CInstance*, CInstance*, int, RValue*) {
  FixedAdd<VT_FLOAT3, VU_POSITION>("vertex_format_add_position_3d");
}
void F_AddColour(RValue&, CInstance*, CInstance*, int, RValue*) {
  FixedAdd<VT_COLOUR, VU_COLOUR>("vertex_format_add_colour");
}
void F_AddNormal(RValue&, CInstance*, CInstance*, int, RValue*) {
  FixedAdd<VT_FLOAT3, VU_NORMAL>("vertex_format_add_normal");
}
void F_AddTexcoord(RValue&, CInstance*, CInstance*, int, RValue*) {
  FixedAdd<VT_FLOAT2, VU_TEXCOORD>("vertex_format_add_textcoord");
}

// No limit of 32 elements here: later elements get bit 0. Without a format being built the
// element has nowhere to go and nothing is added.
void F_AddCustom(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const int32_t type = QZGI32(args, 0);
  int32_t usage = QZGI32(args, 1);
  // The ranges are checked before looking for an open format, so bad values raise an error even
  // when nothing is being built.
  if (type < 1 || type > 6) return RaiseError("vertex_format_add_custom(): illegal types");
  if (usage < 1 || usage > 14) return RaiseError("vertex_format_add_custom(): illegal usage");
  // Usages 5 and 6 are accepted but stored as VU_TEXCOORD, so F_GetInfo reports that value and not
  // the one the script passed.
  if (usage == 5 || usage == 6) usage = VU_TEXCOORD;
  if (!s_Building) return;
  s_Building->AddElement(type, usage, s_NextBit);
  s_NextBit <<= 1;
}

// Makes a new struct in holder and returns its object. The holder is overwritten without being
// released, so it must not own a value on entry; that also lets F_GetInfo pass an uninitialised
// item. The pointer is for use while holder keeps the struct.
CObjectBase* NewStruct(RValue* holder) {
  *holder = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_NewStruct(holder);
  InitStructObject(holder, nullptr, nullptr, 0, nullptr);
  return holder->pObj;
}

void F_GetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const VertexFormat* f = VertexFormat_Find(int32_t(QZGRef(args, 0, REFID_VERTEX_FORMAT)));
  // An unknown format raises no error here, and the result keeps the value it had on entry.
  if (!f) return;
  CObjectBase* info = NewStruct(&result);
  info->AddReal("stride", f->byteSize, 0);
  info->AddReal("num_elements", double(f->elements.size()), 0);
  RValue list = {{.val = 0}, 0, VALUE_REAL};  // no elements: the number 0
  int32_t i = 0;
  for (const VertexElement& e : f->elements) {
    RValue item;
    CObjectBase* s = NewStruct(&item);
    s->AddReal("usage", e.usage, 0);
    s->AddReal("type", e.type, 0);
    s->AddReal("size", VertexFormat_GetTypeSize(e.type), 0);
    s->AddReal("offset", e.offset, 0);
    RValue_SetIndexed(&list, &item, nullptr, i++);
    // Each item is cleared before the next round, just as list is cleared once it has been added
    // to the struct.
    RValue_SetUndefined(&item);
  }
  info->AddRValue("elements", &list, 0);
  RValue_SetUndefined(&list);
}

}  // namespace

void RegisterFunctions_VertexFormat() {
  Function_Add("vertex_format_begin", F_Begin, 0);
  Function_Add("vertex_format_delete", F_Delete, 1);
  Function_Add("vertex_format_end", F_End, 0);
  Function_Add("vertex_format_add_position", F_AddPosition, 0);
  Function_Add("vertex_format_add_position_3d", F_AddPosition3D, 0);
  Function_Add("vertex_format_add_colour", F_AddColour, 0);
  Function_Add("vertex_format_add_color", F_AddColour, 0);
  Function_Add("vertex_format_add_normal", F_AddNormal, 0);
  // Both spellings run the same function, so an error names vertex_format_add_textcoord whichever
  // one the script called. The two colour spellings share a function in the same way.
  Function_Add("vertex_format_add_textcoord", F_AddTexcoord, 0);
  Function_Add("vertex_format_add_texcoord", F_AddTexcoord, 0);
  Function_Add("vertex_format_add_custom", F_AddCustom, 2);
  Function_Add("vertex_format_get_info", F_GetInfo, 1);
  Function_Add("vertex_format_exists", F_Exists, 1);
}

// Only stores the function in its slot of the table; no built-in is added until that entry is
// called.
void Function_VertexFormat_Install() { g_RegisterFunctions[REG_VERTEX_FORMAT] = RegisterFunctions_VertexFormat; }
