// Random values, rounding, powers and logarithms, trigonometry, min/max/mean/median/choose,
// clamp and lerp, the real/bool/int64/ptr conversions, and the reference-validity test.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "builtins/Function_Data_Structures.h"
#include "builtins/Function_Math.h"
#include "builtins/MathArgs.h"
#include "debug/overlay/DebugRefs.h"
#include "foundation/system/Time.h"
#include "foundation/text/Random.h"
#include "graphics/Surface.h"
#include "graphics/VertexFormat.h"
#include "io/Buffer.h"
#include "io/BufferVertex.h"
#include "particles/Particle.h"
#include "vm/Code_Function.h"
#include "vm/VMArith.h"
#include "sequence/TimeSource.h"
#include "vm/VM_Error.h"
#include "vm/VM_Instance.h"
#include "vm/VM_Services.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kToRad = kPi / 180.0;
constexpr double kToDeg = 180.0 / kPi;

// Set by a rollback session while it simulates: every run of a frame must draw the same numbers.
bool s_SeedLocked = false;

using math::Real;

bool RefuseSeedChange() {
  if (!s_SeedLocked) return false;
  RaiseError("The random number seed is set to be read-only");
  return true;
}

// 63 random bits: the first output gives bits 0..31, the low 31 bits of the second bits 32..62.
uint64_t Random63() {
  const uint64_t low = Random_NextU32();
  const uint64_t high = Random_NextU32() & 0x7FFFFFFFu;
  return low | (high << 32);
}

// ---- Random values ----

void F_Random(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  result.val = Random_Real(1.0) * QZGR(args, 0);
}

void F_RandomRange(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const double a = QZGR(args, 0), b = QZGR(args, 1);
  const double low = std::min(a, b), high = std::max(a, b);
  result.val = low + Random_Real(1.0) * (high - low);
}

void F_IRandom(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  // m = n + 1 (n - 1 when negative) as a sign and a magnitude, so the ends of the range cannot
  // overflow.
  const int64_t n = QZGI64(args, 0);
  const uint64_t d = (n >= 0 ? uint64_t(n) : uint64_t(0) - uint64_t(n)) + 1;
  const double r = double(Random63() % d);
  result.val = n >= 0 ? r : -r;
}

void F_IRandomRange(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const int64_t a = QZGI64(args, 0), b = QZGI64(args, 1);
  const int64_t low = std::min(a, b);
  const uint64_t span = uint64_t(std::max(a, b)) - uint64_t(low) + 1;
  result.val = double(int64_t(uint64_t(low) + (span ? Random63() % span : Random63())));
}

void F_RandomSetSeed(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  if (RefuseSeedChange()) return;
  Random_Seed(QZGU32(args, 0));
}

void F_RandomGetSeed(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, double(Random_GetSeed())); }

void F_Randomize(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Real(result, 0);
  if (RefuseSeedChange()) return;
  const uint64_t t = uint64_t(Time_GetMicroseconds() + Time_GetBase());
  const uint32_t lo = uint32_t(t), hi = uint32_t(t >> 32);
  const uint32_t seed = (hi + lo) ^ ((lo << 16) | (lo >> 16));
  Random_Seed(seed);
  result.val = double(seed);
}

void F_Choose(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, 0);
  if (argc <= 0) return;
  const int32_t i = std::min(int32_t(float(Random_IntMod(argc))), argc - 1);
  COPY_RValue(&result, &args[i]);
}

// ---- One real in, one real out ----

template <double (*F)(double)>
void Unary(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  result.val = F(QZGR(args, 0));
}
template <double (*F)(double, double)>
void Binary(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const double a = QZGR(args, 0);
  result.val = F(a, QZGR(args, 1));
}

