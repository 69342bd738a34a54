/*
 * Implements the script functions for binary and text file handles, file and folder operations,
 * mask searches, file-name parts, parameters and environment variables. A handle is an index into
 * one of two fixed tables, and the opening functions resolve a script's name to a full path, get a
 * stream for it and only then mark the slot as taken. Reads prefer the save-area copy over the
 * bundle's, while text writes and copies go to the save area. One search exists at a time, shared
 * by the three find functions. Registration starts by closing whatever is still open.
 */
#include "io/FileHandles.h"

#include <glob.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Directory.h"
#include "foundation/system/ErrorHook.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"
#include "io/LoadSaveFOpen.h"
#include "runner/Run_Command.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"

namespace {

constexpr size_t kPathSize = 4096;

// The slot owns path, a heap copy that file_bin_rewrite opens again. The mode is 0 for reading, 1
// for writing and 2 for both.
struct BinaryFile {
  char* path;
  int32_t mode;
  LoadSaveStream* stream;
};
BinaryFile g_Binary[kFileHandles];
// Kept apart from the stream pointer because a slot can be in use with a null stream, when
// file_bin_rewrite fails to open its file again. The functions therefore test the stream as well
// as this flag.
uint8_t g_BinaryInUse[kFileHandles];

// Free is zero, so the zero-initialised state table starts with every slot free.
enum TextState : int32_t { kTextFree = 0, kTextReading = 1, kTextWriting = 2 };
struct TextFile {
  char* path;
  LoadSaveStream* stream;
};
TextFile g_Text[kFileHandles];
int32_t g_TextState[kFileHandles];

// The index is that of the name last returned, and it equals names.size() once the script has read
// past the last match.
struct FileSearch {
  bool active = false;
  size_t index = 0;
  std::vector<std::string> names;
};
FileSearch g_Search;

void Real(RValue& result, double d) { result = {{.val = d}, 0, VALUE_REAL}; }
void Text(RValue& result, const char* text) { RValue_SetString(&result, text ? text : ""); }
void Text(RValue& result, const std::string& text) { RValue_SetString(&result, text.c_str()); }

// The old copy is freed before the new one is made, so path must not point into the text the slot
// already holds.
void SetPath(char** slot, const char* path) {
  KV_FREE(*slot);
  *slot = String_Duplicate(path);
}

// The path a read-or-write open uses: the save-area copy when there is one, else the bundle's,
// else the save-area path (a new file). Empty when the name resolves nowhere.
std::string OpenPath(const char* name, bool* inSave = nullptr, bool* inBundle = nullptr) {
  char save[kPathSize], bundle[kPathSize];
  const bool hasSave = LoadSave_MakeSavePath(save, sizeof save, name) == 0;
  const bool saveExists = LoadSave_SaveFileExists(name);
  // The bundle is asked only when there is no save-area copy, so inSave and inBundle are never
  // both true. Both false means that the returned path, if not empty, is for a file yet to be
  // created.
  const bool bundleExists = !saveExists && LoadSave_BundleFileExists(name) &&
                            LoadSave_MakeBundlePath(bundle, sizeof bundle, name) == 0;
  if (inSave) *inSave = saveExists;
  if (inBundle) *inBundle = bundleExists;
  if (saveExists && LoadSave_MakeSaveReadPath(save, sizeof save, name) == 0) return save;
  if (bundleExists) return bundle;
  return hasSave ? save : "";
}

std::string SavePath(const char* name) {
  char save[kPathSize];
  return LoadSave_MakeSavePath(save, sizeof save, name) == 0 ? save : "";
}

// A stream over the file at a full path already found in the save area or the bundle: read from
// that path alone (the file layer's open would look in the bundle first and note its miss on the
// console). Text mode skips a UTF-8 byte-order mark; writing modes write back on close. Other
// opens go through the file layer.
LoadSaveStream* OpenFound(const std::string& path, const char* mode) {
  const bool text = strchr(mode, 't'), writing = strchr(mode, 'w') || strchr(mode, '+') || strchr(mode, 'a');
  // Appending, and writing without an 'r' in the mode, go to the file layer, as does a path that
  // reports an open error. So "rb", "rt" and "rw" are read here in full, while "wb" is not.
  if (LoadSave_OpenError(path.c_str()) != 0 || strchr(mode, 'a') || (writing && !strchr(mode, 'r')))
    return LoadSave_FOpen(path.c_str(), mode);
  int64_t length = 0;
  uint8_t* file = ReadWholeFile(path.c_str(), &length);
  // Buffer sizes and positions are int32_t, so a file too close to that limit is refused instead
  // of having its length cut by the casts below.
  if (!file || length > INT32_MAX - 512) {
    KV_FREE(file);
    return nullptr;
  }
  auto* buffer = new IBuffer(file, int32_t(length), eBufferKind_Grow, 1, true);
  // The used size is what the text readers below take as the end of the file, so it has to match
  // the bytes read.
  buffer->m_UsedSize = int32_t(length);
  // Only the position moves; the three mark bytes stay in the buffer. A five-byte file made of the
  // mark and "hi" starts at position 3 and reads as "hi".
  if (text && length >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF) buffer->m_Position = 3;
  auto* stream = new LoadSaveStream{buffer, nullptr, 0};
  // Of the modes passed in by this code, only "rw" gets here with writing set. The buffer already
  // holds the old contents, so bytes the script doesn't touch survive the write on close.
  if (writing) {
    stream->fileName = String_Duplicate(path.c_str());
    stream->writeBack = 1;
  }
  return stream;
}

// Callers pass one table and null for the other. The slot is found but not reserved: it is marked
// as taken only after the open succeeds, so a failed open has nothing to undo. Slot 0 is skipped,
// which means 0 is never a valid handle.
int32_t FreeSlot(const uint8_t* inUse, const int32_t* state) {
  for (int32_t i = 1; i < kFileHandles; ++i)
    if (inUse ? !inUse[i] : state[i] == kTextFree) return i;
  Foundation_RaiseError("Cannot open another file (maximum exceeded).");
  return -1;
}

// ---- Binary files ----

BinaryFile* OpenBinary(RValue* args) {
  const int32_t h = QZGI32(args, 0);
  // The range test must come first, as it guards the table index. A record returned from here may
  // still have a null stream.
  if (h < 1 || h >= kFileHandles || !g_BinaryInUse[h]) {
    Foundation_RaiseError("File is not opened.");
    return nullptr;
  }
  return &g_Binary[h];
}

// The slot is emptied whatever the close reports, so the handle is gone even when the result is
// false. A slot without a stream also gives false.
bool CloseBinary(int32_t h) {
  const bool written = g_Binary[h].stream && LoadSave_FClose(g_Binary[h].stream);
  g_Binary[h].stream = nullptr;
  KV_FREE(g_Binary[h].path);
  g_Binary[h].path = nullptr;
  g_BinaryInUse[h] = 0;
  return written;
}

void F_FileBinOpen(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Set first so that each early return below reports failure as -1.
  Real(result, -1);
  const char* name = QZGS(args, 0);
  const int32_t mode = QZGI32(args, 1);
  const int32_t h = FreeSlot(g_BinaryInUse, nullptr);
  if (h < 0) return;
  const std::string path = OpenPath(name);
  // Folders are created only for the writing modes, so opening a file for reading leaves the disk
  // as it was.
  if (mode != 0 && !path.empty()) File_EnsureDirectory(path.c_str());
  LoadSaveStream* stream = path.empty() ? nullptr : OpenFound(path, mode == 0 ? "rb" : mode == 1 ? "wb" : "rw");
  if (!stream) return KV_LOG("Error opening binary file %s\n", name ? name : "");
  SetPath(&g_Binary[h].path, path.c_str());
  g_Binary[h].mode = mode;
  g_Binary[h].stream = stream;
  g_BinaryInUse[h] = 1;
  Real(result, h);
}

void F_FileBinRewrite(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const int32_t h = QZGI32(args, 0);
  if (h < 1 || h >= kFileHandles || !g_BinaryInUse[h]) return Foundation_RaiseError("Trying to rewrite unopened file.");
  BinaryFile& f = g_Binary[h];
  // The old stream has to be closed before the file is opened again: a stream that writes back on
  // close would otherwise put the old contents over the emptied file.
  if (f.stream) LoadSave_FClose(f.stream);
  f.stream = LoadSave_FOpen(f.path, "wb+");
  // From here on the handle counts as write-only, so file_bin_read_byte raises its error even if
  // the file was first opened for both.
  f.mode = 1;
}

void F_FileBinClose(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const int32_t h = QZGI32(args, 0);
  if (h < 1 || h >= kFileHandles || !g_BinaryInUse[h]) return Foundation_RaiseError("Trying to close unopened file.");
  // The script gets 1 only when there was a stream and closing it succeeded.
  Real(result, CloseBinary(h) ? 1 : 0);
}

void F_FileBinSeek(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // The last argument 0 counts the offset from the start of the file, as SEEK_SET does.
  if (BinaryFile* f = OpenBinary(args); f && f->stream) LoadSave_FSeek(f->stream, QZGI64(args, 1), 0);
}

void F_FileBinSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  BinaryFile* f = OpenBinary(args);
  if (!f || !f->stream) return;
  // The size is the position that a seek to the end returns, after which the old position is
  // restored. At byte 10 of a 100-byte file, this notes 10, gets 100 from the seek and goes back
  // to 10, so asking for the size doesn't disturb reading.
  const int64_t at = LoadSave_FTell(f->stream);
  Real(result, double(LoadSave_FSeek(f->stream, 0, 2)));
  LoadSave_FSeek(f->stream, at, 0);
}

