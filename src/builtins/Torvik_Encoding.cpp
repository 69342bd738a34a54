// Base64 and digests, video, the application-surface switches, input recording, the release-mode
// switch, the extension stub and the cloud built-ins of the platform unit.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/BuiltinResult.h"
#include "builtins/Torvik_Functions.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/text/Base64.h"
#include "foundation/text/MD5.h"
#include "foundation/text/SHA1.h"
#include "foundation/text/Utf8.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/system/Support.h"
#include "graphics/GuiState.h"
#include "graphics/Surface.h"
#include "io/AsyncRequest.h"
#include "io/Buffer.h"
#include "io/InputRecorder.h"
#include "io/LoadSave.h"
#include "io/LoadSaveFOpen.h"
#include "runner/Run_Main.h"
#include "runner/VideoPlayback.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

// Computes digests and Base64, shows video frames on a surface, and holds the switches for the
// application surface, input recording and release mode. The digest handlers are templates over
// one Digest object, which is fed bytes and then read once as hex. Video keeps a surface and a
// matching buffer that VideoDraw makes, resizes and frees together: the player writes a frame into
// the buffer, which is then copied to the surface. Cloud handlers check their input and hand out
// request ids without sending anything. The registration routines at the end bind the script
// names.
int64_t g_VideoSurfaceId = -1;

namespace {

using builtins::Real;

// ---- Digests ----

// A digest fed in pieces: MD5 or SHA-1.
struct Digest {
  // Decides which of the two contexts is in use; the other is never initialised, so every method
  // has to branch on it.
  bool sha1;
  MD5Context md5;
  SHA1Context sha;

  explicit Digest(bool isSha1) : sha1(isSha1) {
    if (sha1) SHA1_Reset(&sha);
    else MD5_Init(&md5);
  }
  void Feed(const void* bytes, size_t length) {
    if (sha1) SHA1_Input(&sha, bytes, length);
    else MD5_Update(&md5, bytes, length);
  }
  // Finishes the digest, so it may be called once, after the last Feed.
  std::string Hex() {
    // Sized for SHA-1: 20 bytes make 40 digits, plus the terminator. MD5 needs 33.
    char text[41];
    if (sha1) {
      SHA1_Result(&sha);
      SHA1_WriteHex(&sha, text);
    } else {
      MD5_Final(&md5);
      // Each step writes two digits and a zero, and the next step overwrites that zero; byte 10 is
      // written as "0a".
      for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", md5.digest[i]);
    }
    return text;
  }
};

// Turns a null string into an empty one, so callers can use strlen and compare without a test.
const char* TextArg(RValue* args) {
  const char* text = QZGS(args, 0);
  return text ? text : "";
}

void SetText(RValue& result, const std::string& text) { RValue_SetString(&result, text.c_str()); }

template <bool Sha1>
void DigestUtf8(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* text = TextArg(args);
  Digest d(Sha1);
  // The bytes are hashed as stored, without the terminating zero.
  d.Feed(text, strlen(text));
  SetText(result, d.Hex());
}

template <bool Sha1>
void DigestUnicode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const std::string units = Text_To16BitForm(TextArg(args));
  Digest d(Sha1);
  // The length must come from size(): the 16-bit form of "A" is the bytes 41 00, and strlen would
  // stop at that zero.
  d.Feed(units.data(), units.size());
  SetText(result, d.Hex());
}

// The file's bytes from the save area (in pieces of 2048 bytes), else from the bundle through the
// file layer; false when the name is in neither place. Names go through the save path rules, so
// no name reaches a file outside the areas the file layer admits.
bool DigestFile(const char* name, Digest* d) {
  // Once the name exists in the save area, a failure there ends the attempt; the bundle copy is
  // not tried instead.
  if (LoadSave_SaveFileExists(name)) {
    char path[1024];
    if (LoadSave_MakeSavePath(path, sizeof path, name) != 0) return false;
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    uint8_t piece[2048];
    // The size read is passed on, not the size of the array, since the last piece is usually
    // shorter.
    for (size_t n; (n = fread(piece, 1, sizeof piece, f)) > 0;) d->Feed(piece, n);
    fclose(f);
    return true;
  }
  if (!LoadSave_BundleFileExists(name)) return false;
  LoadSaveStream* stream = LoadSave_FOpen(name, "rb");
  if (!stream) return false;
  // The stream holds the whole file in its buffer, so one Feed is enough; it has to happen before
  // the close.
  d->Feed(stream->buffer->m_pData, size_t(stream->buffer->m_UsedSize));
  LoadSave_FClose(stream);
  return true;
}

