// The collision R-tree: node fill bounds and covers after random inserts and removals, searches
// against a brute-force scan of the same boxes, segment searches over half-open boxes, stopping
// searches and searches whose callback shrinks the node being walked.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "instance/CollisionTree.h"

namespace {

// The tree never looks into its instances: numbers stand for them.
CInstance* Id(uintptr_t n) { return reinterpret_cast<CInstance*>(n * 16); }

bool Closed(const RTreeRect& a, const RTreeRect& b) {
  return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;
}
bool Contains(const RTreeRect& outer, const RTreeRect& inner) {
  return outer.minX <= inner.minX && outer.minY <= inner.minY && outer.maxX >= inner.maxX &&
         outer.maxY >= inner.maxY;
}

// Checks the shape of the subtree and collects its leaf entries; the depth of its leaves.
int32_t Check(const RTreeNode* node, bool root, std::multiset<CInstance*>* entries) {
  EXPECT_LE(node->count, RTREE_MAX_BRANCHES);
  if (!root) {
    EXPECT_GE(node->count, RTREE_MIN_FILL);
  }
  if (node->level == 0) {
    for (int32_t k = 0; k < node->count; ++k) entries->insert(node->branch[k].instance);
    return 0;
  }
  int32_t depth = -1;
  for (int32_t k = 0; k < node->count; ++k) {
    const RTreeNode* child = node->branch[k].child;
    EXPECT_EQ(child->level, node->level - 1);
    if (child->count > 0) {
      EXPECT_TRUE(Contains(node->branch[k].rect, RTree_NodeCover(child)));
    }
    const int32_t d = Check(child, false, entries);
    if (depth >= 0) {
      EXPECT_EQ(d, depth);
    }
    depth = d;
  }
  return depth + 1;
}

struct Collector {
  std::set<CInstance*> found;
  static bool Add(CInstance* i, void* self) {
    static_cast<Collector*>(self)->found.insert(i);
    return true;
  }
};

RTreeRect RandomRect(std::mt19937& random) {
  std::uniform_real_distribution<float> at(0, 1000), size(0, 60);
  const float x = at(random), y = at(random);
  return {x, y, x + size(random), y + size(random)};
}

TEST(CollisionTree, RandomInsertsAndRemovalsKeepTheNodesFilledAndSearchesExact) {
  std::mt19937 random(25);
  RTree tree;
  std::map<CInstance*, RTreeRect> live;
  uintptr_t next = 1;
  for (int32_t round = 0; round < 3000; ++round) {
    const bool insert = live.size() < 50 || random() % 100 < 55;
    if (insert) {
      const RTreeRect r = RandomRect(random);
      tree.InsertRect({r, nullptr, Id(next)}, 0);
      live[Id(next++)] = r;
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      EXPECT_FALSE(tree.RemoveRect(it->second, it->first));
      live.erase(it);
    }
    if (round % 100 != 0) continue;
    std::multiset<CInstance*> entries;
    Check(tree.m_pRoot, true, &entries);
    ASSERT_EQ(entries.size(), live.size()) << round;
    for (int32_t q = 0; q < 20; ++q) {
      const RTreeRect query = RandomRect(random);
      Collector c;
      int32_t hits = 0;
      EXPECT_TRUE(tree.Search(tree.m_pRoot, query, &hits, Collector::Add, &c));
      std::set<CInstance*> expected;
      for (const auto& [instance, r] : live)
        if (Closed(query, r)) expected.insert(instance);
      EXPECT_EQ(c.found, expected) << round;
      EXPECT_EQ(size_t(hits), expected.size());
    }
  }
  // Everything out again: an empty leaf root.
  for (const auto& [instance, r] : live) EXPECT_FALSE(tree.RemoveRect(r, instance));
  EXPECT_EQ(tree.m_pRoot->count, 0);
  EXPECT_EQ(tree.m_pRoot->level, 0);
}

TEST(CollisionTree, ARemovalWithAStaleBoxMissesAndTheCoverFindsIt) {
  RTree tree;
  for (uintptr_t n = 1; n <= 40; ++n) {
    const float x = float(n * 20);
    tree.InsertRect({{x, 0, x + 10, 10}, nullptr, Id(n)}, 0);
  }
  EXPECT_TRUE(tree.RemoveRect({500, 500, 510, 510}, Id(7)));
  EXPECT_TRUE(tree.RemoveRect(tree.Cover(), Id(999)));
  EXPECT_FALSE(tree.RemoveRect(tree.Cover(), Id(7)));
  Collector c;
  int32_t hits = 0;
  tree.Search(tree.m_pRoot, tree.Cover(), &hits, Collector::Add, &c);
  EXPECT_EQ(hits, 39);
  EXPECT_EQ(c.found.count(Id(7)), 0u);
}

TEST(CollisionTree, ACallbackStopsTheSearchAndSearchesWithoutOneOnlyCount) {
  RTree tree;
  for (uintptr_t n = 1; n <= 30; ++n) tree.InsertRect({{0, 0, 10, 10}, nullptr, Id(n)}, 0);
  int32_t calls = 0;
  int32_t hits = 0;
  auto stopAtThird = [](CInstance*, void* context) { return ++*static_cast<int32_t*>(context) < 3; };
  EXPECT_FALSE(tree.Search(tree.m_pRoot, {5, 5, 5, 5}, &hits, stopAtThird, &calls));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(hits, 3);
  hits = 0;
  EXPECT_TRUE(tree.Search(tree.m_pRoot, {10, 10, 20, 20}, &hits, nullptr, nullptr));
  EXPECT_EQ(hits, 30);  // touching boxes overlap
}

TEST(CollisionTree, ACallbackMayShrinkTheNodeItIsWalking) {
  RTree tree;
  for (uintptr_t n = 1; n <= 5; ++n) tree.InsertRect({{0, 0, 10, 10}, nullptr, Id(n)}, 0);
  struct Context {
    RTree* tree;
    int32_t calls;
  } context{&tree, 0};
  auto removeEach = [](CInstance* i, void* p) {
    auto* c = static_cast<Context*>(p);
    ++c->calls;
    c->tree->RemoveRect({0, 0, 10, 10}, i);
    return true;
  };
  int32_t hits = 0;
  EXPECT_TRUE(tree.Search(tree.m_pRoot, {0, 0, 10, 10}, &hits, removeEach, &context));
  // Each removal moves the last entry into the freed place, so the walk sees fewer than five.
  EXPECT_LE(context.calls, 5);
  EXPECT_EQ(tree.m_pRoot->count, 5 - context.calls);
}

TEST(CollisionTree, SegmentsMeetBoxesAsHalfOpenPixelRanges) {
  RTree tree;
  tree.InsertRect({{10, 10, 20, 20}, nullptr, Id(1)}, 0);
  const struct {
    const char* what;
    RTreeSegment s;
    bool hit;
  } cases[] = {
      {"across the box", {0, 15, 30, 0}, true},
      {"ending at its left edge", {0, 15, 10, 0}, true},
      {"ending just before it", {0, 15, 9.9f, 0}, false},
      {"starting at max x + 1", {21, 15, 10, 0}, false},
      {"starting just inside max x + 1", {20.9f, 15, 10, 0}, true},
      {"along max y + 1", {0, 21, 30, 0}, false},
      {"along max y + 0.9", {0, 20.9f, 30, 0}, true},
      {"rising through a corner region", {0, 40, 30, -30}, true},
      {"steep, passing left of the box", {9, -100, 0.5f, 300}, false},
      {"vertical through the box", {15, 0, 0, 30}, true},
      {"diagonal passing above the box", {0, 0, 20, 9.5f}, false},
  };
  for (const auto& c : cases) {
    int32_t hits = 0;
    tree.SearchLine(tree.m_pRoot, c.s, &hits, nullptr, nullptr);
    EXPECT_EQ(hits == 1, c.hit) << c.what;
  }
}

TEST(CollisionTree, SegmentSearchesFindWhatASampledWalkFinds) {
  // Many boxes in a deep tree; segments searched through the tree and over the list of boxes give
  // the same answers where the segment stays clear of the box edges.
  std::mt19937 random(7);
  RTree tree;
  std::map<CInstance*, RTreeRect> boxes;
  for (uintptr_t n = 1; n <= 400; ++n) {
    const float x = float(random() % 100) * 10, y = float(random() % 100) * 10;
    const RTreeRect r = {x, y, x + 4, y + 4};
    tree.InsertRect({r, nullptr, Id(n)}, 0);
    boxes[Id(n)] = r;
  }
  for (int32_t q = 0; q < 50; ++q) {
    // Horizontal segments through the middle of box rows never touch an edge.
    const float y = float(random() % 100) * 10 + 2.5f;
    const float x0 = float(random() % 500), len = float(random() % 500);
    Collector c;
    int32_t hits = 0;
    tree.SearchLine(tree.m_pRoot, {x0, y, len, 0}, &hits, Collector::Add, &c);
    std::set<CInstance*> expected;
    for (const auto& [instance, r] : boxes)
      if (r.minY <= y && y < r.maxY + 1 && x0 < r.maxX + 1 && x0 + len >= r.minX) expected.insert(instance);
    EXPECT_EQ(c.found, expected) << q;
  }
}

}  // namespace