void F_FileBinPosition(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  if (BinaryFile* f = OpenBinary(args); f && f->stream) Real(result, double(LoadSave_FTell(f->stream)));
}

void F_FileBinReadByte(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  BinaryFile* f = OpenBinary(args);
  if (!f) return;
  uint8_t byte = 0;
  // Reading at the end of the file raises the same error as a handle opened for writing, so
  // scripts have to compare position with size to stop in time.
  if ((f->mode != 0 && f->mode != 2) || !f->stream || LoadSave_FRead(&byte, 1, 1, f->stream) != 1)
    return Foundation_RaiseError("Error reading byte.");
  Real(result, byte);
}

void F_FileBinWriteByte(RValue&, CInstance*, CInstance*, int, RValue* args) {
  BinaryFile* f = OpenBinary(args);
  // Unlike a read, a write in the wrong mode is dropped without an error; only a handle that isn't
  // open raises one, inside OpenBinary.
  if (!f || !f->stream || (f->mode != 1 && f->mode != 2)) return;
  // The value wraps to eight bits: 256 is written as 0 and -1 as 255.
  const uint8_t byte = uint8_t(QZGI32(args, 1));
  LoadSave_FWrite(&byte, 1, 1, f->stream);
}

// ---- Text files ----

LoadSaveStream* TextStream(RValue* args, int32_t state) {
  const int32_t h = QZGI32(args, 0);
  // The state must match exactly, so a handle open for writing can't be read from, nor the other
  // way round. The state asked for also picks the error text.
  if (h < 1 || h >= kFileHandles || g_TextState[h] != state || !g_Text[h].stream) {
    Foundation_RaiseError(state == kTextReading ? "File is not opened for reading." : "File not opened for writing.");
    return nullptr;
  }
  return g_Text[h].stream;
}

