// The controls that are bound to debug references, and their built-ins. Each reads its value
// through its reference every frame it is drawn and writes back only in the frame the user
// changes it; a reference that cannot be read shows the control disabled.
#include <imgui.h>
#include <json-c/json.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assets/Sprite.h"
#include "debug/overlay/DebugRefs.h"
#include "debug/overlay/DebugViews.h"
#include "debug/overlay/ImGui_KV.h"
#include "foundation/ds/DsCompare.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/formats/JSON.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ConvertHooks.h"
#include "foundation/values/GC.h"
#include "foundation/values/RValue.h"
#include "graphics/TextureLookup.h"
#include "io/LoadSave.h"
#include "runner/Run_Async.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/StringBuilder.h"
#include "vm/VMCall.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// Locals start as this so that the RValue_Free at the end of each path has a well-formed value,
// even when the read before it failed.
RValue Undefined() { return RValue{{.v64 = 0}, 0, VALUE_UNDEFINED}; }
RValue Real(double d) { return RValue{{.val = d}, 0, VALUE_REAL}; }

// The builder's text pointer can be null, for which an empty string is returned. The text is
// copied into the std::string before the builder is freed.
std::string TextOf(RValue* v) {
  StringBuilder sb;
  StringBuilder_AppendValue(&sb, v);
  std::string s = sb.text ? sb.text : "";
  StringBuilder_Free(&sb);
  return s;
}

// The reference's name is the key. An unreadable reference adds no key, and two controls on
// references of the same name share one entry, the later one written replacing the first. json-c
// takes over the new node, so it is not released here.
void AddRefToJSON(json_object* object, int32_t ref) {
  RValue v = Undefined();
  if (DbgRef_Get(ref, &v)) json_object_object_add(object, DbgRef_Name(ref), RValueToJSON(DbgRef_Name(ref), &v));
  RValue_Free(&v);
}
// The loader offers a key to a control, which takes it only if it equals its reference's name; the
// other keys fall through without a write.
void SetRefFromJSON(int32_t ref, const char* key, json_object* node) {
  if (std::strcmp(key, DbgRef_Name(ref)) != 0) return;
  RValue v = Undefined();
  JSONToRValue(&v, key, node);
  DbgRef_Set(ref, &v);
  RValue_Free(&v);
}

// The data controls: a label column, the widget under the control's address, disabled when the
// reference cannot be read.
struct DbgRefControl : DbgControl {
  // A null or empty label falls back to the reference's name. TextArg returns an empty string for
  // an omitted argument, so leaving the label out in script ends here.
  explicit DbgRefControl(int32_t ref, const char* givenLabel) : ref(ref) {
    label = givenLabel && *givenLabel ? givenLabel : DbgRef_Name(ref);
  }
  // The value is read afresh on each draw, lent to Widget and freed here, so Widget must neither
  // free it nor keep the pointer.
  void Draw() override {
    ImGui::TextUnformatted(label.c_str());
    ImGui::NextColumn();
    char id[32];
    // ImGui does not display text from "##" on, and the address keeps two controls with equal
    // labels from sharing an ID.
    std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
    RValue value = Undefined();
    const bool readable = DbgRef_Get(ref, &value);
    // The flag is const, so this and the EndDisabled below run as a pair; ImGui needs them
    // balanced within the window.
    if (!readable) ImGui::BeginDisabled();
    Widget(id, readable, &value);
    if (!readable) ImGui::EndDisabled();
    RValue_Free(&value);
    ImGui::NextColumn();
  }
  void AddToJSON(json_object* object) override { AddRefToJSON(object, ref); }
  void SetFromJSON(const char* key, json_object* node) override { SetRefFromJSON(ref, key, node); }
  // Called for unreadable references too, with value still undefined. An implementation must test
  // readable before it uses the value and before it writes.
  virtual void Widget(const char* id, bool readable, RValue* value) = 0;
  // Takes ownership of v and frees it after the write. A caller that wants to go on using its
  // value has to pass a copy, as the drop-down does.
  void Write(RValue v) {
    DbgRef_Set(ref, &v);
    RValue_Free(&v);
  }
  int32_t ref;
};


// ImGui's sliders take a real range within half the float range and an integer range within
// half the 32-bit range. An unstepped range past those (the unbounded default among them) is
// shown as a drag, its limits brought within that; a stepped one slides over its positions,
// which are at most 10^9.
constexpr double kSliderRealLimit = double(FLT_MAX) / 2;
// The division is done in int and gives 1073741823, which a double holds exactly, so a value
// clamped to it converts to int without overflow.
constexpr double kSliderIntLimit = double(INT32_MAX / 2);

// A NaN bound fails these comparisons and a reversed range fails the last one, so both end up in
// the drag instead of the slider.
bool SliderFits(double minimum, double maximum, double limit) {
  return minimum >= -limit && maximum <= limit && minimum <= maximum;
}
// NaN is tested first because std::clamp would hand it back unchanged, and converting it to an
// integer is undefined. With the integer limit, 2e9 becomes 1073741823.
double Within(double v, double limit) { return std::isnan(v) ? 0 : std::clamp(v, -limit, limit); }

