// Script vertex buffers through their built-ins: the checked and the fast writers, the texts of
// misuse, submission into the batch (with the split of large lists), freezing, and creation and
// updates from byte buffers and other vertex buffers.
#include <algorithm>
#include <cstring>

#include "GraphicsBuiltins.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/VertexFormat.h"
#include "io/Buffer.h"
#include "io/BufferVertex.h"
#include "runner/Run_Main.h"

namespace {

// Script vertex buffers are driven by built-in name through Call, and the tests then read the
// VertexBuffer structs, the batch in g_Batch or the recorded GL calls. Data runs from a format to
// a buffer that is created, begun, written element by element and ended, and from there by
// vertex_submit into the batch or, once frozen, straight to a GL draw. Buffers, formats, the batch
// and the choice between checked and fast writers are global state, so TearDown empties the tables
// and a test that switches to the fast set switches back itself.
class VertexBuffers : public GraphicsBuiltins {
 public:
  void SetUp() override {
    GraphicsBuiltins::SetUp();
    g_GLES2 = 1;
    g_RenderStateManager.Flush();
    GR_Shader_SetFallbackProgram(&RecordedProgram());
    RegisterFunctions_VertexFormat();
    RegisterFunctions_BufferVertex();
    RegisterFunctions_Buffer();
    // Calls made while the fixture was set up are dropped, so a test starts from an empty log.
    GLRecorder::Log().clear();
  }
  void TearDown() override {
    // Pending vertices go first, while the format they are laid out in still exists; the tables
    // are emptied after that and the base fixture closes last.
    GR_Batch_Reset();
    VertexBuffer_DeleteAll();
    VertexFormat_DeleteAll();
    Buffer_FreeAll();
    GR_Shader_SetFallbackProgram(nullptr);
    GraphicsBuiltins::TearDown();
  }
  // The order of the adds is the byte order of the elements in a vertex. An empty list is allowed
  // and gives a format of stride 0.
  RValue Format(std::vector<const char*> adds) {
    Call("vertex_format_begin");
    for (const char* add : adds) Call(add);
    return Call("vertex_format_end");
  }
  RValue PosColour() { return Format({"vertex_format_add_position", "vertex_format_add_colour"}); }
  static RValue N(double d) { return Num(d); }
  // Drops the type held in the reference and keeps the table index, which is what VertexBuffer_Get
  // and Buffer_Get take.
  static int32_t Index(const RValue& v) { return ReferenceHandle_Index(v.v64); }
  // A buffer of n position-colour vertices (x = i) through the checked writers.
  RValue Filled(const RValue& format, int n) {
    // Each vertex takes 12 bytes, two floats and four colour bytes, so n vertices use 12 * n.
    // Because x equals the vertex number, a test can tell from a copied x which vertex it came
    // from.
    const RValue vb = Call("vertex_create_buffer");
    Call("vertex_begin", {vb, format});
    for (int i = 0; i < n; ++i) {
      Call("vertex_position", {vb, N(i), N(0)});
      Call("vertex_colour", {vb, N(0xFFFFFF), N(1)});
    }
    Call("vertex_end", {vb});
    return vb;
  }
  // Reads from the first byte of the buffer. The caller must keep count * 4 within the used bytes,
  // and the buffer must not be frozen, since freezing leaves data null.
  static std::vector<float> Floats(const VertexBuffer* vb, int count) {
    std::vector<float> out(static_cast<size_t>(count));
    memcpy(out.data(), vb->data, size_t(count) * 4);
    return out;
  }
  // No test names this member; they read the log through the static Log and Calls while it is
  // alive.
  GLRecorder gl;
};

TEST_F(VertexBuffers, CheckedWritersFillTheFormatsLayout) {
  // The stride is 12 + 4 + 8 + 12 = 36 bytes, with the elements at offsets 0, 12, 16 and 24.
  const RValue f = Format({"vertex_format_add_position_3d", "vertex_format_add_colour", "vertex_format_add_texcoord",
                           "vertex_format_add_normal"});
  const RValue vb = Call("vertex_create_buffer");
  Call("vertex_begin", {vb, f});
  Call("vertex_position_3d", {vb, N(1), N(2), N(3)});
  // The lowest byte of the colour is red, so 0x332211 is stored as 0x11, 0x22, 0x33. Alpha 0.5
  // becomes 127.5 of 255 and is cut to 127.
  Call("vertex_colour", {vb, N(0x332211), N(0.5)});
  Call("vertex_texcoord", {vb, N(0.25), N(0.75)});
  Call("vertex_normal", {vb, N(0), N(0), N(1)});
  Call("vertex_position_3d", {vb, N(4), N(5), N(6)});
  // Here the top byte is alpha and red comes next, so 0x80112233 gives the same red, green and
  // blue bytes as the colour above, with alpha 0x80.
  Call("vertex_argb", {vb, N(double(0x80112233u))});
  Call("vertex_texcoord", {vb, N(0), N(0)});
  Call("vertex_normal", {vb, N(0), N(1), N(0)});
  Call("vertex_end", {vb});
  EXPECT_TRUE(console.Text().empty()) << console.Text();
  const VertexBuffer* b = VertexBuffer_Get(Index(vb));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->vertexCount, 2);
  EXPECT_EQ(b->usedBytes, 2u * 36u);
  EXPECT_EQ(Call("vertex_get_number", {vb}).val, 2);
  const uint8_t* v = b->data;
  EXPECT_EQ(Floats(b, 3), (std::vector<float>{1, 2, 3}));
  const uint8_t colour[] = {0x11, 0x22, 0x33, 127}, argb[] = {0x11, 0x22, 0x33, 0x80};  // red, green, blue, alpha
  EXPECT_EQ(memcmp(v + 12, colour, 4), 0);
  EXPECT_EQ(memcmp(v + 36 + 12, argb, 4), 0);
  float uvn[5];
  // Byte 16 starts the texcoord, and five floats reach through the normal: u, v, x, y, z. Index 4
  // is therefore the normal's z.
  memcpy(uvn, v + 16, sizeof uvn);
  EXPECT_EQ(uvn[0], 0.25f);
  EXPECT_EQ(uvn[4], 1.0f);
}

