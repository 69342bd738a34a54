// The saved-state stream on a loaded game: the instance record's layout, each value's encoding,
// shared and cyclic objects, loading into the room with and without an id list, the reader's
// errors on malformed bytes and the nesting limit both sides share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RoomWorld.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "instance/InstanceBuiltins.h"
#include "net/rollback/RollbackStream.h"
#include "runner/Run_Frame.h"

namespace {

// Object indices follow the order of b.objects in SetUp, so these must change together with that
// list. Hand-built streams also write kManaged as a record's object index.
constexpr int32_t kManaged = 0, kPlain = 1;

class RollbackStream : public RoomWorld {
 protected:
  void SetUp() override {
    RoomWorld::SetUp();
    kvb::GameBuilder b;
    kvb::ObjectRecord managed = Object("obj_managed"), plain = Object("obj_plain");
    managed.managed = true;
    b.objects = {managed, plain};
    b.header.lastInstanceId = 100000;
    ASSERT_TRUE(Load(b));
    // Written after Load, so the counter holds this value whatever the load left in it.
    g_LastInstanceId = 100000;
  }

  // The instance section and id list of the current room.
  std::vector<uint8_t> Save(std::vector<int32_t>* ids = nullptr) {
    // A failed save is recorded by the expectation but does not stop the test; the bytes written
    // so far are still returned.
    RollbackWriter w;
    std::vector<int32_t> list;
    EXPECT_TRUE(Rollback_SerializeInstances(w, list));
    if (ids) *ids = list;
    return std::vector<uint8_t>(w.Data(), w.Data() + w.Size());
  }
  // The encoding of one value written on its own (no instances).
  static std::vector<uint8_t> Encode(const RValue& v, bool* ok = nullptr) {
    // A fresh serializer for each call keeps no memory of earlier calls, so an array or struct is
    // written in full again rather than as a back reference. The bytes come back even when the
    // write fails, so a caller that cares must pass ok.
    RollbackSerializer s;
    RollbackWriter w;
    const bool written = Rollback_WriteValue(s, w, nullptr, &v);
    if (ok) *ok = written;
    return std::vector<uint8_t>(w.Data(), w.Data() + w.Size());
  }
  static bool Decode(const std::vector<uint8_t>& bytes, RValue* out) {
    // Nothing is registered at the start, so a back reference in the bytes can only name an object
    // that the same bytes introduced. The old content of out is overwritten, not released.
    RollbackDeserializer d;
    RollbackReader r(bytes.data(), bytes.size());
    *out = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    return Rollback_ReadValue(d, r, nullptr, nullptr, out);
  }
  template <class T>
  static T At(const std::vector<uint8_t>& bytes, size_t offset) {
    // Copied rather than cast, because the record is packed and some offsets, such as the float at
    // 190, are not aligned. An offset too close to the end fails the expectation and yields zero
    // instead of reading past the vector.
    T v{};
    EXPECT_LE(offset + sizeof(T), bytes.size());
    if (offset + sizeof(T) <= bytes.size()) memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
  }
  static std::vector<uint8_t> Le32(int32_t v) {
    // The bytes are taken in host order, just as At reads them, so they are little-endian only on
    // a little-endian host.
    std::vector<uint8_t> b(4);
    memcpy(b.data(), &v, 4);
    return b;
  }
  static std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  // The + 1 keeps the terminating zero, which is part of a text in the stream: "ab" gives three
  // bytes.
  static std::vector<uint8_t> Text(const char* s) { return std::vector<uint8_t>(s, s + strlen(s) + 1); }
  static RValue Struct(CObjectBase* o) { return {{.pObj = o}, 0, VALUE_OBJECT}; }
  static CInstance* Live(int32_t id) {
    // Instance_Find alone is not enough: an instance already marked for destruction counts as gone
    // here.
    CInstance* i = Instance_Find(id);
    return i && !(i->m_InstanceFlags & IFLAG_MARKED) ? i : nullptr;
  }
};

// Offsets count from the start of the section, so the record itself begins at 4, after the record
// count. An instance with no path and no members fills the section up to 198; resizing or
// inserting a field shifts every offset checked after it.
TEST_F(RollbackStream, TheInstanceRecordItemByItem) {
  CInstance* plain = Create(kPlain);
  CInstance* i = Create(kManaged, 12, 34);
  ASSERT_TRUE(i->m_InstanceFlags & IFLAG_MANAGED);
  // The bits 0x8000 and 0x400 are set so that their absence from the saved flags proves the writer
  // strips them. The dirty bit is cleared so that the box set by hand below counts as current and
  // is saved as it stands.
  i->m_InstanceFlags = (i->m_InstanceFlags | 0x8000 | 0x400 | IFLAG_PERSISTENT) & ~uint32_t(IFLAG_BBOX_DIRTY);
  i->m_BBoxLeft = 1, i->m_BBoxTop = 2, i->m_BBoxRight = 3, i->m_BBoxBottom = 4;
  for (int32_t a = 0; a < 12; ++a) i->m_Alarm[a] = 100 + a;
  i->m_MouseOverState = 7;
  i->m_FrameCountSeen = 5.5f;
  std::vector<int32_t> ids;
  const std::vector<uint8_t> s = Save(&ids);
  // The id list opens with its own count and then names the saved instances in record order.
  EXPECT_EQ(ids, (std::vector<int32_t>{1, i->m_ID})) << "the unmanaged instance is not saved";
  (void)plain;
  EXPECT_EQ(At<int32_t>(s, 0), 1);
  const uint32_t flags = At<uint32_t>(s, 4);
  EXPECT_EQ(flags & 0x8400u, 0u);
  EXPECT_TRUE(flags & IFLAG_MANAGED);
  EXPECT_EQ(At<int32_t>(s, 8), kManaged);
  EXPECT_EQ(At<float>(s, 64), 12.0f);
  EXPECT_EQ(At<float>(s, 68), 34.0f);
  // The box: left, right, top, bottom.
  EXPECT_EQ(At<float>(s, 116), 1.0f);
  EXPECT_EQ(At<float>(s, 120), 3.0f);
  EXPECT_EQ(At<float>(s, 124), 2.0f);
  EXPECT_EQ(At<float>(s, 128), 4.0f);
  EXPECT_EQ(At<int32_t>(s, 132), 1) << "persistent";
  EXPECT_EQ(At<int32_t>(s, 136), 100) << "alarm 0 first";
  // Twelve alarms of four bytes start at 136, so the last one, alarm 11 with the value 111, sits
  // at 136 + 44 = 180.
  EXPECT_EQ(At<int32_t>(s, 180), 111);
  EXPECT_EQ(At<int32_t>(s, 184), 0) << "no path block";
  EXPECT_EQ(At<int16_t>(s, 188), 7);
  // The mouse state before it takes only two bytes and no padding follows, which puts this float
  // at 190 and the member count at 194.
  EXPECT_EQ(At<float>(s, 190), 5.5f);
  EXPECT_EQ(At<int32_t>(s, 194), 0) << "no members";
  EXPECT_EQ(s.size(), 198u);
}

TEST_F(RollbackStream, EachValueKindsEncoding) {
  RValue nullText = {{.pRefString = nullptr}, 0, VALUE_STRING};
  RValue empty = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&empty, "");
  RValue ab = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&ab, "ab");
  struct Case {
    const char* what;
    RValue value;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> real(8), boolean(8), i64(8);
  const double one5 = 1.5, yes = 1.0;
  const int64_t big = 0x1122334455667788LL;
  memcpy(real.data(), &one5, 8);
  memcpy(boolean.data(), &yes, 8);
  memcpy(i64.data(), &big, 8);
  // Each row is the four-byte kind followed by its payload. A bool carries a double like a number,
  // and undefined and null carry nothing. A null array is the REF_NONE byte and a length of 0; a
  // null struct is a 1 after the kind, where a live one has 0.
  const Case cases[] = {
      {"number", {{.val = 1.5}, 0, VALUE_REAL}, Cat({Le32(0), real})},
      {"bool", {{.val = 1.0}, 0, VALUE_BOOL}, Cat({Le32(13), boolean})},
      {"text", ab, Cat({Le32(1), Text("ab")})},
      {"no text", nullText, Cat({Le32(1), {0x04, 0x00}})},
      {"empty text", empty, Cat({Le32(1), {0x00}})},
      {"int64", {{.v64 = big}, 0, VALUE_INT64}, Cat({Le32(10), i64})},
      {"ptr", {{.v64 = big}, 0, VALUE_PTR}, Cat({Le32(3), i64})},
      {"int32", {{.v32 = -7}, 0, VALUE_INT32}, Cat({Le32(7), Le32(-7)})},
      {"undefined", {{.v64 = 0}, 0, VALUE_UNDEFINED}, Le32(5)},
      {"null", {{.v64 = 0}, 0, VALUE_NULL}, Le32(12)},
      {"no array", {{.pArray = nullptr}, 0, VALUE_ARRAY}, Cat({Le32(2), {REF_NONE}, Le32(0)})},
      {"no struct", {{.pObj = nullptr}, 0, VALUE_OBJECT}, Cat({Le32(6), Le32(1)})},
      {"ref without instances", {{.v64 = MakeReferenceHandle(REFID_DS_MAP, 9)}, 0, VALUE_REF}, Cat({Le32(15), Le32(9)})},
      // The marks above the kind stay in the kind word.
      {"marked number", {{.val = 1.5}, 0, VALUE_REAL | KIND_MARK_LIST}, Cat({Le32(int32_t(KIND_MARK_LIST)), real})},
  };
  // Every row is checked in both directions against the same literal bytes, so a matching mistake
  // in writer and reader cannot hide behind a clean round trip.
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.value), c.bytes) << c.what;
    RValue back;
    ASSERT_TRUE(Decode(c.bytes, &back)) << c.what;
    // The whole kind word is compared, marks included, so the marked number must come back with
    // KIND_MARK_LIST. The array row is held to the bare array kind only.
    EXPECT_EQ(back.kind, RValue_Kind(&c.value) == VALUE_ARRAY ? uint32_t(VALUE_ARRAY) : c.value.kind) << c.what;
    RValue_Free(&back);
  }
  // A value with no text reads back as the one-character text 0x04; an empty text stays empty.
  RValue back;
  ASSERT_TRUE(Decode(Encode(nullText), &back));
  EXPECT_STREQ(RValue_GetString(&back), "\x04");
  RValue_Free(&back);
  ASSERT_TRUE(Decode(Encode(empty), &back));
  EXPECT_STREQ(RValue_GetString(&back), "");
  RValue_Free(&back);
  // A null array reads back as a new empty array.
  ASSERT_TRUE(Decode(Cat({Le32(2), {REF_NONE}, Le32(0)}), &back));
  ASSERT_EQ(RValue_Kind(&back), uint32_t(VALUE_ARRAY));
  ASSERT_NE(back.pArray, nullptr);
  EXPECT_EQ(back.pArray->m_Length, 0);
  RValue_Free(&back);
  RValue_Free(&empty);
  RValue_Free(&ab);
}

