/*
 * Renders each frame of the app into an offscreen framebuffer and takes startup from the splash to
 * the running game. RenderTheScene is called once per frame and acts on g_StartupState: it looks
 * for a splash video, plays it or shows a still image, starts the runner, then ticks it, and goes
 * back to the start step if the runner stops. Create makes the GL objects, but SetupFBOtexture has
 * to supply a colour texture and a size before a frame can be drawn. The frame size it stores in
 * g_DeviceSize also picks the video file and scales the safe-area insets.
 */
#include "platform/ES2Renderer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/Support.h"
#include "foundation/system/Time.h"
#include "graphics/Device.h"
#include "graphics/RenderTarget.h"
#include "platform/GameView.h"
#include "platform/RootViewController.h"
#include "platform/Splash.h"
#include "runner/HostState.h"
#include "runner/RunnerSeam.h"
#include "runner/VideoDecoder.h"

int g_StartupState = kStartupCheckVideo;
// Chooses the still image: 0 gives the launch screen, anything else the post-video picture.
// StepVideo sets it, so it has to run before SplashSetUp loads a file.
uint8_t g_PostVideoFlag = 0;

namespace {

int g_SplashFillMode = 0;
// White until the property list gives other values; a missing key keeps the component already held
// here.
float g_SplashBackground[3] = {1.0f, 1.0f, 1.0f};
int64_t g_SplashStartTime = 0;

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns false without touching the output when the file can't be opened, so the caller clears
// the buffer itself.
bool ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The property list's launch-screen number, or the value kept so far.
float LaunchScreenValue(const char* key, float current) {
  const PlistValue* v = g_AppPropertyList.Find(key);
  return v ? float(v->AsNumber(current)) : current;
}

// Looked up on the first call and kept. The result may be null where the extension is missing, so
// callers test it first.
PFNGLDISCARDFRAMEBUFFEREXTPROC DiscardFramebuffer() {
  static auto fn = reinterpret_cast<PFNGLDISCARDFRAMEBUFFEREXTPROC>(eglGetProcAddress("glDiscardFramebufferEXT"));
  return fn;
}

}  // namespace

// Returns an empty string when the picture is not in the bundle, which callers treat as having no
// splash image.
std::string GetSplashFileNameForDevice(bool isPortrait) {
  const char* name = g_PostVideoFlag ? (isPortrait ? "games/postvideosplash/qzgpostvideo_launchscreen"
                                                   : "games/postvideosplash/qzgpostvideo_launchscreen-landscape")
                                     : (isPortrait ? "launchscreen" : "launchscreen-landscape");
  std::string path = Host_GetBundlePath() + name + ".png";
  return FileExists(path) ? path : std::string();
}

// Builds the path of the video whose shape and size suit the display, without checking that it
// exists. For 1920 by 1080 the ratio is 1.778, which matches 16x9, and a long side under 2208
// gives games/h265/16x9/1920_1366_1334_1136/16x9_landscape_1920.mp4. A square display counts as
// landscape.
std::string GetSplashVideoPath(const std::string& bundle, int w, int h) {
  // The short side is at least 1, so a zero size can't divide by zero.
  const double longSide = std::max(w, h), shortSide = std::max(std::min(w, h), 1);
  const double ratio = longSide / shortSide;
  const char* orientation = h > w ? "portrait" : "landscape";
  static const std::pair<double, const char*> kAspects[] = {
      {4.0 / 3.0, "4x3"}, {1.4316546762589928, "4.3x3"}, {16.0 / 9.0, "16x9"}, {1.6, "16x10"}};
  // Used when no ratio in the table is within 0.01. For example 2532 by 1170 is 2.164, far from
  // every entry, and keeps this name.
  const char* aspect = "19.5x9";
  for (const auto& [r, name] : kAspects)
    if (std::fabs(ratio - r) < 0.01) {
      aspect = name;
      break;
    }
  const std::string base = (bundle.empty() || bundle.back() != '/' ? bundle : bundle.substr(0, bundle.size() - 1)) +
                           "/games/h265/" + aspect + "/";
  const std::string a = aspect;
  // The other shapes have one file per orientation, directly in the aspect folder; only these two
  // are split further by resolution.
  if (a != "16x9" && a != "16x10") return base + a + "_" + orientation + ".mp4";
  const char *folder, *word;
  if (a == "16x9") {
    if (longSide >= 5120) folder = "5120_and_higher", word = "5120";
    else if (longSide >= 3840) folder = "4096_3840", word = "4096";
    else if (longSide >= 2208) folder = "2560_2208", word = "2560";
    else folder = "1920_1366_1334_1136", word = "1920";
  } else {
    if (longSide >= 2304) folder = "2880_2560_2304", word = "2880";
    else folder = "1440_1280", word = "1440";
  }
  return base + folder + "/" + a + "_" + orientation + "_" + word + ".mp4";
}

