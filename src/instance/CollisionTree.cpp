/*
 * Keeps a two-dimensional tree of bounding boxes in which inserting, removing and searching all
 * recurse down from a node. An insertion descends to a requested level, and a full node splits
 * there; the new sibling travels back up through `newNode` until a parent has room or the root
 * itself splits. A removal unlinks under-full nodes on its way back up, and their branches then go
 * through the insertion path again. The bool results differ: true means a split for inserting,
 * "not found" for removing and "carry on" for searching.
 */
#include "instance/CollisionTree.h"

#include <algorithm>
#include <cstring>

namespace {

float Area(const RTreeRect& r) { return (r.maxX - r.minX) * (r.maxY - r.minY); }

RTreeRect Combine(const RTreeRect& a, const RTreeRect& b) {
  return {std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX), std::max(a.maxY, b.maxY)};
}

// Closed intervals: a box ending at x = 10 overlaps one starting at x = 10.
bool Overlap(const RTreeRect& a, const RTreeRect& b) {
  return !(a.minX > b.maxX || b.minX > a.maxX || a.minY > b.maxY || b.minY > a.maxY);
}

// The last branch moves into the gap, so branch order is not kept and slot `index` now holds an
// untested entry. Callers leave their loop right after this.
void Disconnect(RTreeNode* node, int32_t index) {
  node->branch[index] = node->branch[node->count - 1];
  --node->count;
}

// The child whose box grows least to take `rect`; ties go to the smaller box.
int32_t PickBranch(const RTreeRect& rect, const RTreeNode* node) {
  int32_t best = 0;
  float bestIncrease = 0, bestArea = 0;
  for (int32_t k = 0; k < node->count; ++k) {
    const float area = Area(node->branch[k].rect);
    const float increase = Area(Combine(rect, node->branch[k].rect)) - area;
    // The k == 0 case seeds the best values, so the zeros above never take part in a comparison.
    if (k == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
      best = k;
      bestIncrease = increase;
      bestArea = area;
    }
  }
  return best;
}

// Whether the segment, within the box's columns [minX, maxX + 1), meets its rows [minY, maxY + 1).
bool SegmentHits(const RTreeSegment& s, const RTreeRect& r) {
  const float left = r.minX, right = r.maxX + 1;
  const float x0 = s.x, x1 = s.x + s.dx;
  // The right edge is exclusive and the left inclusive: a segment starting exactly at `right`
  // misses, one ending exactly at `left` goes on to the row test.
  if (x1 < left || x0 >= right) return false;
  float ya = s.y, yb = s.y + s.dy;
  // A vertical segment skips the division and keeps its whole y range. Otherwise the ends are
  // clipped to the columns: from (0, 0) by (10, 20) with minX 4 and maxX 5, the slope is 2 and the
  // range becomes 8 to 12. The clipping relies on dx not being negative, so that x0 is the left
  // end.
  if (s.dx > 0) {
    const float slope = s.dy / s.dx;
    if (x0 < left) ya = s.y + slope * (left - x0);
    if (x1 > right) yb = s.y + slope * (right - x0);
  }
  const float lo = std::min(ya, yb), hi = std::max(ya, yb);
  return lo < r.maxY + 1 && hi >= r.minY;
}

}  // namespace

RTreeRect RTree_NodeCover(const RTreeNode* node) {
  // Without this case, branch[0] of an empty node would be read although it holds no entry.
  if (node->count == 0) return {0, 0, 0, 0};
  RTreeRect cover = node->branch[0].rect;
  for (int32_t k = 1; k < node->count; ++k) cover = Combine(cover, node->branch[k].rect);
  return cover;
}

// ---- The node pool ----

RTreeNodePool::~RTreeNodePool() {
  for (RTreeNode* block : m_Blocks) delete[] block;
}

// Free nodes are used up before a block is touched. `m_UsedInLast` starts at the block size, so
// the first call allocates before `m_Blocks.back()` is read. Only count and level are reset; the
// branches keep whatever they held, so nothing beyond `count` may be read.
RTreeNode* RTreeNodePool::Take() {
  RTreeNode* node;
  if (m_pFree) {
    node = m_pFree;
    // The link occupies the bytes where `count` lives, so it has to be read before the fields are
    // reset below.
    memcpy(&m_pFree, static_cast<const void*>(node), sizeof m_pFree);
  } else {
    if (m_UsedInLast == kNodesPerBlock) {
      m_Blocks.push_back(new RTreeNode[kNodesPerBlock]);
      m_UsedInLast = 0;
    }
    node = &m_Blocks.back()[m_UsedInLast++];
  }
  node->count = 0;
  node->level = 0;
  return node;
}

// A free node keeps the next free node's address in its first bytes.
void RTreeNodePool::Return(RTreeNode* node) {
  // This overwrites at least `count`, so a caller must be done with the node's contents before
  // returning it.
  memcpy(static_cast<void*>(node), &m_pFree, sizeof m_pFree);
  m_pFree = node;
}

