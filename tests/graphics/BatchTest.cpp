// The vertex batcher: when a batch is drawn, strip joins, memory growth, the attribute layouts
// of the built-in formats, unknown script formats, the drawing depth and frozen buffers.
#include <algorithm>
#include <cstring>

#include "GraphicsFixture.h"

namespace {

class Batcher : public RecordedGL {
 protected:
  void SetUp() override {
    RecordedGL::SetUp();
    GR_Shader_SetFallbackProgram(&RecordedProgram());
    // Room for 1024 vertices of 16 bytes, as a batch has after some drawing.
    GR_Batch_AllocVerts(PR_POINTLIST, nullptr, 16, 1021);
    GR_Batch_Reset();
    g_Batch.batchesDrawn = 0;
    GLRecorder::Log().clear();
  }
  // n format-16 vertices whose x is first, first + 1, ...
  static void Put(int32_t kind, int32_t n, float first, GPUTexture* texture = nullptr) {
    auto* v = static_cast<VertexPosColour*>(GR_Batch_AllocVerts(kind, texture, 16, n));
    for (int32_t i = 0; i < n; ++i) v[i] = {first + float(i), 0, 0, 0xFFFFFFFFu};
  }
  static std::vector<float> Xs() {
    std::vector<float> xs;
    for (int32_t i = 0; i < g_Batch.count; ++i) xs.push_back(reinterpret_cast<VertexPosColour*>(g_Batch.memory)[i].x);
    return xs;
  }
};

TEST_F(Batcher, SameKindTextureAndFormatShareOneDraw) {
  GPUTexture a{1, 1, 1, 0}, b{2, 1, 1, 0};
  Put(PR_TRIANGLELIST, 3, 0, &a);
  Put(PR_TRIANGLELIST, 6, 0, &a);
  EXPECT_EQ(GLRecorder::Count("DrawArrays"), 0u);
  Put(PR_TRIANGLELIST, 3, 0, &b);  // a new texture draws the 9 batched
  EXPECT_EQ(GLRecorder::Calls("DrawArrays"), std::vector<std::string>{Line("DrawArrays", GL_TRIANGLES, 0, 9)});
  Put(PR_LINELIST, 2, 0, &b);  // a new kind
  GR_Batch_AllocVerts(PR_LINELIST, &b, 24, 2);  // a new format
  GR_Batch_Flush();
  EXPECT_EQ(GLRecorder::Calls("DrawArrays"),
            (std::vector<std::string>{Line("DrawArrays", GL_TRIANGLES, 0, 9), Line("DrawArrays", GL_TRIANGLES, 0, 3),
                                      Line("DrawArrays", GL_LINES, 0, 2), Line("DrawArrays", GL_LINES, 0, 2)}));
}

TEST_F(Batcher, LineStripsAndFansAreNeverMerged) {
  for (int32_t kind : {PR_LINESTRIP, PR_TRIANGLEFAN}) {
    GLRecorder::Log().clear();
    Put(kind, 4, 0);
    Put(kind, 4, 0);
    GR_Batch_Flush();
    const GLenum mode = kind == PR_LINESTRIP ? GL_LINE_STRIP : GL_TRIANGLE_FAN;
    EXPECT_EQ(GLRecorder::Calls("DrawArrays"),
              (std::vector<std::string>{Line("DrawArrays", mode, 0, 4), Line("DrawArrays", mode, 0, 4)}));
  }
}

TEST_F(Batcher, TwoFourVertexStripsAreOneDrawOfTen) {
  Put(PR_TRIANGLESTRIP, 4, 0);
  Put(PR_TRIANGLESTRIP, 4, 10);
  EXPECT_EQ(g_Batch.count, 10);
  GR_Batch_Flush();
  EXPECT_EQ(GLRecorder::Calls("DrawArrays"), std::vector<std::string>{Line("DrawArrays", GL_TRIANGLE_STRIP, 0, 10)});
  // The draw saw the joined strip: last of the first, first of the second.
  g_Batch.count = 10;
  EXPECT_EQ(Xs(), (std::vector<float>{0, 1, 2, 3, 3, 10, 10, 11, 12, 13}));
  g_Batch.count = 0;
}

TEST_F(Batcher, AnOddStripGetsThreeDegeneratesSoTheNextStartsEven) {
  Put(PR_TRIANGLESTRIP, 3, 0);
  Put(PR_TRIANGLESTRIP, 4, 10);
  Put(PR_TRIANGLESTRIP, 4, 20);  // completes the second join on the way
  EXPECT_EQ(g_Batch.count, 3 + 3 + 4 + 2 + 4);
  EXPECT_EQ(g_Batch.stripJoin, 10);
  GR_Batch_Flush();
  g_Batch.count = 16;
  EXPECT_EQ(Xs(), (std::vector<float>{0, 1, 2, 2, 10, 10, 10, 11, 12, 13, 13, 20, 20, 21, 22, 23}));
  g_Batch.count = 0;
  EXPECT_EQ(GLRecorder::Calls("DrawArrays"), std::vector<std::string>{Line("DrawArrays", GL_TRIANGLE_STRIP, 0, 16)});
}

TEST_F(Batcher, ARequestWithinThreeVerticesOfTheCapacityDrawsFirst) {
  Put(PR_TRIANGLELIST, 3, 0);
  const int32_t capacity = g_Batch.capacity;
  ASSERT_GT(capacity, 6);
  Put(PR_TRIANGLELIST, capacity - 3 - 3, 0);  // exactly up to capacity - 3
  EXPECT_EQ(GLRecorder::Count("DrawArrays"), 0u);
  Put(PR_TRIANGLELIST, 1, 0);
  // What was batched, in pieces of at most 768 vertices.
  std::vector<std::string> pieces;
  for (int32_t first = 0; first < capacity - 3; first += 768)
    pieces.push_back(Line("DrawArrays", GL_TRIANGLES, first, std::min(768, capacity - 3 - first)));
  EXPECT_EQ(GLRecorder::Calls("DrawArrays"), pieces);
}

// A long list of triangles, lines or points is drawn in pieces of whole primitives, in order; a
// strip or a fan, whose primitives share vertices across any cut, stays one draw.
TEST_F(Batcher, LongListsAreDrawnInPiecesOfWholePrimitives) {
  struct Case {
    int32_t kind;
    GLenum mode;
    int32_t count;
    std::vector<std::pair<int32_t, int32_t>> draws;  // first, count
  };
  const Case cases[] = {
      {PR_TRIANGLELIST, GL_TRIANGLES, 768, {{0, 768}}},
      {PR_TRIANGLELIST, GL_TRIANGLES, 2310, {{0, 768}, {768, 768}, {1536, 768}, {2304, 6}}},
      {PR_LINELIST, GL_LINES, 1000, {{0, 768}, {768, 232}}},
      {PR_POINTLIST, GL_POINTS, 769, {{0, 768}, {768, 1}}},
      {PR_TRIANGLESTRIP, GL_TRIANGLE_STRIP, 2000, {{0, 2000}}},
  };
  for (const Case& c : cases) {
    GLRecorder::Log().clear();
    GR_D3D_DrawArrays(c.kind, c.count, 0, nullptr, 16);
    std::vector<std::string> expected;
    for (auto [first, count] : c.draws) expected.push_back(Line("DrawArrays", c.mode, first, count));
    EXPECT_EQ(GLRecorder::Calls("DrawArrays"), expected) << c.count << " vertices of kind " << c.kind;
  }
}

TEST_F(Batcher, MemoryGrowsByPowersOfTwoAndKeepsItsContents) {
  ResetGraphicsGlobals();
  GR_Shader_SetFallbackProgram(&RecordedProgram());
  Put(PR_POINTLIST, 1, 0);
  EXPECT_EQ(g_Batch.bytes, 64u);  // the request and the 3 vertices the flush bound holds back
  EXPECT_EQ(g_Batch.capacity, 4);
  Put(PR_POINTLIST, 1, 1);  // full: drawn, and room made for both
  EXPECT_EQ(g_Batch.bytes, 128u);
  for (int i = 0; i < 100; ++i) Put(PR_POINTLIST, 5, float(i * 5));
  EXPECT_EQ(g_Batch.bytes & (g_Batch.bytes - 1), 0u) << g_Batch.bytes;
  EXPECT_EQ(g_Batch.capacity, int32_t(g_Batch.bytes / 16));
  const std::vector<float> xs = Xs();
  for (size_t i = 1; i < xs.size(); ++i) EXPECT_EQ(xs[i], xs[i - 1] + 1) << i;
  // One request larger than the published limit still gets its room.
  GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, 36, 20000);
  EXPECT_GE(g_Batch.bytes, size_t(20000) * 36);
  GR_Batch_Flush();
}

