// The gpu_* built-ins: scripts request blend, depth, stencil, cull, fog, alpha-test, colour-mask
// and sampler states from the render-state manager, which sends them to GL when the batcher next
// draws; the getters read back what was requested. Only the scissor is applied at once.
#include "graphics/Function_GPU.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "builtins/Function_Matrix.h"
#include "debug/Debug_Events.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Lights.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/TextureLookup.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

// Pairs the script's key for a render state with the state's number, for gpu_get_state and
// gpu_set_state. The last field marks states stored as the bits of a float, here only the two fog
// distances. Keys are compared whole, so unlike the sampler keys their order does not affect
// matching. The array size is written out, so a new row needs it raised too.
const GPUStateKey g_GPURenderStateKeys[26] = {
    {"blendenable", RS_ALPHABLENDENABLE, false}, {"ztestenable", RS_ZENABLE, false},
    {"zfunc", RS_ZFUNC, false}, {"zwriteenable", RS_ZWRITEENABLE, false},
    {"fogenable", RS_FOGENABLE, false}, {"fogcolor", RS_FOGCOLOR, false},
    {"fogstart", RS_FOGSTART, true}, {"fogend", RS_FOGEND, true},
    {"cullmode", RS_CULLMODE, false}, {"srcblend", RS_SRCBLEND, false},
    {"destblend", RS_DESTBLEND, false}, {"srcblendalpha", RS_SRCBLENDALPHA, false},
    {"destblendalpha", RS_DESTBLENDALPHA, false}, {"sepalphaenable", RS_SEPARATEALPHABLENDENABLE, false},
    {"colorwriteenable", RS_COLORWRITEENABLE, false}, {"alphatestenable", RS_ALPHATESTENABLE, false},
    {"alphatestref", RS_ALPHAREF, false}, {"alphatestfunc", RS_ALPHAFUNC, false},
    {"stencilenable", RS_STENCILENABLE, false}, {"stencilfunc", RS_STENCILFUNC, false},
    {"stencilref", RS_STENCILREF, false}, {"stencilreadmask", RS_STENCILMASK, false},
    {"stencilwritemask", RS_STENCILWRITEMASK, false}, {"stencilfail", RS_STENCILFAIL, false},
    {"stencilzfail", RS_STENCILZFAIL, false}, {"stencilpass", RS_STENCILPASS, false},
};

// Order matters to gpu_set_state: the first key that prefixes an entry's key wins.
const GPUStateKey g_GPUSamplerStateKeys[10] = {
    {"magfilter", SS_MAGFILTER, false}, {"minfilter", SS_MINFILTER, false}, {"mipfilter", SS_MIPFILTER, false},
    {"addressu", SS_ADDRESSU, false},   {"addressv", SS_ADDRESSV, false},   {"mipmip", SS_MINMIP, true},
    {"maxmip", SS_MAXMIP, true},        {"mipbias", SS_MIPBIAS, true},      {"maxaniso", SS_MAXANISO, false},
    {"mipenable", SS_MIPENABLE, false},
};