template <bool Sha1>
void DigestOfFile(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Digest d(Sha1);
  // A file that cannot be found or opened gives empty text, which differs from the digest of an
  // empty file.
  SetText(result, DigestFile(TextArg(args), &d) ? d.Hex() : std::string());
}

void Base64Encode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* text = TextArg(args);
  const size_t length = strlen(text);
  // Every started group of 3 bytes takes 4 characters, plus one for the terminator: 5 bytes need 2
  // * 4 + 1 = 9.
  std::vector<char> out((length + 2) / 3 * 4 + 1);
  base64_encode(text, length, out.data(), out.size());
  RValue_SetString(&result, out.data());
}

void Base64Decode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* text = TextArg(args);
  // Every 4 characters give at most 3 bytes, plus the terminator.
  std::vector<char> out(strlen(text) / 4 * 3 + 4, 0);
  Base64_DecodeToBuffer(text, out.data(), out.size(), true);
  // The decoded bytes are returned as text, so whatever follows a zero byte is not part of the
  // result.
  RValue_SetString(&result, out.data());
}

// ---- Video ----

// The surface the video's frames are shown on (g_VideoSurfaceId) and the buffer they are written
// to, made for a size. The buffer is an ordinary table entry a script could delete, so it is
// known by its object as well as its index.
int32_t s_VideoBuffer = -1;
// Used only for comparison in VideoBuffer, since the object it points to may already be gone.
IBuffer* s_VideoBufferObject = nullptr;
// The size the surface and buffer were last made for; VideoDraw compares it with the player's size
// to decide on a rebuild.
int32_t s_VideoWidth = 1, s_VideoHeight = 1;

void SurfaceRef(RValue* v, int64_t index) {
  *v = {{.v64 = MakeReferenceHandle(0x08000004, int32_t(index))}, 0, VALUE_REF};
}

// Gives null unless the index still leads to the object made here. If a script deletes the buffer
// and its index goes to another one, the frames are not written into that other buffer.
IBuffer* VideoBuffer() {
  IBuffer* buffer = s_VideoBuffer >= 0 ? Buffer_Get(s_VideoBuffer) : nullptr;
  return buffer && buffer == s_VideoBufferObject ? buffer : nullptr;
}

// Frees the buffer only while it is still ours, but forgets it in every case.
void FreeVideoBuffer() {
  if (VideoBuffer()) Buffer_Free(s_VideoBuffer);
  s_VideoBuffer = -1;
  s_VideoBufferObject = nullptr;
}

void MakeVideoBuffer(int32_t bytes) {
  s_VideoBuffer = Buffer_Create(bytes, eBufferKind_Fixed, 1);
  // A failed creation leaves the object null, so VideoBuffer returns null and VideoDraw reports
  // -1.
  s_VideoBufferObject = s_VideoBuffer >= 0 ? Buffer_Get(s_VideoBuffer) : nullptr;
}

void FreeVideoSurface() {
  if (g_VideoSurfaceId >= 0) GR_Surface_Free(int32_t(g_VideoSurfaceId), true);
  // Resetting the id makes a second call do nothing.
  g_VideoSurfaceId = -1;
}

// Returns an array of status, surface and a further surface reference that is always -1.
void VideoResult(RValue& result, double status, int64_t surface) {
  RValue items[3];
  items[0] = {{.val = status}, 0, VALUE_REAL};
  SurfaceRef(&items[1], surface);
  SurfaceRef(&items[2], -1);
  result = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
  // Filled from the last index down, so the first write already brings the array to its full
  // length.
  for (int32_t i = 2; i >= 0; --i) Array_SetElement(&result, &items[i], nullptr, i);
}

// The id alone is not enough, because the surface may have been freed elsewhere while the id is
// still held.
bool VideoSurfaceExists() { return g_VideoSurfaceId >= 0 && GR_Surface_Exists(int32_t(g_VideoSurfaceId)); }

