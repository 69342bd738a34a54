// Collision, place and geometry built-ins: which instance or tilemap lies at a point, in a shape
// or would be met by the caller, whether a place is free, and pure point and rectangle tests.
// The built-ins read the arguments, resolve arrays and tilemap targets, and call the room's
// collision queries with one number as the target.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "builtins/BuiltinResult.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsTables.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/ArrayRef.h"
#include "instance/Collision.h"
#include "instance/Function_Game.h"
#include "instance/Instance.h"
#include "instance/TilemapCollision.h"
#include "room/Layer.h"
#include "room/Room_Collision.h"
#include "room/Room_Layers.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"

namespace {

using builtins::Real;

// Every built-in shares this signature and writes its answer into result. self and other are typed
// as instances but may be something else, so the code passes them through AsInstance before it
// relies on an id or on an instance caller.
#define KV_ROUTINE(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// The "nothing met" answer: the low word 0xFFFFFFFC is -4 as a signed 32-bit id, and the high word
// marks the value as an instance reference.
constexpr int64_t kNoone = int64_t((uint64_t(REFID_INSTANCE) << 32) | 0xFFFFFFFCu);
constexpr const char* kCollisionTest = "Collision test";

// The cast to uint32_t comes before the widening. A negative id such as -1 would otherwise
// sign-extend and overwrite the type in the high word.
int64_t InstanceRef(int32_t id) { return int64_t((uint64_t(REFID_INSTANCE) << 32) | uint32_t(id)); }
uint32_t RefType(const RValue& v) { return uint32_t(uint64_t(v.v64) >> 32); }
bool IsTilemapRef(const RValue& v) { return RValue_Kind(&v) == VALUE_REF && RefType(v) == REFID_TILEMAP; }

void SetRef(RValue& result, int64_t ref) { result = {{.v64 = ref}, 0, VALUE_REF}; }

// One target of a query: a number (object, instance id, -3, ...) or a tilemap reference.
struct Target {
  // Tells which of the next two fields counts; the other one is left at 0. Run and PlaceAny test
  // this before they touch either.
  bool tilemap;
  // Kept at its full 64 bits, because the same value goes back to the script as the hit.
  int64_t handle;  // the tilemap reference
  int32_t number;
};

// The accessor expects an argument array, so a lone value is passed as an array of one and read at
// index 0.
int32_t ReadInt(RValue& v) { return QZGI32(&v, 0); }

// A single (non-array) target. A reference of another kind than object, instance or tilemap
// raises "<name> being called with handle that isn't a tilemap, instance or object %d" with its
// type id, and is then read as a number.
Target ReadOne(RValue& v, const char* name) {
  // Tilemaps are taken out first because reading one as a number would drop the type that tells it
  // from an instance id.
  if (IsTilemapRef(v)) return {true, v.v64, 0};
  if (RValue_Kind(&v) == VALUE_REF) {
    const uint32_t type = RefType(v);
    if (type != REFID_OBJECT && type != REFID_INSTANCE)
      Foundation_RaiseError("%s being called with handle that isn't a tilemap, instance or object %d\n", name,
                            int(type));
  }
  return {false, 0, ReadInt(v)};
}

// The targets of the obj argument in order: an array's elements, else the one value.
std::vector<Target> ReadTargets(RValue& v, const char* name) {
  // Targets are copied out by value, so the queries that follow do not read the script's array
  // again. An empty array gives no targets, and the callers then report no hit.
  std::vector<Target> targets;
  if (RValue_Kind(&v) == VALUE_ARRAY) {
    ArrayRef* a = v.pArray;
    const int32_t n = ArrayRef_Length(a);
    for (int32_t k = 0; k < n; ++k) {
      RValue* e = ArrayRef_Item(a, k);
      // Elements skip the reference-kind check of ReadOne, so a reference of another kind raises
      // no error here and is read as a number. Nested arrays are not expanded.
      if (IsTilemapRef(*e))
        targets.push_back({true, e->v64, 0});
      else
        targets.push_back({false, 0, ReadInt(*e)});
    }
    return targets;
  }
  targets.push_back(ReadOne(v, name));
  return targets;
}

// notme means something only for an instance caller.
bool NotMe(CInstance* self, bool notme) { return notme && AsInstance(self) != nullptr; }

// ---- Results ----

// The list's entries as references, in order or nearest the point first.
struct Ranked {
  int64_t ref;
  // The squared distance to the query point, which sorts the same way as the true distance and
  // needs no square root. It stays 0 when no order was asked for.
  float distance;
};
int CompareRanked(const void* a, const void* b) {
  // The values are compared rather than subtracted, since qsort wants an int and a difference such
  // as 0.75 - 0.25 would truncate to 0 and look equal.
  const float da = static_cast<const Ranked*>(a)->distance, db = static_cast<const Ranked*>(b)->distance;
  return da < db ? -1 : da > db ? 1 : 0;
}

// Squared distance from the point to the tilemap's own position, not to its nearest tile. When the
// room, the element or its tiles are not there the answer is 0, which sorts the entry to the
// front.
float TilemapDistance(int64_t handle, float px, float py) {
  CRoom* room = CLayerManager::GetTargetRoomObj();
  if (!room) return 0;
  CLayerElementBase* e = CLayerManager::GetElementFromID(room, int32_t(handle));
  if (!e || e->m_Kind != eLayerElementType_Tilemap) return 0;
  const auto* t = static_cast<const CLayerTilemapElement*>(e);
  if (!t->m_pTiles) return 0;
  const float dx = t->m_X - px, dy = t->m_Y - py;
  return dx * dx + dy * dy;
}

// Turns the raw hits into references and appends them to out. The queries leave two kinds of entry
// in found: references for tilemaps and plain pointers for instances. The pointers are followed
// here, so this must run in the same call that filled the list.
void Transfer(const DsList& found, DsList* out, bool ordered, float px, float py) {
  std::vector<Ranked> ranked;
  for (int32_t k = 0; k < found.GetCount(); ++k) {
    const RValue* v = found.GetItem(k);
    int64_t ref;
    float distance = 0;
    if (RValue_Kind(v) == VALUE_REF) {
      ref = v->v64;
      if (ordered) distance = TilemapDistance(ref, px, py);
    } else if (RValue_Kind(v) == VALUE_PTR) {
      const CInstance* i = static_cast<const CInstance*>(v->ptr);
      // A null entry still takes a place in the output, as an instance reference with id -1 and
      // distance 0.
      ref = InstanceRef(i ? i->m_ID : -1);
      if (ordered && i) {
        const float dx = i->m_X - px, dy = i->m_Y - py;
        // For an instance at (103, 204) and the point (100, 200) this is 9 + 16 = 25.
        distance = dx * dx + dy * dy;
      }
    } else {
      // Entries of any other kind are dropped from the output, although the callers take their
      // count from found itself.
      continue;
    }
    ranked.push_back({ref, distance});
  }
  // An empty vector is kept away from qsort because its data pointer may be null. qsort is not
  // stable, so hits at equal distances may come out in either order.
  if (ordered && !ranked.empty()) qsort(ranked.data(), ranked.size(), sizeof(Ranked), CompareRanked);
  for (const Ranked& r : ranked) {
    RValue v = {{.v64 = r.ref}, 0, VALUE_REF};
    out->Add(&v);
  }
}

// ---- Queries over the targets ----

enum class Query { Point, Rectangle, Ellipse, Line, Position, PointMeeting };

// Filled by position in braces throughout the built-ins, so a new or moved field means changing
// each of those lists. Run ignores what a query has no use for: x2 and y2 for the point kinds, and
// space for all but Rectangle, Line and Position.
struct QueryArgs {
  Query query;
  CInstance* self;
  bool precise, notme;
  int32_t space;
  float x1, y1, x2, y2;
};

// One target; true when something was met (the first hit in *hit, unless a list collects).
bool Run(const QueryArgs& q, const Target& t, DsList* list, int64_t* hit) {
  // A tilemap answers as a whole: the hit is its own reference, not a tile. notme and space play
  // no part in this branch.
  if (t.tilemap) {
    bool met = false;
    switch (q.query) {
      case Query::Point:
      case Query::Position:
      case Query::PointMeeting: met = Tilemap_PointPlace(t.handle, list, q.x1, q.y1); break;
      case Query::Rectangle: met = Tilemap_CollisionRect(t.handle, list, q.precise, q.x1, q.y1, q.x2, q.y2); break;
      case Query::Ellipse: met = Tilemap_CollisionEllipse(t.handle, list, q.precise, q.x1, q.y1, q.x2, q.y2); break;
      case Query::Line: met = Tilemap_CollisionLine(t.handle, list, q.precise, q.x1, q.y1, q.x2, q.y2); break;
    }
    // hit is written only when something was met, so a caller may read it only after a true
    // result.
    if (met && hit) *hit = t.handle;
    return met;
  }
  CInstance* i = nullptr;
  switch (q.query) {
    case Query::Point:
    case Query::PointMeeting:
      i = Collision_Point(q.self, t.number, q.precise, q.notme, list, q.x1, q.y1);
      break;
    case Query::Rectangle:
      i = Collision_Rectangle(q.self, q.space, t.number, q.precise, q.notme, list, q.x1, q.y1, q.x2, q.y2);
      break;
    case Query::Ellipse:
      i = Collision_Ellipse(q.self, t.number, q.precise, q.notme, list, q.x1, q.y1, q.x2, q.y2);
      break;
    case Query::Line:
      i = Collision_Line(q.self, q.space, t.number, q.precise, q.notme, list, q.x1, q.y1, q.x2, q.y2);
      break;
    // precise, notme and self are not passed on here, so the values that the instance_position
    // built-ins put in those fields have no effect.
    case Query::Position: i = Collision_InstancePosition(q.space, t.number, list, q.x1, q.y1); break;
  }
  if (i && hit) *hit = InstanceRef(i->m_ID);
  return i != nullptr;
}

void Single(RValue& result, const QueryArgs& q, RValue& obj, const char* name) {
  // Set before the search so that an empty array or a search without hits already has its answer.
  SetRef(result, kNoone);
  const std::vector<Target> targets = ReadTargets(obj, name);
  int64_t hit;
  // Targets are tried in the order given and the first with a hit wins, even if a later one has
  // something nearer. hit has no initial value, which is fine because Run sets it before it
  // returns true.
  for (const Target& t : targets)
    if (Run(q, t, nullptr, &hit)) return SetRef(result, hit);
}

// The _list forms: the list argument first, then every hit of every target into a temporary
// list, then into the script's list (which is not cleared). The result is the number of hits.
void Listed(RValue& result, const QueryArgs& q, RValue* args, int32_t objIndex, int32_t listIndex, float px,
            float py, const char* name) {
  DsList* out = DsList_Get(QZGI32(args, listIndex));
  // Without a valid list nothing is queried and result is left as the caller set it.
  if (!out) return;
  // The order flag is expected right after the list argument, so the two indices move together.
  const bool ordered = QZGB(args, listIndex + 1);
  // Collecting apart from the script's list keeps its old entries out of the sort and the count.
  // If that list holds 2 values and 3 instances are met, it ends with 5 and the result is 3.
  DsList found;
  for (const Target& t : ReadTargets(args[objIndex], name)) Run(q, t, &found, nullptr);
  const int32_t count = found.GetCount();
  Transfer(found, out, ordered, px, py);
  Real(result, count);
}

// ---- The place query ----

int64_t PlaceAny(CInstance* self, const RValue& targetValue, float x, float y, const char* name) {
  // Gives the reference of the first thing met when self is placed at (x, y), or -1 for none.
  // Callers test the sign: a reference has its type in the high word, so it stays positive while
  // type numbers are small.
  CInstance* caller = AsInstance(self);
  if (!caller) {
    Foundation_RaiseError("current self is not an instance");
    // If the error call returns, the caller sees the same answer as for a place where nothing is
    // met.
    return -1;
  }
  // ReadTargets needs a value it may modify, while this one arrives const.
  RValue target = targetValue;
  for (const Target& t : ReadTargets(target, name)) {
    if (t.tilemap) {
      if (Tilemap_InstancePlace(caller, t.handle, nullptr, true, x, y)) return t.handle;
    } else if (CInstance* i = Collision_InstancePlace(caller, t.number, nullptr, x, y)) {
      return InstanceRef(i->m_ID);
    }
  }
  return -1;
}

// -1 and -2 (numbers) as the caller's and the other instance's ids.
void ResolveSelfOther(RValue& v, CInstance* self, CInstance* other) {
  // Only a real is translated. References, integers and arrays pass through unchanged, so the
  // elements of an array have to be resolved one at a time.
  if (RValue_Kind(&v) != VALUE_REAL) return;
  // With caller id 100123, -1 becomes 100123. If the caller is not an instance the value stays -1
  // and goes to the query like that.
  if (v.val == -1 && AsInstance(self)) v.val = AsInstance(self)->m_ID;
  else if (v.val == -2 && AsInstance(other)) v.val = AsInstance(other)->m_ID;
}

// ---- Built-ins ----

int32_t Space(CInstance* self) { return Collision_GetInstanceSpace(self); }

KV_ROUTINE(F_CollisionPoint) {
  // The space is given as 0 because Run does not hand it to the point query.
  const QueryArgs q{Query::Point, self, QZGB(args, 3), NotMe(self, QZGB(args, 4)), 0, QZGF(args, 0), QZGF(args, 1), 0, 0};
  Single(result, q, args[2], "collision_point");
}
KV_ROUTINE(F_CollisionPointList) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  const QueryArgs q{Query::Point, self, QZGB(args, 3), NotMe(self, QZGB(args, 4)), 0, x, y, 0, 0};
  Listed(result, q, args, 2, 5, x, y, "collision_point_list");
}

