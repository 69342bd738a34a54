#include <gtest/gtest.h>

#include "graphics/Device.h"
#include "platform/GLContext.h"
#include "platform/MetalPresenter.h"
#include "support/OffscreenTarget.h"

namespace {

using Target = OffscreenTarget;  // an offscreen drawable

TEST(Presenter, KeepsOneFrameTexturePerSize) {
  GLContext* context = GLContext::Headless();
  ASSERT_TRUE(context);
  BasicMetalRenderer presenter(context, kPixelFormatBGRA8sRGB);
  presenter.InitInteropTexture(64, 48);
  const GLuint landscape = presenter.GetInteropGLTex();
  presenter.InitInteropTexture(48, 64);  // rotated
  EXPECT_NE(presenter.GetInteropGLTex(), landscape);
  presenter.InitInteropTexture(64, 48);  // and back
  EXPECT_EQ(presenter.GetInteropGLTex(), landscape);
  EXPECT_EQ(presenter.NumInteropTextures(), 2);
  EXPECT_EQ(presenter.GetInteropTexSize().width, 64);

  BasicMetalRenderer unknownFormat(context, 70);
  unknownFormat.InitInteropTexture(8, 8);
  EXPECT_EQ(unknownFormat.GetInteropGLTex(), 0u);
}

TEST(Presenter, DrawsTheFrameWithAtMostThreeInFlight) {
  GLContext* context = GLContext::Headless();
  ASSERT_TRUE(context);
  BasicMetalRenderer presenter(context, kPixelFormatBGRA8);
  presenter.InitInteropTexture(4, 2);
  // The frame: its bottom row red, its top row blue (GL rows count from the bottom).
  Target frame(4, 2);
  glBindFramebuffer(GL_FRAMEBUFFER, frame.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, presenter.GetInteropGLTex(), 0);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 4, 1);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glScissor(0, 1, 4, 1);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  GR_D3D_ForgetGLSwitches();  // switched here behind the engine's back

  // The screen holds an older picture everywhere: the present replaces every pixel of it.
  Target screen(8, 4);
  glBindFramebuffer(GL_FRAMEBUFFER, screen.framebuffer);
  glClearColor(0.2f, 0.6f, 0.4f, 0.5f);
  glClear(GL_COLOR_BUFFER_BIT);
  for (int i = 0; i < 10; ++i) {
    presenter.DrawToView({screen.framebuffer, 8, 4});
    EXPECT_LE(presenter.FramesInFlight(), 3);
  }
  std::vector<uint8_t> rgba;
  BasicMetalRenderer::ReadPixels(screen.framebuffer, 8, 4, &rgba);
  // Each frame texel covers 2 x 2 screen pixels: the top two rows blue, the bottom two red.
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const std::vector<uint8_t> expected = i / 4 < 16 ? std::vector<uint8_t>{0, 0, 255, 255} : std::vector<uint8_t>{255, 0, 0, 255};
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + i, rgba.begin() + i + 4), expected) << "pixel " << i / 4;
  }

  const int inFlight = presenter.FramesInFlight();
  presenter.DrawToView({screen.framebuffer, 0, 0});  // a drawable without a texture
  EXPECT_EQ(presenter.FramesInFlight(), inFlight);
}

}  // namespace
