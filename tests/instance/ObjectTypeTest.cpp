// Object types from OBJT: record fields in the three layouts, the link pass, the internal
// object, the event-object lists, the collision pairs and files that must be refused.
#include <algorithm>
#include <cstring>

#include "InstanceFixture.h"
#include "support/LogCapture.h"

namespace {

using ObjectTypes = InstanceWorld;

struct LayoutCase {
  uint8_t version;
  float friction;
  bool awake, kinematic;
  int32_t vertexCount;
};

TEST_F(ObjectTypes, RecordFieldsInEachLayout) {
  for (const LayoutCase& c : {LayoutCase{5, 0.0f, false, false, 0}, LayoutCase{8, 0.2f, true, false, 2},
                               LayoutCase{17, 0.7f, false, true, 2}}) {
    SCOPED_TRACE(int(c.version));
    kvb::GameBuilder b;
    b.header.version = c.version;
    kvb::ObjectRecord o = Object("obj");
    o.sprite = int32_t(0x80000005u);
    o.solid = true, o.visible = false, o.persistent = true, o.managed = true;
    o.depth = -40, o.mask = 3;
    o.physics = true, o.shape = 2, o.density = 0.25f;
    o.friction = 0.7f, o.awake = false, o.kinematic = true;
    o.vertices = {{1, 2}, {3, 4}};
    kvb::ObjectRecord keeps = Object("keeps");
    keeps.sprite = int32_t(0x90000005u);
    kvb::ObjectRecord none = Object("none");
    b.objects = {o, keeps, none};
    ASSERT_TRUE(Load(b, false)) << (Errors().empty() ? "" : Errors().back());
    const CObjectType* t = Object_Get(0);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->m_pName, "obj");
    EXPECT_EQ(t->m_SpriteIndex, 5);
    EXPECT_EQ(Object_Get(1)->m_SpriteIndex, int32_t(0x90000005u)) << "bit 31 stays when bits 28-30 are not clear";
    EXPECT_EQ(Object_Get(2)->m_SpriteIndex, -1);
    const uint32_t linked = OBJECT_COLLISIONS_EXPANDED;  // the link pass's own marker
    EXPECT_EQ(t->m_Flags & ~linked, 0x10u | 0x1 | 0x4 | 0x80) << "bit 4 kept, solid, persistent, managed, not visible";
    EXPECT_EQ(Object_Get(2)->m_Flags & ~linked, 0x12u);
    EXPECT_EQ(t->m_Depth, -40);
    EXPECT_EQ(t->m_MaskIndex, 3);
    EXPECT_EQ(t->m_PhysicsEnabled, c.version >= 6);
    EXPECT_FLOAT_EQ(t->m_PhysicsFriction, c.friction);
    EXPECT_EQ(t->m_PhysicsAwake, c.awake);
    EXPECT_EQ(t->m_PhysicsKinematic, c.kinematic);
    EXPECT_EQ(t->m_PhysicsVertexCount, c.vertexCount);
    if (c.vertexCount) {
      EXPECT_FLOAT_EQ(t->m_pPhysicsVertices[3], 4.0f);
    }
    Unload();
  }
}

