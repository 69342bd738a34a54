#include "platform/GLContext.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/system/DebugConsole.h"
#include "graphics/ShaderManager.h"

namespace {

// One thread has one API's context current at a time: while a GLX context is current EGL refuses
// to make one current, and the other way round GLX fails with an X error, which ends the process.
// So each side lets go of the other's context first.
void ReleaseEglContext() {
  if (eglGetCurrentContext() != EGL_NO_CONTEXT)
    eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// The context last made current by one of ours. The engine keeps the program in use in a cache
// of its own, which knows only one context: made current after another, a context's program is
// not known.
const GLContext* g_CurrentContext = nullptr;

bool BecameCurrent(const GLContext* context, bool made) {
  if (made && g_CurrentContext != context) {
    g_CurrentContext = context;
    ShaderManager_ForgetCurrentProgram();
  }
  return made;
}

// GLX, where SDL made the window's context through it (Mesa's software GLX presents through
// shared memory, where its EGL sends every frame over the X socket). Looked up in the library SDL
// loaded (the first time it is found); null when SDL has not loaded it.
struct GlxLibrary {
  using Display = struct _XDisplay;
  using CopySubBuffer = void (*)(Display*, unsigned long, int, int, int, int);
  void* (*getCurrentContext)();
  Display* (*getCurrentDisplay)();
  unsigned long (*getCurrentDrawable)();
  int (*queryContext)(Display*, void*, int, int*);
  const char* (*queryExtensionsString)(Display*, int);
  void (*(*getProcAddress)(const unsigned char*))();
};

const GlxLibrary* Glx() {
  static GlxLibrary s_glx;
  static bool s_found = false;
  if (s_found) return &s_glx;
  void* handle = dlopen("libGLX.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle) return nullptr;
  s_glx.getCurrentContext = reinterpret_cast<decltype(s_glx.getCurrentContext)>(dlsym(handle, "glXGetCurrentContext"));
  s_glx.getCurrentDisplay = reinterpret_cast<decltype(s_glx.getCurrentDisplay)>(dlsym(handle, "glXGetCurrentDisplay"));
  s_glx.getCurrentDrawable =
      reinterpret_cast<decltype(s_glx.getCurrentDrawable)>(dlsym(handle, "glXGetCurrentDrawable"));
  s_glx.queryContext = reinterpret_cast<decltype(s_glx.queryContext)>(dlsym(handle, "glXQueryContext"));
  s_glx.queryExtensionsString =
      reinterpret_cast<decltype(s_glx.queryExtensionsString)>(dlsym(handle, "glXQueryExtensionsString"));
  s_glx.getProcAddress = reinterpret_cast<decltype(s_glx.getProcAddress)>(dlsym(handle, "glXGetProcAddressARB"));
  // The handle is kept: SDL unloads its GL library with its last window, and these must stay valid.
  s_found = s_glx.getCurrentContext && s_glx.getCurrentDisplay && s_glx.getCurrentDrawable && s_glx.queryContext &&
            s_glx.queryExtensionsString && s_glx.getProcAddress;
  return s_found ? &s_glx : nullptr;
}

// The GLX library when the current context is SDL's GLX one.
const GlxLibrary* CurrentGlx(SDL_GLContext context) {
  const GlxLibrary* glx = Glx();
  return glx && context && glx->getCurrentContext() == context ? glx : nullptr;
}

class EglSurfacelessContext final : public GLContext {
 public:
  bool Create(std::string* error) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return Fail(error, "EGL has no eglGetPlatformDisplayEXT");
    m_display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (m_display == EGL_NO_DISPLAY || !eglInitialize(m_display, nullptr, nullptr))
      return Fail(error, "no surfaceless EGL display (Mesa's libegl-mesa0 is needed)");
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return Fail(error, "EGL cannot bind OpenGL ES");
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    if (!eglChooseConfig(m_display, configAttribs, &config, 1, &count) || count < 1)
      return Fail(error, "no OpenGL ES 2 EGL configuration");
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, contextAttribs);
    if (m_context == EGL_NO_CONTEXT) return Fail(error, "eglCreateContext failed");
    if (!MakeCurrent()) return Fail(error, "the surfaceless context cannot be made current");
    return true;
  }
  bool MakeCurrent() override {
    if (eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context)) return BecameCurrent(this, true);
    // A window's GLX context is current: SDL lets go of it, and knows it did.
    if (eglGetError() != EGL_BAD_ACCESS || SDL_GL_MakeCurrent(nullptr, nullptr) != 0) return false;
    return BecameCurrent(this, eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context));
  }
  bool IsHeadless() const override { return true; }

 private:
  static bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
  }
  EGLDisplay m_display = EGL_NO_DISPLAY;
  EGLContext m_context = EGL_NO_CONTEXT;
};