// There are three displays: a slider for an unstepped range that fits, a drag for one that does
// not, and with a step above 0 an integer slider over step positions.
struct DbgSlider : DbgRefControl {
  DbgSlider(int32_t ref, const char* label, double minimum, double maximum, double step)
      : DbgRefControl(ref, label), minimum(minimum), maximum(maximum), step(step) {}
  void Widget(const char* id, bool readable, RValue* value) override {
    const double v = readable ? RValue_ToReal(value) : 0;
    // Written as a negation so that a NaN step also counts as unstepped and never reaches the
    // division below.
    if (!(step > 0)) {
      if (SliderFits(minimum, maximum, kSliderRealLimit)) {
        float f = float(v);
        if (ImGui::SliderFloat(id, &f, float(minimum), float(maximum), "%.3f") && readable) Write(Real(double(f)));
        return;
      }
      // Only the number shown is clamped here; the variable itself keeps its value until the user
      // drags.
      double d = Within(v, kSliderRealLimit);
      const double low = Within(minimum, kSliderRealLimit), high = Within(maximum, kSliderRealLimit);
      // The drag moves by a hundredth of the value's magnitude per pixel: 250 moves by 2.5. The
      // floor of 0.001 lets a value of 0 be moved at all.
      const float speed = float(std::max(0.001, std::fabs(d) / 100));
      if (ImGui::DragScalar(id, ImGuiDataType_Double, &d, speed, &low, &high, "%.3f") && readable) Write(Real(d));
      return;
    }
    // The nearest position is taken: minimum 0, step 0.25 and value 1.1 give 4.4, so position 4.
    // Clamping comes before the rounding because lround has no defined result for a number that
    // does not fit.
    int position = int(std::lround(Within((v - minimum) / step, kSliderIntLimit)));
    char shown[64];
    // This text is given to SliderInt as its format, so the handle shows the variable's real value
    // and not the position number. A value between two steps, such as 1.1, is shown as it is until
    // the slider is moved; position 6 would then write 0 + 6 * 0.25 = 1.5.
    std::snprintf(shown, sizeof shown, "%.3f", v);
    if (ImGui::SliderInt(id, &position, 0, DbgSlider_PositionCount(minimum, maximum, step), shown) && readable)
      Write(Real(minimum + double(position) * step));
  }
  double minimum, maximum, step;
};

// Follows the same three displays as DbgSlider, with the value read as a 32-bit integer and the
// integer limit deciding between slider and drag.
struct DbgSliderInt : DbgRefControl {
  DbgSliderInt(int32_t ref, const char* label, double minimum, double maximum, double step)
      : DbgRefControl(ref, label), minimum(minimum), maximum(maximum), step(step) {}
  void Widget(const char* id, bool readable, RValue* value) override {
    const int32_t v = readable ? RValue_ToInt32(value) : 0;
    if (!(step > 0)) {
      // Bounds that pass this test also fit an int, which the casts in the next call depend on.
      if (SliderFits(minimum, maximum, kSliderIntLimit)) {
        int i = v;
        if (ImGui::SliderInt(id, &i, int(minimum), int(maximum), "%d") && readable) Write(Real(double(i)));
        return;
      }
      // A 32-bit value can lie beyond half the 32-bit range, so it is clamped for the drag just as
      // the bounds are.
      int i = int(Within(double(v), kSliderIntLimit));
      const int low = int(Within(minimum, kSliderIntLimit)), high = int(Within(maximum, kSliderIntLimit));
      if (ImGui::DragInt(id, &i, 1.0f, low, high, "%d") && readable) Write(Real(double(i)));
      return;
    }
    // The cast cuts the fraction off where DbgSlider rounds: minimum 0, step 5 and value 13 give
    // 2.6, so position 2. The text still shows 13, and moving to position 3 writes 15.
    int position = int(Within((double(v) - minimum) / step, kSliderIntLimit));
    char shown[32];
    std::snprintf(shown, sizeof shown, "%d", v);
    if (ImGui::SliderInt(id, &position, 0, DbgSlider_PositionCount(minimum, maximum, step), shown) && readable)
      Write(Real(std::trunc(minimum + step * double(position))));
  }
  double minimum, maximum, step;
};

// Shows the value as text and never writes to the reference.
struct DbgWatch : DbgRefControl {
  using DbgRefControl::DbgRefControl;
  void Widget(const char*, bool readable, RValue* value) override {
    ImGui::TextUnformatted(readable ? TextOf(value).c_str() : "Unable to evaluate");
  }
  // Both JSON methods are empty so that a watch is neither saved nor, on loading, able to
  // overwrite the variable it only displays.
  void AddToJSON(json_object*) override {}
  void SetFromJSON(const char*, json_object*) override {}
};

struct DbgCheckbox : DbgRefControl {
  using DbgRefControl::DbgRefControl;
  void Widget(const char* id, bool readable, RValue* value) override {
    bool b = readable && RValue_ToBool(value);
    // The result is stored with the boolean kind, whose payload is a real of 1.0 or 0.0, so a
    // variable that held a number becomes a boolean once the box is clicked.
    if (ImGui::Checkbox(id, &b) && readable) Write({{.val = b ? 1.0 : 0.0}, 0, VALUE_BOOL});
  }
};

