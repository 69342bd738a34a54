/*
 * Turns effect kinds 0 to 11 into script objects whose values are clamped here and mirrored into
 * the library. Parallel tables indexed by kind give the ranges, names and accessors; a parameter's
 * place in its table is also its index in m_params and in the library call. Create sends the
 * starting values through SetParam, the path script writes take later. AddInstance makes a library
 * effect from the current values, and Forward keeps it in step until RemoveInstance or the
 * destructor lets it go. An EQ also holds eight band structs, separate collector objects that its
 * Mark reaches.
 */
#include "audio/AudioEffectStruct.h"

#include <cfloat>
#include <cmath>

#include "audio/Audio_Interface.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "qzal/AudioMixer.h"
#include "qzal/QZAL_Library.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

constexpr double MAX = DBL_MAX;

// Row order is the contract in these tables: row 0 has to stay "bypass", which GetBypass and
// SetBypass address as index 0, and the other rows have to match the numbers given to KV_NUM
// below.
const AudioParamRecord kBitcrusher[] = {{"bypass", 0, 1, 0, 1}, {"gain", 0, MAX, 1, 0}, {"factor", 1, 100, 20, 1},
                                        {"resolution", 2, 16, 8, 1}, {"mix", 0, 1, 0.8, 0}};
const AudioParamRecord kDelay[] = {{"bypass", 0, 1, 0, 1}, {"time", 0, 5, 0.2, 0}, {"feedback", 0, 1, 0.5, 0},
                                   {"mix", 0, 1, 0.35, 0}};
const AudioParamRecord kGain[] = {{"bypass", 0, 1, 0, 1}, {"gain", 0, MAX, 0.5, 0}};
const AudioParamRecord kHPF2[] = {{"bypass", 0, 1, 0, 1}, {"cutoff", 10, 21600, 1500, 0}, {"q", 1, 100, 1.5, 0}};
const AudioParamRecord kLPF2[] = {{"bypass", 0, 1, 0, 1}, {"cutoff", 10, 21600, 500, 0}, {"q", 1, 100, 1.5, 0}};
const AudioParamRecord kReverb1[] = {{"bypass", 0, 1, 0, 1}, {"size", 0, 1, 0.7, 0}, {"damp", 0, 1, 0.1, 0},
                                     {"mix", 0, 1, 0.35, 0}};
const AudioParamRecord kTremolo[] = {{"bypass", 0, 1, 0, 1},   {"rate", 0, 20, 5, 0}, {"intensity", 0, 1, 1, 0},
                                     {"offset", 0, 1, 0, 0}, {"shape", 0, 4, 0, 1}};
// The smallest gain is above zero here, so a script that sets 0 reads back about 0.000001.
const AudioParamRecord kPeakEQ[] = {{"bypass", 0, 1, 0, 1}, {"freq", 10, 21600, 1500, 0}, {"q", 1, 100, 1, 0},
                                    {"gain", 0.000001, MAX, 0.01, 0}};
const AudioParamRecord kHiShelf[] = {{"bypass", 0, 1, 0, 1}, {"freq", 10, 21600, 5000, 0}, {"q", 1, 100, 1, 0},
                                     {"gain", 0.000001, MAX, 0.01, 0}};
const AudioParamRecord kLoShelf[] = {{"bypass", 0, 1, 0, 1}, {"freq", 10, 21600, 500, 0}, {"q", 1, 100, 1, 0},
                                     {"gain", 0.000001, MAX, 0.01, 0}};
// The EQ has no numbers of its own beyond bypass: SetParam ignores index 1 and up for it, and the
// rest of its sound is set on the bands.
const AudioParamRecord kEQ[] = {{"bypass", 0, 1, 0, 1}};
const AudioParamRecord kCompressor[] = {{"bypass", 0, 1, 0, 1},          {"ingain", 0, MAX, 1, 0},
                                        {"threshold", 0.001, 1, 0.125, 0}, {"ratio", 1, MAX, 4, 0},
                                        {"attack", 0.001, 0.1, 0.05, 0},  {"release", 0.01, 1, 0.25, 0},
                                        {"outgain", 0, MAX, 1, 0}};

