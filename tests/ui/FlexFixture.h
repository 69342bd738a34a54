// Flex panel tests' world: the misc built-ins (which register the flexpanel ones first), nodes by
// handle, structs built member by member, and the node table forgotten after every test.
#pragma once
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "MiscFixture.h"
#include "ui/FlexPanel.h"

class Flex : public Misc {
 public:
  void TearDown() override {
    FlexPanel_FreeAll();
    Misc::TearDown();
  }
  // A new node's handle.
  RValue NewNode(std::vector<RValue> args = {}) { return Call("flexpanel_create_node", std::move(args)); }
  static YGNodeRef NodeOf(const RValue& handle) { return FlexPanel_NodeAt(ReferenceHandle_Index(handle.v64)); }
  // A struct with the members in order.
  RValue StructOf(std::vector<std::pair<const char*, RValue>> members) {
    RValue s = Keep(NewStruct());
    for (auto& [name, v] : members) SetMember(s.pObj, name, v);
    return s;
  }
  RValue ArrayOf(std::vector<RValue> items) {
    RValue a = Undefined();
    int32_t i = 0;
    for (RValue& item : items) RValue_SetIndexed(&a, &item, nullptr, i++);
    if (!i) a = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
    return Keep(a);
  }
  // The struct form's text (JSON-like, members in map order).
  static std::string MemberText(CObjectBase* o, const char* name) {
    const RValue* v = Member(o, name);
    return v ? Text(*v) : "<none>";
  }
  static bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
};
