// Game shaders from a builder-made SHDR chunk on Mesa's real context: loading and its failures,
// the sampler and uniform tables, selection, the uniform setters read back from GL, the pixels of
// the built-in programs (flat colour, alpha test, fog) and of a game shader, and the relink after
// the GL objects were released.
#include <array>
#include <cstring>
#include <memory>

#include "GraphicsBuiltins.h"
#include "graphics/Lights.h"
#include "graphics/Shader.h"
#include "graphics/VertexFormat.h"
#include "io/Buffer.h"
#include "kvb/GameBuilder.h"
#include "platform/GLContext.h"
#include "support/OffscreenTarget.h"

namespace {

// One side for the offscreen target, the display size and the covering triangle, so Centre() at
// (16, 16) lies within what the tests draw.
constexpr int kSize = 32;

// The position goes through element 4 of the five matrices alone. Tests that change g_Matrices[4]
// therefore see the effect in the array's last element.
const char kVertex[] =
    "attribute vec4 in_Position;\n"
    "attribute vec4 in_Colour;\n"
    "uniform mat4 kv_Matrices[5];\n"
    "varying vec4 v_colour;\n"
    "void main() { gl_Position = kv_Matrices[4] * in_Position; v_colour = in_Colour; }\n";
// The output is u_colour alone: step(2.0, a) is 0 for an alpha that ends at 1. The other uniforms
// still have to appear in the sum, because a GLSL compiler drops unused ones and lookups by name
// would then answer -1. kv_BaseTexture is declared after u_extra on purpose for the sampler test,
// which expects it at stage 0 all the same.
const char kFragment[] =
    "precision mediump float;\n"
    "uniform vec4 u_colour;\n"
    "uniform vec4 u_pair[2];\n"
    "uniform ivec2 u_ints;\n"
    "uniform mat4 u_matrix;\n"
    "uniform sampler2D u_extra;\n"
    "uniform sampler2D kv_BaseTexture;\n"
    "uniform vec4 kv_AmbientColour;\n"
    "varying vec4 v_colour;\n"
    "void main() {\n"
    "  float never = step(2.0, v_colour.a);  // 0, but not known to the compiler: the uniforms stay\n"
    "  gl_FragColor = u_colour + (u_pair[0] + u_pair[1] + vec4(u_ints, 0.0, 0.0) + u_matrix[0] + u_matrix[3]\n"
    "      + texture2D(u_extra, vec2(0.0)) + texture2D(kv_BaseTexture, vec2(0.0)) + kv_AmbientColour) * never;\n"
    "}\n";

// Runs the shader code against a real context and an offscreen framebuffer. A test loads records
// through the builder, selects a shader with the script built-ins, then checks the engine's
// tables, the values GL holds or the centre pixel. The engine state is global, so a test that
// changes matrices, lights or render states puts them back itself before it ends.
class GLShaders : public GraphicsBuiltins {
 public:
  // The context must be current before the target and the device are made, since both need GL. A
  // failed ASSERT here makes googletest skip the test body, but TearDown still runs.
  void SetUp() override {
    GraphicsBuiltins::SetUp();
    m_context = GLContext::Headless();
    ASSERT_TRUE(m_context);
    ASSERT_TRUE(m_context->MakeCurrent());
    m_target = std::make_unique<OffscreenTarget>(kSize, kSize);
    g_GLES2 = 1;
    g_GraphicsReady = 0;
    g_DisplayWidth = g_DisplayHeight = kSize;
    ASSERT_TRUE(GR_D3D_InitDevice(nullptr, kSize, kSize, 0));
    // Sends the engine's drawing into the offscreen target, the same framebuffer that Clear() and
    // Centre() bind for themselves.
    Graphics::SetFramebuffer(m_target->framebuffer, kSize, kSize, 0);
    RegisterFunctions_Shader();
    RegisterFunctions_VertexFormat();
  }
  // Goes backwards through SetUp while the context is still current: shaders and formats first,
  // then the device. Program and framebuffer are unbound before the target is destroyed, so
  // nothing bound is deleted.
  void TearDown() override {
    Shader_FreeAll();
    VertexFormat_DeleteAll();
    GR_D3D_ReleaseResources();
    GR_D3D_Shutdown();
    ShaderManager_UseProgram(0);
    GR_RenderTarget_Bind(0);
    m_target.reset();
    g_GLES2 = 0;
    GraphicsBuiltins::TearDown();
  }

