// Output devices: the panning table every device carries, the null device with its mixing
// thread, the platform device over the host's audio-unit table, and the device-level calls.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "qzal/QZAL_AudioUnit.h"
#include "qzal/QZAL_CaptureUnit.h"
#include "qzal/QZAL_Utils.h"
#include "qzal/QZOpenAL.h"

namespace {

// There is one slot for the whole library, so a later error overwrites one that nobody has read.
// qzalGetError empties it, while qzalPeekError leaves it in place.
std::atomic<uint32_t> g_LastError{0};
// The contents count only while g_HaveAudioUnit is true. Removing the table clears the flag and
// leaves the old pointers here.
QZALAudioUnitFuncs g_AudioUnit;
bool g_HaveAudioUnit = false;

// Angles are measured from straight ahead, with negative to the left and positive to the right.
struct Speaker {
  int32_t channel;
  float degrees;
};

// These tables give the order of speakers within one interleaved output frame. The platform
// variants differ only at the back: 6.1 moves BACK_CENTER to the end, and 7.1 swaps the side and
// back pairs.
constexpr int32_t kQuadOrder[] = {FRONT_LEFT, FRONT_RIGHT, BACK_LEFT, BACK_RIGHT};
constexpr int32_t k51Order[] = {FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LFE, BACK_LEFT, BACK_RIGHT};
constexpr int32_t k61Order[] = {FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LFE, BACK_CENTER, SIDE_LEFT, SIDE_RIGHT};
constexpr int32_t k61PlatformOrder[] = {FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LFE, SIDE_LEFT, SIDE_RIGHT, BACK_CENTER};
constexpr int32_t k71Order[] = {FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LFE, BACK_LEFT, BACK_RIGHT, SIDE_LEFT, SIDE_RIGHT};
constexpr int32_t k71PlatformOrder[] = {FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LFE,
                                        SIDE_LEFT,  SIDE_RIGHT,  BACK_LEFT,    BACK_RIGHT};

enum class Layout { Mono, Stereo, Quad, Five1, Six1, Seven1, Unknown };

Layout LayoutOf(uint32_t format) {
  switch (format) {
    case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_MONO_DOUBLE:
      return Layout::Mono;
    case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16: case AL_FORMAT_STEREO_FLOAT32: case AL_FORMAT_STEREO_DOUBLE:
      return Layout::Stereo;
    case AL_FORMAT_QUAD8: case AL_FORMAT_QUAD16: case AL_FORMAT_QUAD32: case AL_FORMAT_QUAD8_LOKI:
    case AL_FORMAT_QUAD16_LOKI:
      return Layout::Quad;
    case AL_FORMAT_51CHN8: case AL_FORMAT_51CHN16: case AL_FORMAT_51CHN32: return Layout::Five1;
    case AL_FORMAT_61CHN8: case AL_FORMAT_61CHN16: case AL_FORMAT_61CHN32: return Layout::Six1;
    case AL_FORMAT_71CHN8: case AL_FORMAT_71CHN16: case AL_FORMAT_71CHN32: return Layout::Seven1;
    default: return Layout::Unknown;
  }
}

// Replaces the angle-sorted order left by BuildPanningTable with the interleaving order, so it has
// to run after that. Slot i of an output frame then belongs to speaker order[i]. For stereo the
// angle order is already left, right.
void SetOrder(ALCdevice* device, bool platform) {
  const int32_t* order = nullptr;
  int n = 0;
  switch (LayoutOf(device->format)) {
    case Layout::Quad: order = kQuadOrder, n = 4; break;
    case Layout::Five1: order = k51Order, n = 6; break;
    case Layout::Six1: order = platform ? k61PlatformOrder : k61Order, n = 7; break;
    case Layout::Seven1: order = platform ? k71PlatformOrder : k71Order, n = 8; break;
    default: return;  // mono and stereo keep the panning order
  }
  for (int i = 0; i < n; ++i) device->speakerOrder[i] = order[i];
}

}  // namespace

