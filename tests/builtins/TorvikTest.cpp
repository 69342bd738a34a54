// The platform unit: device table, OS variables and queries, GUI size, URLs, the clipboard, the
// pause flag, digests and Base64 against published vectors, video and cloud built-ins.
#include <cstring>
#include <fstream>

#include "MiscFixture.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsMap.h"
#include "foundation/system/Support.h"
#include "foundation/values/ArrayRef.h"
#include "graphics/GuiState.h"
#include "io/AsyncRequest.h"
#include "io/LoadSave.h"
#include "runner/HostState.h"
#include "runner/RunnerSeam.h"
#include "runner/Run_Main.h"
#include "support/TempFolder.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// The save directory is state of the whole process, and some tests point it at a temporary folder.
// The fixture remembers it before each test and puts it back afterwards, so no later test works in
// a folder that is gone.
class Torvik : public Misc {
 public:
  void SetUp() override {
    Misc::SetUp();
    m_SaveDirectory = Platform_GetSaveDirectory();
  }
  void TearDown() override {
    // Restoring it here and not in the test bodies also covers a test that a failed ASSERT ends
    // early.
    LoadSave_SetSaveDirectory(m_SaveDirectory.c_str());
    Misc::TearDown();
  }
  std::string m_SaveDirectory;
};

TEST_F(Torvik, DeviceTableByMachineName) {
  const struct {
    const char* machine;
    int32_t dpi, deviceClass;
  } kRows[] = {{"x86_64", 163, 18}, {"i386", 163, 18}, {"iPhone7,2", 401, 5}, {"iPad4,4", 326, 3},
               {"iPad4,3", 264, 3}, {"iPad2,4", 132, 2}, {"iPhone11,6", 458, 17}};
  for (const auto& r : kRows) {
    const DeviceTableEntry* e = Device_FindTableEntry(r.machine);
    ASSERT_NE(e, nullptr) << r.machine;
    EXPECT_EQ(e->dpi, r.dpi) << r.machine;
    EXPECT_EQ(e->deviceClass, r.deviceClass) << r.machine;
  }
  EXPECT_EQ(Device_FindTableEntry("aarch64"), nullptr);
  EXPECT_EQ(Device_FindTableEntry("iPhone7"), nullptr) << "names compare whole";
  const DeviceTableEntry* self = Device_FindTableEntry(Device_GetMachineName().c_str());
  // The expectation follows the machine running the test. On x86_64 the table gives class 18 and
  // 163 dpi; on a machine without an entry, such as aarch64, the fallbacks are class 1 and 326
  // dpi.
  EXPECT_EQ(Device_GetModelClass(), self ? self->deviceClass : 1);
  const int32_t saved = g_DeviceClass;
  g_DeviceClass = 1;
  EXPECT_EQ(CallReal("display_get_dpi_x"), self ? self->dpi : 326);
  g_DeviceClass = saved;
}

TEST_F(Torvik, OSVariables) {
  Variable_InitEmpty();
  // Registration has to come after the table is emptied, and the lookups below use the found index
  // directly, so every name asked for must be registered by this call.
  RegisterVariables_OS();
  auto get = [](const char* name) {
    // The preset -99 is none of the expected values, so a getter that reports success without
    // writing a result is noticed. A preset of -1 would hide that for os_browser.
    RValue r = {{.val = -99}, 0, VALUE_REAL};
    EXPECT_TRUE(g_BuiltinVariables[Variable_BuiltIn_Find(name)].getter(nullptr, ARRAY_INDEX_NONE, &r));
    return r.val;
  };
  EXPECT_EQ(get("os_type"), 3);
  EXPECT_EQ(get("os_browser"), -1);
  EXPECT_EQ(get("os_device"), g_DeviceClass);
  EXPECT_EQ(get("browser_width"), g_Window.width);
  // The major version is held from bit 24 upwards, so any major version of 1 or more gives at
  // least 16777216.
  EXPECT_GE(get("os_version"), double(1 << 24)) << "the kernel's major version";
  for (const char* name : {"os_type", "os_device", "os_version", "os_browser", "browser_width", "browser_height"})
    EXPECT_FALSE(g_BuiltinVariables[Variable_BuiltIn_Find(name)].canSet) << name;
}