// The buffer is refilled from the reference on each draw. While the field is being edited ImGui
// works on its own copy of the text, so the refill does not disturb the typing.
struct DbgTextInput : DbgRefControl {
  DbgTextInput(int32_t ref, const char* label, int32_t type) : DbgRefControl(ref, label), type(type) {}
  void Widget(const char* id, bool readable, RValue* value) override {
    // An unset value gets a fixed word instead of going through TextOf; an unreadable one leaves
    // the field empty.
    const std::string text = !readable ? "" : RValue_Kind(value) == VALUE_UNSET ? "unset" : TextOf(value);
    // At most 1023 bytes are copied, which leaves room for the terminator written at buffer[n].
    const size_t n = std::min(text.size(), sizeof buffer - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    // InputText reports each edit, not only the final one, so typing 12 into an integer field
    // writes 1 and then 12.
    if (ImGui::InputText(id, buffer, sizeof buffer - 1) && readable) Write(DbgTextInput_Value(buffer, type));
  }
  char buffer[1024] = {};
  int32_t type;  // 1 string, 2 integer, 3 real
};

// Colours are packed with red in the lowest byte, then green, blue and alpha: 0x0080FF is red 255,
// green 128, blue 0, alpha 0.
struct DbgColour : DbgRefControl {
  using DbgRefControl::DbgRefControl;
  void Widget(const char* id, bool readable, RValue* value) override {
    // An unreadable reference gives -1, which has all bits set and so shows as white.
    const uint32_t c = uint32_t(readable ? RValue_ToInt32(value) : -1);
    float rgb[3] = {float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float((c >> 16) & 0xFF) / 255.0f};
    // ColorEdit3 edits three channels, so alpha is taken from the old value and passed on when the
    // new colour is packed.
    const float alpha = float(c >> 24) / 255.0f;
    if (ImGui::ColorEdit3(id, rgb) && readable) Write(DbgColour_Value(rgb[0], rgb[1], rgb[2], alpha));
  }
};

// Text form: integer item values; array form: script values compared as the ds containers do.
struct DbgDropDown : DbgRefControl {
  // Takes over the values, which the destructor frees; the caller must hand in copies of its own
  // and not free them. Labels and values correspond by index.
  DbgDropDown(int32_t ref, const char* label, std::vector<std::string> labels, std::vector<RValue> values)
      : DbgRefControl(ref, label), labels(std::move(labels)), values(std::move(values)) {
    // Structs and arrays among the items may have no other holder once the call returns: an array
    // of the control's own, a collector root while the control lives, keeps them.
    for (size_t i = 0; i < this->values.size(); ++i) {
      // Numbers and strings need no entry in the collector's root, so a list made of them alone
      // never creates the array.
      const uint32_t kind = RValue_Kind(&this->values[i]);
      if (kind != VALUE_OBJECT && kind != VALUE_ARRAY) continue;
      if (!keep.pArray) {
        keep = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
        GC_AddRoot(keep.pArray->m_pObject);
      }
      RValue copy = Undefined();
      COPY_RValue(&copy, &this->values[i]);
      // Writing at the current length appends the item.
      Array_SetElement(&keep, &copy, nullptr, ArrayRef_Length(keep.pArray));
      RValue_Free(&copy);
    }
  }
  // The root is removed while keep still holds the array; after RValue_Free the pointer could no
  // longer be relied on. The values are plain RValues without a destructor call of their own,
  // hence the loop.
  ~DbgDropDown() override {
    for (RValue& v : values) RValue_Free(&v);
    if (keep.pArray) GC_RemoveRoot(keep.pArray->m_pObject);
    RValue_Free(&keep);
  }
  // The zero payload makes pArray read as null until the constructor meets a struct or an array,
  // which is what its test and the destructor's rely on.
  RValue keep = Undefined();
  // With no matching item, or an unreadable reference, the first entry is shown but nothing is
  // written. When several items compare equal, the first one is shown.
  void Widget(const char* id, bool readable, RValue* value) override {
    int shown = 0;
    for (size_t i = 0; readable && i < values.size(); ++i)
      if (CompareRValues(value, &values[i], false, 0) == 0) {
        shown = int(i);
        break;
      }
    // The pointers refer to the strings in labels and are used only for the Combo call below,
    // during which labels does not change.
    std::vector<const char*> texts;
    for (const std::string& l : labels) texts.push_back(l.c_str());
    // The 4 limits the height of the opened list to about four entries. The size test keeps the
    // index valid for the lookup below, also with an empty list.
    if (ImGui::Combo(id, &shown, texts.data(), int(texts.size()), 4) && readable && size_t(shown) < values.size()) {
      // Write frees what it is given, so it gets a copy; passing the stored item would leave a
      // freed value in the list.
      RValue copy = Undefined();
      COPY_RValue(&copy, &values[size_t(shown)]);
      Write(copy);
    }
  }
  std::vector<std::string> labels;
  std::vector<RValue> values;
};

// A text, or a separator with text, showing a reference's value: full width, no value to copy.
struct DbgRefText : DbgControl {
  // There is no label argument, so the label is the reference's name; the text drawn is the value
  // itself.
  DbgRefText(int32_t ref, bool separator, float alignment) : ref(ref), separator(separator), alignment(alignment) {
    label = DbgRef_Name(ref);
    fullWidth = 1;
  }
  void Draw() override {
    RValue value = Undefined();
    const std::string text = DbgRef_Get(ref, &value) ? TextOf(&value) : "Unable to evaluate";
    // TextOf has made its own string by now, so the value can be freed before the drawing. This
    // also covers the failed read, where it is still undefined.
    RValue_Free(&value);
    if (separator)
      DbgTextSeparator_Draw(text.c_str(), alignment);
    else
      ImGui::TextUnformatted(text.c_str());
  }
  int32_t ref;
  bool separator;
  float alignment;
};

// Buttons run their function in the next update, never inside the overlay's drawing.
bool ReadCallable(int32_t ref, RValue* value) { return DbgRef_Get(ref, value) && RValue_IsMethodOrFunction(value); }

struct DbgButton : DbgControl {
  // Width and height go to ImGui unchanged, where 0 on an axis means fitting the size to the text.
  DbgButton(int32_t ref, const char* text, int32_t width, int32_t height) : ref(ref), width(width), height(height) {
    label = text;
    fullWidth = 1;
  }
  void Draw() override {
    RValue value = Undefined();
    // The function is looked up on each draw, so a changed reference takes effect at the next
    // click, and one that stops being callable disables the button.
    const bool callable = ReadCallable(ref, &value);
    if (!callable) ImGui::BeginDisabled();
    if (ImGui::Button(label.c_str(), ImVec2(float(width), float(height))) && callable) Run_QueueCallback(&value, nullptr);
    if (!callable) ImGui::EndDisabled();
    RValue_Free(&value);
  }
  int32_t ref, width, height;
};

// What a sprite control shows: the frame's page entry and page, and the drawn size.
struct SpriteFrame {
  // The name, entry and page are borrowed from the sprite and the texture pages. Callers fill a
  // SpriteFrame on each draw and do not keep it, since a sprite may change between frames.
  const char* name;
  int32_t frame, frames;
  const TexturePageEntry* entry;
  TexturePage* page;
  float width, height;
};
// Returns false when a reference cannot be read or there is no image to draw; out may then be
// partly filled, so callers must look at the result first.
bool FindSpriteFrame(int32_t spriteRef, int32_t imageRef, int32_t width, int32_t height, SpriteFrame* out) {
  RValue s = Undefined(), i = Undefined();
  const bool ok = DbgRef_Get(spriteRef, &s) && DbgRef_Get(imageRef, &i);
  const int32_t spriteIndex = ok ? RValue_ToInt32(&s) : -1;
  const int32_t image = ok ? RValue_ToInt32(&i) : 0;
  // Both are freed before the early return. When the first read fails the second is skipped, and i
  // is then still undefined.
  RValue_Free(&s);
  RValue_Free(&i);
  if (!ok) return false;
  const CSprite* sprite = Sprite_Get(spriteIndex);
  // Only sprites whose frames are page entries have an image to show.
  if (!sprite || sprite->num_subimages <= 0 || !sprite->tpes) return false;
  const int32_t frames = sprite->num_subimages;
  out->name = sprite->name ? sprite->name : "";
  out->frames = frames;
  // Wraps in both directions, as C++'s remainder keeps the sign: with 4 frames, image 5 gives 1,
  // and image -1 gives -1, then 3, then 3.
  out->frame = ((image % frames) + frames) % frames;
  out->entry = reinterpret_cast<const TexturePageEntry*>(sprite->GetTPE(out->frame));
  out->page = out->entry ? GR_Texture_GetEntry(out->entry->texture) : nullptr;
  // The crop width is the divisor in the height calculation below, so an entry of width 0 is
  // turned away here.
  if (!out->entry || !out->page || out->entry->cropWidth == 0) return false;
  // A width below 1 means the crop's own width; it is not derived from a given height.
  out->width = width >= 1 ? float(width) : float(out->entry->cropWidth);
  // A height below 1 follows from the width by the crop's proportions: a 64 by 32 crop drawn 128
  // wide becomes 128 * 32 / 64 = 64 high.
  out->height = height >= 1 ? float(height) : out->width * float(out->entry->cropHeight) / float(out->entry->cropWidth);
  return true;
}

// The base class's ref is the sprite, so the default label and the disabled state come from the
// sprite reference alone.
struct DbgSprite : DbgRefControl {
  DbgSprite(int32_t spriteRef, int32_t imageRef, const char* label, int32_t width, int32_t height)
      : DbgRefControl(spriteRef, label), imageRef(imageRef), width(width), height(height) {}
  void Widget(const char*, bool readable, RValue*) override {
    SpriteFrame f;
    // The image reference is first read in here, so when only that one fails the row keeps its
    // label and draws nothing beside it.
    if (!readable || !FindSpriteFrame(ref, imageRef, width, height, &f)) return;
    ImGui::Text("%s - frame %d/%d", f.name, f.frame, f.frames);
    const ImVec2 start = ImGui::GetCursorPos();
    const TexturePageEntry& e = *f.entry;
    ImGui::SetCursorPos(ImVec2(start.x + float(e.xoffset), start.y + float(e.yoffset)));
    // Texel sizes turn page pixels into the 0 to 1 coordinates ImGui expects: on a page 2048 wide,
    // x 512 becomes 0.25.
    const float tw = f.page->texelWidth, th = f.page->texelHeight;
    ImGui::Image(f.page->texture, ImVec2(f.width, f.height), ImVec2(float(e.x) * tw, float(e.y) * th),
                 ImVec2(float(e.x + e.cropWidth) * tw, float(e.y + e.cropHeight) * th));
    // The layout goes on from the start plus the drawn size, without the entry's offsets.
    ImGui::SetCursorPos(ImVec2(start.x + f.width, start.y + f.height));
  }
  void AddToJSON(json_object* object) override {
    AddRefToJSON(object, ref);
    AddRefToJSON(object, imageRef);
  }
  // The key is offered to both references, and each one takes it only under its own name.
  void SetFromJSON(const char* key, json_object* node) override {
    SetRefFromJSON(ref, key, node);
    SetRefFromJSON(imageRef, key, node);
  }
  int32_t imageRef, width, height;
};

// Uses the byte order of DbgColour, red lowest and alpha highest: 0xFF000000 is opaque black.
ImVec4 ColourOf(uint32_t c) {
  return ImVec4(float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float((c >> 16) & 0xFF) / 255.0f,
                float(c >> 24) / 255.0f);
}

struct DbgSpriteButton : DbgControl {
  // The geometry array holds width, height, subX, subY, subWidth and subHeight in that order, the
  // order of the script arguments.
  DbgSpriteButton(int32_t callbackRef, int32_t spriteRef, int32_t imageRef, const int32_t geometry[6],
                  uint32_t background, uint32_t tint)
      : callbackRef(callbackRef), spriteRef(spriteRef), imageRef(imageRef), background(background), tint(tint) {
    width = geometry[0], height = geometry[1], subX = geometry[2], subY = geometry[3], subWidth = geometry[4],
    subHeight = geometry[5];
    // The address serves as the ImGui ID in Draw, so two buttons with the same sprite remain
    // separate.
    char text[32];
    std::snprintf(text, sizeof text, "#%p", static_cast<void*>(this));
    label = text;
  }
  void Draw() override {
    RValue callback = Undefined();
    SpriteFrame f;
    // The frame is looked up only when the callback can be called, and f is used only when both
    // succeed. Otherwise nothing is drawn, unlike DbgButton, which stays visible but disabled.
    const bool ok = ReadCallable(callbackRef, &callback) && FindSpriteFrame(spriteRef, imageRef, width, height, &f);
    if (ok) {
      const TexturePageEntry& e = *f.entry;
      int32_t x, y, w, h;
      // The part picks what is sampled, not how large it is drawn: a 16 by 16 part of a 64 by 64
      // crop is stretched to the button's full size.
      DbgSpriteButton_SubRect(e.cropWidth, e.cropHeight, subX, subY, subWidth, subHeight, &x, &y, &w, &h);
      const ImVec2 start = ImGui::GetCursorPos();
      ImGui::SetCursorPos(ImVec2(start.x + float(e.xoffset + x), start.y + float(e.yoffset + y)));
      const float tw = f.page->texelWidth, th = f.page->texelHeight;
      // 1.86's ImageButton takes its ID from the texture: the control's own ID keeps it apart.
      ImGui::PushID(label.c_str());
      // The -1 asks for the frame padding of the current style.
      if (ImGui::ImageButton(f.page->texture, ImVec2(f.width, f.height), ImVec2(float(e.x + x) * tw, float(e.y + y) * th),
                             ImVec2(float(e.x + x + w) * tw, float(e.y + y + h) * th), -1, ColourOf(background),
                             ColourOf(tint)))
        Run_QueueCallback(&callback, nullptr);
      ImGui::PopID();
      ImGui::SetCursorPos(ImVec2(start.x + f.width, start.y + f.height));
    }
    RValue_Free(&callback);
  }
  // Only the sprite and image references are saved; the callback is left out.
  void AddToJSON(json_object* object) override {
    AddRefToJSON(object, spriteRef);
    AddRefToJSON(object, imageRef);
  }
  void SetFromJSON(const char* key, json_object* node) override {
    SetRefFromJSON(spriteRef, key, node);
    SetRefFromJSON(imageRef, key, node);
  }
  int32_t callbackRef, spriteRef, imageRef;
  int32_t width, height, subX, subY, subWidth, subHeight;
  uint32_t background, tint;
};

// Only ever counts up, so the hidden globals' names do not repeat and a new button cannot replace
// the function of an earlier one.
int32_t g_CallbackCounter = 0;

// A callable value is kept in a hidden global of its own so that a reference can reach it.
// -1 (after raising the error) when the value is of a callable kind but not callable; -2 when
// it is of no usable kind.
int32_t CallbackRef(RValue* arg, const char* error) {
  const uint32_t kind = RValue_Kind(arg);
  const bool scriptRef = kind == VALUE_REF && ReferenceHandle_Type(arg->v64) == 0x01000005;
  if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_OBJECT || scriptRef) {
    if (!RValue_IsMethodOrFunction(arg)) {
      RaiseError("%s", error);
      return -1;
    }
    char name[32];
    // The names run @@DbgRef0@@, @@DbgRef1@@ and so on. The value must be stored in the slot
    // before the reference is made for the same name and slot.
    std::snprintf(name, sizeof name, "@@DbgRef%d@@", g_CallbackCounter++);
    const int32_t slot = Code_Variable_FindAlloc(name);
    Variable_SetValue(g_GlobalObject, slot, kDbgRefNoIndex, arg);
    return DbgRef_CreateRoot(name, g_GlobalObject, slot, kDbgRefNoIndex);
  }
  // A dbgref is used directly, without a hidden global, so the button follows whatever that
  // variable holds later. Whether it is callable is tested on drawing, not here.
  if (DbgRef_IsRefValue(*arg)) return DbgRef_IndexOf(*arg);
  return -2;
}