namespace {

RenderStateManager& States() { return g_RenderStateManager; }

// Overwrites the result with a plain number. Routines call it first with a preset, so that an
// early return still leaves a defined value for the script.
void Real(RValue& result, double d) { result = {{.val = d}, 0, VALUE_REAL}; }
// States are kept as signed 32-bit numbers, but scripts see them unsigned: a stored -1, a mask
// with all bits set, reads as 4294967295.
double Unsigned(int32_t v) { return double(uint32_t(v)); }
// Reads the stored bits back as a float without converting the number: 0x3F800000 gives 1.0, not
// 1065353216.
double FloatBits(int32_t v) { return double(RenderState_ToFloat(v)); }
// A requested state as gpu_get_state and the getters give it.
double StateValue(int32_t v, bool isFloat) { return isFloat ? FloatBits(v) : Unsigned(v); }

// One unsigned comparison covers both ends: stage -1 turns into 4294967295 and fails just as a
// stage that is too large does.
bool InStageRange(int32_t stage) { return uint32_t(stage) < uint32_t(kSamplerStages); }

// Compare functions and stencil operations are numbered 1..8.
bool InOneToEight(int32_t v) { return v >= 1 && v <= 8; }

// ---- Plain render-state setters: one argument, one state ----

enum Reader : uint8_t { READ_BOOL, READ_INT };
// Chooses the check F_SetRender makes on the value before requesting it. RANGE_ANY lets the number
// through unchecked.
enum Range : uint8_t { RANGE_ANY, RANGE_CMPFUNC, RANGE_STENCILOP };

// Everything that differs between two plain setters, so that one template can serve them all. The
// reader matters for what is stored: READ_BOOL reduces the argument to 0 or 1, while READ_INT
// keeps a 2 as 2.
struct RenderSetter {
  const char* name;
  int32_t state;
  Reader reader;
  Range range;
  const char* countMessage;
};

// A row's position is the template argument of its routine, and RoutineOf pairs the two by the
// same index, so rows may be reordered freely. A new row also needs its name in kGPURegistrations,
// or scripts will not find it.
constexpr RenderSetter kRenderSetters[] = {
    {"gpu_set_stencil_enable", RS_STENCILENABLE, READ_BOOL, RANGE_ANY,
     "gpu_set_stencil_enable() - should be passed a single parameter"},
    {"gpu_set_stencil_func", RS_STENCILFUNC, READ_INT, RANGE_CMPFUNC,
     "gpu_set_stencil_func() - should be given a single parameter"},
    {"gpu_set_stencil_ref", RS_STENCILREF, READ_INT, RANGE_ANY,
     "gpu_set_stencil_ref() - should be given a single parameter"},
    {"gpu_set_stencil_read_mask", RS_STENCILMASK, READ_INT, RANGE_ANY,
     "gpu_set_stencil_read_mask() - should be given a single parameter"},
    {"gpu_set_stencil_write_mask", RS_STENCILWRITEMASK, READ_INT, RANGE_ANY,
     "gpu_set_stencil_write_mask() - should be given a single parameter"},
    {"gpu_set_stencil_fail", RS_STENCILFAIL, READ_INT, RANGE_STENCILOP,
     "gpu_set_stencil_fail() - should be passed a single parameter"},
    {"gpu_set_stencil_depth_fail", RS_STENCILZFAIL, READ_INT, RANGE_STENCILOP,
     "gpu_set_stencil_depth_fail() - should be passed a single parameter"},
    {"gpu_set_stencil_pass", RS_STENCILPASS, READ_INT, RANGE_STENCILOP,
     "gpu_set_stencil_pass() - should be passed a single parameter"},
    {"gpu_set_blendenable", RS_ALPHABLENDENABLE, READ_INT, RANGE_ANY,
     "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_set_ztestenable", RS_ZENABLE, READ_INT, RANGE_ANY,
     "gpu_set_ztestenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_set_zfunc", RS_ZFUNC, READ_INT, RANGE_ANY, "gpu_set_zfunc() - should be passed a single parameter"},
    {"gpu_set_zwriteenable", RS_ZWRITEENABLE, READ_BOOL, RANGE_ANY,
     "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_set_cullmode", RS_CULLMODE, READ_INT, RANGE_ANY, "gpu_set_cullmode() - should be passed a single parameter"},
    {"gpu_set_alphatestenable", RS_ALPHATESTENABLE, READ_BOOL, RANGE_ANY,
     "gpu_set_alphatestenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_set_alphatestref", RS_ALPHAREF, READ_INT, RANGE_ANY,
     "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
};

// One routine is stamped out for each row. The routine signature has no place for extra data, so
// the row has to be part of the function itself.
template <size_t Row>
void F_SetRender(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  constexpr const RenderSetter& r = kRenderSetters[Row];
  // The setter returns -1 whether it succeeds or is refused, so the number tells a script nothing
  // about the outcome.
  Real(result, -1);
  if (argc != 1) return RaiseError_Message(r.countMessage);
  // The value is read and checked before anything is requested, so a refused call leaves the state
  // as it was. For the compare functions and stencil operations 0 and 9 are refused, 1 and 8 pass.
  const int32_t value = r.reader == READ_BOOL ? int32_t(QZGB(args, 0)) : QZGI32(args, 0);
  if (r.range == RANGE_CMPFUNC && !InOneToEight(value))
    return RaiseError_Message("Invalid argument cmp_func - should be one of the cmpfunc_* constants");
  if (r.range == RANGE_STENCILOP && !InOneToEight(value))
    return RaiseError_Message("Invalid argument stencil_op - should be one of the stencilop_* constants");
  States().SetRenderState(r.state, value);
}

// ---- Plain render-state getters ----

struct RenderGetter {
  const char* name;
  int32_t state;
  bool boolean;  // 1 or 0; else the value read unsigned
  const char* countMessage;
};

// The four blend factors can be read one at a time here but have no plain setter. They are written
// together by the gpu_set_blendmode family further down.
constexpr RenderGetter kRenderGetters[] = {
    {"gpu_get_stencil_enable", RS_STENCILENABLE, true, "gpu_get_stencil_enable() - shouldn't take any arguments"},
    {"gpu_get_stencil_func", RS_STENCILFUNC, false, "gpu_get_stencil_func() - shouldn't take any arguments"},
    {"gpu_get_stencil_ref", RS_STENCILREF, false, "gpu_get_stencil_ref() - shouldn't take any arguments"},
    {"gpu_get_stencil_read_mask", RS_STENCILMASK, false, "gpu_get_stencil_read_mask() - shouldn't take any arguments"},
    {"gpu_get_stencil_write_mask", RS_STENCILWRITEMASK, false,
     "gpu_get_stencil_write_mask() - shouldn't take any arguments"},
    {"gpu_get_stencil_fail", RS_STENCILFAIL, false, "gpu_get_stencil_fail() - shouldn't take any arguments"},
    {"gpu_get_stencil_depth_fail", RS_STENCILZFAIL, false,
     "gpu_get_stencil_depth_fail() - shouldn't take any arguments"},
    {"gpu_get_stencil_pass", RS_STENCILPASS, false, "gpu_get_stencil_pass() - shouldn't take any arguments"},
    {"gpu_get_blendenable", RS_ALPHABLENDENABLE, true, "gpu_get_blendenable() - shouldn't take any arguments"},
    {"gpu_get_ztestenable", RS_ZENABLE, true, "gpu_get_ztestenable() - shouldn't take any arguments"},
    {"gpu_get_zfunc", RS_ZFUNC, false, "gpu_get_zfunc() - shouldn't take any arguments"},
    {"gpu_get_zwriteenable", RS_ZWRITEENABLE, true, "gpu_get_zwriteenable() - shouldn't take any arguments"},
    {"gpu_get_cullmode", RS_CULLMODE, false, "gpu_get_cullmode() - shouldn't take any arguments"},
    {"gpu_get_alphatestenable", RS_ALPHATESTENABLE, true, "gpu_get_alphatestenable() - shouldn't take any arguments"},
    {"gpu_get_alphatestref", RS_ALPHAREF, false, "gpu_get_alphatestref() - shouldn't take any arguments"},
    {"gpu_get_blendmode_src", RS_SRCBLEND, false, "gpu_get_blendmode_src() - shouldn't take any arguments"},
    {"gpu_get_blendmode_dest", RS_DESTBLEND, false, "gpu_get_blendmode_dest() - shouldn't take any arguments"},
    {"gpu_get_blendmode_srcalpha", RS_SRCBLENDALPHA, false,
     "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"},
    {"gpu_get_blendmode_destalpha", RS_DESTBLENDALPHA, false,
     "gpu_get_blendmode_destalpha() - shouldn't take any arguments"},
};

// The getter answers with the requested state, which can be ahead of what GL has been told until
// the batcher next draws.
template <size_t Row>
void F_GetRender(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  constexpr const RenderGetter& r = kRenderGetters[Row];
  // A call with arguments raises the error and leaves this 0 as its result.
  Real(result, 0);
  if (argc != 0) return RaiseError_Message(r.countMessage);
  const int32_t v = States().GetRenderState(r.state);
  // Boolean states are folded to 1 or 0, because some of their setters store the number as given:
  // a blendenable of 2 reads as 1. Others keep their full value, so a stencil mask of -1 reads as
  // 4294967295.
  Real(result, r.boolean ? (v != 0 ? 1 : 0) : Unsigned(v));
}

// ---- Sampler states: each for all stages, and an _ext form for one stage ----

// How a script value becomes a sampler state and back.
enum SamplerValue : uint8_t {
  SV_LINEAR,   // a boolean: 1 (linear) when true, 0 (point) when false; reads 1 when the state is 1
  SV_REPEAT,   // a boolean: 0 (wrap) when true, 1 (clamp) when false; reads 1 when the state is 0
  SV_INT,      // the number; reads unsigned
  SV_FLOAT,    // the bits of a single-precision float
};

// One row describes four routines: set and get for all stages, and the _ext pair for a single
// stage. An alias is a second script name for the same routine and does not get a routine of its
// own.
struct SamplerRow {
  const char* setName;
  const char* setAlias;  // or null
  const char* setExtName;
  const char* setExtAlias;
  const char* getName;
  const char* getAlias;
  const char* getExtName;
  const char* getExtAlias;
  int32_t state;
  // The getters read only the first state. The setters keep the two equal, but gpu_set_state can
  // give them different values, and then only the first one is reported.
  int32_t secondState;  // also written by the setters, or -1
  SamplerValue value;
  bool aniso;  // the setters take 1..16 only
  const char* setCount;
  const char* setExtCount;
  // The result when a getter is called with the wrong number of arguments or a stage out of range:
  // 0 for the filter and repeat rows, -1 for the others.
  double getPreset;
  const char* getCount;
  const char* getExtCount;
};

// Filtering covers the magnify and minify states together, and repeating covers both the U and V
// directions, so one script call cannot leave the pair uneven. The other rows drive a single state
// each. As with the setter table, a row's index selects its routines, and its names must also be
// registered below.
constexpr SamplerRow kSamplerRows[] = {
    {"gpu_set_texfilter", "gpu_set_tex_filter", "gpu_set_texfilter_ext", "gpu_set_tex_filter_ext",
     "gpu_get_texfilter", "gpu_get_tex_filter", "gpu_get_texfilter_ext", "gpu_get_tex_filter_ext", SS_MAGFILTER,
     SS_MINFILTER, SV_LINEAR, false, "gpu_set_texfilter() - should be passed a single parameter",
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)", 0,
     "gpu_get_texfilter() - shouldn't take any arguments",
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {"gpu_set_texrepeat", "gpu_set_tex_repeat", "gpu_set_texrepeat_ext", "gpu_set_tex_repeat_ext",
     "gpu_get_texrepeat", "gpu_get_tex_repeat", "gpu_get_texrepeat_ext", "gpu_get_tex_repeat_ext", SS_ADDRESSU,
     SS_ADDRESSV, SV_REPEAT, false, "gpu_set_texrepeat() - should be passed a single parameter",
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)", 0,
     "gpu_get_texrepeat() - shouldn't take any arguments",
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {"gpu_set_tex_mip_filter", nullptr, "gpu_set_tex_mip_filter_ext", nullptr, "gpu_get_tex_mip_filter", nullptr,
     "gpu_get_tex_mip_filter_ext", nullptr, SS_MIPFILTER, -1, SV_INT, false,
     "gpu_set_texmipfilter() - should be passed a single parameter",
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)", -1,
     "gpu_get_texmipfilter() - shouldn't take any arguments",
     "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_set_tex_mip_bias", nullptr, "gpu_set_tex_mip_bias_ext", nullptr, "gpu_get_tex_mip_bias", nullptr,
     "gpu_get_tex_mip_bias_ext", nullptr, SS_MIPBIAS, -1, SV_FLOAT, false,
     "gpu_set_texmipbias() - should be passed a single parameter",
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)", -1,
     "gpu_get_texmipbias() - shouldn't take any parameters",
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_set_tex_min_mip", nullptr, "gpu_set_tex_min_mip_ext", nullptr, "gpu_get_tex_min_mip", nullptr,
     "gpu_get_tex_min_mip_ext", nullptr, SS_MINMIP, -1, SV_FLOAT, false,
     "gpu_set_texminmip() - should be passed a single parameter",
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)", -1,
     "gpu_get_texminmip() - shouldn't take any parameters",
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_set_tex_max_mip", nullptr, "gpu_set_tex_max_mip_ext", nullptr, "gpu_get_tex_max_mip", nullptr,
     "gpu_get_tex_max_mip_ext", nullptr, SS_MAXMIP, -1, SV_FLOAT, false,
     "gpu_set_texmaxmip() - should be passed a single parameter",
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)", -1,
     "gpu_get_texmaxmip() - shouldn't take any parameters", "gpu_get_texmaxmip_ext() - should take stage index"},
    {"gpu_set_tex_max_aniso", nullptr, "gpu_set_tex_max_aniso_ext", nullptr, "gpu_get_tex_max_aniso", nullptr,
     "gpu_get_tex_max_aniso_ext", nullptr, SS_MAXANISO, -1, SV_INT, true,
     "gpu_set_texmaxaniso() - should be passed a single parameter",
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)", -1,
     "gpu_get_texmaxaniso() - shouldn't take any parameters", "gpu_get_texmaxaniso_ext() - should take stage index"},
    {"gpu_set_tex_mip_enable", nullptr, "gpu_set_tex_mip_enable_ext", nullptr, "gpu_get_tex_mip_enable", nullptr,
     "gpu_get_tex_mip_enable_ext", nullptr, SS_MIPENABLE, -1, SV_INT, false,
     "gpu_set_texmipenable() - should be passed a single parameter",
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)", -1,
     "gpu_get_texmipenable() - shouldn't take any parameters", "gpu_get_texmipenable_ext() - should take stage index"},
};