// A ref is saved as a position among the saved instances, not as an id. Here other is position 0
// and i is position 1, although plain was created between them, because unmanaged instances take
// no position.
TEST_F(RollbackStream, RefsNameManagedInstancesByPositionAndOthersReadBackUndefined) {
  CInstance* other = Create(kManaged);
  CInstance* plain = Create(kPlain);
  CInstance* i = Create(kManaged);
  i->AddRef("friend", MakeReferenceHandle(REFID_INSTANCE, other->m_ID), 0);
  i->AddRef("stranger", MakeReferenceHandle(REFID_INSTANCE, plain->m_ID), 0);
  i->AddObject("me", i, 0);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> s = Save(&ids);
  // The second record's members: friend (ref, position 0), stranger (the single 5), me (id -1).
  const auto find = [&](const char* name) {
    // Searches the raw bytes for the zero-terminated name and returns the offset just past it,
    // where the member's kind word starts. A hit is at least key.size(), so 0 can only mean that
    // the name was not found.
    const std::vector<uint8_t> key = Text(name);
    for (size_t at = 0; at + key.size() <= s.size(); ++at)
      if (std::equal(key.begin(), key.end(), s.begin() + ptrdiff_t(at))) return at + key.size();
    return size_t(0);
  };
  ASSERT_NE(find("friend"), 0u);
  EXPECT_EQ(At<int32_t>(s, find("friend")), 15);
  EXPECT_EQ(At<int32_t>(s, find("friend") + 4), 0);
  EXPECT_EQ(At<int32_t>(s, find("stranger")), 5);
  EXPECT_EQ(At<int32_t>(s, find("me")), 6);
  EXPECT_EQ(At<int32_t>(s, find("me") + 8), OBJECT_KIND_INSTANCE);
  // After the kind come the null mark at + 4, the object kind at + 8 and the id at + 12. The id -1
  // stands for the instance that owns the record, which is how "me" leads back to i after loading.
  EXPECT_EQ(At<int32_t>(s, find("me") + 12), -1);
  // Loading with the list maps position 0 back to the instance's id.
  i->AddReal("friend", 0, 0);
  RollbackReader r(s.data(), s.size());
  // The list is passed by its size in bytes with the count entry included: two ids make three
  // entries, so 12 bytes. The member "friend" was overwritten with 0 just before, so the ref
  // checked below must come from the stream.
  ASSERT_TRUE(Rollback_DeserializeInstances(r, ids.data(), int32_t(ids.size() * 4)));
  const RValue* f = i->FindMember("friend");
  ASSERT_EQ(RValue_Kind(f), uint32_t(VALUE_REF));
  EXPECT_EQ(ReferenceHandle_Index(f->v64), other->m_ID);
  EXPECT_EQ(ReferenceHandle_Type(f->v64), uint32_t(REFID_INSTANCE));
  EXPECT_EQ(RValue_Kind(i->FindMember("stranger")), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(i->FindMember("me")->pObj, i);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(RollbackStream, MembersComeOutSortedByVariableId) {
  CInstance* i = Create(kManaged);
  // Allocating zz_first before aa_second gives it the lower id, while its name sorts last and it
  // is added last. Only sorting by variable id can therefore put it first.
  const int32_t zz = Code_Variable_FindAlloc("zz_first"), aa = Code_Variable_FindAlloc("aa_second");
  ASSERT_LT(zz, aa);
  i->AddReal("aa_second", 2, 0);
  i->AddReal("zz_first", 1, 0);
  const std::vector<uint8_t> s = Save();
  EXPECT_EQ(At<int32_t>(s, 194), 2);
  const std::vector<uint8_t> first = Text("zz_first");
  // The first member's name starts right after the member count at 194, hence 198.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), s.begin() + 198));
}

TEST_F(RollbackStream, SharedStructsAndArraysAreWrittenOnceAndLoadShared) {
  CInstance* i = Create(kManaged);
  CObjectBase* shared = Rollback_NewEmptyStruct();
  shared->AddReal("v", 3, 0);
  shared->AddObject("self_loop", shared, 0);  // a cycle closes on its own RefID
  i->AddObject("a", shared, 0);
  i->AddObject("b", shared, 0);
  RValue arr = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  CreateRealArray(&arr, 2, 1.0, 2.0);
  i->AddRValue("list1", &arr, 0);
  i->AddRValue("list2", &arr, 0);
  // Releases the local value only; the members list1 and list2 still use the array when Save runs.
  RValue_Free(&arr);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> s = Save(&ids);
  // Drop the members, then load them back.
  i->AddReal("a", 0, 0);
  i->AddReal("b", 0, 0);
  i->AddReal("list1", 0, 0);
  i->AddReal("list2", 0, 0);
  RollbackReader r(s.data(), s.size());
  ASSERT_TRUE(Rollback_DeserializeInstances(r, ids.data(), int32_t(ids.size() * 4)));
  const RValue* a = i->FindMember("a");
  const RValue* b = i->FindMember("b");
  ASSERT_EQ(RValue_Kind(a), uint32_t(VALUE_OBJECT));
  EXPECT_EQ(a->pObj, b->pObj);
  EXPECT_NE(a->pObj, shared) << "a new struct";
  // This holds only if the reader registers a new struct under its RefID before reading its
  // members. Registered later, the loop's back reference would find no object.
  EXPECT_EQ(a->pObj->FindMember("self_loop")->pObj, a->pObj);
  EXPECT_EQ(a->pObj->FindMember("v")->val, 3.0);
  const RValue* l1 = i->FindMember("list1");
  const RValue* l2 = i->FindMember("list2");
  ASSERT_EQ(RValue_Kind(l1), uint32_t(VALUE_ARRAY));
  EXPECT_EQ(l1->pArray, l2->pArray);
  EXPECT_EQ(l1->pArray->m_Length, 2);
  EXPECT_EQ(l1->pArray->m_Items[1].val, 2.0);
  EXPECT_TRUE(Errors().empty());
}

// Three fates are set up between save and load: keep is changed but stays alive, lost is
// destroyed, and newcomer is created too late to be in the id list.
TEST_F(RollbackStream, LoadingWithTheIdListRestoresInPlaceDestroysNewcomersAndRemakesTheLost) {
  CInstance* keep = Create(kManaged, 5, 5);
  CInstance* lost = Create(kManaged, 7, 7);
  lost->AddReal("mark", 42, 0);
  keep->AddRef("target", MakeReferenceHandle(REFID_INSTANCE, lost->m_ID), 0);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> s = Save(&ids);
  const int32_t keepId = keep->m_ID, lostId = lost->m_ID;
  // Moved away from the saved 5, so the position check below shows that the load really wrote to
  // the surviving instance.
  keep->m_X = 99;
  Instance_DestroyOrDefer(lost, false, true);
  CInstance* newcomer = Create(kManaged);
  const int32_t newcomerId = newcomer->m_ID;
  RollbackReader r(s.data(), s.size());
  ASSERT_TRUE(Rollback_DeserializeInstances(r, ids.data(), int32_t(ids.size() * 4)));
  EXPECT_EQ(Live(keepId), keep);
  EXPECT_EQ(keep->m_X, 5.0f);
  EXPECT_EQ(Live(newcomerId), nullptr) << "made after the saved frame";
  // The lost one comes back as a new instance with a new id; the ref names its old id.
  CInstance* remade = nullptr;
  // The remade instance's id is not known in advance, so it is recognised by its member "mark".
  // Marked instances are skipped because the destroyed original carries the same member and may
  // still be linked.
  for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext)
    if (!(i->m_InstanceFlags & IFLAG_MARKED) && i->FindMember("mark")) remade = i;
  ASSERT_NE(remade, nullptr);
  EXPECT_NE(remade->m_ID, lostId);
  EXPECT_EQ(remade->m_ObjectIndex, kManaged);
  EXPECT_EQ(remade->m_X, 7.0f);
  // The ref was saved as position 1 and goes through the id list back to the id held at save time.
  // Loading does not redirect it to the remade instance.
  EXPECT_EQ(ReferenceHandle_Index(keep->FindMember("target")->v64), lostId);
}

TEST_F(RollbackStream, AnEmptySectionWithoutAListDestroysEveryLiveManagedInstanceButTheDeferred) {
  CInstance* a = Create(kManaged);
  CInstance* deferred = Create(kManaged);
  CInstance* plain = Create(kPlain);
  // A pending destroy recorded for frame 0 while the current frame is 3 makes this instance one
  // that the load must leave alone, even though it is managed and absent from the stream.
  deferred->m_InstanceFlags |= IFLAG_DESTROY_PENDING;
  deferred->m_DeferredDestroyFrame = 0;
  Run_SetRollbackFrame(3);
  // Four zero bytes are a complete section holding no records, so the read succeeds and every
  // managed instance in the room is one the stream does not know.
  const std::vector<uint8_t> zero = Le32(0);
  RollbackReader r(zero.data(), zero.size());
  ASSERT_TRUE(Rollback_DeserializeInstances(r, nullptr, 0));
  EXPECT_TRUE(a->m_InstanceFlags & IFLAG_MARKED);
  EXPECT_FALSE(deferred->m_InstanceFlags & IFLAG_MARKED) << "left to the deferred-destroy pass";
  EXPECT_FALSE(plain->m_InstanceFlags & IFLAG_MARKED);
  // The rollback frame is global state and would otherwise carry over into later tests.
  Run_SetRollbackFrame(0);
}

TEST_F(RollbackStream, DetachedCopiesTakeTheirObjectFromTheRecordAndStayOutOfTheRoom) {
  CInstance* i = Create(kManaged, 3, 4);
  i->AddString("name", "x", 0);
  const std::vector<uint8_t> s = Save();
  const int32_t before = CountActive();
  std::vector<CInstance*> copies;
  RollbackReader r(s.data(), s.size());
  // No id list and no target instance are given, so the copy gets its object from the index stored
  // in the record.
  ASSERT_TRUE(Rollback_ReadDetachedInstances(r, copies));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0]->m_ObjectIndex, kManaged);
  EXPECT_EQ(copies[0]->m_Y, 4.0f);
  EXPECT_STREQ(RValue_GetString(copies[0]->FindMember("name")), "x");
  EXPECT_EQ(CountActive(), before);
  // The copies never joined the room, so no room cleanup reaches them and the caller has to hand
  // them back.
  Rollback_FreeDetachedInstances(copies);
}

