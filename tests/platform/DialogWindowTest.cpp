// The asynchronous dialogs in a real window (Xvfb): drawn over the running game, fed by
// the SDL text, key and mouse events the test pushes, answering through the real dialog queue
// and pending list. Skipped when Xvfb is absent.
#include <atomic>
#include <thread>

#include "HostFixture.h"
#include "Xvfb.h"
#include "graphics/ImageCodecs.h"
#include "io/AsyncDialog.h"
#include "io/AsyncRequest.h"
#include "kvb/Rooms.h"
#include "platform/DialogOverlay.h"
#include "support/DrainedEvents.h"
#include "support/GameScript.h"

namespace {

// The runner double, with text answers going on to the pending list as the runner's do.
class DialogRunner : public FakeRunner {
 public:
  void SetInputQueryResult(int id, int status, const char* text) override {
    FakeRunner::SetInputQueryResult(id, status, text);
    InputQuery_SetResult(id, status, text);
  }
};

constexpr int kWidth = 300, kHeight = 200;
constexpr Rgba kGame = {0, 160, 0, 255};

class DialogWindow : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb xauth): no window test";
    HostOptions o;
    o.bundle = bundle.Path();
    o.width = kWidth, o.height = kHeight;
    std::string error;
    host = Host::Create(o, &error);
    ASSERT_TRUE(host) << error;
    ASSERT_FALSE(host->Headless());
    ASSERT_TRUE(host->Dialogs());
    host->View().SetCapture(true);
    // Each frame draws the game's colour, presents, and runs the asynchronous step.
    game.onTick = [this] {
      glClearColor(kGame[0] / 255.0f, kGame[1] / 255.0f, kGame[2] / 255.0f, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      g_PresentFlag = 1;
      events.Drain();
    };
    for (int i = 0; i < 200 && game.ticks == 0; ++i) Step();
    ASSERT_GT(game.ticks, 0);
  }
  void TearDown() override {
    host.reset();
    AsyncDialog_ForgetAll();
    HostTest::TearDown();
  }

  // One display frame, which must come back: a dialog that held the frame loop would fail the
  // run here instead of hanging it.
  void Step() {
    std::atomic<bool> done{false};
    std::thread watchdog([&done] {
      for (int i = 0; i < 6000 && !done; ++i) usleep(10'000);
      if (done) return;
      fprintf(stderr, "The host's frame did not come back within 60 s: a dialog holds the frame loop\n");
      std::_Exit(1);
    });
    host->Step();
    done = true;
    watchdog.join();
  }

  DialogOverlay& Dialogs() { return *host->Dialogs(); }
  const DialogOverlay::Layout& Layout() { return Dialogs().LayoutFor(kWidth, kHeight, g_DisplayScale); }

  void Push(SDL_Event e) {
    e.common.timestamp = SDL_GetTicks();
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
  void Type(const char* text) {
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(host->Window());
    snprintf(e.text.text, sizeof e.text.text, "%s", text);
    Push(e);
  }
  void Key(SDL_Keycode key, bool down, uint16_t mod = 0) {
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(host->Window());
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mod;
    Push(e);
  }
  void Tap(SDL_Keycode key) {
    Key(key, true);
    Key(key, false);
  }
  void Click(const DialogOverlay::Rect& r) {
    SDL_Event e = {};
    e.button.windowID = SDL_GetWindowID(host->Window());
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = int((r.x + r.w / 2) / g_DisplayScale), e.button.y = int((r.y + r.h / 2) / g_DisplayScale);
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.state = SDL_PRESSED;
    Push(e);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    Push(e);
  }

  // The pixels of a rectangle of the last frame shown, row after row.
  std::vector<Rgba> Pixels(const DialogOverlay::Rect& r) {
    std::vector<Rgba> out;
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) out.push_back(Pixel(x, y));
    return out;
  }
  // How many of them are text ink (dark) on the panel's light ground.
  int Ink(const DialogOverlay::Rect& r) {
    int n = 0;
    for (const Rgba& p : Pixels(r)) n += p[0] < 96 && p[1] < 96 && p[2] < 96;
    return n;
  }
  static DialogOverlay::Rect Inside(const DialogOverlay::Rect& r, int by) {
    return {r.x + by, r.y + by, r.w - 2 * by, r.h - 2 * by};
  }

  // A pending dialog request by id; null once it is gone.
  static HTTP_REQ_CONTEXT* Request(int32_t id) {
    for (HTTP_REQ_CONTEXT* c = HttpList_Head(); c; c = c->next)
      if (c->id == id) return c;
    return nullptr;
  }

  Xvfb server;
  DialogRunner game;  // installed over the fixture's own double
  DrainedEvents events;
};