// GL sync objects, which the ES 3 contexts Mesa hands out have; the ES2 headers do not declare them.
struct SyncProcs {
  using Sync = struct __GLsync*;
  static constexpr GLenum kGpuCommandsComplete = 0x9117, kTimeoutExpired = 0x911B;
  Sync (*fenceSync)(GLenum condition, GLbitfield flags);
  GLenum (*clientWaitSync)(Sync sync, GLbitfield flags, uint64_t timeout);
  void (*deleteSync)(Sync sync);
};

// The sync entry points of the current GLX context when it is OpenGL ES 3 or later.
bool FindSyncProcs(const GlxLibrary& glx, SyncProcs* procs) {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  constexpr char kPrefix[] = "OpenGL ES ";
  if (!version || strncmp(version, kPrefix, sizeof kPrefix - 1) != 0 || version[sizeof kPrefix - 1] < '3') return false;
  auto find = [&](const char* name) { return glx.getProcAddress(reinterpret_cast<const unsigned char*>(name)); };
  procs->fenceSync = reinterpret_cast<decltype(procs->fenceSync)>(find("glFenceSync"));
  procs->clientWaitSync = reinterpret_cast<decltype(procs->clientWaitSync)>(find("glClientWaitSync"));
  procs->deleteSync = reinterpret_cast<decltype(procs->deleteSync)>(find("glDeleteSync"));
  return procs->fenceSync && procs->clientWaitSync && procs->deleteSync;
}

// Whether the current context draws on Mesa's software rasterisers, whose swap finishes the
// frame's drawing and then copies it to the window, all on the thread that swaps.
bool SoftwareRasteriser() {
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return renderer && (strncmp(renderer, "llvmpipe", 8) == 0 || strncmp(renderer, "softpipe", 8) == 0);
}

// Swaps on a thread of its own, in a context of the window's share group: each queued swap waits
// on a fence for the frame's drawing, then shows it, while the engine's thread goes on with the
// next frame's step. One swap is queued at a time.
class SwapThread {
 public:
  using Swap = void (*)(void* owner, int width, int height);
  static constexpr int kNoInterval = -1000;  // none asked for: the context's own stays
  SwapThread(SDL_Window* window, SDL_GLContext context, const SyncProcs& sync, Swap swap, void* owner)
      : m_window(window), m_context(context), m_sync(sync), m_swap(swap), m_owner(owner),
        m_thread([this] { Run(); }) {}
  ~SwapThread() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  // Queues the swap of what the engine's context has drawn so far (the caller waited for the last one).
  void Queue(int width, int height) {
    SyncProcs::Sync fence = m_sync.fenceSync(SyncProcs::kGpuCommandsComplete, 0);
    glFlush();  // the fence is waited for from the other context
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_fence = fence, m_width = width, m_height = height, m_pending = true;
    }
    m_wake.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return !m_pending; });
  }
  void SetInterval(int interval) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interval = interval;
  }

 private:
  void Run() {
    SDL_GL_MakeCurrent(m_window, m_context);
    int interval = kNoInterval;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_pending || m_stop; });
      if (!m_pending) break;
      const SyncProcs::Sync fence = m_fence;
      const int width = m_width, height = m_height, wanted = m_interval;
      lock.unlock();
      if (wanted != interval && wanted != kNoInterval) SDL_GL_SetSwapInterval(interval = wanted);
      if (fence) {
        while (m_sync.clientWaitSync(fence, 0, UINT64_MAX) == SyncProcs::kTimeoutExpired) {
        }
        m_sync.deleteSync(fence);
      }
      m_swap(m_owner, width, height);
      lock.lock();
      m_pending = false;
      m_done.notify_all();
    }
    lock.unlock();
    SDL_GL_MakeCurrent(m_window, nullptr);
  }

  SDL_Window* m_window;
  SDL_GLContext m_context;
  SyncProcs m_sync;
  Swap m_swap;
  void* m_owner;
  std::mutex m_mutex;
  std::condition_variable m_wake, m_done;
  SyncProcs::Sync m_fence = nullptr;
  int m_width = 0, m_height = 0, m_interval = kNoInterval;
  bool m_pending = false, m_stop = false;
  std::thread m_thread;  // last: it starts once the rest is made
};

