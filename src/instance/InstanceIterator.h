// CInstanceIterator: turns a script target into the instances it names. Targets: -1 self, -2
// other, -3 all (the room's active list), -4 noone, -5 the global object, 0..99999 an object
// (its instances and its descendants'), 100000 and up one instance id. An object target yields
// the object's with-children list, then instances changed into it this step, then instances
// re-activated this step and not yet moved back, then, on request, the room's deactivated
// instances of it. Nothing is filtered by liveness: callers skip what they must.
//
//   CInstanceIterator it;
//   it.Begin(target, self, other, false);
//   while (CObjectBase* i = it.Current()) { ...; it.Next(); }
#pragma once
#include <cstdint>
#include <unordered_set>
#include <vector>

class CInstance;
class CObjectBase;
class CObjectType;
struct InstanceNode;

class CInstanceIterator {
 public:
  void Begin(int32_t target, CObjectBase* self, CObjectBase* other, bool includeInactive);
  CObjectBase* Current();
  void Next();

  InstanceNode* m_pNode = nullptr;
  CInstance* m_pAll = nullptr;
  CInstance* m_pInactive = nullptr;
  CObjectType* m_pObject = nullptr;
  CObjectBase* m_pSingle = nullptr;
  int32_t m_Target = 0;
  int32_t m_State = -1;
  int32_t m_Index = 0;
  bool m_IncludeInactive = false;

 private:
  bool m_InactiveStarted = false;
  // The activation-change set in its own order, taken when state 2 starts.
  std::vector<CInstance*> m_Activations;
  bool Matches(const CInstance* instance) const;
};
