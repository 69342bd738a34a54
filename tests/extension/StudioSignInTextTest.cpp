// User_login over the stand-in game service, and text_render's layout and PNG files.
#include <png.h>

#include <cmath>
#include <filesystem>

#include "StudioPeripheryFixture.h"

namespace {

class SignIn : public StudioPeriphery {
 protected:
  std::vector<std::string> Logins() {
    std::vector<std::string> out;
    // Each event becomes one text of its type and value, such as "UserID P:42" or "StatusLogin 1".
    // The value is "result" where the event has one, and "status" otherwise.
    for (const DrainedEvents::Event& e : m_events->With("id", "UserLogin"))
      out.push_back(e.Get("type") + " " + (e.values.count("result") ? e.Get("result") : e.Get("status")));
    return out;
  }
};

TEST_F(SignIn, NothingHappensBeforeUserInit) {
  PlatformObject* u = Make("User_login");
  Call(u, "getStatusLogin");
  Call(u, "logIn");
  Settle();
  // Before userInit both calls leave only a log line, so no event may appear.
  EXPECT_TRUE(Logins().empty());
  EXPECT_TRUE(m_log.Contains("UserLogin:  please initialize userlogin"));
}

TEST_F(SignIn, ASuccessfulSignInPostsTheIdTwiceAndTheStatusOnce) {
  // The service is already signed in when userInit runs, so no form is needed on this path.
  GameService_State().authenticated = true;
  GameService_State().playerId = "P:42";
  PlatformObject* u = Make("User_login");
  Call(u, "userInit");
  Call(u, "logIn");
  Settle();
  // The whole list is compared, so an extra post or another order fails as well.
  EXPECT_EQ(Logins(), (std::vector<std::string>{"initialize 1", "UserID P:42", "UserID P:42", "StatusLogin 1"}));
  EXPECT_TRUE(m_log.Contains("UserLogin:  userd id = P:42"));
}

TEST_F(SignIn, APlayerNotSignedInGetsTheFormAndLaterChangesPostAgain) {
  PlatformObject* u = Make("User_login");
  Call(u, "userInit");
  Call(u, "getStatusLogin");
  Call(u, "logIn");
  Settle();
  // The count is 1 although both the status and the log-in were asked for.
  EXPECT_EQ(GameService_State().formsPresented, 1);
  EXPECT_TRUE(m_log.Contains("UserLogin:  user need autorization show form"));
  EXPECT_EQ(Logins(), (std::vector<std::string>{"initialize 1", "StatusLogin 0"}));
  // Without a form but with an error, the next change takes the error path and is logged.
  GameService_State().offersForm = false;
  GameService_State().error = "network down";
  GameService_Changed();
  EXPECT_TRUE(m_log.Contains("UserLogin:  error autorization network down"));
  GameService_State().authenticated = true;
  GameService_Changed();
  // Two events were there before; the failed change and the successful one together add three.
  EXPECT_EQ(Logins().size(), 5u);
  EXPECT_EQ(Logins().back(), "StatusLogin 1");
}

// ---- Text images ----

struct Png {
  // Both stay 0 when the file could not be read, so a size comparison fails for a missing image.
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // Pixels lie row by row with four bytes each, alpha last: in an image 10 wide, the alpha of (2,
  // 1) is byte (10 + 2) * 4 + 3 = 51. The point must lie inside the image.
  int Alpha(int x, int y) const { return rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3]; }
  // The columns that hold any ink.
  std::pair<int, int> InkColumns() const {
    // The bounds start reversed so that the first inked pixel sets both. An image without ink
    // gives {width, -1}.
    int first = width, last = -1;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (Alpha(x, y)) first = std::min(first, x), last = std::max(last, x);
    return {first, last};
  }
};

Png ReadPng(const std::string& path) {
  Png out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  // The format has to be set before the size is asked for, because PNG_IMAGE_SIZE computes it from
  // the format.
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without padding, which Alpha relies on. The dimensions are taken
  // over only after a full decode.
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out.width = int(image.width), out.height = int(image.height);
  return out;
}

class TextRender : public StudioPeriphery {
 protected:
  struct Laid {
    double width, height;
    std::string path;
  };
  Laid Render(const char* name, const char* text, double size, double flags, double wrap) {
    PlatformObject* t = Make("text_render");
    Call(t, "TextRender_set_name:", {name});
    // create answers 1 even for texts whose image is refused later, so a refusal shows only in the
    // empty path from make.
    EXPECT_EQ(Call(t, "TextRender_create:Arg2:Arg3:Arg4:", {text, size, flags, wrap}).number, 1);
    // A braced list is evaluated from left to right, so both measurements are taken before the
    // image is written.
    return {Call(t, "TextRender_getWidth").number, Call(t, "TextRender_getHeight").number,
            Call(t, "TextRender_make").text.value_or("<nil>")};
  }
};

