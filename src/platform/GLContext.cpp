#include "platform/GLContext.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <cstring>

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
    if (eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context)) return true;
    // A window's GLX context is current: SDL lets go of it, and knows it did.
    if (eglGetError() != EGL_BAD_ACCESS || SDL_GL_MakeCurrent(nullptr, nullptr) != 0) return false;
    return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context);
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

class SdlContext final : public GLContext {
 public:
  SdlContext(SDL_Window* window, SDL_GLContext context, bool glx) : m_window(window), m_context(context), m_glx(glx) {}
  ~SdlContext() override { SDL_GL_DeleteContext(m_context); }
  bool MakeCurrent() override {
    if (m_glx) ReleaseEglContext();
    return SDL_GL_MakeCurrent(m_window, m_context) == 0;
  }
  void SwapBuffers() override {
    if (!m_copySubBuffer) {
      SDL_GL_SwapWindow(m_window);
      return;
    }
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(m_window, &w, &h);
    m_copySubBuffer(m_display, m_drawable, 0, 0, w, h);
  }
  bool IsHeadless() const override { return false; }
  void SetSwapInterval(int n) override { SDL_GL_SetSwapInterval(n); }
  bool KeepBackBuffer() override {
    if (!MakeCurrent()) return false;
    return m_glx ? KeepGlxBackBuffer() : KeepEglBackBuffer();
  }

 private:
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