// The last step of each text open, called with a stream in hand: it turns the free slot into a
// live handle and returns its number to the script.
void TakeText(RValue& result, int32_t h, const char* path, LoadSaveStream* stream, int32_t state) {
  SetPath(&g_Text[h].path, path);
  g_Text[h].stream = stream;
  g_TextState[h] = state;
  Real(result, h);
}

// Works as CloseBinary does: the slot becomes free even when closing the stream fails, and the
// result tells the two apart.
bool CloseText(int32_t h) {
  const bool written = g_Text[h].stream && LoadSave_FClose(g_Text[h].stream);
  g_Text[h].stream = nullptr;
  KV_FREE(g_Text[h].path);
  g_Text[h].path = nullptr;
  g_TextState[h] = kTextFree;
  return written;
}

void F_FileTextOpenFromString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  if (RValue_Kind(&args[0]) != VALUE_STRING) return KV_LOG("ERROR!!! :: wrong type for filename\n");
  const int32_t h = FreeSlot(nullptr, g_TextState);
  if (h < 0) return;
  const char* text = RValue_GetString(&args[0]);
  auto* buffer = new IBuffer();
  if (text && *text) buffer->WriteBytes(text, 1, int64_t(strlen(text)));
  // Rewound so that reading starts at the first character and not after the text just written.
  buffer->m_Position = 0;
  // With no file name and the write-back flag at 0, this stream is tied to no file on disk. The
  // path is only a label.
  TakeText(result, h, "FileFromString", new LoadSaveStream{buffer, nullptr, 0}, kTextReading);
}