TEST_F(RollbackStream, MalformedStreamsFailWithTheirTexts) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;  // "" when the failure is a plain read past the end
  };
  // A struct is laid out as kind 6, null mark, object kind, reference byte, RefID and member
  // count; an array as kind 2, reference byte, RefID and length, with the RefID left out for
  // REF_NONE. Each row breaks one of these fields or stops early. The oversized counts come with
  // no elements behind them, so the reader has to fail on the missing bytes.
  const Case cases[] = {
      {"unknown kind", Le32(4), "Invalid RValue in deserialisation."},
      {"reference kind 4", Cat({Le32(6), Le32(0), Le32(0), {4}}), "Invalid ReferenceKind 4 (malformed input?)."},
      {"unregistered RefID", Cat({Le32(6), Le32(0), Le32(0), {REF_SEEN}, Le32(3)}), "RefID 3 has no object (malformed input?)."},
      {"array RefID", Cat({Le32(2), {REF_SEEN}, Le32(0)}), "RefID 0 has no object (malformed input?)."},
      {"no creator", Cat({Le32(6), Le32(0), Le32(11), {REF_NEW}, Le32(0)}), "No idea how to create OBJECT_KIND=11."},
      {"truncated number", Cat({Le32(0), {1, 2, 3}}), ""},
      {"unterminated text", Cat({Le32(1), {'a', 'b'}}), ""},
      {"array longer than the bytes", Cat({Le32(2), {REF_NEW}, Le32(0), Le32(1 << 30)}), ""},
      {"negative array length", Cat({Le32(2), {REF_NEW}, Le32(0), Le32(-1)}), ""},
      {"members longer than the bytes", Cat({Le32(6), Le32(0), Le32(0), {REF_NEW}, Le32(0), Le32(1000000)}), ""},
  };
  for (const Case& c : cases) {
    RValue out = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    bool ok = true;
    EXPECT_EQ(RaisedBy([&] { ok = Decode(c.bytes, &out); }), c.error) << c.what;
    // Only rows without a text check ok here, since a raised error can leave the lambda before ok
    // is assigned.
    if (!*c.error) {
      EXPECT_FALSE(ok) << c.what;
    }
    // With the error captured the read still fails.
    g_VMErrorCapture = 1;
    EXPECT_FALSE(Decode(c.bytes, &out)) << c.what;
    // Reset before the next row, whose first check needs its error to be raised rather than
    // captured.
    g_VMErrorCapture = 0;
  }
}