TEST_F(TextRender, LaysOutOneLineOrWrapsAndWritesTheImage) {
  const Laid line = Render("one", "The quick brown fox jumps over the lazy dog", 20, 0, 0);
  EXPECT_EQ(line.path, m_data.Path() + "/Caches/TextRender_one.png");
  EXPECT_GT(line.width, 300);  // one line however long
  EXPECT_LT(line.height, 30);
  // The width has to be a whole number to equal the PNG's width in pixels.
  EXPECT_EQ(line.width, std::ceil(line.width));
  const Png png = ReadPng(line.path);
  EXPECT_EQ(png.width, int(line.width));
  EXPECT_EQ(png.height, int(line.height));
  EXPECT_EQ(png.Alpha(0, 0), 0);  // transparent around the glyphs
  int inked = 0, white = 0;
  // Softened glyph edges count as ink too. They must be pure white with only their alpha lowered,
  // or the two counts would differ.
  for (size_t k = 0; k < png.rgba.size(); k += 4)
    if (png.rgba[k + 3]) ++inked, white += png.rgba[k] == 255 && png.rgba[k + 1] == 255 && png.rgba[k + 2] == 255;
  EXPECT_GT(inked, 100);
  EXPECT_EQ(white, inked);  // white glyphs
  const Laid wrapped = Render("two", "The quick brown fox jumps over the lazy dog", 20, 0, 120);
  EXPECT_LE(wrapped.width, 120);
  // At a width of 120 the sentence has to break into at least three lines.
  EXPECT_GE(wrapped.height, line.height * 3);
  // Width below 1 after truncation is one line too.
  EXPECT_EQ(Render("three", "The quick brown fox jumps over the lazy dog", 20, 0, 0.9).height, line.height);
}

TEST_F(TextRender, FlagsChooseAlignmentStyleAndUnderline) {
  // Two lines of different widths show the alignment of the shorter one.
  const Laid left = Render("left", "iiiiiiiiiiii\nii", 24, 0, 0);
  const Laid centred = Render("centred", "iiiiiiiiiiii\nii", 24, 6, 0);  // centred bold
  const Laid right = Render("right", "iiiiiiiiiiii\nii", 24, 1, 0);
  const Laid under = Render("under", "iiiiiiiiiiii\nii", 24, 24, 0);  // left, italic, underlined
  auto secondLineInk = [](const Laid& l) {
    const Png png = ReadPng(l.path);
    int first = png.width, last = -1;
    // Starting two rows below the middle leaves out the first line, so only the ink of "ii" is
    // measured.
    for (int y = png.height / 2 + 2; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x)
        if (png.Alpha(x, y)) first = std::min(first, x), last = std::max(last, x);
    return std::pair<int, int>(first, last);
  };
  const auto l = secondLineInk(left), c = secondLineInk(centred), r = secondLineInk(right);
  EXPECT_LT(l.first, 5);
  // "ii" is narrow, so when centred its ink must stay within 15 pixels of the middle on both
  // sides.
  EXPECT_GT(c.first, int(centred.width) / 2 - 15);
  EXPECT_LT(c.second, int(centred.width) / 2 + 15);
  EXPECT_GT(r.second, int(right.width) - 5);
  EXPECT_GT(centred.width, left.width);  // bold is wider
  // The underline runs under the whole of the first line, far past the second's glyphs.
  const Png u = ReadPng(under.path);
  int underlined = 0;
  for (int y = 0; y < u.height; ++y) {
    int run = 0;
    // This counts the inked pixels of the row, joined or not. Rows through the letters have gaps
    // between the strokes, so only an underline can come within 4 pixels of the full width.
    for (int x = 0; x < u.width; ++x) run += u.Alpha(x, y) > 0;
    underlined += run >= u.width - 4;
  }
  EXPECT_GE(underlined, 1);
}

TEST_F(TextRender, TheSameNameOverwritesAndFailedWritesAnswerAnEmptyText) {
  const Laid first = Render("same", "wide wide wide", 20, 0, 0);
  const Laid second = Render("same", "x", 20, 0, 0);
  EXPECT_EQ(first.path, second.path);
  // "x" is much narrower than the first text, so a matching width proves that the file holds the
  // second image.
  EXPECT_EQ(ReadPng(second.path).width, int(second.width));
  // A name that climbs out of Caches, and an empty image, are refused and logged.
  EXPECT_EQ(Render("/../../../escape", "x", 20, 0, 0).path, "");
  EXPECT_TRUE(m_log.Contains("Image name leaves the Caches folder"));
  EXPECT_FALSE(std::filesystem::exists(m_data.Path() + "/escape.png"));
  EXPECT_EQ(Render("empty", "", 20, 0, 0).path, "");
  EXPECT_TRUE(m_log.Contains("Error writing text image"));
}

// A size or a text that would need an image past the bound answers an empty path at once,
// with no allocation of it; sizes that are not numbers a script could mean render nothing.
TEST_F(TextRender, ImagesPastTheBoundAnswerAnEmptyText) {
  // The string is a named variable because the table below keeps a pointer into it.
  const std::string longLine(20000, 'W');
  // "wide" reaches the bound by the length of its line at a modest size, the other cases by the
  // size itself.
  const struct {
    const char* name;
    const char* text;
    double size;
  } cases[] = {
      {"huge", "x", 1e9}, {"inf", "x", INFINITY}, {"side", "x", 16385}, {"wide", longLine.c_str(), 40},
  };
  for (const auto& c : cases) {
    const Laid laid = Render(c.name, c.text, c.size, 0, 0);
    EXPECT_EQ(laid.path, "") << c.name;
    // The width is 0 as well, so the refusal is already visible when measuring, before make is
    // called.
    EXPECT_EQ(laid.width, 0) << c.name;
    EXPECT_FALSE(std::filesystem::exists(m_data.Path() + "/Caches/TextRender_" + c.name + ".png")) << c.name;
  }
  EXPECT_TRUE(m_log.Contains("Text image too large"));
  // Size, flags and wrap width are all NaN here, and the call must still return with an empty
  // path.
  EXPECT_EQ(Render("nan", "x", NAN, NAN, NAN).path, "");
  // A large text within the bound still renders.
  EXPECT_NE(Render("big", "x", 2000, 0, 0).path, "");
}

}  // namespace
