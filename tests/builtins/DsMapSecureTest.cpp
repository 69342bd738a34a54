// ds_map_secure_*: device-bound map files and buffers. A map goes out as an 80-digit header and
// Base64 of its JSON text with the NUL, and comes back only on the device that wrote it, nested
// maps and lists owned by the new map.
#include <cctype>
#include <string>

#include "BuiltinsFixture.h"
#include "builtins/DsMapSecure.h"
#include "foundation/text/Base64.h"
#include "io/Buffer.h"
#include "io/DeviceId.h"
#include "io/FileLayerFixture.h"

namespace {

// Fixture that joins the built-in tests with temporary file areas. Tests either write a map out
// and read it back through the built-ins, or put together file and buffer contents from Header and
// Encoded to try inputs the writer wouldn't produce. IsNoMap recognises the one result that a
// refused load gives.
class SecureMaps : public Builtins, public FileAreas {
 protected:
  void SetUp() override {
    Builtins::SetUp();
    MakeAreas();
  }
  void TearDown() override {
    // Tests create buffers and never free them, so they are released here. The steps undo SetUp in
    // reverse order, with the base fixture last.
    Buffer_FreeAll();
    RemoveAreas();
    Builtins::TearDown();
  }

  // outer = {"name": "kv", "score": 12.5, "inner": owned map {"x": 1}, "items": owned list [1, "two"]}
  RValue MakeNestedMap() {
    const RValue outer = Call("ds_map_create");
    const RValue inner = Call("ds_map_create");
    const RValue list = Call("ds_list_create");
    Call("ds_map_add", {outer, S("name"), S("kv")});
    Call("ds_map_add", {outer, S("score"), Num(12.5)});
    Call("ds_map_add", {inner, S("x"), Num(1)});
    Call("ds_list_add", {list, Num(1), S("two")});
    // Added through add_map and add_list, not as plain values, so the outer map owns both.
    // Destroying it is all the cleanup the nested containers need.
    Call("ds_map_add_map", {outer, S("inner"), inner});
    Call("ds_map_add_list", {outer, S("items"), list});
    return outer;
  }

  // Checks the contents and then destroys the map, so a handle can be passed here once and must
  // not be used afterwards.
  void ExpectNestedMap(const RValue& m) {
    ASSERT_EQ(m.kind, uint32_t(VALUE_REF));
    // A refused load also returns a reference, but with index -1, so the kind alone wouldn't prove
    // that a map came back.
    ASSERT_GE(IndexOf(m), 0);
    EXPECT_EQ(Call("ds_map_size", {m}).val, 4);
    EXPECT_EQ(Text(Call("ds_map_find_value", {m, S("name")})), "kv");
    EXPECT_EQ(Call("ds_map_find_value", {m, S("score")}).val, 12.5);
    EXPECT_EQ(Call("ds_map_is_map", {m, S("inner")}).val, 1);
    EXPECT_EQ(Call("ds_map_is_list", {m, S("items")}).val, 1);
    // The inner handles are fetched while the outer map still exists; after its destruction they
    // are the only way to ask whether the nested containers went too.
    const RValue inner = Call("ds_map_find_value", {m, S("inner")});
    const RValue list = Call("ds_map_find_value", {m, S("items")});
    EXPECT_EQ(Call("ds_map_find_value", {inner, S("x")}).val, 1);
    EXPECT_EQ(Text(Call("ds_list_find_value", {list, Num(1)})), "two");
    // Owned: they go with the map.
    Call("ds_map_destroy", {m});
    EXPECT_EQ(Call("ds_exists", {inner, Num(1)}).val, 0);
    EXPECT_EQ(Call("ds_exists", {list, Num(2)}).val, 0);
  }

