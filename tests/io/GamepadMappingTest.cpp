/*
 * Checks the text form of controller mappings: reading one, writing it back in a fixed order,
 * giving one to a pad and keeping a database of them. Most cases compare strings from a helper
 * that parses, writes and frees, so one comparison covers both directions. The database is a
 * global linked list that outlives a test, so the fixture empties it on teardown, before the base
 * world goes down. The built-ins add to that list and list it newest first.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "InputFixture.h"

namespace {

class Mappings : public InputWorld {
 protected:
  void TearDown() override {
    FreeDatabase();
    InputWorld::TearDown();
  }
  // Moves the global head on before freeing a node, since the node's next pointer can't be read
  // afterwards. The list ends null, so calling this again, as teardown does after a test that
  // already did, does nothing.
  static void FreeDatabase() {
    while (GamepadMapping* m = g_GamepadMappings) {
      g_GamepadMappings = m->next;
      GamepadMapping_Free(m);
    }
  }
  static std::string Written(const char* text) {
    GamepadMapping* m = GamepadMapping_Parse(text);
    if (!m) return "<none>";
    // The written text is a separate allocation from the mapping: it is copied into a std::string
    // first, then both are freed.
    char* out = GamepadMapping_ToString(m);
    std::string s = out;
    KV_FREE(out);
    GamepadMapping_Free(m);
    return s;
  }
};

TEST_F(Mappings, TheExampleParsesAndWritesBack) {
  GamepadMapping* m =
      GamepadMapping_Parse("03000000aabb0000,Test Pad,a:b0,b:b1,leftx:a0,lefty:a1~,dpup:h0.1,platform:Windows");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->guid, "03000000aabb0000");
  EXPECT_STREQ(m->name, "Test Pad");
  EXPECT_EQ(m->platform, 0);
  // Elements sit at fixed slots whatever the order of the text: lefty is 19 and dpup is 12. "a1~"
  // gives kind 1, index 1 and flag 4 for the tilde; "h0.1" gives kind 3 with mask 1.
  const GamepadMappingElement& lefty = m->elements[19];
  EXPECT_EQ(lefty.kind, 1);
  EXPECT_EQ(lefty.index, 1);
  EXPECT_EQ(lefty.flags, 4);
  EXPECT_EQ(m->elements[12].kind, 3);
  EXPECT_EQ(m->elements[12].hatMask, 1);
  GamepadMapping_Free(m);
  EXPECT_EQ(Written("03000000aabb0000,Test Pad,a:b0,b:b1,leftx:a0,lefty:a1~,dpup:h0.1,platform:Windows"),
            "03000000aabb0000,Test Pad,platform:Windows,a:b0,b:b1,dpup:h0.1,leftx:a0,lefty:a1~,");
}

// The output order is the writer's own, so "righty, dpdown, x" comes back as "x, dpdown, righty",
// and of two platforms the last wins. A missing number reads as index 0 and a missing hat mask as
// -1, hence "h0.-1".
TEST_F(Mappings, FieldsAndBindings) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"g,n", "<none>"},                                   // one comma: no mapping
      {"g,n,", "g,n,platform:Windows,"},                   // this platform's code writes as Windows
      {"g,n,platform:Mac OS X,a:b3", "g,n,platform:Mac OS X,a:b3,"},
      {"g,n,platform:linux,platform:android", "g,n,platform:android,"},
      {"g,n,turbo:b3,A:b2", "g,n,platform:Windows,a:b2,"},  // unknown keys ignored, names without case
      {"g,n,a:b1,junk,b:b2", "g,n,platform:Windows,a:b1,"},  // a field without ':' ends the parse
      {"g,n,a:", "g,n,platform:Windows,"},                 // empty value: nothing
      {"g,n,+leftx:+a2,-lefty:-a3~", "g,n,platform:Windows,+leftx:+a2,-lefty:-a3,"},
      // Numbers of more than one digit keep their marks and masks.
      {"g,n,righty:a10~,dpdown:h12.4,x:b15", "g,n,platform:Windows,x:b15,dpdown:h12.4,righty:a10~,"},
      {"g,n,lefty:a~,dpup:h", "g,n,platform:Windows,dpup:h0.-1,lefty:a0~,"},
      {"g,n,dpup:h2.-1", "g,n,platform:Windows,dpup:h2.-1,"},
  };
  for (const Case& c : cases) EXPECT_EQ(Written(c.text), c.written) << c.text;
}

TEST_F(Mappings, AnUnknownBindingLetterKeepsThePreviousBinding) {
  LogCapture log;
  EXPECT_EQ(Written("g,n,a:b1,a:x3"), "g,n,platform:Windows,a:b1,");
  EXPECT_TRUE(log.Contains("Unable to parse gamepad mapping value - x3"));
}

TEST_F(Mappings, PadMappingsAndTheirTexts) {
  EXPECT_EQ(Text(Call("gamepad_get_mapping", {N(9)})), "device index out of range");
  EXPECT_EQ(Text(Call("gamepad_get_mapping", {N(1)})), "no mapping");
  EXPECT_EQ(Text(Call("gamepad_get_guid", {N(1)})), "none");
  EXPECT_EQ(Text(Call("gamepad_get_guid", {N(-1)})), "device index out of range");
  Call("gamepad_test_mapping", {N(1), S("id,Pad,a:b4")});
  EXPECT_EQ(Text(Call("gamepad_get_mapping", {N(1)})), "id,Pad,platform:Windows,a:b4,");
  // A text that doesn't parse clears the pad's mapping instead of keeping the earlier one.
  Call("gamepad_test_mapping", {N(1), S("nothing")});
  EXPECT_EQ(Text(Call("gamepad_get_mapping", {N(1)})), "no mapping");
  Call("gamepad_test_mapping", {N(1), S("id,Pad,a:b4")});
  Call("gamepad_remove_mapping", {N(1)});
  EXPECT_EQ(Text(Call("gamepad_get_mapping", {N(1)})), "no mapping");
}

TEST_F(Mappings, DatabaseFromStringsAndFilesNewestFirst) {
  LogCapture log;
  Call("gamepad_add_hardware_mapping_from_string", {S("one,First,a:b0")});
  Call("gamepad_add_hardware_mapping_from_string", {S("bad")});
  EXPECT_TRUE(log.Contains("Unable to parse mapping string - bad\n"));
  // Mixes line endings, a comment, an empty line and a last line without a newline. Only the two
  // lines that parse are counted.
  Put(save + "pads.txt", "# comment\r\ntwo,Second,b:b1\r\n\nnot a mapping\nthree,Third,x:b2");
  EXPECT_EQ(Num(Call("gamepad_add_hardware_mapping_from_file", {S("pads.txt")})), 2);
  EXPECT_TRUE(log.Contains("Unable to parse mapping string - not a mapping\n"));
  EXPECT_EQ(Num(Call("gamepad_add_hardware_mapping_from_file", {S("missing.txt")})), 0);
  EXPECT_EQ(Text(Call("gamepad_get_hardware_mappings")),
            "three,Third,platform:Windows,x:b2,\ntwo,Second,platform:Windows,b:b1,\none,First,platform:Windows,a:b0,\n");
}

TEST_F(Mappings, RegistrationReadsTheFileAndTheEnvironment) {
  // Starts from an empty list, so the listing below holds just what registration adds. The file
  // and the variable must both be in place before registration, and the environment's mapping is
  // listed first because it is added last.
  FreeDatabase();
  Put(save + "gamecontrollerdb.txt", "file,From File,a:b0\n");
  setenv("SDL_GAMECONTROLLERCONFIG", "env,From Env,b:b1", 1);
  RegisterFunctions_Gamepad();
  unsetenv("SDL_GAMECONTROLLERCONFIG");
  EXPECT_EQ(Text(Call("gamepad_get_hardware_mappings")),
            "env,From Env,platform:Windows,b:b1,\nfile,From File,platform:Windows,a:b0,\n");
}

}  // namespace
