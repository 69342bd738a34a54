// Texture pages end to end: in the runner executable, embedded PNG, JPEG and "2zoq" pages answer
// their texel sizes at once; a page kept in its own file ("texture_3.qztex") loads a step a frame
// after it is first asked for, its file read and decoded on job workers; a texture group a script
// makes from a buffer loads its page from the buffer's bytes and its sprite draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "foundation/threads/JobManager.h"
#include "graphics/GPUTexture.h"
#include "graphics/TextureGroups.h"
#include "graphics/TextureLookup.h"
#include "io/LoadSave.h"
#include "kvb/GameBuilder.h"
#include "kvb/Objects.h"
#include "kvb/Rooms.h"
#include "kvb/Textures.h"
#include "support/GameScript.h"
#include "support/Screenshot.h"
#include "support/TempFolder.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Shows built-in(argument) for each argument.
std::string ShowEach(const char* builtin, std::initializer_list<int> arguments) {
  std::string code;
  for (int a : arguments)
    code += "push.i " + std::to_string(a) + "\nconv.i.v\ncall.i " + builtin + " 1\ncall.i show_debug_message 1\npopz.v\n";
  return code;
}

// Runner start-up makes the 14 particle-shape textures before the data file's pages: the first
// page is texture 14.
constexpr int kFirstPage = 14;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

