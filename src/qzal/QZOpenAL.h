// The audio library's device layer: output devices, one context with its listener, buffers of
// PCM data and sources that play them, mixed in software once per device period (ALu_Mixer.cpp).
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qzal/QZAL_AudioUnit.h"
#include "qzal/QZAL_Host.h"

// Error codes.
enum : uint32_t {
  AL_NO_ERROR = 0,
  AL_INVALID_NAME = 0xA001,
  AL_INVALID_ENUM = 0xA002,
  AL_INVALID_VALUE = 0xA003,
  AL_INVALID_OPERATION = 0xA004,
  AL_OUT_OF_MEMORY = 0xA005,
};

// Sample formats.
enum : uint32_t {
  AL_FORMAT_MONO8 = 0x1100,
  AL_FORMAT_MONO16 = 0x1101,
  AL_FORMAT_STEREO8 = 0x1102,
  AL_FORMAT_STEREO16 = 0x1103,
  AL_FORMAT_QUAD8 = 0x1204,
  AL_FORMAT_QUAD16 = 0x1205,
  AL_FORMAT_QUAD32 = 0x1206,
  AL_FORMAT_51CHN8 = 0x120A,
  AL_FORMAT_51CHN16 = 0x120B,
  AL_FORMAT_51CHN32 = 0x120C,
  AL_FORMAT_61CHN8 = 0x120D,
  AL_FORMAT_61CHN16 = 0x120E,
  AL_FORMAT_61CHN32 = 0x120F,
  AL_FORMAT_71CHN8 = 0x1210,
  AL_FORMAT_71CHN16 = 0x1211,
  AL_FORMAT_71CHN32 = 0x1212,
  AL_FORMAT_QUAD8_LOKI = 0x10004,
  AL_FORMAT_QUAD16_LOKI = 0x10005,
  AL_FORMAT_MONO_FLOAT32 = 0x10010,
  AL_FORMAT_STEREO_FLOAT32 = 0x10011,
  AL_FORMAT_MONO_DOUBLE = 0x10012,
  AL_FORMAT_STEREO_DOUBLE = 0x10013,
};

// Source states, properties and types; listener properties; distance models.
enum : uint32_t {
  AL_SOURCE_RELATIVE = 0x202,
  AL_CONE_INNER_ANGLE = 0x1001,
  AL_CONE_OUTER_ANGLE = 0x1002,
  AL_PITCH = 0x1003,
  AL_POSITION = 0x1004,
  AL_DIRECTION = 0x1005,
  AL_VELOCITY = 0x1006,
  AL_LOOPING = 0x1007,
  AL_BUFFER = 0x1009,
  AL_GAIN = 0x100A,
  AL_MIN_GAIN = 0x100D,
  AL_MAX_GAIN = 0x100E,
  AL_ORIENTATION = 0x100F,
  AL_SOURCE_STATE = 0x1010,
  AL_INITIAL = 0x1011,
  AL_PLAYING = 0x1012,
  AL_PAUSED = 0x1013,
  AL_STOPPED = 0x1014,
  AL_BUFFERS_QUEUED = 0x1015,
  AL_BUFFERS_PROCESSED = 0x1016,
  AL_LOOP_START = 0x1018,
  AL_LOOP_END = 0x1019,
  AL_PENDING = 0x101A,
  AL_STOPPING = 0x101B,
  AL_PENDING_STATE = 0x101C,
  AL_REFERENCE_DISTANCE = 0x1020,
  AL_ROLLOFF_FACTOR = 0x1021,
  AL_CONE_OUTER_GAIN = 0x1022,
  AL_MAX_DISTANCE = 0x1023,
  AL_SEC_OFFSET = 0x1024,
  AL_SAMPLE_OFFSET = 0x1025,
  AL_BYTE_OFFSET = 0x1026,
  AL_SOURCE_TYPE = 0x1027,
  AL_STATIC = 0x1028,
  AL_STREAMING = 0x1029,
  AL_UNDETERMINED = 0x1030,
  AL_SOURCE_BUS = 0x102A,
  AL_SOURCE_BUFFER_QUEUE = 0x102B,
  AL_LINKED_SOURCE = 0x102C,
  AL_REPORT_UNQUEUED = 0x102D,
  AL_DOPPLER_FACTOR = 0xC000,
  AL_DISTANCE_MODEL = 0xD000,
  AL_INVERSE_DISTANCE = 0xD001,
  AL_INVERSE_DISTANCE_CLAMPED = 0xD002,
  AL_LINEAR_DISTANCE = 0xD003,
  AL_LINEAR_DISTANCE_CLAMPED = 0xD004,
  AL_EXPONENT_DISTANCE = 0xD005,
  AL_EXPONENT_DISTANCE_CLAMPED = 0xD006,
  AL_INVERSE_DISTANCE_CLAMPED_TAIL = 0xD007,
  AL_EXPONENT_DISTANCE_TAIL = 0xD008,
  AL_PLAIN_MIX = 0xE000,
  ALC_DEVICE_SPECIFIER = 0x1005,
  ALC_CAPTURE_DEVICE_SPECIFIER = 0x310,
  ALC_CAPTURE_SAMPLES = 0x312,
};