TEST_F(Torvik, OsGetInfoHoldsTheDeviceAndDriverEntries) {
  const RValue r = Call("os_get_info");
  ASSERT_EQ(RValue_Kind(&r), VALUE_REF);
  // The answer is a typed handle and not a plain number, so its type is checked before the index
  // is taken from it.
  EXPECT_EQ(ReferenceHandle_Type(r.v64), 0x02000002u);
  const int32_t map = IndexOf(r);
  std::vector<std::string> keys;
  for (const char* k : {"name", "systemName", "systemVersion", "model", "localisedModel", "uiIdiom", "platform",
                        "hwModel", "freeDiskSpace", "totalDiskSpace", "cpuFrequency", "busFrequency", "cpuCount",
                        "totalMemory", "userMemory", "maxSocketBufferSize", "GL_VERSION", "GL_VENDOR",
                        "GL_RENDERER", "GL_EXTENSIONS", "GL_SHADING_LANGUAGE_VERSION", "GL_MAX_TEXTURE_SIZE",
                        "is64bit"}) {
    RValue key = Keep(Str(k));
    EXPECT_TRUE(DsMap_Get(map)->Exists(&key)) << k;
  }
  RValue platform = Keep(Str("platform"));
  EXPECT_STREQ(RValue_GetString(&DsMap_Get(map)->Find(&platform)->value), Device_GetMachineName().c_str());
  RValue bits = Keep(Str("is64bit"));
  // Unlike the platform entry, which is text, this one is read as a number.
  EXPECT_EQ(DsMap_Get(map)->Find(&bits)->value.val, 1);
  // The map outlives the call that made it, so whoever asked for it has to destroy it.
  DestroyDsMap(map, true);
}

TEST_F(Torvik, GuiSize) {
  // Both states are global and are copied back at the end. The checks are all EXPECT, so a failure
  // cannot skip the restore.
  const GuiSizeState saved = g_GuiSize;
  const WindowState window = g_Window;
  g_Window.width = 1000;
  g_Window.height = 500;
  Call("display_set_gui_size", {Num(640), Num(360)});
  EXPECT_EQ(CallReal("display_get_gui_width"), 640);
  EXPECT_EQ(CallReal("display_get_gui_height"), 360);
  // The size now comes from the window divided by the scale and no longer from the 640 by 360 set
  // before: 1000 / 2 is 500 and 500 / 2 is 250.
  Call("display_set_gui_maximise", {Num(2), Num(2)});
  EXPECT_EQ(CallReal("display_get_gui_width"), 500);
  EXPECT_EQ(CallReal("display_get_gui_height"), 250);
  // Scales of -1 mean none given: the scale returns to 1 and the offset to its unset mark.
  Call("display_set_gui_maximize", {Num(-1), Num(-1)});
  EXPECT_EQ(g_GuiSize.scaleX, 1.0f);
  EXPECT_EQ(g_GuiSize.offsetX, kGuiOffsetUnset);
  // With one argument only x is scaled; y is 1 and does not follow x.
  Call("display_set_gui_maximise", {Num(2)});
  EXPECT_EQ(g_GuiSize.scaleX, 2.0f);
  EXPECT_EQ(g_GuiSize.scaleY, 1.0f);
  g_GuiSize = saved;
  g_Window = window;
}

TEST_F(Torvik, OrientationLocks) {
  const uint32_t saved = g_OrientationMask;
  const int status = g_StatusBarOrientation;
  // The status is fixed first so that the lock does not depend on the orientation an earlier test
  // left behind.
  g_StatusBarOrientation = kStatusLandscapeRight;  // display orientation 2: landscape flipped
  Call("os_lock_orientation", {Num(1)});
  EXPECT_EQ(g_OrientationMask, 1u);
  Call("os_lock_orientation", {Num(0)});  // no orientation options: every orientation
  EXPECT_EQ(g_OrientationMask, 15u);
  Call("os_set_orientation_lock", {B(true), B(false)});
  EXPECT_EQ(g_OrientationMask, 2u);
  // Allowing neither landscape nor portrait gives the full mask 15, not 0, so it works as a
  // release of the lock.
  Call("os_set_orientation_lock", {B(false), B(false)});
  EXPECT_EQ(g_OrientationMask, 15u);
  g_OrientationMask = saved;
  g_StatusBarOrientation = status;
}

std::vector<std::string> s_Opened;
// The vector stores a copy of the text, so the checks do not depend on the pointer staying valid
// after the call.
void RecordURL(const char* url) { s_Opened.push_back(url); }

