// ds_map_secure_*: maps saved as device-bound JSON to save-area files and buffers. They take no
// ds lock of their own: the JSON conversion locks where it touches the maps.
#include <cstdio>
#include <cstring>

#include "builtins/DsArgs.h"
#include "builtins/DsMapSecure.h"
#include "foundation/formats/JSON.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/text/Base64.h"
#include "foundation/text/SHA1.h"
#include "io/Buffer.h"
#include "io/DeviceId.h"
#include "io/LoadSave.h"
#include "io/LoadSaveFOpen.h"
#include "vm/Code_Function.h"

namespace {

// Turns a map into text and back. Saving goes from map to JSON to Base64, with a header derived
// from the device id in front; loading checks that header, undoes the Base64 and builds a map from
// the JSON. Files and buffers share DsMapSecure_Encode and DsMapSecure_Decode and differ in where
// the bytes go to or come from. The text from Encode belongs to the caller, who frees it; Decode
// frees its own working copies and returns a map index, or -1 when the header does not match.
const char* OwnHeader() {
  // Built on the first call and kept, so the device id is hashed once per run.
  static const struct Header {
    char text[kDsMapSecureHeaderLength + 1];
    Header() { DsMapSecure_MakeHeader(Platform_GetDeviceId(), text); }
  } s_header;
  return s_header.text;
}

// A map reference with index -1. The load functions set it before they start, so each of their
// early returns gives it.
RValue NoMap() { return {{.v64 = MakeReferenceHandle(REFID_DS_MAP, -1)}, 0, VALUE_REF}; }

void F_DsMapSecureSave(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  ds::Real(result, 0);
  const int32_t index = ds::Index(args, 0, REFID_DS_MAP, g_DsMaps);
  if (index < 0) return;  // a captured handle error
  const char* name = QZGS(args, 1);
  char* text = DsMapSecure_Encode(index);
  // strlen leaves the closing zero out of the file, which is why Decode has to add one.
  LoadSave_WriteFile(name, text, int64_t(strlen(text)));
  KV_FREE(text);
}

void F_DsMapSecureSaveBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  ds::Real(result, 0);
  const int32_t index = ds::Index(args, 0, REFID_DS_MAP, g_DsMaps);
  if (index < 0) return;
  const int32_t bufferIndex = QZGI32(args, 1);
  IBuffer* buffer = Buffer_Get(bufferIndex);
  if (!buffer) {
    ds::Real(result, -1);
    return Foundation_RaiseError("Illegal Buffer Index %d", bufferIndex);
  }
  char* text = DsMapSecure_Encode(index);
  RValue value = {{.val = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&value, text);
  KV_FREE(text);
  ds::Real(result, buffer->Write(eBuffer_Text, &value));
  RValue_SetUndefined(&value);
}

void F_DsMapSecureLoad(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  result = NoMap();
  char path[1024];
  if (LoadSave_MakeSavePath(path, sizeof path, QZGS(args, 0)) != 0) return;
  LoadSaveStream* stream = LoadSave_FOpen(path, "rb");
  if (!stream) return;
  const int64_t size = LoadSave_FSeek(stream, 0, 2);
  LoadSave_FSeek(stream, 0, 0);
  auto* bytes = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(size) + 1));
  const int64_t got = LoadSave_FRead(bytes, 1, size, stream);
  LoadSave_FClose(stream);
  ds::Handle(result, REFID_DS_MAP, DsMapSecure_Decode(bytes, got));
  KV_FREE(bytes);
}

void F_DsMapSecureLoadBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  result = NoMap();
  const int64_t handle = QZGRef(args, 0, REFID_BUFFER);
  const IBuffer* buffer = handle < 0 ? nullptr : Buffer_Get(int32_t(handle & 0xFFFFFFFF));
  if (!buffer || buffer->m_Position < 0 || buffer->m_Position >= buffer->m_Size) return;
  // Decoding runs from the current position to the end: position 200 in a buffer of 1000 bytes
  // gives 800. The position is not moved here.
  const int32_t at = buffer->m_Position;
  ds::Handle(result, REFID_DS_MAP, DsMapSecure_Decode(buffer->m_pData + at, buffer->m_Size - at));
}

}  // namespace

void DsMapSecure_MakeHeader(const char* deviceId, char header[kDsMapSecureHeaderLength + 1]) {
  static const char kSalt[] = "Kelvane secure map";
  const size_t idLength = strlen(deviceId);
  SHA1Context first, second;
  SHA1_Digest2(&first, kSalt, sizeof kSalt - 1, deviceId, idLength);
  // Covers the 20 raw bytes of the first digest and the id again; in hex the two digests fill 40 +
  // 40 characters. A change to the salt, the order or the id makes existing saves fail the header
  // check.
  SHA1_Digest2(&second, first.hash, sizeof first.hash, deviceId, idLength);
  SHA1_WriteHex(&first, header);
  SHA1_WriteHex(&second, header + 40);
}

bool DsMapSecure_CheckHeader(const uint8_t* bytes) {
  return memcmp(bytes, OwnHeader(), kDsMapSecureHeaderLength) == 0;
}

char* DsMapSecure_Encode(int32_t mapIndex) {
  char* json = nullptr;
  DsMapToJSONText(mapIndex, &json);
  const char* text = json ? json : "{ }";
  const size_t length = strlen(text) + 1;  // the NUL is part of the encoded text
  // For "{ }" length is 4, which takes 2 groups of 3 bytes, so 2 * 4 + 1 = 9: 8 Base64 characters
  // and a closing zero.
  const size_t base64 = (length + 2) / 3 * 4 + 1;
  auto* out = static_cast<char*>(KV_ALLOC_NOCLEAR(kDsMapSecureHeaderLength + base64));
  memcpy(out, OwnHeader(), kDsMapSecureHeaderLength);
  base64_encode(text, length, out + kDsMapSecureHeaderLength, base64);
  // text may point into json, so this has to come after the encoding.
  KV_FREE(json);
  return out;
}

int32_t DsMapSecure_Decode(const uint8_t* text, int64_t length) {
  // The length test comes first because the header check reads the full header length from text.
  if (length < int64_t(kDsMapSecureHeaderLength) || !DsMapSecure_CheckHeader(text)) return -1;
  // The Base64 part gets a closing zero of its own: the source has none.
  const size_t encoded = size_t(length) - kDsMapSecureHeaderLength;
  auto* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(encoded + 1));
  memcpy(copy, text + kDsMapSecureHeaderLength, encoded);
  copy[encoded] = '\0';
  // 8 encoded characters hold at most 6 bytes and get 8 * 3 / 4 + 4 = 10 bytes of room.
  const size_t room = encoded * 3 / 4 + 4;
  auto* json = static_cast<char*>(KV_ALLOC_NOCLEAR(room));
  Base64_DecodeToBuffer(copy, json, room, true);
  KV_FREE(copy);
  const int32_t index = JSONTextToDsMap(json, -1);
  KV_FREE(json);
  return index;
}

void RegisterFunctions_DsMapSecure() {
  Function_Add("ds_map_secure_save", F_DsMapSecureSave, 2);
  Function_Add("ds_map_secure_load", F_DsMapSecureLoad, 1);
  Function_Add("ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1);
  Function_Add("ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2);
}
