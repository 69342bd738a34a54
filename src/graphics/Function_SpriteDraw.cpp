// Sprite drawing built-ins: each reads its arguments, resolves the sprite, refuses the kinds its
// drawing routine cannot handle, fills the short forms' defaults and draws one frame now.
#include "assets/Sprite.h"
#include "graphics/Draw.h"
#include "graphics/Function_Graphics.h"
#include "instance/Instance.h"
#include "room/Room.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// Turns the argument array of each sprite drawing call into one call on a CSprite method. Small
// helpers settle the frame, look the sprite up and turn away or report unsuitable kinds, and the
// handlers differ mainly in which helpers they use. Short forms pass kWhite and the current draw
// alpha where the _ext forms read a colour and an alpha from their arguments.
// g_pCurrentDrawInstance is shared state that draw_self and draw_sprite_ext set just around their
// Draw call.
constexpr uint32_t kWhite = 0xFFFFFF;

float Alpha() { return float(GR_GetDrawAlpha()); }

// Argument 1, the image index: a negative one from an instance means its own frame.
float FrameArg(CInstance* self, RValue* args) {
  float frame = QZGF(args, 1);
  // With image index -1, an instance whose m_ImageIndex is 2.5 draws frame 2.5. When self is not
  // an instance, the negative value goes on to the sprite unchanged.
  if (frame < 0)
    if (CInstance* i = AsInstance(self)) frame = i->m_ImageIndex;
  return frame;
}

// The sprite of argument 0; the reader raises for a reference outside the table.
int32_t SpriteIndexArg(RValue* args) {
  return QZGRefChecked(args, 0, REFID_SPRITE, Sprite_Count(), Sprite_Slots());
}

// The sprite, or null after "Unable to render sprite %d\n".
CSprite* RenderableSprite(RValue* args) {
  const int32_t index = SpriteIndexArg(args);
  CSprite* s = Sprite_Get(index);
  if (!s) RaiseError("Unable to render sprite %d\n", index);
  return s;
}

bool IsVector(const CSprite* s) { return s->type == SPRITE_SWF || s->type == SPRITE_SVG; }

// Vector and skeleton sprites refused with the built-in's own message.
bool Refused(const CSprite* s, const char* builtin) {
  if (IsVector(s)) {
    RaiseError("%s: not supported for vector sprites", builtin);
    return true;
  }
  if (s->type == SPRITE_SKELETON) {
    RaiseError("%s: not supported for skeleton based sprites", builtin);
    return true;
  }
  return false;
}

// The part draws: after the reader reported a bad reference (inside a try block) the missing
// sprite is left alone and nothing more is reported.
CSprite* PartSprite(RValue* args) { return Sprite_Get(SpriteIndexArg(args)); }

// Skeleton sprites are reported and, when the report returns, drawn anyway.
void ReportSkeleton(const CSprite* s, const char* builtin) {
  // Vector sprites pass through here without a report, unlike in Refused.
  if (s->type == SPRITE_SKELETON) RaiseError("%s: not supported for skeleton based sprites", builtin);
}

void F_DrawSelf(RValue&, CInstance* self, CInstance*, int, RValue*) {
  CInstance* inst = AsInstance(self);
  if (!inst) return;
  CSprite* s = Sprite_Get(inst->m_SpriteIndex);
  if (!s) return;
  // m_FrameWrap is added for one draw only and then cleared: with an index of 0.5 and a wrap of 4,
  // the first draw_self uses 4.5 and a second one 0.5.
  const float frame = inst->m_ImageIndex + inst->m_FrameWrap;
  inst->m_FrameWrap = 0;
  // Set only while Draw runs; afterwards no instance is current.
  g_pCurrentDrawInstance = inst;
  s->Draw(inst->m_ImageBlend, frame, inst->m_X, inst->m_Y, inst->m_ImageXScale, inst->m_ImageYScale,
          inst->m_ImageAngle, inst->m_ImageAlpha);
  g_pCurrentDrawInstance = nullptr;
}

void F_DrawSprite(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  const float frame = FrameArg(self, args);
  CSprite* s = RenderableSprite(args);
  if (!s) return;
  s->DrawSimple(frame, QZGF(args, 2), QZGF(args, 3));
}

void F_DrawSpriteExt(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  const float frame = FrameArg(self, args);
  // The index is kept, rather than calling RenderableSprite, because the instance test below
  // compares against it.
  const int32_t index = SpriteIndexArg(args);
  CSprite* s = Sprite_Get(index);
  if (!s) {
    RaiseError("Unable to render sprite %d\n", index);
    return;
  }
  CInstance* previous = g_pCurrentDrawInstance;
  CInstance* inst = AsInstance(self);
  // The instance counts as current only when it draws its own sprite: one whose sprite is 7 that
  // draws sprite 9 leaves this null for the call.
  g_pCurrentDrawInstance = inst && inst->m_SpriteIndex == index ? inst : nullptr;
  s->Draw(uint32_t(QZGI32(args, 7)), frame, QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), QZGF(args, 5),
          QZGF(args, 6), QZGF(args, 8));
  // Puts back what was there before, so a draw made while another instance is current does not
  // disturb it.
  g_pCurrentDrawInstance = previous;
}

