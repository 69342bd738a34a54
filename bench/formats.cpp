// The text and archive formats against their libraries alone in the same run: JSON parse of 1 MB
// into script values against json-c's own parse, and stringify of those values against json-c's
// writing of the same tree; CSV load of 10 MB into a ds grid against a split of the text into
// std::string cells; zip_save of 100 files of 100 KB (file loads, the build on a worker, the
// write) against libzip building the same archive in memory.
#include <benchmark/benchmark.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/values/ArrayRef.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/formats/CSV.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/values/GC.h"
#include "foundation/formats/JSON.h"
#include "foundation/threads/JobManager.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ObjectHooks.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"
#include "io/Zip.h"
#include "runner/Run_Async.h"

namespace {

const bool g_poolsOn = (MemoryManager::Init(), true);

std::unordered_map<std::string, int32_t> g_Ids;
std::vector<std::string> g_Names;
int32_t FindAlloc(const char* name) {
  auto [it, added] = g_Ids.try_emplace(name, int32_t(g_Names.size()));
  if (added) g_Names.push_back(name);
  return it->second;
}
const char* NameOf(int32_t id) { return size_t(id) < g_Names.size() ? g_Names[size_t(id)].c_str() : nullptr; }

// About 1 MB of records: objects with numbers, texts, booleans and a small array.
const std::string& JsonText() {
  static const std::string text = [] {
    std::mt19937 rng(7);
    std::string s = "[";
    for (int i = 0; s.size() < (1u << 20); ++i) {
      if (i) s += ",";
      s += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(rng() % 100000) +
           "\",\"price\":" + std::to_string(double(rng() % 10000) / 100) + ",\"tags\":[\"a\",\"b\"],\"on\":true}";
    }
    return s + "]";
  }();
  return text;
}

// What the loader gives the values: member names, the global object and the root container that
// keep the engine's prototypes between collections. The collector frees on this thread, and only
// when a benchmark asks.
void SetUpWorld() {
  g_GCThreadedFree = g_GCThreadedFreePending = false;
  g_pfnCodeVariableFindAlloc = FindAlloc;
  g_pfnCodeVariableGetName = NameOf;
  if (!g_GlobalObject) GC_CreateGlobalObject(8);
}

void BM_JsonParse_Engine(benchmark::State& state) {
  SetUpWorld();
  for (auto _ : state) {
    RValue value = {{0}, 0, VALUE_UNDEFINED};
    ParseJSONToRValue(&value, JsonText().c_str());
    RValue_SetUndefined(&value);
    state.PauseTiming();
    GC_CollectAll();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(JsonText().size()));
}
BENCHMARK(BM_JsonParse_Engine)->Unit(benchmark::kMillisecond);

void BM_JsonParse_JsonC(benchmark::State& state) {
  for (auto _ : state) json_object_put(json_tokener_parse(JsonText().c_str()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(JsonText().size()));
}
BENCHMARK(BM_JsonParse_JsonC)->Unit(benchmark::kMillisecond);

void BM_JsonStringify_Engine(benchmark::State& state) {
  SetUpWorld();
  // Nothing roots the values: the collector stays off while they live.
  g_GCEnabled = false;
  RValue value = {{0}, 0, VALUE_UNDEFINED};
  ParseJSONToRValue(&value, JsonText().c_str());
  for (auto _ : state) {
    RValue text = {{0}, 0, VALUE_UNDEFINED};
    json_object* tree = RValueToJSON(nullptr, &value);
    JSON_ToStringValue(&text, tree, 0);
    json_object_put(tree);
    RValue_Free(&text);
  }
  RValue_SetUndefined(&value);
  g_GCEnabled = true;
  GC_CollectAll();
}
BENCHMARK(BM_JsonStringify_Engine)->Unit(benchmark::kMillisecond);

void BM_JsonStringify_JsonC(benchmark::State& state) {
  json_object* tree = json_tokener_parse(JsonText().c_str());
  for (auto _ : state) {
    // A fresh tree each time would count building; json-c caches the text per object, so the
    // write is forced by asking for another format each time.
    benchmark::DoNotOptimize(json_object_to_json_string_ext(tree, (state.iterations() & 1) ? 0 : JSON_C_TO_STRING_NOZERO));
  }
  json_object_put(tree);
}
BENCHMARK(BM_JsonStringify_JsonC)->Unit(benchmark::kMillisecond);

// ---- Files ----

struct Folder {
  std::string root;
  Folder() {
    char pattern[] = "/tmp/kv_bench_XXXXXX";
    root = mkdtemp(pattern);
    std::filesystem::create_directories(root + "/bundle");
    std::filesystem::create_directories(root + "/save");
    LoadSave_SetBundlePath((root + "/bundle").c_str());
    LoadSave_SetSaveDirectory((root + "/save").c_str());
    LoadSave_InstallHooks();
  }
  ~Folder() { std::filesystem::remove_all(root); }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(root + "/save/" + name, std::ios::binary) << bytes;
  }
};

const std::string& CsvText() {
  static const std::string text = [] {
    std::string s;
    for (int i = 0; s.size() < 10u << 20; ++i)
      s += std::to_string(i) + ",\"name, " + std::to_string(i % 977) + "\",12.5,\"say \"\"hi\"\"\",x\r\n";
    return s;
  }();
  return text;
}

void BM_CsvLoad_Engine(benchmark::State& state) {
  Folder folder;
  folder.Put("big.csv", CsvText());
  for (auto _ : state) {
    benchmark::DoNotOptimize(CSV_Load("big.csv"));
    state.PauseTiming();
    Ds_DestroyAll();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CsvText().size()));
}
BENCHMARK(BM_CsvLoad_Engine)->Unit(benchmark::kMillisecond);

