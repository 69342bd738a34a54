/*
 * Writes each UI layer as a tree of records, depth first. Node and Branch call each other: Branch
 * writes a record that has a property block and children, and Node either writes an element inline
 * or hands its children back to Branch. Offsets are reserved in the parent and patched just before
 * the block or child they point at, so the write order fixes the layout.
 */
#include "kvb/UILayers.h"

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

namespace {

void Length(Out& out, const UILength& l) {
  out.F32(l.value);
  out.U32(l.unit);
}

// Field order is the layout: six words, four 8-byte paddings and two closing words make the 64
// bytes. Layers and flex nodes share this block.
void Style(Out& out, const UIContainerStyle& s) {
  out.U32(s.alignItems);
  out.U32(s.flexDirection);
  out.U32(s.flexWrap);
  out.U32(s.alignContent);
  out.F32(s.rowGap);
  out.F32(s.columnGap);
  for (const UILength& p : s.padding) Length(out, p);
  out.U32(s.justifyContent);
  out.U32(s.direction);
}

void Flags(Out& out, const UIFlexFlags& f) {
  out.U32(f.visible);
  out.I32(f.anchor);
  out.U32(f.stretchWidth);
  out.U32(f.stretchHeight);
  out.U32(f.tileHorizontal);
  out.U32(f.tileVertical);
  out.U32(f.keepAspect);
}

// An empty string becomes offset 0 rather than a reference to an empty text.
void Name(Out& out, const std::string& s) {
  if (s.empty()) out.U32(0);
  else out.Text(s);
}

// A record with children: {type, property block, count, offsets}; the block and the children
// follow it.
template <class Props>
void Branch(Out& out, uint32_t type, const std::vector<UINodeRecord>& children, Props props);

void Node(Out& out, const UINodeRecord& n) {
  switch (n.type) {
    case 3: {
      const UIInstanceElementRecord& e = n.instance;
      out.U32(3);
      // These two zeros stand where a branch record has its property offset and child count.
      // Elements keep their fields inline after them, and any children set on the node are not
      // written.
      out.U32(0);
      out.U32(0);
      out.I32(e.x);
      out.I32(e.y);
      out.I32(e.objectIndex);
      out.I32(e.instanceId);
      out.I32(e.createCode);
      out.F32(e.scaleX);
      out.F32(e.scaleY);
      out.F32(e.imageSpeed);
      out.I32(e.imageIndex);
      out.U32(e.colour);
      out.F32(e.angle);
      out.I32(e.preCreateCode);
      Flags(out, e.flex);
      return;
    }
    case 4:
    case 5: {
      const UISpriteElementRecord& e = n.sprite;
      // The node's own type is written because sequences and sprites share this case.
      out.U32(n.type);
      out.U32(0);
      out.U32(0);
      Name(out, e.name);
      out.I32(e.index);
      out.I32(e.x);
      out.I32(e.y);
      out.F32(e.scaleX);
      out.F32(e.scaleY);
      out.U32(e.colour);
      out.F32(e.imageSpeed);
      out.U32(e.speedType);
      out.F32(e.headOrImage);
      out.F32(e.angle);
      Flags(out, e.flex);
      return;
    }
    case 6: {
      const UITextElementRecord& e = n.text;
      out.U32(6);
      out.U32(0);
      out.U32(0);
      Name(out, e.name);
      out.I32(e.x);
      out.I32(e.y);
      out.I32(e.font);
      out.F32(e.scaleX);
      out.F32(e.scaleY);
      out.F32(e.angle);
      out.U32(e.colour);
      out.F32(e.originX);
      out.F32(e.originY);
      Name(out, e.text);
      out.I32(e.alignment);
      out.F32(e.charSpacing);
      out.F32(e.lineSpacing);
      out.F32(e.paragraphSpacing);
      out.F32(e.frameWidth);
      out.F32(e.frameHeight);
      out.U32(e.wrap);
      out.U32(e.wrapMode);
      out.I32(e.origin);
      Flags(out, e.flex);
      return;
    }
    default:
      // Capturing n by reference works because Branch calls the lambda before it returns.
      Branch(out, n.type, n.children, [&n](Out& o) {
        const UIFlexNodeProps& p = n.flex;
        Name(o, p.name);
        // The list order is the order in the file; each length takes a value and a unit, so ten of
        // them fill 80 bytes.
        for (const UILength* l : {&p.width, &p.height, &p.minWidth, &p.minHeight, &p.maxWidth, &p.maxHeight, &p.left,
                                  &p.right, &p.top, &p.bottom})
          Length(o, *l);
        o.U32(p.clip);
        o.U32(p.positionType);
        o.U32(p.alignSelf);
        for (const UILength& m : p.margin) Length(o, m);
        o.F32(p.grow);
        o.F32(p.shrink);
        Style(o, p.style);
      });
  }
}

template <class Props>
void Branch(Out& out, uint32_t type, const std::vector<UINodeRecord>& children, Props props) {
  out.U32(type);
  // The property offset comes before the child count and the child offsets, so the block can start
  // only after the whole table has been reserved.
  const size_t propsAt = out.Reserve32();
  out.U32(static_cast<uint32_t>(children.size()));
  std::vector<size_t> childAt;
  for (size_t i = 0; i < children.size(); ++i) childAt.push_back(out.Reserve32());
  out.Patch32(propsAt, out.Pos());
  props(out);
  // Each child writes its entire subtree before the next one starts, so a sibling's offset is
  // known only when its turn comes.
  for (size_t i = 0; i < children.size(); ++i) {
    out.Patch32(childAt[i], out.Pos());
    Node(out, children[i]);
  }
}

}  // namespace

void WriteUILayers(const GameBuilder& b, Out& out) {
  out.U32(static_cast<uint32_t>(b.uiLayers.size()));
  std::vector<size_t> at;
  for (size_t i = 0; i < b.uiLayers.size(); ++i) at.push_back(out.Reserve32());
  for (size_t i = 0; i < b.uiLayers.size(); ++i) {
    if (!b.uiLayers[i]) {
      out.Patch32(at[i], 0);
      continue;
    }
    const UILayerRecord& l = *b.uiLayers[i];
    out.Patch32(at[i], out.Pos());
    // The layer is the root branch: it has the same header as a flex node, but a shorter property
    // block of name, layer type, visibility and style.
    Branch(out, l.recordType, l.children, [&l](Out& o) {
      Name(o, l.name);
      o.U32(l.layerType);
      o.U32(l.visible);
      Style(o, l.style);
    });
  }
}

}  // namespace kvb
