// Evaluation nodes: the evaluated state of one track of a playing sequence instance for the
// current frame (transform, colours, audio and image parameters, the values of the track's kind,
// text effects) and its place in the instance's tree of nodes. Track evaluation fills a node each
// frame; scripts read it and may overwrite values for the frame through its properties.
#pragma once
#include <cstdint>

#include "foundation/math/Matrix.h"
#include "sequence/SequenceObject.h"

class Sequence;
class SequenceTrack;

struct TextEffectSettings {
  bool effectsEnabled = false;
  float thickness = 0;
  uint32_t coreColour = 0xFFFFFFFFu;  // red in bits 0-7, green 8-15, blue 16-23
  float coreAlpha = 1;
  bool glowEnabled = false;
  float glowStart = 0, glowEnd = 32;
  uint32_t glowColour = 0xFFFFFFFFu;
  float glowAlpha = 1;
  bool outlineEnabled = false;
  float outlineDist = 1;
  uint32_t outlineColour = 0xFF000000u;
  float outlineAlpha = 1;
  bool dropShadowEnabled = false;
  float shadowSoftness = 0;
  float shadowOffsetX = 0, shadowOffsetY = 0;
  uint32_t shadowColour = 0xFF000000u;
  float shadowAlpha = 1;
};

class SequenceEvalNode final : public SequenceObjectBase {
 public:
  SequenceEvalNode();
  ~SequenceEvalNode() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;

  // matrix = matrix x T(-xorigin, -yorigin) x S(scalex, scaley) x R(rotation) x T(posx, posy).
  static void RebuildTransform(Matrix* matrix, float posx, float posy, float scalex, float scaley, float rotation,
                               float xorigin, float yorigin);
  void MarkParameter(int32_t n) { evaluatedParams |= uint64_t(1) << n; }
  TextEffectSettings& TextEffects() {
    if (!textEffects) textEffects = new TextEffectSettings();
    return *textEffects;
  }
  bool IsTrackOfType(int32_t type) const;

  // The fields the playback walk reads and writes at every node come first, from the track to the
  // child link, so that a node's walk touches the fewest cache lines; the rest follow.
  SequenceTrack* track = nullptr;
  Matrix matrix{};
  // driveFlags: the origins, image speed and image index that a script or a parameter track set
  // on the node, which the shown sprite's own values then leave alone.
  static constexpr uint8_t kDriveXOrigin = 1, kDriveYOrigin = 2, kDriveImageSpeed = 4, kDriveImageIndex = 8;
  uint8_t driveFlags = 0;
  uint64_t onceParams = 0;
  uint64_t evaluatedParams = 0;
  float posx = 0, posy = 0, rotation = 0, scalex = 1, scaley = 1;
  float colormultiply[4] = {1, 1, 1, 1};  // red, green, blue, alpha
  float coloradd[4] = {0, 0, 0, 0};
  float xorigin = 0, yorigin = 0;
  // The head position of the last parameter evaluation: an unmoved head skips the next one.
  float lastEvalHead = -1;
  // The values of the track's kind.
  int32_t spriteIndex = 0;
  SequenceEvalNode* next = nullptr;
  SequenceEvalNode* activeTracks = nullptr;
  float gain = 1, pitch = 1;
  float falloffRef = 100, falloffMax = 10000, falloffFactor = 1;
  float imageindex = 0, imagespeed = 1;
  // Frames the image-speed channel advanced since the current graphic keyframe began; -1 none.
  float speedFrames = -1;
  TextEffectSettings* textEffects = nullptr;  // owned
  // The other values of the track's kind.
  int32_t emitterIndex = 0, soundIndex = 0;
  int32_t particleSystemId = 0;
  int32_t instanceId = 0;
  Sequence* sequence = nullptr;
  int32_t sequenceId = 0;
  float frameSizeX = 0, frameSizeY = 0, characterSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
  SequenceEvalNode* parent = nullptr;
};
