// Tag built-ins: find assets by tag and read, add, remove and test an asset's tags.
#include <iterator>
#include <vector>

#include "assets/AssetLookup.h"
#include "assets/Function_Resource.h"
#include "builtins/BuiltinResult.h"
#include "foundation/values/ArrayRef.h"
#include "instance/AssetTags.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// A reference's type is this base combined with the asset kind, so a sprite, kind 1, has type
// 0x01000001. ReadAsset subtracts the base and F_TagGetAssetIds adds it back; the two must agree.
constexpr uint32_t kAssetRefBase = 0x01000000u;

// The position in the table is the kind number, so entries cannot be reordered: 0 is object and 13
// is tile set. Kinds outside the table, such as -1, give "unknown". The names appear only in error
// messages.
const char* KindName(int32_t kind) {
  static const char* const kNames[] = {"object", "sprite",          "sound",           "room",    "path",
                                       "script", "font",            "timeline",        "shader",  "sequence",
                                       "animation curve", "particle system", "unknown", "tile set"};
  return kind >= 0 && kind < int32_t(std::size(kNames)) ? kNames[kind] : "unknown";
}

// Stores an empty array in the result, claiming ownership before it is handed over. The functions
// returning lists call this before checking their arguments, so a script gets an array even when
// they return early.
ArrayRef* NewArray(RValue& result) {
  RValue_SetUndefined(&result);
  ArrayRef* a = ArrayRef_New();
  ArrayRef_ClaimOwner(a);
  result = {{.pArray = a}, 0, VALUE_ARRAY};
  return a;
}

RValue* Append(ArrayRef* a) {
  // The old length is the index of the new cell: an array of 3 is resized to 4 and cell 3 is
  // returned for the caller to fill.
  const int32_t n = ArrayRef_Length(a);
  ScriptArray_Resize(a, n + 1);
  return ArrayRef_Item(a, n);
}

// The tag argument: one string, or the string elements of an array (others are skipped). False
// (logged) for any other value or an array without items.
bool TagArgs_ToStrings(RValue* args, int32_t index, const char* name, std::vector<const char*>& tags) {
  const RValue& v = args[index];
  switch (RValue_Kind(&v)) {
    // Only the text pointers are collected, so the argument values must stay alive and unchanged
    // for as long as tags is in use.
    case VALUE_STRING: tags.push_back(RValue_GetString(&v)); return true;
    case VALUE_ARRAY: {
      // The log counts parameters from 1, so index 0 is reported as parameter 1.
      if (!v.pArray) {
        KV_LOG("%s: array parameter %d invalid\n", name, index + 1);
        return false;
      }
      ArrayRef* a = v.pArray;
      for (int32_t i = 0; i < ArrayRef_Length(a); ++i) {
        const RValue* item = ArrayRef_Item(a, i);
        if (RValue_Kind(item) == VALUE_STRING) tags.push_back(RValue_GetString(item));
      }
      // An allocated array that is empty or holds no strings still succeeds and leaves tags empty.
      // Just the null array above is refused.
      return true;
    }
    default:
      KV_LOG("%s: parameter %d should be string or array of strings\n", name, index + 1);
      return false;
  }
}

struct AssetArg {
  int32_t index;
  int32_t kind;
};

// The asset named by the first argument; the kind argument, when given, is the last one (argc ==
// the larger accepted count). False after a script error.
bool ReadAsset(RValue* args, int argc, int32_t fewest, const char* name, AssetArg* asset) {
  // Two counts are accepted. With fewest 2, as for asset_add_tags, 2 arguments mean no kind and 3
  // put the kind in args[2].
  if (argc != fewest && argc != fewest + 1) {
    RaiseError("%s() - wrong number of arguments", name);
    return false;
  }
  const bool hasKind = argc == fewest + 1;
  const int32_t givenKind = hasKind ? QZGI32(args, argc - 1) : -1;
  const RValue& v = args[0];
  const uint32_t k = RValue_Kind(&v);
  if (k != VALUE_STRING && k != VALUE_REF) {
    // A bare number does not say what sort of asset it means, since index 5 can be both a sprite
    // and a sound. Names and references can be resolved without the extra argument.
    if (!hasKind) {
      RaiseError("%s() - asset type argument is required for numeric asset indexes", name);
      return false;
    }
    *asset = {QZGI32(args, 0), givenKind};
    return true;
  }
  if (k == VALUE_STRING) {
    // kind goes into the lookup holding the given kind, or -1, and is read back as the kind of the
    // asset found. An unknown name yields index -1 and still returns true, so callers go on with
    // an index that matches no asset.
    int32_t kind = givenKind;
    const int32_t index = Asset_FindByName(RValue_GetString(&v), &kind);
    *asset = {index, index >= 0 ? kind : givenKind};
  } else {
    // The subtraction is unsigned, so a type below the base would wrap to a huge number; both
    // tests are applied before the kind is used. A reference that is not to an asset gets index -1
    // without an error.
    const uint32_t type = ReferenceHandle_Type(v.v64);
    const uint32_t kind = type - kAssetRefBase;
    *asset = type >= kAssetRefBase && kind <= 13 ? AssetArg{ReferenceHandle_Index(v.v64), int32_t(kind)}
                                                  : AssetArg{-1, givenKind};
  }
  // Compares only when an asset was found and a kind was given. The name of a sprite, kind 1,
  // passed with kind 0 raises the error. Numeric indexes returned earlier, as they have no kind of
  // their own to contradict.
  if (hasKind && asset->index >= 0 && asset->kind != givenKind) {
    const char* assetName = Asset_GetName(asset->index, asset->kind);
    RaiseError("%s() - asset '%s' is a %s, but optional asset type argument specified a %s", name,
               assetName ? assetName : "", KindName(asset->kind), KindName(givenKind));
    return false;
  }
  return true;
}