TEST_F(DialogWindow, TheTextInputViewTakesTypedTextOverTheRunningGame) {
  const int32_t id = AsyncDialog_InputQuery("The Caption", "Your name?", "Kim");
  ASSERT_TRUE(Dialogs().Visible());
  EXPECT_EQ(Dialogs().Shown(), DialogOverlay::kInputQuery);
  EXPECT_EQ(Dialogs().FieldText(0), "Kim");
  const int ticks = game.ticks;
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_EQ(game.ticks, ticks + 3) << "the game's frames go on under the dialog";

  // The panel over the game: the message drawn as its label, the default text in the field,
  // one button; around it the game's picture.
  const DialogOverlay::Layout& l = Layout();
  EXPECT_TRUE(Dialogs().HasFace());
  EXPECT_EQ(l.fieldCount, 1);
  EXPECT_EQ(l.buttonCount, 1);
  EXPECT_GT(l.label.h, 0);
  EXPECT_EQ(Pixel(l.panel.x - 2, l.panel.y + l.panel.h / 2), kGame);
  EXPECT_EQ(Pixel(l.panel.x + 3, l.panel.y + 3), (Rgba{0xF0, 0xF0, 0xF0, 255}));
  EXPECT_GT(Ink(l.label), 20) << "the message is drawn";
  EXPECT_GT(Ink(Inside(l.fields[0], 3)), 20) << "the default text is drawn";
  EXPECT_GT(Ink(Inside(l.buttons[0], 3)), 5) << "OK is drawn";
  const std::vector<Rgba> before = Pixels(l.fields[0]);

  // Typed text and editing keys go to the field, and no key reaches the game.
  Type("berly");
  Key(SDLK_a, true);
  Key(SDLK_a, false);
  Tap(SDLK_BACKSPACE);
  Step();
  EXPECT_EQ(Dialogs().FieldText(0), "Kimberl");
  EXPECT_NE(Pixels(l.fields[0]), before) << "the field is drawn again with its new text";
  Tap(SDLK_HOME);
  Type("\xC3\x89");  // a two-byte character
  Step();
  EXPECT_EQ(Dialogs().FieldText(0), "\xC3\x89Kimberl");
  EXPECT_TRUE(game.queryResults.empty());

  // Return answers with the field's text; the view goes, and the answer is dispatched the frame
  // after as event 63.
  Tap(SDLK_RETURN);
  Step();
  EXPECT_FALSE(Dialogs().Visible());
  ASSERT_EQ(game.queryResults.size(), 1u);
  EXPECT_EQ(game.queryResults[0], std::make_tuple(int(id), 1, std::string("\xC3\x89Kimberl")));
  EXPECT_TRUE(game.keys.empty()) << "the keys pressed on the dialog, Return's release included, stay its own";
  Step();
  const auto answered = events.With("id", std::to_string(id).c_str());
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].code, 63);
  EXPECT_EQ(answered[0].Get("result"), "\xC3\x89Kimberl");
  EXPECT_EQ(answered[0].Get("status"), "1");
  EXPECT_EQ(Pixel(l.panel.x + 3, l.panel.y + 3), kGame) << "the panel is gone from the picture";

  // With the dialog gone the keys are the game's again.
  Tap(SDLK_a);
  Step();
  EXPECT_EQ(game.keys.size(), 2u);
}

