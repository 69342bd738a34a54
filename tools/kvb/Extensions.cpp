/*
 * Turns the builder's extension records into nested tables linked by file offsets, and encodes
 * option values as Base64. Each record or list becomes a node in a Plan, holding a closure that
 * writes its words and the indices of its children. Nodes are gathered while the package table is
 * being reserved; Plan::Write then emits them forwards or backwards and fills in the offsets once
 * their positions are known. The closures hold references to the builder's records, so these must
 * stay alive and in place until the write ends.
 */
#include "kvb/Extensions.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

std::string Base64Encode(const std::string& text) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Three bytes become four 6-bit indices: "Man" is 0x4D616E, giving 19, 22, 5, 46 and so "TWFu".
  // The uint8_t casts stop bytes above 127 from sign-extending into their neighbours.
  for (; i + 2 < text.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(text[i])) << 16 | uint32_t(uint8_t(text[i + 1])) << 8 | uint8_t(text[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One or two bytes remain and are padded to four characters: "M" gives "TQ==" and "Ma" gives
  // "TWE=".
  if (i < text.size()) {
    uint32_t v = uint32_t(uint8_t(text[i])) << 16;
    if (i + 1 < text.size()) v |= uint32_t(uint8_t(text[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

// Each record is a node: it writes its own words, reserving one slot per child offset. Nodes
// are written in one order or its reverse, and every slot is patched once all are written.
struct Node {
  std::function<void(Out&, std::vector<size_t>&)> write;  // fills the child slots in order
  std::vector<int> children;                               // node index per slot, -1 for 0
  uint32_t pos = 0;
};

class Plan {
 public:
  int Add(std::function<void(Out&, std::vector<size_t>&)> write) {
    nodes_.push_back({std::move(write), {}, 0});
    return int(nodes_.size()) - 1;
  }
  // Children must be added in the order in which the parent's closure pushes its slots, because
  // Write pairs slot k with child k.
  void Child(int parent, int child) { nodes_[size_t(parent)].children.push_back(child); }
  Node& At(int i) { return nodes_[size_t(i)]; }

  void Write(Out& out, bool reversed, const std::vector<std::pair<size_t, int>>& rootSlots) {
    std::vector<std::vector<size_t>> slots(nodes_.size());
    std::vector<size_t> order(nodes_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (reversed) std::reverse(order.begin(), order.end());
    for (size_t i : order) {
      nodes_[i].pos = out.Pos();
      nodes_[i].write(out, slots[i]);
    }
    // Patching waits for a second loop because a child may be written after its parent (forward)
    // or before it (reversed).
    for (size_t i = 0; i < nodes_.size(); ++i)
      for (size_t k = 0; k < slots[i].size(); ++k) {
        const int child = nodes_[i].children[k];
        out.Patch32(slots[i][k], child < 0 ? 0 : nodes_[size_t(child)].pos);
      }
    for (const auto& [slot, node] : rootSlots) out.Patch32(slot, node < 0 ? 0 : nodes_[size_t(node)].pos);
  }

 private:
  std::vector<Node> nodes_;
};

int AddFunction(Plan& plan, const ExtensionFunctionRecord& f) {
  return plan.Add([&f](Out& out, std::vector<size_t>&) {
    out.Text(f.name);
    out.I32(f.id);
    out.I32(f.kind);
    out.I32(f.returnType);
    out.Text(f.externalName);
    out.I32(int32_t(f.argTypes.size()));
    for (int32_t t : f.argTypes) out.I32(t);
  });
}

int AddFile(Plan& plan, const ExtensionFileRecord& file) {
  const int node = plan.Add([&file](Out& out, std::vector<size_t>& slots) {
    out.Text(file.filename);
    out.Text(file.finalFunction);  // the finalisation name comes first
    out.Text(file.initFunction);
    out.I32(file.kind);
    out.U32(uint32_t(file.functions.size()));
    for (size_t k = 0; k < file.functions.size(); ++k) slots.push_back(out.Reserve32());
  });
  // The file's node is added before its functions, so forward order puts the parent first. A
  // missing function still takes a child entry of -1, which keeps later children matched to their
  // slots.
  for (const auto& f : file.functions) plan.Child(node, f ? AddFunction(plan, *f) : -1);
  return node;
}

int AddOption(Plan& plan, const ExtensionOptionRecord& o) {
  return plan.Add([&o](Out& out, std::vector<size_t>&) {
    out.Text(o.name);
    out.Text(o.base64 ? Base64Encode(o.value) : o.value);
    out.I32(o.type);
  });
}

// A list: its count and one offset per record.
template <typename T, typename AddRecord>
int AddList(Plan& plan, const std::vector<std::optional<T>>& records, AddRecord add) {
  const size_t count = records.size();
  const int node = plan.Add([count](Out& out, std::vector<size_t>& slots) {
    out.U32(uint32_t(count));
    for (size_t k = 0; k < count; ++k) slots.push_back(out.Reserve32());
  });
  for (const auto& r : records) plan.Child(node, r ? add(plan, *r) : -1);
  return node;
}

int AddPackage(Plan& plan, const ExtensionPackageRecord& p) {
  const int node = plan.Add([&p](Out& out, std::vector<size_t>& slots) {
    out.Text(p.leading);  // the leading string comes before the name
    out.Text(p.name);
    out.Text(p.version);
    out.Text(p.className);
    slots.push_back(out.Reserve32());
    slots.push_back(out.Reserve32());
  });
  // The file list comes first, matching the first reserved slot. A suppressed list gets offset 0,
  // while an empty one still gets a node with a count of 0.
  plan.Child(node, p.noFileList ? -1 : AddList(plan, p.files, AddFile));
  plan.Child(node, p.noOptionList ? -1 : AddList(plan, p.options, AddOption));
  return node;
}

}  // namespace

void WriteExtensions(const GameBuilder& b, Out& out) {
  const ExtensionsRecord& e = *b.extensions;
  out.U32(uint32_t(e.packages.size()));
  std::vector<std::pair<size_t, int>> roots;
  Plan plan;
  for (const auto& p : e.packages) {
    // AddPackage only gathers nodes and writes nothing, so the reserved slots form one unbroken
    // table.
    const size_t slot = out.Reserve32();
    roots.push_back({slot, p ? AddPackage(plan, *p) : -1});
  }
  plan.Write(out, e.reversed, roots);
}

}  // namespace kvb
