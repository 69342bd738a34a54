// An OpenGL ES 2 context: SDL2's in a window, EGL surfaceless (Mesa) without one.
#pragma once
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/PlatformGL.h"

struct SDL_Window;

class GLContext {
 public:
  virtual ~GLContext() = default;
  virtual bool MakeCurrent() = 0;
  // Shows the window's back buffer; nothing headless. Where swaps are queued (QueuesSwaps) it
  // returns at once, and the back buffer must not be drawn to or read until FinishSwap.
  virtual void SwapBuffers() {}
  virtual bool QueuesSwaps() const { return false; }
  // Waits until the last queued swap has shown the back buffer; nothing where swaps are not queued.
  virtual void FinishSwap() {}
  virtual bool IsHeadless() const = 0;
  // The swap interval in display refreshes (window only; 0 turns vsync off).
  virtual void SetSwapInterval(int) {}
  // Whether the window's back buffer still holds the shown picture after a swap, asking for
  // that where the surface can be told to; false headless and where the driver does not say so.
  virtual bool KeepBackBuffer() { return false; }

  // The process's headless context, made on first use (one per process: llvmpipe contexts are
  // slow to make, and tests share this one). Null when EGL cannot give one; `error` says why.
  static GLContext* Headless(std::string* error = nullptr);
  // Called before SDL opens a GL window: SDL's GLX makes contexts of its own current while it
  // opens one (to learn the driver's extensions), which GLX cannot while an EGL context is
  // current, so the headless context lets go. It becomes current again when next asked for.
  static void PrepareForWindow();
  // A context for an SDL window made with SDL_WINDOW_OPENGL.
  static std::unique_ptr<GLContext> ForWindow(SDL_Window* window, std::string* error);
};

// A linked program from the two shader texts, with attribute i bound to attributes[i]; 0 when it
// does not link ("Error linking program:" and the driver's log go to the console).
GLuint GL_BuildProgram(const char* vertexShader, const char* fragmentShader,
                       std::initializer_list<const char*> attributes);

// Host drawing shares the engine's context: a guard records the GL state the engine keeps
// caches of (active unit, the 2D texture on unit 0 and on the active unit, framebuffer, array
// buffer, viewport, scissor, the switches, colour mask, front face, clear colour) and puts it
// back when the host is done, so the engine's caches still match GL.
class GLStateGuard {
 public:
  GLStateGuard();
  ~GLStateGuard();
  GLStateGuard(const GLStateGuard&) = delete;
  GLStateGuard& operator=(const GLStateGuard&) = delete;

 private:
  static constexpr GLenum kSwitches[5] = {GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_BLEND, GL_CULL_FACE};
  GLint m_activeTexture = GL_TEXTURE0, m_texture0 = 0, m_textureActive = 0, m_framebuffer = 0, m_arrayBuffer = 0;
  GLint m_viewport[4] = {}, m_scissor[4] = {}, m_frontFace = GL_CCW;
  GLboolean m_switches[5] = {}, m_colourMask[4] = {};
  GLfloat m_clearColour[4] = {};
};

// GPU work in flight, bounded by fences: Begin waits until fewer than `limit` frames are
// still running, End marks the end of one frame's commands. Without fence support the wait
// is a full finish.
class FrameFences {
 public:
  explicit FrameFences(int limit) : m_limit(limit) {}
  ~FrameFences();
  void Begin();
  void End();
  int InFlight() const { return m_count; }

 private:
  static constexpr int kMax = 8;
  int m_limit;
  EGLSyncKHR m_syncs[kMax] = {};
  EGLDisplay m_display = EGL_NO_DISPLAY;
  int m_first = 0, m_count = 0;
};
