// One sprite_add of an image file or URL (or a skeleton atlas load) that must not block the
// frame: its files are read and decoded on job workers, the sprite code builds the frames, and
// the game hears of the outcome through an Image Loaded event (code 60). The texture load
// manager steps each request once a frame under its mutex.
#pragma once
#include <atomic>
#include <cstdint>

class TextureLoadManager;

class AsyncTextureLoad {
 public:
  AsyncTextureLoad(const char* name, int32_t sprite, int32_t frames, int32_t option0, int32_t option1, int32_t option2);
  ~AsyncTextureLoad();
  AsyncTextureLoad(const AsyncTextureLoad&) = delete;
  AsyncTextureLoad& operator=(const AsyncTextureLoad&) = delete;

  // One step (asynchronous) or up to a waiting state (synchronous).
  static void Process(TextureLoadManager* manager, AsyncTextureLoad* request, bool async);
  // Allocates the per-file tables for `count` files.
  void SetFiles(const char* const* files, int32_t count);

  int32_t id;
  int32_t sprite;
  int32_t frames;
  int32_t options[3];
  char* name = nullptr;
  uint8_t* downloaded = nullptr;
  int32_t downloadedSize = 0;
  int32_t httpStatus = 200;
  void* context = nullptr;  // set by the creator
  char** files = nullptr;
  int32_t fileCount = 0;
  uint8_t** fileData = nullptr;
  int32_t* fileSizes = nullptr;
  uint8_t** pixels = nullptr;
  int32_t* widths = nullptr;
  int32_t* heights = nullptr;
  std::atomic<int32_t> pending{0};
  int32_t jobToken = -1;
  std::atomic<int32_t> state{0};
  uint8_t cancelled = 0;
  uint8_t spriteDeleted = 0;
  uint8_t handedOver = 0;
  AsyncTextureLoad* next = nullptr;
  AsyncTextureLoad* previous = nullptr;
};

// The sprite side: builds the frames from a finished request (true on success). Installed by
// the sprite code; without it every build fails.
extern bool (*g_pfnBuildSpriteFromAsyncLoad)(AsyncTextureLoad* request);
extern bool (*g_pfnSpriteExists)(int32_t sprite);
// The store callbacks the file reads and decodes go through: {request id, file number} packed
// into the user word (id in the high half).
void AsyncTextureLoad_StoreFile(uint8_t* data, int64_t size, void* user);
void AsyncTextureLoad_StorePixels(uint8_t* pixels, int32_t width, int32_t height, uint64_t user);
// Posts the Image Loaded event of a request with that status.
void AsyncTextureLoad_PostEvent(const AsyncTextureLoad* request, int32_t status);