TEST_F(Batcher, QuadsThatFillTheBatchMakeItGrowUntilTheLimit) {
  ResetGraphicsGlobals();
  GR_Shader_SetFallbackProgram(&RecordedProgram());
  // 6-vertex quads whose count lands within the 3 held-back vertices must still grow the batch.
  for (int q = 0; q < 10000; ++q) GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, 24, 6);
  GR_Batch_Flush();
  EXPECT_LT(g_Batch.batchesDrawn, 20u);
  EXPECT_GE(g_Batch.capacity, kBatchMaxVertices);
  const size_t grown = g_Batch.bytes;
  const uint32_t draws = g_Batch.batchesDrawn;
  for (int q = 0; q < 30000; ++q) GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, 24, 6);
  GR_Batch_Flush();
  EXPECT_EQ(g_Batch.bytes, grown) << "a repeated frame allocates nothing";
  EXPECT_LE(g_Batch.batchesDrawn - draws, 30000u * 6 / kBatchMaxVertices + 1);
}

TEST_F(Batcher, ADirtyStateDrawsAtTheNextRequestUnlessItWasSetBack) {
  Put(PR_TRIANGLELIST, 3, 0);
  g_RenderStateManager.SetRenderState(RS_ZENABLE, 1);
  g_RenderStateManager.SetRenderState(RS_ZENABLE, 0);
  Put(PR_TRIANGLELIST, 3, 0);
  EXPECT_EQ(GLRecorder::Count("DrawArrays"), 0u);
  g_RenderStateManager.SetRenderState(RS_ZENABLE, 1);
  Put(PR_TRIANGLELIST, 3, 0);
  // The six were drawn with the old state, then the state was sent.
  const int draw = GLRecorder::IndexOf(Line("DrawArrays", GL_TRIANGLES, 0, 6));
  const int state = GLRecorder::IndexOf(Line("Enable", GL_DEPTH_TEST));
  ASSERT_GE(draw, 0);
  EXPECT_GT(state, draw);
}