// Reads the argument layout shared by rectangle, ellipse and line: four coordinates from first,
// then the target, which the caller reads itself, then precise at first + 5 and notme at first +
// 6. With notmeAsGiven the flag is kept even when the caller is not an instance.
QueryArgs Box(Query query, CInstance* self, RValue* args, int32_t first, bool notmeAsGiven = false) {
  const bool notme = QZGB(args, first + 6);
  return {query, self, QZGB(args, first + 5), notmeAsGiven ? notme : NotMe(self, notme), Space(self),
          QZGF(args, first), QZGF(args, first + 1), QZGF(args, first + 2), QZGF(args, first + 3)};
}

KV_ROUTINE(F_CollisionRectangle) { Single(result, Box(Query::Rectangle, self, args, 0), args[4], "collision_rectangle"); }
KV_ROUTINE(F_CollisionRectangleList) {
  const QueryArgs q = Box(Query::Rectangle, self, args, 0);
  // Hits are ranked from the middle of the box: x from 10 to 30 gives 20. The target is argument
  // 4, and the list and its order flag are 7 and 8.
  Listed(result, q, args, 4, 7, (q.x1 + q.x2) / 2, (q.y1 + q.y2) / 2, "collision_rectangle_list");
}
KV_ROUTINE(F_CollisionEllipse) {
  Single(result, Box(Query::Ellipse, self, args, 0, true), args[4], kCollisionTest);
}
KV_ROUTINE(F_CollisionEllipseList) {
  const QueryArgs q = Box(Query::Ellipse, self, args, 0, true);
  Listed(result, q, args, 4, 7, (q.x1 + q.x2) / 2, (q.y1 + q.y2) / 2, kCollisionTest);
}
KV_ROUTINE(F_CollisionLine) { Single(result, Box(Query::Line, self, args, 0), args[4], "collision_line"); }
KV_ROUTINE(F_CollisionLineList) {
  const QueryArgs q = Box(Query::Line, self, args, 0);
  // Unlike the box forms, a line ranks its hits from its starting point, so ordered hits run
  // outwards from there.
  Listed(result, q, args, 4, 7, q.x1, q.y1, "collision_line_list");
}