// An argument passed as undefined counts as omitted, so a script can skip one in the middle and
// still give a later one.
bool Given(int argc, RValue* args, int i) { return argc > i && (args[i].kind & KIND_MASK) != VALUE_UNDEFINED; }
std::string TextArg(int argc, RValue* args, int i) { return Given(argc, args, i) ? QZGS(args, i) : ""; }

// A dbgref argument, checked against the reference table.
int32_t RefArg(RValue* v) {
  return QZGRefChecked(v, 0, kDbgRefType, DbgRef_Capacity(), nullptr, false, false);
}

// One control per dbgref, or per element of an array of them; the last made is the result.
template <class Make>
void ForEachRef(RValue& result, RValue* arg, Make make) {
  // An element without a valid reference is skipped before make allocates anything, and the rest
  // of the array still get their controls. If none is valid, result stays as the caller set it.
  auto one = [&](RValue* v) {
    const int32_t r = RefArg(v);
    if (r < 0) return;
    DbgControl* c = make(r);
    DbgControl_Add(c);
    result = {{.ptr = c}, 0, VALUE_PTR};
  };
  if (RValue_Kind(arg) == VALUE_ARRAY && arg->pArray) {
    for (int32_t i = 0; i < ArrayRef_Length(arg->pArray); ++i) one(ArrayRef_Item(arg->pArray, i));
  } else {
    one(arg);
  }
}

