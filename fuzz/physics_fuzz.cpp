// Fuzz target for physics: the bytes are a program of fixture, binding, joint, mass-data, body,
// particle and step operations on a world of four instances, with every float taken raw from the
// input (so NaN, infinities, zeros and huge values all reach the checks Box2D would abort on).
// Errors are captured, as a game under error capture runs on: whatever the input, nothing aborts,
// nothing leaks into freed memory, and the world can be destroyed.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "instance/Instance.h"
#include "physics/Physics.h"
#include "physics/PhysicsParticles.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Error.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// A cursor over the input that borrows the bytes and does not own them. Reads past the end give
// zero and leave p where it is, so an operation begun on the last bytes still runs to its end with
// zero arguments.
struct Reader {
  const uint8_t* p;
  size_t n;
  bool More() const { return n > 0; }
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  // Takes two bytes for a small value and five for a raw one, so the operand size depends on the
  // input itself. With no bytes left, kind is 0 and the result is 0.0.
  float Float() {
    // Small values most of the time, raw bit patterns otherwise.
    const uint8_t kind = Byte();
    // The signed byte is halved, which gives -64 to 63.5 in steps of 0.5: byte 0xFE is -2 and
    // becomes -1.0.
    if (kind < 200) return float(int8_t(Byte())) * 0.5f;
    uint32_t bits = 0;
    // The first byte ends up most significant: 7F 80 00 00 builds 0x7F800000, which is infinity,
    // and 7F C0 00 00 is a NaN.
    for (int k = 0; k < 4; ++k) bits = bits << 8 | Byte();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
};

void Init() {
  // The static's initializer runs on the first call only, so this setup is shared by every later
  // input in the process.
  static bool done = [] {
    MemoryManager::Init();
    MarkMainThread();
    VM_Init();
    Variable_Init();
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Init();
  g_VMErrorCapture = 1;
  Reader in{data, size};
  auto* world = new CPhysicsWorld(60, 0.1f);
  std::vector<CInstance*> instances;
  for (int k = 0; k < 4; ++k) instances.push_back(new CInstance(100001 + k, -1, false, float(k * 40), 0));
  std::vector<int32_t> fixtures, joints;
  // Costs one byte for each pick, and two picks may give the same instance.
  auto instance = [&] { return instances[in.Byte() % instances.size()]; };
  // Gives null when the picked instance has no physics object or the object has no body. The byte
  // is used up either way.
  auto body = [&]() -> CPhysicsObject* {
    auto* o = static_cast<CPhysicsObject*>(instance()->m_pPhysicsObject);
    return o && o->m_pBody ? o : nullptr;
  };
  // Keeps ids and looks the fixture up at each use. With no fixture made yet it returns null
  // without reading a byte.
  auto fixture = [&]() -> CPhysicsFixture* {
    return fixtures.empty() ? nullptr : CPhysicsFixture::Find(fixtures[in.Byte() % fixtures.size()]);
  };
  // At most 256 operations run for one input, which bounds its cost. The input's end is tested
  // between operations, not inside them.
  for (int op = 0; op < 256 && in.More(); ++op) {
    // Values 0 to 22 have their own case and 23 falls to the default: byte 31 gives 7, the fixture
    // settings.
    switch (in.Byte() % 24) {
      case 0: fixtures.push_back(CPhysicsFixture::Create()->m_ID); break;
      case 1: if (CPhysicsFixture* f = fixture()) f->SetCircleShape(in.Float()); break;
      // The width is read into a local first because C++ does not fix the order in which arguments
      // are evaluated. With two reads in one call, the same bytes could mean different boxes under
      // different compilers.
      case 2: if (CPhysicsFixture* f = fixture()) { const float w = in.Float(); f->SetBoxShape(w, in.Float()); } break;
      case 3:
        if (CPhysicsFixture* f = fixture()) {
          const float a = in.Float(), b = in.Float(), c = in.Float();
          f->SetEdgeShape(a, b, c, in.Float());
        }
        break;
      case 4: if (CPhysicsFixture* f = fixture()) f->SetPolygonShape(); break;
      case 5: if (CPhysicsFixture* f = fixture()) f->SetChainShape(in.Byte() & 1); break;
      case 6:
        if (CPhysicsFixture* f = fixture()) {
          const float x = in.Float();
          f->AddPoint(x, in.Float());
        }
        break;
      case 7:
        if (CPhysicsFixture* f = fixture()) {
          f->SetDensity(in.Float());
          f->m_LinearDamping = in.Float();
          f->m_AngularDamping = in.Float();
          f->m_Sensor = in.Byte() & 1;
          f->m_Kinematic = in.Byte() & 1;
        }
        break;
      case 8:
        if (CPhysicsFixture* f = fixture()) {
          CInstance* i = instance();
          // The angle is set before the bind, so the fixture is bound to an instance already
          // turned by that value, which may be NaN or infinite.
          i->m_ImageAngle = in.Float();
          const bool offset = in.Byte() & 1;
          const float ox = in.Float();
          world->BindFixture(f, i, offset, ox, in.Float());
        }
        break;
      case 9:
        if (CPhysicsObject* o = body()) {
          const float m = in.Float(), x = in.Float(), y = in.Float();
          o->SetMassData(m, x, y, in.Float());
        }
        break;
      case 10:
        if (CPhysicsObject* o = body()) o->SetDensity(in.Byte() % 4, in.Float());
        break;
      case 11:
        // The index is 0 to 3 however many fixtures the body holds, so indexes it does not have
        // are tried too.
        if (CPhysicsObject* o = body()) o->RemoveFixture(in.Byte() % 4);
        break;
      case 12: {
        // Both picks are made before the null test, and both may be the same object, so a joint
        // from a body to itself is tried.
        CPhysicsObject* a = body();
        CPhysicsObject* b = body();
        if (!a || !b) break;
        float v[12];
        // All twelve floats are read before the joint kind is chosen. The pulley joint uses the
        // most, v[0] to v[8].
        for (float& x : v) x = in.Float();
        int32_t id = -1;
        switch (in.Byte() % 8) {
          case 0: id = world->CreateDistanceJoint(a, b, false, v[0], v[1], v[2], v[3]); break;
          case 1: id = world->CreateRopeJoint(a, b, false, v[0], v[1], v[2], v[3], v[4]); break;
          case 2: id = world->CreateRevoluteJoint(a, b, true, true, false, v[0], v[1], v[2], v[3], v[4], v[5]); break;
          case 3: id = world->CreatePrismaticJoint(a, b, true, true, false, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); break;
          case 4: id = world->CreatePulleyJoint(a, b, false, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]); break;
          case 5: id = world->CreateWheelJoint(a, b, true, false, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); break;
          case 6: id = world->CreateWeldJoint(a, b, false, v[0], v[1], v[2], v[3], v[4]); break;
          default: id = world->CreateFrictionJoint(a, b, false, v[0], v[1], v[2], v[3]); break;
        }
        // Only positive ids are kept; -1, the starting value, stands for no joint.
        if (id > 0) joints.push_back(id);
        break;
      }
      case 13:
        if (!joints.empty()) {
          // Ids stay in the list after their joint is destroyed, so the lookup can fail and must
          // be tested.
          if (CPhysicsJoint* j = CPhysicsJoint::Find(joints[in.Byte() % joints.size()])) {
            const int32_t field = in.Byte() % 26;
            j->SetValue(field, in.Float());
            (void)j->GetValue(in.Byte() % 26);
          }
        }
        break;
      case 14:
        if (joints.size() >= 2) {
          CPhysicsObject* a = body();
          CPhysicsObject* b = body();
          CPhysicsJoint* j1 = CPhysicsJoint::Find(joints[in.Byte() % joints.size()]);
          CPhysicsJoint* j2 = CPhysicsJoint::Find(joints[in.Byte() % joints.size()]);
          if (a && b && j1 && j2) {
            const int32_t id = world->CreateGearJoint(a, b, j1, j2, in.Float());
            if (id > 0) joints.push_back(id);
          }
        }
        break;
      case 15:
        // The id is not removed from the list, so a later operation can ask to destroy the same
        // joint again.
        if (!joints.empty()) world->DestroyJoint(joints[in.Byte() % joints.size()]);
        break;
      case 16: Physics_DestroyObject(instance()); break;
      case 17: {
        // Up to four sub-steps a frame (and frames of no step at all).
        const int32_t fps = 30 + in.Byte() % 60;
        // The speed is 0 to 119 against an fps of 30 to 89, so the highest ratio is 119 / 30, just
        // under 4.
        world->m_UpdateSpeed = in.Byte() % 120;
        world->Update(fps, false);
        break;
      }
      case 18:
        if (CPhysicsObject* o = body()) {
          // Both floats are read whatever the choice below; rotation and angular velocity use x
          // alone.
          const float x = in.Float(), y = in.Float();
          switch (in.Byte() % 5) {
            case 0: o->SetPosition(x, y); break;
            case 1: o->SetLinearVelocity(x, y); break;
            case 2: o->SetRotation(x); break;
            case 3: o->SetAngularVelocity(x); break;
            default: o->ApplyImpulse(x, y, in.Float(), in.Float()); break;
          }
        }
        break;
      case 19: {
        const float x = in.Float();
        world->SetGravity(x, in.Float());
        break;
      }
      case 20: {
        CPhysicsParticleSystem* ps = world->m_pParticles;
        PhysicsParticleShape shape;
        const uint8_t kind = in.Byte() % 3;
        if (kind == 0) shape.kind = PhysicsParticleShape::Circle, shape.radius = in.Float();
        if (kind == 1) { const float w = in.Float(); shape.SetBox(w, in.Float()); }
        if (kind == 2) {
          shape.kind = PhysicsParticleShape::Polygon;
          // Gives 0 to 5 points, so polygons with too few corners to enclose an area occur as
          // well.
          for (int k = in.Byte() % 6; k > 0; --k) { const float x = in.Float(); shape.points.emplace_back(x, in.Float()); }
        }
        shape.Finish();
        PhysicsParticleGroupDef def;
        def.position = b2Vec2(in.Float(), in.Float());
        def.angle = in.Float();
        // Keeps the radius at 0.05 or more for any ordinary number: -2 becomes 2.05. NaN and
        // infinity still pass through.
        ps->m_Radius = std::fabs(in.Float()) + 0.05f;
        ps->m_MaxCount = 500;
        ps->CreateGroup(def, &shape);
        break;
      }
      case 21: {
        CPhysicsParticleSystem* ps = world->m_pParticles;
        // The groups are taken from the system's own list each time, so no group pointer is held
        // across operations that may end it.
        if (ps->m_Groups.size() >= 2) ps->JoinGroups(ps->m_Groups[0], ps->m_Groups[1]);
        else if (!ps->m_Groups.empty()) ps->DestroyGroup(ps->m_Groups[0]);
        break;
      }
      case 22: {
        const float x = in.Float(), y = in.Float();
        world->m_pParticles->CreateParticle(in.Byte(), b2Vec2(x, y), b2Vec2(in.Float(), in.Float()), {}, 0);
        break;
      }
      default: {
        float nx, ny, fraction;
        if (CPhysicsObject* o = body()) {
          const float x1 = in.Float(), y1 = in.Float(), x2 = in.Float(), y2 = in.Float();
          o->RayCast(x1, y1, x2, y2, in.Float(), &nx, &ny, &fraction);
        }
        CInstance* a = instance();
        // Runs even when the ray cast was skipped for want of a body, and may test an instance
        // against itself.
        world->TestOverlap(a, instance(), in.Float(), in.Float(), in.Float());
        break;
      }
    }
  }
  // The world goes first, while the instances still exist, because the loop below reads each
  // instance's physics pointer to see that it was cleared.
  delete world;
  for (CInstance* i : instances) {
    if (i->m_pPhysicsObject) __builtin_trap();  // the world took every physics object with it
    delete i;
  }
  // Fixtures are deleted by id, apart from the world. Each is listed once, since only operation 0
  // adds to the list.
  for (int32_t id : fixtures) CPhysicsFixture::Delete(id);
  for (int32_t id : joints)
    if (CPhysicsJoint::Find(id)) __builtin_trap();  // and every joint record
  g_VMErrorCapture = 0;
  // Cleared so that an error raised by this input is not still flagged when the next one starts.
  g_VMErrorOccurred = 0;
  return 0;
}