// A circle is queried as the ellipse that fills its bounding square: centre (50, 40) and radius 10
// give the box (40, 30) to (60, 50). The radius takes the place of two coordinates, so the later
// arguments sit one index lower than in Box.
QueryArgs Circle(CInstance* self, RValue* args) {
  const float x = QZGF(args, 0), y = QZGF(args, 1), r = QZGF(args, 2);
  return {Query::Ellipse, self, QZGB(args, 4), NotMe(self, QZGB(args, 5)), 0, x - r, y - r, x + r, y + r};
}
KV_ROUTINE(F_CollisionCircle) { Single(result, Circle(self, args), args[3], kCollisionTest); }
KV_ROUTINE(F_CollisionCircleList) {
  const QueryArgs q = Circle(self, args);
  // The centre is read again from the arguments because QueryArgs holds only the box corners.
  Listed(result, q, args, 3, 6, QZGF(args, 0), QZGF(args, 1), kCollisionTest);
}

KV_ROUTINE(F_InstancePosition) {
  const QueryArgs q{Query::Position, self, true, false, Space(self), QZGF(args, 0), QZGF(args, 1), 0, 0};
  Single(result, q, args[2], "instance_position");
}
KV_ROUTINE(F_InstancePositionList) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  const QueryArgs q{Query::Position, self, true, false, Space(self), x, y, 0, 0};
  Listed(result, q, args, 2, 3, x, y, "instance_position_list");
}