void VideoDraw(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // Paused: the last frame stays on the surface.
  if (VideoPlayback_GetStatus() == kVideoPaused) {
    VideoResult(result, VideoPlayback_GetError(), VideoSurfaceExists() ? g_VideoSurfaceId : -1);
    return;
  }
  const double status = VideoPlayback_GetError();
  // An error drops the surface and buffer and sets the size to -1, which no playable size equals.
  // A later draw without an error starts again from the 1 by 1 surface.
  if (status != 0) {
    FreeVideoSurface();
    FreeVideoBuffer();
    s_VideoWidth = s_VideoHeight = -1;
    VideoResult(result, status, -1);
    return;
  }
  // On the first draw, or after the surface was freed elsewhere, a 1 by 1 surface with a 4-byte
  // buffer stands in. The recorded size is reset with it, so the test below sees the real video
  // size as a change.
  if (!VideoSurfaceExists()) {
    FreeVideoBuffer();
    g_VideoSurfaceId = GR_Surface_Create(1, 1, -1, kSurfaceFormatDefault);
    MakeVideoBuffer(4);
    s_VideoWidth = s_VideoHeight = 1;
  }
  const int32_t w = VideoPlayback_GetWidth(), h = VideoPlayback_GetHeight();
  // The product is taken in 64 bits and limited so that w * h * 4 fits an int32: 1920 by 1080
  // needs 8294400 bytes. Sizes of 0 or less, or too large, keep the present surface.
  if (w > 0 && h > 0 && (w != s_VideoWidth || h != s_VideoHeight) && int64_t(w) * h <= INT32_MAX / 4) {
    s_VideoWidth = w;
    s_VideoHeight = h;
    FreeVideoSurface();
    FreeVideoBuffer();
    // The video's surface gets a depth buffer whatever surface_depth_disable says.
    const bool depth = g_SurfaceDepthBuffers;
    // The switch is global, so it is put back right after this one surface is made.
    g_SurfaceDepthBuffers = true;
    g_VideoSurfaceId = GR_Surface_Create(w, h, -1, kSurfaceFormatDefault);
    g_SurfaceDepthBuffers = depth;
    MakeVideoBuffer(w * h * 4);
  }
  // Fetched only now, because the steps above may have replaced the buffer.
  IBuffer* buffer = VideoBuffer();
  const int written = buffer ? VideoPlayback_Draw(buffer->m_pData, buffer->m_Size) : 0;
  if (written == 0) {
    VideoResult(result, -1, -1);
    return;
  }
  // Only a return of 1 copies the buffer to the surface; any other non-zero value leaves the
  // surface's content as it was and still returns it.
  if (written == 1 && VideoSurfaceExists()) buffer->SetSurface(int32_t(g_VideoSurfaceId), 0);
  VideoResult(result, status, g_VideoSurfaceId);
}

void VideoOpen(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* name = TextArg(args);
  char path[1024];
  // A bundled file is opened by its full path; any other name reaches the player unchanged.
  if (LoadSave_BundleFileExists(name) && LoadSave_MakeBundlePath(path, sizeof path, name) == 0) {
    VideoPlayback_Open(path);
  } else {
    KV_LOG("Unable to find file in bundle, passing to video open as-is\n");
    VideoPlayback_Open(name);
  }
  Real(result, 0);
}

void VideoClose(RValue& result, CInstance*, CInstance*, int, RValue*) {
  VideoPlayback_Close();
  Real(result, 0);
}
void VideoSetVolume(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  VideoPlayback_SetVolume(QZGR(args, 0));
  Real(result, 0);
}
void VideoPause(RValue& result, CInstance*, CInstance*, int, RValue*) {
  VideoPlayback_Pause();
  Real(result, 0);
}
void VideoResume(RValue& result, CInstance*, CInstance*, int, RValue*) {
  VideoPlayback_Resume();
  Real(result, 0);
}
void VideoEnableLoop(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Numbers from 0.5 up switch looping on, so 0.4 is off.
  VideoPlayback_SetLoop(QZGR(args, 0) >= 0.5 ? 1 : 0);
  Real(result, 0);
}
void VideoSeekTo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  VideoPlayback_SeekTo(QZGR(args, 0));
  Real(result, 0);
}
// Read is fixed at compile time, so each getter of the player becomes its own handler without a
// wrapper.
template <double (*Read)()>
void VideoRead(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Real(result, Read());
}