void F_FileTextOpenRead(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  const char* name = QZGS(args, 0);
  const int32_t h = FreeSlot(nullptr, g_TextState);
  if (h < 0) return;
  bool inSave = false, inBundle = false;
  const std::string path = OpenPath(name, &inSave, &inBundle);
  // OpenPath also returns a path for a file that doesn't exist yet, so the two flags, not the
  // path, tell whether there is something to read.
  LoadSaveStream* stream = inSave || inBundle ? OpenFound(path, "rt") : nullptr;
  if (!stream) return KV_LOG("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
  TakeText(result, h, path.c_str(), stream, kTextReading);
}

void OpenTextForWriting(RValue& result, RValue* args, bool append) {
  Real(result, -1);
  const char* name = QZGS(args, 0);
  const int32_t h = FreeSlot(nullptr, g_TextState);
  if (h < 0) return;
  // Writing always targets the save area, even for a name that exists only in the bundle; the
  // bundle's file is left alone.
  const std::string path = SavePath(name);
  if (path.empty()) return KV_LOG("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
  File_EnsureDirectory(path.c_str());
  // Appending to a file that so far exists only in the bundle first copies it to the save area, so
  // the new text follows the shipped text. Once a save-area copy exists this is skipped, since
  // copying again would lose what was appended earlier.
  if (append && !LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name)) {
    int64_t length = 0;
    if (uint8_t* bundled = LoadSave_ReadBundleFile(name, &length)) {
      LoadSave_WriteFile(path.c_str(), bundled, length);
      KV_FREE(bundled);
    }
  }
  LoadSaveStream* stream = LoadSave_FOpen(path.c_str(), append ? "a+" : "w");
  if (!stream) return KV_LOG("ERROR!!! :: Failed to open file: %s\n", path.c_str());
  TakeText(result, h, path.c_str(), stream, kTextWriting);
}

void F_FileTextOpenWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) { OpenTextForWriting(result, args, false); }
void F_FileTextOpenAppend(RValue& result, CInstance*, CInstance*, int, RValue* args) { OpenTextForWriting(result, args, true); }

void F_FileTextClose(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const int32_t h = QZGI32(args, 0);
  if (h < 1 || h >= kFileHandles) return Foundation_RaiseError("Trying to close text file that has not been opened.");
  // A slot in range that is already free gives 0 without an error, so closing a text handle twice
  // is allowed; file_bin_close raises an error in that case.
  if (g_TextState[h] != kTextFree) Real(result, CloseText(h) ? 1 : 0);
}

void F_FileTextEof(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  if (LoadSaveStream* s = TextStream(args, kTextReading)) Real(result, LoadSave_FEof(s) ? 1 : 0);
}

void F_FileTextEoln(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  if (LoadSaveStream* s = TextStream(args, kTextReading)) Real(result, LoadSave_AtEndOfLine(s) ? 1 : 0);
}

// One string shared by the text readers so that its memory is reused from call to call. Its
// contents last only until the next read, so callers pass it to Text at once.
std::string& Scratch() {
  static std::string text;
  return text;
}

void F_FileTextReadString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Text(result, "");
  if (LoadSaveStream* s = TextStream(args, kTextReading)) {
    FileText_ReadString(s, &Scratch());
    Text(result, Scratch());
  }
}

void F_FileTextReadln(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Text(result, "");
  if (LoadSaveStream* s = TextStream(args, kTextReading)) {
    FileText_ReadLine(s, &Scratch());
    Text(result, Scratch());
  }
}

void F_FileTextReadReal(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  if (LoadSaveStream* s = TextStream(args, kTextReading)) Real(result, LoadSave_ReadReal(s));
}

void F_FileTextWriteString(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (LoadSaveStream* s = TextStream(args, kTextWriting)) LoadSave_FPuts(s, QZGS(args, 1));
}

