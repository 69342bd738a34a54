// The write count of the GL table on Mesa's real context: what changes pixels counts one a call,
// what only reads or sets state counts nothing, and a recorder put in a counting entry's place
// is seen.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "graphics/GLApi.h"
#include "platform/GLContext.h"
#include "support/OffscreenTarget.h"

namespace {

// Makes GL calls through the function table g_GL on a headless context and compares the counter
// g_GLWrites before and after each of them. The fixture makes the context current, builds a 4 x 4
// target and, when a test ends, puts back the table as it was. One test walks a list of calls with
// the count expected of each; the other swaps entries of the table and asks GL_CountsWrites
// whether counting still holds. The cases of the list share one context, so state left by one is
// there for the next.
class GLWrites : public testing::Test {
 protected:
  void SetUp() override {
    m_context = GLContext::Headless();
    ASSERT_TRUE(m_context);
    ASSERT_TRUE(m_context->MakeCurrent());
    m_target = std::make_unique<OffscreenTarget>(4, 4);
  }
  void TearDown() override {
    m_target.reset();
    g_GL = m_saved;
  }
  GLContext* m_context = nullptr;
  std::unique_ptr<OffscreenTarget> m_target;
  // Copied while the fixture object is built, before SetUp and before a test swaps an entry.
  GLApi m_saved = g_GL;
};

TEST_F(GLWrites, CallsThatChangePixelsCountOneEachAndOthersNone) {
  const uint8_t texel[16] = {};
  const float quad[6] = {-1, -1, 1, -1, -1, 1};
  const GLushort indices[3] = {0, 1, 2};
  const struct {
    const char* what;
    std::function<void()> call;
    uint64_t counts;
  } cases[] = {
      {"a colour clear", [] { g_GL.Clear(GL_COLOR_BUFFER_BIT); }, 1},
      {"a colour and depth clear", [] { g_GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }, 1},
      {"a depth and stencil clear", [] { g_GL.Clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT); }, 0},
      {"a draw of arrays",
       [&] {
         // Attribute 0 stays enabled and pointed at quad, and the draw of elements after this case
         // takes its vertices from it.
         g_GL.EnableVertexAttribArray(0);
         g_GL.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
         g_GL.DrawArrays(GL_TRIANGLES, 0, 3);
       },
       1},
      {"a draw of elements", [&] { g_GL.DrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices); }, 1},
      {"a texture made",
       [&] { g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel); }, 1},
      {"a texture's part replaced",
       [&] { g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel); }, 1},
      {"mipmaps built", [] { g_GL.GenerateMipmap(GL_TEXTURE_2D); }, 1},
      {"a read", [&] {
         uint8_t out[4];
         g_GL.ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
       }, 0},
      {"state and binding", [&] {
         g_GL.ClearColor(1, 0, 0, 1);
         g_GL.BindFramebuffer(GL_FRAMEBUFFER, m_target->framebuffer);
         g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_target->texture, 0);
       }, 0},
  };
  glBindTexture(GL_TEXTURE_2D, m_target->texture);
  ASSERT_TRUE(GL_CountsWrites());
  for (const auto& c : cases) {
    // Only the difference counts, since setup and earlier cases may have moved the counter
    // already.
    const uint64_t before = g_GLWrites;
    c.call();
    EXPECT_EQ(g_GLWrites - before, c.counts) << c.what;
  }
}

TEST_F(GLWrites, ARecorderInACountingEntrysPlaceIsSeen) {
  ASSERT_TRUE(GL_CountsWrites());
  g_GL.DrawArrays = [](GLenum, GLint, GLsizei) {};
  EXPECT_FALSE(GL_CountsWrites());
  g_GL = m_saved;
  EXPECT_TRUE(GL_CountsWrites());
  g_GL.Viewport = [](GLint, GLint, GLsizei, GLsizei) {};  // an entry that writes no pixel
  EXPECT_TRUE(GL_CountsWrites());
}

}  // namespace