// ---- Application surface, recording, release mode ----

void AppSurfaceEnable(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // Tests the old state, so it must come before the assignment. Each call made while the surface
  // is on records the window size, even one that leaves it on.
  if (g_AppSurface.enabled) {
    g_AppSurface.previousWidth = g_Window.width;
    g_AppSurface.previousHeight = g_Window.height;
  }
  g_AppSurface.enabled = QZGR(args, 0) > 0.5;
}
void AppSurfaceIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Real(result, g_AppSurface.enabled ? 1 : 0);
}
void AppSurfaceDrawEnable(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // Here 0.5 itself still means off; only larger numbers switch drawing on.
  g_AppSurface.autoDraw = QZGR(args, 0) > 0.5;
}
void AppSurfaceIsDrawEnabled(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Real(result, g_AppSurface.autoDraw ? 1 : 0);
}
void ApplicationGetPosition(RValue& result, CInstance*, CInstance*, int, RValue*) {
  float rect[4];
  GR_Window_GetAppSurfaceRect(rect);
  result = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
  for (int32_t i = 3; i >= 0; --i) {
    RValue v = {{.val = rect[i]}, 0, VALUE_REAL};
    Array_SetElement(&result, &v, nullptr, i);
  }
}

void ReleaseMode(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const double flag = QZGR(args, 0);
  if (g_RefStamp.wallpaperMode) return;
  // The sense is reversed: an argument of 0 turns release mode on and 1 turns it off. In wallpaper
  // mode the call has no effect.
  SetReleaseMode(flag < 0.5);
}

void DebugInputRecord(RValue&, CInstance*, CInstance*, int, RValue* args) { InputRecorder_StartRecording(QZGI32(args, 0)); }
void DebugInputSave(RValue&, CInstance*, CInstance*, int, RValue* args) { InputRecorder_SaveRecording(TextArg(args)); }
void DebugInputPlayback(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // The recording has to be loaded before playback starts.
  InputRecorder_LoadPlayback(TextArg(args));
  InputRecorder_StartPlayback();
}

void ExtensionStubString(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetString(&result, ""); }

// ---- Cloud: no platform service, so requests go nowhere and no answer ever comes ----

bool CloudArgumentsOk(int argc, RValue* args) {
  if (argc != 2) {
    RaiseError("Illegal argument count");
    return false;
  }
  if (RValue_Kind(&args[0]) != VALUE_STRING && RValue_Kind(&args[1]) != VALUE_STRING) {
    RaiseError("Illegal argument type");
    return false;
  }
  return true;
}

// Does nothing with its arguments and keeps no pointer to them, so callers can free their data
// straight after the call.
void Platform_CloudSave(const char*, const char*) {}
void Platform_CloudSynchronise() {}

void CloudFileSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // Set first so that every early return leaves 0; a request id replaces it only once the file has
  // been read.
  Real(result, 0);
  if (!CloudArgumentsOk(argc, args)) return;
  const char* name = TextArg(args);
  int64_t length = 0;
  uint8_t* data = nullptr;
  char path[1024] = "";
  if (LoadSave_SaveFileExists(name)) {
    if (LoadSave_MakeSavePath(path, sizeof path, name) == 0) data = LoadSave_ReadSaveFile(name, &length);
  } else if (LoadSave_BundleFileExists(name)) {
    if (LoadSave_MakeBundlePath(path, sizeof path, name) == 0) data = LoadSave_ReadBundleFile(name, &length);
  }
  if (!data) {
    // The path is still empty if neither area has the file, and the message then shows the name as
    // given.
    KV_LOG("ERROR!!! :: Failed to open file: %s\n", *path ? path : name);
    return;
  }
  Platform_CloudSave(reinterpret_cast<const char*>(data), QZGS(args, 1));
  FreeBlock(data);
  Real(result, HttpRequest_NextId());
}

void CloudStringSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, 0);
  if (!CloudArgumentsOk(argc, args)) return;
  Platform_CloudSave(QZGS(args, 0), QZGS(args, 1));
  Real(result, HttpRequest_NextId());
}

void CloudSynchronise(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Platform_CloudSynchronise();
  Real(result, HttpRequest_NextId());
}

}  // namespace

// Writes each character as 16-bit units, low byte first and with no terminator: U+20AC becomes AC
// 20.
std::string Text_To16BitForm(const char* text) {
  std::string units;
  auto put = [&units](uint32_t unit) {
    units.push_back(char(unit & 0xFF));
    units.push_back(char((unit >> 8) & 0xFF));
  };
  for (const char* p = text; *p;) {
    // The decoder moves p forward itself, which is why the loop has no step of its own.
    const uint32_t c = UTF8_DecodeChar(&p);
    if (c < 0x10000) {
      put(c);
    } else {
      // Larger characters are split into their low and high 16 bits, not into UTF-16 surrogates:
      // U+1F600 becomes 00 F6 01 00. The unicode digests depend on this form.
      put(c & 0xFFFF);
      put(c >> 16);
    }
  }
  return units;
}

void RegisterFunctions_Cloud() {
  Function_Add("cloud_file_save", CloudFileSave, 2);
  Function_Add("cloud_string_save", CloudStringSave, 2);
  Function_Add("cloud_synchronise", CloudSynchronise, 0);
}

void RegisterFunctions_Digests() {
  Function_Add("base64_encode", Base64Encode, 1);
  Function_Add("base64_decode", Base64Decode, 1);
  // The template argument selects the algorithm: false is MD5 and true is SHA-1.
  Function_Add("md5_string_unicode", DigestUnicode<false>, 1);
  Function_Add("md5_string_utf8", DigestUtf8<false>, 1);
  Function_Add("md5_file", DigestOfFile<false>, 1);
  Function_Add("sha1_string_unicode", DigestUnicode<true>, 1);
  Function_Add("sha1_string_utf8", DigestUtf8<true>, 1);
  Function_Add("sha1_file", DigestOfFile<true>, 1);
}

void RegisterFunctions_AppSurface() {
  Function_Add("kvl_release_mode", ReleaseMode, 1);
  Function_Add("application_surface_draw_enable", AppSurfaceDrawEnable, 1);
  Function_Add("application_surface_is_draw_enabled", AppSurfaceIsDrawEnabled, 0);
  Function_Add("application_get_position", ApplicationGetPosition, 0);
  Function_Add("application_surface_enable", AppSurfaceEnable, 1);
  Function_Add("application_surface_is_enabled", AppSurfaceIsEnabled, 0);
}

void RegisterFunctions_ExtensionStubString() { Function_Add("extension_stubfunc_string", ExtensionStubString, 0); }

void RegisterFunctions_DebugInput() {
  Function_Add("debug_input_record", DebugInputRecord, 1);
  Function_Add("debug_input_save", DebugInputSave, 1);
  Function_Add("debug_input_playback", DebugInputPlayback, 1);
}

void RegisterFunctions_Video() {
  Function_Add("video_open", VideoOpen, 1);
  Function_Add("video_close", VideoClose, 0);
  Function_Add("video_draw", VideoDraw, 0);
  Function_Add("video_set_volume", VideoSetVolume, 1);
  Function_Add("video_pause", VideoPause, 0);
  Function_Add("video_resume", VideoResume, 0);
  Function_Add("video_enable_loop", VideoEnableLoop, 1);
  Function_Add("video_seek_to", VideoSeekTo, 1);
  Function_Add("video_get_duration", VideoRead<VideoPlayback_GetDuration>, 0);
  Function_Add("video_get_position", VideoRead<VideoPlayback_GetPosition>, 0);
  Function_Add("video_get_status", VideoRead<VideoPlayback_GetStatus>, 0);
  Function_Add("video_get_format", VideoRead<VideoPlayback_GetFormat>, 0);
  Function_Add("video_is_looping", VideoRead<VideoPlayback_IsLooping>, 0);
  Function_Add("video_get_volume", VideoRead<VideoPlayback_GetVolume>, 0);
}
