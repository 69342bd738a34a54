// The many-sprites scene the instance and peer benches play: N balls of one 8 x 8 sprite in an
// 800 x 600 room over a plain backdrop, each moved by its own Step event and bouncing at the
// edges, drawn by the default draw. Object 0 is a controller placed in the room, whose Create
// event makes the balls and whose Step event is the bench's own (its timing); object 1 is the
// ball, its speed set in its Create event from the running count.
#pragma once
#include <png.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/GameScript.h"

namespace balls_scene {

constexpr int kWidth = 800, kHeight = 600, kSprite = 8;
constexpr int kRight = kWidth - kSprite, kBottom = kHeight - kSprite;
constexpr uint32_t kBackground = 0xFF402010u;  // 0xAABBGGRR

// The sprite's texels, 0xAABBGGRR: a gradient with a dark border.
inline uint32_t Texel(int x, int y) {
  if (x == 0 || y == 0 || x == kSprite - 1 || y == kSprite - 1) return 0xFF202020u;
  return 0xFF000000u | uint32_t(40 + 25 * x) | uint32_t(255 - 25 * y) << 8 | uint32_t(60 + 20 * (x + y)) << 16;
}

// The sprite as PNG bytes.
inline std::vector<uint8_t> SpritePng() {
  std::vector<uint32_t> rgba;
  for (int y = 0; y < kSprite; ++y)
    for (int x = 0; x < kSprite; ++x) rgba.push_back(Texel(x, y));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = image.height = kSprite;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// The scene of `count` balls drawn with `spritePng` (a kSprite x kSprite PNG), the controller's
// Step event being `controllerStep` (which ends in "exit").
inline kvb::GameBuilder Build(int count, std::vector<uint8_t> spritePng, const std::string& controllerStep) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Balls";
  b.header.windowWidth = kWidth;
  b.header.windowHeight = kHeight;
  b.textures.push_back({.width = kSprite, .height = kSprite, .data = std::move(spritePng)});
  b.texturePages.push_back({.width = kSprite, .height = kSprite, .cropWidth = kSprite, .cropHeight = kSprite,
                            .fullWidth = kSprite, .fullHeight = kSprite});
  b.sprites.push_back({.name = "spr_ball", .width = kSprite, .height = kSprite, .bboxRight = kSprite - 1,
                       .bboxBottom = kSprite - 1, .collisionKind = 0, .pages = {0}});
  const std::string n = std::to_string(count), right = std::to_string(kRight), bottom = std::to_string(kBottom);
  const std::string make =
      "push.i 0\nconv.i.v\npop.v.v global.n\npush.i 0\nconv.i.v\npop.v.v global.frame\n"
      "loop:\npush.v global.n\npush.i " + n + "\ncmp.i.v lt\nbf made\n"
      "push.i 1\nconv.i.v\npush.i 0\nconv.i.v\n"
      "push.v global.n\npush.i 91\nmul.i.v\npush.i " + bottom + "\nmod.i.v\n"
      "push.v global.n\npush.i 37\nmul.i.v\npush.i " + right + "\nmod.i.v\n"
      "call.i instance_create_depth 4\npopz.v\n"
      "push.v global.n\npush.i 1\nadd.i.v\npop.v.v global.n\nb loop\nmade:\nexit\n";
  const std::string speed =
      "push.v global.n\npush.i 7\nmod.i.v\npush.i 3\nsub.i.v\npop.v.v self.dx\n"
      "push.v global.n\npush.i 5\nmod.i.v\npush.i 2\nsub.i.v\npop.v.v self.dy\nexit\n";
  auto bounce = [](const char* axis, const char* speedVar, const std::string& limit) {
    const std::string a = axis, s = speedVar;
    return "push.v self." + a + "\npush.v self." + s + "\nadd.v.v\npop.v.v self." + a + "\n" +
           "push.v self." + a + "\npush.i 0\ncmp.i.v lt\nbt flip" + a + "\n" +
           "push.v self." + a + "\npush.i " + limit + "\ncmp.i.v gt\nbf keep" + a + "\n" +
           "flip" + a + ":\npush.v self." + s + "\nneg.v\npop.v.v self." + s + "\nkeep" + a + ":\n";
  };
  const std::string move = bounce("x", "dx", right) + bounce("y", "dy", bottom) + "exit\n";
  kvb::ObjectRecord controller, ball;
  controller.name = "controller";
  controller.events = {{0, 0, b.AddCode("kvl_Object_controller_Create_0", make)},
                       {3, 0, b.AddCode("kvl_Object_controller_Step_0", controllerStep)}};
  ball.name = "ball";
  ball.sprite = 0;
  ball.events = {{0, 0, b.AddCode("kvl_Object_ball_Create_0", speed)},
                 {3, 0, b.AddCode("kvl_Object_ball_Step_0", move)}};
  b.objects = {controller, ball};
  kvb::RoomRecord& room = game_script::StartRoomWithOne(b, "rm_balls");
  room.width = kWidth, room.height = kHeight;
  room.speed = 60;
  game_script::BackdropUnderTheOne(room, kBackground);
  return b;
}

}  // namespace balls_scene