  // Loads the builder's SHDR chunk from a whole file image.
  bool LoadShaders(kvb::GameBuilder& b) {
    // The image stays in m_file after the load, so a test can look up offsets in it or damage
    // copies of it.
    m_file = b.Build();
    // The loader gets the chunk and also the whole file, because the offsets inside the chunk
    // count from the start of the file and have to be checked against its size.
    for (const kvb::ChunkPlace& c : b.LastLayout().chunks)
      if (c.tag == "SHDR") return Shader_LoadChunk(m_file.data() + c.payload, c.length, m_file.data(), m_file.size());
    // Without this a builder that wrote no chunk would look just like a chunk the loader refused,
    // and an EXPECT_FALSE on the result would pass for the wrong reason.
    ADD_FAILURE() << "no SHDR chunk";
    return false;
  }
  // The attribute order matters: in_Colour is entry 1, which is where the uniform table test looks
  // for usage 2.
  static kvb::ShaderRecord Record(const char* name, const char* vertex = kVertex, const char* fragment = kFragment) {
    kvb::ShaderRecord r;
    r.name = name;
    r.vertex = vertex;
    r.fragment = fragment;
    r.attributes = {"in_Position", "in_Colour"};
    return r;
  }
  // good (0), an empty slot (1), broken (2), good again under the name of slot 0 (3).
  void LoadStandardSet() {
    kvb::GameBuilder b;
    kvb::ShaderRecord empty;
    empty.empty = true;
    b.shaders = {Record("sh_good"), empty, Record("sh_broken", kVertex, "void main() { gl_FragColor = nope; }\n"),
                 Record("sh_good")};
    // An ASSERT in a helper leaves the helper only. After a failed load the calling test still
    // goes on, so the first failure reported is the one to read.
    ASSERT_TRUE(LoadShaders(b));
  }

