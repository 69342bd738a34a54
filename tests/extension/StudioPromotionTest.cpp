// kv_ZOreda: the promotion feed and its cached images, the 20-second retry, the alternation of
// the promoted entries, the link-to-bundle rule and the getters before the feed is ready.
#include <filesystem>

#include "StudioPeripheryFixture.h"

namespace {

// Feeds kv_ZOreda a small promotion list and follows it from the request to the getters' answers.
// Initialising fetches the feed, stores each image in the Caches folder, saves the token and posts
// one event, after which the getters work on the entries that kept an image. The zoreda_get call
// moves on to another entry whose game is not installed, and zoreda_getImg and zoreda_getLink then
// speak of that current entry. A call to Settle has to follow initialisation, as the event and the
// entries are ready only after it.
const char* const kFeedUrl = "https://feed.test/zoreda/get_promo.php?name=Ext_com.studio.game_ios";

class Promotion : public StudioPeriphery {
 protected:
  void SetUp() override {
    StudioPeriphery::SetUp();
    // The store ids turn a numeric id from a link into a bundle name, and the prefixes mark links
    // that are bundle names already. The blanks after the commas belong to the test: net.studio.
    // and id 222 must be recognised despite them.
    SetSettings(Setting("KVPromoFeedHost", "feed.test") + Setting("KVStudioPrefixes", "com.studio., net.studio.") +
                Setting("KVStoreIds", "111=com.studio.alpha, 222=com.studio.beta, 333=com.studio.gamma") +
                Setting("KVPromoPlaceholderLink", "https://placeholder.test/"));
    UserDefaults::Standard().SetStringArray("delegate_bundles", {"com.studio.alpha", "com.studio.beta", "com.studio.gamma"});
    // Each body names its image, so a test can tell which download ended up in which cached file.
    for (int i = 0; i < 3; ++i) Publish("https://img.test/" + std::to_string(i) + ".png", "image" + std::to_string(i));
  }
  // The first two entries lead to their games through store ids, the third names its bundle
  // directly. The pause of 30 and sec of 7 differ from the defaults 10 and 5, so the getters show
  // whether the feed was read.
  static std::string Feed(const std::string& token = "t1") {
    return R"({"ads":[{"img":"https://img.test/0.png","link":"https://apps.test/app/id111?pt=9"},)"
           R"({"img":"https://img.test/1.png","link":"https://apps.test/app/id222"},)"
           R"({"img":"https://img.test/2.png","link":"com.studio.gamma"}],"token":")" +
           token + R"(","pause":30,"sec":7})";
  }
  std::string Caches(const std::string& name) {
    std::string bytes;
    return Studio_ReadFile(m_data.Path() + "/Caches/" + name, &bytes) ? bytes : "<none>";
  }
  std::string Text(PlatformObject* o, const char* selector, std::vector<StudioArg> args = {}) {
    return Call(o, selector, std::move(args)).text.value_or("<nil>");
  }
};

TEST_F(Promotion, BeforeTheFeedTheGettersAnswerTheirDefaults) {
  PlatformObject* z = Make("kv_ZOreda");
  // 10 and 5 are the values used until a feed supplies its own.
  EXPECT_EQ(Call(z, "zoreda_getPause").number, 10);
  EXPECT_EQ(Call(z, "zoreda_getLife").number, 5);
  EXPECT_EQ(Text(z, "zoreda_get"), "empty_promo");
  EXPECT_EQ(Call(z, "zoreda_validate").number, 0);
  EXPECT_EQ(Text(z, "zoreda_getImg"), "");
  EXPECT_EQ(Text(z, "zoreda_getLink"), "https://placeholder.test/");
}