// Takes the count from the array's own length, so adding a row to a table cannot leave a stale
// count behind.
template <size_t N>
constexpr AudioParamTable Table(const AudioParamRecord (&r)[N]) {
  return {r, int32_t(N)};
}
// Indexed by effect kind, like kClassNames, kPrototypeNames, g_Prototypes and kMemberLists; a new
// or moved kind has to change in all of them together.
const AudioParamTable kTables[12] = {Table(kBitcrusher), Table(kDelay),   Table(kGain),    Table(kHPF2),
                                     Table(kLPF2),       Table(kReverb1), Table(kTremolo), Table(kPeakEQ),
                                     Table(kHiShelf),    Table(kLoShelf), Table(kEQ),      Table(kCompressor)};
const char* const kClassNames[12] = {"BitcrusherEffect", "DelayEffect",   "GainEffect",    "HPF2Effect",
                                     "LPF2Effect",       "Reverb1Effect", "TremoloEffect", "PeakEQEffect",
                                     "HiShelfEffect",    "LoShelfEffect", "EQEffect",      "CompressorEffect"};
const char* const kPrototypeNames[12] = {
    "BitcrusherEffectPrototype", "DelayEffectPrototype",   "GainEffectPrototype",    "HPF2EffectPrototype",
    "LPF2EffectPrototype",       "Reverb1EffectPrototype", "TremoloEffectPrototype", "PeakEQEffectPrototype",
    "HiShelfEffectPrototype",    "LoShelfEffectPrototype", "EQEffectPrototype",      "CompressorEffectPrototype"};
// The position here is the band number used by kBandTypes, m_bands, GetBand and the library's
// sub-effect slot; "eq1", for example, is band 2.
const char* const kBandNames[8] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
constexpr int32_t kBandTypes[8] = {kEffectHPF2,   kEffectLoShelf, kEffectPeakEQ,  kEffectPeakEQ,
                                   kEffectPeakEQ, kEffectPeakEQ,  kEffectHiShelf, kEffectLPF2};

// One prototype slot per kind, handed by address to InitClass so that structs of the same kind
// work with the same slot.
CObjectBase* g_Prototypes[12] = {};

// Picks the kinds whose parameter 1 is a frequency ("cutoff" or "freq"), which SetParam limits by
// the output rate.
bool IsFilter(int32_t type) {
  return type == kEffectHPF2 || type == kEffectLPF2 || type == kEffectPeakEQ || type == kEffectHiShelf ||
         type == kEffectLoShelf;
}

double Real(const RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }

// ---- members ----

void GetType(CObjectBase* self, CObjectBase*, RValue* result, int, RValue*) {
  RValue_Free(result);
  *result = {{.v32 = static_cast<AudioEffectStruct*>(self)->Type()}, 0, VALUE_INT32};
}
void GetBypass(CObjectBase* self, CObjectBase*, RValue* result, int, RValue*) {
  // The old content of the result is released before it is overwritten, as in the other getters.
  RValue_Free(result);
  *result = {{.val = static_cast<AudioEffectStruct*>(self)->GetParams()[0] != 0 ? 1.0 : 0.0}, 0, VALUE_BOOL};
}
void SetBypass(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  static_cast<AudioEffectStruct*>(self)->SetParam(0, RValue_ToBool(&args[0]) ? 1 : 0);
}
template <int Index>
void GetNumber(CObjectBase* self, CObjectBase*, RValue* result, int, RValue*) {
  const auto* s = static_cast<AudioEffectStruct*>(self);
  RValue_Free(result);
  *result = {{.val = size_t(Index) < s->GetParams().size() ? s->GetParams()[Index] : 0.0}, 0, VALUE_REAL};
}
// Rounds to single precision before storing, so a script that writes 0.1 reads back about
// 0.1000000015.
template <int Index>
void SetNumber(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  static_cast<AudioEffectStruct*>(self)->SetParam(Index, double(float(Real(&args[0]))));
}
template <int Band>
void GetBand(CObjectBase* self, CObjectBase*, RValue* result, int, RValue*) {
  RValue_Free(result);
  // A band slot that holds nothing reads as undefined rather than as a null object.
  AudioEffectStruct* band = static_cast<AudioEffectStruct*>(self)->Band(Band);
  if (band) *result = {{.pObj = band}, 0, VALUE_OBJECT};
  else *result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
}

