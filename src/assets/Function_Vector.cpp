// The vector-sprite settings built-ins: the anti-aliasing fringe switches and levels, and the
// tessellation cache's limit, prune settings and counts.
#include <algorithm>

#include "assets/Function_Resource.h"
#include "assets/VectorCache.h"
#include "builtins/BuiltinResult.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"

namespace {

// Lets scripts switch and tune the SWF and SVG anti-aliasing fringe and the vector-sprite
// tessellation cache. The fringe handlers are templates on the address of a global, so one body
// serves both formats. Setters read their value from args[0] and write a global, except the cache
// limit, which goes through VectorCache_SetLimit; getters write a global or a cache statistic into
// the result. RegisterFunctions_Vector ties each handler to its script name.
template <bool* Flag>
void F_EnableAA(RValue&, CInstance*, CInstance*, int, RValue* args) {
  *Flag = QZGB(args, 0);
}
// Saturates instead of rejecting: 1.5 is stored as 1 and -0.2 as 0, so scripts can read back a
// different level than they passed.
template <float* Level>
void F_SetAALevel(RValue&, CInstance*, CInstance*, int, RValue* args) {
  *Level = std::clamp(QZGF(args, 0), 0.0f, 1.0f);
}
template <float* Level>
void F_GetAALevel(RValue& result, CInstance*, CInstance*, int, RValue*) {
  builtins::Real(result, *Level);
}

void F_CacheLimit(RValue&, CInstance*, CInstance*, int, RValue* args) { VectorCache_SetLimit(QZGI64(args, 0)); }
// Held to 0..1 in the same way as the fringe levels, so a fraction of 2 becomes 1.
void F_CachePruneFraction(RValue&, CInstance*, CInstance*, int, RValue* args) {
  g_VectorCachePruneFraction = std::clamp(QZGF(args, 0), 0.0f, 1.0f);
}
void F_CachePruneAge(RValue&, CInstance*, CInstance*, int, RValue* args) { g_VectorCachePruneAge = QZGI64(args, 0); }

void Int32(RValue& result, int64_t v) { result = {{.v32 = int32_t(v)}, 0, VALUE_INT32}; }
void F_CacheGetLimit(RValue& r, CInstance*, CInstance*, int, RValue*) { Int32(r, g_VectorCacheLimit); }
void F_CacheGetPruneAge(RValue& r, CInstance*, CInstance*, int, RValue*) { Int32(r, g_VectorCachePruneAge); }
void F_CacheGetUsed(RValue& r, CInstance*, CInstance*, int, RValue*) { Int32(r, VectorCache_GetStats().used); }
void F_CacheGetMaxUsed(RValue& r, CInstance*, CInstance*, int, RValue*) { Int32(r, VectorCache_GetStats().maxUsed); }
void F_CacheGetPruneFraction(RValue& r, CInstance*, CInstance*, int, RValue*) {
  builtins::Real(r, g_VectorCachePruneFraction);
}
// Returned as a 64-bit value, unlike the limit, prune age and use counts, which go through Int32.
void F_CacheGetOldestEntryAge(RValue& r, CInstance*, CInstance*, int, RValue*) {
  r = {{.v64 = VectorCache_GetOldestEntryAge()}, 0, VALUE_INT64};
}

}  // namespace

// The last argument is 1 for the handlers that read args[0] and 0 for those that ignore args; keep
// it in step when a handler changes.
void RegisterFunctions_Vector() {
  Function_Add("draw_enable_swf_aa", F_EnableAA<&g_SWFFringeEnabled>, 1);
  Function_Add("draw_set_swf_aa_level", F_SetAALevel<&g_SWFFringeLevel>, 1);
  Function_Add("draw_get_swf_aa_level", F_GetAALevel<&g_SWFFringeLevel>, 0);
  Function_Add("draw_enable_svg_aa", F_EnableAA<&g_SVGFringeEnabled>, 1);
  Function_Add("draw_set_svg_aa_level", F_SetAALevel<&g_SVGFringeLevel>, 1);
  Function_Add("draw_get_svg_aa_level", F_GetAALevel<&g_SVGFringeLevel>, 0);
  Function_Add("vector_sprite_cache_limit", F_CacheLimit, 1);
  Function_Add("vector_sprite_cache_prune_fraction", F_CachePruneFraction, 1);
  Function_Add("vector_sprite_cache_prune_age", F_CachePruneAge, 1);
  Function_Add("vector_sprite_cache_get_limit", F_CacheGetLimit, 0);
  Function_Add("vector_sprite_cache_get_prune_fraction", F_CacheGetPruneFraction, 0);
  Function_Add("vector_sprite_cache_get_prune_age", F_CacheGetPruneAge, 0);
  Function_Add("vector_sprite_cache_get_used", F_CacheGetUsed, 0);
  Function_Add("vector_sprite_cache_get_max_used", F_CacheGetMaxUsed, 0);
  Function_Add("vector_sprite_cache_get_oldest_entry_age", F_CacheGetOldestEntryAge, 0);
}