class SdlContext final : public GLContext {
 public:
  SdlContext(SDL_Window* window, SDL_GLContext context, bool glx) : m_window(window), m_context(context), m_glx(glx) {}
  ~SdlContext() override {
    if (g_CurrentContext == this) g_CurrentContext = nullptr;
    m_swapThread.reset();
    if (m_swapContext) SDL_GL_DeleteContext(m_swapContext);
    SDL_GL_DeleteContext(m_context);
  }
  bool MakeCurrent() override {
    if (m_glx) ReleaseEglContext();
    return BecameCurrent(this, SDL_GL_MakeCurrent(m_window, m_context) == 0);
  }
  // Made current: swaps are queued to a thread of their own where the window's context is GLX's
  // on a software rasteriser with sync objects. (EGL lets a window surface be current to one
  // thread only.)
  void ChooseSwapQueue() {
    const GlxLibrary* glx = CurrentGlx(m_context);
    m_queueSwaps = glx && SoftwareRasteriser() && FindSyncProcs(*glx, &m_sync);
  }
  void SwapBuffers() override {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(m_window, &w, &h);
    if (m_queueSwaps && !m_swapThread) StartSwapThread();
    if (m_swapThread) m_swapThread->Queue(w, h);
    else SwapNow(this, w, h);
  }
  bool QueuesSwaps() const override { return m_queueSwaps; }
  void FinishSwap() override {
    if (m_swapThread) m_swapThread->Wait();
  }
  bool IsHeadless() const override { return false; }
  void SetSwapInterval(int n) override {
    SDL_GL_SetSwapInterval(n);
    m_swapInterval = n;
    if (m_swapThread) m_swapThread->SetInterval(n);
  }
  bool KeepBackBuffer() override {
    FinishSwap();  // what the swap uses changes here
    if (!MakeCurrent()) return false;
    return m_glx ? KeepGlxBackBuffer() : KeepEglBackBuffer();
  }

 private:
  static void SwapNow(void* owner, int w, int h) {
    auto* self = static_cast<SdlContext*>(owner);
    if (self->m_copySubBuffer) self->m_copySubBuffer(self->m_display, self->m_drawable, 0, 0, w, h);
    else SDL_GL_SwapWindow(self->m_window);
  }