#define KV_TYPE_BYPASS {"type", GetType, nullptr}, {"bypass", GetBypass, SetBypass}
// The number has to be the row of the same name in the kind's parameter table; a mismatch would
// clamp and forward the value as another parameter.
#define KV_NUM(name, i) {name, GetNumber<i>, SetNumber<i>}
const ClassMember kBitcrusherMembers[] = {KV_TYPE_BYPASS, KV_NUM("gain", 1), KV_NUM("factor", 2),
                                          KV_NUM("resolution", 3), KV_NUM("mix", 4)};
const ClassMember kDelayMembers[] = {KV_TYPE_BYPASS, KV_NUM("time", 1), KV_NUM("feedback", 2), KV_NUM("mix", 3)};
const ClassMember kGainMembers[] = {KV_TYPE_BYPASS, KV_NUM("gain", 1)};
// Shared by HPF2 and LPF2, whose tables have the same rows in the same order; kBandMembers serves
// the peak and both shelf kinds in the same way.
const ClassMember kPassMembers[] = {KV_TYPE_BYPASS, KV_NUM("cutoff", 1), KV_NUM("q", 2)};
const ClassMember kReverbMembers[] = {KV_TYPE_BYPASS, KV_NUM("size", 1), KV_NUM("damp", 2), KV_NUM("mix", 3)};
const ClassMember kTremoloMembers[] = {KV_TYPE_BYPASS, KV_NUM("rate", 1), KV_NUM("intensity", 2), KV_NUM("offset", 3),
                                       KV_NUM("shape", 4)};
const ClassMember kBandMembers[] = {KV_TYPE_BYPASS, KV_NUM("freq", 1), KV_NUM("q", 2), KV_NUM("gain", 3)};
// Bands have no setter: a script changes a band's members but cannot put another struct in its
// place.
const ClassMember kEQMembers[] = {KV_TYPE_BYPASS,
                                  {"locut", GetBand<0>, nullptr},
                                  {"loshelf", GetBand<1>, nullptr},
                                  {"eq1", GetBand<2>, nullptr},
                                  {"eq2", GetBand<3>, nullptr},
                                  {"eq3", GetBand<4>, nullptr},
                                  {"eq4", GetBand<5>, nullptr},
                                  {"hishelf", GetBand<6>, nullptr},
                                  {"hicut", GetBand<7>, nullptr}};
const ClassMember kCompressorMembers[] = {KV_TYPE_BYPASS,        KV_NUM("ingain", 1),  KV_NUM("threshold", 2),
                                          KV_NUM("ratio", 3),    KV_NUM("attack", 4),  KV_NUM("release", 5),
                                          KV_NUM("outgain", 6)};
#undef KV_NUM
#undef KV_TYPE_BYPASS

struct MemberList {
  const ClassMember* members;
  int count;
};
template <size_t N>
constexpr MemberList Members(const ClassMember (&m)[N]) {
  return {m, int(N)};
}
const MemberList kMemberLists[12] = {Members(kBitcrusherMembers), Members(kDelayMembers), Members(kGainMembers),
                                     Members(kPassMembers),       Members(kPassMembers),  Members(kReverbMembers),
                                     Members(kTremoloMembers),    Members(kBandMembers),  Members(kBandMembers),
                                     Members(kBandMembers),       Members(kEQMembers),    Members(kCompressorMembers)};

// The output rate the filters clamp against; 48 kHz when the library cannot say.
int32_t OutputRate() {
  int32_t rate = 48000;
  // Set again because a failed call might have written to the variable.
  if (Audio_CheckResult(QZAL_EngineGetOutputRate(&rate)) != 0) rate = 48000;
  return rate;
}

}  // namespace

const char* AudioEffectStruct_ClassName(int32_t type) { return type >= 0 && type < 12 ? kClassNames[type] : nullptr; }
AudioParamTable AudioEffectStruct_ParamTable(int32_t type) {
  return type >= 0 && type < 12 ? kTables[type] : AudioParamTable{nullptr, 0};
}

