// Fuzz target for the skeleton kit's two readers: the bytes up to the first zero are an atlas
// text, the rest a JSON skeleton read against that atlas. Whatever reads is posed: every
// animation is applied over a few steps with bounds and clipping, as drawing would.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "skeleton/Skeleton.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* zero = memchr(data, 0, size);
  const size_t atlasLength = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
  std::unique_ptr<skel::Atlas> atlas(skel::Atlas::Create(text, atlasLength, "", nullptr));
  if (!zero) return 0;
  skel::SkeletonJson reader(atlas.get());
  std::unique_ptr<skel::SkeletonData> skeletonData(
      reader.ReadSkeletonData(text + atlasLength + 1, size - atlasLength - 1));
  if (!skeletonData) return 0;
  skel::Skeleton skeleton(*skeletonData);
  for (const auto& skin : skeletonData->skins) skeleton.SetSkin(skin.get());
  skel::AnimationStateData mixes(*skeletonData);
  skel::AnimationState state(mixes);
  state.listener = [](skel::AnimationState*, int, skel::TrackEntry*, const skel::Event* e) {
    if (!e || !e->data) __builtin_trap();
  };
  skel::SkeletonBounds bounds;
  skel::SkeletonClipping clipper;
  std::vector<float> world;
  for (const auto& animation : skeletonData->animations) {
    state.SetAnimation(0, animation.get(), true);
    for (int step = 0; step < 4; ++step) {
      state.Update(0.37f);
      state.Apply(skeleton);
      skeleton.UpdateWorldTransform();
      bounds.Update(skeleton, true);
      bounds.ContainsPoint(0, 0);
      for (skel::Slot* slot : skeleton.drawOrder) {
        skel::Attachment* a = slot->attachment;
        if (!a) continue;
        if (a->type == skel::AttachmentType::Clipping) {
          clipper.ClipStart(*slot, *static_cast<skel::ClippingAttachment*>(a));
        } else if (a->type == skel::AttachmentType::Mesh) {
          auto* mesh = static_cast<skel::MeshAttachment*>(a);
          world.resize(size_t(mesh->worldVerticesLength));
          mesh->ComputeWorldVertices(*slot, world.data());
          if (clipper.IsClipping())
            clipper.ClipTriangles(world.data(), mesh->triangles.data(), mesh->triangles.size(), mesh->uvs.data());
        } else if (a->type == skel::AttachmentType::Region) {
          float quad[8];
          static_cast<skel::RegionAttachment*>(a)->ComputeWorldVertices(slot->bone, quad);
        }
        clipper.ClipEnd(*slot);
      }
      clipper.ClipEnd();
    }
  }
  return 0;
}