void F_DbgSlider(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  // The defaults are the smallest normal positive double and the largest double. With both omitted
  // the maximum is past the limit and a drag is shown; given only a maximum of 100, the range fits
  // and a slider runs from practically 0 to 100.
  const double minimum = Given(argc, args, 1) ? QZGR(args, 1) : 2.2250738585072014e-308;
  const double maximum = Given(argc, args, 2) ? QZGR(args, 2) : 1.7976931348623157e308;
  const std::string label = TextArg(argc, args, 3);
  // The -1 stands for no step, as does any other value that is not above 0.
  const double step = Given(argc, args, 4) ? QZGR(args, 4) : -1;
  ForEachRef(result, &args[0], [&](int32_t r) { return new DbgSlider(r, label.c_str(), minimum, maximum, step); });
}
void F_DbgSliderInt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  // Kept as a double so that adding 100 to a minimum near the 32-bit maximum cannot overflow.
  const double minimum = Given(argc, args, 1) ? double(QZGI32(args, 1)) : 0;
  // Without a maximum the slider spans minimum .. minimum + 100.
  const double maximum = Given(argc, args, 2) ? double(QZGI32(args, 2)) : minimum + 100;
  const std::string label = TextArg(argc, args, 3);
  const double step = Given(argc, args, 4) ? double(QZGI32(args, 4)) : -1;
  ForEachRef(result, &args[0], [&](int32_t r) { return new DbgSliderInt(r, label.c_str(), minimum, maximum, step); });
}
void F_DbgWatch(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  // With an array of references a given label is repeated for each control, while an omitted one
  // lets each show its own reference's name. The other controls made through ForEachRef with a
  // label behave alike.
  const std::string label = TextArg(argc, args, 1);
  ForEachRef(result, &args[0], [&](int32_t r) { return new DbgWatch(r, label.c_str()); });
}
void F_DbgCheckbox(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  const std::string label = TextArg(argc, args, 1);
  ForEachRef(result, &args[0], [&](int32_t r) { return new DbgCheckbox(r, label.c_str()); });
}
void F_DbgColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  const std::string label = TextArg(argc, args, 1);
  ForEachRef(result, &args[0], [&](int32_t r) { return new DbgColour(r, label.c_str()); });
}
void F_DbgTextInput(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  const std::string label = TextArg(argc, args, 1);
  // An omitted type means string.
  const int32_t type = DbgTextInput_Type(Given(argc, args, 2) ? QZGS(args, 2) : "s");
  ForEachRef(result, &args[0], [&](int32_t r) { return new DbgTextInput(r, label.c_str(), type); });
}

