// The context: listener, buffers and sources. Every call takes the context lock, so the mixing
// thread sees each change whole, between two periods.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "qzal/QZOpenAL.h"

#include "qzal/BufferQueue.h"
#include "qzal/QZAL_Error.h"

// Keeps the listener, buffers and sources of a context and applies the API's calls to them under
// the current context's lock. A played source first waits as pending; alSourcePreMix, run for it
// ahead of mixing, takes in streamed blocks and moves it to `active` once it has a buffer.
// alSourceReset is the shared way back to stopped: it gives up the buffer, queue and links and
// records the id in `stoppedIds`. Calls nest, so the lock must admit a second entry by the thread
// that holds it. With no current context the calls change nothing.
int64_t g_QZALTickTime = 0;
std::atomic<int64_t> g_QZALLastMixTime{0};

namespace {

std::atomic<ALCcontext*> g_Current{nullptr};

// Holds the current context's lock for one call; `context` is null when there is none.
struct Locked {
  // Remembered so that the destructor unlocks the very context that was locked, even if another
  // one becomes current in between.
  ALCcontext* context;
  Locked() : context(g_Current.load()) {
    if (context) context->lock.Lock();
  }
  ~Locked() {
    if (context) context->lock.Unlock();
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

void Fail(uint32_t code) { qzalSetError(code); }

// Completes a pending state. The target need not be playing: a source played and then paused
// before the mixer took it up goes from pending to paused here, and stays out of `active`.
void EnterPendingState(ALCcontext* c, ALsource* s) {
  s->state = s->pendingState;
  s->pendingState = 0;
  if (s->state == AL_PLAYING) c->active.insert(s);
}

// A fresh start only asks for playback, since the buffer may not have arrived yet. A paused source
// still has its position and goes straight back to `active`. For a pending one only the target
// changes, so its first request time stands.
void Play(ALCcontext* c, ALsource* s) {
  switch (s->state) {
    case AL_INITIAL:
    case AL_STOPPED:
      s->state = AL_PENDING;
      s->pendingState = AL_PLAYING;
      s->listenerMask = c->playListenerMask;
      s->requestTime = g_QZALTickTime;
      s->restart = 1;
      s->framesMixed = 0;
      break;
    case AL_PAUSED:
      s->state = AL_PLAYING;
      c->active.insert(s);
      break;
    case AL_PENDING: s->pendingState = AL_PLAYING; break;
    default: break;
  }
}

void Pause(ALCcontext* c, ALsource* s) {
  c->active.erase(s);
  if (s->state == AL_PLAYING) s->state = AL_PAUSED;
  else if (s->state == AL_PENDING) s->pendingState = AL_PAUSED;
}

void Stop(ALCcontext* c, ALsource* s) {
  // Initial and already stopped sources are left out, so a repeated stop does not add the id to
  // `stoppedIds` again.
  if (s->state == AL_PLAYING || s->state == AL_PAUSED || s->state == AL_PENDING || s->state == AL_STOPPING)
    alSourceReset(c, s);
}

// Writes 1 to `flag` when the source stopped at once and 0 when a fade has begun. In the other
// states the flag is not written, so the caller must set it beforehand.
void FadeStop(ALCcontext* c, ALsource* s, int32_t* flag) {
  if (s->state == AL_PENDING || s->state == AL_PAUSED) {
    alSourceReset(c, s);
    if (flag) *flag = 1;
  } else if (s->state == AL_PLAYING) {
    // This is the gain in effect, not the requested one; a source already silent has nothing to
    // fade and stops directly.
    if (s->gain != 0.0f) {
      s->state = AL_STOPPING;
      s->targetGain = 0.0f;
      if (flag) *flag = 0;
    } else {
      alSourceReset(c, s);
      if (flag) *flag = 1;
    }
  }
}

// Undoes the link from the follower's side, keeping its pointer and the leader's set in step. A
// leader that goes away must clear its followers' pointers separately, as alSourceReset does.
void Unlink(ALsource* s) {
  if (s->linkedLeader) {
    s->linkedLeader->linked.erase(s);
    s->linkedLeader = nullptr;
  }
}

// A float property read as an integer, saturated (the ranges allow values no integer holds).
int32_t Whole(float v) {
  // The negated comparison also catches NaN, which becomes 0. The bound is the largest float below
  // 2^31; converting anything larger to int32_t would be undefined. So FLT_MAX reads as INT32_MAX
  // and 3.9 as 3.
  if (!(v > -2147483520.0f)) return v != v ? 0 : INT32_MIN;
  return v >= 2147483520.0f ? INT32_MAX : int32_t(v);
}

double OffsetSeconds(const ALsource* s) {
  const ALbuffer* b = s->buffer;
  if (!b || s->state == AL_INITIAL || s->state == AL_STOPPED || s->state == AL_STOPPING || b->frequency == 0) return 0;
  if (s->sourceType != AL_STATIC && b->segments && !b->segments->empty()) {
    // Each segment pairs a position in the buffer with the stream position it stands for. The last
    // one starting at or before the current sample wins, so the list must ascend. With (0, 48000)
    // and (1000, 96000) at 48000 Hz, sample 25000 gives (96000 + 25000 - 1000) / 48000 = 2.5
    // seconds.
    const auto* seg = &b->segments->front();
    for (const auto& e : *b->segments)
      if (e.first <= s->samplePosition) seg = &e;
    return (double(seg->second) + double(s->samplePosition) - double(seg->first)) / b->frequency;
  }
  return double(s->samplePosition) / b->frequency;
}

}  // namespace

ALCcontext_struct::ALCcontext_struct() {
  active.max_load_factor(1.0f);
}

ALCcontext_struct::~ALCcontext_struct() {
  // A source is in `sources` or in `freeSources`, not in both, because qzalDeleteSources moves it
  // from one to the other; that is why the two loops do not delete anything twice.
  for (ALsource* s : sources) delete s;
  for (ALsource* s : freeSources) delete s;
  for (ALbuffer* b = buffers; b;) {
    ALbuffer* next = b->next;
    if (b->ownsData) QZAL_Free(const_cast<void*>(b->data));
    delete b;
    b = next;
  }
}

// ---- context ----

ALCcontext* qzalcCreateContext(ALCdevice* device) {
  auto* c = new ALCcontext;
  c->device = device;
  return c;
}
bool qzalcMakeContextCurrent(ALCcontext* context) {
  // Null is accepted and leaves no current context.
  g_Current.store(context);
  return true;
}
ALCcontext* qzalcGetCurrentContext() { return g_Current.load(); }
ALCdevice* qzalcGetContextsDevice(ALCcontext* context) { return context ? context->device : nullptr; }
void qzalcSetContextsDevice(ALCcontext* context, ALCdevice* device) {
  if (context) context->device = device;
}
void qzalcDestroyContext(ALCcontext* context) {
  if (!context) return;
  // Cleared before the delete so that later calls find no context. The delete itself takes no
  // lock, so no other thread may still be inside the context.
  if (g_Current.load() == context) g_Current.store(nullptr);
  delete context;
}

void qzalDistanceModel(uint32_t model) {
  Locked l;
  if (!l.context) return;
  // Zero is accepted beside the contiguous range of models.
  if (model != 0 && (model < AL_INVERSE_DISTANCE || model > AL_EXPONENT_DISTANCE_TAIL)) return Fail(AL_INVALID_VALUE);
  l.context->distanceModel = model;
}

void qzalSetPlayListenerMask(uint32_t mask) {
  Locked l;
  // Play copies this mask into a source on a fresh start, so sources already started keep the one
  // they have.
  if (l.context) l.context->playListenerMask = mask;
}

// ---- listener ----

void qzalListenerf(uint32_t code, float value) {
  Locked l;
  if (!l.context) return;
  if (code != AL_GAIN) return Fail(AL_INVALID_ENUM);
  // Written as a negation so that NaN is refused too; there is no upper limit.
  if (!(value >= 0)) return Fail(AL_INVALID_VALUE);
  l.context->listener.gain = value;
}

void qzalListener3f(uint32_t code, float x, float y, float z) {
  Locked l;
  if (!l.context) return;
  float* v = code == AL_POSITION ? l.context->listener.position : code == AL_VELOCITY ? l.context->listener.velocity : nullptr;
  if (!v) return Fail(AL_INVALID_ENUM);
  v[0] = x, v[1] = y, v[2] = z;
}

// `values` must hold three floats for position or velocity, one for gain and six for orientation,
// the "at" vector first and then "up".
void qzalListenerfv(uint32_t code, const float* values) {
  Locked l;
  if (!l.context) return;
  switch (code) {
    case AL_POSITION: case AL_VELOCITY: return qzalListener3f(code, values[0], values[1], values[2]);
    case AL_GAIN: return qzalListenerf(code, values[0]);
    case AL_ORIENTATION:
      memcpy(l.context->listener.at, values, sizeof(float) * 3);
      memcpy(l.context->listener.up, values + 3, sizeof(float) * 3);
      return;
    default: return Fail(AL_INVALID_ENUM);
  }
}

// ---- buffers ----

ALbuffer* alcFindBuffer(ALCcontext* c, uint32_t id) {
  // Id 0 names no buffer, which lets qzalSourcei detach one by passing 0. The caller must hold the
  // context's lock while it uses the result.
  if (!c || id == 0) return nullptr;
  for (ALbuffer* b = c->buffers; b; b = b->next)
    if (b->id == id) return b;
  return nullptr;
}

void qzalGenBuffers(int32_t count, uint32_t* ids) {
  Locked l;
  if (!l.context) return;
  ALCcontext* c = l.context;
  for (int32_t i = 0; i < count; ++i) {
    auto* b = new ALbuffer;
    b->id = c->nextBufferId++;
    // New buffers go to the tail; the old tail must be read as `prev` before the tail moves on.
    b->prev = c->buffersTail;
    if (c->buffersTail) c->buffersTail->next = b;
    else c->buffers = b;
    c->buffersTail = b;
    ids[i] = b->id;
  }
}

void qzalDeleteBuffers(int32_t count, const uint32_t* ids) {
  Locked l;
  if (!l.context) return;
  ALCcontext* c = l.context;
  for (int32_t i = 0; i < count; ++i) {
    ALbuffer* b = alcFindBuffer(c, ids[i]);
    // Unknown ids are skipped, and so is an id repeated in the list, as its first occurrence
    // already unlinked the buffer.
    if (!b) continue;
    // A source still reading the buffer lets go of it first, so the mixer never reads freed data.
    for (ALsource* s : c->sources)
      if (s->buffer == b && !s->queueHead) {
        alSourceReset(c, s);
        s->buffer = nullptr;
      }
    (b->prev ? b->prev->next : c->buffers) = b->next;
    (b->next ? b->next->prev : c->buffersTail) = b->prev;
    if (b->ownsData) QZAL_Free(const_cast<void*>(b->data));
    delete b;
  }
}

bool qzalIsBuffer(uint32_t id) {
  Locked l;
  return alcFindBuffer(l.context, id) != nullptr;
}

namespace {

// The multichannel layouts of decoded PCM (8, 16 and 32 bits): the ones the mixer folds to stereo.
bool IsDecodedMultichannel(uint32_t format) {
  return (format >= AL_FORMAT_QUAD8 && format <= AL_FORMAT_QUAD32) ||
         (format >= AL_FORMAT_51CHN8 && format <= AL_FORMAT_71CHN32);
}

// Stores the pointer without copying, so the samples must stay in place as long as the buffer uses
// them. All checks come before the first change: a refused call leaves the old data intact.
void BufferData(uint32_t id, uint32_t format, const void* data, int32_t size, int32_t rate, bool decoded) {
  Locked l;
  if (!l.context) return;
  ALbuffer* b = alcFindBuffer(l.context, id);
  if (size <= 0 || !b) return Fail(AL_INVALID_VALUE);
  if (!((format >= AL_FORMAT_MONO8 && format <= AL_FORMAT_STEREO16) ||
        (format >= AL_FORMAT_MONO_FLOAT32 && format <= AL_FORMAT_STEREO_DOUBLE) ||
        (decoded && IsDecodedMultichannel(format))))
    return Fail(AL_INVALID_ENUM);
  const uint32_t frame = uint32_t(aluBytesFromFormat(format) * aluChannelsFromFormat(format));
  // Only whole frames are taken. With a frame of 4 bytes, 4096 bytes make 1024 frames, while 4098
  // bytes are refused.
  if (uint32_t(size) % frame != 0) return Fail(AL_INVALID_VALUE);
  // Passing the same pointer again must not free it, or the buffer would point to freed memory.
  // The ownership flag is kept, so an owning buffer owns the new data as well.
  if (b->ownsData && b->data != data) QZAL_Free(const_cast<void*>(b->data));
  b->data = data;
  b->size = uint32_t(size);
  b->format = format;
  b->frequency = uint32_t(rate);
  // New data resets the loop to the whole buffer, so loop points have to be set after it.
  b->length = b->loopEnd = uint32_t(size) / frame;
  b->loopStart = 0;
}

}  // namespace

void qzalBufferData(uint32_t id, uint32_t format, const void* data, int32_t size, int32_t rate) {
  BufferData(id, format, data, size, rate, false);
}

void qzalBufferDataDecoded(uint32_t id, uint32_t format, const void* data, int32_t size, int32_t rate) {
  BufferData(id, format, data, size, rate, true);
}

void qzalBufferTakeOwnership(uint32_t id) {
  Locked l;
  // From here on the data is released with QZAL_Free, so it must come from the matching allocator.
  if (ALbuffer* b = alcFindBuffer(l.context, id)) b->ownsData = 1;
}

void qzalBufferSetName(uint32_t id, const char* name) {
  Locked l;
  if (ALbuffer* b = alcFindBuffer(l.context, id)) b->name = name ? name : "";
}

// ---- sources ----

ALsource* alcFindSource(ALCcontext* c, uint32_t id) {
  if (!c) return nullptr;
  auto it = c->sourceById.find(id);
  return it == c->sourceById.end() ? nullptr : it->second;
}

// Takes finished buffers off the head of the queue, hands their blocks back to the stream's free
// list and, if asked, notes their ids for the source. It does not choose a new current buffer;
// when the current one goes, the next qzalSourceQueueBuffers call picks the head.
void alSourceUnqueueProcessed(ALCcontext* c, ALsource* s) {
  while (s->buffersProcessed > 0 && s->queueHead) {
    ALbuffer* b = s->queueHead;
    s->queueHead = b->queueNext;
    if (s->queueHead) s->queueHead->queuePrev = nullptr;
    else s->queueTail = nullptr;
    b->queueNext = b->queuePrev = nullptr;
    if (s->buffer == b) s->buffer = nullptr;
    --s->buffersQueued;
    --s->buffersProcessed;
    if (s->bufferQueue) s->bufferQueue->ReturnFreeByName(int32_t(b->id));
    if (s->reportUnqueued) c->unqueued[s->id].push_back(b->id);
  }
}

// Erases the source from `active`, so a caller walking that set must not go on using its iterator
// to this source. The source type and bus are cleared too and must be set again before the next
// stream.
void alSourceReset(ALCcontext* c, ALsource* s) {
  if (s->sourceType == AL_STREAMING) {
    // Counting every queued buffer as processed makes the next call empty the whole queue: with 3
    // queued and 1 processed, all 3 go back. This must happen while `bufferQueue` is still set,
    // and the release flag follows only once the blocks are returned.
    s->buffersProcessed = s->buffersQueued;
    alSourceUnqueueProcessed(c, s);
    if (s->bufferQueue) s->bufferQueue->SetFlags(kConsumerReleased);
    s->bufferQueue = nullptr;
  }
  s->buffer = nullptr;
  s->state = AL_STOPPED;
  s->pendingState = 0;
  s->samplePosition = s->fraction = 0;
  s->sourceType = AL_UNDETERMINED;
  s->bus = nullptr;
  Unlink(s);
  // Followers keep their own state; they only lose the pointer to this leader.
  for (ALsource* member : s->linked) member->linkedLeader = nullptr;
  s->linked.clear();
  c->active.erase(s);
  c->stoppedIds.push_back(s->id);
}

// Sends a source back to waiting and remembers whether it was playing or paused, so
// EnterPendingState can restore that. The position is kept.
void alSourceStall(ALCcontext* c, ALsource* s) {
  if (s->state != AL_PLAYING && s->state != AL_PAUSED) return;
  c->active.erase(s);
  s->pendingState = s->state;
  s->state = AL_PENDING;
}

namespace {
void LinkedStartCheck(ALCcontext* c, ALsource* leader) {
  // A linked group starts together or not at all. If one of three members lacks a buffer, the two
  // that have one are stalled as well, and all three enter their pending states in the same pass
  // once the last buffer arrives.
  bool ready = leader->buffer != nullptr;
  for (ALsource* m : leader->linked) ready = ready && m->buffer != nullptr;
  auto each = [&](auto&& fn) {
    fn(leader);
    for (ALsource* m : leader->linked) fn(m);
  };
  if (ready) {
    each([&](ALsource* s) {
      if (s->state == AL_PENDING) EnterPendingState(c, s);
    });
  } else {
    each([&](ALsource* s) { alSourceStall(c, s); });
  }
}
}  // namespace

// The queueing call below looks the source up in the current context, so `c` must be the current
// one.
void alSourcePreMix(ALCcontext* c, ALsource* s) {
  if (BufferQueue* queue = s->bufferQueue) {
    while (PcmBuffer* block = queue->PopFilled()) {
      // The samples go into the device buffer before it is queued, so a queued buffer already has
      // its length and format.
      qzalBufferDataFromChunk(block);
      QZAL_CHECK("Buffering data", "BufferNewData");
      const uint32_t name = uint32_t(block->Name());
      qzalSourceQueueBuffers(s->id, 1, &name);
      QZAL_CHECK("Queueing buffer", "BufferNewData");
    }
  }
  // A follower is judged through its leader, so whichever member comes up first decides for the
  // whole group.
  if (s->linkedLeader) return LinkedStartCheck(c, s->linkedLeader);
  if (!s->linked.empty()) return LinkedStartCheck(c, s);
  if (s->state != AL_PENDING) return;
  if (s->buffer) {
    EnterPendingState(c, s);
  } else if (s->bufferQueue && (s->bufferQueue->GetFlags() & (kEndOfStream | kProducerDone))) {
    // The stream has ended and left no buffer, so waiting longer would never start the source.
    alSourceReset(c, s);
  }
}

void qzalGenSources(int32_t count, uint32_t* ids) {
  Locked l;
  if (!l.context) return;
  ALCcontext* c = l.context;
  for (int32_t i = 0; i < count; ++i) {
    ALsource* s;
    if (!c->freeSources.empty()) {
      // A reused source keeps its id; a new id is drawn only when the free list is empty.
      s = c->freeSources.back();
      c->freeSources.pop_back();
    } else {
      s = new ALsource;
      s->linked.max_load_factor(1.0f);
      s->id = c->nextSourceId++;
    }
    c->sources.push_back(s);
    c->sourceById[s->id] = s;
    ids[i] = s->id;
  }
}

void qzalDeleteSources(int32_t count, const uint32_t* ids) {
  Locked l;
  if (!l.context) return;
  ALCcontext* c = l.context;
  // One pass over the sources, whatever the count: each is kept or deleted in place.
  std::unordered_set<uint32_t> doomed(ids, ids + std::max(count, 0));
  // `kept` never runs ahead of the reading position, so no unread entry is overwritten. Deleting 2
  // from 1, 2, 3, 4 moves 3 and 4 forward, and the final erase cuts the one leftover slot.
  auto kept = c->sources.begin();
  for (ALsource* s : c->sources) {
    if (!doomed.count(s->id)) {
      *kept++ = s;
      continue;
    }
    // A deleted source is no longer mixed nor linked with others.
    c->active.erase(s);
    Unlink(s);
    for (ALsource* m : s->linked) m->linkedLeader = nullptr;
    s->linked.clear();
    c->sourceById.erase(s->id);
    // The object is not freed but waits here for qzalGenSources; without its `sourceById` entry
    // the id finds nothing meanwhile.
    c->freeSources.push_back(s);
  }
  c->sources.erase(kept, c->sources.end());
}

// Declares `l` and `s` in the calling function, so the lock lasts to that function's end. An
// unknown id returns without an error, and the bare `return` limits the macro to void functions.
#define FOR_SOURCE(id)                         \
  Locked l;                                    \
  if (!l.context) return;                      \
  ALsource* s = alcFindSource(l.context, id);  \
  if (!s) return

// A source that plays needs the device running: a pending one opens first, outside the lock
// (its output's thread mixes under it).
void qzalSourcePlay(uint32_t id) {
  qzalcRequireDevice(g_Current.load());
  FOR_SOURCE(id);
  Play(l.context, s);
}
void qzalSourcePlayv(int32_t count, const uint32_t* ids) {
  qzalcRequireDevice(g_Current.load());
  // Held across the loop so that the mixing thread cannot run a period between two starts; the
  // calls inside lock again.
  Locked l;
  for (int32_t i = 0; i < count; ++i) qzalSourcePlay(ids[i]);
}
void qzalSourcePause(uint32_t id) {
  FOR_SOURCE(id);
  Pause(l.context, s);
}
void qzalSourcePausev(int32_t count, const uint32_t* ids) {
  Locked l;
  for (int32_t i = 0; i < count; ++i) qzalSourcePause(ids[i]);
}
void qzalSourceStop(uint32_t id) {
  FOR_SOURCE(id);
  Stop(l.context, s);
}
void qzalSourceStopv(int32_t count, const uint32_t* ids) {
  Locked l;
  for (int32_t i = 0; i < count; ++i) qzalSourceStop(ids[i]);
}
void qzalSourceFadeStop(uint32_t id, int32_t* stopped) {
  FOR_SOURCE(id);
  FadeStop(l.context, s, stopped);
}
void qzalSourceFadeStopv(int32_t count, const uint32_t* ids, int32_t* stopped) {
  Locked l;
  // `stopped` may be null; otherwise it needs one entry per source.
  for (int32_t i = 0; i < count; ++i) qzalSourceFadeStop(ids[i], stopped ? stopped + i : nullptr);
}
void qzalSourceSetListenerMask(uint32_t id, uint32_t mask) {
  FOR_SOURCE(id);
  // A fresh start overwrites this with the context's mask, so set it after qzalSourcePlay.
  s->listenerMask = mask;
}

void qzalSourceQueueBuffers(uint32_t id, int32_t count, const uint32_t* buffers) {
  FOR_SOURCE(id);
  for (int32_t i = 0; i < count; ++i) {
    ALbuffer* b = alcFindBuffer(l.context, buffers[i]);
    // A buffer has a single pair of queue links and so can sit in one queue only. A lone queued
    // buffer has both links null, hence the extra comparison with the head. Unsuitable buffers are
    // skipped without an error.
    if (!b || b == s->buffer || b->queuePrev || b->queueNext || s->queueHead == b) continue;
    b->queuePrev = s->queueTail;
    if (s->queueTail) s->queueTail->queueNext = b;
    else s->queueHead = b;
    s->queueTail = b;
    ++s->buffersQueued;
  }
  if (!s->buffer) s->buffer = s->queueHead;
}

void qzalSourceSeekStream(uint32_t id) {
  // The source waits for the mixer to take it up again.
  qzalcRequireDevice(g_Current.load());
  Locked l;
  if (!l.context) return;
  ALsource* s = alcFindSource(l.context, id);
  if (!s) return Fail(AL_INVALID_NAME);
  // Blocks filled before the seek are dropped first, then the buffers already queued are given
  // back, so playback resumes with newly filled data.
  if (s->bufferQueue) s->bufferQueue->FlushFilled();
  s->buffersProcessed = s->buffersQueued;
  alSourceUnqueueProcessed(l.context, s);
  s->samplePosition = s->fraction = 0;
  // A source already pending keeps its target; storing AL_PENDING as the target would leave it
  // waiting for good.
  if (s->state != AL_PENDING) {
    l.context->active.erase(s);
    s->pendingState = s->state;
    s->state = AL_PENDING;
  }
}

void qzalSourcei(uint32_t id, uint32_t code, int32_t value) {
  FOR_SOURCE(id);
  ALCcontext* c = l.context;
  auto flag = [&](uint8_t* field) {
    if (value != 0 && value != 1) return Fail(AL_INVALID_VALUE);
    *field = uint8_t(value);
  };
  switch (code) {
    case AL_SOURCE_RELATIVE: return flag(&s->relative);
    case AL_LOOPING: return flag(&s->looping);
    case AL_REPORT_UNQUEUED: return flag(&s->reportUnqueued);
    case AL_BUFFER: {
      // The buffer can be changed only while the source is at rest. An unknown id, 0 included,
      // detaches the buffer without an error.
      if (s->state != AL_INITIAL && s->state != AL_STOPPED) return Fail(AL_INVALID_VALUE);
      ALbuffer* b = alcFindBuffer(c, uint32_t(value));
      s->buffer = b;
      s->samplePosition = s->fraction = 0;
      if (!b) s->buffersProcessed = 0;
      return;
    }
    case AL_SOURCE_TYPE:
      if (value != int32_t(AL_STATIC) && value != int32_t(AL_STREAMING) && value != int32_t(AL_UNDETERMINED))
        return Fail(AL_INVALID_VALUE);
      s->sourceType = uint32_t(value);
      return;
    case AL_LINKED_SOURCE: {
      ALsource* leader = alcFindSource(c, uint32_t(value));
      if (!leader) return Fail(AL_INVALID_VALUE);
      // The old link goes first, so a source has at most one leader. Naming the source itself as
      // leader just unlinks it.
      Unlink(s);
      if (leader != s) {
        s->linkedLeader = leader;
        leader->linked.insert(s);
      }
      return;
    }
    case AL_DISTANCE_MODEL: s->distanceModel = uint32_t(value); return;
    case AL_PLAIN_MIX:
      // This can only be switched on; 0 is accepted and changes nothing.
      if (value != 0) s->plainMix = 1;
      return;
    default: return Fail(AL_INVALID_ENUM);
  }
}

void qzalSourcef(uint32_t id, uint32_t code, float value) {
  FOR_SOURCE(id);
  auto range = [&](float* field, float lo, float hi) {
    if (!(value >= lo && value <= hi)) return Fail(AL_INVALID_VALUE);
    *field = value;
  };
  switch (code) {
    case AL_CONE_INNER_ANGLE: return range(&s->coneInnerAngle, 0, 360);
    case AL_CONE_OUTER_ANGLE: return range(&s->coneOuterAngle, 0, 360);
    case AL_PITCH: return range(&s->pitch, 0, FLT_MAX);
    case AL_GAIN:
      if (!(value >= 0)) return Fail(AL_INVALID_VALUE);
      // Sets the target, not the gain in effect that qzalGetSourcef reports. During a fade-out the
      // value is dropped, so the target stays at zero.
      if (s->state != AL_STOPPING) s->targetGain = value;
      return;
    case AL_MIN_GAIN: return range(&s->minGain, 0, 1);
    case AL_MAX_GAIN: return range(&s->maxGain, 0, 1);
    case AL_REFERENCE_DISTANCE: return range(&s->referenceDistance, 0, FLT_MAX);
    case AL_ROLLOFF_FACTOR: return range(&s->rolloffFactor, 0, FLT_MAX);
    case AL_MAX_DISTANCE: return range(&s->maxDistance, 0, FLT_MAX);
    case AL_CONE_OUTER_GAIN: return range(&s->coneOuterGain, 0, 1);
    case AL_SEC_OFFSET:
    case AL_SAMPLE_OFFSET: {
      if (!(value >= 0)) return Fail(AL_INVALID_VALUE);
      if (ALbuffer* b = s->buffer) {
        const double frames = code == AL_SEC_OFFSET ? double(b->frequency) * value : double(value);
        // Clamped to the buffer's length: 0.5 seconds at 48000 Hz is frame 24000, but 20000 in a
        // buffer of 20000 frames. Without a buffer the offset is ignored.
        s->samplePosition = uint32_t(std::min<double>(b->length, frames));
        s->fraction = 0;
      }
      return;
    }
    case AL_BYTE_OFFSET: return;
    case AL_DOPPLER_FACTOR: return range(&s->dopplerFactor, 0, 1);
    default: return Fail(AL_INVALID_ENUM);
  }
}

void qzalSource3f(uint32_t id, uint32_t code, float x, float y, float z) {
  FOR_SOURCE(id);
  float* v = code == AL_POSITION ? s->position : code == AL_DIRECTION ? s->direction : code == AL_VELOCITY ? s->velocity : nullptr;
  if (!v) return Fail(AL_INVALID_ENUM);
  v[0] = x, v[1] = y, v[2] = z;
}

// Loop points live in the buffer, so they apply to each source that uses it. Each is clamped
// against the other's present value: to move a loop from 0-100 to 200-300, set the end first.
void qzalSourced(uint32_t id, uint32_t code, double seconds) {
  FOR_SOURCE(id);
  if (code != AL_LOOP_START && code != AL_LOOP_END) return Fail(AL_INVALID_ENUM);
  ALbuffer* b = s->buffer;
  if (!b) return;
  const double frames = double(b->frequency) * seconds;
  if (code == AL_LOOP_START) {
    const uint32_t end = b->loopEnd ? b->loopEnd : b->length;
    // The start stays at least one frame before the end: with an end of 100, a start of 150
    // becomes 99.
    const uint32_t last = end < 2 ? 0 : end - 1;
    b->loopStart = uint32_t(std::max(0.0, std::min<double>(last, frames)));
  } else {
    // Zero seconds stands for the end of the buffer.
    const double wanted = frames == 0 ? double(b->length) : frames;
    // Keeps the end past the start: with a start of 10, an end of 5 becomes 11.
    const uint32_t low = std::min(b->length, b->loopStart + 1);
    b->loopEnd = uint32_t(std::min<double>(b->length, std::max<double>(low, wanted)));
  }
}

// Both pointers are stored as given and dropped again by alSourceReset, so they must be set anew
// after a stop. The queue pointer is cast unchecked and must really be a BufferQueue.
void qzalSourcep(uint32_t id, uint32_t code, void* pointer) {
  Locked l;
  if (!l.context) return;
  ALsource* s = alcFindSource(l.context, id);
  if (!s) return Fail(AL_INVALID_NAME);
  if (code == AL_SOURCE_BUS) s->bus = pointer;
  else if (code == AL_SOURCE_BUFFER_QUEUE) s->bufferQueue = static_cast<BufferQueue*>(pointer);
  else Fail(AL_INVALID_ENUM);
}

void qzalGetSourcei(uint32_t id, uint32_t code, int32_t* out) {
  Locked l;
  if (!l.context) return;
  if (!out) return Fail(AL_INVALID_VALUE);
  ALsource* s = alcFindSource(l.context, id);
  if (!s) return Fail(AL_INVALID_NAME);
  switch (code) {
    case AL_SOURCE_RELATIVE: *out = s->relative; return;
    case AL_LOOPING: *out = s->looping; return;
    // Tells only whether a buffer is attached, not which one.
    case AL_BUFFER: *out = s->buffer ? 1 : 0; return;
    case AL_SOURCE_STATE: *out = int32_t(s->state); return;
    case AL_BUFFERS_QUEUED: *out = int32_t(s->buffersQueued); return;
    case AL_BUFFERS_PROCESSED: *out = int32_t(s->buffersProcessed); return;
    case AL_PENDING_STATE: *out = int32_t(s->pendingState); return;
    case AL_REFERENCE_DISTANCE: *out = Whole(s->referenceDistance); return;
    // Fractions are cut off, so a factor of 0.5 reads as 0 here; qzalGetSourcef gives the full
    // value.
    case AL_ROLLOFF_FACTOR: *out = Whole(s->rolloffFactor); return;
    case AL_MAX_DISTANCE: *out = Whole(s->maxDistance); return;
    case AL_CONE_INNER_ANGLE: *out = Whole(s->coneInnerAngle); return;
    case AL_CONE_OUTER_ANGLE: *out = Whole(s->coneOuterAngle); return;
    case AL_SEC_OFFSET: *out = Whole(float(OffsetSeconds(s))); return;
    // A pending source reads 0 here, whereas AL_SEC_OFFSET still reports its kept position.
    case AL_SAMPLE_OFFSET:
      *out = (s->state == AL_PLAYING || s->state == AL_PAUSED) ? int32_t(s->samplePosition) : 0;
      return;
    case AL_BYTE_OFFSET: *out = 0; return;
    case AL_SOURCE_TYPE: *out = int32_t(s->sourceType); return;
    case AL_DOPPLER_FACTOR: *out = Whole(s->dopplerFactor); return;
    case AL_DISTANCE_MODEL: *out = int32_t(s->distanceModel); return;
    default: return Fail(AL_INVALID_ENUM);
  }
}

void qzalGetSourcef(uint32_t id, uint32_t code, float* out) {
  Locked l;
  if (!l.context) return;
  if (!out) return Fail(AL_INVALID_VALUE);
  ALsource* s = alcFindSource(l.context, id);
  if (!s) return Fail(AL_INVALID_NAME);
  switch (code) {
    case AL_CONE_INNER_ANGLE: *out = s->coneInnerAngle; return;
    case AL_CONE_OUTER_ANGLE: *out = s->coneOuterAngle; return;
    case AL_PITCH: *out = s->pitch; return;
    case AL_GAIN: *out = s->gain; return;
    case AL_MIN_GAIN: *out = s->minGain; return;
    case AL_MAX_GAIN: *out = s->maxGain; return;
    case AL_REFERENCE_DISTANCE: *out = s->referenceDistance; return;
    case AL_ROLLOFF_FACTOR: *out = s->rolloffFactor; return;
    case AL_MAX_DISTANCE: *out = s->maxDistance; return;
    case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; return;
    case AL_DOPPLER_FACTOR: *out = s->dopplerFactor; return;
    case AL_SEC_OFFSET: *out = float(OffsetSeconds(s)); return;
    case AL_SAMPLE_OFFSET:
      *out = (s->state == AL_PLAYING || s->state == AL_PAUSED) ? float(s->samplePosition) : 0.0f;
      return;
    default: return Fail(AL_INVALID_ENUM);
  }
}