KV_ROUTINE(F_InstancePlace) {
  const int64_t met = PlaceAny(self, args[2], QZGF(args, 0), QZGF(args, 1), kCollisionTest);
  SetRef(result, met < 0 ? kNoone : met);
}
KV_ROUTINE(F_InstancePlaceList) {
  DsList* out = DsList_Get(QZGI32(args, 3));
  if (!out) return;
  const bool ordered = QZGB(args, 4);
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  DsList found;
  CInstance* caller = AsInstance(self);
  // If the error call returns, the loop below stops at once, so the script's list is unchanged and
  // the result is 0. That differs from a missing list, where no result is written.
  if (!caller) Foundation_RaiseError("current self is not an instance");
  for (const Target& t : ReadTargets(args[2], "instance_place_list")) {
    if (!caller) break;
    if (t.tilemap)
      Tilemap_InstancePlace(caller, t.handle, &found, true, x, y);
    else
      Collision_InstancePlace(caller, t.number, &found, x, y);
  }
  const int32_t count = found.GetCount();
  Transfer(found, out, ordered, x, y);
  Real(result, count);
}

KV_ROUTINE(F_PlaceFree) { Real(result, Collision_PlaceFree(self, QZGF(args, 0), QZGF(args, 1)) ? 1 : 0); }
KV_ROUTINE(F_PlaceEmpty) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  // argc decides the form, since args[2] may be read only when a third argument was passed. The
  // short form asks about -3 in place of a target.
  if (argc < 3) return Real(result, Collision_PlaceEmpty(self, -3, x, y) ? 1 : 0);
  Real(result, PlaceAny(self, args[2], x, y, kCollisionTest) < 0 ? 1 : 0);
}
KV_ROUTINE(F_PlaceMeeting) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  // Changes the argument in place, which PlaceAny then reads. For an array this does nothing, so
  // its elements are used as given.
  ResolveSelfOther(args[2], self, other);
  Real(result, PlaceAny(self, args[2], x, y, kCollisionTest) >= 0 ? 1 : 0);
}
KV_ROUTINE(F_PositionEmpty) {
  Real(result, Collision_PositionOccupied(Space(self), -3, QZGF(args, 0), QZGF(args, 1)) ? 0 : 1);
}
KV_ROUTINE(F_PositionMeeting) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  // Works on a copy so that resolving -1 or -2 does not alter the caller's argument.
  RValue obj = args[2];
  if (RValue_Kind(&obj) == VALUE_ARRAY) {
    ArrayRef* a = obj.pArray;
    const int32_t n = ArrayRef_Length(a);
    for (int32_t k = 0; k < n; ++k) {
      // The copy matters here: resolving the element itself would write an instance id into the
      // script's own array.
      RValue e = *ArrayRef_Item(a, k);
      Target t = IsTilemapRef(e) ? Target{true, e.v64, 0} : Target{false, 0, 0};
      if (!t.tilemap) {
        ResolveSelfOther(e, self, other);
        t.number = ReadInt(e);
      }
      // notme is false, so the calling instance is not asked to be left out. No list or hit is
      // passed because only yes or no is wanted.
      const QueryArgs q{Query::PointMeeting, self, true, false, 0, x, y, 0, 0};
      if (Run(q, t, nullptr, nullptr)) return Real(result, 1);
    }
    return Real(result, 0);
  }
  ResolveSelfOther(obj, self, other);
  // A lone target goes through ReadOne, so here a reference of the wrong kind does raise the
  // error.
  const Target t = ReadOne(obj, "position_meeting");
  const QueryArgs q{Query::PointMeeting, self, true, false, 0, x, y, 0, 0};
  Real(result, Run(q, t, nullptr, nullptr) ? 1 : 0);
}