// Turns the script's argument into the number the state manager stores. Repeat is inverted, since
// wrapping is state 0: true stores 0 and false stores 1. A float is stored by its bits, so a mip
// bias of 0.5 becomes 0x3F000000. SamplerResult undoes each case, so the two must change together.
int32_t ReadSamplerValue(SamplerValue kind, RValue* args, int32_t index) {
  switch (kind) {
    case SV_LINEAR: return QZGB(args, index) ? 1 : 0;
    case SV_REPEAT: return QZGB(args, index) ? 0 : 1;
    case SV_INT: return QZGI32(args, index);
    case SV_FLOAT: return RenderState_FromFloat(QZGF(args, index));
  }
  return 0;
}

// The booleans are compared with one exact state. Numbers that came in through gpu_set_state can
// be something else: a magfilter of 2 reads as not linear, and an addressu of 2 as not repeating.
double SamplerResult(SamplerValue kind, int32_t v) {
  switch (kind) {
    case SV_LINEAR: return v == 1 ? 1 : 0;
    case SV_REPEAT: return v == 0 ? 1 : 0;
    case SV_INT: return Unsigned(v);
    case SV_FLOAT: return FloatBits(v);
  }
  return 0;
}

// Anisotropy outside 1..16 is not an error: a console line, and nothing is requested.
bool AnisoRefused(const SamplerRow& r, int32_t value) {
  // Rows without the aniso flag pass at once. On the anisotropy row 1 and 16 are accepted, while 0
  // and 17 are logged and the caller stops before any request, so the earlier setting stays.
  if (!r.aniso || (value >= 1 && value <= 16)) return false;
  KV_LOG("gpu_set_tex_max_aniso() - value must be between 1 and 16");
  return true;
}

// Writes the row's state for one stage, and its partner where the row has one. Both sampler
// setters go through here, so the pair is handled in one place.
void RequestSampler(const SamplerRow& r, int32_t stage, int32_t value) {
  States().SetSamplerState(stage, r.state, value);
  if (r.secondState >= 0) States().SetSamplerState(stage, r.secondState, value);
}

template <size_t Row>
void F_SetSampler(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  constexpr const SamplerRow& r = kSamplerRows[Row];
  Real(result, -1);
  if (argc != 1) return RaiseError_Message(r.setCount);
  // Read and checked once, ahead of the loop, so either all the stages get the value or none does.
  const int32_t value = ReadSamplerValue(r.value, args, 0);
  if (AnisoRefused(r, value)) return;
  for (int32_t stage = 0; stage < kSamplerStages; ++stage) RequestSampler(r, stage, value);
}

template <size_t Row>
void F_SetSamplerExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  constexpr const SamplerRow& r = kSamplerRows[Row];
  Real(result, -1);
  if (argc != 2) return RaiseError_Message(r.setExtCount);
  const int32_t stage = QZGI32(args, 0);
  const int32_t value = ReadSamplerValue(r.value, args, 1);
  // A stage out of range is dropped without an error or a console line. Both arguments have been
  // read by then, so a bad value is still reported when the stage is bad too.
  if (AnisoRefused(r, value) || !InStageRange(stage)) return;
  RequestSampler(r, stage, value);
}