TEST_F(Promotion, TheFeedCachesImagesPostsTheEventAndTheEntriesAlternate) {
  Publish(kFeedUrl, Feed());
  PlatformObject* z = Make("kv_ZOreda");
  Call(z, "zoreda_initialize:", {0});
  Settle();
  EXPECT_TRUE(m_log.Contains("url request: https://feed.test/zoreda/get_promo.php?name=Ext_com.studio.game_ios"));
  EXPECT_EQ(Events(), (std::vector<std::string>{"id=ZOreda"}));
  EXPECT_EQ(UserDefaults::Standard().GetString("token"), "t1");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Caches("Promo" + std::to_string(i) + ".png"), "image" + std::to_string(i));
  EXPECT_EQ(Call(z, "zoreda_getPause").number, 30);
  EXPECT_EQ(Call(z, "zoreda_getLife").number, 7);
  EXPECT_EQ(Call(z, "zoreda_validate").number, 1);
  // Unquoted, as the game's parser expects; the first two promotable entries alternate.
  EXPECT_EQ(Text(z, "zoreda_get"), "{\"img\":Promo1.png,\"link\":https://apps.test/app/id222}");
  EXPECT_EQ(Text(z, "zoreda_get"), "{\"img\":Promo0.png,\"link\":https://apps.test/app/id111?pt=9}");
  EXPECT_EQ(Text(z, "zoreda_get"), "{\"img\":Promo1.png,\"link\":https://apps.test/app/id222}");
  // The full path of the image answered last, where zoreda_get gave only its name.
  EXPECT_EQ(Text(z, "zoreda_getImg"), m_data.Path() + "/Caches/Promo1.png");
  EXPECT_EQ(Call(z, "zoreda_isPlayAds").number, 0);
  // A second initialisation does nothing.
  Call(z, "zoreda_initialize:", {0});
  Settle();
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(Promotion, TheOnlyPromotableEntryIsAnsweredWithItsFullPath) {
  Publish(kFeedUrl, Feed());
  // With alpha and beta installed, only the third entry can be promoted.
  StudioHost_Answers().openableURLs = {"com.studio.alpha://", "com.studio.beta://"};  // installed
  PlatformObject* z = Make("kv_ZOreda");
  Call(z, "zoreda_initialize:", {0});
  Settle();
  EXPECT_EQ(Text(z, "zoreda_get"), "{\"img\":Promo2.png,\"link\":com.studio.gamma}");
  // The same entry comes up twice running, and the second answer carries the full path in place of
  // the bare file name. From then on zoreda_isPlayAds answers 1.
  EXPECT_EQ(Text(z, "zoreda_get"), "{\"img\":" + m_data.Path() + "/Caches/Promo2.png,\"link\":com.studio.gamma}");
  EXPECT_EQ(Call(z, "zoreda_isPlayAds").number, 1);
  StudioHost_Answers().openableURLs.push_back("com.studio.gamma://");
  // Installation is looked up again at the call, so a game installed after the feed was read drops
  // out at once.
  EXPECT_EQ(Call(z, "zoreda_validate").number, 0);
  EXPECT_EQ(Text(z, "zoreda_get"), "empty_promo");
  EXPECT_TRUE(m_log.Contains("dont have game to show"));
}

TEST_F(Promotion, AFailedFeedIsRetriedEvery20Seconds) {
  PlatformObject* z = Make("kv_ZOreda");
  // The argument 1 selects the debug feed, whose name has another prefix and no "_ios" ending.
  Call(z, "zoreda_initialize:", {1});
  Settle();
  const std::string debugUrl = "https://feed.test/zoreda/get_promo.php?name=DebugExtcom.studio.game_ios";
  EXPECT_EQ(Fetched(), std::vector<std::string>{debugUrl});
  EXPECT_TRUE(m_log.Contains("json_map = nil restart request after 20 second"));
  EXPECT_TRUE(m_log.Contains("ads array = nil restart request after 20 second"));
  Publish(debugUrl, R"({"token":"x"})");  // an object without "ads"
  // Stops just short of 20 seconds to show that no request goes out early. The remaining 0.1
  // brings the second one.
  Advance(19.9);
  EXPECT_EQ(Fetched().size(), 1u);
  Advance(0.1);
  EXPECT_EQ(Fetched().size(), 2u);
  EXPECT_TRUE(m_log.Contains("ZOreda: Parse error. Invalid promo json"));
  // An object without "ads" is retried like a failed fetch, so this feed is picked up 20 seconds
  // later and posts the single event.
  Publish(debugUrl, Feed());
  Advance(20);
  EXPECT_EQ(Events(), (std::vector<std::string>{"id=ZOreda"}));
}

TEST_F(Promotion, AFailedImageDropsItsEntryAndLaterImagesTakeItsIndex) {
  Publish(kFeedUrl, Feed());
  Unpublish("https://img.test/1.png");
  PlatformObject* z = Make("kv_ZOreda");
  Call(z, "zoreda_initialize:", {0});
  Settle();
  EXPECT_EQ(Caches("Promo0.png"), "image0");
  // The index counts stored images, not feed entries: image 1 fails, so image 2 is saved as
  // Promo1.png. Its link has to move with it, which the last check of this test confirms.
  EXPECT_EQ(Caches("Promo1.png"), "image2");
  EXPECT_EQ(Caches("Promo2.png"), "<none>");
  EXPECT_TRUE(m_log.Contains("Error Writing File : "));
  EXPECT_EQ(Text(z, "zoreda_get"), "{\"img\":Promo1.png,\"link\":com.studio.gamma}");
}

TEST_F(Promotion, TheSameTokenUsesTheCachedImages) {
  // The saved token equals the feed's, so only the feed itself is fetched and no image. The event
  // is posted all the same.
  UserDefaults::Standard().SetString("token", "t1");
  Publish(kFeedUrl, Feed("t1"));
  PlatformObject* z = Make("kv_ZOreda");
  Call(z, "zoreda_initialize:", {0});
  Settle();
  EXPECT_EQ(Fetched(), std::vector<std::string>{kFeedUrl});
  EXPECT_EQ(Events(), (std::vector<std::string>{"id=ZOreda"}));
}

