// The light built-ins: both copies of the light state, the read-back array, the counts of the
// back end and the index checks.
#include <cmath>

#include "GraphicsBuiltins.h"
#include "graphics/Lights.h"

namespace {

// Both light copies are globals that outlive a test, so the fixture resets them before and after
// each one. Tests drive the built-ins by name through Call, then compare what a script reads back
// with the fields of g_LightState and g_GLLightState.
class Lights : public GraphicsBuiltins {
 public:
  void SetUp() override {
    GraphicsBuiltins::SetUp();
    Lights_Reset();
    RegisterFunctions_Lights();
  }
  void TearDown() override {
    Lights_Reset();
    GraphicsBuiltins::TearDown();
  }
  // Copies the numbers out of the returned array. A result that is not an array gives an empty
  // vector, so a failed read shows up as a mismatch in EXPECT_EQ, but indexing it directly would
  // be invalid.
  std::vector<double> Get(int index) {
    const RValue a = Call("draw_light_get", {Num(index)});
    std::vector<double> out;
    if (a.kind != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < ArrayRef_Length(a.pArray); ++i) out.push_back(ArrayRef_Item(a.pArray, i)->val);
    return out;
  }
};

TEST_F(Lights, DirectionReadsBackAsGivenAndTheBackEndKeepsTheUnitDirection) {
  const std::vector<double> undefined = Get(0);
  EXPECT_EQ(undefined, (std::vector<double>{0, 0, -0.0, -0.0, -0.0, 1, 0}));
  // The vector comparison above cannot tell -0.0 from 0.0, so the sign needs its own check.
  EXPECT_TRUE(std::signbit(undefined[2]));
  Call("draw_light_define_direction", {Num(1), Num(0), Num(0), Num(2), Num(255)});
  EXPECT_EQ(Get(1)[0], 0);  // defining does not enable
  Call("draw_light_enable", {Num(1), Num(1)});
  // The given (0, 0, 2) comes back at unit length, and colour 255 gains a full top byte:
  // 0xFF0000FF is 4278190335.
  EXPECT_EQ(Get(1), (std::vector<double>{1, 0, 0, 0, 1, 1, 4278190335.0}));
  const LightSlot& s = g_LightState.lights[1];
  EXPECT_EQ(s.direction[2], -1.0f);
  EXPECT_TRUE(std::signbit(s.direction[0]));
  EXPECT_EQ(g_GLLightState.posDir[1][2], 1.0f);
  EXPECT_EQ(g_GLLightState.posDir[1][3], 0.0f);
  EXPECT_EQ(g_GLLightState.range[1], 1000000.0f);
  // Every byte of a colour comes back.
  Call("draw_light_define_direction", {Num(2), Num(1), Num(0), Num(0), Num(0x7F0180)});
  EXPECT_EQ(Get(2)[6], double(0xFF7F0180u));
}

TEST_F(Lights, PointsAndCounts) {
  Call("draw_light_define_point", {Num(2), Num(10), Num(20), Num(30), Num(0), Num(0xFF)});
  EXPECT_EQ(Get(2), (std::vector<double>{0, 1, 10, 20, 30, 0, 4278190335.0}));
  // A range of 0 reads back as 0, but the back end holds a small positive value.
  EXPECT_EQ(g_GLLightState.range[2], 0.001f);
  Call("draw_light_define_direction", {Num(0), Num(1), Num(0), Num(0), Num(0)});
  Call("draw_light_define_direction", {Num(3), Num(1), Num(0), Num(0), Num(0)});
  Call("draw_light_define_point", {Num(5), Num(0), Num(0), Num(0), Num(5), Num(0)});
  // Light 2 is defined but stays disabled, so it is not counted. Bits 0, 3 and 5 give 1 + 8 + 32 =
  // 0x29.
  for (int i : {0, 3, 5}) Call("draw_light_enable", {Num(i), Num(1)});
  EXPECT_EQ(g_GLLightState.directionalCount, 2);
  EXPECT_EQ(g_GLLightState.pointCount, 1);
  EXPECT_EQ(g_GLLightState.shaderLightCount, 2);
  EXPECT_EQ(g_GLLightState.lastEnabled, 5);
  EXPECT_EQ(g_GLLightState.enabledMask, 0x29u);
}

TEST_F(Lights, LightingAndAmbient) {
  EXPECT_EQ(Call("draw_light_get_ambient").val, 4278190080.0);
  Call("draw_light_define_ambient", {Num(0x204080)});
  EXPECT_EQ(Call("draw_light_get_ambient").val, double(0x204080));
  // The low byte, 0x80 = 128, lands in the first component. Unlike a light's colour, ambient reads
  // back without an added top byte.
  EXPECT_FLOAT_EQ(g_GLLightState.ambient[0], 128.0f / 255.0f);
  EXPECT_EQ(g_GLLightState.ambient[3], 1.0f);
  Call("draw_set_lighting", {Num(0.6)});
  EXPECT_EQ(Call("draw_get_lighting").val, 1);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_LIGHTING), 1);
  // Exactly 0.5 still counts as off, while 0.6 above switches lighting on.
  Call("draw_set_lighting", {Num(0.5)});
  EXPECT_EQ(Call("draw_get_lighting").val, 0);
}

TEST_F(Lights, IndexAndCountErrors) {
  const char* range = "Light index out of range - must be between 0 and 7 (inclusive)";
  EXPECT_EQ(ErrorFrom("draw_light_define_point", {Num(8), Num(1), Num(1), Num(1), Num(1), Num(1)}), range);
  // Index 8 masked to three bits would be 0, so a wrapped write would show here.
  EXPECT_EQ(g_GLLightState.kind[0], 0);  // light 0 untouched
  EXPECT_EQ(g_LightState.lights[0].posRange[0], 0);
  EXPECT_EQ(ErrorFrom("draw_light_define_direction", {Num(-1), Num(1), Num(1), Num(1), Num(1)}), range);
  EXPECT_EQ(ErrorFrom("draw_light_enable", {Num(9), Num(1)}), range);
  EXPECT_EQ(g_GLLightState.enabledMask, 0u);
  EXPECT_EQ(ErrorFrom("draw_light_get", {Num(8)}), "draw_light_get() - light index out of range");
  EXPECT_EQ(ErrorFrom("draw_light_get", {Num(1), Num(2)}),
            "draw_light_get() - wrong number of arguments - should take light index");
}

}  // namespace