TEST_F(ObjectTypes, NearestDefinitionWinsAndTheInternalObjectIsLast) {
  kvb::GameBuilder b;
  kvb::ObjectRecord a = Object("A"), bObj = Object("B", 0), c = Object("C", 1);
  AddShowEvent(b, a, 3, 0, "step");
  AddShowEvent(b, a, 0, 0, "create");
  AddShowEvent(b, bObj, 3, 0, "step");
  b.objects = {a, bObj, c, std::nullopt};
  ASSERT_TRUE(Load(b));
  CObjectType* child = Object_Get(2);
  ASSERT_TRUE(child->HasEvent(3, 0));
  EXPECT_EQ(child->GetEvent(3, 0)->m_OwnerObject, 1) << "the parent's own Step, not the grandparent's";
  EXPECT_EQ(child->GetEvent(0, 0)->m_OwnerObject, 0);
  EXPECT_EQ(Object_Get(1)->GetEvent(3, 0)->m_OwnerObject, 1);
  EXPECT_TRUE(child->IsDescendantOf(0));
  EXPECT_FALSE(child->IsDescendantOf(2)) << "not its own descendant";
  EXPECT_FALSE(Object_Exists(3)) << "an empty slot";

  EXPECT_EQ(g_ObjectCount, 5);
  EXPECT_EQ(g_InternalObjectIndex, 4);
  EXPECT_STREQ(Object_GetName(4), "__QZInternalObject__4");
  EXPECT_EQ(Object_FindByName("__QZInternalObject__4"), 4);
  EXPECT_EQ(Object_FindByName("C"), 2);
  EXPECT_EQ(Object_FindByName("c"), -1);
  EXPECT_STREQ(Object_GetName(3), "<undefined>");
  std::vector<int32_t> ids;
  Object_GetAllIds(ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(ObjectTypes, CollisionEventsReachTheOtherObjectsDescendants) {
  // X <- Y <- Z; A collides with X; B collides with X and with Y; D is A's child.
  kvb::GameBuilder b;
  kvb::ObjectRecord x = Object("X"), y = Object("Y", 0), z = Object("Z", 1), a = Object("A"), bObj = Object("B"),
                    d = Object("D", 3);
  AddShowEvent(b, a, 4, 0, "hits X");
  AddShowEvent(b, bObj, 4, 0, "hits X");
  AddShowEvent(b, bObj, 4, 1, "hits Y");
  b.objects = {x, y, z, a, bObj, d};
  ASSERT_TRUE(Load(b));
  CObjectType* A = Object_Get(3);
  CEvent* withX = A->GetEvent(4, 0);
  EXPECT_EQ(A->GetEvent(4, 1), withX);
  EXPECT_EQ(A->GetEvent(4, 2), withX);
  CObjectType* B = Object_Get(4);
  EXPECT_NE(B->GetEvent(4, 1), B->GetEvent(4, 0)) << "B's own event for Y stays";
  EXPECT_EQ(B->GetEvent(4, 2), B->GetEvent(4, 1)) << "Y's children get B's event for Y, not the one for X";
  EXPECT_EQ(Object_Get(5)->GetEvent(4, 2), withX) << "a child of A has A's expanded events";
}

TEST_F(ObjectTypes, EventListsHoldCodelessAlarmsButNotCodelessSteps) {
  kvb::GameBuilder b;
  kvb::ObjectRecord p = Object("P"), q = Object("Q"), c = Object("C", 0);
  p.events.push_back({2, 4, -1});  // an alarm without code
  p.events.push_back({3, 0, -1});  // a Step without code
  AddShowEvent(b, p, 3, 2, "end step");
  AddShowEvent(b, q, 3, 2, "end step");
  AddShowEvent(b, q, 7, 63, "dialog");
  b.objects = {p, q, c};
  ASSERT_TRUE(Load(b));
  auto list = [](int32_t type, int32_t number) {
    const EventObjectList& l = Object_EventList(type, number);
    return std::vector<int32_t>(l.items, l.items + l.count);
  };
  EXPECT_EQ(list(2, 4), (std::vector<int32_t>{0, 2}));
  EXPECT_TRUE(list(3, 0).empty());
  EXPECT_EQ(list(3, 2), (std::vector<int32_t>{0, 1, 2})) << "ascending, the child under its parent's event";
  EXPECT_EQ(list(7, 63), (std::vector<int32_t>{1}));
}

struct PairCase {
  const char* name;
  uint8_t version;
  uint64_t optionMask;
  bool managed, physics;
  bool pairs;
};

TEST_F(ObjectTypes, CollisionPairsOnlyWhenManagedPhysicsOrOptionBit) {
  const uint64_t bit57 = 1ull << 57;
  for (const PairCase& c : {PairCase{"plain", 17, 0, false, false, false}, PairCase{"managed", 17, 0, true, false, true},
                            PairCase{"physics", 17, 0, false, true, true}, PairCase{"option bit", 17, bit57, false, false, true},
                            PairCase{"old file", 11, 0, false, false, true}}) {
    SCOPED_TRACE(c.name);
    kvb::GameBuilder b;
    b.header.version = c.version;
    b.header.optionMask = c.optionMask;
    kvb::ObjectRecord o0 = Object("zero"), o1 = Object("one"), o2 = Object("two");
    o2.managed = c.managed;
    o2.physics = c.physics;
    AddShowEvent(b, o2, 4, 0, "hits zero");
    b.objects = {o0, o1, o2};
    LogCapture log;
    ASSERT_TRUE(Load(b));
    EXPECT_TRUE(log.Contains("Collision Event time(microsecs)=")) << LogCapture::Text();
    EXPECT_TRUE(log.Contains("CreateColPairs took ")) << LogCapture::Text();
    EXPECT_TRUE(log.Contains(c.pairs ? "obj_col_numb=1 physobjcount=0 resizes 0 final size 1\n"
                                     : "obj_col_numb=0 physobjcount=0 resizes 0 final size 0\n"))
        << LogCapture::Text();
    EXPECT_EQ(g_CollisionPairs.count((2ull << 32) | 0), c.pairs ? 1u : 0u);
    EXPECT_TRUE(Object_Get(2)->m_Flags & OBJECT_COLLISION_EVENTS);
    EXPECT_TRUE(Object_Get(0)->m_Flags & OBJECT_COLLISION_EVENTS);
    EXPECT_FALSE(Object_Get(1)->m_Flags & OBJECT_COLLISION_EVENTS);
    Unload();
  }
}

struct LoopCase {
  const char* name;
  std::vector<int32_t> parents;  // object k's parent index
  int32_t reported;              // the object named in the message: the first in the table that leads into the loop
};

TEST_F(ObjectTypes, ALoopingParentChainIsRefused) {
  for (const LoopCase& c : {LoopCase{"three in a ring, one its own parent", {2, 0, 1, 3}, 0},
                            LoopCase{"its own parent", {-1, 1}, 1},
                            LoopCase{"a chain that runs into a ring", {-1, 2, 3, 4, 2}, 1}}) {
    SCOPED_TRACE(c.name);
    kvb::GameBuilder b;
    for (size_t k = 0; k < c.parents.size(); ++k) b.objects.push_back(Object("o" + std::to_string(k), c.parents[k]));
    Errors().clear();
    EXPECT_FALSE(Load(b, false));
    ASSERT_FALSE(Errors().empty());
    EXPECT_NE(Errors().back().find("OBJT parent chain of object " + std::to_string(c.reported) + " loops"),
              std::string::npos)
        << Errors().back();
    Unload();
  }
}

struct TableCase {
  int32_t object, type, number;
  int32_t owner;  // the object whose event the table holds; -1: none
};

// A small tree in which children come before their parents in the table: Leaf (0) <- Mid (1) <-
// Root (2), Side (3) <- Root; X (4) <- XChild (5) <- XGrand (6). Root has Create, Alarm 1, Step
// and a collision with X; Mid its own Step and a collision with XChild; Leaf its own Create.
TEST_F(ObjectTypes, InheritedAndExpandedTablesOfATree) {
  kvb::GameBuilder b;
  kvb::ObjectRecord leaf = Object("Leaf", 1), mid = Object("Mid", 2), root = Object("Root"), side = Object("Side", 2),
                    x = Object("X"), xChild = Object("XChild", 4), xGrand = Object("XGrand", 5);
  AddShowEvent(b, root, 0, 0, "create");
  AddShowEvent(b, root, 2, 1, "alarm");
  AddShowEvent(b, root, 3, 0, "step");
  AddShowEvent(b, root, 4, 4, "hits X");
  AddShowEvent(b, mid, 3, 0, "step");
  AddShowEvent(b, mid, 4, 5, "hits XChild");
  AddShowEvent(b, leaf, 0, 0, "create");
  b.objects = {leaf, mid, root, side, x, xChild, xGrand};
  ASSERT_TRUE(Load(b));
  const TableCase cases[] = {
      {0, 0, 0, 0},  {0, 2, 1, 2},  {0, 3, 0, 1},  {0, 4, 4, 2},  {0, 4, 5, 1},  {0, 4, 6, 1},
      {1, 0, 0, 2},  {1, 3, 0, 1},  {1, 4, 5, 1},  {1, 4, 6, 1},  {2, 4, 5, 2},  {2, 4, 6, 2},
      {3, 0, 0, 2},  {3, 3, 0, 2},  {3, 4, 4, 2},  {3, 4, 5, 2},  {3, 4, 6, 2},  {6, 3, 0, -1},
      {4, 0, 0, -1}, {2, 4, 2, -1},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE("object " + std::to_string(c.object) + " event " + std::to_string(c.type) + "," +
                 std::to_string(c.number));
    const CEvent* event = Object_Get(c.object)->GetEvent(c.type, c.number);
    EXPECT_EQ(event ? event->m_OwnerObject : -1, c.owner);
  }
  EXPECT_EQ(Object_Get(0)->GetEvent(4, 6), Object_Get(1)->GetEvent(4, 5)) << "the very record of Mid's event";
  EXPECT_TRUE(Object_Get(0)->IsDescendantOf(2));
  EXPECT_FALSE(Object_Get(3)->IsDescendantOf(1));
  const EventObjectList& steps = Object_EventList(3, 0);
  EXPECT_EQ(std::vector<int32_t>(steps.items, steps.items + steps.count), (std::vector<int32_t>{0, 1, 2, 3}));
}

// The collision events each object's table answers, worked out the way a load that copies them
// into the tables would: the object's own events, then its ancestors' for keys it lacks (the
// nearest wins), then for each collision event with an object that has children, the event for
// every descendant the table lacks, a descendant the table has keeping its own and its subtree
// not walked. result[self][other] = {the object whose definition answers, the object that
// definition names}, {-1, -1} for none.
using Answer = std::pair<int32_t, int32_t>;
std::vector<std::vector<Answer>> CopiedCollisionTables(const std::vector<int32_t>& parents,
                                                       const std::vector<std::vector<int32_t>>& own) {
  const int32_t n = int32_t(parents.size());
  std::vector<std::vector<Answer>> direct(size_t(n), std::vector<Answer>(size_t(n), Answer{-1, -1}));
  for (int32_t s = 0; s < n; ++s)
    for (int32_t a = s; a >= 0; a = parents[size_t(a)])
      for (int32_t x : own[size_t(a)])
        if (direct[size_t(s)][size_t(x)].first < 0) direct[size_t(s)][size_t(x)] = {a, x};
  std::vector<std::vector<Answer>> result = direct;
  for (int32_t s = 0; s < n; ++s)
    for (int32_t x = 0; x < n; ++x) {
      if (direct[size_t(s)][size_t(x)].first < 0) continue;
      std::vector<int32_t> stack;
      for (int32_t c = n - 1; c >= 0; --c)
        if (parents[size_t(c)] == x) stack.push_back(c);
      while (!stack.empty()) {
        const int32_t c = stack.back();
        stack.pop_back();
        if (result[size_t(s)][size_t(c)].first >= 0) continue;
        result[size_t(s)][size_t(c)] = direct[size_t(s)][size_t(x)];
        for (int32_t d = n - 1; d >= 0; --d)
          if (parents[size_t(d)] == c) stack.push_back(d);
      }
    }
  return result;
}

// Forests of a few objects, each with collision events with objects anywhere in them (its own
// root and itself included): every object's answer for every other object, the collision flags
// and the pairs are those of tables that copy the events to every descendant.
TEST_F(ObjectTypes, CollisionEventsWithDescendantsAreThoseOfCopiedTables) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t below) { return (seed = seed * 1103515245u + 12345u) / 65536u % below; };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int32_t n = 10 + int32_t(next(6));
    std::vector<int32_t> parents(size_t(n), -1);
    std::vector<std::vector<int32_t>> own(static_cast<size_t>(n));
    // Parents have smaller indices in half the rounds, larger in the others (the link pass takes
    // the table in either order); a few objects have no parent.
    for (int32_t k = 0; k < n; ++k) {
      const int32_t order = round % 2 ? n - 1 - k : k;
      if (k > 0 && next(4) != 0) parents[size_t(order)] = round % 2 ? n - 1 - int32_t(next(uint32_t(k))) : int32_t(next(uint32_t(k)));
    }
    kvb::GameBuilder b;
    b.header.version = 11;  // the pair set is built
    std::vector<kvb::ObjectRecord> objects;
    for (int32_t k = 0; k < n; ++k) objects.push_back(Object("o" + std::to_string(k), parents[size_t(k)]));
    for (int32_t k = 0; k < n; ++k) {
      const int32_t count = int32_t(next(3));
      for (int32_t e = 0; e < count; ++e) {
        const int32_t other = int32_t(next(uint32_t(n)));
        if (std::find(own[size_t(k)].begin(), own[size_t(k)].end(), other) != own[size_t(k)].end()) continue;
        own[size_t(k)].push_back(other);
        AddShowEvent(b, objects[size_t(k)], 4, other, "hits " + std::to_string(other));
      }
    }
    b.objects.assign(objects.begin(), objects.end());
    ASSERT_TRUE(Load(b));
    const auto copied = CopiedCollisionTables(parents, own);
    std::vector<bool> flagged(size_t(n), false);
    for (int32_t s = 0; s < n; ++s)
      for (int32_t c = 0; c < n; ++c)
        if (copied[size_t(s)][size_t(c)].first >= 0) flagged[size_t(s)] = flagged[size_t(c)] = true;
    for (int32_t s = 0; s < n; ++s) {
      CObjectType* self = Object_Get(s);
      std::vector<int32_t> partners;
      for (int32_t c = 0; c < n; ++c) {
        SCOPED_TRACE(std::to_string(s) + " with " + std::to_string(c));
        const auto [owner, named] = copied[size_t(s)][size_t(c)];
        const CEvent* event = self->GetEvent(4, c);
        ASSERT_EQ(event ? event->m_OwnerObject : -1, owner);
        // The very record the owner defines for that object.
        if (owner >= 0) { EXPECT_EQ(event, *Object_Get(owner)->m_Events.Find(EventKey(4, named))); }
        const bool pair = copied[size_t(s)][size_t(c)].first >= 0 || copied[size_t(c)][size_t(s)].first >= 0;
        EXPECT_EQ(CollisionPairs_Contains(s, c), pair);
        if (pair) partners.push_back(c);
      }
      std::vector<int32_t> answered;
      CollisionPairs_Partners(s, &answered);
      EXPECT_EQ(answered, partners) << "object " << s;
      EXPECT_EQ((self->m_Flags & OBJECT_COLLISION_EVENTS) != 0, bool(flagged[size_t(s)])) << "object " << s;
    }
    Unload();
  }
}

