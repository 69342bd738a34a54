// The sound chunks of the data file (SOND, AGRP, AUDO) and the audio group files: every sound
// asset and group handed to the library, and the load of a group's file from the bundle.
#include <cstdio>
#include <cstring>
#include <memory>

#include "audio/Audio_Interface.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "io/LoadSave.h"
#include "qzal/QZAL_Error.h"
#include "qzal/QZAL_Library.h"
#include "qzal/AudioGroup.h"

namespace {

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
float ReadF32(const uint8_t* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}

// The records of a chunk (count, then count offsets from the start of the file), each checked to
// lie whole inside the file; false for a chunk whose table or any record runs past its end.
bool ChunkTable(const uint8_t* payload, uint32_t length, uint64_t fileSize, uint32_t recordSize, uint32_t* count) {
  if (length < 4) return false;
  *count = ReadU32(payload);
  if (uint64_t(*count) * 4 > length - 4) return false;
  for (uint32_t i = 0; i < *count; ++i) {
    const uint32_t offset = ReadU32(payload + 4 + 4 * i);
    if (offset != 0 && uint64_t(offset) + recordSize > fileSize) return false;
  }
  return true;
}

// The text at a string offset of the data file (null for 0); false when it does not end inside
// the file.
bool FileString(const uint8_t* base, uint64_t fileSize, uint32_t offset, const char** out) {
  *out = nullptr;
  if (offset == 0) return true;
  if (offset >= fileSize) return false;
  if (!memchr(base + offset, 0, size_t(fileSize - offset))) return false;
  *out = reinterpret_cast<const char*>(base + offset);
  return true;
}

// A load request of a group file, between its read and its hand-over to the library.
struct Audio_PendingGroupFile {
  Audio_PendingGroupFile* next;
  const char* fileName;  // the library's text
  int32_t state;         // 0 new, 2 file read
  uint8_t* image;
  int64_t imageSize;
  int32_t groupId;
};
Audio_PendingGroupFile* g_PendingGroupFiles = nullptr;

void QueueGroupImage(Audio_PendingGroupFile* request, uint8_t* image, int64_t length) {
  request->image = image;
  request->imageSize = length;
  request->state = 2;
  request->next = g_PendingGroupFiles;
  g_PendingGroupFiles = request;
  Audio_ProcessGroupFiles();
}

bool Audio_ReadGroupFile(Audio_PendingGroupFile* request) {
  int64_t length = 0;
  uint8_t* image = LoadSave_ReadBundleFile(request->fileName, &length);
  if (!image) {
    printf("Failed to load %s\n", request->fileName ? request->fileName : "");
    fflush(stdout);
    delete request;
    return false;
  }
  QueueGroupImage(request, image, length);
  return true;
}

// Whether a group file's count, offset table and every data image it names lie inside the file.
bool GroupFileInBounds(const uint8_t* image, int64_t size) {
  if (size < 20) return false;
  const uint32_t count = ReadU32(image + 16);
  if (uint64_t(count) * 4 > uint64_t(size - 20)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadU32(image + 20 + 4 * i);
    if (offset == 0) continue;
    if (uint64_t(offset) + 4 > uint64_t(size)) return false;
    if (uint64_t(offset) + 4 + ReadU32(image + offset) > uint64_t(size)) return false;
  }
  return true;
}

}  // namespace