// The type indexes the tables unchecked, so it must be 0 to 11; Create tests this first.
// Parameters start at 0.0, which can lie below a minimum ("factor" starts at 1), so whoever
// constructs a struct has to run every parameter through SetParam before use.
AudioEffectStruct::AudioEffectStruct(int32_t type) : CObjectBase(0, VALUE_UNSET), m_type(type) {
  m_Kind = OBJECT_KIND_AUDIO_EFFECT;
  RegisterWithCollector();
  const MemberList& list = kMemberLists[type];
  InitClass(this, &g_Prototypes[type], kClassNames[type], kPrototypeNames[type], list.members, list.count);
  m_params.resize(size_t(kTables[type].count), 0.0);
}

// The ids left in m_handles are this struct's to release. On the collector's thread they are
// handed to Audio_DeferEffectRelease instead of being destroyed on the spot.
AudioEffectStruct::~AudioEffectStruct() {
  for (int32_t id : m_handles) {
    if (m_deferRelease) Audio_DeferEffectRelease(id);
    else QZAL_EffectDestroy(id);
  }
}

void AudioEffectStruct::FreeContents(bool keepSmallMap) {
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

void AudioEffectStruct::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  // Has to be set before the delete below, since the destructor reads it to choose how the library
  // effects are released.
  m_deferRelease = true;
  FreeMembers(keepSmallMap, list);
  delete this;
}

// The bands sit in a plain C++ array, so they have to be marked by hand; without this the
// collector could free a band that the EQ still points to. They are skipped when the base call
// returns false.
bool AudioEffectStruct::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!CObjectBase::Mark(markBitmap, bitmapBits)) return false;
  for (AudioEffectStruct* band : m_bands)
    if (band) GC_MarkObject(band, false, this);
  return true;
}

AudioParamTable AudioEffectStruct::GetParamTable() const { return kTables[m_type]; }

void AudioEffectStruct::Forward(int32_t index, double value) {
  for (int32_t id : m_handles) QZAL_EffectSetParameter(id, index, value);
}

// Stores the limited value first and then forwards that same value, so m_params and the library
// effects agree. An index outside the kind's table is ignored.
void AudioEffectStruct::SetParam(int32_t index, double value) {
  const AudioParamTable table = kTables[m_type];
  if (index < 0 || index >= table.count) return;
  double v;
  if (index == 1 && IsFilter(m_type)) {
    // The cutoff follows the actual output rate rather than the table's fixed ceiling. A NaN
    // takes the floor: it would otherwise reach the coefficients and poison the filter history.
    const double top = 0.45 * OutputRate();
    // At 44100 Hz the ceiling is 19845, so a cutoff of 21600 is stored as 19845; at 48000 Hz it is
    // 21600, the table's own figure.
    v = value > top ? top : value;
    if (!(v > 10)) v = 10;
  } else {
    const AudioParamRecord& r = table.records[index];
    v = value > r.maximum ? r.maximum : value;
    if (!(v > r.minimum)) v = r.minimum;  // NaN too
    // Flooring after the clamp stays in range because the minimums of the integer rows are whole
    // numbers: a "shape" of 3.7 becomes 3, and 9 is first cut to 4.
    if (r.integer == 1) v = std::floor(v);
  }
  m_params[size_t(index)] = v;
  Forward(index, v);
}

// The library effect starts from the values held now, so one placed late needs no replay of
// earlier changes. Its id is recorded only on success, which keeps failed creations out of Forward
// and the destructor.
int32_t AudioEffectStruct::AddInstance() {
  int32_t id = -1;
  if (Audio_CheckResult(QZAL_EffectCreate(m_type, m_params.data(), &id)) != 0) return id;
  m_handles.push_back(id);
  if (m_type == kEffectEQ) {
    for (int32_t b = 0; b < 8; ++b) {
      if (!m_bands[b]) continue;
      // Each band makes an instance of its own for this EQ instance and records it in its own
      // m_handles, so later writes to the band reach it without passing through the EQ.
      const int32_t bandId = m_bands[b]->AddInstance();
      Audio_CheckResult(QZAL_EffectSetSubEffect(id, b, bandId));
    }
  }
  return id;
}

