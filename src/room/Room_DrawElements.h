// The drawers of the element kinds that live beside the room drawing: tiles and tilemaps,
// sequences and text. The room's layer walk calls them with the view bounds it culls against.
#pragma once
#include <cstdint>

#include "graphics/Matrices.h"

class CLayer;
class CLayerOldTilemapElement;
class CLayerTileElement;
class CLayerTilemapElement;
class CLayerSequenceElement;
class CLayerTextElement;
class Sequence;
class SequenceEvalNode;
class SequenceInstance;
class SequenceKeyframeStore;

// Element kind 3: every visible legacy tile of the element's groups.
void Room_DrawLegacyTileGroups(const ViewBounds& bounds, CLayer* layer, CLayerOldTilemapElement* element);
// Element kind 7: one legacy tile.
void Room_DrawLegacyTile(const ViewBounds& bounds, CLayer* layer, CLayerTileElement* element);
// Element kind 5 (layer may be null for draw_tilemap); the number of vertices written.
int32_t Tilemap_Draw(const ViewBounds& bounds, CLayer* layer, CLayerTilemapElement* element, float x, float y,
                     float depth);
// Element kind 8: brings the element's sequence instance up to date for drawing, then draws its
// sequence at the instance's head under the element's transform.
void Room_DrawSequenceElement(const ViewBounds& bounds, CLayer* layer, CLayerSequenceElement* element);
// The tracks of `sequence` drawn from their evaluation nodes `nodes` (the instance's, or a
// nested level's) at `head`; unless `ignoreOrigin`, moved by minus the sequence's origin. The
// caller has pushed the sequence on the track path.
void Seq_DrawSequence(CLayer* layer, CLayerSequenceElement* element, SequenceInstance* instance,
                      SequenceEvalNode* nodes, const Sequence* sequence, bool ignoreOrigin, float head,
                      float lastHead);
// The keyframe of `store` that holds head h in a sequence of `length` frames, or -1: a keyframe
// holds [start, end), end being start + length or, when it stretches, the next keyframe's start
// (no end for the last one); a head exactly at `length` is also held by a last keyframe ending
// there. Binary search on the starts.
int32_t Seq_FindKeyframe(const SequenceKeyframeStore* store, float head, float length);
// Nested clip masks being drawn (0 outside any).
int32_t Seq_ClipMaskDepth();
// Element kind 9.
void Room_DrawTextElement(const ViewBounds& bounds, CLayer* layer, CLayerTextElement* element);