std::unique_ptr<ES2Renderer> ES2Renderer::Create(GLContext* context) {
  if (!context || !context->MakeCurrent()) return nullptr;
  std::unique_ptr<ES2Renderer> r(new ES2Renderer(context));
  g_GLES2 = 1;  // every context made here is OpenGL ES 2 or later
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &g_MaxTextureSize);
  glGenFramebuffers(1, &r->m_defaultFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, r->m_defaultFramebuffer);
  g_DefaultFramebuffer = r->m_defaultFramebuffer;
  glGenRenderbuffers(1, &r->m_depthRenderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, r->m_depthRenderbuffer);
  // One renderbuffer serves as both depth and stencil because its storage is a packed 24/8 format.
  // That storage is allocated in SetupFBOtexture, once the size is known.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, r->m_depthRenderbuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, r->m_depthRenderbuffer);
  return r;
}

ES2Renderer::~ES2Renderer() {
  // GL names can only be deleted with their context current, so nothing is released if that fails.
  if (!m_context->MakeCurrent()) return;
  glDeleteFramebuffers(1, &m_defaultFramebuffer);
  glDeleteRenderbuffers(1, &m_depthRenderbuffer);
  // Cleared only if it still names this framebuffer, so a value set by another renderer survives.
  if (g_DefaultFramebuffer == m_defaultFramebuffer) g_DefaultFramebuffer = 0;
  g_MaxTextureSize = 0;
}

// With no view attached the splash counts as seen, so drawing is not held back.
bool ES2Renderer::SplashSeen() const { return !m_view || m_view->Presenting(); }

bool ES2Renderer::SetupFBOtexture(GLuint texture, int width, int height) {
  glBindFramebuffer(GL_FRAMEBUFFER, m_defaultFramebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, m_depthRenderbuffer);
  // OpenGL ES 2 needs all attachments to have equal dimensions, so the depth and stencil storage
  // is reallocated with each new texture size.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, width, height);
  g_DeviceSize[0] = g_DeviceSize[1] = {width, height};
  g_DisplayWidth = width;
  g_DisplayHeight = height;
  // The engine's window and backing sizes are this frame: room drawing scales the game's picture
  // to it and input positions, in its pixels, map back through the same rectangle.
  Window_SetHostFrame(width, height);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) KV_LOG("Failed to make complete framebuffer object %x\n", status);
  return true;
}