// Speaker channels.
enum : int32_t { FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LFE, BACK_LEFT, BACK_RIGHT, BACK_CENTER, SIDE_LEFT, SIDE_RIGHT, kSpeakers };
constexpr int kPanDirections = 512;

// Channels and bytes per sample of a format code (0 and 0 for an unknown one).
int32_t aluChannelsFromFormat(uint32_t format);
int32_t aluBytesFromFormat(uint32_t format);

struct ALCdevice_struct {
  ALCdevice_struct() = default;
  virtual ~ALCdevice_struct() = default;
  virtual void SetChannelOrder();
  virtual void Open(const char*) {}
  virtual void Close() {}
  virtual void Reset() {}
  virtual void Start() {}
  virtual void Stop() {}
  virtual void Pause() {}
  virtual void Resume() {}
  virtual void Unused() {}
  virtual void CloseCapture() {}
  virtual void StartCapture() {}
  virtual void StopCapture() {}
  virtual void CaptureSamples(void*, uint32_t) {}
  virtual uint32_t AvailableSamples() { return 0; }

  // Fills the panning table and speaker order from the format, then sets the output order.
  void BuildPanningTable();

  uint32_t format = AL_FORMAT_STEREO16;
  uint32_t frequency = 48000;
  uint32_t updateSize = 1600;
  uint32_t listenerMask = 1;
  // Made by qzalcOpenDeviceOnUse and not asked for since: no output is open, nothing mixes, and
  // the format above is not the output's yet.
  bool pending = false;
  int32_t channels = 2;
  int32_t speakerOrder[kSpeakers] = {};
  float panningLUT[kPanDirections][kSpeakers] = {};
};

// The silent fallback: a thread of its own mixes one period whenever one is due, on the library's
// clock, and drops the result.
struct ALCdevice_null : ALCdevice_struct {
  ALCdevice_null();
  ~ALCdevice_null() override;
  void Start() override;
  void Stop() override;
  static void ThreadMain(void* self);

  QZALThread thread;
  void* mixBuffer = nullptr;
  int64_t startTime = 0;
};

// The platform's output: an audio unit reached through the table of QZAL_AudioUnit.h.
struct QZALStreamDesc {
  double sampleRate = 0;
  uint32_t formatId = 0, formatFlags = 0, bytesPerPacket = 0, framesPerPacket = 0, bytesPerFrame = 0,
           channelsPerFrame = 0, bitsPerChannel = 0, reserved = 0;
};
struct ALCdevice_coreaudio : ALCdevice_struct {
  // Takes the host's table; the output opens in OpenOutput.
  ALCdevice_coreaudio();
  ~ALCdevice_coreaudio() override { Teardown(); }
  // Creates, initialises and formats the unit, and takes its format; a failure is logged, leaves
  // AL_INVALID_OPERATION and tears down what was made.
  void OpenOutput();
  void SetChannelOrder() override;
  void Start() override;
  void Stop() override;
  void Pause() override { Stop(); }
  void Resume() override { Start(); }
  void Teardown();

  QZALStreamDesc stream;
  QZALAudioUnitFuncs funcs{};
  bool haveUnit = false;
  void* unit = nullptr;
  uint32_t state = 0;  // 1 created, 2 initialised, 4 started
};

class BufferQueue;  // feeds a streaming source with decoded blocks (null for a source of static buffers)

