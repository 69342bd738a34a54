// A builder-made game whose global script writes the thirteen buffer data types and reads them
// back, digests three fixed bytes and saves them asynchronously, run by the runner executable for
// five headless frames: its lines must match Python's hashlib and zlib, and the save must have
// reached the save area's "default" folder by the end of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileLayerFixture.h"
#include "support/GameScript.h"

namespace {

using namespace game_script;

Script BufferGame() {
  Script s;
  s.Set("b", "buffer_create", {N(64), N(1), N(1)});
  const std::vector<Arg> values = {N(200),  N(-100), N(60000), N(-30000), N(4000000000.0), N(-2000000000),
                                   N(1.5),  N(0.25), N(3.25),  N(1),      T("hello"),      N(123456789012.0),
                                   T("text")};
  for (size_t type = 1; type <= values.size(); ++type) s.Do("buffer_write", {V("b"), N(double(type)), values[type - 1]});
  s.Show("buffer_tell", {V("b")});
  s.Do("buffer_seek", {V("b"), N(0), N(0)});
  for (size_t type = 1; type <= values.size(); ++type) s.Show("buffer_read", {V("b"), N(double(type))});
  s.Set("t", "buffer_create", {N(3), N(0), N(1)});
  for (int c : {'a', 'b', 'c'}) s.Do("buffer_write", {V("t"), N(1), N(c)});
  s.Show("buffer_md5", {V("t"), N(0), N(-1)});
  s.Show("buffer_sha1", {V("t"), N(0), N(-1)});
  s.Show("buffer_crc32", {V("t"), N(0), N(-1)});
  s.Set("id", "buffer_save_async", {V("t"), T("e2e.bin"), N(0), N(-1)});
  s.Show("buffer_exists", {V("t")});
  return s;
}

TEST(BufferGame, TypesDigestsAndAnAsynchronousSave) {
  TempFolder data;
  const GameRun run = RunGame("Buffers", BufferGame(), data);
  ASSERT_TRUE(run.ok) << run.output;
  const std::vector<std::string> want =
      Lines(RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/io/buffer_game_expected.py'").output);
  ASSERT_EQ(want.size(), 18u) << "the expected lines";
  EXPECT_EQ(run.shown, want) << run.output;
  EXPECT_EQ(FileAreas::Get(data.Path() + "/kelvane/Documents/default/e2e.bin"), "abc") << run.output;
}

}  // namespace
