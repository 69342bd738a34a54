// BasicMetalRenderer: the presenter. The engine renders into a frame texture; presenting draws
// that texture over the view's drawable with one full-screen quad. Here the drawable is the
// window's default framebuffer, or headless an offscreen one that can be read back.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/GLContext.h"

// Colour pixel formats of the view: 8-bit BGRA, and the same with sRGB (what the view uses).
constexpr int kPixelFormatBGRA8 = 80, kPixelFormatBGRA8sRGB = 81;

struct InteropFormat {
  int pixelFormat;
  GLenum internalFormat, format, type;
};

struct InteropTexture {
  double width, height;
  GLuint glTexture;
};

// Where a present lands: a framebuffer and its size. A drawable of no size has no texture.
struct Drawable {
  GLuint framebuffer;
  int width, height;
};

// What the host draws over the frame in every present, after the frame and before the capture
// and the swap (the window's dialogs). It runs inside the present's state guard.
class PresentOverlay {
 public:
  virtual ~PresentOverlay() = default;
  virtual void Draw(const Drawable& drawable) = 0;
};

class BasicMetalRenderer {
 public:
  BasicMetalRenderer(GLContext* context, int colorPixelFormat);
  ~BasicMetalRenderer();

  // Selects the format record for 80 or 81; any other format selects none.
  void InitInteropTextureCache(int pixelFormat);
  // Makes the frame texture of that size current, reusing one made before for the same size.
  void InitInteropTexture(int width, int height);
  InteropTexture GetInteropTexSize() const;
  GLuint GetInteropGLTex() const { return m_current ? m_current->glTexture : 0; }
  int NumInteropTextures() const { return int(m_textures.size()); }

  // Draws the current frame texture over the drawable; at most 3 frames stay in flight (2 where
  // the context queues its swaps).
  // A drawable without a texture is skipped at once. With `capture` the presented pixels are
  // also read back (before a window's buffers are swapped).
  void DrawToView(const Drawable& drawable, std::vector<uint8_t>* capture = nullptr);
  int FramesInFlight() const { return m_fences.InFlight(); }
  // A finished frame that nobody will look at: nothing is drawn, but it still counts against
  // the frames in flight, so the engine cannot queue frames faster than they are rasterised.
  void SkipPresent();
  // Drawn over every presented frame from now on; null for none.
  void SetOverlay(PresentOverlay* overlay) { m_overlay = overlay; }

  // Reads a framebuffer's pixels as RGBA rows, top row first.
  static void ReadPixels(GLuint framebuffer, int width, int height, std::vector<uint8_t>* rgba);

 private:
  void MakeQuadProgram();

  GLContext* m_context;
  GLuint m_program = 0, m_vertexBuffer = 0;
  GLint m_sampler = -1;
  const InteropFormat* m_format = nullptr;
  std::vector<InteropTexture> m_textures;
  const InteropTexture* m_current = nullptr;
  PresentOverlay* m_overlay = nullptr;
  FrameFences m_fences{3};
};
