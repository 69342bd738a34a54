// A builder-made game with rooms, loaded as the runner loads it: the instance world's built-ins
// (show_debug_message records, test_call runs the test's hook) plus helpers for room records and
// event code that reports what ran.
#pragma once
#include "instance/InstanceFixture.h"
#include "kvb/Rooms.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "room/Room_Instances.h"
#include "room/Room_Main.h"
#include "runner/Run_Main.h"
#include "runner/Run_Room.h"
#include "vm/VM_Exception.h"

class RoomWorld : public InstanceWorld {
 protected:
  // UI layers a test left travelling between rooms, and the layer target room, do not reach the
  // next test.
  void TearDown() override {
    InstanceWorld::TearDown();
    CLayerManager::ResetForTests();
  }

  // Code that shows a text and then calls the test's hook with self.
  static std::string ShowAndHook(const std::string& text) {
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\ncall.i test_call 0\npopz.v\nexit\n";
  }
  static void AddEvent(kvb::GameBuilder& b, kvb::ObjectRecord& o, int32_t type, int32_t number,
                       const std::string& what) {
    const int code = b.AddCode("kvl_Object_" + o.name + "_" + std::to_string(type) + "_" + std::to_string(number),
                               ShowAndHook(o.name + " " + what));
    o.events.push_back({type, number, code});
  }
  static kvb::RoomInstance Placed(int32_t object, int32_t id, int32_t x = 0, int32_t y = 0) {
    kvb::RoomInstance i;
    i.object = object;
    i.id = id;
    i.x = x;
    i.y = y;
    return i;
  }
  static kvb::RoomRecord Room(const std::string& name, std::vector<kvb::RoomInstance> instances = {}) {
    kvb::RoomRecord r;
    r.name = name;
    r.instances = std::move(instances);
    return r;
  }
  // Room creation code that shows a text.
  static int RoomCode(kvb::GameBuilder& b, const std::string& text) {
    return b.AddCode("kvl_Room_" + text, ShowAndHook(text));
  }

  // Lines shown since the last call.
  static std::vector<std::string> Take() {
    std::vector<std::string> lines;
    lines.swap(Shown());
    return lines;
  }
  // The message of the runtime error that f raises (its script exception), or "" when none.
  template <class F>
  static std::string RaisedBy(F f) {
    try {
      f();
    } catch (const QZKVLException& e) {
      const RValue* text = e.m_Value.pObj ? e.m_Value.pObj->FindMember("message") : nullptr;
      return text && RValue_Kind(text) == VALUE_STRING ? text->pRefString->m_Text : "?";
    }
    return "";
  }
  static int32_t CountActive() {
    int32_t n = 0;
    for (CInstance* i = Run_Room ? Run_Room->m_pActiveFirst : nullptr; i; i = i->m_pNext) ++n;
    return n;
  }
};