double Abs(double x) { return std::fabs(x); }
// abs's number form: its one argument is a number, read as it lies.
double AbsOfNumber(const RValue* args, int32_t) { return std::fabs(args[0].val); }
double Round(double x) {
  if (std::isinf(x) || std::isnan(x)) return x;
  const double r = std::nearbyint(x);  // the default mode: to nearest, ties to even
  if (r >= 9223372036854775807.0) return double(INT64_MAX);
  if (r <= -9223372036854775808.0) return double(INT64_MIN);
  return double(int64_t(r));
}
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
double Frac(double x) { return x - std::trunc(x); }
double Sqr(double x) { return x * x; }
double Exp(double x) { return std::exp(x); }
double Ln(double x) { return std::log(x); }
double Log2(double x) { return std::log(x) / kLn2; }
double Log10(double x) { return std::log10(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double DSin(double x) { return std::sin(x * kToRad); }
double DCos(double x) { return std::cos(x * kToRad); }
double DTan(double x) { return std::tan(x * kToRad); }
double ArcTan(double x) { return std::atan(x); }
double DArcTan(double x) { return std::atan(x) * kToDeg; }
double ArcTan2(double y, double x) { return std::atan2(y, x); }
double DArcTan2(double y, double x) { return std::atan2(y, x) * kToDeg; }
double RadToDeg(double x) { return x * kToDeg; }
double Power(double a, double b) { return std::pow(a, b); }
double LogN(double base, double x) { return std::log(x) / std::log(base); }

void F_Sqrt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const double x = QZGR(args, 0);
  if (x >= -g_VMCompareEpsilon)
    result.val = std::sqrt(std::max(x, 0.0));
  else if (std::isnan(x))
    RaiseError("Cannot apply sqrt to NaN");
  else
    RaiseError("Cannot apply sqrt to negative number.");
}

// Inside [-1 - epsilon, 1 + epsilon] the argument is clamped to [-1, 1]; outside is an error.
template <class T>
bool InverseDomain(T* x, const char* message) {
  const T eps = T(g_VMCompareEpsilon);
  if (!(*x >= T(-1) - eps && *x <= T(1) + eps)) {
    RaiseError("%s", message);
    return false;
  }
  *x = std::clamp(*x, T(-1), T(1));
  return true;
}

void F_ArcSin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  float x = QZGF(args, 0);
  if (InverseDomain(&x, "Error in function arcsin().")) result.val = std::asin(double(x));
}
void F_DArcSin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  double x = QZGR(args, 0);
  if (InverseDomain(&x, "Error in function arcsin().")) result.val = std::asin(x) * kToDeg;
}
void F_ArcCos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  double x = QZGR(args, 0);
  if (InverseDomain(&x, "Error in function arccos().")) result.val = std::acos(x);
}
void F_DArcCos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  double x = QZGR(args, 0);
  if (InverseDomain(&x, "Error in function arccos().")) result.val = std::acos(x) * kToDeg;
}

void F_Sign(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  result.val = Math_Sign(QZGR(args, 0));
}
void F_DegToRad(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  result.val = Math_DegToRad(QZGR(args, 0));
}

// ---- Over all the arguments ----

// The winner's index among arguments that are all numbers, their values read as they lie; -1
// when there are none (the result is then the number 0): the interpreter's number form of the
// two.
template <bool kMax>
int32_t ExtremeOfNumbers(const RValue* args, int32_t argc) {
  // Two, the commonest count, by one comparison: the second wins only when strictly beyond the
  // first (a tie or a NaN keeps the first), as in the walk below.
  if (argc == 2) [[likely]]
    return int32_t(kMax ? args[1].val > args[0].val : args[1].val < args[0].val);
  // Three and four, the walk below unrolled: the same comparisons in the same order.
  if (argc == 3 || argc == 4) {
    int32_t best = 0;
    double bestValue = args[0].val;
    const auto beyond = [&](int32_t i) {
      const double v = args[i].val;
      const bool wins = kMax ? v > bestValue : v < bestValue;
      best = wins ? i : best;
      bestValue = wins ? v : bestValue;
    };
    beyond(1);
    beyond(2);
    if (argc == 4) beyond(3);
    return best;
  }
  if (argc <= 0) return -1;
  int32_t best = 0;
  double bestValue = args[0].val;
  for (int32_t i = 1; i < argc; ++i) {
    const double v = args[i].val;
    if (kMax ? v > bestValue : v < bestValue) {
      best = i;
      bestValue = v;
    }
  }
  return best;
}