// An unknown format gives 0, so buffer sizes computed from the result come out as 0 too.
int32_t aluChannelsFromFormat(uint32_t format) {
  switch (LayoutOf(format)) {
    case Layout::Mono: return 1;
    case Layout::Stereo: return 2;
    case Layout::Quad: return 4;
    case Layout::Five1: return 6;
    case Layout::Six1: return 7;
    case Layout::Seven1: return 8;
    default: return 0;
  }
}

// This is the size of one sample, not of a frame: a frame of AL_FORMAT_51CHN16 takes 2 * 6 = 12
// bytes.
int32_t aluBytesFromFormat(uint32_t format) {
  switch (format) {
    case AL_FORMAT_MONO8: case AL_FORMAT_STEREO8: case AL_FORMAT_QUAD8: case AL_FORMAT_51CHN8:
    case AL_FORMAT_61CHN8: case AL_FORMAT_71CHN8: case AL_FORMAT_QUAD8_LOKI:
      return 1;
    case AL_FORMAT_MONO16: case AL_FORMAT_STEREO16: case AL_FORMAT_QUAD16: case AL_FORMAT_51CHN16:
    case AL_FORMAT_61CHN16: case AL_FORMAT_71CHN16: case AL_FORMAT_QUAD16_LOKI:
      return 2;
    case AL_FORMAT_QUAD32: case AL_FORMAT_51CHN32: case AL_FORMAT_61CHN32: case AL_FORMAT_71CHN32:
    case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_STEREO_FLOAT32:
      return 4;
    case AL_FORMAT_MONO_DOUBLE: case AL_FORMAT_STEREO_DOUBLE: return 8;
    default: return 0;
  }
}

// Reading and clearing happen in one atomic step, so an error stored by another thread at the same
// moment is either returned or kept for the next read.
uint32_t qzalGetError() { return g_LastError.exchange(0); }
uint32_t qzalPeekError() { return g_LastError.load(); }
// The current context, if there is one, gets its own copy, which qzalGetError does not clear.
void qzalSetError(uint32_t code) {
  g_LastError.store(code);
  if (ALCcontext* c = qzalcGetCurrentContext()) c->lastError = code;
}

// The table is copied, so the caller's struct need not outlive the call. Null removes the table
// for devices made afterwards; existing platform devices hold their own copy.
void QZAL_InstallAudioUnit(const QZALAudioUnitFuncs* funcs) {
  g_HaveAudioUnit = funcs != nullptr;
  if (funcs) g_AudioUnit = *funcs;
}
const QZALAudioUnitFuncs* QZAL_AudioUnit() { return g_HaveAudioUnit ? &g_AudioUnit : nullptr; }

void ALCdevice_struct::SetChannelOrder() { SetOrder(this, false); }