bool Audio_LoadSounds(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t fileSize) {
  if (Audio_IsDisabled()) return true;
  uint32_t count = 0;
  if (!ChunkTable(payload, length, fileSize, 40, &count)) return false;
  // Every name checked before the library hears of the first sound.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadU32(payload + 4 + 4 * i);
    if (offset == 0) continue;
    const char* text = nullptr;
    if (!FileString(base, fileSize, ReadU32(base + offset), &text)) return false;
    if (ReadU32(base + offset + 4) == 100 && !FileString(base, fileSize, ReadU32(base + offset + 12), &text))
      return false;
  }
  char path[1024];
  memset(path, 0, sizeof path);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadU32(payload + 4 + 4 * i);
    // An empty slot still takes its id, so that later sounds keep their numbers.
    QZALAudioDesc desc{"unused", nullptr, 104, 1.0f, -1, -1, -1.0f};
    if (offset != 0) {
      const uint8_t* r = base + offset;
      const char* name = nullptr;
      FileString(base, fileSize, ReadU32(r), &name);
      desc.name = name ? name : "";
      desc.kind = int32_t(ReadU32(r + 4));
      if (desc.kind == 100) {
        const char* file = nullptr;
        FileString(base, fileSize, ReadU32(r + 12), &file);
        path[0] = 0;
        if (file && LoadSave_MakeBundlePath(path, sizeof path, file) == 0) desc.path = path;
      }
      desc.volume = ReadF32(r + 20);
      desc.groupId = int32_t(ReadU32(r + 28));
      desc.indexInGroup = int32_t(ReadU32(r + 32));
      desc.duration = ReadF32(r + 36);
    }
    int32_t id = -1;
    Audio_CheckResult(QZAL_AudioAdd(&desc, &id));
  }
  return true;
}

bool Audio_LoadGroups(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t fileSize) {
  if (Audio_IsDisabled()) return true;
  uint32_t count = 0;
  if (!ChunkTable(payload, length, fileSize, 8, &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadU32(payload + 4 + 4 * i);
    const char* text = nullptr;
    if (offset != 0 && (!FileString(base, fileSize, ReadU32(base + offset), &text) ||
                        !FileString(base, fileSize, ReadU32(base + offset + 4), &text)))
      return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadU32(payload + 4 + 4 * i);
    int32_t id = -1;  // the library numbers groups in creation order
    if (offset == 0) {
      Audio_CheckResult(QZAL_GroupCreate("unused", "unused.dat", &id));
      continue;
    }
    const char* name = nullptr;
    const char* file = nullptr;
    FileString(base, fileSize, ReadU32(base + offset), &name);
    FileString(base, fileSize, ReadU32(base + offset + 4), &file);
    Audio_CheckResult(QZAL_GroupCreate(name ? name : "", file, &id));
  }
  return true;
}

bool Audio_LoadGroupData(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t fileSize,
                         int32_t groupId) {
  if (Audio_IsDisabled()) return true;
  uint32_t count = 0;
  if (!ChunkTable(payload, length, fileSize, 4, &count)) return false;
  // Each image is its byte count and then that many bytes, all inside the file.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadU32(payload + 4 + 4 * i);
    if (offset != 0 && uint64_t(offset) + 4 + ReadU32(base + offset) > fileSize) return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadU32(payload + 4 + 4 * i);
    Audio_CheckResult(QZAL_AudioSetData(groupId, int32_t(i), offset ? base + offset : nullptr));
  }
  return true;
}

bool Audio_GroupLoad(int32_t group) {
  if (!Audio_Guard("Audio_GroupLoad")) return false;
  int32_t count = 0;
  Audio_CheckResult(QZAL_GroupGetCount(&count));
  if (group == 0 || group < 0 || group >= count) return false;  // group 0 comes with the data file
  int32_t state = 0;
  const QZALResult r = Audio_CheckResult(QZAL_GroupGetState(group, &state));
  if (r != QZAL_OK) return false;
  if (state == 0) {
    const char* fileName = nullptr;
    Audio_CheckResult(QZAL_GroupGetPath(group, &fileName));
    return Audio_ReadGroupFile(new Audio_PendingGroupFile{nullptr, fileName, 0, nullptr, 0, group});
  }
  const char* name = "";
  Audio_CheckResult(QZAL_GroupGetName(group, &name));
  const char* why = state == 1   ? "currently loading"
                    : state == 2 ? "already loaded"
                    : state == 3 ? "currently unloading"
                                 : "in an unknown state";
  KV_LOG("audio_group_load() -> Group '%s' is %s\n", name ? name : "", why);
  return false;
}

void Audio_LoadGroupImage(int32_t group, const char* fileName, uint8_t* image, int64_t length) {
  QueueGroupImage(new Audio_PendingGroupFile{nullptr, fileName, 0, nullptr, 0, group}, image, length);
}

