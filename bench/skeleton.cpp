// Posing and writing out 500 skeletons (20 bones in a chain, 20 region slots) a frame: the
// kit's animation state, world transforms and region corners against a raw loop doing the same
// matrix work on plain arrays.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "skeleton/Skeleton.h"

namespace {

constexpr int kSkeletons = 500, kBones = 20;

std::string Atlas() {
  std::string a = "page.png\nsize: 256,256\n";
  for (int i = 0; i < kBones; ++i)
    a += "r" + std::to_string(i) + "\n  xy: " + std::to_string(i * 8) + ", 0\n  size: 8, 8\n";
  return a;
}

std::string Json() {
  std::string bones = "{\"name\":\"b0\"}", slots, skin, rotate;
  for (int i = 1; i < kBones; ++i)
    bones += ",{\"name\":\"b" + std::to_string(i) + "\",\"parent\":\"b" + std::to_string(i - 1) +
             "\",\"x\":10,\"rotation\":5}";
  for (int i = 0; i < kBones; ++i) {
    const std::string n = std::to_string(i);
    slots += std::string(i ? "," : "") + "{\"name\":\"s" + n + "\",\"bone\":\"b" + n + "\",\"attachment\":\"r" + n + "\"}";
    skin += std::string(i ? "," : "") + "\"s" + n + "\":{\"r" + n + "\":{\"width\":8,\"height\":8}}";
    rotate += std::string(i ? "," : "") + "\"b" + n +
              "\":{\"rotate\":[{\"time\":0,\"angle\":0},{\"time\":1,\"angle\":30},{\"time\":2,\"angle\":0}]}";
  }
  return "{\"bones\":[" + bones + "],\"slots\":[" + slots + "],\"skins\":[{\"name\":\"default\",\"attachments\":{" +
         skin + "}}],\"animations\":{\"wave\":{\"bones\":{" + rotate + "}}}}";
}

struct Rig {
  std::unique_ptr<skel::Atlas> atlas;
  std::unique_ptr<skel::SkeletonData> data;
  std::vector<std::unique_ptr<skel::Skeleton>> skeletons;
  std::unique_ptr<skel::AnimationStateData> mixes;
  std::vector<std::unique_ptr<skel::AnimationState>> states;
  Rig() {
    skel::SetYDown(true);
    const std::string a = Atlas(), j = Json();
    atlas.reset(skel::Atlas::Create(a.c_str(), a.size(), "", nullptr));
    skel::SkeletonJson reader(atlas.get());
    data.reset(reader.ReadSkeletonData(j.c_str(), j.size()));
    mixes = std::make_unique<skel::AnimationStateData>(*data);
    for (int i = 0; i < kSkeletons; ++i) {
      skeletons.push_back(std::make_unique<skel::Skeleton>(*data));
      states.push_back(std::make_unique<skel::AnimationState>(*mixes));
      states.back()->SetAnimation(0, "wave", true);
      states.back()->Update(0.001f * i);
    }
  }
};

void BM_KitPoseAndCorners(benchmark::State& state) {
  Rig rig;
  std::vector<float> out(size_t(kBones) * 8);
  for (auto _ : state) {
    for (int i = 0; i < kSkeletons; ++i) {
      skel::Skeleton& s = *rig.skeletons[size_t(i)];
      rig.states[size_t(i)]->Update(1 / 60.0f);
      rig.states[size_t(i)]->Apply(s);
      s.UpdateWorldTransform();
      float* o = out.data();
      for (skel::Slot* slot : s.drawOrder) {
        static_cast<skel::RegionAttachment*>(slot->attachment)->ComputeWorldVertices(slot->bone, o);
        o += 8;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSkeletons);
}
BENCHMARK(BM_KitPoseAndCorners)->Unit(benchmark::kMicrosecond);

// The same work without the kit: one angle per bone from a linear key pair, a chain of 2 x 2
// transforms and four corners per bone.
void BM_RawTransforms(benchmark::State& state) {
  struct B {
    float a, b, c, d, x, y;
  };
  std::vector<B> bones(kBones);
  std::vector<float> out(size_t(kBones) * 8), times(kSkeletons);
  for (int i = 0; i < kSkeletons; ++i) times[size_t(i)] = 0.001f * i;
  const float corners[8] = {-4, -4, -4, 4, 4, 4, 4, -4};
  for (auto _ : state) {
    for (int i = 0; i < kSkeletons; ++i) {
      float& t = times[size_t(i)];
      t = std::fmod(t + 1 / 60.0f, 2.0f);
      const float key = t < 1 ? t * 30 : (2 - t) * 30;
      for (int k = 0; k < kBones; ++k) {
        const float r = (5 + key) * 0.0174532925f;
        const float la = std::cos(r), lc = std::sin(r), lb = -lc, ld = la;
        B& b = bones[size_t(k)];
        if (k == 0) {
          b = {la, lb, -lc, -ld, 0, 0};
        } else {
          const B& p = bones[size_t(k) - 1];
          b = {p.a * la + p.b * lc, p.a * lb + p.b * ld, p.c * la + p.d * lc, p.c * lb + p.d * ld,
               p.a * 10 + p.x, p.c * 10 + p.y};
        }
        for (int v = 0; v < 4; ++v) {
          out[size_t(k) * 8 + size_t(v) * 2] = corners[v * 2] * b.a + corners[v * 2 + 1] * b.b + b.x;
          out[size_t(k) * 8 + size_t(v) * 2 + 1] = corners[v * 2] * b.c + corners[v * 2 + 1] * b.d + b.y;
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSkeletons);
}
BENCHMARK(BM_RawTransforms)->Unit(benchmark::kMicrosecond);

}  // namespace