// The file read and a split into std::string cells (quotes dropped, no doubled-quote handling).
void BM_CsvLoad_StdStrings(benchmark::State& state) {
  Folder folder;
  folder.Put("big.csv", CsvText());
  for (auto _ : state) {
    std::ifstream in(folder.root + "/save/big.csv", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    for (char c : text) {
      if (c == '"') quoted = !quoted;
      else if (!quoted && (c == ',' || c == '\n')) cells.push_back(std::move(cell)), cell.clear();
      else if (c != '\r') cell += c;
    }
    benchmark::DoNotOptimize(cells.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CsvText().size()));
}
BENCHMARK(BM_CsvLoad_StdStrings)->Unit(benchmark::kMillisecond);

constexpr int kZipFiles = 100;
constexpr size_t kZipFileSize = 100 * 1024;

std::string FileBytes(int i) {
  std::string bytes(kZipFileSize, '\0');
  std::mt19937 rng{uint32_t(i)};
  for (char& c : bytes) c = "abcdefgh \n"[rng() % 10];  // compressible, not trivially
  return bytes;
}

void BM_ZipSave_Engine(benchmark::State& state) {
  SetUpWorld();
  Folder folder;
  static bool done;
  SetAsyncPostDsMapHook([](int32_t map, int32_t) -> void* {
    done = true;
    DestroyDsMap(map, true);
    return nullptr;
  });
  g_pJobManager = new JobManager;
  g_pJobManager->Init(4);
  g_GCEnabled = false;
  RValue zip;
  Zip_Create(zip, 0, nullptr);
  for (int i = 0; i < kZipFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    folder.Put(name, FileBytes(i));
    static_cast<ZipObject*>(zip.pObj)->AddEntry(name.c_str(), name.c_str(), 0);
  }
  for (auto _ : state) {
    done = false;
    static_cast<ZipObject*>(zip.pObj)->Save("out.zip");
    // The file reads and the write are requests on the asynchronous list, drained each frame by
    // the runner's asynchronous step; the build and its end run as jobs.
    while (!done) {
      const int ran = g_pJobManager->RunMainThreadJobs(1000);
      Run_ProcessAsyncEvents();
      if (ran == 1000) usleep(50);
    }
  }
  // The archive written holds every file.
  int error = 0;
  if (zip_t* written = zip_open((folder.root + "/save/out.zip").c_str(), ZIP_RDONLY, &error)) {
    if (zip_get_num_entries(written, 0) != kZipFiles) state.SkipWithError("the saved archive lacks files");
    zip_discard(written);
  } else {
    state.SkipWithError("no archive was saved");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kZipFiles * int64_t(kZipFileSize));
  delete g_pJobManager;
  g_pJobManager = nullptr;
  SetAsyncPostDsMapHook(nullptr);
  Buffer_FreeAll();
  g_GCEnabled = true;
  GC_CollectAll();
}
BENCHMARK(BM_ZipSave_Engine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZipSave_LibzipInMemory(benchmark::State& state) {
  std::vector<std::string> files;
  for (int i = 0; i < kZipFiles; ++i) files.push_back(FileBytes(i));
  for (auto _ : state) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(memory);
    zip_t* archive = zip_open_from_source(memory, ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (int i = 0; i < kZipFiles; ++i)
      zip_file_add(archive, ("f" + std::to_string(i) + ".txt").c_str(),
                   zip_source_buffer(archive, files[size_t(i)].data(), files[size_t(i)].size(), 0), 0);
    zip_close(archive);
    zip_source_free(memory);
    zip_error_fini(&error);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kZipFiles * int64_t(kZipFileSize));
}
BENCHMARK(BM_ZipSave_LibzipInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