TEST_F(Batcher, AFlushWithNothingBatchedStillSendsDirtyStates) {
  g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 0);
  GR_Batch_Flush();
  EXPECT_EQ(Log(), std::vector<std::string>{Line("Disable", GL_BLEND)});
  EXPECT_EQ(g_Batch.batchesDrawn, 0u);
}

TEST_F(Batcher, AttributeLayoutsOfTheBuiltInFormats) {
  struct Case {
    int32_t format;
    std::vector<std::string> pointers;
  } cases[] = {
      {16, {Line("VertexAttribPointer", 0u, 3, GL_FLOAT, 0, 16, "x"), Line("VertexAttribPointer", 1u, 4, GL_UNSIGNED_BYTE, 1, 16, "x")}},
      {24,
       {Line("VertexAttribPointer", 0u, 3, GL_FLOAT, 0, 24, "x"), Line("VertexAttribPointer", 1u, 4, GL_UNSIGNED_BYTE, 1, 24, "x"),
        Line("VertexAttribPointer", 3u, 2, GL_FLOAT, 0, 24, "x")}},
      {36,
       {Line("VertexAttribPointer", 0u, 3, GL_FLOAT, 0, 36, "x"), Line("VertexAttribPointer", 2u, 3, GL_FLOAT, 0, 36, "x"),
        Line("VertexAttribPointer", 1u, 4, GL_UNSIGNED_BYTE, 1, 36, "x"), Line("VertexAttribPointer", 3u, 2, GL_FLOAT, 0, 36, "x")}},
  };
  // Offsets from the vertex data, read back off the recorded pointers.
  static const uint8_t* s_base;
  static std::vector<long> s_offsets;
  for (const Case& c : cases) {
    GLRecorder::Log().clear();
    s_offsets.clear();
    g_GL.VertexAttribPointer = [](GLuint i, GLint n, GLenum t, GLboolean norm, GLsizei stride, const void* p) {
      GLRecorder::Log().push_back(GLRecorder::Line("VertexAttribPointer", i, n, t, int(norm), stride, "x"));
      s_offsets.push_back(static_cast<const uint8_t*>(p) - s_base);
    };
    GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, c.format, 3);
    s_base = g_Batch.memory;
    GR_Batch_Flush();
    EXPECT_EQ(GLRecorder::Calls("VertexAttribPointer"), c.pointers) << c.format;
    const std::vector<long> offsets = c.format == 16 ? std::vector<long>{0, 12}
                                      : c.format == 24 ? std::vector<long>{0, 12, 16}
                                                       : std::vector<long>{0, 12, 24, 28};
    EXPECT_EQ(s_offsets, offsets) << c.format;
    // The arrays the selection enabled are disabled after the draw.
    EXPECT_EQ(GLRecorder::Count("EnableVertexAttribArray"), GLRecorder::Count("DisableVertexAttribArray"));
    EXPECT_GT(GLRecorder::IndexOf(Line("DisableVertexAttribArray", 0u)), GLRecorder::IndexOf(Line("DrawArrays", GL_TRIANGLES, 0, 3)));
  }
}

