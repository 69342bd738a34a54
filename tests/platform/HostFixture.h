// A headless host over a temporary bundle, with a runner double behind the seam. All hosts of
// the test binary share the process's one EGL context.
#pragma once
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/system/GameSpeed.h"
#include "platform/ES2Renderer.h"
#include "platform/Host.h"
#include "platform/Splash.h"
#include "runner/HostState.h"
#include "runner/MessageBox.h"
#include "support/FakeRunner.h"
#include "support/TempFolder.h"

using Rgba = std::array<uint8_t, 4>;

inline void WritePng(const std::string& path, int w, int h, Rgba colour) {
  std::vector<uint8_t> pixels;
  for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), colour.begin(), colour.end());
  ASSERT_TRUE(Png_WriteFile(path.c_str(), pixels.data(), w, h));
}

class HostTest : public testing::Test {
 protected:
  void SetUp() override {
    g_PostVideoFlag = 0;
    g_GameSpeed.Reset(60);
    g_OrientationMask = 0xFFFFFFFFu;
    g_IOInputState = {};
  }
  void TearDown() override {
    host.reset();
    g_GameSpeed.Reset(0);
  }

  void Launch(int width = 64, int height = 48) {
    HostOptions o;
    o.headless = true;
    o.frames = 100;
    o.bundle = bundle.Path();
    o.width = width;
    o.height = height;
    std::string error;
    host = Host::Create(o, &error);
    ASSERT_TRUE(host) << error;
  }

  Rgba Pixel(int x, int y) {
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    EXPECT_TRUE(host->ReadLastFrame(&rgba, &w, &h));
    if (x >= w || y >= h) return {};
    const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  // A frame tick that draws one colour and flips, as the engine's present does.
  void DrawOnTick(Rgba c) {
    runner.onTick = [c] {
      glClearColor(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      g_PresentFlag = 1;
    };
  }

  TempFolder bundle;
  FakeRunner runner;
  std::unique_ptr<Host> host;
};