// ---- Geometry ----

// Barycentric test from the first vertex: E towards the third, F towards the second. The edge
// from the second to the third vertex is outside.
bool InTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3) {
  // Take the triangle (0,0), (4,0), (0,4). For the point (1,1), d00 = d11 = 16, d01 = 0 and d02 =
  // d12 = 4, so u = v = 0.25 and it is inside. For (2,2), u = v = 0.5, and their sum of 1 puts it
  // outside.
  const double ex = x3 - x1, ey = y3 - y1, fx = x2 - x1, fy = y2 - y1, wx = px - x1, wy = py - y1;
  const double d00 = ex * ex + ey * ey, d01 = ex * fx + ey * fy, d02 = ex * wx + ey * wy;
  const double d11 = fx * fx + fy * fy, d12 = fx * wx + fy * wy;
  // When the vertices lie on one line and this divisor comes out as exactly 0, u and v become
  // infinite or NaN, the final test fails, and the point counts as outside.
  const double k = 1 / (d00 * d11 - d01 * d01);
  const double u = (d11 * d02 - d01 * d12) * k, v = (d00 * d12 - d01 * d02) * k;
  return u >= 0 && v >= 0 && u + v < 1;
}

KV_ROUTINE(F_PointInRectangle) {
  const float px = QZGF(args, 0), py = QZGF(args, 1), x1 = QZGF(args, 2), y1 = QZGF(args, 3), x2 = QZGF(args, 4),
              y2 = QZGF(args, 5);
  // All four edges count as inside. The corners are not sorted, so x1 > x2 or y1 > y2 gives 0 for
  // any point.
  Real(result, x1 <= px && px <= x2 && y1 <= py && py <= y2 ? 1 : 0);
}