// An id that this struct does not hold is ignored, so it cannot destroy another struct's effect.
// The loop ends right after the erase, which invalidates the iterator.
void AudioEffectStruct::RemoveInstance(int32_t libraryId) {
  for (auto it = m_handles.begin(); it != m_handles.end(); ++it) {
    if (*it != libraryId) continue;
    QZAL_EffectDestroy(libraryId);
    m_handles.erase(it);
    return;
  }
}

namespace {
// Kind construction: every parameter from init's member of that name, else the default; both in
// single precision.
AudioEffectStruct* Construct(int32_t type, CObjectBase* init) {
  auto* s = new AudioEffectStruct(type);
  const AudioParamTable table = kTables[type];
  for (int32_t i = 0; i < table.count; ++i) {
    double v = table.records[i].defaultValue;
    if (init && JS_HasProperty(init, table.records[i].name)) {
      RValue member = {{.v64 = 0}, 0, VALUE_UNDEFINED};
      JS_GetProperty(init, &member, table.records[i].name);
      v = Real(&member);
      RValue_Free(&member);
    }
    // Defaults and script values take the same clamped path: an init gain of -1 ends as 0, and a
    // default of 0.8 is stored as about 0.800000012.
    s->SetParam(i, double(float(v)));
  }
  return s;
}
}  // namespace

class AudioEffectStructBuilder {
 public:
  static AudioEffectStruct* MakeEQ(CObjectBase* init) {
    auto* eq = new AudioEffectStruct(kEffectEQ);
    double bypass = 0;
    if (init && JS_HasProperty(init, "bypass")) {
      RValue member = {{.v64 = 0}, 0, VALUE_UNDEFINED};
      JS_GetProperty(init, &member, "bypass");
      bypass = double(float(Real(&member)));
      RValue_Free(&member);
    }
    eq->SetParam(0, bypass);
    CObjectBase* bandInit[8] = {};
    for (int32_t b = 0; b < 8 && init; ++b) {
      RValue member = {{.v64 = 0}, 0, VALUE_UNDEFINED};
      JS_GetOwnProperty(init, &member, kBandNames[b]);
      // A band member that is not an object, such as a number, counts as missing, and that band
      // gets the preset values further down.
      if (RValue_Kind(&member) == VALUE_OBJECT && member.pObj) bandInit[b] = member.pObj;
      RValue_Free(&member);
    }
    // The band structs are reachable only through the EQ from here on.
    GC_PushRoot(eq);
    for (int32_t b = 0; b < 8; ++b) {
      eq->m_bands[b] = Construct(kBandTypes[b], bandInit[b]);
      // Tells the collector about the new reference from the EQ to the band.
      GC_WriteBarrier(eq, eq->m_bands[b]);
    }
    GC_PopRoots(1);
    // Separates a call without init from an init that merely lacks some bands: the first gets a
    // shaped preset with gains of 12, -24 and 18, the second gets 0 for the missing bands.
    const bool absent = init == nullptr;
    struct Override {
      double freq, db;
    };
    const Override overrides[8] = {{10, 0},   {200, absent ? 12.0 : 0.0}, {500, absent ? -24.0 : 0.0}, {1000, 0},
                                   {2000, 0}, {3000, 0},                  {5000, absent ? 18.0 : 0.0}, {21600, 0}};
    for (int32_t b = 0; b < 8; ++b) {
      if (bandInit[b]) continue;
      AudioEffectStruct* band = eq->m_bands[b];
      // Goes through SetParam like other writes, so the 21600 of the last band is lowered when the
      // output rate calls for it.
      band->SetParam(1, overrides[b].freq);
      // Bands 0 and 7 are the pass filters, where parameter 2 is "q" and there is no parameter 3;
      // the others take their gain at index 3.
      if (b == 0 || b == 7) band->SetParam(2, 1);
      else band->SetParam(3, Audio_DbToLin(overrides[b].db));
    }
    return eq;
  }
};

AudioEffectStruct* AudioEffectStruct::Create(int32_t type, CObjectBase* init) {
  if (type < 0 || type > 11) return nullptr;
  if (type == kEffectEQ) return AudioEffectStructBuilder::MakeEQ(init);
  return Construct(type, init);
}