  static std::string Header(const char* deviceId) {
    // One more than the header length, for the NUL that the conversion to std::string relies on.
    char header[kDsMapSecureHeaderLength + 1];
    DsMapSecure_MakeHeader(deviceId, header);
    return header;
  }
  static std::string Encoded(const std::string& json) {
    // Base64 turns each started group of 3 bytes into 4 characters. The text "{ }" with its NUL is
    // 4 bytes, so (4 + 2) / 3 * 4 = 8 characters, plus one for the terminator that the last resize
    // removes again.
    std::string out((json.size() + 1 + 2) / 3 * 4 + 1, '\0');
    base64_encode(json.c_str(), json.size() + 1, out.data(), out.size());
    out.resize(out.size() - 1);
    return out;
  }
  static bool IsNoMap(const RValue& v) {
    // The low 32 bits are the index -1. The whole word is compared, so a handle of another kind
    // with the same index doesn't pass.
    return v.kind == VALUE_REF && uint64_t(v.v64) == 0x02000002FFFFFFFFull;
  }
};

TEST_F(SecureMaps, TheHeaderIsEightyLowerCaseHexDigitsBoundToTheDevice) {
  const std::string own = Header(Platform_GetDeviceId());
  ASSERT_EQ(own.size(), 80u);
  for (char c : own) EXPECT_TRUE(isdigit(c) || (c >= 'a' && c <= 'f')) << own;
  // The header has to be the same each time for one device id, otherwise a file could never be
  // recognised later; a different id has to give a different one.
  EXPECT_EQ(Header(Platform_GetDeviceId()), own) << "stable";
  EXPECT_NE(Header("another device"), own);
  // The check gets only a pointer and no length, so the caller must make sure that 80 bytes are
  // there.
  EXPECT_TRUE(DsMapSecure_CheckHeader(reinterpret_cast<const uint8_t*>(own.data())));
  EXPECT_STRNE(Platform_GetDeviceId(), "");
}

TEST_F(SecureMaps, AFileRoundTripsOnTheDeviceThatWroteIt) {
  const RValue m = MakeNestedMap();
  EXPECT_EQ(Call("ds_map_secure_save", {m, S("secure.dat")}).val, 0);
  const std::string file = Get(save + "secure.dat");
  ASSERT_GT(file.size(), 80u);
  EXPECT_EQ(file.substr(0, 80), Header(Platform_GetDeviceId()));
  const std::string body = file.substr(80);
  // Decoding makes the text shorter, 3 bytes out of 4 characters, so a buffer as long as the
  // encoded body is large enough. It is then cut to the length actually decoded.
  std::string json(body.size(), '\0');
  const size_t n = Base64_DecodeToBuffer(body.c_str(), json.data(), json.size(), false);
  json.resize(n);
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.back(), '\0') << "the NUL is encoded with the text";
  EXPECT_NE(json.find("\"name\": \"kv\""), std::string::npos) << json;

  // The contents were checked by hand above; this is the way back through the built-in, including
  // ownership of the nested containers.
  ExpectNestedMap(Call("ds_map_secure_load", {S("secure.dat")}));
}

TEST_F(SecureMaps, ForeignShortOrBrokenFilesLoadAsNoMap) {
  const std::string own = Header(Platform_GetDeviceId());
  const std::string good = Encoded("{ \"a\": 1 }");
  // Each case breaks one thing. The foreign file has a good body, so only its header can stop it;
  // the three after it have the right header and fail in the Base64, in the kind of JSON value or
  // in the JSON itself. The last three end at, just before, or long before the end of the header.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"foreign.dat", Header("another device") + good},
      {"not_base64.dat", own + "!!!!"},
      {"not_object.dat", own + Encoded("[ 1, 2 ]")},
      {"not_json.dat", own + Encoded("{ \"a\": ")},
      {"header_only.dat", own},
      {"short.dat", own.substr(0, 79)},
      {"empty.dat", ""},
  };
  for (const auto& c : cases) {
    Put(save + c.name, c.bytes);
    EXPECT_TRUE(IsNoMap(Call("ds_map_secure_load", {S(c.name)}))) << c.name;
  }
  EXPECT_TRUE(IsNoMap(Call("ds_map_secure_load", {S("missing.dat")})));
  EXPECT_TRUE(IsNoMap(Call("ds_map_secure_load", {S("/etc/hostname")})));
  // The counterpart to the cases above: the same header and body, unbroken, do load. That shows
  // the refusals come from the broken part and not from how the test builds its files.
  Put(save + "good.dat", own + good);
  const RValue m = Call("ds_map_secure_load", {S("good.dat")});
  EXPECT_EQ(Call("ds_map_find_value", {m, S("a")}).val, 1);
}