struct ALbuffer {
  ALbuffer* next = nullptr;
  ALbuffer* prev = nullptr;
  ALbuffer* queueNext = nullptr;
  ALbuffer* queuePrev = nullptr;
  const void* data = nullptr;
  uint32_t size = 0;
  uint32_t format = 0;
  uint32_t frequency = 0;
  uint32_t loopStart = 0, loopEnd = 0;
  uint32_t length = 0;
  uint32_t ownsData = 0;
  uint32_t id = 0;
  std::string name;
  const std::vector<std::pair<uint64_t, uint64_t>>* segments = nullptr;
};

struct ALsource {
  ALbuffer* queueHead = nullptr;
  ALbuffer* queueTail = nullptr;
  BufferQueue* bufferQueue = nullptr;
  uint32_t buffersQueued = 0, buffersProcessed = 0;
  uint8_t reportUnqueued = 0;
  uint32_t listenerMask = 1;
  uint32_t id = 0;
  uint32_t state = AL_INITIAL;
  uint32_t pendingState = 0;
  uint8_t restart = 0;
  uint8_t plainMix = 0;
  float previousGains[8] = {};
  float previousDoppler = 1.0f;
  int64_t requestTime = 0;
  uint32_t framesMixed = 0;
  float pitch = 1.0f, gain = 1.0f, targetGain = 1.0f, coneOuterGain = 0.0f, minGain = 0.0f, maxGain = 1.0f;
  float coneInnerAngle = 360.0f, coneOuterAngle = 360.0f, referenceDistance = 1.0f;
  float maxDistance = 3.4028235e38f, rolloffFactor = 1.0f;
  float position[3] = {}, velocity[3] = {}, direction[3] = {};
  uint8_t relative = 0, looping = 0;
  uint32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
  uint32_t samplePosition = 0, fraction = 0;
  float dopplerFactor = 1.0f;
  ALbuffer* buffer = nullptr;
  uint32_t sourceType = AL_UNDETERMINED;
  float effectivePitch = 1.0f;
  void* bus = nullptr;
  ALsource* linkedLeader = nullptr;
  std::unordered_set<ALsource*> linked;
};

struct ALCcontext_struct {
  ALCcontext_struct();
  ~ALCcontext_struct();
  uint32_t lastError = 0;
  uint32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
  struct {
    float position[3] = {}, velocity[3] = {};
    float up[3] = {0, 1, 0}, at[3] = {0, 0, -1};
    float gain = 1.0f;
  } listener;
  float dopplerFactor = 1.0f, dopplerVelocity = 1.0f, speedOfSound = 343.3f;
  uint32_t playListenerMask = 1;
  QZALMutex lock;
  std::vector<ALsource*> sources;  // creation order
  std::unordered_map<uint32_t, ALsource*> sourceById;  // the same sources, found by id
  uint32_t nextSourceId = 1;
  std::vector<ALsource*> freeSources;
  std::unordered_set<ALsource*> active;
  std::vector<uint32_t> stoppedIds;
  std::map<uint32_t, std::deque<uint32_t>> unqueued;
  ALbuffer* buffers = nullptr;  // list head
  ALbuffer* buffersTail = nullptr;
  uint32_t nextBufferId = 1;
  ALCdevice_struct* device = nullptr;
};
typedef ALCcontext_struct ALCcontext;
typedef ALCdevice_struct ALCdevice;

// The two clocks the library shares with the mixer: the time of the latest library tick (copied
// into a source when it is played) and the end of the latest mix.
extern int64_t g_QZALTickTime;
extern std::atomic<int64_t> g_QZALLastMixTime;

// Devices.
// Opens the platform's output and starts it; when it does not open, the silent fallback instead.
ALCdevice* qzalcOpenDevice(const char* name);
// The same device, made with the host's table now but left pending: its output opens (or falls
// back) when qzalcRequireDevice first asks for it, so a run that never sounds never opens one.
ALCdevice* qzalcOpenDeviceOnUse(const char* name);
// The context's device, opened first if it is pending (the context then holds the device that
// took its place when the output fell back). Game thread; answers null without a context.
ALCdevice* qzalcRequireDevice(ALCcontext* context);
bool qzalcCloseDevice(ALCdevice* device);
void qzalcDevicePause();
void qzalcDeviceResume();
const char* qzalcGetString(ALCdevice* device, uint32_t code);
void qzalcGetIntegerv(ALCdevice* device, uint32_t code, int32_t size, int32_t* out);
uint32_t qzalGetError();
uint32_t qzalPeekError();
void qzalSetError(uint32_t code);