KV_ROUTINE(F_PointInCircle) {
  const float px = QZGF(args, 0), py = QZGF(args, 1), cx = QZGF(args, 2), cy = QZGF(args, 3), r = QZGF(args, 4);
  const float dx = px - cx, dy = py - cy;
  // The rim counts as inside. A negative radius gives 0, since a square root is never below it.
  Real(result, std::sqrt(dx * dx + dy * dy) <= r ? 1 : 0);
}

KV_ROUTINE(F_PointInTriangle) {
  Real(result, InTriangle(QZGR(args, 0), QZGR(args, 1), QZGR(args, 2), QZGR(args, 3), QZGR(args, 4), QZGR(args, 5),
                          QZGR(args, 6), QZGR(args, 7))
                   ? 1
                   : 0);
}

struct Rect {
  float l, t, r, b;
  bool Holds(float x, float y) const { return l <= x && x <= r && t <= y && y <= b; }
};
// Lets the script name any two opposite corners, which Holds and EdgesCross need sorted.
Rect Normal(float x1, float y1, float x2, float y2) {
  return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}
// Whether a horizontal edge of `h` crosses a vertical edge of `v` (ends included).
bool EdgesCross(const Rect& h, const Rect& v) {
  for (const float y : {h.t, h.b})
    for (const float x : {v.l, v.r})
      if (h.l <= x && x <= h.r && v.t <= y && y <= v.b) return true;
  return false;
}

