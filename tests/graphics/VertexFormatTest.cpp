// Vertex formats built through the vertex_format_* built-ins: layouts, ids, the registry and its
// cache, the error texts, and a batch of a format without elements.
#include <cstring>

#include "GraphicsBuiltins.h"
#include "graphics/Batch.h"
#include "graphics/VertexFormat.h"

namespace {

// Vertex formats are built through the script built-ins and compared with the VertexFormat structs
// found by id. A format is open from vertex_format_begin to vertex_format_end, the adds in between
// append elements in order, and the id exists only once it is ended. There is one builder for the
// whole process, so a format left open would block the next begin. TearDown closes such a format,
// then empties the registry.
class VertexFormats : public GraphicsBuiltins {
 public:
  void SetUp() override {
    GraphicsBuiltins::SetUp();
    RegisterFunctions_VertexFormat();
  }
  void TearDown() override {
    // A failed ASSERT can leave a test with its format still open, and the next test's begin would
    // then be refused.
    if (m_Begun) Raised([&] { Call("vertex_format_end"); });
    VertexFormat_DeleteAll();
    GraphicsBuiltins::TearDown();
  }
  // Begin and end both happen in here, so m_Begun is left alone. The result is the bare index,
  // which VertexFormat_Find takes.
  int32_t Build(std::vector<const char*> adds) {
    Call("vertex_format_begin");
    for (const char* add : adds) Call(add);
    const RValue f = Call("vertex_format_end");
    EXPECT_EQ(f.kind, VALUE_REF);
    EXPECT_EQ(ReferenceHandle_Type(f.v64), uint32_t(REFID_VERTEX_FORMAT));
    return ReferenceHandle_Index(f.v64);
  }
  // Set by hand in tests that run assertions while a format is open, and cleared again after their
  // vertex_format_end.
  bool m_Begun = false;
};

TEST_F(VertexFormats, Position3DColourTexcoordLayout) {
  const RValue begin = Call("vertex_format_begin");
  // Begin yields -1 and no reference, since the format has no id before it is ended.
  EXPECT_EQ(begin.val, -1);
  Call("vertex_format_add_position_3d");
  Call("vertex_format_add_color");
  Call("vertex_format_add_texcoord");
  const RValue end = Call("vertex_format_end");
  const int32_t id = ReferenceHandle_Index(end.v64);
  const VertexFormat* f = VertexFormat_Find(id);
  ASSERT_NE(f, nullptr);
  // Three floats, four colour bytes and two floats: 12 + 4 + 8 = 24.
  EXPECT_EQ(f->byteSize, 24);
  ASSERT_EQ(f->elements.size(), 3u);
  const int32_t offsets[] = {0, 12, 16}, types[] = {3, 5, 2}, usages[] = {1, 2, 4};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f->elements[i].offset, offsets[i]);
    EXPECT_EQ(f->elements[i].type, types[i]);
    EXPECT_EQ(f->elements[i].usage, usages[i]);
    // The bit follows the element's place in the format and not its usage, so three elements give
    // the mask 1 + 2 + 4 = 7.
    EXPECT_EQ(f->elements[i].bit, 1u << i);
  }
  EXPECT_EQ(f->elementMask, 7u);
  // This mask goes by usage number instead: 2 + 4 + 16 = 22 for usages 1, 2 and 4.
  EXPECT_EQ(f->usageMask, (1u << 1) | (1u << 2) | (1u << 4));
  ASSERT_NE(f->glElements, nullptr);
  EXPECT_EQ(f->glElements[1].type, GLenum(GL_UNSIGNED_BYTE));
  // Normalised bytes reach the shader as 0 to 1, so a colour byte of 255 reads as 1.0.
  EXPECT_TRUE(f->glElements[1].normalised);

  const RValue info = Call("vertex_format_get_info", {end});
  ASSERT_EQ(info.kind, VALUE_OBJECT);
  EXPECT_EQ(Member(info, "stride"), 24);
  EXPECT_EQ(Member(info, "num_elements"), 3);
  const RValue* elements = info.pObj->FindMember("elements");
  ASSERT_TRUE(elements && elements->kind == VALUE_ARRAY);
  ASSERT_EQ(ArrayRef_Length(elements->pArray), 3);
  const RValue& second = *ArrayRef_Item(elements->pArray, 1);
  EXPECT_EQ(Member(second, "usage"), 2);
  EXPECT_EQ(Member(second, "type"), 5);
  EXPECT_EQ(Member(second, "size"), 4);
  EXPECT_EQ(Member(second, "offset"), 12);
}