void ES2Renderer::RenderTheScene() {
  m_context->MakeCurrent();
  Graphics::SetFramebuffer(m_defaultFramebuffer, g_DeviceSize[0].width, g_DeviceSize[0].height, 0);
  glViewport(0, 0, g_DeviceSize[0].width, g_DeviceSize[0].height);
  // Splash states count as presenting. TickRunner zeroes the flag before the game's tick, so the
  // check after the switch tells whether that tick set it again.
  g_PresentFlag = 1;
  switch (g_StartupState) {
    case kStartupCheckVideo: {
      const std::string video = GetSplashVideoPath(Host_GetBundlePath(), g_DeviceSize[1].width, g_DeviceSize[1].height);
      auto player = std::make_unique<VideoDecoder>();
      if (FileExists(video) && player->Open(video) == VideoDecoder::kReady && player->HasVideo()) {
        KV_LOG("Found video splash directory - enabling flow\n");
        m_splashPlayer = std::move(player);
        m_playerStart = Time_GetMicroseconds();
        g_StartupState = kStartupVideoPlaying;
        // Steps at once so the first picture can be drawn in this same frame.
        StepVideo();
      } else {
        g_StartupState = kStartupSplashShown;
        SplashSetUp();
      }
      break;
    }
    // Draws nothing: the image from SplashSetUp stays for this frame and the runner starts on the
    // next one.
    case kStartupSplashShown: g_StartupState = kStartupStartRunner; break;
    case kStartupStartRunner: StartRunner(); break;
    case kStartupVideoPlaying: StepVideo(); break;
    case kStartupSplashFade: {
      const int64_t elapsed = Time_GetMicroseconds() - g_SplashStartTime;
      std::vector<uint8_t>& image = Splash_File();
      if (image.empty()) {
        g_StartupState = kStartupStartRunner;
        break;
      }
      // Rises linearly from 0 and is capped at 1; halfway through kSplashFadeMicroseconds it is
      // 0.5.
      const float fade = std::min(float(elapsed) / float(kSplashFadeMicroseconds), 1.0f);
      if (SplashSeen())
        Splash_Draw(image.data(), int64_t(image.size()), g_SplashFillMode, g_SplashBackground[0],
                    g_SplashBackground[1], g_SplashBackground[2], fade);
      if (elapsed >= kSplashStartMicroseconds) g_StartupState = kStartupStartRunner;
      break;
    }
    case kStartupRunning: TickRunner(); break;
    default: break;
  }
  if (!g_PresentFlag && g_StartupState == kStartupRunning) KV_LOG("Process state called with no flip so not presenting\n");
  // Only the game redraws every frame; the splash is shown again from the same contents.
  if (g_StartupState == kStartupRunning && DiscardFramebuffer()) {
    const GLenum attachments[] = {GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
    DiscardFramebuffer()(GL_FRAMEBUFFER, 3, attachments);
  }
  g_DebugOverlayFrameValue = 0;
}

// The splash video: plays until it ends or device 0 is touched, then the post-video splash.
void ES2Renderer::StepVideo() {
  g_PostVideoFlag = 1;
  // Playback follows the wall clock in seconds, so slow frames skip pictures instead of stretching
  // the video: 2,500,000 microseconds after the start asks for the picture at 2.5.
  const double t = (Time_GetMicroseconds() - m_playerStart) / 1e6;
  const bool ended = t >= m_splashPlayer->Duration();
  if (!ended && !(m_view && m_view->DeviceHoldsTouch(0))) {
    int pitch = 0;
    if (!SplashSeen()) return;  // the video's clock runs on; its pictures would be seen by nobody
    if (const uint8_t* argb = m_splashPlayer->PictureAt(t, &pitch)) {
      const int w = m_splashPlayer->Width(), h = m_splashPlayer->Height();
      std::vector<uint8_t> rgba(size_t(w) * h * 4);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Source rows are pitch bytes apart, which may be more than width times 4, while the
          // output is tightly packed. The bytes are reordered from A, R, G, B to R, G, B, A.
          const uint8_t* s = argb + int64_t(y) * pitch + x * 4;
          uint8_t* d = &rgba[(size_t(y) * w + x) * 4];
          d[0] = s[1], d[1] = s[2], d[2] = s[3], d[3] = s[0];
        }
      Splash_DrawPicture(rgba.data(), w, h);
    }
    return;
  }
  m_splashPlayer.reset();
  g_StartupState = kStartupSplashFade;
  SplashSetUp();
}

void ES2Renderer::SplashSetUp() {
  // glClear obeys the colour write mask, so the mask is opened for the clear and then put back as
  // it was.
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glColorMask(mask[0], mask[1], mask[2], mask[3]);
  InitSplashScreen();
}