TEST_F(RollbackStream, AnInstanceThatNeverAppearsIsReportedWhenReferencesAreResolved) {
  CInstance* later = Create(kManaged);
  // A reference to an instance carries its id and object index instead of members. No instance has
  // the id 424242, so the read succeeds but leaves an entry in d.pending, and only the resolve
  // step reports the failure. The object index is what lets the message name obj_managed.
  const std::vector<uint8_t> bytes = Cat({Le32(6), Le32(0), Le32(OBJECT_KIND_INSTANCE), Le32(424242), Le32(kManaged)});
  RollbackDeserializer d;
  RollbackReader r(bytes.data(), bytes.size());
  RValue out;
  ASSERT_TRUE(Rollback_ReadValue(d, r, nullptr, nullptr, &out));
  EXPECT_EQ(out.pObj, nullptr) << "left empty until the instances are all read";
  ASSERT_EQ(d.pending.size(), 1u);
  EXPECT_EQ(RaisedBy([&] { Rollback_ResolveInstanceReferences(d); }),
            "Couldn't find instance 424242 of object 0 (obj_managed) referenced in rollback data.");
  // One made by then is found.
  const std::vector<uint8_t> found = Cat({Le32(6), Le32(0), Le32(OBJECT_KIND_INSTANCE), Le32(later->m_ID), Le32(kManaged)});
  // A new deserializer, because d still holds the unresolved entry. An instance that is already
  // alive is found during the read itself, so no resolve call is needed for this one.
  RollbackDeserializer d2;
  RollbackReader r2(found.data(), found.size());
  ASSERT_TRUE(Rollback_ReadValue(d2, r2, nullptr, nullptr, &out));
  EXPECT_EQ(out.pObj, later);
}