KV_ROUTINE(F_RectangleInRectangle) {
  const Rect s = Normal(QZGF(args, 0), QZGF(args, 1), QZGF(args, 2), QZGF(args, 3));
  const Rect d = Normal(QZGF(args, 4), QZGF(args, 5), QZGF(args, 6), QZGF(args, 7));
  // Counts the corners of the first rectangle held by the second, edges included. Four means fully
  // inside, so two equal rectangles give 1.
  const int inside = d.Holds(s.l, s.t) + d.Holds(s.r, s.t) + d.Holds(s.l, s.b) + d.Holds(s.r, s.b);
  if (inside == 4) return Real(result, 1);
  // Corner tests alone miss two bars that form a cross. With (0,4)-(10,6) and (4,0)-(6,10) neither
  // holds a corner of the other, but the edge y = 4 meets x = 4. A second rectangle that lies
  // wholly inside the first gives 2, not 1.
  const bool touch = inside > 0 || s.Holds(d.l, d.t) || s.Holds(d.r, d.t) || s.Holds(d.l, d.b) ||
                     s.Holds(d.r, d.b) || EdgesCross(s, d) || EdgesCross(d, s);
  Real(result, touch ? 2 : 0);
}

KV_ROUTINE(F_RectangleInCircle) {
  const float x1 = QZGF(args, 0), y1 = QZGF(args, 1), x2 = QZGF(args, 2), y2 = QZGF(args, 3);
  const float cx = QZGF(args, 4), cy = QZGF(args, 5), r = QZGF(args, 6);
  // Clamping the centre to the rectangle gives its nearest point, which requires x1 <= x2 and y1
  // <= y2. For the box 0 to 10 both ways and a centre of (13, 5), the offset is (-3, 0), so a
  // radius of 4 reaches it.
  const float nx = std::min(x2, std::max(x1, cx)) - cx, ny = std::min(y2, std::max(y1, cy)) - cy;
  const float r2 = r * r;
  if (nx * nx + ny * ny > r2) return Real(result, 0);
  auto within = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2; };
  // The circle is convex, so four corners within it mean the whole rectangle is. Otherwise the two
  // overlap, which also covers a circle lying inside the rectangle.
  Real(result, within(x1, y1) && within(x2, y1) && within(x1, y2) && within(x2, y2) ? 1 : 2);
}