void ES2Renderer::InitSplashScreen() {
  std::vector<uint8_t>& image = Splash_File();
  if (!image.empty()) FreeSplash();
  const bool portrait = !g_RootViewController || g_RootViewController->IsPortrait();
  const std::string path = GetSplashFileNameForDevice(portrait);
  if (!path.empty()) {
    KV_LOG("ES2 rendering %s\n", path.c_str());
    if (!ReadWhole(path, &image)) image.clear();
  }
  g_SplashBackground[0] = LaunchScreenValue("QZLaunchScreenBackgroundRed", g_SplashBackground[0]);
  g_SplashBackground[1] = LaunchScreenValue("QZLaunchScreenBackgroundGreen", g_SplashBackground[1]);
  g_SplashBackground[2] = LaunchScreenValue("QZLaunchScreenBackgroundBlue", g_SplashBackground[2]);
  g_SplashFillMode = int(LaunchScreenValue("QZLaunchScreenBackgroundFill", float(g_SplashFillMode)));
  if (!image.empty() && SplashSeen())
    Splash_Draw(image.data(), int64_t(image.size()), g_SplashFillMode, g_SplashBackground[0], g_SplashBackground[1],
                g_SplashBackground[2], 1.0f);
  // Taken after the file is read and drawn, so loading time does not use up the fade.
  g_SplashStartTime = Time_GetMicroseconds();
}

void ES2Renderer::StartRunner() {
  // RenderTheScene has no case for this state, so a frame requested while Start is still running
  // neither starts the runner again nor ticks it.
  g_StartupState = kStartupStarting;
  KV_LOG("InitRunner\n");
  FreeSplash();
  Runner().Start();
  m_startFailed = !Runner().IsRunning();
  // Stays true after the first successful start, whereas m_startFailed describes only the latest
  // attempt.
  m_gameStarted = m_gameStarted || !m_startFailed;
  g_StartupState = kStartupRunning;
  if (m_view) m_view->LayoutSubviews();
}

void ES2Renderer::ICadeProcess() {
  // Runs on every tick, but the flag lets the setup through only once.
  if (m_arcadeReaderStarted) return;
  m_arcadeReaderStarted = true;
  if (m_view) m_view->ICadeSupportInit();
}

void ES2Renderer::TickRunner() {
  ICadeProcess();
  g_PresentFlag = 0;
  if (g_RootViewController && !g_RootViewController->ViewHasWindow()) Runner().RegisterPauseEvent();
  Runner().Tick();
  ++m_gameFrames;
  if (Runner().IsRunning()) return;
  // A runner that has stopped is shut down here and started afresh by the next RenderTheScene.
  g_StartupState = kStartupStartRunner;
  Runner().Shutdown();
  Runner().ClearFirstRun();
}

void ES2Renderer::SafeArea_PostEvent() {
  const double frameWidth = m_view ? m_view->ViewWidth() / g_DisplayScale : g_DeviceSize[0].width;
  const double frameHeight = m_view ? m_view->ViewHeight() / g_DisplayScale : g_DeviceSize[0].height;
  // Converts insets from view units to frame pixels. A view height of 1170 with g_DisplayScale 3
  // gives 390; on a frame 1170 high the factor is 3, so an inset of 21 is sent as 63. Without a
  // view the factor is 1. Fractions are cut off, not rounded.
  const float sy = float(g_DeviceSize[0].height / std::max(frameHeight, 1.0));
  const float sx = float(g_DeviceSize[0].width / std::max(frameWidth, 1.0));
  const SafeAreaInsets in = m_view ? m_view->safeAreaInsets : SafeAreaInsets{};
  const double top = in.top, left = in.left, bottom = in.bottom, right = in.right;
  const AsyncEventEntry entries[] = {{"type", 0, "DisplayLayoutInfo"},
                                     {"safeinsettop", double(int(top * sy)), nullptr},
                                     {"safeinsetbottom", double(int(bottom * sy)), nullptr},
                                     {"safeinsetleft", double(int(left * sx)), nullptr},
                                     {"safeinsetright", double(int(right * sx)), nullptr}};
  // The count must match the number of entries above.
  Runner().PostAsyncEvent(entries, 5, kAsyncEventSystem);
}