TEST_F(RollbackStream, AnOutOfRangeRefPositionIsReportedAndKept) {
  const std::vector<uint8_t> bytes = Cat({Le32(15), Le32(2)});
  RValue out;
  // Builds the deserializer and the reader anew on each run, since a reader that has consumed its
  // bytes could not repeat the read with the error captured.
  auto read = [&] {
    RollbackDeserializer d;
    // Two ids allow positions 0 and 1, so position 2 is the first one outside. The upper bound in
    // the message is the size of this list.
    d.instanceMapping = {100001, 100002};
    RollbackReader r(bytes.data(), bytes.size());
    return Rollback_ReadValue(d, r, nullptr, nullptr, &out);
  };
  EXPECT_EQ(RaisedBy(read),
            "Instance mapping is enabled but we tried to deserialise an out of range index. 2 is not in [0, 2].");
  g_VMErrorCapture = 1;
  EXPECT_TRUE(read());
  g_VMErrorCapture = 0;
  // Unlike malformed bytes, this does not fail the read once the error is captured: the ref keeps
  // the raw 2 as its index.
  EXPECT_EQ(ReferenceHandle_Index(out.v64), 2);
}

TEST_F(RollbackStream, AValueWithoutAPayloadRuleFailsTheWriteEvenWhenTheErrorIsCaptured) {
  const RValue vec3 = {{.v64 = 0}, 0, VALUE_VEC3};
  EXPECT_EQ(RaisedBy([&] { Encode(vec3); }), "Can't serialize RValue with kind=4 (vec3).");
  g_VMErrorCapture = 1;
  // Starts as true, so the false below can only have been stored by Encode.
  bool ok = true;
  Encode(vec3, &ok);
  EXPECT_FALSE(ok) << "no reader could take what follows";
  // An instance holding one is not saved: the state is refused, not half written.
  CInstance* i = Create(kManaged);
  RValue v = {{.v64 = 0}, 0, VALUE_ITERATOR};
  i->AddRValue("it", &v, 0);
  RollbackWriter w;
  std::vector<int32_t> ids;
  // The unsupported value sits in a member, and its failure must travel up through the record to
  // the whole section even with the error captured; otherwise a caller would keep a state that
  // cannot be loaded.
  EXPECT_FALSE(Rollback_SerializeInstances(w, ids));
  g_VMErrorCapture = 0;
}