TEST_F(Batcher, NothingIsDrawnWithoutAProgramOrWithoutES2) {
  GR_Shader_SetFallbackProgram(nullptr);
  Put(PR_POINTLIST, 2, 0);
  GR_Batch_Flush();
  g_GLES2 = 0;
  GR_Shader_SetFallbackProgram(&RecordedProgram());
  Put(PR_TRIANGLELIST, 3, 0);
  GR_Batch_Flush();
  EXPECT_EQ(GLRecorder::Count("DrawArrays"), 0u);
  EXPECT_EQ(g_Batch.batchesDrawn, 2u);
  EXPECT_EQ(g_Batch.frameVertices, 5u);  // points and triangles are counted all the same
}

TEST_F(Batcher, AnUnknownScriptFormatIsReportedAndTakesStrideOne) {
  const int32_t code = 0x1000005;
  void* p = GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, code, 8);
  EXPECT_TRUE(console.Contains("Invalid vertex format: 0x1000005")) << LogCapture::Text();
  EXPECT_EQ(g_Batch.stride, 1);
  memset(p, 0xAB, 8);  // the memory stays in bounds for the caller's bytes
  GR_Batch_Flush();
}

// What GL draws, as the x of each vertex of each triangle, read through the position pointer.
struct DrawnXs {
  static std::vector<float>& Xs() {
    static std::vector<float> xs;
    return xs;
  }
  static inline const uint8_t* base = nullptr;
  static inline int32_t stride = 0;
  static float X(int32_t i) {
    float x;
    memcpy(&x, base + size_t(i) * size_t(stride), sizeof x);
    return x;
  }
  static void Install() {
    Xs().clear();
    g_GL.VertexAttribPointer = [](GLuint, GLint size, GLenum, GLboolean, GLsizei s, const void* p) {
      if (size == 3) base = static_cast<const uint8_t*>(p), stride = s;
    };
    g_GL.DrawArrays = [](GLenum, GLint first, GLsizei n) {
      for (GLint i = first; i < first + n; ++i) Xs().push_back(X(i));
    };
    g_GL.DrawElements = [](GLenum, GLsizei n, GLenum, const void* indices) {
      for (GLsizei i = 0; i < n; ++i) Xs().push_back(X(static_cast<const GLushort*>(indices)[i]));
    };
  }
};

TEST_F(Batcher, QuadsOfFourCornersDrawTheTrianglesOfSixVerticesAtTheSameFlushes) {
  // Quads (their corners' x are 4q .. 4q + 3) among plain triangles and a texture change: long
  // enough for several full batches and several pieces of a draw.
  GPUTexture a{1, 1, 1, 0}, b{2, 1, 1, 0};
  auto run = [&](bool corners) {
    // Each run from the same 1024 vertices of memory, since full batches grow it.
    KV_FREE(g_Batch.memory);
    g_Batch.memory = nullptr, g_Batch.bytes = 0, g_Batch.capacity = 0;
    GR_Batch_AllocVerts(PR_POINTLIST, nullptr, 16, 1021);
    GR_Batch_Reset();
    g_Batch.batchesDrawn = 0;
    DrawnXs::Install();
    for (int32_t q = 0; q < 3000; ++q) {
      if (q % 97 == 5) Put(PR_TRIANGLELIST, 3, -1.0f, &a);
      GPUTexture* t = q >= 1400 && q < 1420 ? &b : &a;
      const float x = float(4 * q);
      if (corners) {
        auto* v = static_cast<VertexPosColour*>(GR_Batch_AllocQuad(t, 16));
        for (int32_t k = 0; k < 4; ++k) v[k] = {x + float(k), 0, 0, 0xFFFFFFFFu};
      } else {
        auto* v = static_cast<VertexPosColour*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, t, 16, 6));
        int32_t k = 0;
        for (int32_t c : {0, 1, 2, 2, 3, 0}) v[k++] = {x + float(c), 0, 0, 0xFFFFFFFFu};
      }
    }
    GR_Batch_Flush();
    return std::make_pair(DrawnXs::Xs(), g_Batch.batchesDrawn);
  };
  const auto plain = run(false);
  const auto quads = run(true);
  EXPECT_EQ(plain.first.size(), size_t(3000 * 6 + 31 * 3));
  EXPECT_EQ(quads.first, plain.first);
  EXPECT_EQ(quads.second, plain.second);
  EXPECT_GT(plain.second, 3u);  // full batches drew too, not only the texture changes
}

