// A builder-made game run by the runner executable: references to a live surface, vertex format
// and vertex buffer read back through handle_parse and json_parse as themselves; array_copy down
// within one array; a long message of multi-byte characters on one console line; and the texture
// debug lines of a sprite's page flushed and unpacked, only while texture_debug_messages is on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvb/Sprites.h"
#include "kvb/Textures.h"
#include "support/GameScript.h"

namespace {

using namespace game_script;

// Shows the text of a reference as it is, then as handle_parse reads it back from that text, then
// as json_parse reads back what json_stringify wrote.
void ShowRoundTrips(Script& s, const char* var) {
  s.Set("text", "string", {V(var)});
  s.ShowVar("text");
  s.Set("parsed", "handle_parse", {V("text")});
  s.Show("string", {V("parsed")});
  s.Set("json", "json_stringify", {V(var)});
  s.ShowVar("json");
  s.Set("back", "json_parse", {V("json")});
  s.Show("string", {V("back")});
}

Script HandlesAndLines() {
  Script s;
  s.Set("surf", "surface_create", {N(8), N(8)});
  ShowRoundTrips(s, "surf");
  s.Do("vertex_format_begin", {});
  s.Do("vertex_format_add_position", {});
  s.Set("format", "vertex_format_end", {});
  ShowRoundTrips(s, "format");
  s.Set("vbuffer", "vertex_create_buffer", {});
  ShowRoundTrips(s, "vbuffer");
  // Once freed, a surface's text no longer names a surface.
  s.Do("surface_free", {V("surf")});
  s.Set("text", "string", {V("surf")});
  s.ShowVar("text");
  s.Set("parsed", "handle_parse", {V("text")});
  s.Show("string", {V("parsed")});

  s.Set("a", "json_parse", {T("[1,2,3,4,5]")});
  s.Do("array_copy", {V("a"), N(0), V("a"), N(1), N(4)});
  s.Show("json_stringify", {V("a")});
  s.Do("array_copy", {V("a"), N(0), V("a"), N(4), N(-5)});
  s.Show("json_stringify", {V("a")});

  s.Show("string_repeat", {T("\xE2\x82\xAC"), N(700)});

  s.Do("sprite_prefetch", {N(0)});  // resident before the lines are switched on
  s.Do("texture_debug_messages", {N(2)});
  s.Do("sprite_flush", {N(0)});
  s.Do("sprite_prefetch", {N(0)});
  s.Do("texture_debug_messages", {N(1)});  // level 1: pages of a group only, and this one has none
  s.Do("sprite_flush", {N(0)});
  s.Do("sprite_prefetch", {N(0)});
  s.Do("texture_debug_messages", {N(0)});
  s.Do("sprite_flush", {N(0)});
  s.Do("sprite_prefetch", {N(0)});
  s.ShowVar("text");  // the end of the script's lines
  return s;
}

TEST(HandlesAndLinesGame, RefsReadBackCopiesKeepTheirSourceAndLinesStayWhole) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "HandlesAndLines";
  const std::vector<uint8_t> rgba(4 * 2 * 4, 0xC0);
  b.textures.push_back({.width = 4, .height = 2, .data = kvb::EncodeFIOQ(rgba.data(), 4, 2)});
  b.texturePages.push_back({.width = 4, .height = 2, .cropWidth = 4, .cropHeight = 2, .fullWidth = 4, .fullHeight = 2});
  b.sprites.push_back({.name = "spr_page", .width = 4, .height = 2, .bboxRight = 3, .bboxBottom = 1, .preload = 0,
                       .pages = {0}});
  b.AddGlobalScript(b.AddCode("kvl_globalscript_handlesandlines", HandlesAndLines().Code()));
  TempFolder data;
  const GameRun run = RunBuilder(b, data);
  ASSERT_TRUE(run.ok) << run.output;

  std::string euros;
  for (int i = 0; i < 700; ++i) euros += "\xE2\x82\xAC";
  const std::vector<std::string> want = {
      "ref surface 0",
      "ref surface 0",
      "\"@ref surface(0)\"",
      "ref surface 0",
      "ref vertex_format 16777216",
      "ref vertex_format 16777216",
      "\"@ref vertex_format(16777216)\"",
      "ref vertex_format 16777216",
      "ref vertex_buffer 0",
      "ref vertex_buffer 0",
      "\"@ref vertex_buffer(0)\"",
      "ref vertex_buffer 0",
      "ref surface 0",
      "ref surface -1",
      "[2.0,3.0,4.0,5.0,5.0]",
      "[5.0,5.0,4.0,3.0,2.0]",
      euros,
      // The runner's start-up made the 14 particle-shape textures (slots 0 to 13) first.
      "Texture flushed - Group: None, Texture ID: 14, Width: 4, Height 2",
      "Texture unpacked - Group: None, Texture ID: 14, Width: 4, Height 2",
      "ref surface 0",
  };
  EXPECT_EQ(run.shown, want) << run.output;
}

}  // namespace