void F_FileTextWriteReal(RValue&, CInstance*, CInstance*, int, RValue* args) {
  LoadSaveStream* s = TextStream(args, kTextWriting);
  if (!s) return;
  char text[64];
  // %g keeps six significant digits, so 3.14159265 is written as "3.14159 " and 1000000 as "1e+06
  // ". The trailing space keeps numbers written one after another apart.
  snprintf(text, sizeof text, "%g ", QZGR(args, 1));
  LoadSave_FPuts(s, text);
}

void F_FileTextWriteln(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // Both bytes matter to the readers below: FileText_ReadString stops at the carriage return and
  // FileText_ReadLine reads on through the line feed.
  if (LoadSaveStream* s = TextStream(args, kTextWriting)) LoadSave_FWrite("\r\n", 1, 2, s);
}

// ---- Files and folders ----

void F_FileExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* name = QZGS(args, 0);
  Real(result, LoadSave_BundleFileExists(name) || LoadSave_SaveFileExists(name) ? 1 : 0);
}

void F_FileDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, LoadSave_DeleteSaveFile(QZGS(args, 0)) ? 1 : 0);
}

void F_FileRename(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const char* from = QZGS(args, 0);
  // Only save-area files can be renamed; a name found only in the bundle gives 0.
  if (!LoadSave_SaveFileExists(from)) return;
  const char* to = QZGS(args, 1);
  // The names themselves: a link is renamed as a link, and no link on the way may lead out.
  char oldPath[kPathSize], newPath[kPathSize];
  if (LoadSave_MakeSaveNamePath(oldPath, sizeof oldPath, from) != 0 ||
      LoadSave_MakeSaveNamePath(newPath, sizeof newPath, to) != 0)
    return;
  Real(result, rename(oldPath, newPath) == 0 ? 1 : 0);
}

// The copy's bytes: streamed from the open source file, else the bundle file read whole. Which
// side failed is kept for the message.
struct CopySource {
  FILE* in = nullptr;
  const uint8_t* whole = nullptr;
  int64_t length = 0;
  bool started = false, readFailed = false;
};

bool WriteCopy(int fd, void* user) {
  auto* c = static_cast<CopySource*>(user);
  // Reaching this function means the destination could be opened, which is how F_FileCopy tells a
  // failed open from a failed write.
  c->started = true;
  if (!c->in) return LoadSave_WriteAll(fd, c->whole, c->length);
  uint8_t chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, c->in)) > 0;)
    if (!LoadSave_WriteAll(fd, chunk, int64_t(n))) return false;
  // fread returns 0 both at the end of the file and on an error. Without this test a source that
  // fails halfway would count as a complete copy and replace the destination with a shortened
  // file.
  if (ferror(c->in)) return c->readFailed = true, errno = EIO, false;
  return true;
}

// The destination is written under a temporary name beside it and renamed over it once whole, so
// a copy that fails (a full disk) leaves what was there before.
void F_FileCopy(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  const char* from = QZGS(args, 0);
  const char* to = QZGS(args, 1);
  bool inSave = false, inBundle = false;
  const std::string source = OpenPath(from, &inSave, &inBundle);
  if (!inSave && !inBundle) return KV_LOG("Unable to open source file %s\n", from ? from : "");
  const std::string destination = SavePath(to);
  if (destination.empty()) return KV_LOG("Unable to open destination file %s\n", to ? to : "");
  File_EnsureDirectory(destination.c_str());
  CopySource copy;
  copy.in = fopen(source.c_str(), "rb");
  uint8_t* whole = nullptr;
  // When the resolved path can't be opened directly, the file is read through the bundle reader
  // instead. WriteCopy then finds a null in and writes the whole block.
  if (!copy.in) {
    whole = LoadSave_ReadBundleFile(from, &copy.length);
    if (!whole) return KV_LOG("Unable to open source file %s\n", from ? from : "");
    copy.whole = whole;
  }
  const bool ok = LoadSave_WriteReplacingWith(destination.c_str(), WriteCopy, &copy);
  if (copy.in) fclose(copy.in);
  KV_FREE(whole);
  if (ok) return Real(result, 0);
  // The flags are tested in the order the copy proceeds: never started means the destination
  // didn't open, then comes a source that failed while being read, and what remains is a failed
  // write.
  if (!copy.started) KV_LOG("Unable to open destination file %s\n", to ? to : "");
  else if (copy.readFailed) KV_LOG("Unable to read source file %s\n", from ? from : "");
  else KV_LOG("Unable to write destination file %s\n", to ? to : "");
}

