// The in-memory file streams against stdio in the same run: a 4 MB file opened and read a byte at
// a time (LoadSave_FOpen + LoadSave_FGetC against fopen + getc), and 200,000 numbers read with
// LoadSave_ReadReal against strtod over the same text held in memory with a closing zero.
// The script built-ins against their plain C++ counterparts: a 10 MB text file read line by line
// with file_text_read_string + file_text_readln against std::getline over the same bytes, and
// 10^6 position-and-colour vertices written through the checked and the fast vertex writers
// (into a buffer that grows from the default size, and into one created at the final size)
// against the same bytes pushed into a reserved std::vector.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sstream>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "graphics/VertexFormat.h"
#include "io/BufferVertex.h"
#include "io/Function_File.h"
#include "io/LoadSave.h"
#include "io/LoadSaveFOpen.h"
#include "vm/Code_Function.h"
#include "vm/VMBreakpoint.h"

namespace {

// Test files live in a fresh temporary folder that serves as both save directory and bundle path;
// the object is built on the first TheFiles call and the folder is deleted when the static is
// destroyed.
struct Files {
  std::string folder, bytes, numbers;
  Files() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kv_bench_files_XXXXXX";
    folder = mkdtemp(pattern);
    folder += "/";
    LoadSave_SetSaveDirectory(folder.c_str());
    LoadSave_SetBundlePath(folder.c_str());  // the bundle-first read then finds the file at once
    std::mt19937 random(7);
    bytes.resize(4 << 20);
    for (char& c : bytes) c = char(random());
    std::ofstream(folder + "bytes.bin", std::ios::binary) << bytes;
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    // Each eighth number ends its line: 200,000 numbers make 25,000 lines, and since 200,000
    // divides by 8 the text ends in a line end, with no space after it.
    for (int i = 0; i < 200000; ++i) numbers += std::to_string(real(random)) + (i % 8 == 7 ? "\r\n" : " ");
    std::ofstream(folder + "numbers.txt", std::ios::binary) << numbers;
  }
  ~Files() { std::filesystem::remove_all(folder); }
};

Files& TheFiles() {
  static Files files;
  return files;
}

void BM_StreamGetC(benchmark::State& state) {
  TheFiles();
  for (auto _ : state) {
    LoadSaveStream* s = LoadSave_FOpen("bytes.bin", "rb");
    int64_t sum = 0;
    while (!LoadSave_FEof(s)) sum += LoadSave_FGetC(s);
    LoadSave_FClose(s);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(TheFiles().bytes.size()));
}
BENCHMARK(BM_StreamGetC)->Unit(benchmark::kMillisecond);

void BM_StdioGetC(benchmark::State& state) {
  const std::string path = TheFiles().folder + "bytes.bin";
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "rb");
    int64_t sum = 0;
    // The int is compared with EOF before the cast: byte 0xFF arrives as 255, does not stop the
    // loop, and then counts as -1 in the sum.
    for (int c; (c = getc(f)) != EOF;) sum += static_cast<signed char>(c);
    fclose(f);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(TheFiles().bytes.size()));
}
BENCHMARK(BM_StdioGetC)->Unit(benchmark::kMillisecond);