  // The swap thread's context shares the engine's objects (the fences); SDL makes it current
  // here, so the engine's comes back at once. Without one, swaps are not queued. (Nothing else
  // asks SDL for shared contexts: the attribute goes back to its default.)
  void StartSwapThread() {
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    m_swapContext = SDL_GL_CreateContext(m_window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    SDL_GL_MakeCurrent(m_window, m_context);
    if (!m_swapContext) {
      m_queueSwaps = false;
      return;
    }
    m_swapThread = std::make_unique<SwapThread>(m_window, m_swapContext, m_sync, &SdlContext::SwapNow, this);
    if (m_swapInterval != kNoInterval) m_swapThread->SetInterval(m_swapInterval);
  }

  // GLX says nothing of the back buffer after a swap, but a copy of it to the window
  // (GLX_MESA_copy_sub_buffer) leaves it as it was: with that, presents copy instead of swapping.
  bool KeepGlxBackBuffer() {
    const GlxLibrary* glx = CurrentGlx(m_context);
    if (!glx) return false;
    GlxLibrary::Display* display = glx->getCurrentDisplay();
    int screen = 0;
    constexpr int kGlxScreen = 0x800C;
    if (!display || glx->queryContext(display, m_context, kGlxScreen, &screen) != 0) return false;
    const char* ext = glx->queryExtensionsString(display, screen);
    if (!ext || !strstr(ext, "GLX_MESA_copy_sub_buffer")) return false;
    m_copySubBuffer = reinterpret_cast<GlxLibrary::CopySubBuffer>(
        glx->getProcAddress(reinterpret_cast<const unsigned char*>("glXCopySubBufferMESA")));
    m_display = display;
    m_drawable = glx->getCurrentDrawable();
    return m_copySubBuffer != nullptr;
  }

  bool KeepEglBackBuffer() {
    const EGLDisplay display = eglGetCurrentDisplay();
    const EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
    if (display == EGL_NO_DISPLAY || surface == EGL_NO_SURFACE) return false;
    EGLint behaviour = 0;
    if (!eglQuerySurface(display, surface, EGL_SWAP_BEHAVIOR, &behaviour)) return false;
    if (behaviour != EGL_BUFFER_PRESERVED) {
      // Only a configuration with the preserved bit may be told to keep it.
      EGLint id = 0, count = 0, types = 0;
      EGLConfig config;
      eglQuerySurface(display, surface, EGL_CONFIG_ID, &id);
      const EGLint wanted[] = {EGL_CONFIG_ID, id, EGL_NONE};
      if (!eglChooseConfig(display, wanted, &config, 1, &count) || count < 1 ||
          !eglGetConfigAttrib(display, config, EGL_SURFACE_TYPE, &types) || !(types & EGL_SWAP_BEHAVIOR_PRESERVED_BIT) ||
          !eglSurfaceAttrib(display, surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED) ||
          !eglQuerySurface(display, surface, EGL_SWAP_BEHAVIOR, &behaviour))
        return false;
    }
    return behaviour == EGL_BUFFER_PRESERVED;
  }

  SDL_Window* m_window;
  SDL_GLContext m_context;
  bool m_glx;
  static constexpr int kNoInterval = SwapThread::kNoInterval;
  bool m_queueSwaps = false;
  int m_swapInterval = kNoInterval;  // the last one asked for
  SyncProcs m_sync = {};
  SDL_GLContext m_swapContext = nullptr;
  std::unique_ptr<SwapThread> m_swapThread;
  GlxLibrary::CopySubBuffer m_copySubBuffer = nullptr;
  GlxLibrary::Display* m_display = nullptr;
  unsigned long m_drawable = 0;
};

}  // namespace

GLContext* GLContext::Headless(std::string* error) {
  static std::string s_error;
  static EglSurfacelessContext* s_context = [] {
    auto* c = new EglSurfacelessContext;
    if (c->Create(&s_error)) return c;
    delete c;
    return static_cast<EglSurfacelessContext*>(nullptr);
  }();
  if (!s_context && error) *error = s_error;
  if (s_context) s_context->MakeCurrent();
  return s_context;
}

void GLContext::PrepareForWindow() { ReleaseEglContext(); }

std::unique_ptr<GLContext> GLContext::ForWindow(SDL_Window* window, std::string* error) {
  // SDL makes the new context current, which GLX cannot while an EGL context is.
  ReleaseEglContext();
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  auto result = std::make_unique<SdlContext>(window, context, CurrentGlx(context) != nullptr);
  if (!result->MakeCurrent()) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  result->ChooseSwapQueue();
  // A new context has no program in use, whatever an earlier window's context had.
  ShaderManager_ForgetCurrentProgram();
  return result;
}