void F_DirectoryExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* name = QZGS(args, 0);
  char path[kPathSize];
  bool exists = LoadSave_MakeSaveReadPath(path, sizeof path, name) == 0 && Platform_DirectoryExists(path);
  // The bundle is tried only when the save area has no such folder, and the same path buffer is
  // reused for it.
  if (!exists) exists = LoadSave_MakeBundlePath(path, sizeof path, name) == 0 && Platform_DirectoryExists(path);
  Real(result, exists ? 1 : 0);
}

void F_DirectoryCreate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const std::string path = SavePath(QZGS(args, 0));
  Real(result, !path.empty() && CreateDirectoryRecursive(path.c_str()) ? 1 : 0);
}

void F_DirectoryDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) { SavePath(QZGS(args, 0)); }
void F_FileAttributes(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, 0); }

// ---- File searches ----

// A name as the platform's decomposed form gives it, in composed UTF-8 where the C library can
// convert it; unchanged otherwise.
std::string Composed(const char* name) {
  // Opened once and kept for later calls. Where the library doesn't know the conversion, the
  // static holds the failure value and each name comes back unchanged.
  static iconv_t converter = iconv_open("UTF-8", "UTF-8-MAC");
  if (converter == iconv_t(-1)) return name;
  size_t inLeft = strlen(name);
  // Room for three times the input plus 3 bytes, up to 8192. A name whose converted form doesn't
  // fit makes iconv fail, and the original is returned.
  std::string out(std::min<size_t>(inLeft * 3 + 3, 8192), '\0');
  char* in = const_cast<char*>(name);
  char* to = out.data();
  size_t outLeft = out.size();
  // Resets the shared converter, so that nothing left from an earlier name, such as one that
  // failed halfway, affects this one.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in, &inLeft, &to, &outLeft) == size_t(-1)) return name;
  // Trims the unused tail: a 10-byte name gets 33 bytes of room, and if 23 are left over the
  // result is 10 bytes long.
  out.resize(out.size() - outLeft);
  return out;
}

void AddMatches(const char* pattern) {
  glob_t found = {};
  if (glob(pattern, 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      const char* path = found.gl_pathv[i];
      const char* slash = strrchr(path, '/');
      const std::string name = Composed(slash ? slash + 1 : path);
      if (name == "." || name == "..") continue;
      // The same name may match in both the save area and the bundle, and the script should see it
      // once. The list keeps the order in which names were found.
      if (std::find(g_Search.names.begin(), g_Search.names.end(), name) == g_Search.names.end())
        g_Search.names.push_back(name);
    }
  }
  globfree(&found);
}

void EndSearch() {
  g_Search.active = false;
  g_Search.index = 0;
  g_Search.names.clear();
}

void F_FileFindFirst(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  EndSearch();
  const char* mask = QZGS(args, 0);
  QZGI32(args, 1);
  char path[kPathSize];
  // The save area is searched first, so its names come before those found only in the bundle.
  if (LoadSave_MakeSavePath(path, sizeof path, mask) == 0) AddMatches(path);
  if (LoadSave_MakeBundlePath(path, sizeof path, mask) == 0) AddMatches(path);
  g_Search.active = !g_Search.names.empty();
  Text(result, g_Search.active ? g_Search.names[0].c_str() : "");
}

void F_FileFindNext(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // With three matches, file_find_first returns name 0 and the next two calls return names 1 and
  // 2. The call after that sets the index to 3, and from then on the result is "" until a new
  // search starts.
  if (g_Search.active && g_Search.index + 1 < g_Search.names.size()) return Text(result, g_Search.names[++g_Search.index]);
  if (g_Search.active) g_Search.index = g_Search.names.size();
  Text(result, "");
}

void F_FileFindClose(RValue&, CInstance*, CInstance*, int, RValue*) { EndSearch(); }

// ---- File names ----

// Where the directory part of a path ends (after its last separator), or 0.
size_t DirectoryLength(const char* path) {
  // Both kinds of slash count as separators. "maps/a.txt" gives 5, so the name starts at offset 5,
  // and "a.txt" gives 0.
  size_t end = 0;
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == '/' || path[i] == '\\') end = i + 1;
  return end;
}