template <size_t Row>
void F_GetSampler(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  constexpr const SamplerRow& r = kSamplerRows[Row];
  Real(result, r.getPreset);
  if (argc != 0) return RaiseError_Message(r.getCount);
  // Stage 0 speaks for all of them. If an _ext setter has changed only stage 3, this does not show
  // it; the _ext getter for that stage does.
  Real(result, SamplerResult(r.value, States().GetSamplerState(0, r.state)));
}

template <size_t Row>
void F_GetSamplerExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  constexpr const SamplerRow& r = kSamplerRows[Row];
  Real(result, r.getPreset);
  if (argc != 1) return RaiseError_Message(r.getExtCount);
  const int32_t stage = QZGI32(args, 0);
  // An unknown stage is not an error: the script gets the row's preset value.
  if (!InStageRange(stage)) return;
  Real(result, SamplerResult(r.value, States().GetSamplerState(stage, r.state)));
}

// ---- Array arguments: either the values themselves, or one array holding them ----

// The count values, from the arguments (argc == count) or from argument 0's array; false (after
// the error) for a wrong count or array. exact: the array must hold exactly count elements, else
// at least count.
bool ReadIntValues(int argc, RValue* args, int32_t count, bool exact, const char* countMessage,
                   const char* arrayMessage, int32_t* out) {
  const RValue* source = args;
  // A single argument is taken to be the array form, which works because the callers ask for 2 or
  // 4 values. A count of 1 could not be told apart from an array.
  if (argc == 1) {
    const bool isArray = RValue_Kind(&args[0]) == VALUE_ARRAY && args[0].pArray;
    const int32_t length = isArray ? ArrayRef_Length(args[0].pArray) : 0;
    // The exact flag decides about longer arrays. The two-value caller passes false, so an array
    // of five is accepted and its first two elements are used. The four-value callers pass true,
    // so five elements are refused.
    if (!isArray || (exact ? length != count : length < count)) {
      RaiseError_Message(arrayMessage);
      return false;
    }
    // The array's elements are laid out like an argument list, so the same loop reads either
    // source.
    source = args[0].pArray->m_Items;
  } else if (argc != count) {
    RaiseError_Message(countMessage);
    return false;
  }
  // The output is filled only after the count has been accepted, so callers must not use it when
  // the result is false. The cast is there because QZGI32 takes a non-const pointer.
  for (int32_t i = 0; i < count; ++i) out[i] = QZGI32(const_cast<RValue*>(source), i);
  return true;
}

// ---- Fog ----

void F_SetFog(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  // Points at the arguments or at the array's elements, so the reads below need not know which
  // form was used.
  RValue* source = args;
  if (argc == 1) {
    if (RValue_Kind(&args[0]) != VALUE_ARRAY || !args[0].pArray || ArrayRef_Length(args[0].pArray) != 4)
      return RaiseError_Message("gpu_set_fog() - invalid array (must be 4 values)");
    source = args[0].pArray->m_Items;
  } else if (argc != 4) {
    return RaiseError_Message("gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))");
  }
  // All four values are read before the first request, so a type error that unwinds the call
  // leaves the fog as it was. It also means that they must be valid even when fog is being turned
  // off.
  const int32_t enable = QZGI32(source, 0);
  const int32_t colour = QZGI32(source, 1);
  const float start = QZGF(source, 2), end = QZGF(source, 3);
  States().SetRenderState(RS_FOGENABLE, enable);
  // Turning fog off keeps the colour and range for the next time it is turned on.
  if (enable == 0) return;
  // The top byte of the colour is replaced with 255 whatever the script passed: 0x0000FF is stored
  // as 0xFF0000FF, which gpu_get_fog reports as 4278190335.
  States().SetRenderState(RS_FOGCOLOR, int32_t(0xFF000000u | (uint32_t(colour) & 0xFFFFFFu)));
  // The range is stored as float bits, in line with the float marks on fogstart and fogend in
  // g_GPURenderStateKeys. Storing the plain number would make the getters read it back as a
  // different value.
  States().SetRenderState(RS_FOGSTART, RenderState_FromFloat(start));
  States().SetRenderState(RS_FOGEND, RenderState_FromFloat(end));
}

void F_GetFog(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // The elements come in the order gpu_set_fog takes them: enable, colour, start, end. The enable
  // value is folded to 1 or 0, since the setter stores whatever integer it was given.
  const RenderStateManager& s = States();
  CreateRealArray(&result, 4, s.GetRenderState(RS_FOGENABLE) != 0 ? 1.0 : 0.0, Unsigned(s.GetRenderState(RS_FOGCOLOR)),
                  FloatBits(s.GetRenderState(RS_FOGSTART)), FloatBits(s.GetRenderState(RS_FOGEND)));
}

// ---- Blending ----

// Blend factors: 1 zero, 2 one, 4 inverse source colour, 5 source alpha, 6 inverse source alpha.
// Internal equations: 0 add, 1 reverse subtract, 2 subtract, 3 min, 4 max.
struct BlendMode {
  int32_t source, destination, equation;
};

// Maps a script blend mode to its source factor, destination factor and equation. Mode 1 gives 5,
// 2, 0: the source scaled by its alpha, added to the full destination. Mode 5 uses the same
// factors but subtracts. Mode 0 and unknown numbers such as 99 both end up as normal blending.
BlendMode BlendModeOf(int32_t mode) {
  switch (mode) {
    case 1: return {5, 2, 0};
    case 2: return {5, 4, 0};
    case 3: return {1, 4, 0};
    case 4: return {2, 2, 3};
    case 5: return {5, 2, 2};
    default: return {5, 6, 0};  // normal blending
  }
}

void F_SetBlendMode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 1) return RaiseError_Message("gpu_set_blendmode() - should be passed a single parameter");
  const BlendMode m = BlendModeOf(QZGI32(args, 0));
  RenderStateManager& s = States();
  // A blend mode sets the equation as well as the factors, so an equation chosen earlier with
  // gpu_set_blendequation is lost. A script that wants both must set the equation last.
  s.SetRenderState(RS_SRCBLEND, m.source);
  s.SetRenderState(RS_DESTBLEND, m.destination);
  s.SetRenderState(RS_BLENDOP, m.equation);
  // The alpha side is written too, although separate alpha is turned off below. F_GetBlendMode
  // compares the colour and alpha factors and answers -1 if they differ, so stale alpha factors
  // would hide the mode just set.
  s.SetRenderState(RS_SRCBLENDALPHA, m.source);
  s.SetRenderState(RS_DESTBLENDALPHA, m.destination);
  s.SetRenderState(RS_BLENDOPALPHA, m.equation);
  s.SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
}