  // Colours have red in the lowest byte and alpha in the highest: 0xFF00FF00 is opaque green and
  // reads back as {0, 255, 0, 255}.
  static void DrawTriangle(int32_t format, uint32_t colour) { DrawCoveringTriangle(format, colour, kSize); }
  // Binds the target again before reading, since the calls under test may have left another
  // framebuffer bound. The four bytes come back as red, green, blue, alpha.
  std::array<uint8_t, 4> Centre() {
    GR_RenderTarget_Bind(m_target->framebuffer);
    std::array<uint8_t, 4> p{};
    glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
  }
  // Clears alpha to 0 as well, so a pixel that was never drawn reads as {0, 0, 0, 0} and can be
  // told from opaque black.
  void Clear() {
    GR_RenderTarget_Bind(m_target->framebuffer);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // What GL holds in the current program for the uniform of the current shader.
  std::vector<float> Floats(const char* name, int n) {
    // Filled with -99 so that a value GL did not write stands out: for an unknown name GL records
    // an error and leaves the array alone. n must cover the whole uniform, 4 for a vec4 and 16 for
    // a mat4, because GL writes all its components whatever n is.
    std::vector<float> out(size_t(n), -99.0f);
    const ShaderProgram* p = ShaderManager_GetProgram(Shader_CurrentProgram());
    glGetUniformfv(p->program, glGetUniformLocation(p->program, name), out.data());
    return out;
  }
  // The answer is an index into ShaderProgram::uniforms, not a GL location, and -1 when the shader
  // has no such uniform.
  int32_t Uniform(int32_t shader, const char* name) {
    return int32_t(Call("shader_get_uniform", {Num(shader), Keep(Str(name))}).val);
  }

  GLContext* m_context = nullptr;  // shared by the binary's GL tests
  std::unique_ptr<OffscreenTarget> m_target;
  std::vector<uint8_t> m_file;
};

TEST_F(GLShaders, LoadingKeepsEmptySlotsAndFailedShaders) {
  LoadStandardSet();
  // The empty slot is counted too, so a shader's handle stays equal to its position in the chunk.
  EXPECT_EQ(Shader_Count(), 4);
  EXPECT_FALSE(Shader_Exists(1));
  EXPECT_STREQ(Shader_GetName(1), "<undefined>");
  EXPECT_STREQ(Shader_GetName(9), "<undefined>");
  // Slots 0 and 3 share this name; the search answers the first.
  EXPECT_EQ(Shader_Find("sh_good"), 0);
  EXPECT_EQ(Shader_Find("sh_broken"), 2);
  std::vector<int32_t> all;
  Shader_GetAllIndices(&all);
  // Only the empty slot 1 is left out. The shader that failed to compile keeps its place in the
  // list.
  EXPECT_EQ(all, (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(Call("shader_is_compiled", {Num(0)}).val, 1);
  EXPECT_EQ(Call("shader_is_compiled", {Num(2)}).val, 0);
  const Shader* broken = Shader_Get(2);
  // An ASSERT, because strstr below would read through a null pointer.
  ASSERT_NE(broken->error, nullptr);
  EXPECT_NE(strstr(broken->error, "nope"), nullptr) << broken->error;
  EXPECT_EQ(broken->program, -1);
  const std::string log = console.Text();
  EXPECT_NE(log.find("Error compiling shader:\n"), std::string::npos);
  // The failing source is echoed to the console starting on a line of its own.
  EXPECT_NE(log.find(std::string("\n") + "void main() { gl_FragColor = nope; }\n"), std::string::npos);
  EXPECT_NE(log.find("Copying error "), std::string::npos);
  // Nothing may be done with the empty slot.
  EXPECT_NE(ErrorFrom("shader_is_compiled", {Num(1)}), "");
  // Three handles that name no shader: the empty slot, one past the last, and -2. The value -1 is
  // different, it deselects, as the end of this test shows.
  EXPECT_EQ(ErrorFrom("shader_set", {Num(1)}), "Illegal shader handle");
  EXPECT_EQ(ErrorFrom("shader_set", {Num(4)}), "Illegal shader handle");
  EXPECT_EQ(ErrorFrom("shader_set", {Num(-2)}), "Illegal shader handle");
  // A typed shader reference is accepted where the other calls pass a plain number.
  EXPECT_EQ(Call("shader_get_name", {Ref(REFID_SHADER, 2)}).kind, VALUE_STRING);

  // A failed shader is selectable and draws with the built-in programs.
  Call("shader_set", {Num(2)});
  // With a shader selected the answer is a reference that carries the index, here 2. With none it
  // is the number -1.
  const RValue current = Call("shader_current");
  EXPECT_EQ(current.kind, VALUE_REF);
  EXPECT_EQ(ReferenceHandle_Index(current.v64), 2);
  Clear();
  // Opaque green vertices. The failed shader has no program of its own, so the vertex colour comes
  // through unchanged.
  DrawTriangle(16, 0xFF00FF00u);
  EXPECT_EQ(Centre(), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  Call("shader_set", {Num(-1)});
  EXPECT_EQ(Call("shader_current").val, -1);
}

// Both stages compile by themselves. Only the link can see that v_colour is a vec3 in one and a
// vec4 in the other, so this reaches the linker's error path and not the compiler's.
TEST_F(GLShaders, MismatchedStagesFailToLinkAndKeepTheLinkerText) {
  kvb::GameBuilder b;
  b.shaders = {Record("sh_mismatch",
                      "attribute vec4 in_Position;\nvarying vec3 v_colour;\n"
                      "void main() { gl_Position = in_Position; v_colour = vec3(1.0); }\n",
                      "precision mediump float;\nvarying vec4 v_colour;\nvoid main() { gl_FragColor = v_colour; }\n")};
  ASSERT_TRUE(LoadShaders(b));
  const std::string log = console.Text();
  const size_t at = log.find("Error linking program:\n");
  ASSERT_NE(at, std::string::npos) << log;
  const Shader* s = Shader_Get(0);
  ASSERT_NE(s->error, nullptr);
  // Searching from the position of the heading proves the order as well as the presence of the
  // text.
  EXPECT_NE(log.find(s->error, at), std::string::npos) << "the linker's text follows the line";
  EXPECT_EQ(Call("shader_is_compiled", {Num(0)}).val, 0);
}

// The bad entry fails by itself: the chunk still loads, and the shader's error is a fixed text in
// place of compiler output.
TEST_F(GLShaders, EntriesWithoutSourceAreInvalid) {
  kvb::GameBuilder b;
  b.shaders = {Record("sh_nosource", "", kFragment)};
  ASSERT_TRUE(LoadShaders(b));
  EXPECT_STREQ(Shader_Get(0)->error, "Invalid shader");
  EXPECT_NE(console.Text().find("Invalid shader (is it marked as incompatible type for this target?) \"sh_nosource\":\n"),
            std::string::npos);
}

TEST_F(GLShaders, SamplerStagesAndUniformTable) {
  LoadStandardSet();
  const Shader* s = Shader_Get(0);
  // The base texture takes stage 0 although the source declares u_extra first. u_extra gets the
  // next stage, 1, and an unknown sampler answers -1.
  EXPECT_EQ(s->baseTextureStage, 0);
  EXPECT_EQ(Call("shader_get_sampler_index", {Num(0), Keep(Str("kv_BaseTexture"))}).val, 0);
  EXPECT_EQ(Call("shader_get_sampler_index", {Num(0), Keep(Str("u_extra"))}).val, 1);
  EXPECT_EQ(Call("shader_get_sampler_index", {Num(0), Keep(Str("u_none"))}).val, -1);
  const int32_t pair = Uniform(0, "u_pair");
  ASSERT_GE(pair, 0);
  // An array can be named with or without its first index; both lead to the same table entry.
  EXPECT_EQ(Uniform(0, "u_pair[0]"), pair);
  EXPECT_EQ(Uniform(0, "u_missing"), -1);
  const ShaderProgram* p = ShaderManager_GetProgram(s->program);
  const ShaderUniform& u = p->uniforms[size_t(pair)];
  // Components are counted per element: a vec4[2] has 4 components and an array size of 2, 8
  // floats in total.
  EXPECT_EQ(u.components, 4);
  EXPECT_EQ(u.arraySize, 2);
  const ShaderUniform& m = p->uniforms[size_t(Uniform(0, "u_matrix"))];
  EXPECT_EQ(m.columns, 4);
  // The size of a matrix is its whole component count, 4 columns of 4.
  EXPECT_EQ(m.size, 16);
  // The cache holds indices of the uniform table, the same numbers scripts get, with -1 for a
  // uniform the program lacks.
  EXPECT_EQ(s->cached[CU_MATRICES], Uniform(0, "kv_Matrices"));
  EXPECT_EQ(s->cached[CU_FOG_START], -1);
  // The attribute table pairs the entry's names with usages.
  ASSERT_EQ(p->attributes.size(), 2u);
  EXPECT_EQ(p->attributes[1].usage, 2);
  EXPECT_TRUE(p->listsUsages);
}

// The colour names may carry a number: 0 and 16 still count as colour, while 17 does not and falls
// to usage 4. That is also the answer for texture coordinates, unknown names and names that merely
// begin like a known one, such as in_Colourful.
TEST_F(GLShaders, AttributeUsagesByName) {
  const struct {
    const char* name;
    int32_t usage;
  } cases[] = {{"in_Position", 1}, {"in_Colour", 2}, {"in_Colour0", 2}, {"in_Color16", 2}, {"in_Colour17", 4},
               {"in_Normal", 3}, {"in_TextureCoord", 4}, {"in_Other", 4}, {"in_Colourful", 4}};
  for (const auto& c : cases) EXPECT_EQ(Shader_AttributeUsage(c.name), c.usage) << c.name;
}

TEST_F(GLShaders, UniformSettersReachTheProgram) {
  LoadStandardSet();
  Call("shader_set", {Num(0)});
  const int32_t colour = Uniform(0, "u_colour"), pair = Uniform(0, "u_pair"), ints = Uniform(0, "u_ints"),
                matrix = Uniform(0, "u_matrix");
  // Five values for a vec4: the fifth, 9, is dropped.
  Call("shader_set_uniform_f", {Num(colour), Num(0.25), Num(0.5), Num(0.75), Num(1), Num(9)});
  EXPECT_EQ(Floats("u_colour", 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
  // 5 floats to a vec4[2]: two elements, the last three components 0.
  Call("shader_set_uniform_f_array", {Num(pair), Array({1, 2, 3, 4, 5})});
  EXPECT_EQ(Floats("u_pair[1]", 4), (std::vector<float>{5, 0, 0, 0}));
  // Nine values for the eight floats of a vec4[2]: element 1 receives values 5 to 8 and the ninth
  // is ignored.
  Call("shader_set_uniform_f_array", {Num(pair), Array({1, 2, 3, 4, 5, 6, 7, 8, 9})});
  EXPECT_EQ(Floats("u_pair[1]", 4), (std::vector<float>{5, 6, 7, 8}));
  // A million values: only what the uniform holds is converted.
  std::vector<double> many(1000000, 3.0);
  Call("shader_set_uniform_f_array", {Num(pair), Array(many)});
  EXPECT_EQ(Floats("u_pair[1]", 4), (std::vector<float>{3, 3, 3, 3}));
  // Fractions are cut towards zero, so -2.9 becomes -2; rounding down would give -3.
  Call("shader_set_uniform_i", {Num(ints), Num(2.9), Num(-2.9)});
  GLint iv[2] = {};
  const ShaderProgram* p = ShaderManager_GetProgram(Shader_CurrentProgram());
  glGetUniformiv(p->program, glGetUniformLocation(p->program, "u_ints"), iv);
  EXPECT_EQ(iv[0], 2);
  EXPECT_EQ(iv[1], -2);
  std::vector<double> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(i);
  // Twenty values for a mat4: the first sixteen are taken, so the last component holds 15.
  Call("shader_set_uniform_matrix_array", {Num(matrix), Array(twenty)});
  EXPECT_EQ(Floats("u_matrix", 16)[15], 15.0f);
  // The uniform's own type decides the upload, not the setter's name. GL refuses an integer upload
  // to a matrix, so reading 7.0 back shows that the values were converted.
  Call("shader_set_uniform_i_array", {Num(matrix), Array(std::vector<double>(20, 7))});
  EXPECT_EQ(Floats("u_matrix", 16)[3], 7.0f);
  // Handles that name nothing send nothing and report nothing.
  EXPECT_EQ(ErrorFrom("shader_set_uniform_f", {Num(-1), Num(1)}), "");
  EXPECT_EQ(ErrorFrom("shader_set_uniform_f", {Num(500), Num(1)}), "");
  // A known uniform with a wrong argument does raise an error, unlike the unknown handles above.
  EXPECT_EQ(ErrorFrom("shader_set_uniform_f_array", {Num(pair), Num(1)}), "Illegal argument type");
  EXPECT_EQ(ErrorFrom("shader_set_uniform_f_array", {Num(pair), Array({})}), "Illegal array count");
  EXPECT_EQ(ErrorFrom("shader_set_uniform_i_array", {Num(pair), Array({})}), "Illegal array count");
  // Two values do not fill a single matrix and are refused, whereas the float array setter padded
  // its incomplete second element with zeros.
  EXPECT_EQ(ErrorFrom("shader_set_uniform_matrix_array", {Num(matrix), Array({1, 2})}), "Illegal array count");
  // GL keeps an error until it is read, so this one check covers the uploads before it.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Reads past the buffer must be refused even when the sum would look small in 32 bits. The buffer
// is 32 bytes, exactly eight floats, and the vec4[2] can hold the same eight.
TEST_F(GLShaders, BufferUniformsAreCheckedAgainstTheBufferIn64Bits) {
  LoadStandardSet();
  Call("shader_set", {Num(0)});
  const int32_t pair = Uniform(0, "u_pair");
  const int32_t index = Buffer_Create(32, eBufferKind_Fixed, 1);
  ASSERT_GE(index, 0);
  // Float n sits at byte 4 x (n - 1), so the values read back tell which offset was used.
  const float floats[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Buffer_WriteRaw(index, reinterpret_cast<const uint8_t*>(floats), int32_t(sizeof floats));
  const RValue buffer = Ref(REFID_BUFFER, index);
  // Offset + 4 x count equal to the size is accepted.
  EXPECT_EQ(ErrorFrom("shader_set_uniform_f_buffer", {Num(pair), buffer, Num(0), Num(8)}), "");
  EXPECT_EQ(Floats("u_pair[1]", 4), (std::vector<float>{5, 6, 7, 8}));
  // Starts one float in: 4 + 4 x 4 = 20 bytes, within the 32, and element 0 becomes 2 to 5. The
  // refusals below are checked against these values.
  EXPECT_EQ(ErrorFrom("shader_set_uniform_f_buffer", {Num(pair), buffer, Num(4), Num(4)}), "");
  EXPECT_EQ(Floats("u_pair[0]", 4), (std::vector<float>{2, 3, 4, 5}));
  const char* kCount = "Illegal Buffer Count %d. Trying to read outside of the buffer.";
  // Builds the expected text with the count as a signed 32-bit number, which is how it shows in
  // the message.
  auto count = [&](int64_t n) {
    char text[96];
    snprintf(text, sizeof text, kCount, int32_t(n));
    return std::string(text);
  };
  // The first row needs 4 + 32 = 36 bytes of 32. With a count of 2147483647, 4 x count becomes -4
  // in signed 32-bit arithmetic and would slip under a plain size comparison. A negative offset
  // has a message of its own.
  const struct {
    double offset, count;
    std::string message;
  } refused[] = {
      {4, 8, count(8)},                     // one float past the end
      {0, 0, count(0)},
      {0, -1, count(-1)},
      {8, 0x40000000, count(0x40000000)},   // 4 x count wraps to 0 in 32 bits
      {16, 0x3FFFFFFE, count(0x3FFFFFFE)},  // offset + 4 x count wraps to 8 in 32 bits
      {0, 2147483647, count(2147483647)},
      {-1, 1, "Illegal Buffer Offset -1"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(ErrorFrom("shader_set_uniform_f_buffer", {Num(pair), buffer, Num(r.offset), Num(r.count)}), r.message)
        << r.offset << " " << r.count;
    // Element 0 still holds 2 to 5, so a refused call sent nothing to GL.
    EXPECT_EQ(Floats("u_pair[0]", 4), (std::vector<float>{2, 3, 4, 5}));
  }
  EXPECT_EQ(ErrorFrom("shader_set_uniform_f_buffer", {Num(pair), Ref(REFID_BUFFER, index + 1), Num(0), Num(1)}),
            "Illegal Buffer Index " + std::to_string(index + 1));
  Buffer_Free(index);
}

TEST_F(GLShaders, ApplyingUploadsMatricesThenLightsAndReselectingDoesNothing) {
  LoadStandardSet();
  // From the low byte up: red 0x00, green 0x40, blue 0xFF, alpha 0x80. Green is therefore 64/255
  // and alpha 128/255 in the uniform.
  g_LightState.ambient = int32_t(0x80FF4000u);
  // Set before the shader is selected, because selecting is what uploads the matrices and the
  // ambient colour.
  g_Matrices[4].m[0] = 2.0f;
  Call("shader_set", {Num(0)});
  EXPECT_EQ(Floats("kv_Matrices[4]", 16)[0], 2.0f);
  const std::vector<float> ambient = Floats("kv_AmbientColour", 4);
  EXPECT_FLOAT_EQ(ambient[1], 64.0f / 255.0f);
  EXPECT_FLOAT_EQ(ambient[3], 128.0f / 255.0f);
  // The current shader again: no flush, no upload.
  GR_Batch_AllocVerts(PR_TRIANGLELIST, g_WhiteTexture, 16, 3);
  g_Matrices[4].m[0] = 5.0f;
  Call("shader_set", {Ref(REFID_SHADER, 0)});
  EXPECT_EQ(g_Batch.count, 3);
  // The vertices were never filled in, so they are handed back before the flush and not drawn.
  GR_Batch_ReleaseVerts(3);
  GR_Batch_Flush();
  // Still 2 and not 5: neither the repeated selection nor the flush sent the new matrix.
  EXPECT_EQ(Floats("kv_Matrices[4]", 16)[0], 2.0f);
  Lights_Reset();
  g_Matrices[4].m[0] = 1.0f;
}

// Slot 3 has the same name and sources as slot 0, so this also shows that the later duplicate
// works when chosen by handle.
TEST_F(GLShaders, AGameShaderDrawsItsColourUniform) {
  LoadStandardSet();
  Call("shader_set", {Num(3)});
  // Red 1, green 0, blue 1 should give {255, 0, 255, 255}. The white vertex colour has no
  // influence, as the fragment shader writes u_colour.
  Call("shader_set_uniform_f", {Num(Uniform(3, "u_colour")), Num(1), Num(0), Num(1), Num(1)});
  Clear();
  DrawTriangle(16, 0xFFFFFFFFu);
  EXPECT_EQ(Centre(), (std::array<uint8_t, 4>{255, 0, 255, 255}));
  // After a release and a restore the program is linked again from its sources.
  ShaderManager_ReleaseGL();
  ShaderManager_RestorePrograms();
  // The shader's program handle outlives the release; the GL program behind it is the new one.
  const ShaderProgram* p = ShaderManager_GetProgram(Shader_Get(3)->program);
  EXPECT_NE(p->program, GLuint(-1));
  EXPECT_TRUE(glIsProgram(p->program));
  // The new GL program holds no values until the shader is applied again.
  Call("shader_set", {Num(-1)});
  Call("shader_set", {Num(3)});
  Call("shader_set_uniform_f", {Num(Uniform(3, "u_colour")), Num(0), Num(1), Num(1), Num(1)});
  Clear();
  DrawTriangle(16, 0xFFFFFFFFu);
  EXPECT_EQ(Centre(), (std::array<uint8_t, 4>{0, 255, 255, 255}));
  // Slot 3 is current while the argument names slot 0, and the selection is still cleared.
  Call("shader_reset", {Num(0)});
  EXPECT_EQ(Shader_Current(), nullptr);
}

TEST_F(GLShaders, BuiltInProgramsDrawFlatAlphaTestedAndFogged) {
  // Slots 0 to 27 must each have a program handle, whether or not this test draws with them.
  for (int slot = 0; slot < 28; ++slot) EXPECT_GE(GR_Shader_BuiltinProgram(slot), 0) << slot;
  Clear();
  DrawTriangle(24, 0xFF0000FFu);
  EXPECT_EQ(Centre(), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  // Alpha test: a pixel at or below the reference is discarded.
  g_RenderStateManager.SetRenderState(RS_ALPHATESTENABLE, 1);
  // A reference of 128 is 0x80. Alpha 0x80 is equal to it and is discarded, leaving the cleared
  // pixel; alpha 0x81 is one above and is drawn. Over black, red 255 x 129 / 255 gives 129, or
  // 0x81.
  g_RenderStateManager.SetRenderState(RS_ALPHAREF, 128);
  Clear();
  DrawTriangle(16, 0x800000FFu);
  EXPECT_EQ(Centre(), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  DrawTriangle(16, 0x810000FFu);
  EXPECT_EQ(Centre()[0], 0x81);  // drawn, blended by its alpha
  g_RenderStateManager.SetRenderState(RS_ALPHATESTENABLE, 0);
  // Fog with end = start: the reciprocal range is 1, and a vertex at z 0 past start -1 is
  // fully fogged.
  g_RenderStateManager.SetRenderState(RS_FOGENABLE, 1);
  g_RenderStateManager.SetRenderState(RS_FOGCOLOR, int32_t(0x00FF00));
  // Render states are stored as integers, so the fog distances go through RenderState_FromFloat; a
  // plain cast would change what is stored.
  g_RenderStateManager.SetRenderState(RS_FOGSTART, RenderState_FromFloat(-1.0f));
  g_RenderStateManager.SetRenderState(RS_FOGEND, RenderState_FromFloat(-1.0f));
  Clear();
  // Red vertices come out as the fog's green, so nothing of the vertex colour is left at full fog.
  DrawTriangle(16, 0xFF0000FFu);
  EXPECT_EQ(Centre(), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  // Slot 9 is the fog variant for vertex flags 3, as listed in BuiltInSlotsFollowStatesAndLights.
  const ShaderProgram* fogged = ShaderManager_GetProgram(GR_Shader_BuiltinProgram(9));
  GLfloat rcp = 0;
  // The fixed table holds GL locations that can be passed on directly, unlike the uniform indices
  // in Shader::cached.
  glGetUniformfv(fogged->program, fogged->fixed[FU_RCP_FOG_RANGE], &rcp);
  EXPECT_EQ(rcp, 1.0f);
  g_RenderStateManager.SetRenderState(RS_FOGENABLE, 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The engine's own programs are added by their sources and linked on first use: a restore of
// the GL objects leaves them for later, and one whose sources do not compile stays without GL
// objects (draws with it are skipped) rather than failing again at every use.
TEST_F(GLShaders, DeferredProgramsLinkWhenFirstPrepared) {
  const int32_t good = ShaderManager_AddProgramDeferred(kVertex, kFragment);
  // Adding a program with a broken source still gives a handle. The error can only appear when the
  // program is first prepared.
  const int32_t bad = ShaderManager_AddProgramDeferred(kVertex, "void main() { gl_FragColor = nope; }\n");
  ShaderProgram* p = ShaderManager_GetProgram(good);
  ShaderProgram* broken = ShaderManager_GetProgram(bad);
  ASSERT_TRUE(p && broken);
  EXPECT_TRUE(p->deferred);
  EXPECT_EQ(p->program, GLuint(-1));
  ShaderManager_RestorePrograms();
  EXPECT_TRUE(p->deferred) << "restoring does not link what nothing has drawn with yet";
  EXPECT_EQ(p->program, GLuint(-1));
  // The first Prepare compiles and links, then clears the deferred mark and fills in the attribute
  // locations by usage.
  ASSERT_TRUE(ShaderManager_Prepare(p));
  EXPECT_FALSE(p->deferred);
  EXPECT_TRUE(glIsProgram(p->program));
  EXPECT_GE(p->attribByUsage[1], 0) << "in_Position";
  const GLuint linked = p->program;
  // The second Prepare must succeed without linking again; a relink would show up as another GL
  // name or lost uniform values.
  EXPECT_TRUE(ShaderManager_Prepare(p));
  EXPECT_EQ(p->program, linked) << "linked once";
  EXPECT_FALSE(ShaderManager_Prepare(broken));
  // The mark is cleared on failure too. The pair deferred = false and program = -1 is what says
  // that linking was tried and failed.
  EXPECT_FALSE(broken->deferred);
  EXPECT_EQ(broken->program, GLuint(-1));
}

TEST_F(GLShaders, LitTrianglesAndTheAmbientColourOfAGameShader) {
  // A white format-36 triangle through the lit program: one red light shining into the screen.
  g_RenderStateManager.SetRenderState(RS_LIGHTING, 1);
  // White vertices under a red light give red, so the pixel shows the colour of the light.
  GR_D3D_SetDirectionalLight(0, int32_t(0xFF0000FFu), 0, 0, 1);
  GR_D3D_EnableLight(0, true);
  Clear();
  DrawTriangle(36, 0xFFFFFFFFu);
  EXPECT_EQ(Centre(), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  // Turned away, only the ambient colour is left.
  GR_D3D_SetDirectionalLight(0, int32_t(0xFF0000FFu), 0, 0, -1);
  // Blue is the byte 0x40, so with the light turned away the pixel is {0, 0, 64, 255}.
  GR_D3D_SetAmbientLight(int32_t(0xFF400000u));
  Clear();
  DrawTriangle(36, 0xFFFFFFFFu);
  EXPECT_EQ(Centre(), (std::array<uint8_t, 4>{0, 0, 64, 255}));
  // Lighting and lights go back to their defaults so the game shader below starts without them.
  g_RenderStateManager.SetRenderState(RS_LIGHTING, 0);
  Lights_Reset();

  kvb::GameBuilder b;
  // The shader outputs the ambient uniform itself, which makes the uploaded value visible as a
  // pixel.
  b.shaders = {Record("sh_ambient", kVertex,
                      "precision mediump float;\nuniform vec4 kv_AmbientColour;\n"
                      "void main() { gl_FragColor = kv_AmbientColour; }\n")};
  ASSERT_TRUE(LoadShaders(b));
  // Has to be set before shader_set, which uploads it: opaque green in, {0, 255, 0, 255} out.
  g_LightState.ambient = int32_t(0xFF00FF00u);
  Call("shader_set", {Num(0)});
  Clear();
  DrawTriangle(16, 0xFFFFFFFFu);
  EXPECT_EQ(Centre(), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  Call("shader_set", {Num(-1)});
  Lights_Reset();
}

// In these cases fog adds 1 and alpha test adds 2 to a base: 0 for flags 7, 4 for 15 and 8 for 3.
// With lighting the base is 12, 20 or 24 for 0, 3 or 8 lights, so fog with 8 lights is 24 + 1 =
// 25. Flags 5 have no program and answer -1.
TEST_F(GLShaders, BuiltInSlotsFollowStatesAndLights) {
  const struct {
    uint32_t flags;
    bool fog, alpha, lighting;
    int lights;
    int32_t slot;
  } cases[] = {{7, false, false, false, 0, 0}, {7, true, true, false, 0, 3},  {3, true, false, false, 0, 9},
               {15, false, true, false, 0, 6}, {15, false, false, true, 0, 12}, {15, false, false, true, 3, 20},
               {15, true, false, true, 8, 25}, {5, false, false, false, 0, -1}};
  for (const auto& c : cases) {
    // The shadow copies are written directly, so the choice of slot is tested without any GL state
    // change.
    g_GLShadow.fog = c.fog;
    g_GLShadow.alphaTest = c.alpha;
    g_GLShadow.lighting = c.lighting;
    g_GLLightState.shaderLightCount = c.lights;
    EXPECT_EQ(GR_Shader_BuiltinSlot(c.flags), c.slot) << c.flags << " " << c.lights;
  }
  // Clears the fake states, otherwise the next test would start with the fog and lighting of the
  // last case.
  g_GLShadow = {};
  Lights_Reset();
}

// Loads one good chunk, then the same file with a single 32-bit field overwritten per case. The
// loader must refuse each one without reading outside the file.
TEST_F(GLShaders, ChunksThatPointOutsideTheFileAreRefused) {
  kvb::GameBuilder b;
  b.shaders = {Record("sh_good")};
  b.shaders[0].extra = true;
  b.shaders[0].blockCount = 1;
  // The third block gets three bytes, so its size and contents can be checked and its table entry
  // damaged below.
  b.shaders[0].blocks[2] = {1, 2, 3};
  ASSERT_TRUE(LoadShaders(b));
  EXPECT_EQ(Shader_Get(0)->blockSizes[2], 3u);
  EXPECT_EQ(Shader_Get(0)->blocks[2][1], 2);
  const kvb::ChunkPlace* shdr = nullptr;
  for (const kvb::ChunkPlace& c : b.LastLayout().chunks)
    if (c.tag == "SHDR") shdr = &c;
  ASSERT_NE(shdr, nullptr);
  // The payload starts with the shader count, followed by one offset per entry. The offset counts
  // from the start of the file, so it serves directly as a base for the fields below.
  const uint32_t entry = *reinterpret_cast<const uint32_t*>(m_file.data() + shdr->payload + 4);
  // Works on a fresh copy each time, so the cases do not add up. The position is a file offset.
  auto damaged = [&](uint32_t at, uint32_t value) {
    std::vector<uint8_t> file = m_file;
    memcpy(file.data() + at, &value, 4);
    return Shader_LoadChunk(file.data() + shdr->payload, shdr->length, file.data(), file.size());
  };
  const uint32_t size = uint32_t(m_file.size());
  EXPECT_FALSE(damaged(shdr->payload, 1000000));              // count past the chunk
  EXPECT_FALSE(damaged(shdr->payload + 4, size));             // entry outside the file
  // The entry starts inside the file but has only 8 bytes left, so checking the start alone would
  // not catch it.
  EXPECT_FALSE(damaged(shdr->payload + 4, size - 8));         // entry running past the end
  EXPECT_FALSE(damaged(entry, size + 5));                     // name outside
  // The attribute count is at 0x28. Four times 0x40000000 wraps to 0 in 32 bits, so a 32-bit size
  // check would let it through.
  EXPECT_FALSE(damaged(entry + 0x28, 0x40000000u));           // attribute count
  // The fields after 0x2C: two attributes of 4 bytes, one 4-byte word, then pairs of offset and
  // size, 8 bytes each. The third pair therefore starts at 0x2C + 8 + 4 + 16 = 0x48, and its size
  // is at 0x4C.
  EXPECT_FALSE(damaged(entry + 0x2C + 8 + 4 + 8 * 2, size));  // block offset
  // A size this large wraps a 32-bit sum of offset and size back to a small number.
  EXPECT_FALSE(damaged(entry + 0x2C + 8 + 8 + 8 * 2, 0xFFFFFFF0u));  // block size
  // A refused chunk leaves no shaders at all, not even those of the successful load at the start.
  EXPECT_EQ(Shader_Count(), 0);
}

// The derivatives extension goes before fragment sources, and only when the device has it.
TEST(ShaderSources, TheDerivativesExtensionPrefixesFragmentSourcesOnly) {
  GLRecorder gl;
  // The recorder is a plain function pointer, so its lambda cannot capture; a static is reachable
  // without that. It is cleared because it would keep its contents if the test ran twice in one
  // process.
  static std::vector<std::string> sources;
  sources.clear();
  g_GL.CreateShader = [](GLenum) -> GLuint { return 5; };
  // Answers true to whatever is asked, so the made-up sources count as compiled.
  g_GL.GetShaderiv = [](GLuint, GLenum, GLint* out) { *out = GL_TRUE; };
  g_GL.ShaderSource = [](GLuint, GLsizei n, const GLchar* const* text, const GLint*) {
    // Stores each string passed to GL separately. The expected list has one entry per compile, so
    // the extension line must arrive joined to the source and not as a second string.
    for (GLsizei i = 0; i < n; ++i) sources.push_back(text[i]);
  };
  // The capability is global and is put back after the loop, so other tests see the device's real
  // value.
  const bool saved = g_Caps.standardDerivatives;
  for (bool has : {false, true}) {
    g_Caps.standardDerivatives = has;
    EXPECT_EQ(ShaderManager_CompileStage(GL_VERTEX_SHADER, "vertex\n"), 5u);
    EXPECT_EQ(ShaderManager_CompileStage(GL_FRAGMENT_SHADER, "fragment\n"), 5u);
  }
  g_Caps.standardDerivatives = saved;
  EXPECT_EQ(sources, (std::vector<std::string>{"vertex\n", "fragment\n", "vertex\n",
                                               "#extension GL_OES_standard_derivatives : enable\nfragment\n"}));
}

// Texture arguments that are no texture the engine made (a large number is not taken for the
// address of a page entry) are never followed.
class TextureArguments : public GraphicsBuiltins {
 public:
  void SetUp() override {
    GraphicsBuiltins::SetUp();
    g_GLES2 = 1;
    RegisterFunctions_Shader();
  }
  // As a member it is constructed before SetUp runs, so it is in place when the built-ins are
  // registered.
  GLRecorder gl;
};

TEST_F(TextureArguments, NumbersThatNameNoTextureAreNeverFollowed) {
  // A small address-like number, 2^32 with its low 32 bits all zero, 2^47, and a negative number.
  // Each gets the answer for no texture, a texel size of 1, and none raises an error when set on a
  // stage.
  for (double texture : {1e6, 4294967296.0, 140737488355328.0, -5.0}) {
    EXPECT_EQ(Call("texture_get_texel_width", {Num(texture)}).val, 1) << texture;
    EXPECT_EQ(Call("texture_get_texel_height", {Num(texture)}).val, 1) << texture;
    EXPECT_EQ(ErrorFrom("texture_set_stage", {Num(0), Num(texture)}), "") << texture;
  }
  EXPECT_EQ(Call("texture_get_texel_width", {Num(-1)}).val, 1);
  // A reference of the wrong type is an error, where a number that names nothing is accepted
  // quietly.
  EXPECT_EQ(ErrorFrom("texture_set_stage", {Num(0), Ref(REFID_SHADER, 0)}),
            "texture_set_stage argument 2 incorrect type (ref) expecting a Number or Pointer");
}

}  // namespace