// The directory part including its separator; for a bare name the folder of its save-area or
// bundle file, or "" when it is in neither.
std::string DirectoryOf(const char* path) {
  const size_t length = DirectoryLength(path);
  if (length > 0) return std::string(path, length);
  if (!*path) return "";
  bool inSave = false, inBundle = false;
  const std::string full = OpenPath(path, &inSave, &inBundle);
  if (!inSave && !inBundle) return "";
  std::string dir = full.substr(0, DirectoryLength(full.c_str()));
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

void F_FilenameName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* path = QZGS(args, 0);
  if (!path) return Text(result, "");
  Text(result, path + DirectoryLength(path));
}

void F_FilenamePath(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* path = QZGS(args, 0);
  if (!path) return Foundation_RaiseError("null string passed to filename_path");
  Text(result, DirectoryOf(path));
}

void F_FilenameDir(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* path = QZGS(args, 0);
  if (!path) return Foundation_RaiseError("null string passed to filename_dir");
  std::string dir = DirectoryOf(path);
  // The size test keeps a lone root separator: "/a.txt" gives "/", while "maps/a.txt" gives
  // "maps".
  if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  Text(result, dir);
}

void F_FilenameDrive(RValue& result, CInstance*, CInstance*, int, RValue* args) { Text(result, QZGS(args, 0)); }

void F_FilenameExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* path = QZGS(args, 0);
  // The last dot counts and is part of the result: "a.tar.gz" gives ".gz", and a name without a
  // dot gives "".
  const char* dot = path ? strrchr(path, '.') : nullptr;
  Text(result, dot ? dot : "");
}

void F_FilenameChangeExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* path = QZGS(args, 0);
  const char* ext = QZGS(args, 1);
  std::string out = path ? path : "";
  const std::string extension = ext ? ext : "";
  // "a.txt" with ".png" becomes "a.png", and with an empty extension it becomes "a". A name
  // without a dot gets one added if the extension lacks it, so "a" with "png" also becomes
  // "a.png".
  const size_t dot = out.rfind('.');
  if (dot != std::string::npos) {
    out.resize(dot);
  } else if (!extension.empty() && extension[0] != '.') {
    out += '.';
  }
  Text(result, out + extension);
}

// ---- Parameters and environment ----

void F_ParameterCount(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, Runner_GetParameterCount()); }
void F_ParameterString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Text(result, Runner_GetParameter(QZGI32(args, 0)));
}
void F_EnvironmentGetVariable(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* name = QZGS(args, 0);
  // getenv returns null for a variable that isn't set, which Text turns into an empty string.
  Text(result, name ? getenv(name) : nullptr);
}

}  // namespace

void FileText_ReadString(LoadSaveStream* stream, std::string* out) {
  out->clear();
  IBuffer* b = stream->buffer;
  const int32_t end = b->m_UsedSize;
  int32_t at = b->m_Position;
  if (at >= end) {
    b->m_Position = end;
    return;
  }
  const uint8_t* data = b->m_pData;
  const uint8_t* from = data + at;
  size_t n = size_t(end - at);
  // The line end is left for file_text_readln; byte 255 reads as the end marker and is dropped.
  const void* cr = memchr(from, '\r', n);
  // The line feed is looked for only in front of the carriage return, so stop is whichever comes
  // first. For "ab\r\ncd" there is none before offset 2, so "ab" is returned and the position
  // rests on the carriage return; FileText_ReadLine then takes "\r\n" and the next read gives
  // "cd".
  const void* lf = memchr(from, '\n', cr ? size_t(static_cast<const uint8_t*>(cr) - from) : n);
  const uint8_t* stop = static_cast<const uint8_t*>(lf ? lf : cr);
  if (stop) n = size_t(stop - from);
  out->assign(reinterpret_cast<const char*>(from), n);
  if (memchr(out->data(), 0xFF, n)) out->erase(std::remove(out->begin(), out->end(), char(0xFF)), out->end());
  // Advances by the bytes consumed, not by the length of the result, which is shorter when bytes
  // of 255 were dropped.
  b->m_Position = at + int32_t(n);
}