void F_SetBlendModeExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  int32_t v[2];
  if (!ReadIntValues(argc, args, 2, false, "gpu_set_blendmode_ext() - should be passed two parameters",
                     "gpu_set_blendmode_ext() - invalid array (must be 2 values)", v))
    return;
  RenderStateManager& s = States();
  // Only factors are requested here. The equation stays as it was, so after gpu_set_blendmode(4)
  // the minimum equation is still in force.
  s.SetRenderState(RS_SRCBLEND, v[0]);
  s.SetRenderState(RS_DESTBLEND, v[1]);
  s.SetRenderState(RS_SRCBLENDALPHA, v[0]);
  s.SetRenderState(RS_DESTBLENDALPHA, v[1]);
  // Ends any separate alpha blending left by an earlier _sepalpha call, so that the two factors
  // given apply to colour and alpha alike.
  s.SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
}

void F_SetBlendModeExtSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  int32_t v[4];
  if (!ReadIntValues(argc, args, 4, true, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                     "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)", v))
    return;
  RenderStateManager& s = States();
  // The four values are colour source, colour destination, alpha source and alpha destination, the
  // order in which F_GetBlendModeExtSepAlpha returns them.
  s.SetRenderState(RS_SRCBLEND, v[0]);
  s.SetRenderState(RS_DESTBLEND, v[1]);
  s.SetRenderState(RS_SRCBLENDALPHA, v[2]);
  s.SetRenderState(RS_DESTBLENDALPHA, v[3]);
  // Without this flag the alpha factors would be stored but not asked to act separately. The next
  // non-separate blend setter turns it off again.
  s.SetRenderState(RS_SEPARATEALPHABLENDENABLE, 1);
}

void F_GetBlendMode(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  Real(result, -1);
  if (argc != 0) return RaiseError_Message("gpu_get_blendmode() - shouldn't take any arguments");
  const RenderStateManager& s = States();
  const int32_t source = s.GetRenderState(RS_SRCBLEND), destination = s.GetRenderState(RS_DESTBLEND);
  // Factors that differ between colour and alpha match no simple mode, so the preset -1 stands.
  if (source != s.GetRenderState(RS_SRCBLENDALPHA) || destination != s.GetRenderState(RS_DESTBLENDALPHA)) return;
  // Only the factors are compared: the equation does not take part.
  if (source == 1 && destination == 4) return Real(result, 3);
  // Works backwards through BlendModeOf. Factors 5 and 6 give 0, 5 and 4 give 2, and 5 and 2 give
  // 1. Mode 5 shares its factors with mode 1 and therefore reads as 1, and mode 4, with factors 2
  // and 2, reads as -1.
  if (source != 5) return;
  if (destination == 2) Real(result, 1);
  else if (destination == 4) Real(result, 2);
  else if (destination == 6) Real(result, 0);
}

void F_GetBlendModeExt(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  Real(result, -1);
  if (argc != 0) return RaiseError_Message("gpu_get_blendmode_ext() - shouldn't take any arguments");
  // Only the colour factors are returned. If the alpha factors were set separately, the _sepalpha
  // getter is needed to see them.
  CreateRealArray(&result, 2, Unsigned(States().GetRenderState(RS_SRCBLEND)),
                  Unsigned(States().GetRenderState(RS_DESTBLEND)));
}

void F_GetBlendModeExtSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  Real(result, -1);
  if (argc != 0) return RaiseError_Message("gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments");
  const RenderStateManager& s = States();
  // The array replaces the preset -1, so a script that gets a number instead of an array knows
  // that the call was refused.
  CreateRealArray(&result, 4, Unsigned(s.GetRenderState(RS_SRCBLEND)), Unsigned(s.GetRenderState(RS_DESTBLEND)),
                  Unsigned(s.GetRenderState(RS_SRCBLENDALPHA)), Unsigned(s.GetRenderState(RS_DESTBLENDALPHA)));
}

// Script equations (1 add, 2 max, 3 reverse subtract, 4 min, 5 subtract) to internal ones and back.
int32_t EquationIn(int32_t script) {
  switch (script) {
    case 2: return 4;
    case 3: return 1;
    case 4: return 3;
    case 5: return 2;
    default: return 0;
  }
}
// The exact inverse of EquationIn for 1..5, so a script reads back what it set: 3 goes in as 1 and
// comes out as 3. Both switches must be changed together.
int32_t EquationOut(int32_t internal) {
  switch (internal) {
    case 1: return 3;
    case 2: return 5;
    case 3: return 4;
    case 4: return 2;
    default: return 1;
  }
}

void F_SetBlendEquation(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 1) return RaiseError_Message("gpu_set_blendequation() - should be passed a single parameter");
  const int32_t equation = EquationIn(QZGI32(args, 0));
  // Colour and alpha get the same equation, so the separate getter returns two equal numbers after
  // this call.
  States().SetRenderState(RS_BLENDOP, equation);
  States().SetRenderState(RS_BLENDOPALPHA, equation);
  // The same flag covers separate factors and separate equations. Setting a single equation
  // therefore also ends separate alpha factors requested before, though their values stay stored.
  States().SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
}

void F_SetBlendEquationSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 2) return RaiseError_Message("gpu_set_blendequation() - should be passed two parameters");
  // Both equations are read before either is requested, so an argument error that unwinds the call
  // cannot leave only one of them changed.
  const int32_t colour = EquationIn(QZGI32(args, 0));
  const int32_t alpha = EquationIn(QZGI32(args, 1));
  States().SetRenderState(RS_BLENDOP, colour);
  States().SetRenderState(RS_BLENDOPALPHA, alpha);
  // With the flag on, the alpha factors count as well as the alpha equation. They are whatever the
  // last factor setter stored, since this routine does not touch them.
  States().SetRenderState(RS_SEPARATEALPHABLENDENABLE, 1);
}

void F_GetBlendEquation(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  Real(result, 0);
  if (argc != 0) return RaiseError_Message("gpu_get_blendequation() - shouldn't take any arguments");
  // Reports the colour equation only; F_GetBlendEquationSepAlpha gives the alpha one beside it.
  Real(result, EquationOut(States().GetRenderState(RS_BLENDOP)));
}

void F_GetBlendEquationSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  Real(result, -1);
  if (argc != 0) return RaiseError_Message("gpu_get_blendequation_sepalpha() - shouldn't take any arguments");
  CreateRealArray(&result, 2, double(EquationOut(States().GetRenderState(RS_BLENDOP))),
                  double(EquationOut(States().GetRenderState(RS_BLENDOPALPHA))));
}

// ---- Colour mask ----

void F_SetColourWriteEnable(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  int32_t v[4];
  if (!ReadIntValues(argc, args, 4, true, "gpu_set_colourwriteenable() - should be passed four parameters",
                     "gpu_set_colourwriteenable() - invalid array (must be 4 values)", v))
    return;
  // The first value goes to bit 0 and the fourth to bit 3, and any non-zero number counts as on.
  // Values 1, 0, 1, 1 make 1 + 4 + 8 = 13.
  int32_t mask = 0;
  for (int32_t i = 0; i < 4; ++i)
    if (v[i] != 0) mask |= 1 << i;
  States().SetRenderState(RS_COLORWRITEENABLE, mask);
}

