// Games that make garbage at a steady rate, for the collector's keeping pace: one room with one
// controller instance whose Step event does the churn.
// - "instances": every frame the instances of the frame before are destroyed and `count` new ones
//   are made; their object has Destroy and Clean Up events.
// - "values": every frame `count` rounds of a list, a map, a buffer, a string, an array and a
//   struct holding them, all dropped by the end of the round, and `count / 64 + 1` surfaces made
//   and freed.
// With `collectEveryFrame` the Step event ends with gc_collect().
#pragma once
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"

namespace churn_games {

// The assembly of a built-in call whose arguments are the given pushes (each leaving one value),
// written first argument first.
inline std::string Call(const std::string& fn, const std::vector<std::string>& args) {
  std::string code;
  for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it + "\n";
  return code + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}
inline std::string Int(long long n) { return "push.i " + std::to_string(n) + "\nconv.i.v"; }
inline std::string Text(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v"; }
inline std::string Local(const std::string& name) { return "pushloc.v " + name; }

// `body` run `count` times, counting in local i.
inline std::string Loop(int count, const std::string& body) {
  return "push.i 0\nconv.i.v\npop.v.v local.i\n"
         "loop:\n"
         "pushloc.v i\npush.i " + std::to_string(count) + "\ncmp.i.v lt\nbf done\n" + body +
         "pushloc.v i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
         "b loop\n"
         "done:\n";
}

inline std::string InstancesStep(int count) {
  // The object index of the churned instances is 1.
  return Call("instance_destroy", {Int(1)}) + "popz.v\n" +
         Loop(count, Call("instance_create_depth", {Int(0), Int(0), Int(0), Int(1)}) + "popz.v\n");
}

inline std::string ValuesStep(int count) {
  const std::string round =
      Call("ds_list_create", {}) + "pop.v.v local.l\n" +
      Call("ds_map_create", {}) + "pop.v.v local.m\n" +
      Call("buffer_create", {Int(256), Int(1), Int(1)}) + "pop.v.v local.b\n" +
      Call("string_repeat", {Text("churn"), Int(8)}) + "pop.v.v local.s\n" +
      Call("array_create", {Int(16), Int(0)}) + "pop.v.v local.a\n" +
      Call("@@NewKVLObject@@", {}) + "pop.v.v local.st\n" +
      Call("variable_struct_set", {Local("st"), Text("a"), Local("a")}) + "popz.v\n" +
      Call("variable_struct_set", {Local("st"), Text("s"), Local("s")}) + "popz.v\n" +
      Call("ds_list_add", {Local("l"), Local("st"), Local("a")}) + "popz.v\n" +
      Call("ds_map_add", {Local("m"), Text("st"), Local("st")}) + "popz.v\n" +
      Call("buffer_write", {Local("b"), Int(5), Local("i")}) + "popz.v\n" +
      Call("ds_list_destroy", {Local("l")}) + "popz.v\n" +
      Call("ds_map_destroy", {Local("m")}) + "popz.v\n" +
      Call("buffer_delete", {Local("b")}) + "popz.v\n";
  std::string surfaces;
  for (int k = 0; k < count / 64 + 1; ++k)
    surfaces += Call("surface_create", {Int(64), Int(64)}) + "call.i surface_free 1\npopz.v\n";
  return Loop(count, round) + surfaces;
}

// The game; `kind` is "instances" or "values".
inline kvb::GameBuilder Build(const std::string& kind, int count, bool collectEveryFrame) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Churn";
  std::string step = ".locals 8\n" + (kind == "instances" ? InstancesStep(count) : ValuesStep(count));
  if (collectEveryFrame) step += Call("gc_collect", {}) + "popz.v\n";
  step += "exit\n";
  kvb::ObjectRecord controller, churned;
  controller.name = "obj_churn";
  controller.events = {{3, 0, b.AddCode("kvl_Object_obj_churn_Step_0", step)}};
  churned.name = "obj_churned";
  const int counted = b.AddCode("kvl_Object_obj_churned_Event", "push.i 1\nconv.i.v\npop.v.v self.hits\nexit\n");
  churned.events = {{1, 0, counted}, {12, 0, counted}};  // Destroy, Clean Up
  b.objects = {controller, churned};
  kvb::RoomInstance placed;
  placed.id = 100001;
  kvb::RoomRecord room;
  room.name = "rm_churn";
  room.speed = 60;
  room.instances = {placed};
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100001;
  b.header.fps = 60;
  return b;
}

}  // namespace churn_games
