// The vector-sprite settings built-ins store clamped levels and reach the cache's settings.
#include <gtest/gtest.h>

#include "assets/Function_Resource.h"
#include "assets/VectorCache.h"
#include "support/BuiltinCall.h"

namespace {

// Calls built-ins by name, as a script would, and checks that what the setters store comes back
// from the getters. Call widens integer results to double so that one comparison serves every
// getter, and gives -999 when the call fails, a value no test expects.
double Call(const char* name, std::vector<RValue> args) {
  RValue r;
  if (!CallBuiltin(name, args, r)) return -999;
  return RValue_Kind(&r) == VALUE_INT32 ? r.v32 : RValue_Kind(&r) == VALUE_INT64 ? double(r.v64) : r.val;
}
RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }

TEST(VectorBuiltins, LevelsClampAndCacheSettingsStore) {
  int32_t index;
  // Registers the built-ins only if they are not yet known, since the function table is shared by
  // the whole process.
  if (!Function_Find("draw_set_swf_aa_level", &index)) RegisterFunctions_Vector();
  VectorCache_Reset();
  Call("draw_set_swf_aa_level", {Num(-2)});
  EXPECT_EQ(Call("draw_get_swf_aa_level", {}), 0);
  Call("draw_set_svg_aa_level", {Num(5)});
  EXPECT_EQ(Call("draw_get_svg_aa_level", {}), 1);
  Call("draw_enable_svg_aa", {Num(1)});
  EXPECT_TRUE(g_SVGFringeEnabled);
  EXPECT_EQ(Call("vector_sprite_cache_get_limit", {}), 33554432);
  Call("vector_sprite_cache_limit", {Num(-4)});
  EXPECT_EQ(Call("vector_sprite_cache_get_limit", {}), 0);
  Call("vector_sprite_cache_prune_fraction", {Num(3)});
  EXPECT_EQ(Call("vector_sprite_cache_get_prune_fraction", {}), 1);
  Call("vector_sprite_cache_prune_age", {Num(90)});
  EXPECT_EQ(Call("vector_sprite_cache_get_prune_age", {}), 90);
  EXPECT_EQ(Call("vector_sprite_cache_get_used", {}), 0);
  // An empty cache answers -1, because 0 is a real age.
  EXPECT_EQ(Call("vector_sprite_cache_get_oldest_entry_age", {}), -1);
  VectorCache_Reset();
  // These globals outlive the test, so they are put back.
  g_SVGFringeEnabled = false;
  g_SWFFringeLevel = g_SVGFringeLevel = 1;
}

}  // namespace
