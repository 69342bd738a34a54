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
#include "runner/Run_Async.h"
#include "vm/Code_Function.h"
#include "vm/VMCall.h"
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

// Text form: the items of the text; a reference value equal to none shows the first.
struct DbgDropDown : DbgRefControl {
  DbgDropDown(int32_t ref, const char* label, std::vector<DbgDropDownItem> items)
      : DbgRefControl(ref, label), items(std::move(items)) {}
  void Widget(const char* id, bool readable, RValue* value) override {
    const double v = readable ? RValue_ToReal(value) : 0;
    int shown = 0;
    for (size_t i = 0; i < items.size(); ++i)
      if (double(items[i].value) == v) {
        shown = int(i);
        break;
      }
    std::vector<const char*> labels;
    for (const DbgDropDownItem& i : items) labels.push_back(i.label.c_str());
    if (ImGui::Combo(id, &shown, labels.data(), int(labels.size()), 4) && readable)
      Write({{.val = double(items[size_t(shown)].value)}, 0, VALUE_REAL});
  }
  std::vector<DbgDropDownItem> items;
};

// A button runs its function in the next update, never inside the overlay's drawing.
struct DbgButton : DbgControl {
  DbgButton(int32_t ref, const char* text, int32_t width, int32_t height) : ref(ref), width(width), height(height) {
    label = text;
    fullWidth = 1;
  }
  void Draw() override {
    RValue value{{.v64 = 0}, 0, VALUE_UNDEFINED};
    const bool callable = DbgRef_Get(ref, &value) && RValue_IsMethodOrFunction(&value);
    if (!callable) ImGui::BeginDisabled();
    if (ImGui::Button(label.c_str(), ImVec2(float(width), float(height))) && callable) Run_QueueCallback(&value, nullptr);
    if (!callable) ImGui::EndDisabled();
    RValue_Free(&value);
  }
  int32_t ref, width, height;
};

int32_t g_CallbackCounter = 0;

// A callable value is kept in a hidden global of its own so that a reference can reach it.
// -1 (after raising the error) when the value is of a callable kind but not callable; -2 when
// it is of no usable kind.
int32_t CallbackRef(RValue* arg, const char* error) {
  const uint32_t kind = RValue_Kind(arg);
  const bool scriptRef = kind == VALUE_REF && ReferenceHandle_Type(arg->v64) == 0x01000005;
  if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_OBJECT || scriptRef) {
    if (!RValue_IsMethodOrFunction(arg)) {
      RaiseError("%s", error);
      return -1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "@@DbgRef%d@@", g_CallbackCounter++);
    const int32_t slot = Code_Variable_FindAlloc(name);
    Variable_SetValue(g_GlobalObject, slot, kDbgRefNoIndex, arg);
    return DbgRef_CreateRoot(name, g_GlobalObject, slot, kDbgRefNoIndex);
  }
  if (IsDbgRef(*arg)) return RefIndex(*arg);
  return -2;
}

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

void F_DbgButton(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 2) return;
  const std::string label = QZGS(args, 0);
  const int32_t ref = CallbackRef(&args[1], "argument 1 needs to be function");
  if (ref < 0) return;
  DbgControl* c = new DbgButton(ref, label.c_str(), Given(argc, args, 2) ? QZGI32(args, 2) : 150,
                                Given(argc, args, 3) ? QZGI32(args, 3) : 25);
  DbgControl_Add(c);
  result = {{.ptr = c}, 0, VALUE_PTR};
}

void F_DbgDropDown(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 2) return;
  if (RValue_Kind(&args[1]) == VALUE_ARRAY) {
    // The array form (script values as items) is not offered yet: its items show as text.
    std::vector<DbgDropDownItem> items;
    const bool labelsGiven = argc > 2 && RValue_Kind(&args[2]) == VALUE_ARRAY;
    const int32_t count = labelsGiven ? std::min(ArrayRef_Length(args[1].pArray), ArrayRef_Length(args[2].pArray))
                                      : ArrayRef_Length(args[1].pArray);
    for (int32_t i = 0; i < count; ++i) {
      RValue* label = labelsGiven ? ArrayRef_Item(args[2].pArray, i) : ArrayRef_Item(args[1].pArray, i);
      StringBuilder sb;
      StringBuilder_AppendValue(&sb, label);
      items.push_back({sb.text ? sb.text : "", RValue_ToInt32(ArrayRef_Item(args[1].pArray, i))});
      StringBuilder_Free(&sb);
    }
    const std::string text = Given(argc, args, 3) ? QZGS(args, 3) : Given(argc, args, 2) && !labelsGiven ? QZGS(args, 2) : "";
    ForEachRef(result, &args[0], [&](int32_t r) { return new DbgDropDown(r, text.c_str(), items); });
    return;
  }
  if (argc > 2 && RValue_Kind(&args[2]) == VALUE_ARRAY) {
    RaiseError("dbg_drop_down :: when value array is not provided, label array is not supported.");
    return;
  }
  const std::vector<DbgDropDownItem> items = DbgDropDown_ParseItems(QZGS(args, 1));
  const std::string text = Given(argc, args, 3) ? QZGS(args, 3) : Given(argc, args, 2) ? QZGS(args, 2) : "";
  ForEachRef(result, &args[0], [&](int32_t r) { return new DbgDropDown(r, text.c_str(), items); });
}

}  // namespace

void RegisterFunctions_DebugRefs() {
  Function_Add("dbg_button", F_DbgButton, -1);
  Function_Add("dbg_drop_down", F_DbgDropDown, -1);
  Function_Add("ref_create", F_RefCreate, -1);
  Function_Add("dbg_slider", F_DbgSlider, -1);
  Function_Add("dbg_watch", F_DbgWatch, -1);
  Function_Add("dbg_checkbox", F_DbgCheckbox, -1);
}