TEST_F(DialogWindow, TheLoginViewAnswersUserHashPasswordAndTheNextDialogFollowsItsEvent) {
  const int32_t first = AsyncDialog_Login("kim#1", "secret");
  const int32_t second = AsyncDialog_Login("ann", "");
  ASSERT_TRUE(Dialogs().Visible());
  EXPECT_EQ(Dialogs().Shown(), DialogOverlay::kLogin);
  EXPECT_EQ(Dialogs().FieldText(0), "kim#1");
  EXPECT_EQ(Dialogs().FieldText(1), "secret");
  Step();
  const DialogOverlay::Layout& l = Layout();
  EXPECT_EQ(l.label.h, 0) << "the login view has no label";
  EXPECT_EQ(l.fieldCount, 2);
  EXPECT_EQ(l.buttonCount, 2);

  // Tab moves to the password; the mouse presses OK.
  Tap(SDLK_TAB);
  Type("!");
  Step();
  EXPECT_EQ(Dialogs().Focused(), 1);
  EXPECT_EQ(Dialogs().FieldText(1), "secret!");
  Click(l.buttons[0]);
  Step();
  // The first answer was taken and processed in this frame, and the second view came up in it.
  auto answered = events.With("id", std::to_string(first).c_str());
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].Get("username"), "kim#1") << "split at the user name's byte length, not at its '#'";
  EXPECT_EQ(answered[0].Get("password"), "secret!");
  EXPECT_EQ(answered[0].Get("status"), "1");
  ASSERT_TRUE(Dialogs().Visible());
  EXPECT_EQ(Dialogs().FieldText(0), "ann");
  EXPECT_EQ(Dialogs().FieldText(1), "");
  EXPECT_TRUE(game.keys.empty());
  EXPECT_EQ(host->Touches().Live(), 0) << "the press on the panel made no touch";

  // Escape is Cancel: (id, 0, "").
  Type("x");
  Tap(SDLK_ESCAPE);
  Step();
  Step();
  answered = events.With("id", std::to_string(second).c_str());
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].Get("username"), "");
  EXPECT_EQ(answered[0].Get("password"), "");
  EXPECT_EQ(answered[0].Get("status"), "0");
  EXPECT_FALSE(Dialogs().Visible());
  EXPECT_EQ(AsyncDialog_QueuedCount(), 0);
}

// The message alert and the question view come up over the running game too, each with the
// caption as its title; their events follow one another a frame apart.
TEST_F(DialogWindow, MessagesAndQuestionsAreAnsweredOverTheRunningGame) {
  const int32_t message = AsyncDialog_Message("The Caption", "Hello there");
  const int32_t question = AsyncDialog_Question("The Caption", "Sure?");
  ASSERT_TRUE(Dialogs().Visible());
  EXPECT_EQ(Dialogs().Shown(), DialogOverlay::kMessage);
  const int ticks = game.ticks;
  Step();
  Step();
  EXPECT_EQ(game.ticks, ticks + 2);
  const DialogOverlay::Layout& m = Layout();
  EXPECT_EQ(m.fieldCount, 0);
  EXPECT_EQ(m.buttonCount, 1);
  EXPECT_GT(Ink(m.title), 20) << "the caption is the alert's title";
  EXPECT_GT(Ink(m.label), 20);
  EXPECT_EQ(Pixel(m.panel.x - 2, m.panel.y + m.panel.h / 2), kGame);
  Type("ignored");
  Tap(SDLK_ESCAPE);  // the alert's one button
  Step();
  EXPECT_TRUE(game.keys.empty());
  auto answered = events.With("id", std::to_string(message).c_str());
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].Get("status"), "0");

  // The question came up in the frame that dispatched the message's event.
  ASSERT_TRUE(Dialogs().Visible());
  EXPECT_EQ(Dialogs().Shown(), DialogOverlay::kQuestion);
  Step();
  const DialogOverlay::Layout& q = Layout();
  EXPECT_EQ(q.buttonCount, 2);
  EXPECT_GT(Ink(q.title), 20);
  EXPECT_GT(Ink(Inside(q.buttons[1], 3)), 5) << "No is drawn";
  Click(q.buttons[1]);
  Step();
  Step();
  answered = events.With("id", std::to_string(question).c_str());
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].Get("result"), "0");
  EXPECT_EQ(answered[0].Get("value"), "0");
  EXPECT_EQ(answered[0].Get("status"), "0");
  EXPECT_FALSE(Dialogs().Visible());
  EXPECT_EQ(host->Touches().Live(), 0);
}