// Fills a table of equal-power gains, one row for each direction around the listener. A direction
// between two neighbouring speakers gets the cosine and sine of its place in the gap, so the
// squared gains sum to 1. Rows are indexed by speaker constant, not by output slot;
// aluCalcSourceParams goes through speakerOrder to match them. The format must be final before
// this runs, since channels and the table both follow from it.
void ALCdevice_struct::BuildPanningTable() {
  std::vector<Speaker> panned;
  bool lfe = false;
  switch (LayoutOf(format)) {
    case Layout::Mono: channels = 1, panned = {{FRONT_CENTER, 0}}; break;
    case Layout::Stereo: channels = 2, panned = {{FRONT_LEFT, -90}, {FRONT_RIGHT, 90}}; break;
    case Layout::Quad:
      channels = 4, panned = {{BACK_LEFT, -135}, {FRONT_LEFT, -45}, {FRONT_RIGHT, 45}, {BACK_RIGHT, 135}};
      break;
    case Layout::Five1:
      channels = 6, lfe = true;
      panned = {{BACK_LEFT, -110}, {FRONT_LEFT, -30}, {FRONT_CENTER, 0}, {FRONT_RIGHT, 30}, {BACK_RIGHT, 110}};
      break;
    case Layout::Six1:
      channels = 7, lfe = true;
      panned = {{SIDE_LEFT, -90}, {FRONT_LEFT, -30}, {FRONT_CENTER, 0}, {FRONT_RIGHT, 30}, {SIDE_RIGHT, 90}, {BACK_CENTER, 180}};
      break;
    case Layout::Seven1:
      channels = 8, lfe = true;
      panned = {{BACK_LEFT, -150}, {SIDE_LEFT, -90}, {FRONT_LEFT, -30}, {FRONT_CENTER, 0},
                {FRONT_RIGHT, 30}, {SIDE_RIGHT, 90}, {BACK_RIGHT, 150}};
      break;
    default: break;
  }
  // The pair search below needs ascending angles. The lists above already have them; the sort
  // keeps that rule if one is edited.
  std::stable_sort(panned.begin(), panned.end(), [](const Speaker& a, const Speaker& b) { return a.degrees < b.degrees; });
  int32_t n = 0;
  for (const Speaker& s : panned) speakerOrder[n++] = s.channel;
  // The low-frequency speaker has no angle, so it gets an output slot but takes no part in the
  // panning pairs.
  if (lfe) speakerOrder[n++] = LFE;

  const double kPi = 3.14159265358979323846;
  std::vector<double> angle;
  for (const Speaker& s : panned) angle.push_back(s.degrees * kPi / 180.0);
  for (int p = 0; p < kPanDirections; ++p) {
    float* gains = panningLUT[p];
    std::fill(gains, gains + kSpeakers, 0.0f);
    if (panned.empty()) continue;
    if (LayoutOf(format) == Layout::Mono) {
      gains[FRONT_CENTER] = 1.0f;
      continue;
    }
    // Each quadrant has 128 steps that are even in |x| / (|x| + |z|), not in angle, which is how
    // aluCalcSourceParams picks its row. Row 64 gives atan(64 / 64), 45 degrees to the right; row
    // 192 adds a quarter turn to that and gives 135. Rows from 256 on use negative angles: 256 is
    // -180, straight behind, and 384 is -90, full left.
    const int q = p % 128;
    double theta = std::atan(double(q) / double(128 - q));
    if (p < 128) {
    } else if (p < 256) theta += kPi / 2;
    else if (p < 384) theta -= kPi;
    else theta -= kPi / 2;
    bool placed = false;
    for (size_t s = 0; s + 1 < panned.size(); ++s) {
      if (angle[s] <= theta && theta < angle[s + 1]) {
        // Stretches the gap between the two speakers to a quarter turn. In stereo, straight ahead
        // is 90 degrees into a gap of 180, so alpha is 45 degrees and both sides get 0.707.
        const double alpha = (theta - angle[s]) * (kPi / 2) / (angle[s + 1] - angle[s]);
        gains[panned[s].channel] = float(std::cos(alpha));
        gains[panned[s + 1].channel] = float(std::sin(alpha));
        placed = true;
        break;
      }
    }
    // What is left lies in the gap behind the listener, between the last speaker and the first.
    // Adding a full turn makes the angles run on: in quad, -180 becomes 180, which is 45 degrees
    // past BACK_RIGHT in a gap of 90, so both rear speakers get 0.707.
    if (!placed) {
      const size_t last = panned.size() - 1;
      const double t = theta < angle[0] ? theta + 2 * kPi : theta;
      const double alpha = (t - angle[last]) * (kPi / 2) / (angle[0] + 2 * kPi - angle[last]);
      gains[panned[last].channel] = float(std::cos(alpha));
      gains[panned[0].channel] = float(std::sin(alpha));
    }
  }
  // This comes last because it overwrites the angle order written to speakerOrder above.
  SetChannelOrder();
}

// ---- the null device ----

ALCdevice_null::ALCdevice_null() {
  format = AL_FORMAT_STEREO16;
  frequency = 48000;
  // At 48000 Hz, 1600 frames make a period of about 33.3 ms.
  updateSize = 1600;
}

// The thread mixes into mixBuffer, so it must have ended before the buffer is freed.
ALCdevice_null::~ALCdevice_null() {
  thread.Join();
  QZAL_Free(mixBuffer);
}

void ALCdevice_null::Start() {
  // The clock starts with the request, not whenever the new thread first runs.
  startTime = QZAL_Now();
  // ThreadMain reads startTime once on entry, so it has to be stored before the thread exists.
  thread.Start(&ALCdevice_null::ThreadMain, this);
}
// mixBuffer stays allocated, and a later Start uses it again.
void ALCdevice_null::Stop() { thread.Join(); }