// ---- The tree ----

RTree::RTree() { m_pRoot = m_Pool.Take(); }

RTree::~RTree() = default;

RTreeRect RTree::Cover() const { return RTree_NodeCover(m_pRoot); }

// `level` is that of the node which receives the branch, not of the branch's child: a subtree
// whose top is at level 0 goes in at level 1.
void RTree::InsertRect(const RTreeBranch& branch, int32_t level) {
  RTreeNode* newNode = nullptr;
  if (InsertRec(branch, m_pRoot, &newNode, level)) {
    // The root split: a new root one level up holds both halves.
    RTreeNode* root = m_Pool.Take();
    // Growing only at the top keeps every leaf at level 0 and at the same depth. The old root
    // already holds just its half here, so its cover is computed afresh.
    root->level = m_pRoot->level + 1;
    root->branch[0] = {RTree_NodeCover(m_pRoot), m_pRoot, nullptr};
    root->branch[1] = {RTree_NodeCover(newNode), newNode, nullptr};
    root->count = 2;
    m_pRoot = root;
  }
}

// Returns true when `node` itself was split, with the sibling in `*newNode`; the caller must then
// link that sibling one level up.
bool RTree::InsertRec(const RTreeBranch& branch, RTreeNode* node, RTreeNode** newNode, int32_t level) {
  if (node->level > level) {
    const int32_t k = PickBranch(branch.rect, node);
    RTreeNode* other = nullptr;
    if (!InsertRec(branch, node->branch[k].child, &other, level)) {
      // Without a split the child has only gained a branch, so widening its box is enough. After a
      // split it has lost some, and the box must be recomputed from what is left.
      node->branch[k].rect = Combine(branch.rect, node->branch[k].rect);
      return false;
    }
    node->branch[k].rect = RTree_NodeCover(node->branch[k].child);
    return AddBranch({RTree_NodeCover(other), other, nullptr}, node, newNode);
  }
  return AddBranch(branch, node, newNode);
}

bool RTree::AddBranch(const RTreeBranch& branch, RTreeNode* node, RTreeNode** newNode) {
  if (node->count < RTREE_MAX_BRANCHES) {
    node->branch[node->count++] = branch;
    return false;
  }
  SplitNode(node, branch, newNode);
  return true;
}

// Shares seven branches between `node` and a new sibling. `node` is refilled in place, so the
// parent's child pointer to it stays valid.
void RTree::SplitNode(RTreeNode* node, const RTreeBranch& extra, RTreeNode** newNode) {
  constexpr int32_t kTotal = RTREE_MAX_BRANCHES + 1;
  RTreeBranch all[kTotal];
  for (int32_t k = 0; k < RTREE_MAX_BRANCHES; ++k) all[k] = node->branch[k];
  all[RTREE_MAX_BRANCHES] = extra;
  RTreeRect cover = all[0].rect;
  for (int32_t k = 1; k < kTotal; ++k) cover = Combine(cover, all[k].rect);
  float area[kTotal];
  for (int32_t k = 0; k < kTotal; ++k) area[k] = Area(all[k].rect);

  // Seeds: the pair that would waste the most area together.
  int32_t group[kTotal];
  std::fill(group, group + kTotal, -1);
  float worst = -Area(cover) - 1;
  int32_t seed0 = 0, seed1 = 1;
  for (int32_t a = 0; a < kTotal - 1; ++a)
    for (int32_t b = a + 1; b < kTotal; ++b) {
      // Two 1 by 1 boxes in one row, at x 0 to 1 and 9 to 10, combine to an area of 10 and waste
      // 10 - 1 - 1 = 8.
      const float waste = Area(Combine(all[a].rect, all[b].rect)) - area[a] - area[b];
      if (waste > worst) {
        worst = waste;
        seed0 = a, seed1 = b;
      }
    }
  int32_t count[2] = {1, 1};
  RTreeRect groupCover[2] = {all[seed0].rect, all[seed1].rect};
  group[seed0] = 0, group[seed1] = 1;

  // Then the branch with the strongest preference, one at a time, until a group must take the rest.
  constexpr int32_t kLimit = kTotal - RTREE_MIN_FILL;
  while (count[0] + count[1] < kTotal && count[0] < kLimit && count[1] < kLimit) {
    float biggest = -1;
    int32_t chosen = -1, chosenGroup = 0;
    for (int32_t k = 0; k < kTotal; ++k) {
      if (group[k] >= 0) continue;
      const float growth0 = Area(Combine(all[k].rect, groupCover[0])) - Area(groupCover[0]);
      const float growth1 = Area(Combine(all[k].rect, groupCover[1])) - Area(groupCover[1]);
      // Growths of 3 and 8 give a preference of 5 for group 0; with the growths swapped the sign
      // flips and group 1 gets it.
      float diff = growth1 - growth0;
      int32_t g = 0;
      if (diff < 0) g = 1, diff = -diff;
      if (diff > biggest || (diff == biggest && count[g] < count[chosenGroup])) {
        biggest = diff;
        chosen = k;
        chosenGroup = g;
      }
    }
    // Nothing is chosen when no comparison succeeds, as with NaN areas; index -1 must not be used
    // below.
    if (chosen < 0) break;
    group[chosen] = chosenGroup;
    groupCover[chosenGroup] = Combine(groupCover[chosenGroup], all[chosen].rect);
    ++count[chosenGroup];
  }
  if (count[0] + count[1] < kTotal) {
    const int32_t rest = count[0] >= kLimit ? 1 : 0;
    for (int32_t k = 0; k < kTotal; ++k)
      if (group[k] < 0) group[k] = rest, ++count[rest];
  }

  RTreeNode* other = m_Pool.Take();
  other->level = node->level;
  // The branches were copied to `all` first, so the node can be emptied and refilled.
  node->count = 0;
  for (int32_t k = 0; k < kTotal; ++k) {
    RTreeNode* into = group[k] == 0 ? node : other;
    into->branch[into->count++] = all[k];
  }
  *newNode = other;
}