// Context.
ALCcontext* qzalcCreateContext(ALCdevice* device);
bool qzalcMakeContextCurrent(ALCcontext* context);
ALCcontext* qzalcGetCurrentContext();
ALCdevice* qzalcGetContextsDevice(ALCcontext* context);
void qzalcSetContextsDevice(ALCcontext* context, ALCdevice* device);
void qzalcDestroyContext(ALCcontext* context);
void qzalDistanceModel(uint32_t model);
void qzalSetPlayListenerMask(uint32_t mask);

// Listener.
void qzalListenerf(uint32_t code, float value);
void qzalListener3f(uint32_t code, float x, float y, float z);
void qzalListenerfv(uint32_t code, const float* values);

// Buffers.
void qzalGenBuffers(int32_t count, uint32_t* ids);
void qzalDeleteBuffers(int32_t count, const uint32_t* ids);
bool qzalIsBuffer(uint32_t id);
void qzalBufferData(uint32_t id, uint32_t format, const void* data, int32_t size, int32_t rate);
// As qzalBufferData, for PCM the library decoded itself: also takes the 4-, 6-, 7- and 8-channel
// layouts a multichannel Ogg decodes to (Ogg Vorbis channel order), which the mixer folds to
// stereo.
void qzalBufferDataDecoded(uint32_t id, uint32_t format, const void* data, int32_t size, int32_t rate);
void qzalBufferTakeOwnership(uint32_t id);
void qzalBufferSetName(uint32_t id, const char* name);

// Sources.
void qzalGenSources(int32_t count, uint32_t* ids);
void qzalDeleteSources(int32_t count, const uint32_t* ids);
void qzalSourcePlay(uint32_t id);
void qzalSourcePlayv(int32_t count, const uint32_t* ids);
void qzalSourcePause(uint32_t id);
void qzalSourcePausev(int32_t count, const uint32_t* ids);
void qzalSourceStop(uint32_t id);
void qzalSourceStopv(int32_t count, const uint32_t* ids);
void qzalSourceFadeStop(uint32_t id, int32_t* stopped);
void qzalSourceFadeStopv(int32_t count, const uint32_t* ids, int32_t* stopped);
void qzalSourceSetListenerMask(uint32_t id, uint32_t mask);
void qzalSourceQueueBuffers(uint32_t id, int32_t count, const uint32_t* buffers);
void qzalSourceSeekStream(uint32_t id);
void qzalSourcei(uint32_t id, uint32_t code, int32_t value);
void qzalSourcef(uint32_t id, uint32_t code, float value);
void qzalSource3f(uint32_t id, uint32_t code, float x, float y, float z);
void qzalSourced(uint32_t id, uint32_t code, double seconds);
void qzalSourcep(uint32_t id, uint32_t code, void* pointer);
void qzalGetSourcei(uint32_t id, uint32_t code, int32_t* out);
void qzalGetSourcef(uint32_t id, uint32_t code, float* out);

// Services the mixer uses, under the context lock.
ALsource* alcFindSource(ALCcontext* context, uint32_t id);
ALbuffer* alcFindBuffer(ALCcontext* context, uint32_t id);
void alSourceReset(ALCcontext* context, ALsource* source);
void alSourceUnqueueProcessed(ALCcontext* context, ALsource* source);
void alSourceStall(ALCcontext* context, ALsource* source);
void alSourcePreMix(ALCcontext* context, ALsource* source);

// The mixer (ALu_Mixer.cpp).
struct ALsourceParams {
  float gains[8];
  float doppler;
};
void aluMixData(ALCdevice* device, void* output, uint32_t frames, bool panning);
void aluAdvanceSources(ALCdevice* device, uint32_t frames);
// The distance gain of a device distance model (reference R, maximum M, rolloff F).
float aluDistanceGain(uint32_t model, float distance, float R, float M, float F);
float aluCalcSourceParams(ALsource* source, ALCcontext* context, ALCdevice* device, ALsourceParams* out, bool panning,
                          float gain);
void aluMixToBus(ALCdevice* device, int32_t sourceChannels, const float* scratch, int32_t deviceChannels, float* bus,
                 const float* startGains, const float* targetGains, uint32_t rampLength, uint32_t frames);
