// Posing and writing out 500 skeletons (20 bones in a chain, 20 region slots) a frame: the
// kit's animation state, world transforms and region corners against a raw loop doing the same
// matrix work on plain arrays. And one vector shape drawn 10^4 times a frame on the headless GL
// context, from the tessellation cache against the cache turned off (limit 0).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "assets/Sprite.h"
#include "assets/VectorCache.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GLApi.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "kvb/Vector.h"
#include "platform/GLContext.h"
#include "skeleton/Skeleton.h"

namespace {

// Measures two separate things. For skeletons, generated atlas and JSON texts are parsed once into
// data that 500 skeletons are built from, and each frame advances, applies, transforms and writes
// out corners in that order; the raw loop repeats the arithmetic with one reused bone array. For
// vector shapes, a single static VectorWorld holds the GL target, the program and a sprite made
// from a generated disc, and VectorBench draws it under a given cache limit, resetting the cache
// before and after so that runs don't share entries.
constexpr int kSkeletons = 500, kBones = 20;

// Lays the regions in one row of 8 x 8 cells: r3 starts at x = 24 and r19 ends at 160, inside the
// 256-wide page. The names must match the attachment names in Json().
std::string Atlas() {
  std::string a = "page.png\nsize: 256,256\n";
  for (int i = 0; i < kBones; ++i)
    a += "r" + std::to_string(i) + "\n  xy: " + std::to_string(i * 8) + ", 0\n  size: 8, 8\n";
  return a;
}

// b0 is the root, so the bone loop starts at 1 and hangs each bone 10 units along its parent,
// turned by 5 degrees. Each bone's rotation goes from 0 to 30 degrees and back over two seconds,
// so the looped animation joins without a jump.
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

// Members are destroyed in reverse order: the states, the mixes, the skeletons, then the data and
// the atlas they were built from. Keep the declarations in this order.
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
      // Spreads the starting times from 0 to 0.499 seconds, so the skeletons are at different
      // points of the animation.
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
      // Apply changes the bones' local pose; the world transforms must be recomputed from it
      // before the corners are read.
      s.UpdateWorldTransform();
      float* o = out.data();
      for (skel::Slot* slot : s.drawOrder) {
        // The cast is unchecked and holds because Json() gives each slot a plain region
        // attachment. Eight floats per slot over 20 slots fill the 160 in out exactly.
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
      // Wraps at 2 seconds, the length of the animation in Json().
      t = std::fmod(t + 1 / 60.0f, 2.0f);
      // Rises to 30 degrees at t = 1 and falls back: t = 0.5 and t = 1.5 both give 15.
      const float key = t < 1 ? t * 30 : (2 - t) * 30;
      for (int k = 0; k < kBones; ++k) {
        // Adds the fixed 5 degrees to the key and converts to radians: a key of 15 gives 20
        // degrees, about 0.349.
        const float r = (5 + key) * 0.0174532925f;
        const float la = std::cos(r), lc = std::sin(r), lb = -lc, ld = la;
        B& b = bones[size_t(k)];
        if (k == 0) {
          // The negated second row flips y at the root, matching SetYDown(true) in the kit; the
          // children inherit the flip through the product.
          b = {la, lb, -lc, -ld, 0, 0};
        } else {
          // The parent was written earlier in this same pass, so the bones must be visited from
          // the root outwards. The child's origin is the parent's origin moved 10 units along the
          // parent's x axis.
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

// ---- vector shapes ----

constexpr int kDraws = 10000, kRim = 256, kTarget = 256;

// A disc of kRim triangles with a fringe edge on its rim: what an exporter makes of a circle.
kvb::VecShape Disc() {
  kvb::VecMesh m{.fill = 0};
  // Vertex 0 is the centre, and the rim takes 1 to kRim.
  m.vertices = {0, 0};
  for (int i = 0; i < kRim; ++i) {
    const float a = 6.2831853f * float(i) / kRim;
    m.vertices.push_back(200 * std::cos(a));
    m.vertices.push_back(200 * std::sin(a));
  }
  m.fringeOffsets = {0, 0};
  for (int i = 0; i < kRim; ++i) {
    // The modulo closes the circle: at i = 255, a is 256 and b is 1.
    const int a = 1 + i, b = 1 + (i + 1) % kRim;
    m.triangles.insert(m.triangles.end(), {0, a, b});
    m.fringeEdges.insert(m.fringeEdges.end(), {a, b});
    // Dividing by the radius leaves a unit vector pointing outwards. Offsets run parallel to the
    // vertices, one pair each, with the zero pair above for the centre.
    m.fringeOffsets.push_back(m.vertices[size_t(a) * 2] / 200);
    m.fringeOffsets.push_back(m.vertices[size_t(a) * 2 + 1] / 200);
  }
  kvb::VecSubshape sub{.fills = {kvb::VecFill{.colour = 0xFF3080F0}}, .meshes = {m}};
  return {.minX = -200, .maxX = 200, .minY = -200, .maxY = 200, .subshapes = {sub}};
}

struct VectorWorld {
  GLContext* context = nullptr;
  GLuint framebuffer = 0, texture = 0;
  ShaderProgram program;
  CSprite sprite;
  bool ready = false;

  // Each early return leaves ready false, which makes VectorBench skip.
  VectorWorld() {
    context = GLContext::Headless();
    if (!context || !context->MakeCurrent()) return;
    g_GLES2 = 1;
    g_DisplayWidth = g_DisplayHeight = kTarget;
    if (!GR_D3D_InitDevice(nullptr, kTarget, kTarget, 0)) return;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTarget, kTarget, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    Graphics::SetFramebuffer(framebuffer, kTarget, kTarget, 0);
    // The plainest program: position through the matrices, the vertex colour.
    const GLuint vs = ShaderManager_CompileStage(
        GL_VERTEX_SHADER,
        "attribute vec3 in_Position;\nattribute vec4 in_Colour;\nuniform mat4 kv_Matrices[5];\n"
        "varying vec4 v_colour;\n"
        "void main() { gl_Position = kv_Matrices[4] * vec4(in_Position, 1.0); v_colour = in_Colour; }\n");
    const GLuint fs = ShaderManager_CompileStage(
        GL_FRAGMENT_SHADER,
        "precision mediump float;\nvarying vec4 v_colour;\nvoid main() { gl_FragColor = v_colour; }\n");
    const GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    program.program = p;
    // This program is linked by hand, so its locations are looked up here, and only after linking,
    // when they exist.
    program.attribByUsage[1] = glGetAttribLocation(p, "in_Position");
    program.attribByUsage[2] = glGetAttribLocation(p, "in_Colour");
    program.matricesUniform = glGetUniformLocation(p, "kv_Matrices");
    // Passes the address of a member; the world is a function static, so the program outlives the
    // benchmarks.
    GR_Shader_SetFallbackProgram(&program);
    kvb::VecSwf swf{.version = 8};
    swf.items = {{.type = 1, .id = 1, .shape = Disc()}};
    kvb::VecFrame f;
    f.objects = {kvb::VecObject{}};
    swf.frames = {f};
    const std::vector<uint8_t> bytes = kvb::WriteSwfData(swf);
    ready = sprite.LoadSWF(bytes.data(), bytes.data() + bytes.size(), 0, 0);
  }
};

VectorWorld& Vectors() {
  static VectorWorld w;
  return w;
}

// One frame: the shape 10^4 times at spread positions, then everything sent and finished.
void DrawFrame(VectorWorld& w) {
  // 37 and 91 are odd, so each coordinate passes through all 256 values before the positions
  // repeat: i = 7 lands at (3, 125).
  for (int i = 0; i < kDraws; ++i)
    w.sprite.DrawSWF(0, 0xFFFFFF, 0, 0, float((i * 37) % kTarget), float((i * 91) % kTarget), 1, 1, 0, 1);
  // glFinish waits only for commands GL already has, so the batch must be sent first.
  GR_Batch_Flush();
  glFinish();
  ++g_FrameTickCount;
  VectorCache_FrameUpdate();
}

void VectorBench(benchmark::State& state, int64_t limit) {
  VectorWorld& w = Vectors();
  if (!w.ready) return state.SkipWithError("no GL context");
  VectorCache_Reset();
  VectorCache_SetLimit(limit);
  g_SWFFringeEnabled = true;
  DrawFrame(w);  // the cache is filled before timing
  for (auto _ : state) DrawFrame(w);
  state.SetItemsProcessed(state.iterations() * kDraws);
  // Read before the reset below, which would clear what is being reported.
  state.counters["cache_entries"] = double(VectorCache_GetStats().entries);
  VectorCache_Reset();
}

// The limit works out as 32 x 1,048,576 = 33,554,432.
void BM_VectorShapeCached(benchmark::State& state) { VectorBench(state, int64_t(32) << 20); }
BENCHMARK(BM_VectorShapeCached)->Unit(benchmark::kMillisecond);

void BM_VectorShapeCacheLimit0(benchmark::State& state) { VectorBench(state, 0); }
BENCHMARK(BM_VectorShapeCacheLimit0)->Unit(benchmark::kMillisecond);

}  // namespace
