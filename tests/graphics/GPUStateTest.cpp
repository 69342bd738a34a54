// The gpu_* built-ins: what each setter requests and each getter reads back, their count and
// range checks, blend modes and equations, fog, the colour mask, the sampler stages, the state
// maps, the state stack, the scissor, the flushes, and the group's registration table.
#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>

#include "GraphicsBuiltins.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "foundation/values/JSObject.h"
#include "graphics/Function_GPU.h"
#include "graphics/Function_Graphics.h"
#include "graphics/Lights.h"
#include "graphics/Shader.h"
#include "vm/VM_Error.h"

namespace {

// Calls the gpu_* built-ins by name, as a script would, and checks the numbers that land in
// g_RenderStateManager as well as what the matching getters give back. The fixture starts a test
// with the D3D group registered; a typical test then goes from the call to the requested state,
// read straight from the manager, and on to the getter. Error tests compare the message a call
// raised, an empty one meaning that it raised nothing. Sprite culling, draw depth, the scissor and
// the batch are globals beside the manager, so they are reset or checked on their own. A derived
// fixture records GL calls for the scissor and flush tests.
class GPUState : public GraphicsBuiltins {
 public:
  void SetUp() override {
    GraphicsBuiltins::SetUp();
    g_SpriteCullingOff = 0;
    g_DrawDepth = 0.0f;
    // The registration test expects exactly 127 entries in the built-in table, so registering
    // anything more here would break it.
    RegisterFunctions_D3D();
  }
  void TearDown() override {
    // The maps made by Map, DsMap_New and gpu_get_state are not destroyed by the tests that make
    // them; they go here.
    Ds_DestroyAll();
    g_SpriteCullingOff = 0;
    g_DrawDepth = 0.0f;
    GraphicsBuiltins::TearDown();
  }
  static int32_t RS(int state) { return g_RenderStateManager.GetRenderState(state); }
  static int32_t SS(int stage, int state) { return g_RenderStateManager.GetSamplerState(stage, state); }
  static std::vector<double> Items(const RValue& a) {
    std::vector<double> out;
    // A result that is not an array gives an empty list, so the comparison with the expected
    // numbers fails instead of reading pArray from a value of another kind.
    if (RValue_Kind(&a) != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < ArrayRef_Length(a.pArray); ++i) out.push_back(ArrayRef_Item(a.pArray, i)->val);
    return out;
  }
  // AddReal makes each member a number. To test a missing member, leave it out of the list.
  RValue Struct(std::initializer_list<std::pair<const char*, double>> members) {
    RValue s;
    RValue_NewStruct(&s);
    InitStructObject(&s, nullptr, nullptr, 0, nullptr);
    for (const auto& [name, value] : members) s.pObj->AddReal(name, value, ATTRIBUTES_DEFAULT);
    return Keep(s);
  }
  // A new map of keys to numbers; its index.
  static int32_t Map(std::initializer_list<std::pair<const char*, double>> entries) {
    const int32_t index = DsMap_New();
    for (const auto& [key, value] : entries) DsMap_AddRealUnchecked(index, key, value);
    return index;
  }
};

TEST_F(GPUState, PlainSettersRequestTheirStateAndReturnMinusOne) {
  const struct {
    const char* setter;
    double argument;
    int state;
    // What the manager holds after the call, which may differ from the argument: 0.6 given to the
    // stencil enable is stored as 1, where truncation would give 0.
    int32_t stored;
    const char* getter;
    // What the getter returns, which may differ from the stored number: a blend enable stored as 2
    // reads as 1, and a write mask stored as -2 reads as 4294967294, the same 32 bits taken as
    // unsigned.
    double read;
  } cases[] = {
      {"gpu_set_stencil_enable", 0.6, RS_STENCILENABLE, 1, "gpu_get_stencil_enable", 1},
      {"gpu_set_stencil_func", 3, RS_STENCILFUNC, 3, "gpu_get_stencil_func", 3},
      {"gpu_set_stencil_ref", 7, RS_STENCILREF, 7, "gpu_get_stencil_ref", 7},
      {"gpu_set_stencil_read_mask", 15, RS_STENCILMASK, 15, "gpu_get_stencil_read_mask", 15},
      {"gpu_set_stencil_write_mask", -2, RS_STENCILWRITEMASK, -2, "gpu_get_stencil_write_mask", 4294967294.0},
      {"gpu_set_stencil_fail", 8, RS_STENCILFAIL, 8, "gpu_get_stencil_fail", 8},
      {"gpu_set_stencil_depth_fail", 2, RS_STENCILZFAIL, 2, "gpu_get_stencil_depth_fail", 2},
      {"gpu_set_stencil_pass", 1, RS_STENCILPASS, 1, "gpu_get_stencil_pass", 1},
      // The enables read as integers keep any integer; 0.5 truncates to 0.
      {"gpu_set_blendenable", 2, RS_ALPHABLENDENABLE, 2, "gpu_get_blendenable", 1},
      {"gpu_set_blendenable", 0.5, RS_ALPHABLENDENABLE, 0, "gpu_get_blendenable", 0},
      {"gpu_set_ztestenable", 3, RS_ZENABLE, 3, "gpu_get_ztestenable", 1},
      {"gpu_set_zfunc", 9, RS_ZFUNC, 9, "gpu_get_zfunc", 9},
      {"gpu_set_zwriteenable", 0.5, RS_ZWRITEENABLE, 0, "gpu_get_zwriteenable", 0},
      {"gpu_set_cullmode", 2, RS_CULLMODE, 2, "gpu_get_cullmode", 2},
      {"gpu_set_alphatestenable", 1, RS_ALPHATESTENABLE, 1, "gpu_get_alphatestenable", 1},
      {"gpu_set_alphatestref", 300, RS_ALPHAREF, 300, "gpu_get_alphatestref", 300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.setter, {Num(c.argument)}).val, -1) << c.setter;
    // Looking into the manager between setter and getter catches a pair that agree with each other
    // but use the wrong state.
    EXPECT_EQ(RS(c.state), c.stored) << c.setter;
    EXPECT_EQ(Call(c.getter).val, c.read) << c.getter;
  }
  EXPECT_EQ(console.Text(), "");
}

