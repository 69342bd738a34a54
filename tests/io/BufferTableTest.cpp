/*
 * Checks the global buffer table and the script built-ins on top of it. The fixture registers the
 * built-ins anew for each test and frees all buffers afterwards, so indices start at 0 again,
 * although the table keeps its capacity. Call runs a built-in by name, and LastError returns the
 * latest raised message and clears the list, which is why a later check for zero errors covers
 * only the calls since then. Tests reach the object behind a result through IndexOf and
 * Buffer_Get. The last test covers the use count that keeps old data blocks alive across a resize.
 */
#include <set>
#include <thread>

#include "BufferFixture.h"
#include "foundation/memory/MemoryManager.h"

namespace {

using BufferTable = BufferWorld;

RValue Real(double d) { return {{.val = d}, 0, VALUE_REAL}; }

TEST_F(BufferTable, SlotsStartAt32ThenDoubleAndTheLowestFreeIsReused) {
  // The table keeps its capacity across runs: fill whatever it has now, then one more.
  const int32_t first = Buffer_Create(1, eBufferKind_Fixed, 1);
  ASSERT_EQ(first, 0);
  const int32_t capacity = Buffer_Capacity();
  EXPECT_GE(capacity, 32);
  // A power of two shares no bit with the number below it, so this holds for 32 and each doubling
  // of it.
  EXPECT_EQ(capacity & (capacity - 1), 0);
  for (int32_t i = 1; i < capacity; ++i) ASSERT_EQ(Buffer_Create(1, eBufferKind_Fixed, 1), i);
  EXPECT_EQ(Buffer_Capacity(), capacity);
  // The table grows only when no slot is free: filling it to the last slot keeps the capacity, and
  // one more buffer doubles it.
  EXPECT_EQ(Buffer_Create(1, eBufferKind_Fixed, 1), capacity);
  EXPECT_EQ(Buffer_Capacity(), capacity * 2);
  Buffer_Free(5);
  EXPECT_EQ(Buffer_Get(5), nullptr);
  EXPECT_EQ(Buffer_Create(1, eBufferKind_Grow, 1), 5);
  int32_t highest = 0, length = 0;
  // Slot 5 was freed and taken again, so slots 0 to capacity are all live, one more than the old
  // capacity. The length counts the empty slots as well.
  EXPECT_EQ(Buffer_CountLive(&highest, &length), capacity + 1);
  EXPECT_EQ(highest, capacity);
  EXPECT_EQ(length, capacity * 2);
  EXPECT_EQ(Buffer_Create(1, 7, 1), -1);
  EXPECT_EQ(LastError(), "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
}

// Creators on several threads never share a slot (run under TSan for the lock's part).
TEST_F(BufferTable, ConcurrentCreatorsGetDistinctSlots) {
  constexpr int kThreads = 4, kEach = 50;
  std::vector<int32_t> made[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&made, t] {
      // Each thread writes to its own list, and the lists are merged only after the joins, so the
      // table is the only thing the threads share. Up to 200 buffers are live at once, which makes
      // a table of 32 slots grow while others are creating.
      for (int i = 0; i < kEach; ++i) made[t].push_back(Buffer_Create(8, eBufferKind_Grow, 1));
    });
  for (auto& thread : threads) thread.join();
  std::set<int32_t> all;
  for (const auto& list : made) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
  // A failed creation would add -1 to the set and show up here as its lowest entry.
  EXPECT_EQ(*all.begin(), 0);
  for (int32_t index : all) EXPECT_NE(Buffer_Get(index), nullptr);
}

TEST_F(BufferTable, FortyFiveBuiltinsInTheirOrder) {
  const char* names[] = {
      "buffer_create", "buffer_delete", "buffer_write", "buffer_read", "buffer_poke", "buffer_peek", "buffer_seek",
      "buffer_save", "buffer_save_ext", "buffer_load", "buffer_load_ext", "buffer_load_partial", "buffer_save_async",
      "buffer_load_async", "buffer_async_group_begin", "buffer_async_group_end", "buffer_async_group_option",
      "buffer_copy", "buffer_copy_stride", "buffer_exists", "buffer_get_type", "buffer_get_alignment", "buffer_fill",
      "buffer_get_size", "buffer_tell", "buffer_resize", "buffer_md5", "buffer_sha1", "buffer_crc32",
      "buffer_base64_encode", "buffer_base64_decode", "buffer_base64_decode_ext", "buffer_sizeof",
      "buffer_get_address", "buffer_get_surface", "buffer_get_surface_depth", "buffer_set_surface",
      "buffer_set_surface_depth", "buffer_get_used_size", "buffer_set_used_size", "buffer_create_from_vertex_buffer",
      "buffer_create_from_vertex_buffer_ext", "buffer_copy_from_vertex_buffer", "buffer_compress",
      "buffer_decompress"};
  const int32_t argc[] = {3, 1, 3, 2, 4, 3, 3, 2, 4, 1, 3, 5, 4, 4, 1, 0, 2, 5, 8, 1, 1, 1, 5,
                          1, 1, 2, 3, 3, 3, 3, 1, 3, 1, 1, 3, 3, 3, 3, 1, 2, 3, 5, 5, 3, 1};
  // Starting at -1 makes the first built-in index 0, which relies on the fixture clearing the
  // function table before it registers them. From there each name must follow the one before it
  // without a gap.
  int32_t previous = -1;
  for (size_t i = 0; i < 45; ++i) {
    int32_t index = -1;
    ASSERT_TRUE(Function_Find(names[i], &index)) << names[i];
    EXPECT_EQ(index, previous + 1) << names[i];
    EXPECT_EQ(g_pBuiltinFunctions[index].argCount, argc[i]) << names[i];
    previous = index;
  }
}

TEST_F(BufferTable, CreateChecksSizeAndAlignment) {
  EXPECT_EQ(RValue_Kind(&(const RValue&)Call("buffer_create", {Real(-1), Real(0), Real(1)})), VALUE_UNDEFINED);
  EXPECT_EQ(LastError(), "buffer_create: Illegal size -1");
  // The accepted alignments run from 1 to 1024, and these two values lie just outside.
  for (double alignment : {0.0, 1025.0}) {
    Call("buffer_create", {Real(4), Real(0), Real(alignment)});
    EXPECT_EQ(LastError(), "buffer_create: Illegal alignment size " + std::to_string(int(alignment)));
  }
  const RValue b = Call("buffer_create", {Real(0), Real(1), Real(512)});
  ASSERT_EQ(RValue_Kind(&b), VALUE_REF);
  EXPECT_EQ(ReferenceHandle_Type(b.v64), uint32_t(REFID_BUFFER));
  // 512 passes the range check, but only its low nine bits are kept, and they are 0, so the
  // alignment in effect is 1.
  EXPECT_EQ(Call("buffer_get_alignment", {b}).val, 1);
  Call("buffer_write", {b, Real(1), Real(9)});
  EXPECT_EQ(Call("buffer_get_size", {b}).val, 4);
  // A bad argument raises an error and gives undefined. A buffer that cannot be made gives the
  // plain number -1 and raises nothing, so a script has to test the result.
  const RValue failed = Call("buffer_create", {Real(INT32_MAX - 5), Real(0), Real(1)});
  EXPECT_EQ(RValue_Kind(&failed), VALUE_REAL);
  EXPECT_EQ(failed.val, -1);
  EXPECT_EQ(Errors().size(), 0u);
}

TEST_F(BufferTable, BuiltinErrorsAndEdgeCases) {
  const RValue b = Call("buffer_create", {Real(4), Real(0), Real(1)});
  // Reading past the end of a fixed buffer.
  Call("buffer_seek", {b, Real(0), Real(4)});
  // The buffer object reports a failed read with the value -3; the built-in turns that into 0 and
  // raises the error.
  const RValue r = Call("buffer_read", {b, Real(1)});
  EXPECT_EQ(r.val, 0);
  EXPECT_EQ(LastError(), "Attempting to read from outside the buffer, returning 0");
  // An undefined value to write.
  Call("buffer_write", {b, Real(1), {{.v64 = 0}, 0, VALUE_UNDEFINED}});
  EXPECT_EQ(LastError(), "buffer_write: argument 3 incorrect type (undefined) expecting a Number (QZGR)");
  // An empty slot inside the table.
  Call("buffer_get_size", {BufRef(3)});
  EXPECT_EQ(LastError(), "Illegal Buffer Index 3");
  // The used size is only ever raised.
  Call("buffer_set_used_size", {b, Real(3)});
  // Lowering the used size from 3 to 1 is ignored without an error, whereas a negative size raises
  // one.
  Call("buffer_set_used_size", {b, Real(1)});
  EXPECT_EQ(Call("buffer_get_used_size", {b}).val, 3);
  Call("buffer_set_used_size", {b, Real(-1)});
  EXPECT_EQ(LastError(), "Illegal size passed to buffer_set_used_size -1");
  // The quiet queries.
  EXPECT_EQ(Call("buffer_exists", {S("abc")}).val, 0);
  EXPECT_EQ(Call("buffer_exists", {Real(IndexOf(b))}).val, 1);
  // A string that holds a number is taken as an index, while "abc" gives 0 without an error.
  EXPECT_EQ(Call("buffer_exists", {S("0")}).val, 1);
  EXPECT_EQ(Call("buffer_get_type", {S("abc")}).val, -1);
  // Slot 0 does hold a buffer here, so the 0 shows that the kind of the reference is checked and
  // not just its index.
  EXPECT_EQ(Call("buffer_exists", {{{.v64 = MakeReferenceHandle(REFID_DS_MAP, 0)}, 0, VALUE_REF}}).val, 0);
  EXPECT_EQ(Errors().size(), 0u);
  // A buffer in use cannot be deleted.
  Buffer_AddRef(IndexOf(b));
  Call("buffer_delete", {b});
  EXPECT_EQ(LastError(), "Cannot delete buffer, it's in use by 1 others");
  EXPECT_NE(Buffer_Get(IndexOf(b)), nullptr);
  Buffer_DecRef(IndexOf(b));
  Call("buffer_delete", {b});
  EXPECT_EQ(Buffer_Get(IndexOf(b)), nullptr);
  Call("buffer_delete", {b});  // an empty slot does nothing
  EXPECT_EQ(Errors().size(), 0u);
  EXPECT_EQ(Call("buffer_sizeof", {Real(9)}).val, 8);
}

TEST_F(BufferTable, CopiesCheckTheirBuffers) {
  const RValue a = Call("buffer_create", {Real(4), Real(0), Real(1)});
  const RValue b = Call("buffer_create", {Real(8), Real(1), Real(1)});
  // Copying within one buffer is refused before any byte moves. The source and the destination
  // each have their own message for an empty slot.
  Call("buffer_copy", {a, Real(0), Real(4), a, Real(0)});
  EXPECT_EQ(LastError(), "Source and Destination buffers can't be the same");
  Call("buffer_copy", {BufRef(5), Real(0), Real(4), b, Real(0)});
  EXPECT_EQ(LastError(), "Illegal Source Buffer Index 5");
  Call("buffer_copy", {a, Real(0), Real(4), BufRef(5), Real(0)});
  EXPECT_EQ(LastError(), "Illegal Destination Buffer Index 5");
  Call("buffer_copy_stride", {Real(IndexOf(a)), Real(0), Real(-1), Real(1), Real(1), Real(IndexOf(b)), Real(0), Real(1)});
  EXPECT_EQ(LastError(), "Size cannot be a negative number");
  Call("buffer_copy_stride", {Real(IndexOf(a)), Real(0), Real(1), Real(1), Real(-1), Real(IndexOf(b)), Real(0), Real(1)});
  EXPECT_EQ(LastError(), "Count cannot be a negative number");
  // Strided: two bytes from every second pair of a, into every third byte pair of b (grown).
  IBuffer* source = Buffer_Get(IndexOf(a));
  for (uint8_t i = 0; i < 4; ++i) source->m_pData[i] = i + 1;
  // The arguments are source offset 0, two bytes per piece, source stride 2, two pieces, then
  // destination offset 7 and stride 3. Bytes 1, 2 go to 7 and 8, and 3, 4 to 10 and 11. Byte 9 in
  // between stays 0. The last piece ends at 7 + 3 + 2 = 12, and the buffer grows from 8 to exactly
  // that, not to 16.
  Call("buffer_copy_stride", {Real(IndexOf(a)), Real(0), Real(2), Real(2), Real(2), Real(IndexOf(b)), Real(7), Real(3)});
  IBuffer* destination = Buffer_Get(IndexOf(b));
  EXPECT_EQ(destination->m_Size, 12);
  EXPECT_EQ(BytesOf(destination), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 3, 4}));
  EXPECT_EQ(destination->m_UsedSize, 12);
  EXPECT_EQ(Errors().size(), 0u);
}