TEST_F(RollbackStream, WriterAndReaderShareOneNestingLimit) {
  // depth levels of nested arrays around a number.
  auto nested = [](int depth) {
    // Each turn wraps the value so far in a new one-element array, so nested(2) gives [[1]]. The
    // inner value is copied into the array before its local hold is released, and outer is then
    // moved into v by plain assignment and must not be freed as well.
    RValue v = {{.val = 1}, 0, VALUE_REAL};
    for (int k = 0; k < depth; ++k) {
      RValue outer = {{.v64 = 0}, 0, VALUE_UNDEFINED};
      CreateRealArray(&outer, 1, 0.0);
      COPY_RValue(&outer.pArray->m_Items[0], &v);
      RValue_Free(&v);
      v = outer;
    }
    return v;
  };
  // The number is spelled out in the expected text, so changing kRollbackMaxDepth means changing
  // this string too.
  const std::string tooDeep = "Rollback state nests values deeper than 64 levels.";
  // The limit counts the arrays, not the number inside them: 64 arrays around a number still pass
  // and 65 do not.
  RValue atLimit = nested(kRollbackMaxDepth);
  bool ok = false;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(RaisedBy([&] { bytes = Encode(atLimit, &ok); }), "");
  EXPECT_TRUE(ok);
  RValue back = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  EXPECT_EQ(RaisedBy([&] { ok = Decode(bytes, &back); }), "");
  EXPECT_TRUE(ok);
  RValue past = nested(kRollbackMaxDepth + 1);
  EXPECT_EQ(RaisedBy([&] { Encode(past, &ok); }), tooDeep);
  // A stream one level deeper than any writer makes is refused by the reader too.
  std::vector<uint8_t> deep;
  // Built by hand because the writer refuses to produce such a stream. The loop runs 65 times, and
  // each header announces an array of one element, which is the next header; the undefined value
  // added afterwards fills the innermost array.
  for (int k = 0; k <= kRollbackMaxDepth; ++k) deep = Cat({deep, Le32(2), {REF_NONE}, Le32(1)});
  deep = Cat({deep, Le32(5)});
  EXPECT_EQ(RaisedBy([&] { Decode(deep, &back); }), tooDeep);
  g_VMErrorCapture = 1;
  EXPECT_FALSE(Decode(deep, &back));
  Encode(past, &ok);
  EXPECT_FALSE(ok);
  g_VMErrorCapture = 0;
  RValue_Free(&atLimit);
  RValue_Free(&past);
}

TEST_F(RollbackStream, ReferencesToInstancesOutsideTheSetAreWarnedAbout) {
  CInstance* plain = Create(kPlain);
  CInstance* i = Create(kManaged);
  CObjectBase* holder = Rollback_NewEmptyStruct();
  holder->AddRef("deep", MakeReferenceHandle(REFID_INSTANCE, plain->m_ID), 0);
  // The struct contains itself, so the check can only finish if it does not descend again into a
  // struct it has already visited.
  holder->AddObject("loop", holder, 0);
  i->AddObject("holder", holder, 0);
  i->AddRef("near", MakeReferenceHandle(REFID_INSTANCE, i->m_ID), 0);
  std::vector<std::string> lines;
  // Both streams are captured, so the test does not depend on which of them receives the warning.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  Rollback_CheckReferences({i});
  const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Warning! Object referenced in variable 'deep' does not exist in the current room."),
            std::string::npos)
      << out;
  // The ref "near" names i itself, which is in the checked set, so it must stay silent. The
  // warning for "deep" shows that refs inside a member struct are followed as well.
  EXPECT_EQ(out.find("variable 'near'"), std::string::npos) << out;
}

}  // namespace
