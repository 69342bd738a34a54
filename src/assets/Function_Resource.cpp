// Sprite queries: each reads its sprite argument against the sprite table and answers from the
// sprite, or with its value for no sprite.
#include "assets/Function_Resource.h"

#include "assets/Sprite.h"
#include "builtins/BuiltinResult.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"

namespace {

// The sprite argument: lenient ones give an out-of-table index back without an error.
const CSprite* SpriteArg(RValue* args, bool lenient, bool anyKind = false) {
  return Sprite_Get(QZGRefChecked(args, 0, REFID_SPRITE, Sprite_Count(), Sprite_Slots(), lenient, anyKind));
}

template <int32_t CSprite::*Field, bool Lenient>
void F_SpriteField(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const CSprite* s = SpriteArg(args, Lenient);
  builtins::Real(result, s ? s->*Field : -1);
}

void F_SpriteExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  builtins::Real(result, SpriteArg(args, true, true) ? 1 : 0);
}

void F_SpriteGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const CSprite* s = SpriteArg(args, true);
  RValue_SetString(&result, s ? Sprite_GetName(s->index) : "<undefined>");
}

}  // namespace

void RegisterFunctions_Resource() {
  Function_Add("sprite_exists", F_SpriteExists, 1);
  Function_Add("sprite_get_name", F_SpriteGetName, 1);
  Function_Add("sprite_get_number", F_SpriteField<&CSprite::num_subimages, true>, 1);
  Function_Add("sprite_get_width", F_SpriteField<&CSprite::width, true>, 1);
  Function_Add("sprite_get_height", F_SpriteField<&CSprite::height, false>, 1);
  Function_Add("sprite_get_xoffset", F_SpriteField<&CSprite::xoffset, false>, 1);
  Function_Add("sprite_get_yoffset", F_SpriteField<&CSprite::yoffset, false>, 1);
  RegisterResource_Fonts();
}

void Function_Resource_Install() { g_RegisterFunctions[REG_RESOURCE] = RegisterFunctions_Resource; }