KV_ROUTINE(F_RectangleInTriangle) {
  const double x1 = QZGR(args, 0), y1 = QZGR(args, 1), x2 = QZGR(args, 2), y2 = QZGR(args, 3);
  const double tx1 = QZGR(args, 4), ty1 = QZGR(args, 5), tx2 = QZGR(args, 6), ty2 = QZGR(args, 7),
               tx3 = QZGR(args, 8), ty3 = QZGR(args, 9);
  const double corners[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
  int inside = 0;
  for (const auto& c : corners) inside += InTriangle(c[0], c[1], tx1, ty1, tx2, ty2, tx3, ty3);
  if (inside == 4) return Real(result, 1);
  // Some corners in and some out already proves an overlap, so the axis test is needed only when
  // none is inside, as when the triangle lies within the rectangle.
  if (inside > 0) return Real(result, 2);
  // No corner inside: separating axes in single precision.
  const float tri[3][2] = {{float(tx1), float(ty1)}, {float(tx2), float(ty2)}, {float(tx3), float(ty3)}};
  const float rect[4][2] = {{float(x1), float(y1)}, {float(x2), float(y1)}, {float(x2), float(y2)},
                            {float(x1), float(y2)}};
  // The first two axes are the normals of the rectangle's sides, the other three those of the
  // triangle's edges. They need not have unit length because both shapes are projected on the same
  // axis.
  const float axes[5][2] = {{0, 1},
                            {1, 0},
                            {-(tri[1][1] - tri[0][1]), tri[1][0] - tri[0][0]},
                            {-(tri[2][1] - tri[1][1]), tri[2][0] - tri[1][0]},
                            {-(tri[0][1] - tri[2][1]), tri[0][0] - tri[2][0]}};
  for (const auto& a : axes) {
    float tlo = INFINITY, thi = -INFINITY, rlo = INFINITY, rhi = -INFINITY;
    for (const auto& p : tri) {
      const float d = p[0] * a[0] + p[1] * a[1];
      tlo = std::min(tlo, d), thi = std::max(thi, d);
    }
    for (const auto& p : rect) {
      const float d = p[0] * a[0] + p[1] * a[1];
      rlo = std::min(rlo, d), rhi = std::max(rhi, d);
    }
    // One axis with a gap proves the shapes apart, and mere touching counts as a gap. For the
    // triangle (0,0), (4,0), (0,4) and the rectangle (3,3)-(5,5), the axis (-4,-4) gives -16 to 0
    // against -40 to -24, so the result is 0. An edge of zero length gives a zero axis, where
    // everything projects to 0 and the result is also 0.
    if (thi <= rlo || rhi <= tlo) return Real(result, 0);
  }
  Real(result, 2);
}

}  // namespace

// Opens the place search to other code, with the same answer of a reference or -1. Numbers -1 and
// -2 are not translated here; a caller that wants that must do it first.
int64_t Collision_InstancePlaceAny(CInstance* self, const RValue& target, float x, float y) {
  return PlaceAny(self, target, x, y, kCollisionTest);
}

// The count beside each name matches the highest argument index its routine reads, as in
// collision_circle_list with 8 for indices 0 to 7, so the two must change together. place_empty is
// listed with 2, and its routine checks argc for the optional third.
void RegisterGame_Collision() {
  Function_Add("place_free", F_PlaceFree, 2);
  Function_Add("place_empty", F_PlaceEmpty, 2);
  Function_Add("place_meeting", F_PlaceMeeting, 3);
  Function_Add("collision_point", F_CollisionPoint, 5);
  Function_Add("collision_point_list", F_CollisionPointList, 7);
  Function_Add("collision_rectangle", F_CollisionRectangle, 7);
  Function_Add("collision_rectangle_list", F_CollisionRectangleList, 9);
  Function_Add("collision_circle", F_CollisionCircle, 6);
  Function_Add("collision_circle_list", F_CollisionCircleList, 8);
  Function_Add("collision_ellipse", F_CollisionEllipse, 7);
  Function_Add("collision_ellipse_list", F_CollisionEllipseList, 9);
  Function_Add("collision_line", F_CollisionLine, 7);
  Function_Add("collision_line_list", F_CollisionLineList, 9);
  Function_Add("instance_position", F_InstancePosition, 3);
  Function_Add("instance_position_list", F_InstancePositionList, 4);
  Function_Add("instance_place", F_InstancePlace, 3);
  Function_Add("instance_place_list", F_InstancePlaceList, 5);
  Function_Add("position_empty", F_PositionEmpty, 2);
  Function_Add("position_meeting", F_PositionMeeting, 3);
  Function_Add("point_in_rectangle", F_PointInRectangle, 6);
  Function_Add("point_in_triangle", F_PointInTriangle, 8);
  Function_Add("point_in_circle", F_PointInCircle, 5);
  Function_Add("rectangle_in_rectangle", F_RectangleInRectangle, 8);
  Function_Add("rectangle_in_triangle", F_RectangleInTriangle, 10);
  Function_Add("rectangle_in_circle", F_RectangleInCircle, 7);
}