TEST_F(SecureMaps, BuffersGetTheTextWithoutATerminator) {
  // Starts with a single byte, so saving has to make the buffer grow. It is passed once as a plain
  // number and once as a reference, and both must work.
  const int32_t b = Buffer_Create(1, eBufferKind_Grow, 1);
  const RValue buffer = Ref(REFID_BUFFER, b);
  const RValue m = MakeNestedMap();
  Call("ds_map_secure_save", {m, S("same.dat")});
  EXPECT_EQ(Call("ds_map_secure_save_buffer", {m, Num(b)}).val, 0);
  const IBuffer* written = Buffer_Get(b);
  const std::string file = Get(save + "same.dat");
  // Equal sizes mean that nothing follows the Base64 in the buffer. The assertion also has to hold
  // before that many bytes are read from it below.
  ASSERT_EQ(written->m_UsedSize, int32_t(file.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written->m_pData), file.size()), file);

  // Loading starts at the buffer's position, so it has to go back to where the header begins.
  Buffer_Get(b)->m_Position = 0;
  ExpectNestedMap(Call("ds_map_secure_load_buffer", {buffer}));
}

TEST_F(SecureMaps, BadBuffersGiveNoMap) {
  const RValue m = Call("ds_map_create");
  // Saving to a buffer that doesn't exist raises an error, while loading from one just gives no
  // map.
  EXPECT_EQ(ErrorFrom("ds_map_secure_save_buffer", {m, Num(7)}), "Illegal Buffer Index 7");
  EXPECT_TRUE(IsNoMap(Call("ds_map_secure_load_buffer", {Ref(REFID_BUFFER, 7)})));

  const std::string own = Header(Platform_GetDeviceId());
  const std::string encoded = Encoded("{ }");
  // A header one digit short; a good buffer read one byte too late; a header in the right place
  // but from another device; and a position at the very end, where nothing is left to read.
  const struct {
    std::string bytes;
    int32_t position;
  } cases[] = {
      {own.substr(0, 79), 0},
      {own + encoded, 1},  // the header is read at the position
      {"x" + Header("another device") + encoded, 1},
      {own + encoded, int32_t(own.size() + encoded.size())},
  };
  for (const auto& c : cases) {
    const int32_t b = Buffer_Create(int32_t(c.bytes.size()), eBufferKind_Fixed, 1);
    IBuffer* buffer = Buffer_Get(b);
    memcpy(buffer->m_pData, c.bytes.data(), c.bytes.size());
    // The bytes are copied straight into the storage, which doesn't update the used size, so the
    // test sets it itself.
    buffer->m_UsedSize = int32_t(c.bytes.size());
    buffer->m_Position = c.position;
    EXPECT_TRUE(IsNoMap(Call("ds_map_secure_load_buffer", {Ref(REFID_BUFFER, b)}))) << c.bytes << " at " << c.position;
  }
  const int32_t b = Buffer_Create(int32_t(own.size() + encoded.size() + 1), eBufferKind_Fixed, 1);
  // One spare byte goes in front and the position is set to 1, so a header that doesn't start at
  // offset 0 is accepted as long as the position points to it.
  memcpy(Buffer_Get(b)->m_pData + 1, (own + encoded).data(), own.size() + encoded.size());
  Buffer_Get(b)->m_Position = 1;
  const RValue loaded = Call("ds_map_secure_load_buffer", {Ref(REFID_BUFFER, b)});
  // An empty object is still a map: the handle is valid and the size is 0, which differs from the
  // result of a refused load.
  EXPECT_GE(IndexOf(loaded), 0);
  EXPECT_EQ(Call("ds_map_size", {loaded}).val, 0);
}

}  // namespace