// min and max: the winner is copied in its own kind; ties and NaNs keep the earlier one.
template <bool kMax>
void Extreme(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, 0);
  if (argc <= 0) return;
  int32_t best = 0;
  double bestValue = QZGR(args, 0);
  for (int32_t i = 1; i < argc; ++i) {
    const double v = QZGR(args, i);
    if (kMax ? v > bestValue : v < bestValue) {
      best = i;
      bestValue = v;
    }
  }
  // A number, the winner nearly always, is copied whole without the release of a counted value.
  if (args[best].kind == VALUE_REAL) [[likely]] {
    result = args[best];
    return;
  }
  COPY_RValue(&result, &args[best]);
}

void F_Mean(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, 0);
  if (argc <= 0) return;
  double sum = 0;
  for (int32_t i = 0; i < argc; ++i) sum += QZGR(args, i);
  result.val = sum / argc;
}

void F_Median(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, 0);
  if (argc <= 0) return;
  std::vector<double> values(static_cast<size_t>(argc));
  for (int32_t i = 0; i < argc; ++i) values[size_t(i)] = QZGR(args, i);
  qsort(values.data(), values.size(), sizeof(double), [](const void* a, const void* b) {
    const double d = *static_cast<const double*>(a) - *static_cast<const double*>(b);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
  });
  result.val = values[size_t(argc / 2)];
}

void F_Clamp(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const double x = QZGR(args, 0), low = QZGR(args, 1), high = QZGR(args, 2);
  const double t = x < low ? low : x;
  result.val = t > high ? high : t;
}

void F_Lerp(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const double a = QZGR(args, 0), b = QZGR(args, 1), t = QZGR(args, 2);
  result.val = std::fma(b - a, t, a);
}

// ---- Conversions ----

void F_Real(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  result.val = args[0].kind == VALUE_REAL ? args[0].val : RValue_ToReal(&args[0]);
}
void F_Bool(RValue& result, CInstance*, CInstance*, int, RValue* args) { math::Bool(result, RValue_ToBool(&args[0])); }
void F_Int64(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  result = {{.v64 = 0}, 0, VALUE_INT64};
  result.v64 = RValue_ToInt64(&args[0]);
}
void F_Ptr(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  result = {{.v64 = 0}, 0, VALUE_PTR};
  result.v64 = RValue_ToPtr(&args[0]);
}

}  // namespace

void Math_SetSeedLocked(bool locked) { s_SeedLocked = locked; }

double Math_Sign(double x) {
  if (std::isnan(x)) return -1.0;
  return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0;
}

double Math_DegToRad(double x) { return x * kToRad; }

// ---- Reference validity ----

bool Ref_IsValid(uint32_t typeId, int32_t index) {
  switch (typeId >> 24) {
    case 0x01: return g_pfnAssetGetName && g_pfnAssetGetName(index, int32_t(typeId & 0xFFFFFF));
    case 0x02: return Ds_Exists(typeId, index);
    default: break;
  }
  // The handle tables answer with a signed test, so a negative index passes as it always has;
  // any other index must name a live entry of its table (the table's own exists test).
  switch (typeId) {
    case REFID_INSTANCE: return index == -4 || (index >= INSTANCE_ID_BASE && VM_FindInstanceById(index));
    case REFID_BUFFER: return index < 0 || Buffer_Get(index);
    case REFID_SURFACE: return index < 0 || GR_Surface_Exists(index);
    case REFID_VERTEX_BUFFER: return index < 0 || VertexBuffer_Get(index);
    case REFID_VERTEX_FORMAT: return index < 0 || VertexFormat_Find(index);
    // Particle systems and types: below the number of positions of their tables.
    case REFID_PARTICLE_SYSTEM_INSTANCE: return index < ParticleSystem_SlotCount();
    case REFID_PARTICLE_TYPE: return index < ParticleType_Count();
    // Debug references: below the size of the debug overlay's reference table.
    case REFID_DBGREF: return index < DbgRef_Count();
    case REFID_TIME_SOURCE: return TimeSource_Exists(index);
    default: return true;
  }
}

