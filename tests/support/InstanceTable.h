// A stand-in for the instance subsystem: instances are plain objects of object kind 1 with an id,
// a flag word and an object index; object types have a name and a parent. Installing the table
// gives the interpreter its instance services.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CObjectBase;

class InstanceTable {
 public:
  InstanceTable();   // installs the services
  ~InstanceTable();  // puts the empty services back

  int32_t AddObject(const std::string& name, int32_t parent = -1);
  // A created instance (flags 0x4) of the object, in the room's list and the object's lists.
  CObjectBase* AddInstance(int32_t objectIndex);
  void SetFlags(CObjectBase* instance, uint32_t flags);
  uint32_t Flags(const CObjectBase* instance) const;
  int32_t Id(const CObjectBase* instance) const;

  struct Instance {
    CObjectBase* object;
    int32_t id;
    uint32_t flags;
    int32_t objectIndex;
  };
  struct Object {
    std::string name;
    int32_t parent;
  };
  std::vector<Instance> instances;
  std::unordered_map<const CObjectBase*, size_t> positions;  // of each instance in `instances`
  std::vector<Object> objects;
  std::vector<CObjectBase*> changed;     // the changed-object list
  std::vector<CObjectBase*> activation;  // the activation-change set
  bool roomCurrent = true;
};