namespace {

struct FenceProcs {
  PFNEGLCREATESYNCKHRPROC create;
  PFNEGLCLIENTWAITSYNCKHRPROC wait;
  PFNEGLDESTROYSYNCKHRPROC destroy;
};

// The fence entry points when the current display has them.
const FenceProcs* Fences(EGLDisplay display) {
  static FenceProcs procs = {
      reinterpret_cast<PFNEGLCREATESYNCKHRPROC>(eglGetProcAddress("eglCreateSyncKHR")),
      reinterpret_cast<PFNEGLCLIENTWAITSYNCKHRPROC>(eglGetProcAddress("eglClientWaitSyncKHR")),
      reinterpret_cast<PFNEGLDESTROYSYNCKHRPROC>(eglGetProcAddress("eglDestroySyncKHR"))};
  if (display == EGL_NO_DISPLAY || !procs.create || !procs.wait || !procs.destroy) return nullptr;
  const char* ext = eglQueryString(display, EGL_EXTENSIONS);
  return ext && strstr(ext, "EGL_KHR_fence_sync") ? &procs : nullptr;
}

}  // namespace

FrameFences::~FrameFences() {
  const FenceProcs* f = Fences(m_display);
  for (; m_count > 0; --m_count, m_first = (m_first + 1) % kMax)
    if (f) f->destroy(m_display, m_syncs[m_first]);
}

void FrameFences::Begin() {
  if (m_count < m_limit) return;
  const FenceProcs* f = Fences(m_display);
  EGLSyncKHR oldest = m_syncs[m_first];
  if (f && oldest) {
    f->wait(m_display, oldest, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, EGL_FOREVER_KHR);
    f->destroy(m_display, oldest);
    m_first = (m_first + 1) % kMax;
    --m_count;
    return;
  }
  glFinish();  // without fences the oldest frame is only known done when all are
  m_first = m_count = 0;
}

void FrameFences::End() {
  if (m_count >= m_limit) Begin();
  m_display = eglGetCurrentDisplay();
  const FenceProcs* f = Fences(m_display);
  m_syncs[(m_first + m_count) % kMax] = f ? f->create(m_display, EGL_SYNC_FENCE_KHR, nullptr) : nullptr;
  ++m_count;
}

GLStateGuard::GLStateGuard() {
  glGetIntegerv(GL_ACTIVE_TEXTURE, &m_activeTexture);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_textureActive);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_texture0);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_framebuffer);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_arrayBuffer);
  glGetIntegerv(GL_VIEWPORT, m_viewport);
  glGetIntegerv(GL_SCISSOR_BOX, m_scissor);
  glGetIntegerv(GL_FRONT_FACE, &m_frontFace);
  for (int i = 0; i < 5; ++i) m_switches[i] = glIsEnabled(kSwitches[i]);
  glGetBooleanv(GL_COLOR_WRITEMASK, m_colourMask);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, m_clearColour);
}

GLStateGuard::~GLStateGuard() {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, GLuint(m_texture0));
  glActiveTexture(GLenum(m_activeTexture));
  glBindTexture(GL_TEXTURE_2D, GLuint(m_textureActive));
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_framebuffer));
  glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_arrayBuffer));
  glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
  glScissor(m_scissor[0], m_scissor[1], m_scissor[2], m_scissor[3]);
  glFrontFace(GLenum(m_frontFace));
  for (int i = 0; i < 5; ++i) m_switches[i] ? glEnable(kSwitches[i]) : glDisable(kSwitches[i]);
  glColorMask(m_colourMask[0], m_colourMask[1], m_colourMask[2], m_colourMask[3]);
  glClearColor(m_clearColour[0], m_clearColour[1], m_clearColour[2], m_clearColour[3]);
}

GLuint GL_BuildProgram(const char* vertexShader, const char* fragmentShader,
                       std::initializer_list<const char*> attributes) {
  // The stages compile through the engine's shader manager, which writes nothing on failure:
  // the link below reports it.
  GLuint vs = ShaderManager_CompileStage(GL_VERTEX_SHADER, vertexShader);
  GLuint fs = ShaderManager_CompileStage(GL_FRAGMENT_SHADER, fragmentShader);
  GLuint program = glCreateProgram();
  if (vs) glAttachShader(program, vs);
  if (fs) glAttachShader(program, fs);
  GLuint location = 0;
  for (const char* name : attributes) glBindAttribLocation(program, location++, name);
  glLinkProgram(program);
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked) return program;
  char log[1024] = "";
  glGetProgramInfoLog(program, sizeof log, nullptr, log);
  KV_LOG("Error linking program:\n%s\n", log);
  glDeleteProgram(program);
  return 0;
}