TEST_F(BufferTable, CompressKeepsTheSourceKind) {
  const RValue fast = Call("buffer_create", {Real(64), Real(3), Real(1)});
  // The 64 writes also raise the used size, which is the part that gets compressed.
  for (int i = 0; i < 64; ++i) Call("buffer_write", {fast, Real(1), Real(7)});
  const RValue packed = Call("buffer_compress", {fast, Real(0), Real(-1)});
  ASSERT_EQ(RValue_Kind(&packed), VALUE_REF);
  IBuffer* p = Buffer_Get(IndexOf(packed));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->m_Type, eBufferKind_Fast);
  // The new buffer is left with its position at the end of the packed data, so a script that wants
  // to read it has to seek to the start first.
  EXPECT_EQ(p->m_Position, p->m_Size);
  const RValue back = Call("buffer_decompress", {packed});
  ASSERT_NE(Buffer_Get(IndexOf(back)), nullptr);
  EXPECT_EQ(Buffer_Get(IndexOf(back))->m_Size, 64);
  EXPECT_EQ(Call("buffer_md5", {back, Real(0), Real(-1)}).pRefString != nullptr, true);
  // The data is 64 bytes of 7 and no zlib stream: 0x0707 is 1799, which leaves 1 when divided by
  // 31. The result's index is -1, so it must be checked before it is used.
  const RValue junk = Call("buffer_decompress", {fast});
  EXPECT_EQ(IndexOf(junk), -1);
  Call("buffer_compress", {BufRef(9), Real(0), Real(-1)});
  EXPECT_EQ(LastError(), "Error in buffer_compress(): Illegal Buffer Index");
}