// 20,000 objects in one parent chain whose root collides with the root: every object collides
// with every other, yet each table holds its one inherited event and the pair set one pair per
// object (copied tables would hold 200 million entries).
TEST_F(ObjectTypes, AParentChainWhoseRootCollidesWithItselfStaysSmall) {
  constexpr int32_t kChain = 20000;
  kvb::GameBuilder b;
  b.header.version = 11;
  for (int32_t k = 0; k < kChain; ++k) b.objects.push_back(Object("o" + std::to_string(k), k - 1));
  AddShowEvent(b, *b.objects[0], 4, 0, "hits the root");
  ASSERT_TRUE(Load(b));
  CEvent* rootEvent = Object_Get(0)->GetEvent(4, 0);
  ASSERT_NE(rootEvent, nullptr);
  size_t entries = 0;
  for (int32_t k = 0; k < kChain; ++k) {
    CObjectType* o = Object_Get(k);
    entries += size_t(o->m_Events.count);
    ASSERT_TRUE(o->m_Flags & OBJECT_COLLISION_EVENTS) << k;
  }
  EXPECT_EQ(entries, size_t(kChain));
  EXPECT_EQ(Object_Get(kChain - 1)->GetEvent(4, kChain - 1), rootEvent);
  EXPECT_EQ(Object_Get(0)->GetEvent(4, kChain - 1), rootEvent);
  EXPECT_EQ(Object_Get(12345)->GetEvent(4, 777), rootEvent);
  EXPECT_EQ(g_CollisionPairs.size(), size_t(kChain));
  EXPECT_TRUE(CollisionPairs_Contains(kChain - 1, 12345));
  std::vector<int32_t> partners;
  CollisionPairs_Partners(9999, &partners);
  EXPECT_EQ(partners.size(), size_t(kChain));
}