// A finger on the panel is the panel's to its end; another finger, held on the game around it,
// stays the game's.
TEST_F(DialogWindow, FingersOnThePanelAreItsOwnAndTheOthersTheGames) {
  const int32_t id = AsyncDialog_InputQuery("c", "Touch OK", "done");
  const DialogOverlay::Rect ok = Layout().buttons[0];
  const auto finger = [&](uint32_t type, int64_t which, double x, double y) {
    SDL_Event e = {};
    e.type = type;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = which;
    e.tfinger.x = float(x / kWidth), e.tfinger.y = float(y / kHeight);
    e.tfinger.windowID = SDL_GetWindowID(host->Window());
    Push(e);
  };
  finger(SDL_FINGERDOWN, 7, 5, 5);  // on the game
  finger(SDL_FINGERDOWN, 8, ok.x + ok.w / 2, ok.y + ok.h / 2);
  Step();
  EXPECT_EQ(host->Touches().Live(), 1) << "only the game's finger is a touch";
  finger(SDL_FINGERUP, 7, 5, 5);
  Step();
  EXPECT_EQ(host->Touches().Live(), 0) << "the game's finger lifted for the game";
  EXPECT_TRUE(Dialogs().Visible());
  finger(SDL_FINGERUP, 8, ok.x + ok.w / 2, ok.y + ok.h / 2);
  Step();
  EXPECT_FALSE(Dialogs().Visible());
  ASSERT_EQ(game.queryResults.size(), 1u);
  EXPECT_EQ(game.queryResults[0], std::make_tuple(int(id), 1, std::string("done")));
}

// The password field shows a mark for each character, not the characters.
TEST_F(DialogWindow, ThePasswordIsMasked) {
  AsyncDialog_Login("abc", "abc");
  Step();
  const DialogOverlay::Layout& l = Layout();
  ASSERT_EQ(l.fields[0].w, l.fields[1].w);
  const DialogOverlay::Rect user = Inside(l.fields[0], 3), password = Inside(l.fields[1], 3);
  EXPECT_GT(Ink(password), 10);
  // The user field holds the caret; compare the parts right of where both texts start.
  EXPECT_NE(Pixels({user.x + 4, user.y, 20, user.h}), Pixels({password.x + 4, password.y, 20, password.h}));
  Click(l.buttons[0]);
  Step();
}

// While a dialog is up it has the typed text, not the keyboard view; afterwards the view
// has it again, and text input stays on for it.
TEST_F(DialogWindow, TheDialogTakesTypedTextFromTheKeyboardView) {
  RunnerKeyboardController& keyboard = *host->View().Keyboard();
  keyboard.ShowKeyboard(0, 0, 0, false, nullptr, 0);
  ASSERT_TRUE(keyboard.IsFirstResponder());
  AsyncDialog_InputQuery("c", "Say", "");
  Type("hi");
  Tap(SDLK_BACKSPACE);
  Step();
  EXPECT_EQ(Dialogs().FieldText(0), "h");
  EXPECT_EQ(keyboard.Text(), "");
  Tap(SDLK_KP_ENTER);
  Step();
  EXPECT_FALSE(Dialogs().Visible());
  EXPECT_TRUE(SDL_IsTextInputActive());
  Type("yo");
  Step();
  EXPECT_EQ(keyboard.Text(), "yo");
  keyboard.HideKeyboard();
}