TEST_F(BufferTable, LoadAndBase64DecodeMakeNewBuffers) {
  Put(save + "five.bin", "12345");
  const RValue loaded = Call("buffer_load", {S("five.bin")});
  ASSERT_EQ(RValue_Kind(&loaded), VALUE_REF);
  EXPECT_EQ(Buffer_Get(IndexOf(loaded))->m_Size, 5);
  LogCapture log;
  const RValue missing = Call("buffer_load", {S("none.bin")});
  EXPECT_EQ(RValue_Kind(&missing), VALUE_REAL);
  // A failed load gives the plain number -1, while a failed decode below gives a buffer reference
  // whose index is -1. Code that handles both has to look at the kind as well as the value.
  EXPECT_EQ(missing.val, -1);
  EXPECT_TRUE(log.Contains("ERROR!!! :: Failed to open file: none.bin for buffer_load()"));
  const RValue decoded = Call("buffer_base64_decode", {S("AQID")});
  EXPECT_EQ(BytesOf(Buffer_Get(IndexOf(decoded))), (std::vector<uint8_t>{1, 2, 3}));
  const RValue bad = Call("buffer_base64_decode", {S("")});
  EXPECT_EQ(RValue_Kind(&bad), VALUE_REF);
  EXPECT_EQ(IndexOf(bad), -1);
  // Encoding covers the used part, so getting "AQID" back also shows that decoding set the used
  // size to 3.
  EXPECT_EQ(Text(Call("buffer_base64_encode", {decoded, Real(0), Real(-1)})), "AQID");
}