void F_GetColourWriteEnable(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  Real(result, 0);
  if (argc != 0) return RaiseError_Message("gpu_get_colorwriteenable_r() - shouldn't take any arguments");
  // Takes the mask apart in the same bit order, so 13 comes back as 1, 0, 1, 1 and the array can
  // be passed straight to the setter.
  const int32_t mask = States().GetRenderState(RS_COLORWRITEENABLE);
  CreateRealArray(&result, 4, double(mask & 1), double((mask >> 1) & 1), double((mask >> 2) & 1),
                  double((mask >> 3) & 1));
}

// ---- Sprite culling and depth ----

void F_SetSpriteCull(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 1) return RaiseError_Message("gpu_set_sprite_cull() - should be given a single parameter");
  // The global has the opposite sense to the argument: it is 1 when culling is off. It is written
  // directly and not requested from the render-state manager, and F_GetSpriteCull turns it round
  // again.
  g_SpriteCullingOff = QZGB(args, 0) ? 0 : 1;
}

void F_GetSpriteCull(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  Real(result, 0);
  if (argc != 0) return RaiseError_Message("gpu_get_sprite_cull() - shouldn't take any arguments");
  Real(result, g_SpriteCullingOff ? 0 : 1);
}

void F_SetDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 1) return RaiseError_Message("gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)");
  g_DrawDepth = float(QZGR(args, 0));  // scripts may go past the range the engine's own drawing keeps to
}

void F_GetDepth(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  Real(result, 0);
  if (argc != 0) return RaiseError_Message("gpu_get_depth() - shouldn't take any arguments");
  // Depth is held in single precision, so the number read back can differ slightly from the one
  // set: 0.1 returns as about 0.10000000149.
  Real(result, double(g_DrawDepth));
}

// ---- The state stack, the scissor, the state maps and the flushes ----

void F_PushState(RValue&, CInstance*, CInstance*, int, RValue*) { States().PushStates(); }

// The textures bound to the stages stay as they are.
void F_PopState(RValue&, CInstance*, CInstance*, int, RValue*) { States().PopStates(0); }

void F_SetScissor(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  // This has to come before the rectangle changes, since batched drawing has not reached GL yet
  // and would otherwise be clipped by the new one. It runs even when the call is refused further
  // down.
  GR_Batch_Flush();  // what is batched is drawn with the old rectangle
  int32_t r[4];
  // A struct with x, y, w and h is accepted because gpu_get_scissor returns one, so a script can
  // save the rectangle and pass it back later.
  if (argc >= 1 && RValue_Kind(&args[0]) == VALUE_OBJECT && args[0].pObj) {
    static const char* const kMembers[4] = {"x", "y", "w", "h"};
    const RValue* members[4];
    // Every member is looked up before any is converted. If one is missing, the routine leaves
    // without an error and the old rectangle stays.
    for (int32_t i = 0; i < 4; ++i)
      if (!(members[i] = args[0].pObj->FindMember(kMembers[i]))) return;
    for (int32_t i = 0; i < 4; ++i) r[i] = RValue_ToInt32(members[i]);
  } else {
    // Missing numbers would have to be made up: such a call is refused.
    if (argc < 4) return RaiseError_Message("gpu_set_scissor() - should be passed a struct or four parameters (x, y, w, h)");
    for (int32_t i = 0; i < 4; ++i) r[i] = QZGI32(args, i);
  }
  // Applied at once, unlike the states above, which wait in the manager for the next draw.
  GR_D3D_SetScissor(r[0], r[1], r[2], r[3]);
}

void F_GetScissor(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // The member names must match those F_SetScissor looks up, or a saved rectangle could not be
  // restored.
  RValue_NewStruct(&result);
  InitStructObject(&result, nullptr, nullptr, 0, nullptr);
  CObjectBase* s = result.pObj;
  s->AddReal("x", g_ScissorRect.x, ATTRIBUTES_DEFAULT);
  s->AddReal("y", g_ScissorRect.y, ATTRIBUTES_DEFAULT);
  s->AddReal("w", g_ScissorRect.w, ATTRIBUTES_DEFAULT);
  s->AddReal("h", g_ScissorRect.h, ATTRIBUTES_DEFAULT);
}

void F_GetState(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Real(result, -1);
  // Held while the map is made and filled, so other users of the lock cannot see it half filled.
  // It is released on return.
  DsMutexLock lock;
  // The script receives the map's index and nothing here frees it, so destroying the map is up to
  // the script.
  const int32_t index = DsMap_New();
  DsMap* map = DsMap_Get(index);
  if (!map) return;
  const RenderStateManager& s = States();
  // Float states go in as their real value and the rest unsigned, which is the form ReadStateValue
  // expects when the map is given to gpu_set_state.
  for (const GPUStateKey& k : g_GPURenderStateKeys)
    map->AddCString(k.key, nullptr, StateValue(s.GetRenderState(k.state), k.isFloat));
  char key[32];
  // Each sampler key is written once per stage with the stage number at its end, as in magfilter0
  // and magfilter1. The map thus holds 26 entries plus ten for each stage.
  for (const GPUStateKey& k : g_GPUSamplerStateKeys)
    for (int32_t stage = 0; stage < kSamplerStages; ++stage) {
      // The longest sampler key has nine characters and a 32-bit number prints as at most eleven,
      // so 32 bytes leave room to spare.
      snprintf(key, sizeof key, "%s%d", k.key, stage);
      map->AddCString(key, nullptr, StateValue(s.GetSamplerState(stage, k.state), k.isFloat));
    }
  Real(result, index);
}

