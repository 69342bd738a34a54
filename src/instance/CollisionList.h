// The intrusive lists of the collision index (the instances whose box must be re-entered, the
// instances that search for partners in the next collision pass). Each instance carries one node
// per list, so queueing and leaving are constant time and never allocate. An unlinked node points
// at itself and has no owner; a node unlinks itself when its instance goes away.
#pragma once

class CInstance;
struct CollisionList;

struct CollisionListNode {
  explicit CollisionListNode(CInstance* owner) : instance(owner) {}
  ~CollisionListNode() { Unlink(); }
  CollisionListNode(const CollisionListNode&) = delete;
  CollisionListNode& operator=(const CollisionListNode&) = delete;

  bool Linked() const { return list != nullptr; }
  void Unlink() {
    next->prev = prev;
    prev->next = next;
    next = prev = this;
    list = nullptr;
  }

  CollisionListNode* next = this;
  CollisionListNode* prev = this;
  CollisionList* list = nullptr;
  CInstance* instance;
};

// A circular list around a head node that holds no instance.
struct CollisionList {
  CollisionList() = default;
  ~CollisionList() { Clear(); }
  CollisionList(const CollisionList&) = delete;
  CollisionList& operator=(const CollisionList&) = delete;

  bool Empty() const { return head.next == &head; }
  CollisionListNode* First() const { return head.next; }
  const CollisionListNode* End() const { return &head; }
  // Moves the node (from whatever list holds it) to the front of this one.
  void PushFront(CollisionListNode* node) {
    if (node->list) node->Unlink();
    node->next = head.next;
    node->prev = &head;
    head.next->prev = node;
    head.next = node;
    node->list = this;
  }
  void Clear() {
    while (!Empty()) head.next->Unlink();
  }

  CollisionListNode head{nullptr};
};