void F_TagGetAssetIds(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  ArrayRef* a = NewArray(result);
  if (argc != 2) return RaiseError("tag_get_asset_ids() - wrong number of arguments");
  std::vector<const char*> tags;
  if (!TagArgs_ToStrings(args, 0, "tag_get_asset_ids", tags)) return;
  const int32_t kind = QZGI32(args, 1);
  // With kind -1 every kind matches; each reference then carries its own asset's kind, so the
  // result stays usable as asset references.
  for (int32_t id : TagManager::GetAssetIds(tags.data(), int32_t(tags.size()), kind)) {
    // Kinds are small numbers that do not overlap the base's bits, so the OR works as an addition:
    // kind 8 gives 0x01000008, which ReadAsset can take apart again.
    const uint32_t type = kAssetRefBase | uint32_t(AssetTag_Kind(id));
    *Append(a) = {{.v64 = MakeReferenceHandle(type, AssetTag_Index(id))}, 0, VALUE_REF};
  }
}

void F_TagGetAssets(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  ArrayRef* a = NewArray(result);
  if (argc != 1) return RaiseError("tag_get_assets() - wrong number of arguments");
  std::vector<const char*> tags;
  // Tags of an unusable type are logged and leave the empty array as the result, while a wrong
  // argument count raises a script error.
  if (!TagArgs_ToStrings(args, 0, "tag_get_assets", tags)) return;
  for (const char* name : TagManager::GetAssetNames(tags.data(), int32_t(tags.size()))) {
    RValue* item = Append(a);
    RValue_SetString(item, name);
  }
}

void F_AssetGetTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  ArrayRef* a = NewArray(result);
  AssetArg asset;
  if (!ReadAsset(args, argc, 1, "asset_get_tags", &asset)) return;
  const AssetTagList* list = TagManager::GetAssetTags(asset.index, asset.kind);
  // An asset without a tag list returns the empty array made at the start.
  if (!list) return;
  // The list is copied first: the strings are made after, and nothing may change it meanwhile.
  const std::vector<const char*> tags(list->tags, list->tags + list->count);
  for (const char* tag : tags) RValue_SetString(Append(a), tag);
}

// asset_add_tags, asset_remove_tags, asset_has_tags and asset_has_any_tag: (asset, tags, [kind]).
template <int32_t (*Op)(const AssetArg&, std::vector<const char*>&)>
void AssetTagsCall(RValue& result, int argc, RValue* args, const char* name) {
  // The 0 stored here stays when the asset or the tags are refused, so a script cannot tell that
  // apart from an operation that itself returned 0.
  builtins::Real(result, 0);
  AssetArg asset;
  if (!ReadAsset(args, argc, 2, name, &asset)) return;
  std::vector<const char*> tags;
  if (!TagArgs_ToStrings(args, 1, name, tags)) return;
  builtins::Real(result, Op(asset, tags));
}

int32_t Add(const AssetArg& a, std::vector<const char*>& t) {
  return TagManager::AddAssetTags(a.index, a.kind, t.data(), int32_t(t.size()));
}
int32_t Remove(const AssetArg& a, std::vector<const char*>& t) {
  return TagManager::RemoveAssetTags(a.index, a.kind, t.data(), int32_t(t.size()));
}
int32_t HasAll(const AssetArg& a, std::vector<const char*>& t) {
  // The final 1 asks for all the tags to be present; HasAny passes 0 and is satisfied by one of
  // them.
  return TagManager::AssetHasTags(a.index, a.kind, t.data(), int32_t(t.size()), 1);
}
int32_t HasAny(const AssetArg& a, std::vector<const char*>& t) {
  return TagManager::AssetHasTags(a.index, a.kind, t.data(), int32_t(t.size()), 0);
}

// The four wrappers pair an operation with the name shown in its messages, which should match the
// one registered below.
void F_AssetAddTags(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  AssetTagsCall<Add>(r, argc, args, "asset_add_tags");
}
void F_AssetRemoveTags(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  AssetTagsCall<Remove>(r, argc, args, "asset_remove_tags");
}
void F_AssetHasTags(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  AssetTagsCall<HasAll>(r, argc, args, "asset_has_tags");
}
void F_AssetHasAnyTag(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  AssetTagsCall<HasAny>(r, argc, args, "asset_has_any_tag");
}

void F_AssetClearTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  builtins::Real(result, 0);
  AssetArg asset;
  if (!ReadAsset(args, argc, 1, "asset_clear_tags", &asset)) return;
  // The asset is read with fewest 1, so the kind, if given, is the second argument and no tags are
  // expected.
  builtins::Real(result, TagManager::ClearAssetTags(asset.index, asset.kind));
}

}  // namespace

// The declared counts are the smaller ones. The asset functions also accept one more argument, the
// kind, and ReadAsset checks the real count; the two tag_get functions check theirs exactly.
void RegisterResource_Tags() {
  Function_Add("tag_get_asset_ids", F_TagGetAssetIds, 2, true);
  Function_Add("tag_get_assets", F_TagGetAssets, 1, true);
  Function_Add("asset_get_tags", F_AssetGetTags, 1, true);
  Function_Add("asset_add_tags", F_AssetAddTags, 2, true);
  Function_Add("asset_remove_tags", F_AssetRemoveTags, 2, true);
  Function_Add("asset_has_tags", F_AssetHasTags, 2, true);
  Function_Add("asset_has_any_tag", F_AssetHasAnyTag, 2, true);
  Function_Add("asset_clear_tags", F_AssetClearTags, 1, true);
}