TEST_F(VertexFormats, IdsCountUpAndAreNeverReused) {
  const int32_t a = Build({"vertex_format_add_position"});
  const int32_t b = Build({"vertex_format_add_position"});
  EXPECT_EQ(a & kCustomVertexFormatBit, kCustomVertexFormatBit);
  EXPECT_EQ(b, a + 1);  // identical formats are not merged
  EXPECT_TRUE(VertexFormat_Equal(VertexFormat_Find(a), VertexFormat_Find(b)));
  Call("vertex_format_delete", {Ref(REFID_VERTEX_FORMAT, b)});
  // The id after b is handed out although b is free again, so an old reference to b cannot come to
  // mean another format.
  EXPECT_EQ(Build({"vertex_format_add_normal"}), b + 1);
  // 200 formats share the 128 buckets: every one is found again.
  std::vector<int32_t> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(Build({"vertex_format_add_colour"}));
  // With 200 formats in 128 buckets some buckets hold several, so a lookup has to compare ids
  // within its bucket.
  for (int32_t id : ids) ASSERT_NE(VertexFormat_Find(id), nullptr) << id;
  EXPECT_EQ(VertexFormat_Find(ids[5])->id, ids[5]);
}

TEST_F(VertexFormats, DeletingTheCachedFormatForgetsIt) {
  const int32_t id = Build({"vertex_format_add_position"});
  ASSERT_NE(VertexFormat_Find(id), nullptr);  // now cached
  EXPECT_EQ(Call("vertex_format_exists", {Num(id)}).val, 1.0);
  Call("vertex_format_delete", {Ref(REFID_VERTEX_FORMAT, id)});
  // The lookup above left this format in the cache, so deletion has to clear that entry too, or
  // the find would return a deleted format.
  EXPECT_EQ(VertexFormat_Find(id), nullptr);
  EXPECT_EQ(Call("vertex_format_exists", {Num(id)}).val, 0.0);
  EXPECT_EQ(Call("vertex_format_get_info", {Ref(REFID_VERTEX_FORMAT, id)}).kind, VALUE_UNDEFINED);
  EXPECT_EQ(ErrorFrom("vertex_format_delete", {Num(id)}), "");  // unknown ids are no error
}

TEST_F(VertexFormats, CustomElementsAndTheirChecks) {
  Call("vertex_format_begin");
  m_Begun = true;
  Call("vertex_format_add_custom", {Num(4), Num(5)});
  Call("vertex_format_add_custom", {Num(6), Num(6)});
  Call("vertex_format_add_custom", {Num(1), Num(14)});
  // Types 1 to 6 and usages 1 to 14 are accepted; the four refused calls try the values just
  // outside each range.
  EXPECT_EQ(ErrorFrom("vertex_format_add_custom", {Num(7), Num(1)}), "vertex_format_add_custom(): illegal types");
  EXPECT_EQ(ErrorFrom("vertex_format_add_custom", {Num(0), Num(1)}), "vertex_format_add_custom(): illegal types");
  EXPECT_EQ(ErrorFrom("vertex_format_add_custom", {Num(1), Num(15)}), "vertex_format_add_custom(): illegal usage");
  EXPECT_EQ(ErrorFrom("vertex_format_add_custom", {Num(1), Num(0)}), "vertex_format_add_custom(): illegal usage");
  const int32_t id = ReferenceHandle_Index(Call("vertex_format_end").v64);
  m_Begun = false;
  const VertexFormat* f = VertexFormat_Find(id);
  // The refused adds left the builder open and added no element.
  ASSERT_EQ(f->elements.size(), 3u);
  EXPECT_EQ(f->elements[0].type, 4);
  // Script usages 5 and 6 are both stored as usage 4, while 14 is stored unchanged.
  EXPECT_EQ(f->elements[0].usage, 4);
  EXPECT_EQ(f->elements[1].usage, 4);
  EXPECT_EQ(f->elements[2].usage, 14);
  EXPECT_EQ(f->byteSize, 24);
  EXPECT_EQ(f->glElements[1].usageIndex, 1);  // the second texcoord
  // Without a format being built the custom add has nowhere to go.
  EXPECT_EQ(ErrorFrom("vertex_format_add_custom", {Num(1), Num(1)}), "");
  const int32_t next = Build({});
  // The stray custom add was not kept for later: the next format starts without elements.
  EXPECT_EQ(VertexFormat_Find(next)->elements.size(), 0u);
}

