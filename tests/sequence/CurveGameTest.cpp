// A builder-made game run by the runner executable: its global script builds a curve from
// channels and points, evaluates it and a curve from the data file, builds a sequence from a new
// track, keyframe and payload, and reads names, parameter numbers and the sequence's objects back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using game_script::N;
using game_script::T;
using game_script::V;

TEST(CurveGame, AScriptBuildsCurvesAndSequences) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "CurveGame";
  b.curves = {kvb::CurveRecord{.name = "curve_ease", .channels = {{.name = "x", .points = {{0, 0}, {1, 1}}}}}};

  game_script::Script s;
  // A curve made by the script: one channel through (0, 0) and (1, 10).
  s.Set("curve", "animcurve_create", {});
  s.Set("channel", "animcurve_channel_new", {});
  s.Set("p0", "animcurve_point_new", {});
  s.Set("p1", "animcurve_point_new", {});
  s.Do("variable_struct_set", {V("p1"), T("posx"), N(1)});
  s.Do("variable_struct_set", {V("p1"), T("value"), N(10)});
  s.Set("points", "array_create", {N(2), V("p0")});
  s.Do("array_set", {V("points"), N(1), V("p1")});
  s.Do("variable_struct_set", {V("channel"), T("points"), V("points")});
  s.Do("variable_struct_set", {V("channel"), T("name"), T("x")});
  s.Set("channels", "array_create", {N(1), V("channel")});
  s.Do("variable_struct_set", {V("curve"), T("channels"), V("channels")});
  s.ShowReal("animcurve_channel_evaluate", {V("channel"), N(0.25)}, 2);
  s.Show("animcurve_get_channel_index", {V("curve"), T("x")});
  s.Show("variable_struct_get", {V("channel"), T("name")});
  // The data file's curve.
  s.Set("ease", "animcurve_get_channel", {N(0), T("x")});
  s.ShowReal("animcurve_channel_evaluate", {V("ease"), N(0.5)}, 2);
  s.Show("animcurve_exists", {V("curve")});
  // A sequence with one real track holding one keyframe.
  s.Set("seq", "sequence_create", {});
  s.Set("track", "sequence_track_new", {N(3)});
  s.Set("key", "sequence_keyframe_new", {N(3)});
  s.Set("data", "sequence_keyframedata_new", {N(3)});
  s.Do("variable_struct_set", {V("data"), T("value"), N(7)});
  s.Set("payloads", "array_create", {N(1), V("data")});
  s.Do("variable_struct_set", {V("key"), T("channels"), V("payloads")});
  s.Set("keys", "array_create", {N(1), V("key")});
  s.Do("variable_struct_set", {V("track"), T("keyframes"), V("keys")});
  s.Do("variable_struct_set", {V("track"), T("name"), T("Position")});
  s.Set("tracks", "array_create", {N(1), V("track")});
  s.Do("variable_struct_set", {V("seq"), T("tracks"), V("tracks")});
  s.Do("variable_struct_set", {V("seq"), T("name"), T("made")});
  s.Set("found", "sequence_get", {T("made")});
  s.Set("listed", "variable_struct_get", {V("found"), T("tracks")});
  s.Set("first", "array_get", {V("listed"), N(0)});
  s.Show("variable_struct_get", {V("first"), T("name")});
  s.Show("variable_struct_get", {V("first"), T("subType")});
  s.Set("firstKeys", "variable_struct_get", {V("first"), T("keyframes")});
  s.Set("firstKey", "array_get", {V("firstKeys"), N(0)});
  s.Set("firstData", "variable_struct_get", {V("firstKey"), T("channels")});
  s.Set("payload", "array_get", {V("firstData"), N(0)});
  s.Show("variable_struct_get", {V("payload"), T("value")});
  s.Set("objects", "sequence_get_objects", {V("seq")});
  s.Show("array_length", {V("objects")});
  b.AddGlobalScript(b.AddCode("kvl_globalscript_curves", s.Code()));

  TempFolder data;
  const game_script::GameRun run = game_script::RunBuilder(b, data);
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_EQ(run.shown, (std::vector<std::string>{"2.50", "0", "x", "0.50", "1", "Position", "14", "7", "0"}))
      << run.output;
  EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
}

}  // namespace