void F_DbgButton(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 2) return;
  const std::string label = QZGS(args, 0);
  const int32_t ref = CallbackRef(&args[1], "argument 1 needs to be function");
  // Covers both results of CallbackRef: -1, where the error has been raised already, and -2, where
  // the call ends silently without a control.
  if (ref < 0) return;
  DbgControl* c = new DbgButton(ref, label.c_str(), Given(argc, args, 2) ? QZGI32(args, 2) : 150,
                                Given(argc, args, 3) ? QZGI32(args, 3) : 25);
  DbgControl_Add(c);
  result = {{.ptr = c}, 0, VALUE_PTR};
}

void F_DbgSprite(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 2) return;
  const std::string label = TextArg(argc, args, 2);
  const int32_t width = Given(argc, args, 3) ? QZGI32(args, 3) : -1;
  const int32_t height = Given(argc, args, 4) ? QZGI32(args, 4) : -1;
  auto make = [&](RValue* s, RValue* i) {
    // Both references must be valid before the control is allocated, so a bad pair is skipped
    // without affecting the others.
    const int32_t sr = RefArg(s), ir = RefArg(i);
    if (sr < 0 || ir < 0) return;
    DbgControl* c = new DbgSprite(sr, ir, label.c_str(), width, height);
    DbgControl_Add(c);
    result = {{.ptr = c}, 0, VALUE_PTR};
  };
  const bool arrays = RValue_Kind(&args[0]) == VALUE_ARRAY && args[0].pArray && RValue_Kind(&args[1]) == VALUE_ARRAY &&
                      args[1].pArray;
  if (!arrays) {
    make(&args[0], &args[1]);
    return;
  }
  // Sprites and images are paired by index and the longer array's rest is ignored: 3 sprites with
  // 2 images make 2 controls.
  const int32_t n = std::min(ArrayRef_Length(args[0].pArray), ArrayRef_Length(args[1].pArray));
  for (int32_t k = 0; k < n; ++k) make(ArrayRef_Item(args[0].pArray, k), ArrayRef_Item(args[1].pArray, k));
}