TEST_F(Promotion, NoImageLeftMeansNoEvent) {
  Publish(kFeedUrl, Feed());
  for (int i = 0; i < 3; ++i) Unpublish("https://img.test/" + std::to_string(i) + ".png");
  PlatformObject* z = Make("kv_ZOreda");
  Call(z, "zoreda_initialize:", {0});
  Settle();
  // The feed itself is valid, but an entry without its image is dropped, and with none left the
  // game must not be told that a promotion is ready.
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(Text(z, "zoreda_get"), "empty_promo");
}

TEST_F(Promotion, LinksLeadToBundleIdentifiers) {
  PlatformObject* z = Make("kv_ZOreda");
  const std::string far(200, 'x');
  struct Case {
    std::string link, bundle, line;
  };
  // A link with a studio prefix is its own answer. Otherwise the text after "id", up to "?pt" if
  // there is one, is looked up among the store ids: "id111?pt=5" gives 111 and so
  // com.studio.alpha, while 999 is cut out but has no bundle. The search reaches only a limited
  // distance, so an "id" behind 200 characters is an error, and a "?pt" that far off is not cut
  // away.
  const Case cases[] = {
      {"com.studio.beta", "com.studio.beta", ""},
      {"net.studio.other", "net.studio.other", ""},
      {"https://apps.test/app/id111?pt=5", "com.studio.alpha", "cut bundle = com.studio.alpha"},
      {"https://apps.test/app/id222", "com.studio.beta", "cut id = 222"},
      {"https://apps.test/app/id999", "", "cut id = 999"},
      {"https://apps.test/app/none", "", "link extract error"},
      {"https://apps.test/?pt=1&id333", "", "link extract error"},  // "?pt" before "id"
      {"https://apps.test/" + far + "id111", "", "link extract error"},
      {"https://apps.test/id333" + far + "?pt=1", "", "cut id = 333" + far + "?pt=1"},
  };
  for (const Case& c : cases) {
    // Several cases expect the same log line, so one left by an earlier case would hide a missing
    // one.
    LogCapture::Text().clear();
    EXPECT_EQ(Text(z, "zoreda_cut_bundle:", {c.link.c_str()}), c.bundle) << c.link;
    EXPECT_TRUE(m_log.Contains(c.line)) << c.link;
  }
}

TEST_F(Promotion, AUtmLinkGetsTheAppsBundleIdentifier) {
  Publish(kFeedUrl, R"({"ads":[{"img":"https://img.test/0.png","link":"https://apps.test/id111?pt=1&ct=x=utm_source=bundle"},)"
                    R"({"img":"https://img.test/1.png","link":"https://apps.test/id222"}],"token":"t"})");
  PlatformObject* z = Make("kv_ZOreda");
  Call(z, "zoreda_initialize:", {0});
  Settle();
  // The word "bundle" at the end of the link is replaced by the app's own identifier. The rest
  // stays as it is, including the earlier "=" signs.
  EXPECT_EQ(Text(z, "zoreda_getLink"), "https://apps.test/id111?pt=1&ct=x=utm_source=com.studio.game");
  EXPECT_TRUE(m_log.Contains("open link dynamic utm_source = "));
  // Called only to move the current entry from the first to the second, whose link has no such
  // ending and must come back unchanged.
  Text(z, "zoreda_get");
  EXPECT_EQ(Text(z, "zoreda_getLink"), "https://apps.test/id222");
  EXPECT_TRUE(m_log.Contains("open link = https://apps.test/id222"));
}

TEST_F(Promotion, ImagesAreStoredOnlyInsideTheAppsFolders) {
  PlatformObject* z = Make("kv_ZOreda");
  const std::string caches = m_data.Path() + "/Caches";
  struct Case {
    std::string name, folder;
    double answer;
  };
  // The Caches folder and folders below it are accepted. A ".." is refused in the name and in the
  // folder, so comparing the start of the path would not be enough: the fourth folder begins with
  // the Caches path but leads out of it. The last case is the parent folder itself.
  const Case cases[] = {
      {"p.png", caches, 1},
      {"p.png", caches + "/sub", 1},
      {"../p.png", caches, 0},
      {"p.png", caches + "/../elsewhere", 0},
      {"p.png", m_data.Path(), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Call(z, "syncDownload:fileURL:inDirectory:", {c.name.c_str(), "https://img.test/0.png", c.folder.c_str()}).number,
              c.answer)
        << c.name << " in " << c.folder;
  // Both "../p.png" and the last case would have written to this path, so it shows that the
  // refusals left no file behind.
  EXPECT_FALSE(std::filesystem::exists(m_data.Path() + "/p.png"));
}

}  // namespace
