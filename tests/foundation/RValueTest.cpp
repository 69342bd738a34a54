/*
 * Pins down the 16-byte script value: its layout, the names and traits of its kinds, who owns the
 * payload when a cell is copied or released, and the bytes it turns into when saved. Copying a
 * cell with = moves only bits, while COPY_RValue and RValue_Free do the counting. The
 * serialisation tests go through Saved and Loaded, which wrap an in-memory buffer. Some tests
 * change globals such as g_ArrayOwner and ArrayCopyOnWrite, which later array copies read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "support/ScriptWorld.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/RefString.h"
#include "foundation/values/RValue.h"

namespace {

class Values : public ScriptWorld {};

TEST(RValueLayout, SixteenBytesPayloadFlagsKind) {
  // The aggregate initialisers in these tests depend on this order: payload, then flags at byte 8,
  // then kind at 12.
  EXPECT_EQ(sizeof(RValue), 16u);
  EXPECT_EQ(offsetof(RValue, v64), 0u);
  EXPECT_EQ(offsetof(RValue, flags), 8u);
  EXPECT_EQ(offsetof(RValue, kind), 12u);
  EXPECT_EQ(g_undefinedRV.kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(g_undefinedRV.v64, 0);
}

TEST(RValueKinds, NamesAndSetsByKindWord) {
  // A string is counted but not collected, an accessor collected but not counted. The last two
  // rows carry high bits in the kind word that must be masked off: 0x40000002 still counts as an
  // array and 0x80000001 as a string.
  struct Row {
    uint32_t kind;
    const char* name;
    bool counted, collected;
  } rows[] = {
      {0, "number", false, false},     {1, "string", true, false},     {2, "array", true, true},
      {3, "ptr", false, false},        {4, "vec3", false, false},      {5, "undefined", false, false},
      {6, "struct", true, true},       {7, "int32", false, false},     {8, "vec4", false, false},
      {9, "vec44", false, false},      {10, "int64", false, false},    {11, "accessor", false, true},
      {12, "null", false, false},      {13, "bool", false, false},     {14, "iterator", false, false},
      {15, "ref", false, false},       {16, "unknown", false, false},  {VALUE_UNSET, "unknown", false, false},
      {0x40000002, "array", true, true}, {0x80000001, "string", true, false},
  };
  for (const Row& r : rows) {
    RValue v = {{0}, 0, r.kind};
    EXPECT_STREQ(RValue_KindName(&v), r.name) << std::hex << r.kind;
    EXPECT_EQ(KindIsRefCounted(r.kind), r.counted) << std::hex << r.kind;
    EXPECT_EQ(KindIsCollected(r.kind), r.collected) << std::hex << r.kind;
  }
}

TEST_F(Values, StructHoldingAMethodIsNamedMethod) {
  RValue m = {{0}, 0, VALUE_UNDEFINED};
  // The kind table has no method entry, and kind 6 with a null payload reads as struct, so the
  // name must come from looking at the object.
  RValue_NewMethodObject(&m);
  EXPECT_STREQ(RValue_KindName(&m), "method");
  RValue s = NewStruct();
  EXPECT_STREQ(RValue_KindName(&s), "struct");
}

TEST(RefTypes, TableRoundTripsAndComparesExactly) {
  const uint32_t ids[] = {0x04000001, 0x02000001, 0x02000002, 0x02000004, 0x02000008, 0x02000010, 0x02000020,
                          0x01000000, 0x01000001, 0x01000002, 0x01000003, 0x01000004, 0x01000005, 0x01000006,
                          0x01000007, 0x01000008, 0x01000009, 0x0100000A, 0x0100000B, 0x04000002, 0x04000004,
                          0x04000008, 0x04000010, 0x08000001, 0x08000002, 0x08000003, 0x08000004, 0x08000005,
                          0x08000006, 0x08000007, 0x0100000C, 0x0100000D};
  for (uint32_t id : ids) EXPECT_EQ(RefType_FromName(RefType_Name(id)), id) << std::hex << id;
  EXPECT_STREQ(RefType_Name(0x08000007), "flexpanel");
  EXPECT_STREQ(RefType_Name(0x04000001), "instance");
  EXPECT_STREQ(RefType_Name(0x0100000B), "particle_system_resource");
  EXPECT_STREQ(RefType_Name(0x08000008), "unknown");
  EXPECT_EQ(RefType_FromName("Sprite"), 0xFFFFFFFFu);
  EXPECT_EQ(RefType_FromName("sprite"), 0x01000001u);
}

TEST(RefTypes, HandleIsTypeHighIndexLow) {
  // The index has to be cut to 32 unsigned bits before it joins the type; a sign-extended -1 would
  // overwrite the upper half, where 0x02000002 belongs.
  const ReferenceHandle h = MakeReferenceHandle(REFID_DS_MAP, -1);
  EXPECT_EQ(uint64_t(h), 0x02000002FFFFFFFFull);
  EXPECT_EQ(ReferenceHandle_Type(h), uint32_t(REFID_DS_MAP));
  EXPECT_EQ(ReferenceHandle_Index(h), -1);
}

// ---- Strings ----

TEST_F(Values, CopiesShareTheRecordAndTheLastReleaseFreesIt) {
  RValue a = Str("hello");
  // Kept as a raw pointer so the count can be read after a lets go; it stays valid only while b
  // still holds the record.
  RefString* r = a.pRefString;
  EXPECT_EQ(r->m_RefCount, 1);
  EXPECT_EQ(r->m_Length, 5);
  RValue b = {{0}, 0, VALUE_UNDEFINED};
  COPY_RValue(&b, &a);
  EXPECT_EQ(b.pRefString, r);
  EXPECT_EQ(r->m_RefCount, 2);
  RValue_Free(&a);
  EXPECT_EQ(a.pRefString, nullptr);
  EXPECT_EQ(r->m_RefCount, 1);
  EXPECT_STREQ(RValue_GetString(&b), "hello");
  // The count is 1 here, so releasing the target before retaining the source would free the very
  // record being copied.
  COPY_RValue(&b, &b);  // a cell copied onto itself keeps its string
  EXPECT_EQ(r->m_RefCount, 1);
  RValue_Free(&b);
}

TEST_F(Values, StaticTextIsWrappedNotOwnedAndSurvivesTheRecord) {
  static const char text[] = "constant";
  RValue v = {{0}, 0, VALUE_UNDEFINED};
  String_NewStatic(&v, text);
  EXPECT_EQ(v.pRefString->m_Text, text);
  // The top bit of the length marks borrowed text, and the low 31 bits hold the real length: 8 for
  // "constant", so the word is 0x80000008.
  EXPECT_LT(v.pRefString->m_Length, 0);
  EXPECT_EQ(v.pRefString->m_Length & 0x7FFFFFFF, 8);
  RValue_Free(&v);  // deletes the record, never the text
  EXPECT_STREQ(text, "constant");

  RValue w = Str("old");
  // The count of 99 must not carry over: w gets a record of its own starting at 1, which shares
  // the text and the marked length.
  const RefString record = {text, 99, int32_t(0x80000008)};
  RValue_SetStringRecord(&w, &record);
  EXPECT_EQ(w.pRefString->m_Text, text);
  EXPECT_EQ(w.pRefString->m_RefCount, 1);
  EXPECT_EQ(w.pRefString->m_Length, int32_t(0x80000008));
  RValue_Free(&w);
}

TEST_F(Values, NullTextIsAValidEmptyString) {
  RValue v = Num(3);
  RValue_SetString(&v, nullptr);
  EXPECT_EQ(v.kind, uint32_t(VALUE_STRING));
  EXPECT_EQ(v.flags, 0u);
  ASSERT_NE(v.pRefString, nullptr);
  // A null text still gets a record, so code reading a string cell must be ready for a null
  // pointer together with a length of 0.
  EXPECT_EQ(RValue_GetString(&v), nullptr);
  EXPECT_EQ(v.pRefString->m_Length, 0);
  RValue_Free(&v);
}

TEST(StringHelpers, DuplicateAndBoundedLength) {
  char* copy = String_Duplicate("abc");
  EXPECT_STREQ(copy, "abc");
  MemFree(copy);
  EXPECT_EQ(String_Duplicate(nullptr), nullptr);
  EXPECT_EQ(BoundedStrLen("abc\0def", 8), 3u);
  EXPECT_EQ(BoundedStrLen("abcdef", 4), 4u);
}

TEST_F(Values, StringReleaseWaitsForTheStringLock) {
  RValue v = Str("shared");
  std::atomic<bool> started{false}, released{false};
  RefString::Lock();
  std::thread t([&] {
    started = true;
    RValue_Free(&v);
    released = true;
  });
  while (!started) std::this_thread::yield();
  // started only says that the thread is running, so the pause gives it time to reach the release.
  // A slow thread can hide a missing lock but cannot make correct code fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(released) << "a string release went ahead without the MemoryManagerMutex";
  // Must come before join, or this thread would wait for one that is itself waiting for the lock.
  RefString::Unlock();
  t.join();
  EXPECT_TRUE(released);
}

// ---- Copy rules ----

TEST_F(Values, UndefinedOverAnObjectReportsTheDroppedReference) {
  CObjectBase* old = NewRootedStruct("old");
  old->m_Generation = 3;
  RValue cell = {{0}, 0, VALUE_OBJECT};
  cell.pObj = old;

  g_GC.highestDropped = -1;
  const RValue number = Num(1);
  RValue copy = cell;
  COPY_RValue(&copy, &number);
  EXPECT_EQ(g_GC.highestDropped, -1) << "a number over a struct is not a dropped reference";
  // Undefined over the struct raises highestDropped from -1 to the struct's generation, 3.
  COPY_RValue(&cell, &g_undefinedRV);
  EXPECT_EQ(g_GC.highestDropped, 3);
  EXPECT_EQ(cell.kind, uint32_t(VALUE_UNDEFINED));
  old->m_Generation = 0;
}

TEST_F(Values, ArrayCopiesCountAndClaimAnOwner) {
  RValue a = {{0}, 0, VALUE_ARRAY};
  a.pArray = ArrayRef_New();
  EXPECT_EQ(a.pArray->m_RefCount, 1);
  EXPECT_EQ(a.pArray->m_Owner, 0);
  g_ArrayOwner = 0x1234;
  RValue b = {{0}, 0, VALUE_UNDEFINED};
  COPY_RValue(&b, &a);
  EXPECT_EQ(a.pArray->m_RefCount, 2);
  EXPECT_EQ(a.pArray->m_Owner, 0x1234);
  RValue_Free(&b);
  EXPECT_EQ(a.pArray->m_RefCount, 1);
  EXPECT_EQ(b.pArray, a.pArray) << "an array release keeps the payload";

  ArrayCopyOnWrite = false;
  COPY_RValue(&b, &a);
  EXPECT_EQ(a.pArray->m_RefCount, 1) << "no counting while copy-on-write is off";
  // This switch is global; left off, later array copies would go uncounted.
  ArrayCopyOnWrite = true;
}

class Owned final : public IOwnedObject {
 public:
  explicit Owned(bool* deleted) : m_Deleted(deleted) {}
  ~Owned() override { *m_Deleted = true; }
  bool* m_Deleted;
};

TEST(OwnedPointers, DeletedOnReleaseOnlyWithTheOwnedFlag) {
  bool deleted = false;
  Owned* object = new Owned(&deleted);
  RValue plain = {{0}, 0, VALUE_PTR};
  plain.ptr = static_cast<IOwnedObject*>(object);
  RValue_Free(&plain);
  EXPECT_FALSE(deleted);
  // Taken after the first release, so this also relies on that release leaving the pointer in
  // place.
  RValue owned = plain;
  owned.flags = RVALUE_FLAG_OWNED;
  RValue_Free(&owned);
  EXPECT_TRUE(deleted);
}

TEST(UnsetValues, AreNeitherCountedNorCollectedAndReleaseToNothing) {
  RValue v = {{.v64 = 0x1234}, 0, VALUE_UNSET};
  RValue_Free(&v);
  EXPECT_EQ(v.v64, 0x1234);
  EXPECT_EQ(v.kind, uint32_t(VALUE_UNSET));
}

// ---- Serialisation ----

std::vector<uint8_t> Saved(const RValue& v) {
  MemoryTypedBuffer buffer;
  RValue_Serialise(&v, &buffer);
  return buffer.bytes;
}

// Starts from undefined, so a stream too short for a kind word yields undefined. A loaded string
// or array is the caller's to release.
RValue Loaded(std::vector<uint8_t> bytes, bool* ok = nullptr) {
  MemoryTypedBuffer buffer;
  buffer.bytes = std::move(bytes);
  RValue v = {{0}, 0, VALUE_UNDEFINED};
  const bool read = RValue_DeSerialise(&v, &buffer);
  if (ok) *ok = read;
  return v;
}

TEST_F(Values, SerialisesScalarsByteForByte) {
  RValue boolean = {{.val = 1.0}, 0, VALUE_BOOL};
  RValue i32 = {{0}, 0, VALUE_INT32};
  i32.v32 = -2;
  RValue i64 = {{.v64 = 0x0102030405060708}, 0, VALUE_INT64};
  RValue ref = {{.v64 = MakeReferenceHandle(REFID_SPRITE, 7)}, 0, VALUE_REF};
  RValue marked = {{0}, 0, 0x40000002};
  // Each value is a little-endian 32-bit kind followed by its payload: 8 bytes for number, bool,
  // int64 and ref, 4 for int32, none for undefined. A bool travels as a double. The marked array
  // kind writes its word alone, so its null payload is not followed.
  struct Row {
    RValue value;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {Num(1.5), Bytes({LE32(0), LEDouble(1.5)})},
      {boolean, Bytes({LE32(13), LEDouble(1.0)})},
      {i32, Bytes({LE32(7), LE32(0xFFFFFFFE)})},
      {i64, Bytes({LE32(10), LE64(0x0102030405060708)})},
      {ref, Bytes({LE32(15), LE64(0x0100000100000007)})},
      {g_undefinedRV, LE32(5)},
      {marked, LE32(0x40000002)},
  };
  for (const Row& r : rows) EXPECT_EQ(Saved(r.value), r.bytes) << RValue_KindName(&r.value);
}

TEST_F(Values, SerialisesStringsWithTheNullMark) {
  RValue s = Str("hi");
  EXPECT_EQ(Saved(s), Bytes({LE32(1), {'h', 'i', 0}}));
  RValue_Free(&s);
  RValue none = {{0}, 0, VALUE_UNDEFINED};
  String_New(&none, nullptr);
  EXPECT_EQ(Saved(none), Bytes({LE32(1), {0x04, 0}}));
  RValue_Free(&none);
}

TEST_F(Values, SerialisesNestedArraysAndReadsThemBack) {
  // [1, "a", [2]]
  RValue inner = {{0}, 0, VALUE_UNDEFINED};
  RValue two = Num(2);
  RValue_SetIndexed(&inner, &two, nullptr, 0);
  RValue outer = {{0}, 0, VALUE_UNDEFINED};
  RValue one = Num(1), a = Str("a");
  RValue_SetIndexed(&outer, &one, nullptr, 0);
  RValue_SetIndexed(&outer, &a, nullptr, 1);
  RValue_SetIndexed(&outer, &inner, nullptr, 2);
  RValue_Free(&a);

  // Kind 2 and length 3 come first, then the elements in order: 0 with 1.0, 1 with the
  // zero-terminated text, and 2 with length 1 and its single number. Nesting simply repeats the
  // form.
  const std::vector<uint8_t> expected = Bytes({LE32(2), LE32(3), LE32(0), LEDouble(1), LE32(1), {'a', 0}, LE32(2),
                                               LE32(1), LE32(0), LEDouble(2)});
  ASSERT_EQ(Saved(outer), expected);

  bool ok = false;
  RValue back = Loaded(expected, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(back.kind, uint32_t(VALUE_ARRAY));
  ArrayRef* arr = back.pArray;
  ASSERT_EQ(arr->m_Length, 3);
  EXPECT_EQ(arr->m_Capacity, 3);
  EXPECT_EQ(arr->m_RefCount, 1);
  EXPECT_EQ(arr->m_Items[0].val, 1.0);
  EXPECT_STREQ(RValue_GetString(&arr->m_Items[1]), "a");
  ASSERT_EQ(arr->m_Items[2].kind, uint32_t(VALUE_ARRAY));
  EXPECT_EQ(arr->m_Items[2].pArray->m_Items[0].val, 2.0);
  EXPECT_EQ(Saved(back), expected);
  RValue_Free(&back);
  RValue_Free(&outer);
  RValue_Free(&inner);
}

TEST_F(Values, ReadsScalarsBack) {
  RValue i32 = Loaded(Bytes({LE32(7), LE32(0xFFFFFFFE)}));
  EXPECT_EQ(i32.kind, uint32_t(VALUE_INT32));
  EXPECT_EQ(i32.v32, -2);
  RValue ref = Loaded(Bytes({LE32(15), LE64(0x0100000100000007)}));
  EXPECT_EQ(ref.kind, uint32_t(VALUE_REF));
  EXPECT_EQ(ref.v64, int64_t(0x0100000100000007));
  RValue marked = Loaded(LE32(0x80000001));
  EXPECT_EQ(marked.kind, 0x80000001u) << "a marked kind word is followed by nothing";
  RValue s = Loaded(Bytes({LE32(1), {'o', 'k', 0}}));
  EXPECT_STREQ(RValue_GetString(&s), "ok");
  RValue_Free(&s);
}

TEST_F(Values, TruncatedOrHugeArraysReadWhatIsThereWithoutHugeAllocations) {
  bool ok = true;
  // Three elements are promised but one is present: the read reports failure yet keeps the element
  // it got.
  RValue cut = Loaded(Bytes({LE32(2), LE32(3), LE32(0), LEDouble(4)}), &ok);
  EXPECT_FALSE(ok);
  ASSERT_EQ(cut.kind, uint32_t(VALUE_ARRAY));
  EXPECT_GE(cut.pArray->m_Length, 1);
  EXPECT_EQ(cut.pArray->m_Items[0].val, 4.0);

  // The claimed length is 2147483647; memory must grow with the data that arrives, not with the
  // claim.
  RValue huge = Loaded(Bytes({LE32(2), LE32(0x7FFFFFFF), LE32(0), LEDouble(1)}), &ok);
  EXPECT_FALSE(ok);
  EXPECT_LE(huge.pArray->m_Capacity, 1024);

  // Read as signed, this length is -1 and counts as an empty array, not an error.
  RValue negative = Loaded(Bytes({LE32(2), LE32(0xFFFFFFFF)}), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(negative.pArray->m_Length, 0);

  RValue empty = Loaded({}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(empty.kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(Values, AnArrayHoldingItselfSerialisesToABoundedStream) {
  RValue a = {{0}, 0, VALUE_UNDEFINED};
  // Element 0 now points back at its own array, so the writer has to stop at some depth. A level
  // costs 8 bytes, kind and length, and the undefined at the end 4, so the bound below allows
  // fewer than 12,500 levels.
  RValue_SetIndexed(&a, &a, nullptr, 0);
  ASSERT_EQ(a.pArray->m_Items[0].pArray, a.pArray);
  const std::vector<uint8_t> bytes = Saved(a);
  EXPECT_LT(bytes.size(), 100000u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), LE32(5)) << "the innermost level is undefined";
  RValue back = Loaded(bytes);
  EXPECT_EQ(back.kind, uint32_t(VALUE_ARRAY));
  RValue_Free(&back);
  RValue_Free(&a);
}

}  // namespace