void F_DbgSpriteButton(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 3) return;
  const int32_t callback = CallbackRef(&args[0], "argument 0 needs to be function");
  if (callback < 0) return;
  const int32_t sprite = RefArg(&args[1]), image = RefArg(&args[2]);
  if (sprite < 0 || image < 0) return;
  int32_t geometry[6];
  // Arguments 3 to 8 fill the six fields. The default of 0 means natural size in FindSpriteFrame
  // and the whole crop in DbgSpriteButton_SubRect.
  for (int i = 0; i < 6; ++i) geometry[i] = Given(argc, args, 3 + i) ? QZGI32(args, 3 + i) : 0;
  // Colours are read as 64-bit because one with a high alpha exceeds the signed 32-bit range:
  // 0xFFFFFFFF is 4294967295. The defaults are an opaque black background and a white tint, which
  // leaves the image's colours unchanged.
  const uint32_t background = Given(argc, args, 9) ? uint32_t(QZGI64(args, 9)) : 0xFF000000u;
  const uint32_t tint = Given(argc, args, 10) ? uint32_t(QZGI64(args, 10)) : 0xFFFFFFFFu;
  DbgControl* c = new DbgSpriteButton(callback, sprite, image, geometry, background, tint);
  DbgControl_Add(c);
  result = {{.ptr = c}, 0, VALUE_PTR};
}

void F_DbgDropDown(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 2) return;
  std::vector<std::string> labels;
  std::vector<RValue> values;
  std::string label;
  if (RValue_Kind(&args[1]) == VALUE_ARRAY && args[1].pArray) {
    ArrayRef* items = args[1].pArray;
    // Without a second array the items themselves provide the label texts, and argument 2 is then
    // free to hold the control's label.
    ArrayRef* names = argc > 2 && RValue_Kind(&args[2]) == VALUE_ARRAY ? args[2].pArray : nullptr;
    // Items and names are paired up to the shorter array, so labels and values have equal lengths.
    const int32_t count = names ? std::min(ArrayRef_Length(items), ArrayRef_Length(names)) : ArrayRef_Length(items);
    for (int32_t i = 0; i < count; ++i) {
      labels.push_back(TextOf(ArrayRef_Item(names ? names : items, i)));
      RValue v = Undefined();
      COPY_RValue(&v, ArrayRef_Item(items, i));
      values.push_back(v);
    }
    // Argument 3 wins when given. Otherwise argument 2 is the label, but only without a name array
    // in that place; with one, the label is empty and the reference's name is used.
    label = Given(argc, args, 3) ? QZGS(args, 3) : !names ? TextArg(argc, args, 2) : "";
  } else {
    // Checked before anything is added to values, so this return has nothing to free.
    if (argc > 2 && RValue_Kind(&args[2]) == VALUE_ARRAY) {
      RaiseError("dbg_drop_down :: when value array is not provided, label array is not supported.");
      return;
    }
    for (const DbgDropDownItem& item : DbgDropDown_ParseItems(QZGS(args, 1))) {
      labels.push_back(item.label);
      values.push_back(Real(double(item.value)));
    }
    label = Given(argc, args, 3) ? QZGS(args, 3) : TextArg(argc, args, 2);
  }
  ForEachRef(result, &args[0], [&](int32_t r) {
    // Each control frees its values when destroyed, so each gets a full set of copies. The set
    // built above belongs to this function and is freed after the loop.
    std::vector<RValue> copies(values.size(), Undefined());
    for (size_t i = 0; i < values.size(); ++i) COPY_RValue(&copies[i], &values[i]);
    return new DbgDropDown(r, label.c_str(), labels, std::move(copies));
  });
  for (RValue& v : values) RValue_Free(&v);
}

// Past this a merged range's glyphs would need an atlas of gigabytes.
constexpr int32_t kMaxFontGlyphSize = 512;