// The stage after a sampler key: leading blanks, a sign and digits, as C's atoi reads them (but
// saturating, where atoi's result is undefined); 0 when nothing is read.
int32_t StageNumber(const char* text) {
  errno = 0;
  const long v = strtol(text, nullptr, 10);
  // The clamp matters where long is wider than 32 bits: 99999999999 becomes INT32_MAX and is not
  // cut down to some unrelated stage. A key without digits, such as plain magfilter, means stage
  // 0.
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// The map value is handed to the argument readers as a list of one, hence index 0. The float flag
// must be the one StateValue used for the same key, or the bits would be stored as the wrong kind
// of number.
int32_t ReadStateValue(RValue* value, bool isFloat) {
  return isFloat ? RenderState_FromFloat(QZGF(value, 0)) : QZGI32(value, 0);
}

void F_SetState(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 1) return RaiseError_Message("gpu_set_state() - wrong number of arguments - should take ds_map");
  // Held until the end, and released when a reader's type error unwinds the call.
  DsMutexLock lock;
  const DsMap* map = DsMap_Get(QZGI32(args, 0));
  if (!map) return RaiseError_Message("gpu_set_state() - ds_map index is invalid");
  // An error may already be pending when the call starts. Remembering it means that only an error
  // raised by this map's values stops the loop.
  const bool errorBefore = g_VMErrorOccurred != 0;
  RenderStateManager& s = States();
  // The walk goes from key to key in the map's own order, and each entry is requested as it is
  // met. Entries before a failing one therefore stay in force.
  for (DsMapPair* pair = map->FindFirst(); pair; pair = map->FindNext(&pair->key)) {
    // Maps can hold keys of other kinds. Those are skipped, as is any string that matches no
    // state, so a script may keep its own entries in the same map.
    if (RValue_Kind(&pair->key) != VALUE_STRING) continue;
    const char* key = RValue_GetString(&pair->key);
    if (!key) continue;
    bool matched = false;
    // Render-state keys must match completely, and they are tried first. Only a key that fails
    // here is looked at as a sampler key with a stage number behind it.
    for (const GPUStateKey& k : g_GPURenderStateKeys)
      if (strcmp(key, k.key) == 0) {
        s.SetRenderState(k.state, ReadStateValue(&pair->value, k.isFloat));
        matched = true;
        break;
      }
    if (!matched)
      for (const GPUStateKey& k : g_GPUSamplerStateKeys) {
        // The length of the known key splits the entry's key in two. For mipfilter2 the first nine
        // characters match, and the remaining 2 is read as the stage.
        const size_t n = strlen(k.key);
        if (strncmp(key, k.key, n) != 0) continue;
        // The stage comes from the text of the key and the value from the pair, so one entry sets
        // one state on one stage. Pairs such as magfilter and minfilter are not coupled here as
        // they are in RequestSampler.
        s.SetSamplerState(StageNumber(key + n), k.state, ReadStateValue(&pair->value, k.isFloat));
        break;
      }
    // Inside a script try block a reader's error only marks: the entries after it are left.
    if (!errorBefore && g_VMErrorOccurred) return;
  }
}

void F_DrawFlush(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Real(result, 0);
  GR_Batch_Flush();
}

// Every GPU texture without the keep flag gives up its GL objects; they are made again when next
// drawn.
void F_DrawTextureFlush(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Real(result, 0);
  // Batched drawing may still refer to the textures, so it goes out before their GL objects are
  // given up.
  GR_Batch_Flush();
  GR_Texture_FlushAll(false);
  Debug_LogEvent(4, "Flushed all textures");
}

// ---- Routines by name ----

struct NamedRoutine {
  const char* name;
  TRoutine routine;
};

// Routines that do not fit the one-state tables above. Both spellings of the colour mask names
// share a routine. RoutineOf looks here last, after the setter, getter and sampler tables.
constexpr NamedRoutine kSpecialRoutines[] = {
    {"draw_texture_flush", F_DrawTextureFlush},
    {"draw_flush", F_DrawFlush},
    {"gpu_set_sprite_cull", F_SetSpriteCull},
    {"gpu_set_depth", F_SetDepth},
    {"gpu_set_fog", F_SetFog},
    {"gpu_set_blendmode", F_SetBlendMode},
    {"gpu_set_blendmode_ext", F_SetBlendModeExt},
    {"gpu_set_blendmode_ext_sepalpha", F_SetBlendModeExtSepAlpha},
    {"gpu_set_blendequation", F_SetBlendEquation},
    {"gpu_set_blendequation_sepalpha", F_SetBlendEquationSepAlpha},
    {"gpu_set_colorwriteenable", F_SetColourWriteEnable},
    {"gpu_set_colourwriteenable", F_SetColourWriteEnable},
    {"gpu_get_sprite_cull", F_GetSpriteCull},
    {"gpu_get_depth", F_GetDepth},
    {"gpu_get_fog", F_GetFog},
    {"gpu_get_blendmode", F_GetBlendMode},
    {"gpu_get_blendmode_ext", F_GetBlendModeExt},
    {"gpu_get_blendmode_ext_sepalpha", F_GetBlendModeExtSepAlpha},
    {"gpu_get_blendequation", F_GetBlendEquation},
    {"gpu_get_blendequation_sepalpha", F_GetBlendEquationSepAlpha},
    {"gpu_get_colorwriteenable", F_GetColourWriteEnable},
    {"gpu_get_colourwriteenable", F_GetColourWriteEnable},
    {"gpu_push_state", F_PushState},
    {"gpu_pop_state", F_PopState},
    {"gpu_get_state", F_GetState},
    {"gpu_set_state", F_SetState},
    {"gpu_set_scissor", F_SetScissor},
    {"gpu_get_scissor", F_GetScissor},
};

// A template argument must be known when compiling, so a loop cannot pick F_SetRender<i> by
// itself. Expanding the indices 0 to N - 1 gives an array in which element i is the routine for
// row i.
template <size_t... I>
constexpr auto RenderSetterRoutines(std::index_sequence<I...>) {
  return std::array<TRoutine, sizeof...(I)>{F_SetRender<I>...};
}
// Does for the getters what RenderSetterRoutines does for the setters, and relies on the same
// match between element and row index.
template <size_t... I>
constexpr auto RenderGetterRoutines(std::index_sequence<I...>) {
  return std::array<TRoutine, sizeof...(I)>{F_GetRender<I>...};
}
// Gives each row four routines in a fixed order: set, set for one stage, get, get for one stage.
// RoutineOf picks them by the numbers 0 to 3, so the order here and there must agree.
template <size_t... I>
constexpr auto SamplerRoutines(std::index_sequence<I...>) {
  return std::array<std::array<TRoutine, 4>, sizeof...(I)>{
      std::array<TRoutine, 4>{F_SetSampler<I>, F_SetSamplerExt<I>, F_GetSampler<I>, F_GetSamplerExt<I>}...};
}

// Null names are skipped because strcmp may not be given one, and sampler rows without an alias
// hold null there.
bool Named(const char* name, const char* a, const char* b = nullptr) {
  return (a && strcmp(name, a) == 0) || (b && strcmp(name, b) == 0);
}

// The routine of a registered name (aliases share their routine); null for a name of no routine
// here. Registration runs once, so a walk of the tables is cheap enough.
TRoutine RoutineOf(const char* name) {
  // The lengths come from the tables themselves, so a row added to one of them gets its routines
  // without a change here.
  static constexpr auto kSetRender = RenderSetterRoutines(std::make_index_sequence<std::size(kRenderSetters)>());
  static constexpr auto kGetRender = RenderGetterRoutines(std::make_index_sequence<std::size(kRenderGetters)>());
  static constexpr auto kSampler = SamplerRoutines(std::make_index_sequence<std::size(kSamplerRows)>());
  for (size_t i = 0; i < std::size(kRenderSetters); ++i)
    if (Named(name, kRenderSetters[i].name)) return kSetRender[i];
  for (size_t i = 0; i < std::size(kRenderGetters); ++i)
    if (Named(name, kRenderGetters[i].name)) return kGetRender[i];
  for (size_t i = 0; i < std::size(kSamplerRows); ++i) {
    const SamplerRow& r = kSamplerRows[i];
    // Each row is tried under its four names and their aliases, and the index must follow the
    // order in SamplerRoutines: gpu_set_tex_filter_ext, an alias in row 0, leads to element 1 of
    // that row.
    if (Named(name, r.setName, r.setAlias)) return kSampler[i][0];
    if (Named(name, r.setExtName, r.setExtAlias)) return kSampler[i][1];
    if (Named(name, r.getName, r.getAlias)) return kSampler[i][2];
    if (Named(name, r.getExtName, r.getExtAlias)) return kSampler[i][3];
  }
  for (const NamedRoutine& n : kSpecialRoutines)
    if (strcmp(name, n.name) == 0) return n.routine;
  return nullptr;
}

