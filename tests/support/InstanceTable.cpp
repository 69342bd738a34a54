/*
 * Backs the interpreter's instance services with the vectors of one InstanceTable. The constructor
 * publishes the table through s_table and installs kServices, whose lambdas capture nothing and
 * read all their data through that pointer, so they work only while a table lives. An instance
 * refers to its object type by index into `objects`, and the parent links between types decide
 * which instances a walk or count by object index takes in.
 */
#include "InstanceTable.h"

#include "foundation/values/ObjectBase.h"
#include "vm/VM_Instance.h"

namespace {

// Holds one table at a time: a second constructor takes the pointer over, and the destructor of
// either clears it.
InstanceTable* s_table = nullptr;

// Instances are found through an index of their position, so that a service call costs the same
// for a crowd of instances as for one.
InstanceTable::Instance* Find(const CObjectBase* o) {
  // The index maps to a position and not to an address, because a push_back may move the
  // instances.
  const auto at = s_table->positions.find(o);
  return at == s_table->positions.end() ? nullptr : &s_table->instances[at->second];
}

void Walk(const std::vector<CObjectBase*>& list, VMInstanceVisitor visit, void* context) {
  for (CObjectBase* o : list)
    if (!visit(o, context)) return;
}

// An object counts as its own descendant, and a negative parent ends the climb. With object 1 the
// child of object 0, (1, 0) steps from 1 to 0 and is true; (0, 1) steps from 0 to -1 and is false.
bool Descends(int32_t object, int32_t ancestor) {
  for (; object >= 0; object = s_table->objects[size_t(object)].parent)
    if (object == ancestor) return true;
  return false;
}

const VMInstanceServices kServices = {
    [](int32_t id) -> CObjectBase* {
      for (auto& i : s_table->instances)
        if (i.id == id) return i.object;
      return nullptr;
    },
    [](const CObjectBase* o) { return Find(o) ? Find(o)->id : -1; },
    [](const CObjectBase* o) { return Find(o) ? Find(o)->flags : 0u; },
    [](const CObjectBase* o) { return Find(o) ? Find(o)->objectIndex : -1; },
    [](int32_t index) { return index >= 0 && size_t(index) < s_table->objects.size(); },
    [](int32_t index) -> const char* {
      return index >= 0 && size_t(index) < s_table->objects.size() ? s_table->objects[size_t(index)].name.c_str()
                                                                     : "<undefined>";
    },
    [](int32_t index) { return index >= 0 && size_t(index) < s_table->objects.size() ? s_table->objects[size_t(index)].parent : -1; },
    [](int32_t) { return 0u; },
    [] { return s_table->roomCurrent; },
    [](VMInstanceVisitor visit, void* context) {
      for (auto& i : s_table->instances)
        if (!visit(i.object, context)) return;
    },
    [](int32_t index, VMInstanceVisitor visit, void* context) {
      for (auto& i : s_table->instances)
        if (Descends(i.objectIndex, index) && !visit(i.object, context)) return;
    },
    [](VMInstanceVisitor visit, void* context) { Walk(s_table->changed, visit, context); },
    [](VMInstanceVisitor visit, void* context) { Walk(s_table->activation, visit, context); },
    nullptr,  // targets are walked through the walks above
    [](int32_t index, CObjectBase** out, int32_t capacity) {
      int32_t n = 0;
      for (const auto& i : s_table->instances) {
        // Of the three low flag bits just INSTANCE_CREATED may be set, and the instance must not
        // be awaiting destruction.
        if (!Descends(i.objectIndex, index) || (i.flags & (INSTANCE_PENDING_DESTROY | 0x7)) != INSTANCE_CREATED) continue;
        // Counting goes on when `out` is full: three matches with a capacity of 2 fill two entries
        // and return 3, which tells the caller the size it needs.
        if (n < capacity) out[n] = i.object;
        ++n;
      }
      return n;
    },
};

}  // namespace

InstanceTable::InstanceTable() {
  s_table = this;
  VM_SetInstanceServices(&kServices);
}

InstanceTable::~InstanceTable() {
  // The services go first, so none can be called through a null s_table.
  VM_SetInstanceServices(nullptr);
  s_table = nullptr;
}

int32_t InstanceTable::AddObject(const std::string& name, int32_t parent) {
  objects.push_back({name, parent});
  return int32_t(objects.size() - 1);
}

CObjectBase* InstanceTable::AddInstance(int32_t objectIndex) {
  CObjectBase* o = CObjectBase::Alloc(8, VALUE_UNSET, OBJECT_KIND_INSTANCE);
  // Taken before the push_back, while size() is still the new instance's position; the ids follow
  // it as 100000, 100001 and so on.
  positions[o] = instances.size();
  instances.push_back({o, 100000 + int32_t(instances.size()), INSTANCE_CREATED, objectIndex});
  return o;
}

// The three accessors below need an instance that AddInstance made, since Find gives null for
// another object.
void InstanceTable::SetFlags(CObjectBase* instance, uint32_t flags) { Find(instance)->flags = flags; }
uint32_t InstanceTable::Flags(const CObjectBase* instance) const { return Find(instance)->flags; }
int32_t InstanceTable::Id(const CObjectBase* instance) const { return Find(instance)->id; }
