// Paths: control points {x, y, speed} from which a path computes its point list (the points
// themselves, or a smooth curve made by recursive subdivision) with the distance of every point
// from the first. Followers ask where position t (0..1, measured by length) lies. Paths come from
// the data file's PATH chunk or are made at run time; the table keeps them by asset index.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PathControlPoint {
  float x, y;
  float speed;  // percent of the follower's path speed: 100 leaves it unchanged
};
struct PathPoint {
  float x, y, speed;
  float length;  // distance along the list from the first point
};

class CPath {
 public:
  enum : int32_t { KIND_STRAIGHT = 0, KIND_SMOOTH = 1 };

  // 0 or 1; anything else makes the path straight.
  void SetKind(int32_t kind);
  void SetClosed(bool closed);
  void SetPrecision(int32_t precision);  // clamped to 0..8

  int32_t AddPoint(float x, float y, float speed);  // the new point's index
  void InsertPoint(int32_t index, float x, float y, float speed);  // index 0..count, else nothing
  void ChangePoint(int32_t index, float x, float y, float speed);  // index 0..count-1, else nothing
  void DeletePoint(int32_t index);
  // Everything a data file's record holds, with one recompute; the precision is kept as stored.
  void Set(int32_t kind, bool closed, int32_t precision, const PathControlPoint* points, int32_t count);
  void Clear();
  // Kind, closed flag, precision and control points of the other path.
  void Assign(const CPath& other);
  // The other path's control points after this one's; nothing for a missing or empty path.
  void Append(const CPath* other);
  void Reverse();  // nothing below 2 points
  void Shift(float dx, float dy);
  // About the centre of the control points' bounds.
  void Mirror();
  void Flip();
  void Rotate(float degrees);
  void Rescale(float sx, float sy);

  // The control point; outside 0..count-1 a shared {0, 0, 1}.
  const PathControlPoint& GetPoint(int32_t index) const;
  // Where position t lies: x, y and the point speed there. No points: 0, 0, 100.
  void GetPosition(float t, float* x, float* y, float* speed) const;
  float GetX(float t) const;
  float GetY(float t) const;
  float GetSpeed(float t) const;
  float GetLength() const { return m_Length; }
  int32_t GetPointCount() const { return int32_t(m_Control.size()); }
  int32_t GetKind() const { return m_Kind; }
  bool IsClosed() const { return m_Closed; }
  int32_t GetPrecision() const { return m_Precision; }
  const std::vector<PathPoint>& GetComputedPoints() const { return m_Points; }

  // Writes the path as one line strip into the vertex batch: at its own place when `absolute`,
  // else moved so that its start lies at (x, y).
  void Draw(bool absolute, float x, float y) const;

  // The most points one computed list may hold: a data file's precision is not clamped, so the
  // subdivision stops adding points here rather than exhaust memory or time.
  static constexpr int32_t kMaxComputedPoints = 1 << 22;
  // The most vertices one drawing writes (a path of 4 million pixels).
  static constexpr int32_t kMaxDrawVertices = 1 << 20;

 private:
  void Compute();
  void ComputeLinear();
  void ComputeCurved();
  void AddCurvePoints(int32_t depth, const PathPoint& start, const PathPoint& control, const PathPoint& end);
  void ComputeLengths();
  template <class Transform>
  void TransformAboutCentre(Transform&& transform);

  std::vector<PathControlPoint> m_Control;
  std::vector<PathPoint> m_Points;
  int32_t m_Kind = KIND_STRAIGHT;
  bool m_Closed = true;
  int32_t m_Precision = 4;
  float m_Length = 0;
};

// ---- The path table ----
// The PATH chunk. False (after a load error) when a count or offset does not fit the file.
bool Path_Load(const uint8_t* payload, uint32_t length);
void Path_Init();
void Path_ResetAll();
void Path_FreeAll();
int32_t Path_GetCount();  // slots, filled or empty
bool Path_Exists(int32_t index);
CPath* Path_Get(int32_t index);  // null for an empty or missing slot
const char* Path_GetName(int32_t index);  // "<undefined>" for an empty or missing slot
int32_t Path_Find(const char* name);  // first filled slot with exactly that name, else -1
void Path_GetIds(std::vector<int32_t>& ids);
int32_t Path_CountExisting();
int32_t Path_Add();  // a new empty path named "__newpath<index>"
int32_t Path_Duplicate(int32_t index);  // -1 when there is nothing to copy
int32_t Path_Assign(int32_t target, int32_t source);  // 1 on success
int32_t Path_Delete(int32_t index);  // 1 when a path was deleted
// The slots as the argument readers check references against them (null = empty).
void* const* Path_Table();