TEST(TextureEndToEnd, EmbeddedPagesAnswerAtOnce) {
  TempFolder bundle, data, work;
  const std::string png = work.File("p.png"), ppm = work.File("p.ppm"), jpg = work.File("p.jpg");
  std::ofstream(ppm, std::ios::binary) << "P6 4 2 255\n" << std::string(4 * 2 * 3, char(200));
  if (std::system(("convert " + ppm + " " + png + " 2>/dev/null").c_str()) != 0 ||
      std::system(("cjpeg -outfile " + jpg + " " + ppm + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "ImageMagick or libjpeg-turbo-progs is not installed";
  std::vector<uint8_t> rgba(4 * 2 * 4, 0x90);
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Textures";
  b.textures.push_back({0, 0, 4, 2, 0, ReadFile(png)});
  b.textures.push_back({0, 0, 4, 2, 0, ReadFile(jpg)});
  b.textures.push_back({0, 0, 4, 2, 0, kvb::EncodeZOQ(rgba.data(), 4, 2)});
  b.AddGlobalScript(b.AddCode("kvl_GlobalScript_sizes", ShowEach("texture_get_texel_width", {kFirstPage, kFirstPage + 1, kFirstPage + 2}) +
                                                            ShowEach("texture_get_texel_height", {kFirstPage, kFirstPage + 1, kFirstPage + 2}) + "exit"));
  if (b.rooms.empty()) {
    b.rooms.emplace_back(kvb::RoomRecord{});  // a game starts in a room
    b.rooms.back()->name = "rm_start";
    b.header.roomOrder = {0};
  }
  b.WriteBundle(bundle.Path());
  const RunnerRun run = game_script::RunBundleFolder(bundle, data, 2);
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::string> shown;
  for (const std::string& l : Lines(run.output))
    if (l == "0.25" || l == "0.50" || l == "1") shown.push_back(l);
  EXPECT_EQ(shown, (std::vector<std::string>{"0.25", "0.25", "0.25", "0.50", "0.50", "0.50"})) << run.output;
}

// In the runner: a TXTR record without data names its page file by its record number; an
// instance's Step binds the page each frame and prints its texel width, 1 until the file has been
// read and decoded by the workers, then 0.25 for good.
TEST(TextureEndToEnd, APageFileLoadsInTheRunnerAFewFramesAfterItIsFirstBound) {
  TempFolder bundle, data;
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "PageFile";
  b.textures.push_back({0, 0, 4, 2, 0, {}});  // no data: the image is in "texture_0.qztex"
  kvb::ObjectRecord watch;
  watch.name = "watch";
  watch.events = {{3, 0, b.AddCode("kvl_Object_watch_Step_0",
                                   "push.i " + std::to_string(kFirstPage) +
                                       "\nconv.i.v\npush.i 0\nconv.i.v\ncall.i texture_set_stage 2\npopz.v\n" +
                                       ShowEach("texture_get_texel_width", {kFirstPage}) + "exit")}};
  b.objects = {watch};
  kvb::RoomRecord room;
  room.name = "main";
  kvb::RoomInstance instance;
  instance.id = 100001;
  room.instances = {instance};
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.WriteBundle(bundle.Path());
  std::vector<uint8_t> rgba(4 * 2 * 4, 0x90);
  const auto file = kvb::EncodeFIOQ(rgba.data(), 4, 2);
  std::ofstream(bundle.Path() + "/games/texture_0.qztex", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), long(file.size()));
  const RunnerRun run = game_script::RunBundleFolder(bundle, data, 40);
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::string> shown;
  for (const std::string& l : Lines(run.output))
    if (l == "1" || l == "0.25") shown.push_back(l);
  ASSERT_GE(shown.size(), 3u) << run.output;
  EXPECT_EQ(shown.front(), "1") << run.output;  // the first frame asks; the file is not read yet
  const auto first = std::find(shown.begin(), shown.end(), "0.25");
  ASSERT_NE(first, shown.end()) << run.output;
  EXPECT_TRUE(std::all_of(first, shown.end(), [](const std::string& l) { return l == "0.25"; })) << run.output;
}

TEST(TextureEndToEnd, APageFileLoadsAFewFramesAfterItIsAsked) {
  TempFolder bundle;
  LoadSave_SetBundlePath((bundle.Path() + "/").c_str());
  std::vector<uint8_t> rgba(4 * 2 * 4, 0x90);
  const auto file = kvb::EncodeFIOQ(rgba.data(), 4, 2);
  std::ofstream(bundle.File("texture_3.qztex"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
  g_pJobManager = new JobManager;
  g_pJobManager->Init(4);
  TextureLoadManager* m = TextureLoadManager_Get();
  m->async = 1;
  // The TXTR record of an image kept outside the data file: a placeholder page, origin 3.
  const int32_t page = GR_Texture_CreatePage(nullptr, 0, false);
  g_Textures[page]->origin = 3;
  g_Textures[page]->width = 4;
  // What texture_get_texel_width answers: 1 while no page can be had, 1 / width once it can.
  auto texel = [page] {
    const TexturePage* p = GR_Texture_GetEntry(page);
    return p && p->width > 0 ? 1.0 / p->width : 1.0;
  };
  std::vector<double> frames;
  for (int frame = 0; frame < 200 && (frames.empty() || frames.back() != 0.25); ++frame) {
    m->Update();  // the Draw stage's first step
    frames.push_back(texel());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front(), 1.0);
  EXPECT_EQ(frames.back(), 0.25);
  EXPECT_TRUE(g_Textures[page]->hasGPUTexture);
  for (int frame = 0; frame < 3; ++frame) m->Update();
  EXPECT_EQ(m->pages.count, 0) << "finished requests leave the list";
  m->Reset();
  GR_Texture_FreeAll();
  delete g_pJobManager;
  g_pJobManager = nullptr;
  LoadSave_SetBundlePath(nullptr);
}

// In the runner: a script loads an image file into a buffer and makes a texture group of it with
// one sprite; the sprite is drawn each frame, and once its page has loaded from the buffer's bytes
// the screenshot shows it. Once loaded, the group is deleted and made again, and draws again.
TEST(TextureEndToEnd, AGroupMadeFromABufferLoadsItsPageAndItsSpriteDraws) {
  using namespace game_script;
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "DynamicGroup";
  b.header.windowWidth = b.header.windowHeight = 64;
  Script make;  // the buffer, the group made of it, its sprite
  make.Set("buf", "buffer_load", {T("dyn.fioq")});
  make.Do("texturegroup_add",
          {T("dyn"), V("buf"), T(R"({\"sprites\":{\"spr_dyn\":{\"width\":16,\"height\":16,\"frames\":[{}]}}})")});
  make.Set("spr", "asset_get_index", {T("spr_dyn")});
  make.Show("sprite_exists", {V("spr")});
  std::string makeCode = make.Code();
  makeCode.replace(makeCode.rfind("exit"), 4, "push.i 0\nconv.i.v\nret.v");
  b.AddScriptSource("make_group", makeCode);
  kvb::ObjectRecord painter;
  painter.name = "painter";
  painter.events = {
      {0, 0, b.AddCode("kvl_Object_painter_Create_0", "push.i 0\nconv.i.v\npop.v.v global.remade\ncall.i make_group 0\npopz.v\nexit")},
      // Once the page has loaded (however many frames the loader takes), the group goes and comes back.
      {3, 0, b.AddCode("kvl_Object_painter_Step_0",
                       "push.v global.remade\npush.i 0\ncmp.i.v eq\nbf skip\n"
                       "push.s \"dyn\"\nconv.s.v\ncall.i texturegroup_get_status 1\npush.i 3\ncmp.i.v eq\nbf skip\n"
                       "push.i 1\nconv.i.v\npop.v.v global.remade\n"
                       "push.s \"dyn\"\nconv.s.v\ncall.i texturegroup_delete 1\ncall.i show_debug_message 1\npopz.v\n"
                       "call.i make_group 0\npopz.v\n"
                       "skip:\nexit")},
      {8, 0, b.AddCode("kvl_Object_painter_Draw_0",
                       "push.i 8\nconv.i.v\npush.i 8\nconv.i.v\npush.i 0\nconv.i.v\npush.v global.spr\n"
                       "call.i draw_sprite 4\npopz.v\n"
                       "push.s \"dyn\"\nconv.s.v\ncall.i texturegroup_get_status 1\ncall.i show_debug_message 1\npopz.v\n"
                       "exit")}};
  b.objects = {painter};
  kvb::RoomRecord& room = StartRoomWithOne(b, "main");
  room.width = room.height = 64;

  std::vector<uint8_t> rgba;
  for (int i = 0; i < 16 * 16; ++i) rgba.insert(rgba.end(), {0, 255, 0, 255});
  b.bundleFiles = {{"dyn.fioq", kvb::EncodeFIOQ(rgba.data(), 16, 16)}};

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shot = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 240, shot);
  std::vector<std::string> shown;
  for (const std::string& line : Lines(out))
    if (line.size() == 1 && std::isdigit(static_cast<unsigned char>(line[0]))) shown.push_back(line);
  // Made (the sprite exists: 1) and not loaded (0) until its page is; then fetched (3); deleted
  // (1), made again (1), and fetched again.
  auto fetched = [](const std::string& l) { return l == "3"; };
  const auto made = std::find(shown.begin(), shown.end(), "1");
  ASSERT_NE(made, shown.end()) << out;
  const auto loaded = std::find_if(made, shown.end(), fetched);
  ASSERT_NE(loaded, shown.end()) << out;
  const std::vector<std::string> remade = {"1", "1"};
  const auto again = std::search(loaded, shown.end(), remade.begin(), remade.end());
  ASSERT_NE(again, shown.end()) << out;
  EXPECT_NE(std::find_if(again, shown.end(), fetched), shown.end()) << out;
  EXPECT_EQ(shown.back(), "3") << out;

  const Screenshot image(shot);
  ASSERT_TRUE(image.Loaded()) << out;
  EXPECT_EQ(image.Rgb(16, 16), std::vector<int>({0, 255, 0})) << out;
  EXPECT_EQ(image.Rgb(8, 8), std::vector<int>({0, 255, 0})) << out;
  EXPECT_EQ(image.Rgb(23, 23), std::vector<int>({0, 255, 0})) << out;
  EXPECT_NE(image.Rgb(30, 30), std::vector<int>({0, 255, 0})) << out;
}

}  // namespace