TEST_F(VertexFormats, BuildStateErrors) {
  EXPECT_EQ(ErrorFrom("vertex_format_end"), "vertex_format_end(): Can't end format, you haven't started one yet.");
  EXPECT_EQ(ErrorFrom("vertex_format_begin", {Num(1)}), "vertex_format_begin(): Illegal argument count");
  // The name in the error text can differ from the one called: the color spelling reports colour,
  // and texcoord reports textcoord.
  const struct {
    const char* call;
    const char* reported;
  } adds[] = {{"vertex_format_add_position", "vertex_format_add_position"},
              {"vertex_format_add_position_3d", "vertex_format_add_position_3d"},
              {"vertex_format_add_normal", "vertex_format_add_normal"},
              {"vertex_format_add_colour", "vertex_format_add_colour"},
              {"vertex_format_add_color", "vertex_format_add_colour"},
              {"vertex_format_add_textcoord", "vertex_format_add_textcoord"},
              {"vertex_format_add_texcoord", "vertex_format_add_textcoord"}};
  for (const auto& add : adds) {
    EXPECT_EQ(ErrorFrom(add.call), std::string(add.reported) + "(): haven't started a new format.") << add.call;
    Call("vertex_format_begin");
    m_Begun = true;
    // The refused begin leaves the open format as it was, and the adds below go on filling it.
    EXPECT_EQ(ErrorFrom("vertex_format_begin"),
              "vertex_format_begin(): Can't start a new format, still creating another one.");
    // Each element takes one bit of a 32-bit mask, so the ordinary adds stop at 32.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(ErrorFrom(add.call), "") << add.call << " " << i;
    EXPECT_EQ(ErrorFrom(add.call), std::string(add.reported) + "(): Too many elements") << add.call;
    // The custom add goes on past 32 with a bit of 0.
    Call("vertex_format_add_custom", {Num(1), Num(1)});
    const int32_t id = ReferenceHandle_Index(Call("vertex_format_end").v64);
    m_Begun = false;
    const VertexFormat* f = VertexFormat_Find(id);
    ASSERT_EQ(f->elements.size(), 33u);
    EXPECT_EQ(f->elements[31].bit, 1u << 31);
    EXPECT_EQ(f->elements[32].bit, 0u);
    // The 33rd element has bit 0 and adds nothing to the mask, which the first 32 have already
    // filled.
    EXPECT_EQ(f->elementMask, 0xFFFFFFFFu);
  }
  EXPECT_EQ(ErrorFrom("vertex_format_end"), "vertex_format_end(): Can't end format, you haven't started one yet.");
}

TEST_F(VertexFormats, EmptyFormatInfoAndBatch) {
  const int32_t id = Build({});
  const RValue info = Call("vertex_format_get_info", {Ref(REFID_VERTEX_FORMAT, id)});
  EXPECT_EQ(Member(info, "stride"), 0);
  EXPECT_EQ(Member(info, "num_elements"), 0);
  const RValue* elements = info.pObj->FindMember("elements");
  ASSERT_NE(elements, nullptr);
  // Without elements this member is the number 0 and not an empty array, so its kind must be
  // checked before it is indexed.
  EXPECT_EQ(elements->kind, VALUE_REAL);
  EXPECT_EQ(elements->val, 0);
  // A batch of a stride-0 format holds nothing and never divides by its stride.
  for (int i = 0; i < 3; ++i) {
    // Repeated so that allocation is also tried when the batch already has this format.
    GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, id, 3);
    EXPECT_EQ(g_Batch.stride, 0);
    EXPECT_EQ(g_Batch.capacity, 0);
  }
  // Flushing has to cope with the stride of 0 as well.
  GR_Batch_Flush();
}

TEST_F(VertexFormats, SwapEndianLinearAndWrapping) {
  const int32_t id = Build({"vertex_format_add_position", "vertex_format_add_colour"});  // stride 12
  const VertexFormat* f = VertexFormat_Find(id);
  std::vector<uint8_t> bytes(30);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  std::vector<uint8_t> linear = bytes;
  VertexFormat_SwapEndian(f, linear.data(), 5, 4, 30, false);  // cut to (30 - 4) / 12 = 2 vertices
  // Each 4-byte word is reversed in place: bytes 4 to 7 turn from 4, 5, 6, 7 into 7, 6, 5, 4.
  EXPECT_EQ(linear[4], 7);
  EXPECT_EQ(linear[7], 4);
  // Byte 24 starts the last word of the second vertex, which covers bytes 16 to 27.
  EXPECT_EQ(linear[24], 27);
  EXPECT_EQ(linear[28], 28);  // past the two vertices: untouched
  EXPECT_EQ(linear[3], 3);
  std::vector<uint8_t> ring = bytes;
  VertexFormat_SwapEndian(f, ring.data(), 2, 24, 30, true);  // the second vertex starts at 36 % 30 = 6
  // The first vertex starts at 24 and has words at 24, 28 and 2, the middle one running over the
  // end of the 30-byte ring.
  EXPECT_EQ(ring[24], 27);
  EXPECT_EQ(ring[28], 1);  // the word at 28, 29, 0, 1 wraps
  EXPECT_EQ(ring[29], 0);
  EXPECT_EQ(ring[0], 29);
  EXPECT_EQ(ring[1], 28);
  EXPECT_EQ(ring[2], 5);
  EXPECT_EQ(ring[6], 9);
  VertexFormat_SwapEndian(f, nullptr, 2, 0, 30, false);  // nothing without a buffer
  // A negative buffer size must also do nothing, even with wrapping on.
  VertexFormat_SwapEndian(f, ring.data(), 2, 0, -1, true);
}

}  // namespace
