// Fuzz target for the skeleton kit's two readers: the bytes up to the first zero are an atlas
// text, the rest a JSON skeleton read against that atlas. Whatever reads is posed in every skin
// (each with its own bones and constraints): every animation is applied over a few steps with
// bounds and clipping, as drawing would, in y-up and y-down space and at the scales an
// instance may give (a mirrored and squashed one among them).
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
  if (skeleton.updateCache.size() > skel::kMaxUpdateCache) __builtin_trap();
  skel::AnimationStateData mixes(*skeletonData);
  skel::AnimationState state(mixes);
  state.listener = [](skel::AnimationState*, int, skel::TrackEntry*, const skel::Event* e) {
    if (!e || !e->data) __builtin_trap();
  };
  skel::SkeletonBounds bounds;
  skel::SkeletonClipping clipper;
  std::vector<float> world;
  struct Pose {
    bool yDown;
    float scaleX, scaleY;
  } poses[] = {{false, 1, 1}, {true, -1.5f, 0.5f}};
  const bool wasYDown = skel::IsYDown();
  // Every skin's update order is made; the animations are posed in the skins in turn.
  for (const auto& skin : skeletonData->skins) skeleton.SetSkin(skin.get());
  const auto& skins = skeletonData->skins;
  size_t turn = 0;
  for (const Pose& pose : poses)
  for (const auto& animation : skeletonData->animations) {
    skel::SetYDown(pose.yDown);
    skeleton.SetSkin(skins.empty() ? nullptr : skins[turn++ % skins.size()].get());
    skeleton.SetToSetupPose();
    skeleton.scaleX = pose.scaleX;
    skeleton.scaleY = pose.scaleY;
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
        } else if (a->type == skel::AttachmentType::Point) {
          float x, y;
          static_cast<skel::PointAttachment*>(a)->ComputeWorldPosition(slot->bone, x, y);
          static_cast<skel::PointAttachment*>(a)->ComputeWorldRotation(slot->bone);
        }
        clipper.ClipEnd(*slot);
      }
      clipper.ClipEnd();
    }
  }
  skel::SetYDown(wasYDown);
  return 0;
}