// Ties a script name to the argument count given to Function_Add. The routines that accept either
// an array or struct or the separate values, such as gpu_set_fog and gpu_set_scissor, are entered
// with -1.
struct Registration {
  const char* name;
  int32_t count;  // as the built-in table records it; each routine checks its own count
};

// After the flush built-ins and the matrix stack.
constexpr Registration kGPURegistrations[] = {
    {"gpu_set_sprite_cull", 1}, {"gpu_set_stencil_enable", 1}, {"gpu_set_stencil_func", 1},
    {"gpu_set_stencil_ref", 1}, {"gpu_set_stencil_read_mask", 1}, {"gpu_set_stencil_write_mask", 1},
    {"gpu_set_stencil_fail", 1}, {"gpu_set_stencil_depth_fail", 1}, {"gpu_set_stencil_pass", 1},
    {"gpu_set_blendenable", 1}, {"gpu_set_depth", 1}, {"gpu_set_ztestenable", 1}, {"gpu_set_zfunc", 1},
    {"gpu_set_zwriteenable", 1}, {"gpu_set_fog", -1}, {"gpu_set_cullmode", 1}, {"gpu_set_blendmode", 1},
    {"gpu_set_blendmode_ext", -1}, {"gpu_set_blendmode_ext_sepalpha", -1}, {"gpu_set_blendequation", 1},
    {"gpu_set_blendequation_sepalpha", 1}, {"gpu_set_colorwriteenable", -1}, {"gpu_set_colourwriteenable", -1},
    {"gpu_set_alphatestenable", 1}, {"gpu_set_alphatestref", 1}, {"gpu_set_texfilter", 1},
    {"gpu_set_texfilter_ext", 2}, {"gpu_set_texrepeat", 1}, {"gpu_set_texrepeat_ext", 2},
    {"gpu_set_tex_filter", 1}, {"gpu_set_tex_filter_ext", 2}, {"gpu_set_tex_repeat", 1},
    {"gpu_set_tex_repeat_ext", 2}, {"gpu_set_tex_mip_filter", 1}, {"gpu_set_tex_mip_filter_ext", 2},
    {"gpu_set_tex_mip_bias", 1}, {"gpu_set_tex_mip_bias_ext", 2}, {"gpu_set_tex_min_mip", 1},
    {"gpu_set_tex_min_mip_ext", 2}, {"gpu_set_tex_max_mip", 1}, {"gpu_set_tex_max_mip_ext", 2},
    {"gpu_set_tex_max_aniso", 1}, {"gpu_set_tex_max_aniso_ext", 2}, {"gpu_set_tex_mip_enable", 1},
    {"gpu_set_tex_mip_enable_ext", 2}, {"gpu_get_sprite_cull", 0}, {"gpu_get_stencil_enable", 0},
    {"gpu_get_stencil_func", 0}, {"gpu_get_stencil_ref", 0}, {"gpu_get_stencil_read_mask", 0},
    {"gpu_get_stencil_write_mask", 0}, {"gpu_get_stencil_fail", 0}, {"gpu_get_stencil_depth_fail", 0},
    {"gpu_get_stencil_pass", 0}, {"gpu_get_blendenable", 0}, {"gpu_get_depth", 0}, {"gpu_get_ztestenable", 0},
    {"gpu_get_zfunc", 0}, {"gpu_get_zwriteenable", 0}, {"gpu_get_fog", 0}, {"gpu_get_cullmode", 0},
    {"gpu_get_blendmode", 0}, {"gpu_get_blendmode_ext", 0}, {"gpu_get_blendmode_ext_sepalpha", 0},
    {"gpu_get_blendmode_src", 0}, {"gpu_get_blendmode_dest", 0}, {"gpu_get_blendmode_srcalpha", 0},
    {"gpu_get_blendmode_destalpha", 0}, {"gpu_get_blendequation", 0}, {"gpu_get_blendequation_sepalpha", 0},
    {"gpu_get_colorwriteenable", 0}, {"gpu_get_colourwriteenable", 0}, {"gpu_get_alphatestenable", 0},
    {"gpu_get_alphatestref", 0}, {"gpu_get_texfilter", 0}, {"gpu_get_texfilter_ext", 1},
    {"gpu_get_texrepeat", 0}, {"gpu_get_texrepeat_ext", 1}, {"gpu_get_tex_filter", 0},
    {"gpu_get_tex_filter_ext", 1}, {"gpu_get_tex_repeat", 0}, {"gpu_get_tex_repeat_ext", 1},
    {"gpu_get_tex_mip_filter", 0}, {"gpu_get_tex_mip_filter_ext", 1}, {"gpu_get_tex_mip_bias", 0},
    {"gpu_get_tex_mip_bias_ext", 1}, {"gpu_get_tex_min_mip", 0}, {"gpu_get_tex_min_mip_ext", 1},
    {"gpu_get_tex_max_mip", 0}, {"gpu_get_tex_max_mip_ext", 1}, {"gpu_get_tex_max_aniso", 1},
    {"gpu_get_tex_max_aniso_ext", 2}, {"gpu_get_tex_mip_enable", 0}, {"gpu_get_tex_mip_enable_ext", 1},
    {"gpu_push_state", 0}, {"gpu_pop_state", 0}, {"gpu_get_state", 0}, {"gpu_set_state", 1},
    {"gpu_set_scissor", -1}, {"gpu_get_scissor", 0},
};

// The routine is found by name and passed on without a null check, so each registered name needs a
// row in one of the routine tables. A misspelt name is caught neither here nor by the compiler.
void Register(const Registration& r) { Function_Add(r.name, RoutineOf(r.name), r.count); }

}  // namespace

// Adds the matrix builders, the two flush built-ins, the matrix stack, the gpu_* table and the
// lights, in that order. A new gpu_* built-in needs a line in kGPURegistrations and a routine that
// RoutineOf can find; this function itself need not change.
void RegisterFunctions_D3D() {
  RegisterFunctions_MatrixBuild();
  Register({"draw_texture_flush", 0});
  Register({"draw_flush", 0});
  RegisterFunctions_MatrixStack();
  for (const Registration& r : kGPURegistrations) Register(r);
  RegisterFunctions_Lights();
}

// Only stores the function in its slot. Nothing is registered until that slot is called, so this
// has to run before the registration pass.
void Function_D3D_Install() { g_RegisterFunctions[REG_D3D] = RegisterFunctions_D3D; }