bool RTree::RemoveRect(const RTreeRect& rect, CInstance* instance) {
  std::vector<RTreeNode*> reinsert;
  if (RemoveRec(rect, instance, m_pRoot, &reinsert)) return true;
  // Nodes left under-full give their branches back to the tree at their own level.
  for (RTreeNode* node : reinsert) {
    // The root is shortened only after this loop, so a node at the wanted level still exists for
    // each branch.
    for (int32_t k = 0; k < node->count; ++k) InsertRect(node->branch[k], node->level);
    m_Pool.Return(node);
  }
  if (m_pRoot->count == 1 && m_pRoot->level > 0) {
    RTreeNode* child = m_pRoot->branch[0].child;
    m_Pool.Return(m_pRoot);
    m_pRoot = child;
  }
  return false;
}

// Returns true when the instance is not below `node`. Boxes of siblings may overlap, so a miss in
// one child moves on to the next.
bool RTree::RemoveRec(const RTreeRect& rect, CInstance* instance, RTreeNode* node,
                      std::vector<RTreeNode*>* reinsert) {
  if (node->level > 0) {
    for (int32_t k = 0; k < node->count; ++k) {
      if (!Overlap(rect, node->branch[k].rect)) continue;
      RTreeNode* child = node->branch[k].child;
      if (RemoveRec(rect, instance, child, reinsert)) continue;
      if (child->count >= RTREE_MIN_FILL) {
        node->branch[k].rect = RTree_NodeCover(child);
      } else {
        // The child is unlinked with its branches intact and only collected here; reinserting
        // during the descent would change nodes the recursion is still using.
        reinsert->push_back(child);
        Disconnect(node, k);
      }
      return false;
    }
    return true;
  }
  // A leaf matches on the instance pointer alone. The rect only steers the descent, so it must
  // still overlap the boxes above the place where the instance was entered.
  for (int32_t k = 0; k < node->count; ++k)
    if (node->branch[k].instance == instance) {
      Disconnect(node, k);
      return false;
    }
  return true;
}

bool RTree::Search(RTreeNode* node, const RTreeRect& rect, int32_t* hits, RTreeCallback callback, void* context) {
  // The count is read again on every round: a callback may shrink the node.
  if (node->level > 0) {
    for (int32_t k = 0; k < node->count; ++k)
      if (Overlap(rect, node->branch[k].rect) && !Search(node->branch[k].child, rect, hits, callback, context))
        return false;
    return true;
  }
  for (int32_t k = 0; k < node->count; ++k) {
    if (!Overlap(rect, node->branch[k].rect)) continue;
    // Counted before the callback, so the entry that stops the walk is included. The count is
    // added to, never reset, which leaves the starting value to the caller.
    ++*hits;
    if (callback && !callback(node->branch[k].instance, context)) return false;
  }
  return true;
}

bool RTree::SearchLine(RTreeNode* node, const RTreeSegment& segment, int32_t* hits, RTreeCallback callback,
                       void* context) {
  if (node->level > 0) {
    for (int32_t k = 0; k < node->count; ++k)
      if (SegmentHits(segment, node->branch[k].rect) &&
          !SearchLine(node->branch[k].child, segment, hits, callback, context))
        return false;
    return true;
  }
  for (int32_t k = 0; k < node->count; ++k) {
    if (!SegmentHits(segment, node->branch[k].rect)) continue;
    ++*hits;
    if (callback && !callback(node->branch[k].instance, context)) return false;
  }
  return true;
}
