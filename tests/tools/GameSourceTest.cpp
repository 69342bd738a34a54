// The game-source text of kvl-build: the same file as the builder's API, and errors with lines.
#include <gtest/gtest.h>

#include "kvb/GameBuilder.h"
#include "kvb/GameSource.h"

namespace {

// Checks the text form of a game from two sides. One test reads this small game through
// ReadGameSource and compares the built bytes with those of a GameBuilder filled by direct calls,
// so an edit to this text needs the matching edit in those calls. The other feeds short faulty
// texts to the reader and compares the whole message of the kvb::Error it raises.
const char* kSource = R"(; a small game
.header version 17
.header display_name "Demo"
.header room_order 0 1
.options flags=0x10 colour=0xFFFFFF
.constant "@@SleepMargin" "10"
.string "first"
.variable score global
.function show_debug_message
.script main kvl_Script_main
.script
.global init
.code kvl_Script_main locals=1
    push.s "hello"             ; a comment
    call.i show_debug_message 1
    popz.v
    pushglb.v score
    ret.v
.end
.code init
    push.i 0
    pop.v.v global.score
    exit
.end
)";

TEST(GameSource, BuildsTheSameFileAsTheApi) {
  kvb::GameBuilder fromText;
  kvb::ReadGameSource(fromText, kSource, "demo.kvs");

  kvb::GameBuilder b;
  b.header.displayName = "Demo";
  b.header.roomOrder = {0, 1};
  b.options.emplace();
  b.options->flags = 0x10;
  b.options->windowColour = 0xFFFFFF;
  b.options->constants = {{"@@SleepMargin", "10"}};
  b.AddString("first");
  b.AddVariable("score", kvb::scope::kGlobal);
  b.AddFunction("show_debug_message");
  // AddCode returns the index that AddScript and AddGlobalScript take, so both code entries are
  // made before the scripts. The text has it the other way round: .script and .global name code
  // whose block comes further down, so the reader has to accept a name before its .code.
  int main = b.AddCode("kvl_Script_main",
                       "push.s \"hello\"\ncall.i show_debug_message 1\npopz.v\npushglb.v score\nret.v",
                       {.locals = 1});
  int init = b.AddCode("init", "push.i 0\npop.v.v global.score\nexit");
  b.AddScript("main", main);
  b.AddEmptyScript();
  b.AddGlobalScript(init);

  EXPECT_EQ(fromText.Build(), b.Build());
}

TEST(GameSource, ErrorsNameFileAndLine) {
  struct Bad {
    const char* text;
    const char* message;
  };
  // Lines count from 1. An unclosed block is reported at its .code line, not where the text ends:
  // the second case says 1 although the text has two lines.
  const Bad kBad[] = {
      {".code c\n  push.i 1\n  pushh 2\n.end\n", "g.kvs:3: unknown mnemonic 'pushh'"},
      {".code c\n  push.i 1\n", "g.kvs:1: .code c has no .end"},
      {"\n.header speed 3\n", "g.kvs:2: unknown header field 'speed'"},
      {".script s nowhere\n", "g.kvs:1: no code named 'nowhere'"},
      {".frobnicate\n", "g.kvs:1: unknown directive '.frobnicate'"},
      {".code c lokals=1\n.end\n", "g.kvs:1: unknown code setting 'lokals=1'"},
  };
  for (const Bad& bad : kBad) {
    SCOPED_TRACE(bad.text);
    kvb::GameBuilder b;
    try {
      // A new builder for each case keeps whatever an earlier text added before its error out of
      // the next one.
      kvb::ReadGameSource(b, bad.text, "g.kvs");
      ADD_FAILURE() << "no error";
    } catch (const kvb::Error& e) {
      EXPECT_STREQ(e.what(), bad.message);
    }
  }
}

}  // namespace