void FileText_ReadLine(LoadSaveStream* stream, std::string* out) {
  out->clear();
  IBuffer* b = stream->buffer;
  const int32_t end = b->m_UsedSize;
  const int32_t at = b->m_Position;
  if (at >= end) return;
  const uint8_t* from = b->m_pData + at;
  const auto* lf = static_cast<const uint8_t*>(memchr(from, '\n', size_t(end - at)));
  // The line feed is included in the result, as is a carriage return before it. A last line
  // without a line feed runs to the end of the buffer.
  const size_t n = lf ? size_t(lf - from) + 1 : size_t(end - at);
  out->assign(reinterpret_cast<const char*>(from), n);
  b->m_Position = at + int32_t(n);
}

void RegisterFunctions_FileHandles() {
  // Closes what an earlier registration may have left open, so scripts start with every handle
  // free and no search active. The number in each entry below is the argument count and has to
  // cover the highest args index its function reads.
  FileHandles_CloseAll();
  Function_Add("file_bin_open", F_FileBinOpen, 2);
  Function_Add("file_bin_rewrite", F_FileBinRewrite, 1);
  Function_Add("file_bin_close", F_FileBinClose, 1);
  Function_Add("file_bin_position", F_FileBinPosition, 1);
  Function_Add("file_bin_size", F_FileBinSize, 1);
  Function_Add("file_bin_seek", F_FileBinSeek, 2);
  Function_Add("file_bin_read_byte", F_FileBinReadByte, 1);
  Function_Add("file_bin_write_byte", F_FileBinWriteByte, 2);
  Function_Add("file_text_open_from_string", F_FileTextOpenFromString, 1);
  Function_Add("file_text_open_read", F_FileTextOpenRead, 1);
  Function_Add("file_text_open_write", F_FileTextOpenWrite, 1);
  Function_Add("file_text_open_append", F_FileTextOpenAppend, 1);
  Function_Add("file_text_close", F_FileTextClose, 1);
  Function_Add("file_text_eof", F_FileTextEof, 1);
  Function_Add("file_text_eoln", F_FileTextEoln, 1);
  Function_Add("file_text_read_string", F_FileTextReadString, 1);
  Function_Add("file_text_read_real", F_FileTextReadReal, 1);
  Function_Add("file_text_readln", F_FileTextReadln, 1);
  Function_Add("file_text_write_string", F_FileTextWriteString, 2);
  Function_Add("file_text_write_real", F_FileTextWriteReal, 2);
  Function_Add("file_text_writeln", F_FileTextWriteln, 1);
  Function_Add("file_exists", F_FileExists, 1);
  Function_Add("file_delete", F_FileDelete, 1);
  Function_Add("file_rename", F_FileRename, 2);
  Function_Add("file_copy", F_FileCopy, 2);
  Function_Add("directory_exists", F_DirectoryExists, 1);
  Function_Add("directory_create", F_DirectoryCreate, 1);
  Function_Add("directory_destroy", F_DirectoryDestroy, 1);
  Function_Add("file_attributes", F_FileAttributes, 2);
  Function_Add("file_find_first", F_FileFindFirst, 2);
  Function_Add("file_find_next", F_FileFindNext, 0);
  Function_Add("file_find_close", F_FileFindClose, 0);
  Function_Add("filename_name", F_FilenameName, 1);
  Function_Add("filename_path", F_FilenamePath, 1);
  Function_Add("filename_dir", F_FilenameDir, 1);
  Function_Add("filename_drive", F_FilenameDrive, 1);
  Function_Add("filename_ext", F_FilenameExt, 1);
  Function_Add("filename_change_ext", F_FilenameChangeExt, 2);
  Function_Add("parameter_count", F_ParameterCount, 0);
  Function_Add("parameter_string", F_ParameterString, 1);
  Function_Add("environment_get_variable", F_EnvironmentGetVariable, 1);
}

void FileHandles_CloseAll() {
  for (int32_t h = 1; h < kFileHandles; ++h) {
    // Closing through the normal routines lets streams that write back on close save their
    // contents; clearing the records alone would lose them.
    if (g_BinaryInUse[h]) CloseBinary(h);
    if (g_TextState[h] != kTextFree) CloseText(h);
    KV_FREE(g_Binary[h].path);
    g_Binary[h] = {};
    KV_FREE(g_Text[h].path);
    g_Text[h] = {};
  }
  EndSearch();
}
