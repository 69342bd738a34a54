#include "debug/overlay/DebugRefs.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "debug/overlay/DebugViews.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"
#include "foundation/values/WeakRef.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/StringBuilder.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Instance.h"
#include "vm/Variable_BuiltIn.h"

namespace {

struct DbgRef {
  int32_t parent = -1;
  WeakRef* target = nullptr;  // roots only
  int32_t slot = -1;
  int32_t arrayIndex = kDbgRefNoIndex;
  std::string name;
};
std::vector<DbgRef*> g_Refs;

int32_t AddRef(DbgRef* r) {
  g_Refs.push_back(r);
  return int32_t(g_Refs.size() - 1);
}
DbgRef* RefAt(int32_t i) { return i >= 0 && size_t(i) < g_Refs.size() ? g_Refs[size_t(i)] : nullptr; }

bool ElementOf(const RValue& array, int32_t index, RValue* out) {
  if (RValue_Kind(&array) != VALUE_ARRAY || !array.pArray) return false;
  if (index == kDbgRefNoIndex) {
    COPY_RValue(out, &array);
    return true;
  }
  if (index < 0 || index >= ArrayRef_Length(array.pArray)) return false;
  COPY_RValue(out, ArrayRef_Item(array.pArray, index));
  return true;
}

}  // namespace

std::string DbgRef_BuildName(const char* base, int32_t arrayIndex) {
  std::string name = base;
  if (arrayIndex >= 0) name += "@" + std::to_string(arrayIndex);
  return name;
}

int32_t DbgRef_CreateRoot(const char* name, CObjectBase* object, int32_t slot, int32_t arrayIndex) {
  DbgRef* r = new DbgRef;
  r->name = DbgRef_BuildName(name, arrayIndex);
  r->slot = slot;
  r->arrayIndex = arrayIndex;
  r->target = new WeakRef();
  r->target->SetTarget(object);
  object->AppendExtraRef(r->target);
  GC_AddRoot(r->target);
  return AddRef(r);
}

int32_t DbgRef_CreateElement(int32_t parent, int32_t arrayIndex) {
  DbgRef* r = new DbgRef;
  r->parent = parent;
  r->name = DbgRef_BuildName(RefAt(parent) ? RefAt(parent)->name.c_str() : "", arrayIndex);
  r->arrayIndex = arrayIndex;
  return AddRef(r);
}

const char* DbgRef_Name(int32_t ref) { return RefAt(ref) ? RefAt(ref)->name.c_str() : ""; }
int32_t DbgRef_Count() { return int32_t(g_Refs.size()); }

bool DbgRef_Get(int32_t ref, RValue* out) {
  DbgRef* r = RefAt(ref);
  if (!r) return false;
  if (r->parent >= 0) {
    RValue parent{{.v64 = 0}, 0, VALUE_UNDEFINED};
    if (!DbgRef_Get(r->parent, &parent)) return false;
    const bool ok = ElementOf(parent, r->arrayIndex, out);
    RValue_Free(&parent);
    return ok;
  }
  CObjectBase* object = r->target ? r->target->m_pTarget : nullptr;
  if (!object) return false;
  return Variable_GetValue(object, r->slot, r->arrayIndex, out, false, false);
}

bool DbgRef_Set(int32_t ref, RValue* value) {
  DbgRef* r = RefAt(ref);
  if (!r || r->parent >= 0) return false;  // writes into a parent's array are not offered yet
  CObjectBase* object = r->target ? r->target->m_pTarget : nullptr;
  if (!object) return false;
  return Variable_SetValue(object, r->slot, r->arrayIndex, value);
}

namespace {

void DbgRefValue(RValue& result, int32_t index) { result = {{.v64 = MakeReferenceHandle(kDbgRefType, index)}, 0, VALUE_REF}; }

bool IsDbgRef(const RValue& v) {
  return RValue_Kind(&v) == VALUE_REF && ReferenceHandle_Type(v.v64) == kDbgRefType;
}
int32_t RefIndex(const RValue& v) { return int32_t(v.v64 & 0xFFFFFFFF); }

void F_RefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  if (argc < 1) return;
  if (IsDbgRef(args[0])) {
    const int32_t index = argc >= 2 && RValue_Kind(&args[1]) != VALUE_STRING ? QZGI32(args, 1) : kDbgRefNoIndex;
    DbgRefValue(result, DbgRef_CreateElement(RefIndex(args[0]), index));
    return;
  }
  if (RValue_Kind(&args[0]) == VALUE_REF) {
    const uint32_t type = ReferenceHandle_Type(args[0].v64);
    if (type != 0x01000000 && type != 0x04000001) {
      RaiseError("argument 0 invalid handle, expecting dbgref got %s", RefType_Name(type));
      return;
    }
  }
  CObjectBase* object = RValue_Kind(&args[0]) == VALUE_OBJECT
                            ? args[0].pObj
                            : VM_FirstInstanceOfTarget(QZGI32(args, 0), reinterpret_cast<CObjectBase*>(self),
                                                       reinterpret_cast<CObjectBase*>(other));
  if (!object || argc < 2) {
    RaiseError("Unable to create a ref");
    return;
  }
  int32_t slot;
  std::string name;
  if (RValue_Kind(&args[1]) == VALUE_STRING) {
    name = QZGS(args, 1);
    slot = Code_Variable_FindAlloc(name.c_str());
  } else {
    slot = QZGI32(args, 1);
    name = Code_Variable_GetName(slot);
  }
  DbgRefValue(result, DbgRef_CreateRoot(name.c_str(), object, slot, argc >= 3 ? QZGI32(args, 2) : kDbgRefNoIndex));
}