// A word of the built image at an offset.
void Put32(std::vector<uint8_t>& image, size_t at, uint32_t v) { memcpy(&image[at], &v, 4); }
uint32_t Get32(const std::vector<uint8_t>& image, size_t at) {
  uint32_t v;
  memcpy(&v, &image[at], 4);
  return v;
}

TEST_F(ObjectTypes, CountsAndOffsetsPastTheFileAreRefused) {
  kvb::GameBuilder b;
  kvb::ObjectRecord o = Object("obj");
  AddShowEvent(b, o, 3, 0, "step");
  o.vertices = {{1, 1}};
  b.objects = {o};
  const std::vector<uint8_t> good = b.Build();
  const kvb::ChunkPlace* objt = b.LastLayout().Find("OBJT");
  ASSERT_NE(objt, nullptr);
  const size_t record = Get32(good, objt->payload + 4);
  const size_t events = record + 84 + 8;
  const size_t stepList = Get32(good, events + 4 + 4 * 3);
  const size_t entry = Get32(good, stepList + 4);
  const uint32_t past = uint32_t(good.size()) + 16;
  struct Corruption {
    const char* name;
    size_t at;
    uint32_t value;
  };
  for (const Corruption& c : {Corruption{"slot count", objt->payload, 0x40000000u},
                              Corruption{"record offset", objt->payload + 4, past},
                              Corruption{"name offset", record, past},
                              Corruption{"vertex count", record + 68, 0x7FFFFFFFu},
                              Corruption{"negative vertex count", record + 68, 0xFFFFFFFFu},
                              Corruption{"event type count", events, 0x3FFFFFFFu},
                              Corruption{"event list offset", events + 4 + 4 * 3, past},
                              Corruption{"event entry offset", stepList + 4, past},
                              Corruption{"action count", entry + 4, 0x3FFFFFFFu},
                              Corruption{"action offset", entry + 8, past}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = good;
    Put32(image, c.at, c.value);
    Errors().clear();
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    memcpy(block, image.data(), image.size());
    WAD_SetFile(block, image.size());
    ASSERT_TRUE(WAD_PrePass(g_pGameFile, g_GameFileSize));
    EXPECT_FALSE(LoadGameData());
    EXPECT_FALSE(Errors().empty());
    Unload();
  }
}

}  // namespace

namespace {

TEST(EventKeys, HashKey64) {
  EXPECT_EQ(HashKey64(0), 1u);
  EXPECT_EQ(HashKey64(EventKey(3, 0)), 2111796480u);
  EXPECT_EQ(HashKey64(EventKey(7, 62)), 3430474048u);
  EXPECT_EQ(HashKey64(-1), 1640531527u) << "the key as unsigned 64 bits, the product modulo 2^64";
}

}  // namespace