TEST_F(GPUState, CountAndRangeErrorsChangeNothing) {
  const struct {
    const char* name;
    std::vector<double> args;
    // Compared in full, and the name inside is not always the one called:
    // gpu_set_blendequation_sepalpha answers as gpu_set_blendequation(), and gpu_set_tex_max_mip
    // as gpu_set_texmaxmip().
    const char* message;
  } cases[] = {
      {"gpu_set_stencil_ref", {}, "gpu_set_stencil_ref() - should be given a single parameter"},
      {"gpu_set_stencil_enable", {1, 1}, "gpu_set_stencil_enable() - should be passed a single parameter"},
      {"gpu_set_blendenable", {}, "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)"},
      {"gpu_set_alphatestref", {},
       "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
      {"gpu_set_stencil_func", {0}, "Invalid argument cmp_func - should be one of the cmpfunc_* constants"},
      {"gpu_set_stencil_func", {9}, "Invalid argument cmp_func - should be one of the cmpfunc_* constants"},
      {"gpu_set_stencil_fail", {9}, "Invalid argument stencil_op - should be one of the stencilop_* constants"},
      {"gpu_set_stencil_pass", {0}, "Invalid argument stencil_op - should be one of the stencilop_* constants"},
      {"gpu_set_blendmode", {}, "gpu_set_blendmode() - should be passed a single parameter"},
      {"gpu_set_blendequation", {}, "gpu_set_blendequation() - should be passed a single parameter"},
      {"gpu_set_blendequation_sepalpha", {1}, "gpu_set_blendequation() - should be passed two parameters"},
      {"gpu_set_blendmode_ext", {1, 2, 3}, "gpu_set_blendmode_ext() - should be passed two parameters"},
      {"gpu_set_blendmode_ext_sepalpha", {1, 2}, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters"},
      {"gpu_set_colourwriteenable", {1, 1}, "gpu_set_colourwriteenable() - should be passed four parameters"},
      {"gpu_set_fog", {1, 2}, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
      {"gpu_set_texfilter_ext", {1}, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
      {"gpu_set_tex_max_mip", {}, "gpu_set_texmaxmip() - should be passed a single parameter"},
      {"gpu_set_sprite_cull", {}, "gpu_set_sprite_cull() - should be given a single parameter"},
      {"gpu_set_depth", {}, "gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)"},
      {"gpu_get_stencil_ref", {1}, "gpu_get_stencil_ref() - shouldn't take any arguments"},
      {"gpu_get_colourwriteenable", {1}, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
      {"gpu_get_tex_mip_bias", {1}, "gpu_get_texmipbias() - shouldn't take any parameters"},
      {"gpu_get_texrepeat_ext", {}, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
      {"gpu_get_tex_max_aniso", {1}, "gpu_get_texmaxaniso() - shouldn't take any parameters"},
      {"gpu_get_tex_max_aniso_ext", {1, 2}, "gpu_get_texmaxaniso_ext() - should take stage index"},
      {"gpu_set_state", {}, "gpu_set_state() - wrong number of arguments - should take ds_map"},
      {"gpu_set_state", {40}, "gpu_set_state() - ds_map index is invalid"},
  };
  // A copy of the whole manager, so that the loops after the table compare the state left by all
  // the refused calls with the state before the first.
  const RenderStateManager before = g_RenderStateManager;
  for (const auto& c : cases) {
    std::vector<RValue> args;
    for (double d : c.args) args.push_back(Num(d));
    EXPECT_EQ(ErrorFrom(c.name, args), c.message) << c.name;
  }
  for (int s = 0; s < kRenderStates; ++s) EXPECT_EQ(RS(s), before.GetRenderState(s)) << s;
  // The flat index packs ten states to a stage: 37 is state 7 of stage 3.
  for (int i = 0; i < kSamplerStates; ++i) EXPECT_EQ(SS(i / 10, i % 10), before.GetSamplerState(i / 10, i % 10));
  // A setter's result is -1 even when it refuses; a getter's is its preset.
  const struct {
    const char* name;
    // How many arguments to pass, each of them the number 9. For gpu_set_stencil_func the count is
    // right and 9 is out of range; in the other rows the count itself is wrong.
    int argc;
    double result;
  } presets[] = {{"gpu_set_stencil_func", 1, -1}, {"gpu_set_fog", 2, -1}, {"gpu_get_stencil_ref", 1, 0},
                 {"gpu_get_blendmode", 1, -1}, {"gpu_get_tex_mip_bias", 1, -1}, {"gpu_get_texfilter", 1, 0}};
  for (const auto& p : presets) {
    EXPECT_NE(ErrorFrom(p.name, std::vector<RValue>(size_t(p.argc), Num(9))), "") << p.name;
    // ErrorFrom hands back only the message, so the result of the refused call is taken from the
    // value the fixture kept last.
    EXPECT_EQ(m_Kept.back().val, p.result) << p.name;
  }
  // The stencil masks start all ones, read unsigned.
  EXPECT_EQ(Call("gpu_get_stencil_read_mask").val, 4294967295.0);
}

TEST_F(GPUState, BlendModesAndTheirReadBack) {
  const struct {
    int mode;
    int32_t source, destination, equation;
    // The mode is worked out from the stored factors, not remembered: 7 and -3 are stored with the
    // factors of mode 0, which are 5 and 6, and so read back as 0.
    double readBack;
  } cases[] = {
      {0, 5, 6, 0, 0}, {1, 5, 2, 0, 1}, {2, 5, 4, 0, 2}, {3, 1, 4, 0, 3},
      {4, 2, 2, 3, -1},  // the factors of mode 4 name no mode
      {5, 5, 2, 2, 1},   // the equation is not consulted: mode 5 reads as mode 1
      {7, 5, 6, 0, 0}, {-3, 5, 6, 0, 0},
  };
  for (const auto& c : cases) {
    // No row expects a factor of 9, so a factor that gpu_set_blendmode failed to write would show
    // in the checks below.
    Call("gpu_set_blendmode_ext_sepalpha", {Num(9), Num(9), Num(9), Num(9)});
    EXPECT_EQ(Call("gpu_set_blendmode", {Num(c.mode)}).val, -1);
    EXPECT_EQ(RS(RS_SRCBLEND), c.source) << c.mode;
    EXPECT_EQ(RS(RS_SRCBLENDALPHA), c.source) << c.mode;
    EXPECT_EQ(RS(RS_DESTBLEND), c.destination) << c.mode;
    EXPECT_EQ(RS(RS_DESTBLENDALPHA), c.destination) << c.mode;
    EXPECT_EQ(RS(RS_BLENDOP), c.equation) << c.mode;
    EXPECT_EQ(RS(RS_BLENDOPALPHA), c.equation) << c.mode;
    // A plain mode gives colour and alpha the same factors and equation, so the flag for separate
    // alpha has to be off after it.
    EXPECT_EQ(RS(RS_SEPARATEALPHABLENDENABLE), 0) << c.mode;
    EXPECT_EQ(Call("gpu_get_blendmode").val, c.readBack) << c.mode;
  }
  // Factor pairs: the plain form sets both pairs; an array gives its first two numbers.
  Call("gpu_set_blendmode_ext", {Array({1, 4, 99})});
  EXPECT_EQ(Items(Call("gpu_get_blendmode_ext_sepalpha")), (std::vector<double>{1, 4, 1, 4}));
  // Factors 1 and 4 are those of mode 3 in the table above, so a pair set by hand reads back as
  // that mode.
  EXPECT_EQ(Call("gpu_get_blendmode").val, 3);
  EXPECT_EQ(ErrorFrom("gpu_set_blendmode_ext", {Array({1})}), "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
  // A lone number is treated like an array of the wrong length and gets the same message.
  EXPECT_EQ(ErrorFrom("gpu_set_blendmode_ext", {Num(1)}), "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
  // Separate alpha factors: the modes no longer match.
  Call("gpu_set_blendmode_ext_sepalpha", {Array({5, 6, 2, 2})});
  EXPECT_EQ(RS(RS_SEPARATEALPHABLENDENABLE), 1);
  // The two-factor getter gives the colour pair and leaves the alpha pair out.
  EXPECT_EQ(Items(Call("gpu_get_blendmode_ext")), (std::vector<double>{5, 6}));
  EXPECT_EQ(Call("gpu_get_blendmode_srcalpha").val, 2);
  EXPECT_EQ(Call("gpu_get_blendmode_destalpha").val, 2);
  // The colour factors 5 and 6 alone would read as mode 0; the alpha pair of 2 and 2 is what makes
  // this -1.
  EXPECT_EQ(Call("gpu_get_blendmode").val, -1);
  // Here the array must hold exactly four numbers, while the two-factor form above accepts a
  // longer array and drops the rest.
  EXPECT_EQ(ErrorFrom("gpu_set_blendmode_ext_sepalpha", {Array({5, 6, 2, 2, 1})}),
            "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
}

TEST_F(GPUState, BlendEquationsMapBothWays) {
  const struct {
    int script;
    // The manager numbers the equations differently from scripts: 1, 2, 3, 4, 5 are stored as 0,
    // 4, 1, 3, 2. The script values 0 and 6 are outside that range, are stored as 0 like a 1, and
    // so read back as 1.
    int32_t internal;
    double readBack;
  } cases[] = {{1, 0, 1}, {2, 4, 2}, {3, 1, 3}, {4, 3, 4}, {5, 2, 5}, {0, 0, 1}, {6, 0, 1}};
  for (const auto& c : cases) {
    Call("gpu_set_blendmode_ext_sepalpha", {Num(1), Num(1), Num(1), Num(1)});
    Call("gpu_set_blendequation", {Num(c.script)});
    EXPECT_EQ(RS(RS_BLENDOP), c.internal) << c.script;
    EXPECT_EQ(RS(RS_BLENDOPALPHA), c.internal) << c.script;
    EXPECT_EQ(RS(RS_SEPARATEALPHABLENDENABLE), 0);
    EXPECT_EQ(Call("gpu_get_blendequation").val, c.readBack) << c.script;
  }
  // Each argument goes through the same mapping on its own: 3 is stored as 1 for colour, and 4 as
  // 3 for alpha.
  Call("gpu_set_blendequation_sepalpha", {Num(3), Num(4)});
  EXPECT_EQ(RS(RS_BLENDOP), 1);
  EXPECT_EQ(RS(RS_BLENDOPALPHA), 3);
  EXPECT_EQ(RS(RS_SEPARATEALPHABLENDENABLE), 1);
  EXPECT_EQ(Items(Call("gpu_get_blendequation_sepalpha")), (std::vector<double>{3, 4}));
  // Internal numbers no script gives read back as add.
  g_RenderStateManager.SetRenderState(RS_BLENDOP, 17);
  EXPECT_EQ(Call("gpu_get_blendequation").val, 1);
}

TEST_F(GPUState, FogKeepsItsColourAndRangeWhileOff) {
  // The colour keeps its low 24 bits and gets a full top byte: 0x12345678 loses its 0x12 and reads
  // back as 0xFF345678.
  Call("gpu_set_fog", {Num(1), Num(0x12345678), Num(10), Num(100.5)});
  EXPECT_EQ(Items(Call("gpu_get_fog")), (std::vector<double>{1, double(0xFF345678u), 10, 100.5}));
  // With the enable at 0 the other three arguments are dropped, so the getter still gives the
  // colour, 10 and 100.5 of the call before.
  Call("gpu_set_fog", {Num(0), Num(255), Num(1), Num(2)});
  EXPECT_EQ(Items(Call("gpu_get_fog")), (std::vector<double>{0, double(0xFF345678u), 10, 100.5}));
  EXPECT_EQ(Call("gpu_set_fog", {Array({2, 0xFF, 0.25, 4})}).val, -1);
  // The flag is stored as the integer given, while gpu_get_fog reports it as 1.
  EXPECT_EQ(RS(RS_FOGENABLE), 2);
  // 4278190335 is 0xFF0000FF, the colour 0xFF with its top byte filled.
  EXPECT_EQ(Items(Call("gpu_get_fog")), (std::vector<double>{1, 4278190335.0, 0.25, 4}));
  EXPECT_EQ(ErrorFrom("gpu_set_fog", {Array({1, 2, 3})}), "gpu_set_fog() - invalid array (must be 4 values)");
  EXPECT_EQ(ErrorFrom("gpu_set_fog", {Num(1)}), "gpu_set_fog() - invalid array (must be 4 values)");
  // A type error in the last value leaves the flag alone.
  EXPECT_NE(ErrorFrom("gpu_set_fog", {Num(0), Num(0), Num(0), Keep(Str("far"))}), "");
  // Still the 2 from the array call: had the flag been stored before the last value was read, it
  // would now be 0.
  EXPECT_EQ(RS(RS_FOGENABLE), 2);
}

TEST_F(GPUState, ColourMaskFromFourValuesOrAnArray) {
  Call("gpu_set_colourwriteenable", {Num(1), Num(0), Num(-3), Num(0)});
  // One bit for each value, in argument order from bit 0. The values 1, 0, -3, 0 set bits 0 and 2,
  // 1 + 4 = 5; a negative number counts as on.
  EXPECT_EQ(RS(RS_COLORWRITEENABLE), 5);
  EXPECT_EQ(Items(Call("gpu_get_colorwriteenable")), (std::vector<double>{1, 0, 1, 0}));
  Call("gpu_set_colorwriteenable", {Array({0, 1, 0, 1})});
  // The values 0, 1, 0, 1 set bits 1 and 3, 2 + 8 = 10. The mask is set here through one spelling
  // and read through the other.
  EXPECT_EQ(RS(RS_COLORWRITEENABLE), 10);
  EXPECT_EQ(Items(Call("gpu_get_colourwriteenable")), (std::vector<double>{0, 1, 0, 1}));
  EXPECT_EQ(ErrorFrom("gpu_set_colourwriteenable", {Array({1, 1, 1})}),
            "gpu_set_colourwriteenable() - invalid array (must be 4 values)");
  // The array of three is refused before any bit is written, so the mask of the last good call
  // stands.
  EXPECT_EQ(RS(RS_COLORWRITEENABLE), 10);
}

TEST_F(GPUState, SamplerStatesForEveryStageOrOne) {
  Call("gpu_set_texfilter", {Num(0)});
  Call("gpu_set_tex_repeat", {Num(0)});  // clamp
  for (int stage = 0; stage < kSamplerStages; ++stage) {
    EXPECT_EQ(SS(stage, SS_MAGFILTER), 0);
    EXPECT_EQ(SS(stage, SS_MINFILTER), 0);
    // The address mode is the reverse of the script's value: repeat 0 is stored as 1, and repeat
    // 1, given to stage 3 below, as 0.
    EXPECT_EQ(SS(stage, SS_ADDRESSU), 1);
    EXPECT_EQ(SS(stage, SS_ADDRESSV), 1);
  }
  EXPECT_EQ(Call("gpu_get_tex_filter").val, 0);
  EXPECT_EQ(Call("gpu_get_texrepeat").val, 0);
  Call("gpu_set_tex_filter_ext", {Num(3), Num(1)});
  Call("gpu_set_texrepeat_ext", {Num(3), Num(1)});
  EXPECT_EQ(SS(3, SS_MINFILTER), 1);
  EXPECT_EQ(SS(3, SS_ADDRESSV), 0);
  // The neighbouring stage keeps the 0 set for all of them, so the _ext form reached stage 3
  // alone.
  EXPECT_EQ(SS(2, SS_MINFILTER), 0);
  EXPECT_EQ(Call("gpu_get_texfilter_ext", {Num(3)}).val, 1);
  EXPECT_EQ(Call("gpu_get_tex_repeat_ext", {Num(3)}).val, 1);
  // The getter without a stage does not see what was changed on stage 3.
  EXPECT_EQ(Call("gpu_get_texfilter").val, 0);
  // Stages outside 0..7: nothing happens and the preset comes back.
  EXPECT_EQ(Call("gpu_set_texfilter_ext", {Num(8), Num(1)}).val, -1);
  EXPECT_EQ(Call("gpu_get_texfilter_ext", {Num(8)}).val, 0);
  EXPECT_EQ(Call("gpu_get_tex_mip_bias_ext", {Num(-1)}).val, -1);
  // Floats are stored as their bits and read back as floats.
  Call("gpu_set_tex_mip_bias", {Num(0.1)});
  // The last stage is looked at because the setter without an index has to reach all eight.
  EXPECT_EQ(SS(7, SS_MIPBIAS), RenderState_FromFloat(0.1f));
  // The script's double passes through a float, so the number to expect is double(0.1f), which is
  // not equal to 0.1.
  EXPECT_EQ(Call("gpu_get_tex_mip_bias").val, double(0.1f));
  Call("gpu_set_tex_min_mip_ext", {Num(5), Num(2)});
  Call("gpu_set_tex_max_mip_ext", {Num(5), Num(6)});
  EXPECT_EQ(Call("gpu_get_tex_min_mip_ext", {Num(5)}).val, 2);
  EXPECT_EQ(Call("gpu_get_tex_max_mip_ext", {Num(5)}).val, 6);
  // The limit of 6 on stage 5 does not show in the getter without a stage.
  EXPECT_EQ(Call("gpu_get_tex_max_mip").val, 16);
  Call("gpu_set_tex_mip_filter", {Num(2)});
  Call("gpu_set_tex_mip_enable_ext", {Num(1), Num(1)});
  EXPECT_EQ(Call("gpu_get_tex_mip_filter_ext", {Num(7)}).val, 2);
  EXPECT_EQ(Call("gpu_get_tex_mip_enable_ext", {Num(1)}).val, 1);
  // The getter without a stage gives 2, not the 1 that was stored for stage 1.
  EXPECT_EQ(Call("gpu_get_tex_mip_enable").val, 2);
  // Anisotropy outside 1..16: a console line, no change, no error; the value is checked first.
  Call("gpu_set_tex_max_aniso", {Num(4)});
  EXPECT_EQ(ErrorFrom("gpu_set_tex_max_aniso", {Num(0)}), "");
  // Both 9 and 17 are out of range here. If the stage were checked first, the call would end
  // without a word, and the line counted below would appear once instead of twice.
  EXPECT_EQ(ErrorFrom("gpu_set_tex_max_aniso_ext", {Num(9), Num(17)}), "");
  EXPECT_EQ(console.Count("gpu_set_tex_max_aniso() - value must be between 1 and 16"), 2u) << console.Text();
  for (int stage = 0; stage < kSamplerStages; ++stage) EXPECT_EQ(SS(stage, SS_MAXANISO), 4);
  // 16 is the highest value accepted, so this covers the upper end of the range.
  Call("gpu_set_tex_max_aniso_ext", {Num(6), Num(16)});
  EXPECT_EQ(Call("gpu_get_tex_max_aniso_ext", {Num(6)}).val, 16);
  EXPECT_EQ(Call("gpu_get_tex_max_aniso").val, 4);
}

TEST_F(GPUState, SpriteCullingAndTheUnclampedDepth) {
  EXPECT_EQ(Call("gpu_get_sprite_cull").val, 1);
  Call("gpu_set_sprite_cull", {Num(0)});
  // The global holds the opposite of the script's value: culling 0 is stored as 1, and its
  // starting 0 reads as 1.
  EXPECT_EQ(g_SpriteCullingOff, 1);
  EXPECT_EQ(Call("gpu_get_sprite_cull").val, 0);
  Call("gpu_set_depth", {Num(20000.1)});
  // The depth is kept as a float, and 20000.1 has no exact float, so the expected number goes
  // through the same rounding.
  EXPECT_EQ(Call("gpu_get_depth").val, double(20000.1f));
}

TEST_F(GPUState, StateMapsHoldEveryKeyedStateAndRestoreIt) {
  const RValue index = Call("gpu_get_state");
  const DsMap* map = DsMap_Get(int32_t(index.val));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetCount(), 106);
  // Looks a key up in the map. -12345 marks a key that is absent, which keeps a missing key apart
  // from one stored as 0.
  auto value = [&](const char* key) {
    RValue k;
    String_NewStatic(&k, key);
    const DsMapPair* p = map->Find(&k);
    return p ? p->value.val : -12345.0;
  };
  EXPECT_EQ(value("stencilreadmask"), 4294967295.0);
  EXPECT_EQ(value("fogend"), 1.0);
  EXPECT_EQ(value("maxmip7"), 16.0);
  for (int stage = 0; stage < 8; ++stage) EXPECT_EQ(value(("magfilter" + std::to_string(stage)).c_str()), 1.0);
  EXPECT_EQ(value("blendop"), -12345.0);  // the equations are not in it
  // Applying it after changes puts every keyed state back.
  const RenderStateManager saved = g_RenderStateManager;
  // Mode 4 also sets both blend equations to 3, and the map has no key to put them back, which is
  // why the loop below skips those two states.
  Call("gpu_set_blendmode", {Num(4)});
  Call("gpu_set_fog", {Num(1), Num(255), Num(3), Num(9)});
  // One float on a single stage and, in the next call, one integer on all stages, so that
  // restoring is tried for both kinds of sampler value.
  Call("gpu_set_tex_mip_bias_ext", {Num(4), Num(2.5)});
  Call("gpu_set_tex_max_aniso", {Num(2)});
  EXPECT_EQ(Call("gpu_set_state", {index}).val, -1);
  for (int s = 0; s < kRenderStates; ++s) {
    if (s == RS_BLENDOP || s == RS_BLENDOPALPHA) continue;  // the equations are not in a map
    EXPECT_EQ(RS(s), saved.GetRenderState(s)) << s;
  }
  for (int i = 0; i < kSamplerStates; ++i) EXPECT_EQ(SS(i / 10, i % 10), saved.GetSamplerState(i / 10, i % 10)) << i;
}

TEST_F(GPUState, StateMapKeys) {
  const struct {
    // For sampler states the stage is the number after the name, read leniently: a blank and a
    // plus sign may come before it, so "addressv +6" means stage 6.
    const char* key;
    double value;
    int stage;  // -1: render state
    // The key and the constant do not always share a name: "mipmip1" is the key for SS_MINMIP on
    // stage 1.
    int state;
    // The manager keeps integers, so for the float states this is the bit pattern of the float, as
    // RenderState_FromFloat gives it.
    int32_t stored;
  } cases[] = {
      {"mipbias3", 0.5, 3, SS_MIPBIAS, RenderState_FromFloat(0.5f)},
      {"maxaniso2x", 5, 2, SS_MAXANISO, 5},  // the number ends at the first non-digit
      {"magfilter", 0, 0, SS_MAGFILTER, 0},  // no number: stage 0
      {"addressv +6", 0, 6, SS_ADDRESSV, 0},
      {"mipmip1", 3, 1, SS_MINMIP, RenderState_FromFloat(3.0f)},
      {"fogstart", 7.5, -1, RS_FOGSTART, RenderState_FromFloat(7.5f)},
      {"stencilref", 12, -1, RS_STENCILREF, 12},
  };
  for (const auto& c : cases) {
    const RenderStateManager before = g_RenderStateManager;
    Call("gpu_set_state", {Num(Map({{c.key, c.value}}))});
    // Counts the differences over all states, so a key that also touched another stage or state
    // gives 2 and fails. Rows run on the state left by earlier ones: a new row needs a value
    // unlike the one already there, or it counts 0.
    int changed = 0;
    for (int s = 0; s < kRenderStates; ++s) changed += RS(s) != before.GetRenderState(s);
    for (int i = 0; i < kSamplerStates; ++i) changed += SS(i / 10, i % 10) != before.GetSamplerState(i / 10, i % 10);
    EXPECT_EQ(changed, 1) << c.key;
    EXPECT_EQ(c.stage < 0 ? RS(c.state) : SS(c.stage, c.state), c.stored) << c.key;
  }
  // Render keys match exactly; stages outside 0..7 and unknown keys are ignored.
  const RenderStateManager before = g_RenderStateManager;
  Call("gpu_set_state", {Num(Map({{"ztestenablex", 1}, {"magfilter9", 0}, {"minfilter-1", 0}, {"colour", 3}}))});
  for (int s = 0; s < kRenderStates; ++s) EXPECT_EQ(RS(s), before.GetRenderState(s));
  for (int i = 0; i < kSamplerStates; ++i) EXPECT_EQ(SS(i / 10, i % 10), before.GetSamplerState(i / 10, i % 10));
}

TEST_F(GPUState, AValueOfTheWrongKindRaisesAndReleasesTheDsLock) {
  const int32_t index = DsMap_New();
  // A string where gpu_set_state needs a number, so that the call raises while it is working
  // through the map.
  DsMap_AddStringUnchecked(index, "zfunc", "always");
  EXPECT_NE(ErrorFrom("gpu_set_state", {Num(index)}), "");
  std::atomic<bool> locked{false};
  // A second thread tries the lock, because a lock that its holder may take again would hide from
  // this thread that it was never released.
  std::thread other([&] {
    DsMutex_Lock();
    locked = true;
    DsMutex_Unlock();
  });
  // Waits at most 200 times 10 ms, two seconds. Joining straight away would hang the test for good
  // if the lock were still held.
  for (int i = 0; i < 200 && !locked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(locked) << "the ds lock is still held";
  other.join();
}

TEST_F(GPUState, PoppingRestoresStatesButNotTextures) {
  GPUTexture texture{5, 1, 1, 0};
  Call("gpu_push_state");
  Call("gpu_set_cullmode", {Num(2)});
  // Bound between the push and the pop: if the pop put bindings back too, stage 1 would no longer
  // hold this texture.
  g_RenderStateManager.SetBoundTexture(1, &texture);
  Call("gpu_pop_state");
  EXPECT_EQ(RS(RS_CULLMODE), 0);
  EXPECT_EQ(g_RenderStateManager.GetBoundTexture(1), &texture);
  // The texture is a local variable, so it is unbound before the test returns; otherwise the
  // manager would keep a pointer to a dead object.
  g_RenderStateManager.SetBoundTexture(1, nullptr);
}

// The same fixture with a GL recorder beside it, for tests that care about what is sent to GL and
// not just about what is requested.
class GPUStateRecorded : public GPUState {
 public:
  void SetUp() override {
    GPUState::SetUp();
    g_GLES2 = 1;
    GR_Shader_SetFallbackProgram(&RecordedProgram());
    // Pending states are sent now and the log is emptied after it, so what a test finds in the log
    // comes from its own calls and not from this setup.
    g_RenderStateManager.Flush();
    GLRecorder::Log().clear();
  }
  void TearDown() override {
    // The fallback program is withdrawn before the base fixture tears down the rest.
    GR_Shader_SetFallbackProgram(nullptr);
    GPUState::TearDown();
  }
  // As a member it is built before SetUp and destroyed after TearDown, so it is there for the
  // calls of both.
  GLRecorder gl;
};

TEST_F(GPUStateRecorded, ScissorFromAStructOrFourNumbers) {
  Call("gpu_set_scissor", {Struct({{"x", 1.7}, {"y", 2}, {"w", 30}, {"h", 40}})});
  // The members are truncated to integers, so 1.7 becomes 1.
  EXPECT_EQ(g_ScissorRect.x, 1);
  EXPECT_EQ(g_ScissorRect.h, 40);
  const RValue s = Call("gpu_get_scissor");
  ASSERT_EQ(RValue_Kind(&s), uint32_t(VALUE_OBJECT));
  EXPECT_EQ(Member(s, "x"), 1);
  EXPECT_EQ(Member(s, "y"), 2);
  EXPECT_EQ(Member(s, "w"), 30);
  EXPECT_EQ(Member(s, "h"), 40);
  Call("gpu_set_scissor", {Num(5), Num(6), Num(7), Num(8)});
  // The width 7 and the x of 5 from this call are what the two incomplete calls below have to
  // leave in place.
  EXPECT_EQ(g_ScissorRect.w, 7);
  // A struct without "h": nothing, not even an error.
  GLRecorder::Log().clear();
  EXPECT_EQ(ErrorFrom("gpu_set_scissor", {Struct({{"x", 0}, {"y", 0}, {"w", 1}})}), "");
  EXPECT_EQ(g_ScissorRect.w, 7);
  // Fewer than four numbers would leave the rectangle to chance: refused.
  EXPECT_EQ(ErrorFrom("gpu_set_scissor", {Num(1), Num(2)}),
            "gpu_set_scissor() - should be passed a struct or four parameters (x, y, w, h)");
  EXPECT_EQ(g_ScissorRect.x, 5);
  // The log was emptied just before the two incomplete calls, so a Scissor line in it could have
  // come only from them.
  for (const std::string& line : GLRecorder::Log()) EXPECT_EQ(line.find("Scissor"), std::string::npos) << line;
}

TEST_F(GPUStateRecorded, DrawFlushSendsTheBatchAndTheRequestedStates) {
  // Puts vertices in the batch, so that a count of 0 after draw_flush shows they were sent.
  GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, 16, 3);
  Call("gpu_set_cullmode", {Num(2)});
  EXPECT_EQ(Call("draw_flush").val, 0);
  EXPECT_EQ(g_Batch.count, 0);
  // This reads the applied state, not the requested one. The setter only requests, so finding 2
  // here shows that the flush passed it on.
  EXPECT_EQ(g_RenderStateManager.GetAppliedRenderState(RS_CULLMODE), 2);
  // Textures give up their GL objects, except those marked to be kept.
  GPUTexture* flushed = Graphics::CreateGPUTexture(4, 4, 0, 0, 6, nullptr);
  GPUTexture* kept = Graphics::CreateGPUTexture(4, 4, 0, 0, 6, nullptr);
  // The names and the resident flag are set by hand, so both textures look uploaded although no
  // image was ever sent.
  flushed->id = 31, kept->id = 32;
  flushed->flags |= kTexResident;
  kept->flags |= kTexResident | kTexKeep;
  // The batch is filled again, because draw_texture_flush has to empty it as well before textures
  // lose their GL objects.
  GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, 16, 3);
  EXPECT_EQ(Call("draw_texture_flush").val, 0);
  EXPECT_EQ(g_Batch.count, 0);
  EXPECT_EQ(flushed->flags & kTexResident, 0);
  // The kept texture differs from the other by kTexKeep alone, so that flag is what spares its GL
  // object.
  EXPECT_EQ(kept->flags & kTexResident, kTexResident);
  EXPECT_EQ(kept->id, 32u);
  Graphics::FreeTexture(flushed);
  Graphics::FreeTexture(kept);
}

// The group's registration: 127 names in order with the counts of the built-in table.
TEST_F(GPUState, TheD3DGroupRegistersItsNamesInOrder) {
  const struct {
    const char* name;
    // The argument count registered with the name. -1 appears where the call has more than one
    // form, as with gpu_set_fog, which takes one array or four values and checks the count itself.
    int32_t count;
  } kTable[] = {
      {"matrix_get", -1}, {"matrix_set", 2}, {"matrix_build_identity", 0}, {"matrix_build", -1},
      {"matrix_build_lookat", -1}, {"matrix_build_projection_ortho", -1}, {"matrix_build_projection_perspective", -1},
      {"matrix_build_projection_perspective_fov", -1}, {"matrix_multiply", -1}, {"matrix_transform_vertex", 4},
      {"matrix_inverse", -1}, {"draw_texture_flush", 0}, {"draw_flush", 0}, {"matrix_stack_push", 0},
      {"matrix_stack_pop", 0}, {"matrix_stack_set", 1}, {"matrix_stack_clear", 0}, {"matrix_stack_top", 0},
      {"matrix_stack_is_empty", 0}, {"gpu_set_sprite_cull", 1}, {"gpu_set_stencil_enable", 1},
      {"gpu_set_stencil_func", 1}, {"gpu_set_stencil_ref", 1}, {"gpu_set_stencil_read_mask", 1},
      {"gpu_set_stencil_write_mask", 1}, {"gpu_set_stencil_fail", 1}, {"gpu_set_stencil_depth_fail", 1},
      {"gpu_set_stencil_pass", 1}, {"gpu_set_blendenable", 1}, {"gpu_set_depth", 1}, {"gpu_set_ztestenable", 1},
      {"gpu_set_zfunc", 1}, {"gpu_set_zwriteenable", 1}, {"gpu_set_fog", -1}, {"gpu_set_cullmode", 1},
      {"gpu_set_blendmode", 1}, {"gpu_set_blendmode_ext", -1}, {"gpu_set_blendmode_ext_sepalpha", -1},
      {"gpu_set_blendequation", 1}, {"gpu_set_blendequation_sepalpha", 1}, {"gpu_set_colorwriteenable", -1},
      {"gpu_set_colourwriteenable", -1}, {"gpu_set_alphatestenable", 1}, {"gpu_set_alphatestref", 1},
      {"gpu_set_texfilter", 1}, {"gpu_set_texfilter_ext", 2}, {"gpu_set_texrepeat", 1},
      {"gpu_set_texrepeat_ext", 2}, {"gpu_set_tex_filter", 1}, {"gpu_set_tex_filter_ext", 2},
      {"gpu_set_tex_repeat", 1}, {"gpu_set_tex_repeat_ext", 2}, {"gpu_set_tex_mip_filter", 1},
      {"gpu_set_tex_mip_filter_ext", 2}, {"gpu_set_tex_mip_bias", 1}, {"gpu_set_tex_mip_bias_ext", 2},
      {"gpu_set_tex_min_mip", 1}, {"gpu_set_tex_min_mip_ext", 2}, {"gpu_set_tex_max_mip", 1},
      {"gpu_set_tex_max_mip_ext", 2}, {"gpu_set_tex_max_aniso", 1}, {"gpu_set_tex_max_aniso_ext", 2},
      {"gpu_set_tex_mip_enable", 1}, {"gpu_set_tex_mip_enable_ext", 2}, {"gpu_get_sprite_cull", 0},
      {"gpu_get_stencil_enable", 0}, {"gpu_get_stencil_func", 0}, {"gpu_get_stencil_ref", 0},
      {"gpu_get_stencil_read_mask", 0}, {"gpu_get_stencil_write_mask", 0}, {"gpu_get_stencil_fail", 0},
      {"gpu_get_stencil_depth_fail", 0}, {"gpu_get_stencil_pass", 0}, {"gpu_get_blendenable", 0},
      {"gpu_get_depth", 0}, {"gpu_get_ztestenable", 0}, {"gpu_get_zfunc", 0}, {"gpu_get_zwriteenable", 0},
      {"gpu_get_fog", 0}, {"gpu_get_cullmode", 0}, {"gpu_get_blendmode", 0}, {"gpu_get_blendmode_ext", 0},
      {"gpu_get_blendmode_ext_sepalpha", 0}, {"gpu_get_blendmode_src", 0}, {"gpu_get_blendmode_dest", 0},
      {"gpu_get_blendmode_srcalpha", 0}, {"gpu_get_blendmode_destalpha", 0}, {"gpu_get_blendequation", 0},
      {"gpu_get_blendequation_sepalpha", 0}, {"gpu_get_colorwriteenable", 0}, {"gpu_get_colourwriteenable", 0},
      {"gpu_get_alphatestenable", 0}, {"gpu_get_alphatestref", 0}, {"gpu_get_texfilter", 0},
      {"gpu_get_texfilter_ext", 1}, {"gpu_get_texrepeat", 0}, {"gpu_get_texrepeat_ext", 1},
      {"gpu_get_tex_filter", 0}, {"gpu_get_tex_filter_ext", 1}, {"gpu_get_tex_repeat", 0},
      {"gpu_get_tex_repeat_ext", 1}, {"gpu_get_tex_mip_filter", 0}, {"gpu_get_tex_mip_filter_ext", 1},
      {"gpu_get_tex_mip_bias", 0}, {"gpu_get_tex_mip_bias_ext", 1}, {"gpu_get_tex_min_mip", 0},
      {"gpu_get_tex_min_mip_ext", 1}, {"gpu_get_tex_max_mip", 0}, {"gpu_get_tex_max_mip_ext", 1},
      {"gpu_get_tex_max_aniso", 1}, {"gpu_get_tex_max_aniso_ext", 2}, {"gpu_get_tex_mip_enable", 0},
      {"gpu_get_tex_mip_enable_ext", 1}, {"gpu_push_state", 0}, {"gpu_pop_state", 0}, {"gpu_get_state", 0},
      {"gpu_set_state", 1}, {"gpu_set_scissor", -1}, {"gpu_get_scissor", 0}, {"draw_light_define_ambient", 1},
      {"draw_light_define_direction", 5}, {"draw_light_define_point", 6}, {"draw_light_enable", 2},
      {"draw_set_lighting", 1}, {"draw_light_get_ambient", 0}, {"draw_light_get", 1}, {"draw_get_lighting", 0},
  };
  // Both sizes are asserted before the loop, because it indexes kTable with the registered count
  // and would run past the end if more names were registered.
  ASSERT_EQ(std::size(kTable), 127u);
  ASSERT_EQ(g_BuiltinFunctionCount, 127);
  for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
    // Names are compared by position, so one added in the middle makes each later entry fail until
    // the table here is extended at the same place.
    EXPECT_STREQ(g_pBuiltinFunctions[i].name, kTable[i].name) << i;
    EXPECT_EQ(g_pBuiltinFunctions[i].argCount, kTable[i].count) << kTable[i].name;
    EXPECT_NE(g_pBuiltinFunctions[i].routine, nullptr) << kTable[i].name;
  }
  // Names joined as one built-in share their routine; all others have their own.
  const std::pair<const char*, const char*> shared[] = {
      {"gpu_set_colorwriteenable", "gpu_set_colourwriteenable"}, {"gpu_get_colorwriteenable", "gpu_get_colourwriteenable"},
      {"gpu_set_tex_filter", "gpu_set_texfilter"}, {"gpu_set_tex_filter_ext", "gpu_set_texfilter_ext"},
      {"gpu_set_tex_repeat", "gpu_set_texrepeat"}, {"gpu_set_tex_repeat_ext", "gpu_set_texrepeat_ext"},
      {"gpu_get_tex_filter", "gpu_get_texfilter"}, {"gpu_get_tex_filter_ext", "gpu_get_texfilter_ext"},
      {"gpu_get_tex_repeat", "gpu_get_texrepeat"}, {"gpu_get_tex_repeat_ext", "gpu_get_texrepeat_ext"},
  };
  // Finds a routine by name and gives nullptr for an unknown one. The loop above has already shown
  // that the names in the pairs are registered with a routine.
  auto routine = [](const char* name) {
    int32_t index = -1;
    return Function_Find(name, &index) ? g_pBuiltinFunctions[index].routine : nullptr;
  };
  std::set<TRoutine> distinct;
  for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) distinct.insert(g_pBuiltinFunctions[i].routine);
  // The ten pairs below each save one routine, which leaves 117 different ones. With the pairwise
  // check that follows, this also shows that no other two names share a routine.
  EXPECT_EQ(distinct.size(), 127u - std::size(shared));
  for (const auto& [a, b] : shared) EXPECT_EQ(routine(a), routine(b)) << a;
  EXPECT_EQ(console.Text(), "");  // no name twice
}

TEST_F(GPUState, TheGraphicsGroupRegistersCornerIds) {
  // SetUp has already registered the D3D group. Emptying the table leaves the graphics group as
  // the only one in it, so the name called below must come from there.
  Function_Clear();
  RegisterFunctions_Graphics();
  g_ShaderCornerIds = false;
  Call("shader_enable_corner_id", {Num(1)});
  EXPECT_TRUE(g_ShaderCornerIds);
  // 0.2 switches it off: being nonzero is not enough to count as true.
  Call("shader_enable_corner_id", {Num(0.2)});
  EXPECT_FALSE(g_ShaderCornerIds);
  Function_Graphics_Install();
  // Installing fills the group's slot in g_RegisterFunctions, and the slot must hold the same
  // function that was called directly above.
  EXPECT_EQ(g_RegisterFunctions[REG_GRAPHICS], RegisterFunctions_Graphics);
}

}  // namespace