namespace math {

// Leaves: on numbers they compute a number and touch nothing else, so the interpreter calls them
// straight from its loop (see BUILTIN_FLAG_LEAF). sqrt and the inverse trigonometry raise errors
// on numbers outside their domain, the random family changes the generator: none of those is one.
void RegisterFunctions_MathNumbers() {
  Function_Add("random", F_Random, 1);
  Function_Add("random_range", F_RandomRange, 2);
  Function_Add("irandom", F_IRandom, 1);
  Function_Add("irandom_range", F_IRandomRange, 2);
  Function_Add("random_set_seed", F_RandomSetSeed, 1);
  Function_Add("random_get_seed", F_RandomGetSeed, 0);
  Function_Add("randomize", F_Randomize, 0);
  Function_Add("randomise", F_Randomize, 0);
  Function_AddLeaf("abs", Unary<Abs>, 1, &AbsOfNumber);
  Function_AddRealLeaf<Unary<Round>>("round", 1);
  Function_AddRealLeaf<Unary<Floor>>("floor", 1);
  Function_AddRealLeaf<Unary<Ceil>>("ceil", 1);
  Function_AddRealLeaf<F_Sign>("sign", 1);
  Function_AddRealLeaf<Unary<Frac>>("frac", 1);
  Function_Add("sqrt", F_Sqrt, 1);
  Function_AddRealLeaf<Unary<Sqr>>("sqr", 1);
  Function_AddRealLeaf<Unary<Exp>>("exp", 1);
  Function_AddRealLeaf<Unary<Ln>>("ln", 1);
  Function_AddRealLeaf<Unary<Log2>>("log2", 1);
  Function_AddRealLeaf<Unary<Log10>>("log10", 1);
  Function_AddRealLeaf<Unary<Sin>>("sin", 1);
  Function_AddRealLeaf<Unary<Cos>>("cos", 1);
  Function_AddRealLeaf<Unary<Tan>>("tan", 1);
  Function_Add("arcsin", F_ArcSin, 1);
  Function_Add("arccos", F_ArcCos, 1);
  Function_AddRealLeaf<Unary<ArcTan>>("arctan", 1);
  Function_AddRealLeaf<Binary<ArcTan2>>("arctan2", 2);
  Function_AddRealLeaf<Unary<DSin>>("dsin", 1);
  Function_AddRealLeaf<Unary<DCos>>("dcos", 1);
  Function_AddRealLeaf<Unary<DTan>>("dtan", 1);
  Function_Add("darcsin", F_DArcSin, 1);
  Function_Add("darccos", F_DArcCos, 1);
  Function_AddRealLeaf<Unary<DArcTan>>("darctan", 1);
  Function_AddRealLeaf<Binary<DArcTan2>>("darctan2", 2);
  Function_AddRealLeaf<F_DegToRad>("degtorad", 1);
  Function_AddRealLeaf<Unary<RadToDeg>>("radtodeg", 1);
  Function_AddRealLeaf<Binary<Power>>("power", 2);
  Function_AddRealLeaf<Binary<LogN>>("logn", 2);
  Function_AddLeaf("min", Extreme<false>, -1, &ExtremeOfNumbers<false>);
  Function_AddLeaf("max", Extreme<true>, -1, &ExtremeOfNumbers<true>);
  Function_AddRealLeaf<F_Mean>("mean", -1);
  Function_Add("median", F_Median, -1);
  Function_Add("choose", F_Choose, -1);
  Function_AddRealLeaf<F_Clamp>("clamp", 3);
  Function_AddRealLeaf<F_Lerp>("lerp", 3);
  Function_Add("real", F_Real, 1);
  Function_Add("bool", F_Bool, 1);
}

void RegisterFunctions_MathNumberConversions() {
  Function_Add("int64", F_Int64, 1);
  Function_Add("ptr", F_Ptr, 1);
}

}  // namespace math
