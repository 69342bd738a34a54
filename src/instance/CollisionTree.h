// The R-tree of one collision space: the bounding boxes of the instances that collision queries
// and collision events need, two-dimensional, float boxes, at most 6 and (below the root) at
// least 2 branches per node, quadratic split. Nodes come from blocks of 1024 and go back to a
// free list; they return to the system only with the tree.
#pragma once
#include <cstdint>
#include <vector>

class CInstance;

struct RTreeRect {
  float minX, minY, maxX, maxY;
};

struct RTreeNode;
struct RTreeBranch {
  RTreeRect rect;
  RTreeNode* child;      // inner nodes
  CInstance* instance;   // leaves
};

constexpr int32_t RTREE_MAX_BRANCHES = 6;
constexpr int32_t RTREE_MIN_FILL = 2;

struct RTreeNode {
  int32_t count;
  int32_t level;  // 0: leaf
  RTreeBranch branch[RTREE_MAX_BRANCHES];
};

// Fixed-address nodes in blocks; a returned node is linked through its first word.
class RTreeNodePool {
 public:
  static constexpr int32_t kNodesPerBlock = 1024;
  RTreeNodePool() = default;
  ~RTreeNodePool();
  RTreeNodePool(const RTreeNodePool&) = delete;
  RTreeNodePool& operator=(const RTreeNodePool&) = delete;
  RTreeNode* Take();
  void Return(RTreeNode* node);

 private:
  std::vector<RTreeNode*> m_Blocks;
  int32_t m_UsedInLast = kNodesPerBlock;
  RTreeNode* m_pFree = nullptr;
};

// The callback of a search: false stops it.
using RTreeCallback = bool (*)(CInstance* instance, void* context);

// A segment from (x, y) by (dx, dy), dx >= 0.
struct RTreeSegment {
  float x, y, dx, dy;
};

class RTree {
 public:
  RTree();
  virtual ~RTree();
  RTree(const RTree&) = delete;
  RTree& operator=(const RTree&) = delete;

  // Enters the branch at `level` (0 for an instance).
  void InsertRect(const RTreeBranch& branch, int32_t level);
  // Takes the instance's entry out, searching where `rect` overlaps. True when it was not found.
  bool RemoveRect(const RTreeRect& rect, CInstance* instance);
  // Every leaf entry whose box overlaps `rect` (closed intervals): counted in *hits and passed to
  // the callback, if any. False when the callback stopped the walk.
  bool Search(RTreeNode* node, const RTreeRect& rect, int32_t* hits, RTreeCallback callback, void* context);
  // The same along a segment: a box [min, max + 1) on both axes is hit when the segment's part
  // within its columns has a y range meeting its rows.
  bool SearchLine(RTreeNode* node, const RTreeSegment& segment, int32_t* hits, RTreeCallback callback,
                  void* context);
  // The cover of the whole tree (all zero when empty).
  RTreeRect Cover() const;

  RTreeNode* m_pRoot = nullptr;
  bool m_Searching = false;  // set while the collision pass walks it: the tree must not change

 private:
  bool InsertRec(const RTreeBranch& branch, RTreeNode* node, RTreeNode** newNode, int32_t level);
  bool AddBranch(const RTreeBranch& branch, RTreeNode* node, RTreeNode** newNode);
  void SplitNode(RTreeNode* node, const RTreeBranch& branch, RTreeNode** newNode);
  bool RemoveRec(const RTreeRect& rect, CInstance* instance, RTreeNode* node, std::vector<RTreeNode*>* reinsert);

  RTreeNodePool m_Pool;
};

RTreeRect RTree_NodeCover(const RTreeNode* node);
