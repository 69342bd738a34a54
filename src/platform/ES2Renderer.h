// ES2Renderer: owns the engine's framebuffer and runs the start-up state machine once per
// display frame: an optional splash video, the splash image with its fade, the runner's
// start, then one frame tick per display frame until the game ends and it starts again.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/GLContext.h"
#include "runner/VideoDecoder.h"

class EAGLView;

// Start-up states (4 is never used).
enum StartupState : int {
  kStartupCheckVideo = 0,
  kStartupSplashShown = 1,
  kStartupStartRunner = 2,
  kStartupStarting = 3,
  kStartupVideoPlaying = 5,
  kStartupSplashFade = 6,
  kStartupRunning = 7
};
extern int g_StartupState;
extern uint8_t g_PostVideoFlag;

// The fade lasts this long; the runner starts once the longer time has passed.
constexpr int64_t kSplashFadeMicroseconds = 2'330'000;
constexpr int64_t kSplashStartMicroseconds = 2'350'001;

class ES2Renderer {
 public:
  // Null when the context cannot be made current.
  static std::unique_ptr<ES2Renderer> Create(GLContext* context);
  ~ES2Renderer();

  void SetGameView(EAGLView* view) { m_view = view; }
  void Render() { RenderTheScene(); }
  void RenderTheScene();
  // Attaches the frame texture as the framebuffer's colour with depth and stencil of its size.
  bool SetupFBOtexture(GLuint texture, int width, int height);
  GLContext* GetGLContext() const { return m_context; }
  GLuint DefaultFramebuffer() const { return m_defaultFramebuffer; }
  // Posts "DisplayLayoutInfo" with the safe-area insets in drawing pixels.
  void SafeArea_PostEvent();

  // Frame ticks run so far, over every run (the splash's steps are not ticks).
  uint64_t GameFrames() const { return m_gameFrames; }
  // Whether a runner start has left the game running; whether the last one did not.
  bool GameStarted() const { return m_gameStarted; }
  bool StartFailed() const { return m_startFailed; }

 private:
  explicit ES2Renderer(GLContext* context) : m_context(context) {}
  // Whether the splash is drawn: not when the view presents nothing (a headless run without a
  // screenshot), where decoding and drawing its pictures would be start-up time spent on
  // frames nobody sees. The start-up states step all the same.
  bool SplashSeen() const;
  void StepVideo();
  void SplashSetUp();
  void InitSplashScreen();
  void StartRunner();
  // The first running frame makes the view's arcade-controller reader (once: the renderer lives
  // as long as its view).
  void ICadeProcess();
  void TickRunner();

  GLContext* m_context;
  EAGLView* m_view = nullptr;
  GLuint m_defaultFramebuffer = 0, m_depthRenderbuffer = 0;
  std::unique_ptr<VideoDecoder> m_splashPlayer;
  int64_t m_playerStart = 0;
  uint64_t m_gameFrames = 0;
  bool m_arcadeReaderStarted = false;
  bool m_gameStarted = false, m_startFailed = false;
};

// The splash image in the bundle for the orientation (after a splash video, the post-video
// image); empty when the file is not there.
std::string GetSplashFileNameForDevice(bool isPortrait);
// Where a splash video for a drawing size of width x height would be in the bundle.
std::string GetSplashVideoPath(const std::string& bundle, int width, int height);