// A press when no answer is awaited (the run that asked has ended) completes nothing, and the
// panel goes: the login view hides itself, and the text view, which the engine leaves up, is
// not left over the game for good.
TEST_F(DialogWindow, AButtonPressWithNoAnswerAwaitedCompletesNothing) {
  const int32_t login = AsyncDialog_Login("u", "p");
  g_PendingDialogId = -1;
  Tap(SDLK_RETURN);
  Step();
  EXPECT_FALSE(Dialogs().Visible());
  ASSERT_TRUE(Request(login));
  EXPECT_NE(Request(login)->state, kHttpComplete);
  AsyncDialog_ForgetAll();

  AsyncDialog_InputQuery("c", "m", "t");
  ASSERT_TRUE(Dialogs().Visible());
  g_PendingDialogId = -1;
  Click(Layout().buttons[0]);
  Step();
  EXPECT_TRUE(game.queryResults.empty());
  EXPECT_FALSE(g_InputQueryView.hidden);
  EXPECT_FALSE(Dialogs().Visible());
  Step();
  EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), kGame);
}

// A message of any length lays out inside the window: the label takes the lines left over and
// ends in an ellipsis.
TEST_F(DialogWindow, ALongMessageStaysInsideTheWindow) {
  std::string message;
  for (int i = 0; i < 20000; ++i) message += "word ";
  message += std::string(5000, 'x');
  AsyncDialog_InputQuery("c", message.c_str(), std::string(30000, 'y').c_str());
  Step();
  const DialogOverlay::Layout& l = Layout();
  EXPECT_GE(l.panel.y, 0);
  EXPECT_LE(l.panel.y + l.panel.h, kHeight);
  EXPECT_LE(l.buttons[0].y + l.buttons[0].h, l.panel.y + l.panel.h);
  EXPECT_GT(Ink(Inside(l.fields[0], 3)), 10) << "the field shows the end of its text, where the caret is";
  Tap(SDLK_RETURN);
  Step();
  ASSERT_EQ(game.queryResults.size(), 1u);
  EXPECT_EQ(std::get<2>(game.queryResults[0]).size(), 30000u);
}

// The runner executable in a window: a game that asks for a login in its Create event keeps
// running its frames under the dialog, and its screenshot shows the panel over the room.
TEST(DialogWindowGame, ALoginAskedByTheGameIsDrawnOverItsRunningFrames) {
  Xvfb server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb xauth): no window test";
  using namespace game_script;
  Script create;
  create.Show("get_login_async", {T("kim"), T("secret")});
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.windowWidth = kWidth, b.header.windowHeight = kHeight;
  kvb::ObjectRecord asker;
  asker.name = "asker";
  asker.events = {{0, 0, b.AddCode("kvl_Object_asker_Create_0", create.Code())}};
  b.objects = {asker};
  kvb::RoomRecord& room = StartRoomWithOne(b, "rm_login");
  room.width = kWidth, room.height = kHeight;
  BackdropUnderTheOne(room, 0xFF00A000);  // opaque, green 0xA0
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shot = data.Path() + "/shot.png";
  // A frame loop held by the dialog never reaches its 30 frames: the time limit ends it (status -1).
  RunnerOptions options;
  options.headless = false;
  options.frames = 30;
  options.screenshot = shot;
  options.seconds = 120;
  const RunnerRun run = RunBundle(bundle, data, options);
  ASSERT_EQ(run.status, 0) << run.output;

  std::ifstream in(shot, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  int32_t w = 0, h = 0;
  uint8_t* pixels = bytes.empty() ? nullptr : ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &w, &h, false);
  ASSERT_TRUE(pixels) << run.output;
  const auto at = [&](int x, int y) {
    const uint8_t* p = pixels + (size_t(y) * size_t(w) + size_t(x)) * 4;
    return Rgba{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(at(2, 2), (Rgba{0, 0xA0, 0, 255})) << "the room around the panel";
  // The panel sits in the middle; its two fields and buttons leave its ground showing near its
  // left edge.
  int panel = 0;
  for (int y = 0; y < h; ++y) panel += at(kWidth / 2, y) == Rgba{0xF0, 0xF0, 0xF0, 255};
  EXPECT_GT(panel, 10) << run.output;
  FreeImagePixels(pixels);
}

}  // namespace