TEST_F(Torvik, UrlOpenRules) {
  TempFolder folder;
  LoadSave_SetSaveDirectory((folder.Path() + "/").c_str());
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before url_open looks for it. Having a file is what separates page.html from nowhere.html,
  // which is refused.
  std::ofstream(folder.Path() + "/page.html") << "x";
  s_Opened.clear();
  PlatformShellHooks hooks = {nullptr, nullptr, RecordURL};
  hooks.getClipboardText = [](std::string*) { return false; };
  hooks.setClipboardText = [](const char*) {};
  // Installed hooks would stay in force after the test, so they are reset below before the first
  // ASSERT, the only kind of check that could leave early.
  Platform_SetShellHooks(&hooks);
  Call("url_open", {S("https://example.org/")});
  Call("url_open_ext", {S("mailto:someone@example.org"), S("_blank")});
  Call("url_open", {S("page.html")});
  // The scheme is compared without regard to case, and file: is refused when the script writes it
  // itself, although a saved file is opened through such a URL.
  for (const char* refused : {"javascript:alert(1)", "JAVASCRIPT:x", "FILE:///etc/passwd", "file:/x"})
    EXPECT_EQ(ErrorFrom("url_open", {S(refused)}), "Requested URI protocol is not supported.") << refused;
  EXPECT_EQ(ErrorFrom("url_open", {S("nowhere.html")}),
            "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.");
  EXPECT_EQ(ErrorFrom("url_open", {Num(1)}), "Illegal argument type");
  EXPECT_EQ(ErrorFrom("url_open", {}), "Illegal argument count");
  Platform_SetShellHooks(nullptr);
  // Exactly three calls reached the host, so none of the refused URLs did. The ASSERT also guards
  // the indexing that follows.
  ASSERT_EQ(s_Opened.size(), 3u);
  EXPECT_EQ(s_Opened[0], "https://example.org/");
  EXPECT_EQ(s_Opened[1], "mailto:someone@example.org");
  EXPECT_EQ(s_Opened[2], "file:/" + folder.Path() + "/page.html");
  EXPECT_EQ(CallText("url_get_domain"), "localhost");
  // Without a host the URL is only logged.
  Call("url_open", {S("https://example.org/b")});
  EXPECT_TRUE(m_Log.Contains("https://example.org/b"));
}

TEST_F(Torvik, ClipboardWithoutAHostStaysInTheProcess) {
  Platform_SetShellHooks(nullptr);
  // With no host installed the text is kept in the process and can be read back.
  Call("clipboard_set_text", {S("copied")});
  EXPECT_TRUE(CallBool("clipboard_has_text"));
  EXPECT_EQ(CallText("clipboard_get_text"), "copied");
  PlatformShellHooks empty = {[](std::string*) { return false; }, [](const char*) {}, [](const char*) {}};
  Platform_SetShellHooks(&empty);
  // Once a host is installed its answer counts alone: the getter reports no text, so the "copied"
  // stored earlier must not show through. The read then gives undefined, not an empty string.
  EXPECT_FALSE(CallBool("clipboard_has_text"));
  EXPECT_EQ(CallKind("clipboard_get_text"), VALUE_UNDEFINED);
  Platform_SetShellHooks(nullptr);
}

TEST_F(Torvik, APauseIsSeenForExactlyOneFrame) {
  // Two steps clear whatever an earlier test left: the first may turn a waiting pause into a
  // visible one, and the second takes that away.
  Platform_ProcessPauseEvent();
  Platform_ProcessPauseEvent();
  EXPECT_EQ(CallReal("os_is_paused"), 0);
  // Registering only records the pause. The next step makes it visible and the step after that
  // removes it, so a script asking once per frame sees it once.
  Runner().RegisterPauseEvent();
  EXPECT_EQ(CallReal("os_is_paused"), 0) << "not before the frame step";
  Platform_ProcessPauseEvent();
  EXPECT_EQ(CallReal("os_is_paused"), 1);
  EXPECT_TRUE(m_Log.Contains("Pause event has been registered for this frame\n"));
  Platform_ProcessPauseEvent();
  EXPECT_EQ(CallReal("os_is_paused"), 0);
  EXPECT_TRUE(m_Log.Contains("Pause event has been unregistered\n"));
}

// ---- Encoding and digests ----

