// A frame of many sprites beside a peer engine: N instances of an 8 x 8 sprite in an 800 x 600
// room, each moved by its own Step event (bouncing at the edges) and drawn by the default draw
// over a cleared background, played by the runner executable and by LOVE 11 (the love program,
// LuaJIT with its JIT on) running the same scene from a main.lua written here. Both run in an
// 800 x 600 window under one Xvfb of this program's own with vsync off, as fast as the frames
// come, and each reports its own mean frame time over frames 30..330: the runner through
// get_timer in a controller's Step event, LOVE through love.timer in love.update. LOVE runs its
// stock love.run (which sleeps 1 ms a frame). The runner is also run headless, for reference.
//
// Both take a screenshot after the same number of frames; the pictures are compared pixel for
// pixel and the share that differs is printed beside the times.
//
//   build/bench/bench_peer_sprites [repetitions] [counts...]   (default 1 repetition; 1000 10000 50000)
//
// prints per count the median frame time of each, in a window and headless, and ours / LOVE.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BallsScene.h"

extern char** environ;

namespace {

using namespace balls_scene;

constexpr int kFirstTimed = 30, kLastTimed = 330, kFrames = 331;

std::string g_Root;

std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

void WriteSpritePng(const std::string& path) {
  const std::vector<uint8_t> png = SpritePng();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// The picture as RGB rows, top first; empty when unreadable.
std::vector<uint8_t> ReadPng(const std::string& path, int* w, int* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  *w = int(image.width), *h = int(image.height);
  return out;
}

// The game: object 0 a controller placed in the room, whose Create event makes the N balls and
// whose Step event times the frames; object 1 the ball, with the sprite, its speed set in its
// Create event from the running count and its move and bounce in its Step event.
void BuildGame(const std::string& bundle, int count) {
  const std::string time =
      "push.v global.frame\npush.i 1\nadd.i.v\npop.v.v global.frame\n"
      "push.v global.frame\npush.i " + std::to_string(kFirstTimed) + "\ncmp.i.v eq\nbf later\n"
      "call.i get_timer 0\npop.v.v global.t0\n"
      "later:\npush.v global.frame\npush.i " + std::to_string(kLastTimed) + "\ncmp.i.v eq\nbf done\n"
      "call.i get_timer 0\npush.v global.t0\nsub.v.v\npush.i " + std::to_string(kLastTimed - kFirstTimed) +
      "\ndiv.i.v\ncall.i string 1\npush.s \"frame_us \"\nconv.s.v\ncall.i string_concat 2\n"
      "call.i show_debug_message 1\npopz.v\ndone:\nexit\n";
  Build(count, SpritePng(), time).WriteBundle(bundle);
}

// The same scene for LOVE: the same start positions, speeds, bounces, sprite and background.
void WriteLove(const std::string& folder, int count, const std::string& shot) {
  std::filesystem::create_directories(folder);
  WriteSpritePng(folder + "/ball.png");
  std::ofstream conf(folder + "/conf.lua");
  conf << "function love.conf(t)\n  t.identity = 'kv_peer_sprites'\n  t.window.width = " << kWidth
       << "\n  t.window.height = " << kHeight << "\n  t.window.vsync = 0\n"
       << "  t.modules.audio = false\n  t.modules.sound = false\n  t.modules.joystick = false\n"
       << "  t.modules.physics = false\nend\n";
  std::ofstream main(folder + "/main.lua");
  main << "local N, RIGHT, BOTTOM = " << count << ", " << kWidth - kSprite << ", " << kHeight - kSprite << "\n"
       << "local xs, ys, dxs, dys = {}, {}, {}, {}\nlocal image\nlocal frame, t0 = 0, 0\n"
       << "function love.load()\n  image = love.graphics.newImage('ball.png')\n"
       << "  image:setFilter('nearest', 'nearest')\n"
       << "  for i = 0, N - 1 do\n    xs[i + 1] = (i * 37) % RIGHT\n    ys[i + 1] = (i * 91) % BOTTOM\n"
       << "    dxs[i + 1] = i % 7 - 3\n    dys[i + 1] = i % 5 - 2\n  end\nend\n"
       << "function love.update(dt)\n  frame = frame + 1\n"
       << "  for i = 1, N do\n    local x, y = xs[i] + dxs[i], ys[i] + dys[i]\n"
       << "    if x < 0 or x > RIGHT then dxs[i] = -dxs[i] end\n"
       << "    if y < 0 or y > BOTTOM then dys[i] = -dys[i] end\n    xs[i], ys[i] = x, y\n  end\n"
       << "  if frame == " << kFirstTimed << " then t0 = love.timer.getTime() end\n"
       << "  if frame == " << kLastTimed << " then\n"
       << "    io.write(string.format('frame_us %.1f\\n', (love.timer.getTime() - t0) * 1e6 / "
       << (kLastTimed - kFirstTimed) << "))\n    io.flush()\n  end\n"
       << "  if frame == " << kFrames << " then\n"
       << "    love.graphics.captureScreenshot(function(d) local f = io.open('" << shot
       << "', 'wb') f:write(d:encode('png'):getString()) f:close() love.event.quit() end)\n  end\nend\n"
       << "function love.draw()\n  love.graphics.clear(" << (kBackground & 0xFF) << " / 255, "
       << ((kBackground >> 8) & 0xFF) << " / 255, " << ((kBackground >> 16) & 0xFF) << " / 255)\n"
       << "  for i = N, 1, -1 do love.graphics.draw(image, xs[i], ys[i]) end\nend\n";
}

double FrameMs(const std::string& output) {
  const size_t at = output.find("frame_us ");
  return at == std::string::npos ? -1 : std::atof(output.c_str() + at + 9) / 1000.0;
}

// An X server of our own: its display, or "" when Xvfb cannot run.
struct Server {
  pid_t pid = -1;
  std::string display;
  Server() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
    if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    close(fds[1]);
    char number[16] = {};
    if (pid > 0 && read(fds[0], number, sizeof number - 1) > 0) display = ":" + std::string(number, strcspn(number, "\n"));
    close(fds[0]);
  }
  ~Server() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

struct Figures {
  std::vector<double> window, headless, love;
  double differing = -1;  // share of the window screenshots' pixels that differ
};

double Median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double d) { return d < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Differing(const std::string& a, const std::string& b) {
  int wa = 0, ha = 0, wb = 0, hb = 0;
  const std::vector<uint8_t> pa = ReadPng(a, &wa, &ha), pb = ReadPng(b, &wb, &hb);
  if (pa.empty() || pb.empty() || wa != wb || ha != hb) return -1;
  size_t differ = 0;
  for (size_t i = 0; i < pa.size(); i += 3)
    if (std::abs(pa[i] - pb[i]) > 2 || std::abs(pa[i + 1] - pb[i + 1]) > 2 || std::abs(pa[i + 2] - pb[i + 2]) > 2)
      ++differ;
  return double(differ) / double(size_t(wa) * size_t(ha));
}

}  // namespace

int main(int argc, char** argv) {
  // [repetitions] [counts...]; options (the benchmark library's, which the other benches take)
  // are passed over.
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') numbers.push_back(std::atoi(argv[i]));
  const int repetitions = numbers.empty() ? 1 : std::max(1, numbers[0]);
  std::vector<int> counts;
  for (size_t i = 1; i < numbers.size(); ++i)
    if (numbers[i] > 0) counts.push_back(numbers[i]);
  if (counts.empty()) counts = {1000, 10000, 50000};
  if (Run("command -v love").empty()) {
    fprintf(stderr, "love is not installed (scripts/install-deps.sh installs it)\n");
    return 1;
  }
  g_Root = (std::filesystem::temp_directory_path() / ("kv_peer_sprites_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(g_Root);
  Server server;
  if (server.display.empty()) {
    fprintf(stderr, "Xvfb could not start\n");
    return 1;
  }
  const std::string common = "SDL_AUDIODRIVER=dummy vblank_mode=0 XDG_DATA_HOME='" + g_Root + "/data' ";
  std::vector<Figures> all;
  bool ok = true;
  for (int count : counts) {
    Figures f;
    const std::string bundle = g_Root + "/bundle_" + std::to_string(count), love = g_Root + "/love_" + std::to_string(count);
    const std::string ourShot = g_Root + "/ours_" + std::to_string(count) + ".png",
                      loveShot = g_Root + "/love_" + std::to_string(count) + ".png";
    BuildGame(bundle, count);
    WriteLove(love, count, loveShot);
    const std::string runner = std::string("'") + KV_RUNNER_PATH + "' -game '" + bundle + "/games/game.ios' --frames " +
                               std::to_string(kFrames);
    for (int r = 0; r < repetitions; ++r) {
      const std::string window = Run(common + "DISPLAY='" + server.display + "' " + runner + " --screenshot '" + ourShot + "'");
      const std::string headless = Run(common + runner + " --headless");
      const std::string peer = Run(common + "DISPLAY='" + server.display + "' love '" + love + "'");
      f.window.push_back(FrameMs(window));
      f.headless.push_back(FrameMs(headless));
      f.love.push_back(FrameMs(peer));
      if (f.window.back() < 0 || f.headless.back() < 0 || f.love.back() < 0) {
        auto tail = [](const std::string& s) { return s.substr(s.size() > 2000 ? s.size() - 2000 : 0); };
        fprintf(stderr, "a run reported no frame time at %d instances:\n--- ours\n%s\n--- ours headless\n%s\n--- love\n%s\n",
                count, tail(window).c_str(), tail(headless).c_str(), tail(peer).c_str());
        ok = false;
      }
      fprintf(stderr, "%d instances, run %d: ours %.2f ms (headless %.2f), LOVE %.2f ms\n", count, r + 1,
              f.window.back(), f.headless.back(), f.love.back());
    }
    f.differing = Differing(ourShot, loveShot);
    all.push_back(f);
  }
  printf("\nMean frame time over frames %d..%d, %dx%d window under Xvfb, vsync off (median of %d runs)\n",
         kFirstTimed, kLastTimed, kWidth, kHeight, repetitions);
  printf("%10s %14s %14s %12s %10s %16s\n", "instances", "ours (ms)", "LOVE 11 (ms)", "ours/LOVE", "headless", "pixels differ");
  for (size_t i = 0; i < counts.size(); ++i) {
    const Figures& f = all[i];
    const double ours = Median(f.window), peer = Median(f.love);
    printf("%10d %14.2f %14.2f %12.2f %10.2f %15.4f%%\n", counts[i], ours, peer, peer > 0 ? ours / peer : -1,
           Median(f.headless), f.differing * 100);
  }
  // KV_PEER_KEEP=1 keeps the games, the scripts and the screenshots.
  if (getenv("KV_PEER_KEEP")) printf("kept in %s\n", g_Root.c_str());
  else std::filesystem::remove_all(g_Root);
  return ok ? 0 : 1;
}
