// A builder-made game loaded as the runner loads it, with the instance services installed and an
// empty room current. The tests' own built-ins stand in the misc group: show_debug_message
// records its text, test_call runs the test's hook with self.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/threads/MainThread.h"
#include "foundation/values/GC.h"
#include "foundation/values/RValue.h"
#include "foundation/values/RefString.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "kvb/GameBuilder.h"
#include "room/Room.h"
#include "room/Room_Instances.h"
#include "room/Room_Main.h"
#include "runner/Run_Room.h"
#include "runner/Run_Update.h"
#include "runner/Runner_Form.h"
#include "runner/Services.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Error.h"
#include "vm/VM_Instance.h"
#include "vm/Variable_BuiltIn.h"

class InstanceWorld : public testing::Test {
 protected:
  void SetUp() override {
    MarkMainThread();
    Shown().clear();
    Errors().clear();
    Hook() = nullptr;
    VM_Init();
    m_SavedHook = GetRaiseErrorHook();
    SetRaiseErrorHook([](const char* message) { Errors().push_back(message); });
    Variable_Init();
    Code_Variable_InitTables(0, 0, 0);
    m_SavedMisc = g_RegisterFunctions[REG_MISC];
    g_RegisterFunctions[REG_MISC] = [] {
      Function_Add("show_debug_message", ShowDebugMessage, 1);
      Function_Add("test_call", TestCall, -1);
    };
    Run_InstallRoomState();
    Run_ClearPendingLists();
    Instance_InstallServices();
    Event_InstallServices();
  }

  // What the end of a run frees: the room, instances, objects, built-ins, scripts, the file and
  // every object the collector holds.
  static void Unload() {
    Hook() = nullptr;
    Run_EndGame();
    Run_FreePersistentInstances();
    Room_EndCurrent();
    Room_FreeAll();
    Instance_FreeAll();
    Object_FreeEventLists();
    Object_FreeAll();
    Function_Clear();
    Script_Free();
    WAD_Free();
    GC_ReleaseGlobals();
    GC_CollectAll();
  }

  void TearDown() override {
    Unload();
    GC_Shutdown();
    GC_StopThread();
    Variable_Shutdown();
    Code_Variable_Free();
    VM_SetInstanceServices(nullptr);
    g_RegisterFunctions[REG_MISC] = m_SavedMisc;
    g_PendingRoom = kRoomNone;
    g_CurrentRoomIndex = -1;
    g_FirstRoomEntered = false;
    g_VMErrorCapture = 0;
    g_VMErrorOccurred = 0;
    SetRaiseErrorHook(m_SavedHook);
  }

  // Loads the file; with `start` also builds the event lists and makes an empty room current.
  bool Load(kvb::GameBuilder& b, bool start = true) {
    const std::vector<uint8_t> image = b.Build();
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    memcpy(block, image.data(), image.size());
    WAD_SetFile(block, image.size());
    if (!WAD_PrePass(g_pGameFile, g_GameFileSize) || !LoadGameData()) return false;
    if (start) {
      Object_BuildEventLists();
      Room_StartEmpty(0);
    }
    return true;
  }

  // Code that shows a text.
  static std::string Show(const std::string& text) {
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit\n";
  }
  // Code that calls the test's hook with self.
  static std::string CallHook() { return "call.i test_call 0\npopz.v\nexit\n"; }

  static kvb::ObjectRecord Object(const std::string& name, int32_t parent = -1) {
    kvb::ObjectRecord o;
    o.name = name;
    o.parent = parent;
    return o;
  }
  // An event of the object whose code shows "<object> <what>".
  static void AddShowEvent(kvb::GameBuilder& b, kvb::ObjectRecord& o, int32_t type, int32_t number,
                           const std::string& what) {
    const int code = b.AddCode("kvl_Object_" + o.name + "_" + std::to_string(type) + "_" + std::to_string(number),
                               Show(o.name + " " + what));
    o.events.push_back({type, number, code});
  }

  static CInstance* Create(int32_t object, float x = 0, float y = 0) {
    return Instance_CreateDepth(object, 0, nullptr, nullptr, x, y);
  }


 public:
  static std::vector<std::string>& Shown() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::vector<std::string>& Errors() {
    static std::vector<std::string> errors;
    return errors;
  }
  static std::function<void(CInstance* self)>& Hook() {
    static std::function<void(CInstance*)> hook;
    return hook;
  }

 protected:
 private:
  static void ShowDebugMessage(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc > 0 && RValue_Kind(&args[0]) == VALUE_STRING) Shown().push_back(args[0].pRefString->m_Text);
    result.kind = VALUE_UNDEFINED;
  }
  static void TestCall(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    if (Hook()) Hook()(self);
    result.kind = VALUE_UNDEFINED;
  }

  RaiseErrorHook m_SavedHook = nullptr;
  RegisterRoutine m_SavedMisc = nullptr;
};