TEST_F(Torvik, DigestsAndBase64MatchPublishedVectors) {
  const struct {
    const char* fn;
    const char* in;
    const char* out;
  } kCases[] = {
      {"md5_string_utf8", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5_string_utf8", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"md5_string_utf8", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"sha1_string_utf8", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha1_string_utf8", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      // The 16-bit form of plain letters is each letter followed by a zero byte: "a\0b\0c\0".
      {"md5_string_unicode", "abc", "ce1473cf80c6b3fda8e3dfc006adc315"},
      {"base64_encode", "", ""},
      {"base64_encode", "foobar", "Zm9vYmFy"},
      {"base64_encode", "fo", "Zm8="},
      {"base64_decode", "Zm9vYmFy", "foobar"},
      {"base64_decode", "Zm9v!YmFy", "foo"},
  };
  // In the last row decoding stops at the character outside the alphabet: the four letters before
  // it give "foo" and the valid ones after it are ignored. "fo" shows the padding, where two bytes
  // become three letters and one equals sign.
  for (const auto& c : kCases) EXPECT_EQ(CallText(c.fn, {S(c.in)}), c.out) << c.fn << "(" << c.in << ")";
}

TEST_F(Torvik, SixteenBitFormSplitsCharactersAboveTheBasicPlane) {
  // The length is passed to std::string because the zero byte would otherwise end the text. The
  // low byte of each unit comes first.
  EXPECT_EQ(Text_To16BitForm("a"), std::string("a\0", 2));
  EXPECT_EQ(Text_To16BitForm("\xC3\xA9"), std::string("\xE9\0", 2));  // U+00E9
  // U+1F600: its low 16 bits (F600), then the value shifted right by 16 (0001).
  EXPECT_EQ(Text_To16BitForm("\xF0\x9F\x98\x80"), std::string("\x00\xF6\x01\x00", 4));
  // A 4-byte lead cut short by the zero decodes as if the missing bytes were zero: one byte of text
  // gives two units (U+40000).
  EXPECT_EQ(Text_To16BitForm("\xF1"), std::string("\x00\x00\x04\x00", 4));
  // The cut may also come after a continuation byte. F0 9F with two zero bytes added decodes to
  // 1F000, giving the units F000 and 0001 after the one for the letter a.
  EXPECT_EQ(Text_To16BitForm("a\xF0\x9F"), std::string("a\0\x00\xF0\x01\x00", 6));
}

TEST_F(Torvik, FileDigestsReadTheSaveAreaOnly) {
  TempFolder folder;
  LoadSave_SetSaveDirectory((folder.Path() + "/").c_str());
  std::string big(5000, 'x');
  std::ofstream(folder.Path() + "/data.bin", std::ios::binary) << "abc";
  std::ofstream(folder.Path() + "/big.bin", std::ios::binary) << big;
  EXPECT_EQ(CallText("md5_file", {S("data.bin")}), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(CallText("sha1_file", {S("data.bin")}), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The file is compared with the digest of the same 5000 characters passed as a string, which
  // shows that a longer file is read to its end.
  EXPECT_EQ(CallText("sha1_file", {S("big.bin")}), CallText("sha1_string_utf8", {S(big.c_str())}));
  // A missing file gives empty text, which can be told apart from the digest of an empty file.
  EXPECT_EQ(CallText("md5_file", {S("missing.bin")}), "");
  // A name that climbs out of the save area is no file of the game's.
  EXPECT_EQ(CallText("md5_file", {S("../../../../../../etc/hostname")}), "");
  EXPECT_EQ(CallText("sha1_file", {S("/etc/hostname")}), "");
}

// ---- Video, application surface, release mode, cloud ----

TEST_F(Torvik, VideoDrawWithoutAPlayer) {
  const RValue r = Call("video_draw");
  ASSERT_EQ(RValue_Kind(&r), VALUE_ARRAY);
  // The array has all three items even without a player, so a script can unpack it before looking
  // at the status. The length is asserted because the items are indexed below.
  ASSERT_EQ(r.pArray->m_Length, 3);
  EXPECT_EQ(r.pArray->m_Items[0].val, -2);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(RValue_Kind(&r.pArray->m_Items[i]), VALUE_REF);
    EXPECT_EQ(ReferenceHandle_Type(r.pArray->m_Items[i].v64), 0x08000004u);
    EXPECT_EQ(ReferenceHandle_Index(r.pArray->m_Items[i].v64), -1);
  }
  EXPECT_EQ(CallReal("video_get_status"), 0);
}

TEST_F(Torvik, ApplicationSurfaceSwitches) {
  const AppSurfaceState saved = g_AppSurface;
  Call("application_surface_enable", {B(false)});
  EXPECT_EQ(CallReal("application_surface_is_enabled"), 0);
  // Switching the surface off also records the window's current width.
  EXPECT_EQ(g_AppSurface.previousWidth, g_Window.width);
  // A fraction can count as false without being zero: 0.4 switches drawing off.
  Call("application_surface_draw_enable", {Num(0.4)});
  EXPECT_EQ(CallReal("application_surface_is_draw_enabled"), 0);
  const RValue position = Call("application_get_position");
  EXPECT_EQ(Numbers(position).size(), 4u);
  g_AppSurface = saved;
}

TEST_F(Torvik, ReleaseModeSwitchesTheGridRoutines) {
  int32_t index = -1;
  ASSERT_TRUE(Function_Find("ds_grid_set", &index));
  // The switch works on registered pairs, so each checked routine and its unchecked partner must
  // be registered before the mode changes.
  for (const DsAccessorPair& pair : g_DsGridAccessors) ReleaseMode_Register(pair.name, pair.checked, pair.unchecked);
  // The mode swaps the routine inside the function table while the index stays the same, so the
  // checked one is noted before the switch to compare with later.
  const TRoutine checked = g_pBuiltinFunctions[index].routine;
  Call("kvl_release_mode", {B(true)});
  EXPECT_NE(g_pBuiltinFunctions[index].routine, checked);
  EXPECT_FALSE(g_DebugChecks);
  // Switching back tests the return path and also leaves the table and g_DebugChecks in the
  // checked state for later tests.
  Call("kvl_release_mode", {B(false)});
  EXPECT_EQ(g_pBuiltinFunctions[index].routine, checked);
  EXPECT_TRUE(g_DebugChecks);
}

TEST_F(Torvik, CloudRequestsCheckTheirArguments) {
  EXPECT_EQ(ErrorFrom("cloud_string_save", {Num(1), Num(2)}), "Illegal argument type");
  EXPECT_EQ(ErrorFrom("cloud_string_save", {S("a")}), "Illegal argument count");
  const double next = CallReal("cloud_synchronise");
  EXPECT_EQ(CallReal("cloud_synchronise"), next) << "no request was made in between";
  // cloud_synchronise answers the id without using it up, so the next real request is given that
  // same id.
  EXPECT_EQ(CallReal("cloud_string_save", {S("text"), S("description")}), next);
  // The log is emptied so that the message found below can only come from the failing call, which
  // answers 0 in place of a request id.
  LogCapture::Text().clear();
  EXPECT_EQ(CallReal("cloud_file_save", {S("no_such_file"), S("d")}), 0);
  EXPECT_TRUE(m_Log.Contains("ERROR!!! :: Failed to open file: no_such_file\n"));
}

TEST_F(Torvik, NetworkModes) {
  EXPECT_EQ(CallKind("os_is_network_connected"), VALUE_BOOL);
  // The parameter is accepted up to 3 here and refused at 4. Only the kind of the answer is
  // checked, since its value depends on the network of the machine.
  EXPECT_EQ(CallKind("os_is_network_connected", {Num(3)}), VALUE_BOOL);
  EXPECT_EQ(ErrorFrom("os_is_network_connected", {Num(4)}),
            "os_is_network_connected called with unsupported attempt_connection parameter (4)\n");
  EXPECT_EQ(CallReal("device_mouse_raw_x", {Num(11)}), 0);
  // The two queries fail differently: the raw one answers 0 for device 11, while this one gives
  // undefined for device 10, so a script cannot test both the same way.
  EXPECT_EQ(CallKind("device_mouse_x_to_gui", {Num(10)}), VALUE_UNDEFINED);
  EXPECT_EQ(CallText("os_get_config"), "Default");
  EXPECT_EQ(CallText("os_get_language").size(), 2u);
}

TEST_F(Torvik, PlatformLayer) {
  EXPECT_EQ(Platform_GetOSType(), 3);
  char path[64];
  // The ".." removes b and the doubled slash counts as one, which leaves /a/c/d.txt.
  Platform_MakeFullPath("/a/b/../c//d.txt", path, sizeof path);
  EXPECT_STREQ(path, "/a/c/d.txt");
  // A size of 5 leaves room for four characters and the closing zero, so the path is cut to
  // "/abc".
  Platform_MakeFullPath("/abcdefgh", path, 5);
  EXPECT_STREQ(path, "/abc") << "cut at size - 1";
  // Only the first five characters count, so the texts match although they differ after "hello".
  EXPECT_EQ(Platform_StringCompareNoCase("HeLLo world", "hello there", 5), 0);
  EXPECT_NE(Platform_StringCompareNoCase("abc", "abd", 3), 0);
  Call("os_powersave_enable", {B(false)});
  EXPECT_FALSE(g_PowerSaveEnabled);
  // Ending with the setting on exercises both directions of the switch.
  Call("os_powersave_enable", {B(true)});
  EXPECT_TRUE(g_PowerSaveEnabled);
}

}  // namespace