void BM_StreamReadReal(benchmark::State& state) {
  TheFiles();
  for (auto _ : state) {
    LoadSaveStream* s = LoadSave_FOpen("numbers.txt", "rt");
    double sum = 0;
    while (!LoadSave_FEof(s)) {
      sum += LoadSave_ReadReal(s);
      // A number that closes a line leaves the reader at the line end; one more read moves it on
      // before the end-of-stream test.
      if (LoadSave_AtEndOfLine(s)) LoadSave_FGetC(s);
    }
    LoadSave_FClose(s);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(BM_StreamReadReal)->Unit(benchmark::kMillisecond);

void BM_StrtodInMemory(benchmark::State& state) {
  const std::string& text = TheFiles().numbers;
  for (auto _ : state) {
    double sum = 0;
    for (const char* p = text.c_str(); *p;) {
      char* end;
      sum += strtod(p, &end);
      // strtod skips leading white space itself, but the line ends are taken here for the sake of
      // the last one: left with only "\r\n", strtod would convert nothing, give back the same
      // position, and the loop would not end.
      p = end;
      while (*p == '\r' || *p == '\n') ++p;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(BM_StrtodInMemory)->Unit(benchmark::kMillisecond);

// ---- Script built-ins ----

const bool g_BuiltinsReady = [] {
  // This runs while statics are initialised, before main, so memory and VM are up for the stream
  // benchmarks as well. The built-ins are registered last, and Entry can find them only after
  // that.
  MemoryManager::Init();
  MarkMainThread();
  VM_Init();
  RegisterFunctions_File();
  RegisterFunctions_VertexFormat();
  RegisterFunctions_BufferVertex();
  return true;
}();

RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }

BuiltinFunction* Entry(const char* name) {
  int32_t index = -1;
  Function_Find(name, &index);
  return &g_pBuiltinFunctions[index];
}

// Calls the routine without the VM, so g_pCurrentBuiltin is set here first. The vector holds the
// caller's values and is not freed value by value, so the caller stays in charge of any string
// passed in.
RValue CallEntry(BuiltinFunction* f, std::vector<RValue> args) {
  RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  g_pCurrentBuiltin = f;
  f->routine(result, nullptr, nullptr, int(args.size()), args.data());
  return result;
}

RValue Call(const char* name, std::vector<RValue> args = {}) { return CallEntry(Entry(name), std::move(args)); }

// About 10 MB of lines of 20 to 120 printable characters, ending in "\r\n".
const std::string& TextLines() {
  static const std::string text = [] {
    std::mt19937 random(11);
    std::string t;
    while (t.size() < 10'000'000) {
      const int n = 20 + int(random() % 100);
      // Codes 32 to 126 only: no line end falls inside a line and no zero cuts the text short when
      // it is passed on as a C string.
      for (int i = 0; i < n; ++i) t += char(' ' + random() % 95);
      t += "\r\n";
    }
    return t;
  }();
  return text;
}

void BM_TextReadStringReadln(benchmark::State& state) {
  (void)g_BuiltinsReady;
  const std::string& text = TextLines();
  RValue source = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&source, text.c_str());
  BuiltinFunction* readString = Entry("file_text_read_string");
  BuiltinFunction* readln = Entry("file_text_readln");
  BuiltinFunction* eof = Entry("file_text_eof");
  int64_t lines = 0;
  for (auto _ : state) {
    RValue h = Call("file_text_open_from_string", {source});
    size_t bytes = 0;
    for (;;) {
      RValue args[1] = {h};
      RValue end = {{.v64 = 0}, 0, VALUE_UNDEFINED};
      eof->routine(end, nullptr, nullptr, 1, args);
      if (end.val != 0) break;
      RValue line = {{.v64 = 0}, 0, VALUE_UNDEFINED};
      readString->routine(line, nullptr, nullptr, 1, args);
      bytes += strlen(RValue_GetString(&line));
      // The result owns its string and line is a new value each turn, so it is freed after the
      // read and again after readln has reused it.
      RValue_Free(&line);
      readln->routine(line, nullptr, nullptr, 1, args);
      RValue_Free(&line);
      ++lines;
    }
    Call("file_text_close", {h});
    benchmark::DoNotOptimize(bytes);
  }
  RValue_Free(&source);
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
  // Lines per pass, near 140,000: lengths average 69.5 and the line end adds 2, so 10,000,000 /
  // 71.5.
  state.counters["lines"] = double(lines) / double(state.iterations());
}
BENCHMARK(BM_TextReadStringReadln)->Unit(benchmark::kMillisecond);

void BM_StdGetline(benchmark::State& state) {
  const std::string& text = TextLines();
  for (auto _ : state) {
    std::istringstream in(text);
    size_t bytes = 0;
    // getline drops only the newline, so a line of 20 characters arrives as 21 with its "\r"; the
    // bool takes that 1 off again.
    for (std::string line; std::getline(in, line);) bytes += line.size() - (!line.empty() && line.back() == '\r');
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_StdGetline)->Unit(benchmark::kMillisecond);

constexpr int kVertices = 1000000;

RValue PositionColourFormat() {
  // The format is described between begin and end and built once; the static keeps the value for
  // all four writer benchmarks.
  static const RValue format = [] {
    Call("vertex_format_begin");
    Call("vertex_format_add_position");
    Call("vertex_format_add_colour");
    return Call("vertex_format_end");
  }();
  return format;
}

// reserved: the buffer is created at its final size, as the vector baseline is, so that only the
// writers are measured; otherwise it starts at the default size and grows.
void WriteVertices(benchmark::State& state, bool checked, bool reserved = false) {
  (void)g_BuiltinsReady;
  // The choice is held outside this function, so it is made before the writes and put back to
  // checked after the loop for whatever runs next.
  VertexBuffer_SelectRoutines(checked);
  BuiltinFunction* position = Entry("vertex_position");
  BuiltinFunction* colour = Entry("vertex_colour");
  const RValue format = PositionColourFormat();
  for (auto _ : state) {
    // A vertex is 12 bytes, two 4-byte floats and a 4-byte colour, so the reserved buffer gets
    // 12,000,000.
    RValue vb = reserved ? Call("vertex_create_buffer_ext", {Num(12.0 * kVertices)}) : Call("vertex_create_buffer");
    Call("vertex_begin", {vb, format});
    RValue p[3] = {vb, Num(0), Num(0)}, c[3] = {vb, Num(0xFFFFFF), Num(1)};
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    for (int i = 0; i < kVertices; ++i) {
      p[1].val = i;
      p[2].val = -i;
      position->routine(result, nullptr, nullptr, 3, p);
      colour->routine(result, nullptr, nullptr, 3, c);
    }
    Call("vertex_end", {vb});
    benchmark::DoNotOptimize(VertexBuffer_Get(ReferenceHandle_Index(vb.v64))->data);
    Call("vertex_delete_buffer", {vb});
  }
  VertexBuffer_SelectRoutines(true);
  state.SetItemsProcessed(state.iterations() * kVertices);
}
void BM_VertexWritersChecked(benchmark::State& state) { WriteVertices(state, true); }
void BM_VertexWritersFast(benchmark::State& state) { WriteVertices(state, false); }
BENCHMARK(BM_VertexWritersChecked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VertexWritersFast)->Unit(benchmark::kMillisecond);
void BM_VertexWritersCheckedReserved(benchmark::State& state) { WriteVertices(state, true, true); }
void BM_VertexWritersFastReserved(benchmark::State& state) { WriteVertices(state, false, true); }
BENCHMARK(BM_VertexWritersCheckedReserved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VertexWritersFastReserved)->Unit(benchmark::kMillisecond);

void BM_VertexBytesIntoVector(benchmark::State& state) {
  // Three 4-byte members leave no padding, so this is the 12-byte layout of the script format, and
  // the constant colour matches 0xFFFFFF at alpha 1.
  struct Vertex {
    float x, y;
    uint32_t colour;
  };
  for (auto _ : state) {
    std::vector<Vertex> v;
    // With the room reserved push_back does not reallocate, as in the reserved writers; the
    // allocation itself is inside the timing in both.
    v.reserve(kVertices);
    for (int i = 0; i < kVertices; ++i) v.push_back({float(i), float(-i), 0xFFFFFFFFu});
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_VertexBytesIntoVector)->Unit(benchmark::kMillisecond);

}  // namespace