// The data controls: a label column, the widget under the control's address, disabled when the
// reference cannot be read.
struct DbgRefControl : DbgControl {
  explicit DbgRefControl(int32_t ref, const char* givenLabel) : ref(ref) {
    label = givenLabel && *givenLabel ? givenLabel : DbgRef_Name(ref);
  }
  void Draw() override {
    ImGui::TextUnformatted(label.c_str());
    ImGui::NextColumn();
    char id[32];
    std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
    RValue value{{.v64 = 0}, 0, VALUE_UNDEFINED};
    const bool readable = DbgRef_Get(ref, &value);
    if (!readable) ImGui::BeginDisabled();
    Widget(id, readable, &value);
    if (!readable) ImGui::EndDisabled();
    RValue_Free(&value);
    ImGui::NextColumn();
  }
  virtual void Widget(const char* id, bool readable, RValue* value) = 0;
  void Write(RValue v) {
    DbgRef_Set(ref, &v);
    RValue_Free(&v);
  }
  int32_t ref;
};

struct DbgSlider : DbgRefControl {
  DbgSlider(int32_t ref, const char* label, double minimum, double maximum, double step)
      : DbgRefControl(ref, label), minimum(minimum), maximum(maximum), step(step) {}
  void Widget(const char* id, bool readable, RValue* value) override {
    const double v = readable ? RValue_ToReal(value) : 0;
    // A step of exactly 0 would divide by zero: such a slider is drawn unstepped.
    if (!(step > 0)) {
      float f = float(v);
      if (ImGui::SliderFloat(id, &f, float(minimum), float(maximum), "%.3f") && readable)
        Write({{.val = double(f)}, 0, VALUE_REAL});
      return;
    }
    const int positions = int((maximum - minimum) / step);
    int position = int((v - minimum) / step);
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.3f", v);
    if (ImGui::SliderInt(id, &position, 0, positions, shown) && readable)
      Write({{.val = minimum + double(position) * step}, 0, VALUE_REAL});
  }
  double minimum, maximum, step;
};

struct DbgWatch : DbgRefControl {
  using DbgRefControl::DbgRefControl;
  void Widget(const char*, bool readable, RValue* value) override {
    if (!readable) {
      ImGui::TextUnformatted("Unable to evaluate");
      return;
    }
    StringBuilder sb;
    StringBuilder_AppendValue(&sb, value);
    ImGui::TextUnformatted(sb.text ? sb.text : "");
    StringBuilder_Free(&sb);
  }
};

struct DbgCheckbox : DbgRefControl {
  using DbgRefControl::DbgRefControl;
  void Widget(const char* id, bool readable, RValue* value) override {
    bool b = readable && RValue_ToBool(value);
    if (ImGui::Checkbox(id, &b) && readable) Write({{.val = b ? 1.0 : 0.0}, 0, VALUE_BOOL});
  }
};

bool Given(int argc, RValue* args, int i) { return argc > i && (args[i].kind & KIND_MASK) != VALUE_UNDEFINED; }

// One control per dbgref, or per element of an array of them; the last made is the result.
template <class Make>
void ForEachRef(RValue& result, RValue* arg, Make make) {
  auto one = [&](const RValue& v) {
    if (!IsDbgRef(v)) {
      RaiseError("argument 0 invalid handle, expecting dbgref");
      return;
    }
    DbgControl* c = make(RefIndex(v));
    DbgControl_Add(c);
    result = {{.ptr = c}, 0, VALUE_PTR};
  };
  if (RValue_Kind(arg) == VALUE_ARRAY && arg->pArray) {
    for (int32_t i = 0; i < ArrayRef_Length(arg->pArray); ++i) one(*ArrayRef_Item(arg->pArray, i));
  } else {
    one(*arg);
  }
}

void F_DbgSlider(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const double minimum = Given(argc, args, 1) ? QZGR(args, 1) : 2.2250738585072014e-308;
  const double maximum = Given(argc, args, 2) ? QZGR(args, 2) : 1.7976931348623157e308;
  const std::string label = Given(argc, args, 3) ? QZGS(args, 3) : "";
  const double step = Given(argc, args, 4) ? QZGR(args, 4) : -1;
  ForEachRef(result, &args[0], [&](int32_t r) { return new DbgSlider(r, label.c_str(), minimum, maximum, step); });
}
void F_DbgWatch(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const std::string label = Given(argc, args, 1) ? QZGS(args, 1) : "";
  ForEachRef(result, &args[0], [&](int32_t r) { return new DbgWatch(r, label.c_str()); });
}
void F_DbgCheckbox(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const std::string label = Given(argc, args, 1) ? QZGS(args, 1) : "";
  ForEachRef(result, &args[0], [&](int32_t r) { return new DbgCheckbox(r, label.c_str()); });
}

}  // namespace

void RegisterFunctions_DebugRefs() {
  Function_Add("ref_create", F_RefCreate, -1);
  Function_Add("dbg_slider", F_DbgSlider, -1);
  Function_Add("dbg_watch", F_DbgWatch, -1);
  Function_Add("dbg_checkbox", F_DbgCheckbox, -1);
}