void F_DbgAddFontGlyphs(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  const std::string file = QZGS(args, 0);
  const int32_t size = Given(argc, args, 1) ? QZGI32(args, 1) : 8;
  const int32_t range = Given(argc, args, 2) ? QZGI32(args, 2) : -1;
  int64_t length = 0;
  uint8_t* bytes = nullptr;
  // The save area is looked in first, so a file there takes precedence over a bundled one of the
  // same name. When neither exists the call ends without a message.
  if (LoadSave_SaveFileExists(file.c_str()))
    bytes = LoadSave_ReadSaveFile(file.c_str(), &length);
  else if (LoadSave_BundleFileExists(file.c_str()))
    bytes = LoadSave_ReadBundleFile(file.c_str(), &length);
  if (!bytes) return;
  // ImGui's font builder stops the program on bytes it cannot read and on a size of 0 or less.
  if (!DebugOverlay_IsUsableFont(bytes, length)) {
    g_pConsole->Output("dbg_add_font_glyphs: %s is not a TrueType or OpenType font\n", file.c_str());
  } else if (size <= 0 || size > kMaxFontGlyphSize) {
    g_pConsole->Output("dbg_add_font_glyphs: font size %d is outside 1 to %d\n", size, kMaxFontGlyphSize);
  } else {
    // The queue gets an array of its own, which is not freed here. The loaded bytes are released
    // below on every path, including those that only print a message.
    uint8_t* copy = new uint8_t[size_t(length)];
    std::memcpy(copy, bytes, size_t(length));
    DebugOverlay_QueueFontGlyphs(copy, int32_t(length), size, range);
  }
  KV_FREE(bytes);
}

}  // namespace

// The start is checked first because the size depends on it: for a 64 by 32 crop, subX 48 and
// subWidth 32 give x 48 and width min(32, 16) = 16. A start outside the crop, such as subX 64,
// falls back to 0, and a size below 1 means the crop's full size before the cut.
void DbgSpriteButton_SubRect(int32_t cropWidth, int32_t cropHeight, int32_t subX, int32_t subY, int32_t subWidth,
                             int32_t subHeight, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
  *x = subX >= 0 && subX < cropWidth ? subX : 0;
  *y = subY >= 0 && subY < cropHeight ? subY : 0;
  // A part past the crop is cut off.
  *width = std::min(subWidth < 1 ? cropWidth : subWidth, cropWidth - *x);
  *height = std::min(subHeight < 1 ? cropHeight : subHeight, cropHeight - *y);
}

// Only the first letter counts, and in lower case: "int" gives 2 and "real" gives 3, while "Int",
// an empty text and null give 1, string.
int32_t DbgTextInput_Type(const char* type) {
  switch (type ? type[0] : 's') {
    case 'd': case 'i': return 2;
    case 'f': case 'g': case 'r': return 3;
    default: return 1;
  }
}

// The type decides the kind written, so an edit can change the variable's kind: 2 stores a 64-bit
// integer, 3 a real, and anything else the text itself.
RValue DbgTextInput_Value(const char* text, int32_t type) {
  RValue v = Undefined();
  if (type == 2) {
    bool failed = false;
    v = {{.v64 = Convert_StringToInt64(text, false, &failed)}, 0, VALUE_INT64};
  } else if (type == 3) {
    double d = 0;
    // Text that does not parse as a number writes 0, also while it is still being typed.
    if (!ParseNumberString(text, &d)) d = 0;
    v = Real(d);
  } else {
    RValue_SetString(&v, text);
  }
  return v;
}

// Channels are expected in 0 to 1 and their fractions are cut off: red 1, green 0.5, blue 0 and
// alpha 0 give 255 + 127 * 256 = 32767. The 64-bit result keeps a colour with full alpha positive.
RValue DbgColour_Value(float red, float green, float blue, float alpha) {
  const int64_t c = (int64_t(alpha * 255.0f) << 24) | (int64_t(blue * 255.0f) << 16) | (int64_t(green * 255.0f) << 8) |
                    int64_t(red * 255.0f);
  return RValue{{.v64 = c}, 0, VALUE_INT64};
}

// False means that arg is neither a dbgref nor an array and nothing was made, which leaves the
// argument to the caller. An array gives true even when none of its elements is a valid reference.
bool DbgText_AddForRefs(RValue& result, RValue* arg, bool separator, float alignment) {
  const bool array = RValue_Kind(arg) == VALUE_ARRAY && arg->pArray;
  if (!array && !DbgRef_IsRefValue(*arg)) return false;
  ForEachRef(result, arg, [&](int32_t r) { return new DbgRefText(r, separator, alignment); });
  return true;
}


// The handlers check argc themselves and return without a control when required arguments are
// absent. Both spellings of colour lead to the same handler.
void RegisterFunctions_DebugControls() {
  Function_Add("dbg_slider", F_DbgSlider, -1);
  Function_Add("dbg_slider_int", F_DbgSliderInt, -1);
  Function_Add("dbg_drop_down", F_DbgDropDown, -1);
  Function_Add("dbg_watch", F_DbgWatch, -1);
  Function_Add("dbg_text_input", F_DbgTextInput, -1);
  Function_Add("dbg_checkbox", F_DbgCheckbox, -1);
  Function_Add("dbg_colour", F_DbgColour, -1);
  Function_Add("dbg_color", F_DbgColour, -1);
  Function_Add("dbg_button", F_DbgButton, -1);
  Function_Add("dbg_sprite", F_DbgSprite, -1);
  Function_Add("dbg_sprite_button", F_DbgSpriteButton, -1);
  Function_Add("dbg_add_font_glyphs", F_DbgAddFontGlyphs, -1);
}