TEST_F(BufferTable, VertexBufferBuiltinsFindNoVertexBufferYet) {
  const RValue b = Call("buffer_create_from_vertex_buffer", {Real(0), Real(0), Real(1)});
  // The failed creation raises an error and still returns a value, whose index is -1.
  EXPECT_EQ(IndexOf(b), -1);
  EXPECT_EQ(LastError(), "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist.");
  Call("buffer_copy_from_vertex_buffer", {Real(0), Real(0), Real(1), Real(0), Real(0)});
  EXPECT_EQ(LastError(), "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index");
}

TEST_F(BufferTable, SurfaceBuiltinsNeedASurface) {
  const RValue b = Call("buffer_create", {Real(4), Real(0), Real(1)});
  Call("buffer_get_surface", {b, Real(2), Real(0)});
  EXPECT_EQ(LastError(), "surface does not exist 2");
  // The depth built-in raises the same error as the colour one and also returns 0.
  EXPECT_EQ(Call("buffer_set_surface_depth", {b, Real(2), Real(0)}).val, 0);
  EXPECT_EQ(LastError(), "surface does not exist 2");
}

}  // namespace

namespace {

// A reader that keeps the data pointer (the audio library playing a buffer sound in place, a zip
// worker) holds the buffer through its use count: a resize meanwhile must leave the block it reads
// alive and unchanged until the last user lets go.
TEST_F(BufferTable, AResizeKeepsTheBlockItsUsersReadUntilTheyLetGo) {
  for (const int32_t kind : {eBufferKind_Fixed, eBufferKind_Grow}) {
    const int32_t index = Buffer_Create(64, kind, 1);
    IBuffer* buffer = Buffer_Get(index);
    ASSERT_NE(buffer, nullptr);
    // The largest value is 63 * 3 + 1 = 190, so none of them equals the 0xEE (238) scribbled later
    // and an overwritten byte cannot go unnoticed.
    for (int i = 0; i < 64; ++i) buffer->m_pData[i] = uint8_t(i * 3 + 1);
    buffer->m_UsedSize = 64;
    const uint8_t* read = buffer->m_pData;  // what the reader keeps
    Buffer_AddRef(index);
    Buffer_AddRef(index);
    // Two resizes leave two old blocks behind, the first of 64 bytes and the one of 128. Both must
    // be kept while the count is above 0, since a reader may have taken its pointer at either
    // stage.
    buffer->Resize(128);
    buffer->Resize(16);
    // Blocks of every nearby size, scribbled over: a freed block would be handed out again here.
    std::vector<void*> scribbles;
    // Sizes 1 to 255 include both old blocks. The scribbles are held until the comparison is done,
    // so the allocator cannot hand out the same block again and again.
    for (size_t size = 1; size < 256; ++size) {
      void* p = KV_ALLOC(size);
      memset(p, 0xEE, size);
      scribbles.push_back(p);
    }
    int changed = 0;
    for (int i = 0; i < 64; ++i) changed += read[i] != uint8_t(i * 3 + 1);
    EXPECT_EQ(changed, 0) << "kind " << kind;
    for (void* p : scribbles) KV_FREE(p);
    Buffer_DecRef(index);
    // From here on the pointer in read is dangling, so the checks below go through the buffer's
    // own m_pData.
    Buffer_DecRef(index);  // the last user: the old blocks go now
    EXPECT_EQ(buffer->m_Size, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(buffer->m_pData[i], uint8_t(i * 3 + 1)) << "the buffer keeps its bytes";
    EXPECT_TRUE(Buffer_Delete(index));
  }
}

}  // namespace