TEST_F(VertexBuffers, OutOfOrderWarnsOncePerMissingElementAndStillCompletes) {
  const RValue f = Format({"vertex_format_add_position", "vertex_format_add_normal", "vertex_format_add_colour"});
  const RValue vb = Call("vertex_create_buffer");
  Call("vertex_begin", {vb, f});
  // Colour is last in the format, so both position and normal are still missing when it is
  // written, which makes two warnings.
  Call("vertex_colour", {vb, N(0), N(1)});
  EXPECT_EQ(console.Count("warning - vertex_colour - vertex buffer is being filled out of order, should be filled in "
                          "same order as format declaration\n"),
            2u);
  Call("vertex_position", {vb, N(1), N(1)});
  Call("vertex_normal", {vb, N(0), N(0), N(1)});
  // The count stays at 2: position has nothing before it, and by the time normal is written
  // position is there. The third write completes the vertex.
  EXPECT_EQ(console.Count("warning - "), 2u);
  EXPECT_EQ(VertexBuffer_Get(Index(vb))->vertexCount, 1);
}

TEST_F(VertexBuffers, CheckedWriterTexts) {
  const RValue f = PosColour();
  const RValue vb = Call("vertex_create_buffer");
  // The buffer exists but was never begun, so it has no format to write by.
  EXPECT_EQ(ErrorFrom("vertex_position", {vb, N(0), N(0)}), "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
  Call("vertex_begin", {vb, f});
  EXPECT_EQ(ErrorFrom("vertex_position", {vb, N(0)}), "VERTEX BUILDER: Illegal argument count");
  EXPECT_EQ(ErrorFrom("vertex_position", {Ref(REFID_VERTEX_BUFFER, 30), N(0), N(0)}),
            "VERTEX BUILDER: Illegal vertex buffer specified.");
  Call("vertex_position", {vb, N(0), N(0)});
  // Position is already set in the unfinished vertex. The refused write leaves the vertex as it
  // was, still waiting for its colour.
  EXPECT_EQ(ErrorFrom("vertex_position", {vb, N(0), N(0)}),
            "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
  EXPECT_EQ(ErrorFrom("vertex_normal", {vb, N(0), N(0), N(0)}), "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
  // Only one of the two elements is written, so ending here would leave half a vertex.
  EXPECT_EQ(ErrorFrom("vertex_end", {vb}), "Must finish writing vertex before end.");
  Call("vertex_colour", {vb, N(0), N(1)});  // the builder stayed open
  Call("vertex_end", {vb});
  EXPECT_EQ(VertexBuffer_Get(Index(vb))->vertexCount, 1);
  EXPECT_EQ(ErrorFrom("vertex_begin", {Ref(REFID_VERTEX_BUFFER, 9), f}), "Illegal vertex buffer specified");
  EXPECT_EQ(ErrorFrom("vertex_begin", {vb, Ref(REFID_VERTEX_FORMAT, 12345)}), "Illegal vertex format specified");
  EXPECT_EQ(ErrorFrom("vertex_create_buffer", {N(1)}), "vertex_create_buffer: Illegal argument count");
  EXPECT_EQ(ErrorFrom("vertex_get_number", {Ref(REFID_VERTEX_BUFFER, 9)}),
            "vertex_get_number: specified vertex buffer doesn't exists");
  EXPECT_EQ(ErrorFrom("vertex_delete_buffer", {Ref(REFID_VERTEX_BUFFER, 9)}),
            "vertex_delete_buffer: Invalid vertex buffer specified");
  EXPECT_EQ(Call("vertex_create_buffer_ext", {N(10)}).kind, VALUE_REF);
  // The request for 10 is raised to 256. The index works because the new buffer took the slot
  // after vb; the refused create in between used none.
  EXPECT_EQ(Call("vertex_get_buffer_size", {Ref(REFID_VERTEX_BUFFER, Index(vb) + 1)}).val, 256);
  // Asking whether a missing buffer exists is answered with 0, where the calls above raise an
  // error.
  EXPECT_EQ(Call("vertex_buffer_exists", {Ref(REFID_VERTEX_BUFFER, 9)}).val, 0);
}

TEST_F(VertexBuffers, SubmitChecksAndRanges) {
  const RValue f = PosColour();
  const RValue vb = Filled(f, 12);
  const RValue open = Call("vertex_create_buffer");
  // This buffer was never begun at all, and submit reports that as a missing vertex_end.
  EXPECT_EQ(ErrorFrom("vertex_submit", {open, N(4), N(-1)}), "vertex_submit: Must finish with vertex_end() before submitting.");
  EXPECT_EQ(ErrorFrom("vertex_submit", {vb, N(7), N(-1)}), "vertex_submit: Primitive type error.");
  EXPECT_EQ(ErrorFrom("vertex_submit", {vb, N(4)}), "vertex_submit: Illegal argument count");
  // Only the count, the last argument, may be negative, meaning all that is left; a negative
  // offset is refused.
  EXPECT_EQ(ErrorFrom("vertex_submit_ext", {vb, N(1), N(-1), N(-1), N(2)}),
            "vertex_submit_ext: offset cannot be a negative number!");
  // Texture -1 stands for no texture, while any other number has to name an existing one.
  EXPECT_EQ(ErrorFrom("vertex_submit", {vb, N(4), N(77)}), "vertex_submit: trying to use a texture that does not exist");

  Call("vertex_submit_ext", {vb, N(PR_POINTLIST), N(-1), N(10), N(-1)});
  // Offset 10 of 12 vertices leaves 2, and the first one copied is vertex 10, whose x is 10.
  EXPECT_EQ(g_Batch.count, 2);
  float x;
  memcpy(&x, g_Batch.memory, 4);
  EXPECT_EQ(x, 10);
  // The batch gathers submissions, so it is emptied to make the next count stand for one call.
  GR_Batch_Reset();
  Call("vertex_submit_ext", {vb, N(PR_POINTLIST), N(-1), N(12), N(-1)});
  // An offset equal to the vertex count is no error; there are 12 - 12 = 0 vertices left to add.
  EXPECT_EQ(g_Batch.count, 0);
  Call("vertex_submit_ext", {vb, N(PR_POINTLIST), N(-1), N(3), N(100)});
  // A count past the end is cut to what the buffer holds: 12 - 3 = 9, not 100.
  EXPECT_EQ(g_Batch.count, 9);
}

TEST_F(VertexBuffers, LargeListsAreSplitAndOtherLargePrimitivesRefused) {
  // A vertex takes 12 + 4 + 8 = 24 bytes, the step used below to find a vertex in the batch
  // memory.
  const RValue f = Format({"vertex_format_add_position_3d", "vertex_format_add_colour", "vertex_format_add_texcoord"});
  const RValue vb = Call("vertex_create_buffer");
  Call("vertex_begin", {vb, f});
  for (int i = 0; i < 20000; ++i) {
    Call("vertex_position_3d", {vb, N(i), N(0), N(0)});
    Call("vertex_colour", {vb, N(0), N(1)});
    Call("vertex_texcoord", {vb, N(0), N(0)});
  }
  Call("vertex_end", {vb});
  // Reserved in batch-sized pieces (16383 and 3617 vertices), which the batch may hold together.
  Call("vertex_submit", {vb, N(PR_TRIANGLELIST), N(-1)});
  // 16383 + 3617 = 20000. The first piece is a multiple of 3, so the cut falls between two
  // triangles.
  ASSERT_EQ(g_Batch.count, 20000);
  // These are the first vertex, the two on either side of the cut and the last one. As x is the
  // vertex number, a gap or repeat at the cut would show.
  for (int at : {0, 16382, 16383, 19999}) {
    float x;
    memcpy(&x, g_Batch.memory + size_t(at) * 24, 4);
    EXPECT_EQ(x, at);
  }
  GR_Batch_Reset();
  // Each triangle of a strip shares two vertices with the one before, so it cannot be cut like a
  // list. The refusal is a console text and not a script error, and nothing reaches the batch.
  Call("vertex_submit", {vb, N(PR_TRIANGLESTRIP), N(-1)});
  EXPECT_EQ(g_Batch.count, 0);
  EXPECT_TRUE(console.Contains("vertex_submit()::size exceeds maximum allowable size\n"));
}

TEST_F(VertexBuffers, FrozenBuffersDrawFromTheirGPUObject) {
  const RValue f = PosColour();
  const RValue vb = Filled(f, 6);
  // Freezing returns 0 on success; the fast-writer test below sees -1 for a buffer without
  // contents.
  EXPECT_EQ(Call("vertex_freeze", {vb}).val, 0);
  VertexBuffer* b = VertexBuffer_Get(Index(vb));
  EXPECT_EQ(b->frozen, 1);
  // Freezing gives up the memory copy, so from here on the vertices live only in the GPU object.
  EXPECT_EQ(b->data, nullptr);
  EXPECT_EQ(ErrorFrom("vertex_freeze", {vb}), "vertex_freeze: Illegal vertex buffer specified.");
  // A frozen buffer does not accept a triangle fan.
  EXPECT_EQ(ErrorFrom("vertex_submit", {vb, N(PR_TRIANGLEFAN), N(-1)}), "vertex_submit: Primitive type error.");
  // With the memory copy gone there is nothing to write into, so a frozen buffer cannot be begun
  // again.
  EXPECT_EQ(ErrorFrom("vertex_begin", {vb, f}), "Illegal vertex buffer specified");
  GLRecorder::Log().clear();
  Call("vertex_submit", {vb, N(PR_TRIANGLELIST), N(-1)});
  // One draw covers all 6 vertices from vertex 0.
  EXPECT_EQ(GLRecorder::Calls("DrawArrays"), (std::vector<std::string>{GLRecorder::Line("DrawArrays", GL_TRIANGLES, 0, 6)}));

  // The device went away and took the GPU objects with it: the buffer has no data left to freeze
  // again from, so it draws nothing (and reads no memory it does not have).
  GR_D3D_Shutdown();
  // Shutdown clears the GPU object but keeps the buffer in its table, so b stays valid and is
  // still marked frozen.
  EXPECT_EQ(b->gpuBuffer, nullptr);
  GLRecorder::Log().clear();
  Call("vertex_submit", {vb, N(PR_TRIANGLELIST), N(-1)});
  EXPECT_TRUE(GLRecorder::Calls("DrawArrays").empty());
  EXPECT_EQ(GLRecorder::Calls("BufferData").size(), 0u);
  EXPECT_EQ(b->frozen, 1);

  const RValue open = Call("vertex_create_buffer");
  Call("vertex_begin", {open, f});
  // Between vertex_begin and vertex_end the contents are not final, so freezing is refused.
  EXPECT_EQ(ErrorFrom("vertex_freeze", {open}), "vertex_freeze: must end the vertex builder first");
}

TEST_F(VertexBuffers, FastWritersAppendInCallOrderAndIgnoreWhatTheyCannotTouch) {
  const RValue f = PosColour();
  const RValue vb = Call("vertex_create_buffer_ext", {N(16)});
  Call("vertex_begin", {vb, f});
  // The same built-in names now reach writers that append bytes without checking them against the
  // format. Begin and end are called while the checked set is active.
  SetReleaseMode(false);  // the unchecked set
  for (int i = 0; i < 100; ++i) {
    Call("vertex_position", {vb, N(i), N(-i)});
    Call("vertex_colour", {vb, N(0x0000FF), N(1)});
  }
  // Bad calls: missing arguments, no such buffer, a buffer never begun; none writes anything.
  Call("vertex_position", {vb});
  // Index 20 lies in the table but holds no buffer; 100000 lies past its end. Both must be ignored
  // without touching memory.
  Call("vertex_float4", {Ref(REFID_VERTEX_BUFFER, 20), N(1), N(2), N(3), N(4)});
  Call("vertex_float4", {Ref(REFID_VERTEX_BUFFER, 100000), N(1), N(2), N(3), N(4)});
  const RValue idle = Call("vertex_create_buffer");
  Call("vertex_float4", {idle, N(1), N(2), N(3), N(4)});
  EXPECT_EQ(VertexBuffer_Get(Index(idle))->usedBytes, 0u);
  SetReleaseMode(true);
  Call("vertex_end", {vb});
  const VertexBuffer* b = VertexBuffer_Get(Index(vb));
  EXPECT_EQ(b->vertexCount, 100);
  // 100 vertices of 12 bytes make 1200, so the bad calls added nothing and the block grew well
  // past the 16 asked for.
  EXPECT_EQ(b->usedBytes, 1200u);
  EXPECT_GE(b->capacity, 1200u);
  float xy[2];
  // Vertex 99 starts at byte 99 * 12 = 1188, the last one before the used end.
  memcpy(xy, b->data + 99 * 12, 8);
  EXPECT_EQ(xy[0], 99);
  EXPECT_EQ(xy[1], -99);

  // A four-float element in a format whose stride is smaller still lands inside the block.
  const RValue narrow = Format({"vertex_format_add_position"});
  const RValue small = Call("vertex_create_buffer_ext", {N(0)});
  Call("vertex_begin", {small, narrow});
  SetReleaseMode(false);
  // Each call appends 16 bytes although the stride is 8, so room has to be made for the write
  // itself and not for one vertex. The 200 calls make 3200 bytes and force the block to grow.
  for (int i = 0; i < 200; ++i) Call("vertex_float4", {small, N(1), N(2), N(3), N(4)});
  // The fast submit still names an index that holds no buffer.
  EXPECT_EQ(ErrorFrom("vertex_submit", {Ref(REFID_VERTEX_BUFFER, 25), N(4), N(-1)}),
            "Vertex Submit being passed an invalid buffer index");
  EXPECT_EQ(Call("vertex_freeze", {idle}).val, -1);  // no contents to freeze
  SetReleaseMode(true);
  const VertexBuffer* grown = VertexBuffer_Get(Index(small));
  EXPECT_GE(grown->capacity, grown->usedBytes);
  EXPECT_EQ(grown->usedBytes, 200u * 16u);
  // Growth keeps what was written and clears the rest of the block.
  float last[4];
  memcpy(last, grown->data + 199 * 16, 16);
  EXPECT_EQ(last[3], 4.0f);
  // Counts the zero bytes from the used end to the capacity; the number must equal the length of
  // that gap.
  EXPECT_EQ(std::count(grown->data + grown->usedBytes, grown->data + grown->capacity, 0u),
            std::ptrdiff_t(grown->capacity - grown->usedBytes));
}

TEST_F(VertexBuffers, CreateAndUpdateFromByteBuffers) {
  const RValue f = PosColour();  // 12-byte vertices
  const RValue bytes = Call("buffer_create", {N(60), N(1), N(1)});
  IBuffer* source = Buffer_Get(Index(bytes));
  // Every byte holds its own offset, so a copied byte tells where in the source it came from.
  for (int i = 0; i < 60; ++i) source->m_pData[i] = uint8_t(i);
  // Only 50 of the 60 bytes count as written, and the calls below take their lengths from this.
  source->m_UsedSize = 50;

  const RValue whole = Call("vertex_create_buffer_from_buffer", {bytes, f});
  const VertexBuffer* w = VertexBuffer_Get(Index(whole));
  // 50 / 12 gives 4 whole vertices. The 2 bytes left over are still copied, which is why usedBytes
  // is 50 and not 48.
  EXPECT_EQ(w->vertexCount, 4);
  EXPECT_EQ(w->usedBytes, 50u);
  const RValue part = Call("vertex_create_buffer_from_buffer_ext", {bytes, f, N(12), N(2)});
  const VertexBuffer* p = VertexBuffer_Get(Index(part));
  EXPECT_EQ(p->vertexCount, 2);
  EXPECT_EQ(p->data[0], 12);
  // A negative count takes the whole vertices from the offset to the used end.
  const RValue rest = Call("vertex_create_buffer_from_buffer_ext", {bytes, f, N(12), N(-1)});
  // From offset 12 there are 38 bytes, or 3 whole vertices. Unlike the plain create, this drops
  // the odd 2 bytes and uses 36.
  EXPECT_EQ(VertexBuffer_Get(Index(rest))->vertexCount, 3);
  EXPECT_EQ(VertexBuffer_Get(Index(rest))->usedBytes, 36u);

  EXPECT_EQ(ErrorFrom("vertex_create_buffer_from_buffer", {Ref(REFID_BUFFER, 40), f}),
            "vertex_create_buffer_from_buffer: specified buffer doesn't exists");
  EXPECT_EQ(ErrorFrom("vertex_update_buffer_from_buffer", {whole, N(2), bytes}),
            "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
  EXPECT_EQ(ErrorFrom("vertex_update_buffer_from_buffer", {whole, N(0), bytes, N(0), N(6)}),
            "vertex_update_buffer_from_buffer: destination size must be aligned to a vertex element");
  EXPECT_EQ(ErrorFrom("vertex_update_buffer_from_buffer", {whole, N(-4), bytes}),
            "vertex_update_buffer_from_buffer: destination offset must be a positive number");
  // Writing 24 bytes at offset 48 overwrites the 2 odd bytes and runs past the old end at 50, so
  // the used size becomes 72, or 6 vertices.
  Call("vertex_update_buffer_from_buffer", {whole, N(48), bytes, N(0), N(24)});
  EXPECT_EQ(w->usedBytes, 72u);
  EXPECT_EQ(w->vertexCount, 6);
  EXPECT_EQ(w->data[48 + 23], 23);

  // Offsets here count vertices, not bytes. Vertex 5 is the last of whole, so one vertex is copied
  // over part's vertex 1 and part keeps its 2.
  Call("vertex_update_buffer_from_vertex", {part, N(1), whole, N(5)});
  EXPECT_EQ(p->vertexCount, 2);
  EXPECT_EQ(p->data[12], 12);  // whole's vertex 5 starts with its byte 60 - 48 = 12
  EXPECT_EQ(ErrorFrom("vertex_update_buffer_from_vertex", {part, N(0), part}),
            "vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer");
  // This format also has 12-byte vertices, so the refusal below comes from the differing layout
  // and not from the stride.
  const RValue other = Format({"vertex_format_add_position_3d"});
  const RValue different = Call("vertex_create_buffer_from_buffer", {bytes, other});
  EXPECT_EQ(ErrorFrom("vertex_update_buffer_from_vertex", {part, N(0), different}),
            "vertex_update_buffer_from_vertex: source and destination vertex buffers must use the same vertex format");
}

TEST_F(VertexBuffers, AFormatWithoutElementsNeverDivides) {
  const RValue empty = Format({});
  const RValue bytes = Call("buffer_create", {N(16), N(1), N(1)});
  Buffer_Get(Index(bytes))->m_UsedSize = 16;
  const RValue vb = Call("vertex_create_buffer_from_buffer", {bytes, empty});
  EXPECT_EQ(VertexBuffer_Get(Index(vb))->vertexCount, 0);
  // A negative count asks for as many vertices as fit, which would be a division by the stride of
  // 0.
  Call("vertex_create_buffer_from_buffer_ext", {bytes, empty, N(4), N(-1)});
  Call("vertex_submit", {vb, N(4), N(-1)});
  // With a stride of 0 even offset 0 is reported as unaligned.
  EXPECT_EQ(ErrorFrom("vertex_update_buffer_from_buffer", {vb, N(0), bytes}),
            "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
  EXPECT_EQ(g_Batch.count, 0);
}

TEST_F(VertexBuffers, TableCountsAndReleaseModePairs) {
  const RValue f = PosColour();
  Filled(f, 1);
  const RValue second = Filled(f, 1);
  // Created and deleted at once, so this slot must count neither as a live buffer nor as the
  // highest index.
  Call("vertex_delete_buffer", {Call("vertex_create_buffer")});
  int32_t highest = 0, length = 0;
  // The return value counts live buffers; the two outputs give the highest index in use and the
  // length of the table, free slots included.
  EXPECT_EQ(VertexBuffer_Count(&highest, &length), 2);
  EXPECT_EQ(highest, Index(second));
  EXPECT_EQ(length, 32);
  for (int i = 0; i < 40; ++i) Call("vertex_create_buffer");
  VertexBuffer_Count(&highest, &length);
  // 42 live buffers no longer fit in 32 slots, so the table has grown to 64.
  EXPECT_EQ(length, 64);
}

}  // namespace