void Audio_ProcessGroupFiles() {
  Audio_PendingGroupFile** link = &g_PendingGroupFiles;
  while (Audio_PendingGroupFile* request = *link) {
    if (request->state != 2) {
      link = &request->next;
      continue;
    }
    // Off the list before any report: a reported library result may unwind as a script error.
    *link = request->next;
    std::unique_ptr<Audio_PendingGroupFile> hold(request);
    uint8_t* image = request->image;
    const uint32_t tag = request->imageSize >= 16 ? ReadU32(image + 8) : 0;
    const uint32_t size = request->imageSize >= 16 ? ReadU32(image + 12) : 0;
    // A count or offset that runs past the file's end takes the same path as a bad header: the
    // library is never handed an image it would read beyond.
    if (memcmp(&tag, "AUDO", 4) != 0 || size == 0 || !GroupFileInBounds(image, request->imageSize)) {
      printf("Format error loading %s, id=%08x, size=%08x\n", request->fileName ? request->fileName : "", tag, size);
      fflush(stdout);
      MemoryManager::Free(image);
      continue;
    }
    QZALResult loaded = QZAL_FAILED;
    try {
      const uint32_t count = ReadU32(image + 16);
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = ReadU32(image + 20 + 4 * i);
        Audio_CheckResult(QZAL_AudioSetData(request->groupId, int32_t(i), offset ? image + offset : nullptr));
      }
      // From here the image is the library's until it comes back through
      // QZAL_GroupGetNextReleasedData; a load the library refused leaves it ours to free.
      loaded = QZAL_GroupLoad(request->groupId, image);
    } catch (...) {
      MemoryManager::Free(image);
      throw;
    }
    if (loaded != QZAL_OK) MemoryManager::Free(image);
    Audio_CheckResult(loaded);
  }
}

bool Audio_GroupUnload(int32_t group) {
  if (!Audio_Guard("Audio_GroupUnload")) return false;
  return Audio_CheckResult(QZAL_GroupUnload(group)) == QZAL_OK;
}
bool Audio_GroupIsLoaded(int32_t group) {
  if (!Audio_Guard("Audio_GroupIsLoaded")) return false;
  int32_t state = 0;
  Audio_CheckResult(QZAL_GroupGetState(group, &state));
  return state == 2;
}
double Audio_GroupGetLoadProgress(int32_t group) {
  if (!Audio_Guard("Audio_GroupGetLoadProgress")) return 0;
  double progress = 0;
  Audio_CheckResult(QZAL_GroupGetLoadProgress(group, &progress));
  return progress;
}
const char* Audio_GroupGetName(int32_t group) {
  if (!Audio_Guard("Audio_GroupGetName")) return "<undefined>";
  const char* name = "<undefined>";
  Audio_CheckResult(QZAL_GroupGetName(group, &name));
  return name ? name : "<undefined>";
}
void Audio_GroupStopAll(int32_t group) {
  if (!Audio_Guard("Audio_GroupStopAll")) return;
  Audio_CheckResult(QZAL_GroupStopAll(group));
}
float Audio_GroupGetGain(int32_t group) {
  if (!Audio_Guard("Audio_GroupGetGain")) return 0;
  float gain = 0;
  Audio_CheckResult(QZAL_GroupGetGain(group, &gain));
  return gain;
}
void Audio_GroupSetGain(int32_t group, double milliseconds, double gain) {
  if (!Audio_Guard("Audio_GroupSetGain")) return;
  Audio_CheckResult(QZAL_GroupSetGain(group, float(milliseconds), float(gain)));
}
void Audio_GroupGetAssetIds(int32_t group, std::vector<int32_t>* out) {
  if (!Audio_Guard("Audio_GroupGetAssetIds")) return;
  int32_t count = 0;
  Audio_CheckResult(QZAL_GroupGetAssetCount(group, &count));
  if (count <= 0) return;
  std::vector<int32_t> ids(size_t(count), 0);
  Audio_CheckResult(QZAL_GroupGetAssetIds(group, ids.data()));
  out->swap(ids);
}