void F_DrawSpritePos(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  const float frame = FrameArg(self, args);
  CSprite* s = Sprite_Get(SpriteIndexArg(args));
  if (!s) {
    RaiseError("Trying to draw non-existing sprite.");
    return;
  }
  // Must follow the null test, since Refused reads the sprite's type.
  if (Refused(s, "draw_sprite_pos")) return;
  s->DrawPos(0xFFFFFFFFu, frame, QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), QZGF(args, 5), QZGF(args, 6),
             QZGF(args, 7), QZGF(args, 8), QZGF(args, 9), QZGF(args, 10));
}

void F_DrawSpritePart(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  const float frame = FrameArg(self, args);
  CSprite* s = PartSprite(args);
  // A missing sprite ends the call silently here; the null test comes first because Refused
  // dereferences the sprite.
  if (!s || Refused(s, "draw_sprite_part")) return;
  // The two ones stand where draw_sprite_part_ext passes its arguments 8 and 9, so the part is
  // drawn unscaled.
  s->DrawPart(kWhite, frame, QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), QZGF(args, 5), QZGF(args, 6),
              QZGF(args, 7), 1, 1, Alpha());
}

void F_DrawSpritePartExt(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  const float frame = FrameArg(self, args);
  CSprite* s = PartSprite(args);
  if (!s || Refused(s, "draw_sprite_part_ext")) return;
  // The colour leads the DrawPart call although it is script argument 10; argument 11 takes the
  // place of the current draw alpha.
  s->DrawPart(uint32_t(QZGI32(args, 10)), frame, QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), QZGF(args, 5),
              QZGF(args, 6), QZGF(args, 7), QZGF(args, 8), QZGF(args, 9), QZGF(args, 11));
}

void F_DrawSpriteGeneral(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  const float frame = FrameArg(self, args);
  CSprite* s = PartSprite(args);
  if (!s || Refused(s, "draw_sprite_general")) return;
  // Arguments 11 to 14 are four separate colours and move to the front; the rest keep their script
  // order, with 15 last.
  s->DrawGeneral(uint32_t(QZGI32(args, 11)), uint32_t(QZGI32(args, 12)), uint32_t(QZGI32(args, 13)),
                 uint32_t(QZGI32(args, 14)), frame, QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), QZGF(args, 5),
                 QZGF(args, 6), QZGF(args, 7), QZGF(args, 8), QZGF(args, 9), QZGF(args, 10), QZGF(args, 15));
}

void F_DrawSpriteStretched(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  const float frame = FrameArg(self, args);
  CSprite* s = RenderableSprite(args);
  if (!s) return;
  // Not a guard: when the error returns, the stretched draw below still happens.
  ReportSkeleton(s, "draw_sprite_stretched");
  s->DrawStretched(kWhite, frame, QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), QZGF(args, 5), Alpha());
}

void F_DrawSpriteStretchedExt(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  const float frame = FrameArg(self, args);
  CSprite* s = RenderableSprite(args);
  if (!s) return;
  ReportSkeleton(s, "draw_sprite_stretched_ext");
  s->DrawStretched(uint32_t(QZGI32(args, 6)), frame, QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), QZGF(args, 5),
                   QZGF(args, 7));
}

void DrawTiledOverRoom(CSprite* s, uint32_t colour, float frame, float x, float y, float xs, float ys, float alpha) {
  // The area runs from 0, 0 to the room's width and height. Run_Room is read without a test, so
  // callers must have checked it.
  s->DrawTiled(true, true, colour, frame, x, y, xs, ys, 0, 0, float(Run_Room->width), float(Run_Room->height), alpha);
}

void F_DrawSpriteTiled(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  // Tested before the arguments are read, so with no room even a missing sprite raises nothing.
  if (!Run_Room) return;
  const float frame = FrameArg(self, args);
  CSprite* s = RenderableSprite(args);
  if (!s) return;
  ReportSkeleton(s, "draw_sprite_tiled");
  DrawTiledOverRoom(s, kWhite, frame, QZGF(args, 2), QZGF(args, 3), 1, 1, Alpha());
}

void F_DrawSpriteTiledExt(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  // The same early exit as in draw_sprite_tiled: no room, no draw and no error.
  if (!Run_Room) return;
  const float frame = FrameArg(self, args);
  CSprite* s = RenderableSprite(args);
  if (!s) return;
  ReportSkeleton(s, "draw_sprite_tiled_ext");
  DrawTiledOverRoom(s, uint32_t(QZGI32(args, 6)), frame, QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), QZGF(args, 5),
                    QZGF(args, 7));
}

}  // namespace

// The number given for each name is one more than the highest argument its handler reads, and the
// handlers do not check the count themselves: draw_sprite_general reads 0 to 15 and is added with
// 16. Change both together.
void RegisterGraphics_SpriteDraw() {
  Function_Add("draw_self", F_DrawSelf, 0);
  Function_Add("draw_sprite", F_DrawSprite, 4);
  Function_Add("draw_sprite_ext", F_DrawSpriteExt, 9);
  Function_Add("draw_sprite_pos", F_DrawSpritePos, 11);
  Function_Add("draw_sprite_stretched", F_DrawSpriteStretched, 6);
  Function_Add("draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8);
  Function_Add("draw_sprite_part", F_DrawSpritePart, 8);
  Function_Add("draw_sprite_part_ext", F_DrawSpritePartExt, 12);
  Function_Add("draw_sprite_general", F_DrawSpriteGeneral, 16);
  Function_Add("draw_sprite_tiled", F_DrawSpriteTiled, 4);
  Function_Add("draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8);
}
