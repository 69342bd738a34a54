// A builder-made game with one good and one broken shader, run by the runner executable: the
// broken one's compile log reaches the console, and the global script shows what the shader,
// vertex format, blend and light built-ins give back.
#include <gtest/gtest.h>

#include "support/GameScript.h"

namespace {

using namespace game_script;

kvb::ShaderRecord GameShader(const char* name, const char* fragment) {
  kvb::ShaderRecord r;
  r.name = name;
  r.vertex =
      "attribute vec4 in_Position;\n"
      "uniform mat4 kv_Matrices[5];\n"
      "void main() { gl_Position = kv_Matrices[4] * in_Position; }\n";
  r.fragment = fragment;
  r.attributes = {"in_Position"};
  return r;
}

TEST(ShaderGame, ShadersFormatsBlendingAndLightsFromAScript) {
  Script s;
  s.Show("shader_is_compiled", {N(0)});
  s.Show("shader_is_compiled", {N(1)});
  s.Set("u", "shader_get_uniform", {N(0), T("u_colour")});
  s.Show("", {V("u")});
  s.Do("vertex_format_begin", {});
  s.Do("vertex_format_add_position_3d", {});
  s.Do("vertex_format_add_colour", {});
  s.Do("vertex_format_add_texcoord", {});
  s.Set("f", "vertex_format_end", {});
  s.Set("info", "vertex_format_get_info", {V("f")});
  s.Show("variable_struct_get", {V("info"), T("stride")});
  s.Do("gpu_set_blendmode", {N(5)});
  s.Show("gpu_get_blendmode", {});
  s.Do("draw_light_define_direction", {N(1), N(0), N(0), N(2), N(255)});
  s.Do("draw_light_enable", {N(1), N(1)});
  s.Show("draw_light_get", {N(1)});

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Shaders";
  b.shaders = {GameShader("sh_good", "precision mediump float;\nuniform vec4 u_colour;\n"
                                     "void main() { gl_FragColor = u_colour; }\n"),
               GameShader("sh_broken", "void main() { gl_FragColor = undeclared_name; }\n")};
  b.AddGlobalScript(b.AddCode("kvl_globalscript_shaders", s.Code()));
  TempFolder data;
  const GameRun run = RunBuilder(b, data);
  ASSERT_TRUE(run.ok) << run.output;
  const size_t error = run.output.find("Error compiling shader:\n");
  ASSERT_NE(error, std::string::npos) << run.output;
  EXPECT_NE(run.output.find("undeclared_name", error), std::string::npos) << run.output;  // the compiler's own text
  ASSERT_EQ(run.shown.size(), 6u) << run.output;
  EXPECT_EQ(run.shown[0], "1");
  EXPECT_EQ(run.shown[1], "0");
  EXPECT_GE(std::stod(run.shown[2]), 0) << run.shown[2];
  EXPECT_EQ(run.shown[3], "24");
  EXPECT_EQ(run.shown[4], "1");
  EXPECT_EQ(run.shown[5], "[ 1,0,0,0,1,1,4278190335 ]");
}

}  // namespace
