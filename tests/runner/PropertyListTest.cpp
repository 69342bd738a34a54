/*
 * Feeds small property-list texts to PropertyList and checks the values it finds, the texts it
 * refuses, and two readers built on it: the orientation mask and the configuration lookup. Most
 * tests parse into a local list through one helper. The configuration test instead fills the
 * shared g_AppPropertyList and a fake runner's options, then clears the list at its end so that
 * nothing leaks into later tests.
 */
#include "runner/PropertyList.h"

#include <gtest/gtest.h>

#include <string>

#include "runner/HostState.h"
#include "support/FakeRunner.h"

namespace {

const char* const kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <!-- app identity -->
  <key>CFBundleName</key><string>Tom &amp; Jerry &lt;3 &#x263A;&#65;</string>
  <key>UISupportedInterfaceOrientations</key>
  <array>
    <string>UIInterfaceOrientationLandscapeLeft</string>
    <string>UIInterfaceOrientationPortraitUpsideDown</string>
    <string>SomethingElse</string>
  </array>
  <key>QZLaunchScreenBackgroundRed</key><real>0.25</real>
  <key>QZLaunchScreenBackgroundFill</key><integer>2</integer>
  <key>Empty</key><string/>
  <key>Flag</key><true/>
  <key>Nested</key><dict><key>Inner</key><array><dict/></array></dict>
  <key>Raw</key><string><![CDATA[a<b>]]></string>
</dict>
</plist>
)";

// A failed parse is recorded without stopping the test, and the list is returned either way, so
// callers must not take success for granted.
PropertyList Parsed(const std::string& text) {
  PropertyList p;
  EXPECT_TRUE(p.Parse(text.data(), text.size()));
  return p;
}

TEST(PropertyList, ReadsAnInfoPlist) {
  PropertyList p = Parsed(kInfoPlist);
  // &#x263A; becomes the three UTF-8 bytes E2 98 BA and &#65; becomes A. The literal is split
  // before "A" because a hex escape would otherwise swallow it as another digit.
  EXPECT_EQ(p.Find("CFBundleName")->text, "Tom & Jerry <3 \xE2\x98\xBA" "A");
  EXPECT_EQ(p.Find("UISupportedInterfaceOrientations")->items.size(), 3u);
  EXPECT_DOUBLE_EQ(p.Find("QZLaunchScreenBackgroundRed")->AsNumber(-1), 0.25);
  EXPECT_DOUBLE_EQ(p.Find("QZLaunchScreenBackgroundFill")->AsNumber(-1), 2);
  EXPECT_EQ(p.Find("Empty")->text, "");
  EXPECT_DOUBLE_EQ(p.Find("Flag")->AsNumber(-1), 1);
  EXPECT_EQ(p.Find("Nested")->Find("Inner")->items[0].kind, PlistValue::kDict);
  EXPECT_EQ(p.Find("Raw")->text, "a<b>");
  EXPECT_EQ(p.Find("Missing"), nullptr);
  // SomethingElse is the third item of the array but adds no bit to the mask.
  EXPECT_EQ(Orientation_MaskFromPropertyList(p), kOrientLandscapeLeft | kOrientPortraitUpsideDown);
}

TEST(PropertyList, RefusesWhatIsNotAPropertyList) {
  const std::string deep = "<plist>" + std::string(200, '[') + "</plist>";
  // One hundred arrays, each closed properly, so nothing but the depth of nesting can be the
  // reason for refusal.
  std::string nested = "<plist><dict><key>k</key>";
  for (int i = 0; i < 100; ++i) nested += "<array>";
  for (int i = 0; i < 100; ++i) nested += "</array>";
  nested += "</dict></plist>";
  for (const std::string& bad :
       {std::string(""), std::string("<plist><array/></plist>"), std::string("<plist><dict><key>a</key></dict></plist>"),
        std::string("<plist><dict><key>a</key><string>x</dict></plist>"),
        std::string("<plist><dict><key>a</key><string>&bogus;</string></dict></plist>"),
        std::string("<plist><dict><key>a</key><string>&#0;</string></dict></plist>"),
        std::string("<plist><dict><key>a</key><widget>1</widget></dict></plist>"), deep, nested}) {
    PropertyList p;
    EXPECT_FALSE(p.Parse(bad.data(), bad.size())) << bad;
    // A refused text leaves an empty root, with no members read before the error.
    EXPECT_TRUE(p.Root().members.empty());
  }
}

TEST(PropertyList, OrientationMaskIsZeroWithoutTheKey) {
  EXPECT_EQ(Orientation_MaskFromPropertyList(Parsed("<plist><dict/></plist>")), 0u);
}

TEST(ConfigValue, PropertyListFirstThenOptionsIniWithQuotesRemoved) {
  FakeRunner runner;
  g_AppPropertyList = Parsed(R"(<plist><dict>
    <key>FromList</key><string>list value</string>
    <key>EmptyInList</key><string></string>
    <key>EmptyEverywhere</key><string></string>
  </dict></plist>)");
  // The option keys are section, dot, name. An empty list value falls through to the iOS section,
  // where a surrounding pair of quotes is removed but a single leading quote stays.
  runner.options = {{"iOS.FromList", "ini value"}, {"iOS.EmptyInList", "\"quoted\""}, {"iOS.OnlyIni", "\"x"},
                    {"Other.EmptyEverywhere", "not this section"}};
  EXPECT_EQ(Platform_GetConfigValue("FromList"), "list value");
  EXPECT_EQ(Platform_GetConfigValue("EmptyInList"), "quoted");
  EXPECT_EQ(Platform_GetConfigValue("OnlyIni"), "\"x");
  // Present but empty gives an empty string, while a name found nowhere gives nullopt.
  EXPECT_EQ(Platform_GetConfigValue("EmptyEverywhere"), "");
  EXPECT_EQ(Platform_GetConfigValue("Nowhere"), std::nullopt);
  g_AppPropertyList.Clear();
}

}  // namespace