TEST_F(Batcher, QuadsAloneAreIndexedDrawsOfAtMost128) {
  for (int32_t q = 0; q < 150; ++q) GR_Batch_AllocQuad(nullptr, 16);
  EXPECT_EQ(g_Batch.count, 900);
  GR_Batch_Flush();
  EXPECT_EQ(GLRecorder::Count("DrawArrays"), 0u);
  EXPECT_EQ(GLRecorder::Calls("DrawElements"),
            (std::vector<std::string>{Line("DrawElements", GL_TRIANGLES, 768, GL_UNSIGNED_SHORT, "ptr"),
                                      Line("DrawElements", GL_TRIANGLES, 132, GL_UNSIGNED_SHORT, "ptr")}));
  EXPECT_EQ(g_Batch.frameVertices, 900u);
  EXPECT_EQ(g_Batch.batchesDrawn, 1u);
}

TEST_F(Batcher, TheDrawingDepthIsClamped) {
  const float cases[][2] = {{0, 0}, {-16000, -16000}, {16000.5f, 16000}, {-1e9f, -16000}, {123.25f, 123.25f}};
  for (const auto& c : cases) {
    GR_SetDepth(c[0]);
    EXPECT_EQ(g_DrawDepth, c[1]);
    EXPECT_EQ(GR_ClampDepth(c[0]), c[1]);
  }
}

TEST_F(Batcher, ReleasedVerticesAreNotDrawn) {
  Put(PR_TRIANGLELIST, 6, 0);
  GR_Batch_ReleaseVerts(3);
  GR_Batch_Flush();
  EXPECT_EQ(GLRecorder::Calls("DrawArrays"), std::vector<std::string>{Line("DrawArrays", GL_TRIANGLES, 0, 3)});
}

TEST_F(Batcher, FrozenBuffers) {
  FrozenVertexBuffer vb;
  ASSERT_TRUE(GR_VertexBuffer_Freeze(&vb, 24, 6, 2));
  ASSERT_TRUE(GR_VertexBuffer_IsFrozen(&vb));
  const GLuint name = *vb.glBuffer;
  GLRecorder::Integers()[GL_ARRAY_BUFFER_BINDING] = 5;
  std::vector<uint8_t> bytes(6 * 24);
  GR_VertexBuffer_Upload(&vb, bytes.data(), int32_t(bytes.size()));
  EXPECT_GE(GLRecorder::IndexOf(Line("BufferData", GL_ARRAY_BUFFER, long(bytes.size()), "ptr", GL_STREAM_DRAW)), 0);
  EXPECT_EQ(GLRecorder::Calls("BindBuffer"),
            (std::vector<std::string>{Line("BindBuffer", GL_ARRAY_BUFFER, name), Line("BindBuffer", GL_ARRAY_BUFFER, 5u)}));

  // Nothing at all for no vertices: not even the flush of a batch in progress.
  Put(PR_TRIANGLELIST, 3, 0);
  GLRecorder::Log().clear();
  GR_VertexBuffer_SubmitFrozen(PR_TRIANGLELIST, 0, 0, 24, nullptr, &vb);
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(g_Batch.count, 3);

  GR_VertexBuffer_SubmitFrozen(PR_TRIANGLESTRIP, 4, 48, 24, nullptr, &vb);
  EXPECT_EQ(GLRecorder::Calls("DrawArrays"),
            (std::vector<std::string>{Line("DrawArrays", GL_TRIANGLES, 0, 3), Line("DrawArrays", GL_TRIANGLE_STRIP, 2, 4)}));
  EXPECT_EQ(Log().back(), Line("BindBuffer", GL_ARRAY_BUFFER, 5u));
  GR_VertexBuffer_FreeGPU(&vb);
  EXPECT_FALSE(GR_VertexBuffer_IsFrozen(&vb));

  g_Caps.vbo = false;
  EXPECT_FALSE(GR_VertexBuffer_Freeze(&vb, 0x1000009, 1, 0));
  EXPECT_EQ(vb.stride, 1);
}

}  // namespace