// Keeps sources moving in real time with no output: each due period is mixed into a buffer that
// nothing here plays, and the sources are then advanced, so sounds still end and queues still
// drain on time.
void ALCdevice_null::ThreadMain(void* arg) {
  auto* self = static_cast<ALCdevice_null*>(arg);
  if (!self->mixBuffer)
    self->mixBuffer = QZAL_Alloc(uint64_t(aluBytesFromFormat(self->format)) * uint64_t(aluChannelsFromFormat(self->format)) *
                                 self->updateSize);
  int64_t start = self->startTime;
  // Whole microseconds turned into nanoseconds: 1600 frames at 48000 Hz give 33333 us, so 33333000
  // ns.
  const int64_t period = int64_t(double(self->updateSize) / double(self->frequency) * 1000000.0) * 1000;
  while (!self->thread.ShouldQuit()) {
    // Counts the frames that real time has passed since start, which moves forward by one period
    // for each period mixed.
    uint64_t due = uint64_t(double(QZAL_Now() - start) / 1e9 * self->frequency);
    if (due < self->updateSize) {
      QZALThread::Sleep(1);
      continue;
    }
    // Catches up after a late wake-up. 110 ms at 48000 Hz is 5280 frames, so three periods of 1600
    // run and 480 frames wait for the next round. The quit test inside keeps a long backlog from
    // holding up Join.
    while (due >= self->updateSize && !self->thread.ShouldQuit()) {
      aluMixData(self, self->mixBuffer, self->updateSize, true);
      aluAdvanceSources(self, self->updateSize);
      due -= self->updateSize;
      start += period;
    }
  }
}

// ---- the platform device ----

namespace {
// Runs when the audio unit wants data. The sources advance after each buffer, so several buffers
// in one call carry successive stretches of sound, not copies of the same one.
int32_t RenderCallback(void* context, uint32_t frames, uint32_t count, QZALRenderBuffer* buffers) {
  auto* device = static_cast<ALCdevice*>(context);
  for (uint32_t i = 0; i < count; ++i) {
    aluMixData(device, buffers[i].data, frames, true);
    aluAdvanceSources(device, frames);
  }
  return 0;
}
}  // namespace

// The format and rate set here hold only until OpenOutput takes over those of the unit.
ALCdevice_coreaudio::ALCdevice_coreaudio() {
  format = AL_FORMAT_STEREO16;
  frequency = 48000;
  updateSize = 1600;
  const QZALAudioUnitFuncs* au = QZAL_AudioUnit();
  // The device keeps the table it was made with: the host may take its own out before closing.
  haveUnit = au != nullptr;
  if (au) funcs = *au;
}

// Creates and initialises the unit, then makes the device follow the unit's rate and channel
// count. state records how far it got: bit 1 for created, bit 2 for initialised, bit 4 for
// running. Failure is reported only through qzalSetError, which StartOutput reads after the call.
void ALCdevice_coreaudio::OpenOutput() {
  auto fail = [this](const char* text, int32_t status) {
    QZAL_Log(2, text, int(status));
    Teardown();
    qzalSetError(AL_INVALID_OPERATION);
  };
  if (!haveUnit || !funcs.FindOutput()) {
    QZAL_Log(2, "Error: Failed to find audio output component\n");
    qzalSetError(AL_INVALID_OPERATION);
    return;
  }
  const QZALAudioUnitFuncs* au = &funcs;
  int32_t status = au->Create(&unit);
  if (status != 0) { fail("Error: Failed to create audio output unit [%d]\n", status); return; }
  // Set as soon as the unit exists, so that a failure in any later step makes Teardown dispose of
  // it.
  state |= 1;
  if ((status = au->SetRenderCallback(unit, RenderCallback, this)) != 0)
    { fail("Error: Failed to set callback for audio output unit [%d]\n", status); return; }
  if ((status = au->Initialize(unit)) != 0) { fail("Error: Failed to initialise audio output unit [%d]\n", status); return; }
  state |= 2;
  if ((status = au->GetFormat(unit, &stream)) != 0)
    { fail("Error: Failed to retrieve format from audio output unit [%d]\n", status); return; }
  stream.formatId = 0x6C70636D;  // 'lpcm'
  stream.formatFlags = 9;        // float, packed
  stream.framesPerPacket = 1;
  int32_t n = int32_t(stream.channelsPerFrame);
  uint32_t mapped;
  switch (n) {
    case 1: mapped = AL_FORMAT_MONO_FLOAT32; break;
    case 2: mapped = AL_FORMAT_STEREO_FLOAT32; break;
    case 4: mapped = AL_FORMAT_QUAD32; break;
    case 6: mapped = AL_FORMAT_51CHN32; break;
    case 7: mapped = AL_FORMAT_61CHN32; break;
    case 8: mapped = AL_FORMAT_71CHN32; break;
    default:
      QZAL_Log(3, "Warning: Audio output channel count (%d) is unsupported - defaulting to stereo\n", n);
      mapped = AL_FORMAT_STEREO_FLOAT32;
      n = 2;
      // The stream description has to change along with n, since the unit is about to be told this
      // layout.
      stream.channelsPerFrame = 2;
      break;
  }
  // A packet is one interleaved frame of 32-bit floats, so six channels take 24 bytes.
  stream.bytesPerPacket = stream.bytesPerFrame = 4 * uint32_t(n);
  stream.bitsPerChannel = 32;
  if ((status = au->SetFormat(unit, &stream)) != 0)
    { fail("Error: Failed to set format for audio output unit [%d]\n", status); return; }
  // The device takes these values only once the unit has accepted the stream, so the mixer's
  // output matches what the unit reads.
  frequency = uint32_t(stream.sampleRate);
  format = mapped;
  channels = n;
}

