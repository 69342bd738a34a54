// Flex panel data as scripts hand it to flexpanel_create_node: the bytes are JSON text applied to
// a new node (the whole struct form: style keys, names, data, child nodes and layer elements),
// then the tree is written back, laid out and deleted. Raised errors are answers, not failures.
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/system/ErrorHook.h"
#include "foundation/threads/MainThread.h"
#include "foundation/values/GC.h"
#include "ui/FlexPanel.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Exception.h"
#include "vm/Variable_BuiltIn.h"

namespace {

struct Raised {};

const bool s_Ready = [] {
  MarkMainThread();
  VM_Init();
  SetRaiseErrorHook([](const char*) { throw Raised{}; });
  Variable_Init();
  Code_Variable_InitTables(0, 0, 0);
  GC_CreateGlobalObject(64);  // the root container that node data and measure slots live in
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)s_Ready;
  RValue text = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&text, std::string(reinterpret_cast<const char*>(data), size).c_str());
  YGNodeRef node = FlexPanel_CreateNode(nullptr);
  try {
    FlexPanel_ApplyData(node, &text);
  } catch (const Raised&) {
  } catch (const QZKVLException&) {
  }
  RValue back = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  FlexPanel_NodeToStruct(node, &back);
  YGNodeCalculateLayout(node, 640, 480, YGDirectionLTR);
  (void)YGNodeLayoutGetWidth(node);
  FlexPanel_DeleteNode(node, true);
  RValue_SetUndefined(&back);
  RValue_SetUndefined(&text);
  GC_Collect(0);
  return 0;
}