void ALCdevice_coreaudio::SetChannelOrder() { SetOrder(this, true); }

// Needs bits 1 and 2 from OpenOutput. Bit 4 is set only if the unit really started, so a refused
// start can be tried again.
void ALCdevice_coreaudio::Start() {
  if (state & 4) {
    QZAL_Log(3, "Warning: Audio output start request rejected - device is already active\n");
    return;
  }
  if ((state & 3) != 3) {
    QZAL_Log(3, "Warning: Audio output start request rejected - device has not been initialised\n");
    return;
  }
  const int32_t status = funcs.Start(unit);
  if (status != 0) QZAL_Log(2, "Error: Failed to start audio output unit [%d]\n", int(status));
  else state |= 4;
}

// If the unit refuses to stop, bit 4 stays set and Teardown tries once more.
void ALCdevice_coreaudio::Stop() {
  if (!(state & 4)) {
    QZAL_Log(3, "Warning: Audio output stop request rejected - device is already inactive\n");
    return;
  }
  if ((state & 3) != 3) {
    QZAL_Log(3, "Warning: Audio output stop request rejected - device has not been initialised\n");
    return;
  }
  const int32_t status = funcs.Stop(unit);
  if (status != 0) QZAL_Log(2, "Error: Failed to stop audio output unit [%d]\n", int(status));
  else state &= ~4u;
}

// Undoes only the steps recorded in state, newest first. Each bit is cleared even when its call
// fails, so a second Teardown does nothing.
void ALCdevice_coreaudio::Teardown() {
  const QZALAudioUnitFuncs* au = &funcs;
  int32_t status;
  if (state & 4) {
    if ((status = au->Stop(unit)) != 0) QZAL_Log(2, "Error: Failed to stop audio output unit [%d]\n", int(status));
    state &= ~4u;
  }
  if (state & 2) {
    if ((status = au->Uninitialize(unit)) != 0)
      QZAL_Log(2, "Error: Failed to deinitialise audio output unit [%d]\n", int(status));
    state &= ~2u;
  }
  if (state & 1) {
    if ((status = au->Dispose(unit)) != 0) QZAL_Log(2, "Error: Failed to dispose audio output unit [%d]\n", int(status));
    unit = nullptr;
    state &= ~1u;
  }
}

// ---- device-level calls ----

namespace {
// Brings a made platform device up, or, when its output does not open, the silent fallback in
// its place (the made device is gone then).
ALCdevice* StartOutput(ALCdevice_coreaudio* made) {
  bool failed = false;
  ALCdevice* device = made;
  made->OpenOutput();
  // Reading the error also clears it, so the results of the stages are gathered in failed as they
  // come.
  failed |= qzalGetError() != 0;
  device->Open("null");
  failed |= qzalGetError() != 0;
  // This has to follow OpenOutput, which may have changed the format, and precede Start, after
  // which mixing may read the table at any time.
  device->BuildPanningTable();
  device->Reset();
  failed |= qzalGetError() != 0;
  device->Start();
  failed |= qzalGetError() != 0;
  if (!failed) return device;
  delete device;
  QZAL_Log(3, "Warning: Could not initialize audio output device. Falling back to dummy device.\n");
  QZAL_Log(3, "Note: No audio will be heard.\n");
  device = new ALCdevice_null;
  device->Open("null");
  device->BuildPanningTable();
  device->Reset();
  device->Start();
  return device;
}
}  // namespace

// The device name is ignored.
ALCdevice* qzalcOpenDevice(const char*) { return StartOutput(new ALCdevice_coreaudio); }

// Makes the device without touching the output. It keeps its default format until
// qzalcRequireDevice opens it on first use.
ALCdevice* qzalcOpenDeviceOnUse(const char*) {
  auto* device = new ALCdevice_coreaudio;
  device->pending = true;
  return device;
}

// Gives the context's device, opening it first if it is still pending. The cast relies on pending
// being set only on an ALCdevice_coreaudio, as qzalcOpenDeviceOnUse does. Pointers to the device
// taken before this call may dangle afterwards, because a failed open replaces it.
ALCdevice* qzalcRequireDevice(ALCcontext* context) {
  if (!context) return nullptr;
  if (!context->device || !context->device->pending) return context->device;
  auto* device = static_cast<ALCdevice_coreaudio*>(context->device);
  device->pending = false;
  // An error the caller has not read yet is the caller's: the open neither reads nor clears it.
  const uint32_t held = g_LastError.exchange(0);
  // The device has had no period before this one: a voice asked for before its first period
  // starts with it, not at an offset from a mix of a device that is gone.
  g_QZALLastMixTime.store(0);
  // StartOutput judges success by g_LastError, which is why the slot was emptied first. It may
  // return a different object, so the context must take the result.
  context->device = StartOutput(device);
  g_LastError.store(held);
  return context->device;
}

// Stopping comes before the delete because the null device's thread and the render callback both
// work through a pointer to the device. Only a null device gives false.
bool qzalcCloseDevice(ALCdevice* device) {
  if (!device) return false;
  // A device whose output never opened has nothing running to stop.
  if (!device->pending) device->Stop();
  device->Close();
  delete device;
  return true;
}

// A pending device is opened first, so the pause acts on the device that will really play. Without
// a current context nothing happens.
void qzalcDevicePause() {
  ALCcontext* c = qzalcGetCurrentContext();
  if (ALCdevice* device = qzalcRequireDevice(c)) device->Pause();
}

void qzalcDeviceResume() {
  ALCcontext* c = qzalcGetCurrentContext();
  if (ALCdevice* device = qzalcRequireDevice(c)) device->Resume();
}

// For the capture specifier, a null device asks for the list of capture devices. For the output
// specifier, null gives null.
const char* qzalcGetString(ALCdevice* device, uint32_t code) {
  if (code == ALC_DEVICE_SPECIFIER) return device ? "QZOpenAL Device" : nullptr;
  if (code == ALC_CAPTURE_DEVICE_SPECIFIER) {
    if (!device) return QZAL_CaptureDeviceList();
    QZAL_Log(1, "QZOpenAl qzalcGetString currently does not support getting the name of a device\n");
    return nullptr;
  }
  QZAL_Log(1, "QZOpenAl qzalcGetString currently does not support parameter %d\n", int(code));
  return nullptr;
}

// Writes at most one value, and leaves out untouched for an unknown code, a null device or a size
// below 1.
void qzalcGetIntegerv(ALCdevice* device, uint32_t code, int32_t size, int32_t* out) {
  if (code == ALC_CAPTURE_SAMPLES) {
    if (size > 0 && out && device) *out = int32_t(device->AvailableSamples());
    return;
  }
  QZAL_Log(1, "QZOpenAl qzalcGetIntegerv currently does not support parameter %d\n", int(code));
}
