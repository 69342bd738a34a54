// The EXTN chunk read into packages, files, functions and options.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "extension/Extension_Class.h"
#include "extension/Extension_Main.h"
#include "foundation/values/RValue.h"
#include "foundation/values/RefString.h"
#include "support/ExtensionChunk.h"

namespace {

// Builds game files in memory, reads their extension chunk and checks the resulting records, from
// well-formed packages to missing and damaged ones. A kvb::GameBuilder describes the packages,
// ExtensionImage turns it into bytes that a test may patch, and Load fills the global package
// table that the Extension_Get calls read. Because that table is global, it is reset both before
// and after each test. Patching has to come before Load, since the checks look at the loaded
// records and not at the bytes.
class ExtensionChunk : public testing::Test {
 protected:
  void SetUp() override { Extension_Reset(); }
  void TearDown() override { Extension_Reset(); }
  // Turns null into a visible text, since building a std::string from a null pointer is undefined.
  static std::string Text(const char* t) { return t ? t : "<null>"; }
};

kvb::GameBuilder OnePackage(kvb::ExtensionPackageRecord p, bool reversed = false) {
  kvb::GameBuilder b;
  b.extensions.emplace();
  b.extensions->packages.emplace_back(std::move(p));
  b.extensions->reversed = reversed;
  return b;
}

// Neighbouring fields get different values, so two strings or types read in the wrong order show
// up as a mismatch. The arguments of ExtFunction are script name, id, argument types, return type
// and external name.
kvb::ExtensionPackageRecord Declared() {
  kvb::ExtensionPackageRecord p = ExtPackage("Pack", {ExtFile("pack.ext", {ExtFunction("pk_add", 3, {2, 1}, 1, "PK_add")})});
  p.leading = "lead";
  p.files[0]->initFunction = "pk_init";
  p.files[0]->finalFunction = "pk_final";
  p.files[0]->kind = 4;
  p.options = {kvb::ExtensionOptionRecord{"Key", "value", 2}};
  return p;
}

// Both orders of writing give the same records: offsets are absolute, so records may lie anywhere.
TEST_F(ExtensionChunk, ReadsEveryFieldInTheirOrderWhereverTheRecordsLie) {
  // The second pass loads over the first and still expects one package, so a load must replace the
  // table instead of adding to it.
  for (bool reversed : {false, true}) {
    kvb::GameBuilder b = OnePackage(Declared(), reversed);
    ExtensionImage image(b);
    image.Load();
    ASSERT_EQ(Extension_GetPackageCount(), 1) << reversed;
    const CExtensionPackage* p = Extension_GetPackage(0);
    ASSERT_NE(p, nullptr);
    // The leading string comes before the name in the record.
    EXPECT_EQ(Text(p->GetLeadingString()), "lead");
    EXPECT_EQ(Text(p->GetName()), "Pack");
    EXPECT_EQ(Text(p->GetVersion()), "1.2.3");
    EXPECT_EQ(Text(p->GetClassName()), "KvTestExtension");
    ASSERT_EQ(p->GetFileCount(), 1);
    const CExtensionFile* f = p->GetFile(0);
    // The finalisation name comes before the initialisation name.
    EXPECT_EQ(Text(f->GetInitFunction()), "pk_init");
    EXPECT_EQ(Text(f->GetFinalFunction()), "pk_final");
    EXPECT_EQ(f->GetKind(), 4);
    const CExtensionFunction* fn = f->GetFunction(0);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(Text(fn->GetName()), "pk_add");
    EXPECT_EQ(Text(fn->GetExternalName()), "PK_add");
    EXPECT_EQ(fn->GetId(), 3);
    EXPECT_EQ(fn->GetReturnType(), 1);
    EXPECT_EQ(fn->GetArgCount(), 2);
    EXPECT_EQ(fn->GetArgType(0), 2);
    EXPECT_EQ(fn->GetArgType(1), 1);
    EXPECT_EQ(fn->GetPackage(), nullptr) << "the loader leaves the owner to Extension_Prepare";
    // The lookup is given the external name here; the script name is "pk_add".
    EXPECT_EQ(p->FindFunction("PK_add"), fn);
    EXPECT_EQ(p->FindFunctionById(3), fn);
    ASSERT_EQ(p->GetOptionCount(), 1);
    EXPECT_EQ(Text(p->GetOption(0)->GetValue()), "dmFsdWU=") << "kept as Base64";
  }
}

TEST_F(ExtensionChunk, NullSlotsCountAndKeepDefaults) {
  kvb::GameBuilder b;
  b.extensions.emplace();
  kvb::ExtensionPackageRecord p = ExtPackage("P", {ExtFile("a.ext", {ExtFunction("f", 1)})});
  // The empty slots go before the real file and option but after the real function, so the indexes
  // checked below show that a gap still takes up a position.
  p.files.insert(p.files.begin(), std::nullopt);
  p.files[1]->functions.emplace_back(std::nullopt);
  p.options = {std::nullopt, kvb::ExtensionOptionRecord{"O", "x", 2}};
  b.extensions->packages = {std::nullopt, p, std::nullopt};
  ExtensionImage image(b);
  image.Load();
  EXPECT_EQ(Extension_GetPackageCount(), 3);
  // An empty package slot yields a null pointer, while empty file, function and option slots yield
  // objects with default values.
  EXPECT_EQ(Extension_GetPackage(0), nullptr);
  EXPECT_EQ(Extension_GetPackage(2), nullptr);
  EXPECT_EQ(Extension_FindPackageIndex("P"), 1) << "package indexes stay aligned with the slots";
  const CExtensionPackage* q = Extension_GetPackage(1);
  ASSERT_EQ(q->GetFileCount(), 2);
  EXPECT_EQ(q->GetFile(0)->GetFilename(), nullptr);
  EXPECT_EQ(q->GetFile(0)->GetFunctionCount(), 0);
  ASSERT_EQ(q->GetFile(1)->GetFunctionCount(), 2);
  const CExtensionFunction* d = q->GetFile(1)->GetFunction(1);
  EXPECT_EQ(d->GetName(), nullptr);
  EXPECT_EQ(d->GetArgCount(), -1);
  EXPECT_EQ(d->GetReturnType(), 2);
  ASSERT_EQ(q->GetOptionCount(), 2);
  EXPECT_EQ(q->GetOption(0)->GetName(), nullptr);
  EXPECT_EQ(q->GetOption(0)->GetType(), 0);
  EXPECT_EQ(q->GetFile(5), nullptr);
  EXPECT_EQ(q->GetOption(-1), nullptr);
}

TEST_F(ExtensionChunk, TwentyArgumentTypesKeepSixteenAndTheirCount) {
  // Type 1 differs from the default 2, so the loops below can tell a stored type from a fallback.
  std::vector<int32_t> types(20, 1);
  kvb::GameBuilder b = OnePackage(ExtPackage("P", {ExtFile("a.ext", {ExtFunction("f", 0, types)})}));
  ExtensionImage image(b);
  image.Load();
  const CExtensionFunction* f = Extension_GetPackage(0)->GetFile(0)->GetFunction(0);
  EXPECT_EQ(f->GetArgCount(), 20);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(f->GetArgType(k), 1) << k;
  for (int k = 16; k < 20; ++k) EXPECT_EQ(f->GetArgType(k), 2) << "past the sixteen kept: number";
}

TEST_F(ExtensionChunk, EmptyPackageTableFindsNothing) {
  kvb::GameBuilder b;
  b.extensions.emplace();
  ExtensionImage image(b);
  image.Load();
  EXPECT_EQ(Extension_GetPackageCount(), 0);
  EXPECT_EQ(Extension_FindPackageIndex(""), -1);
  EXPECT_EQ(Extension_LookupFunctionId("f"), -1);
}

// Options decode on every read; the type picks what the text becomes.
TEST_F(ExtensionChunk, OptionValuesByType) {
  kvb::ExtensionPackageRecord p = ExtPackage("P", {});
  // Type 0 is a truth value, 1 a number and 2 a string; type 3 yields undefined. "num" appears
  // twice to show which one a lookup finds.
  const struct {
    const char* name;
    const char* text;
    int32_t type;
  } kOptions[] = {
      {"num", "0.1", 1},   {"yes", "True", 0}, {"lower", "true", 0}, {"one", "1", 0},
      {"str", "Kelvane", 2}, {"other", "x", 3}, {"num", "5", 1},
  };
  for (const auto& o : kOptions) p.options.emplace_back(kvb::ExtensionOptionRecord{o.name, o.text, o.type});
  kvb::GameBuilder b = OnePackage(p);
  ExtensionImage image(b);
  image.Load();
  const auto read = [](const char* name) {
    RValue v = g_undefinedRV;
    Extension_GetOptionValue(0, name, &v);
    return v;
  };
  RValue num = read("num");
  ASSERT_EQ(num.kind, VALUE_REAL);
  // This is 0.1f widened to double; parsing the text as a double would give a different value.
  EXPECT_EQ(num.val, 0.100000001490116119384765625) << "a single-precision parse; the first 'num' wins";
  // The exact text "True" is true; "true" and "1" both come out false.
  for (const auto& [name, truth] : {std::pair{"yes", 1.0}, {"lower", 0.0}, {"one", 0.0}}) {
    RValue v = read(name);
    EXPECT_EQ(v.kind, VALUE_BOOL) << name;
    EXPECT_EQ(v.val, truth) << name;
  }
  RValue str = read("str");
  ASSERT_EQ(str.kind, VALUE_STRING);
  EXPECT_STREQ(RValue_GetString(&str), "Kelvane");
  RValue_Free(&str);
  EXPECT_EQ(read("other").kind, VALUE_UNDEFINED);
  EXPECT_EQ(read("missing").kind, VALUE_UNDEFINED);
  RValue v = g_undefinedRV;
  Extension_GetOptionValue(7, "num", &v);
  EXPECT_EQ(v.kind, VALUE_UNDEFINED) << "no package 7";
}

// Offsets and counts are checked against the file: a bad one leaves that entry at its defaults.
TEST_F(ExtensionChunk, OffsetsAndCountsOutsideTheFileRejectTheirEntry) {
  // The second option is the undamaged neighbour: when the first record is rejected, it must still
  // be read.
  const auto options = [] {
    kvb::ExtensionPackageRecord p = Declared();
    p.options.emplace_back(kvb::ExtensionOptionRecord{"Second", "2", 1});
    return p;
  };
  enum Field { kPackage, kName, kFileList, kFileCount, kFunctionRecord, kArgCount, kOptionList, kOptionRecord };
  const struct {
    const char* what;
    Field field;
    uint32_t value;  // 0xFFFFFFF0 stands for "far outside the file"
  } kCases[] = {
      {"package record past the end", kPackage, 0xFFFFFFF0},
      {"name offset past the end", kName, 0xFFFFFFF0},
      {"file list past the end", kFileList, 0xFFFFFFF0},
      {"file list count past the end", kFileCount, 0x40000000},
      {"function record past the end", kFunctionRecord, 0xFFFFFFF0},
      {"argument count past the end", kArgCount, 0x7FFFFFFF},
      {"option list past the end", kOptionList, 0xFFFFFFF0},
      {"option record past the end", kOptionRecord, 0xFFFFFFF0},
  };
  for (const auto& c : kCases) {
    kvb::GameBuilder b = OnePackage(options());
    ExtensionImage image(b);
    // Follows the offsets by hand to find the words to patch. A file or option list starts with
    // its 32-bit count, so its first entry lies 4 bytes in. pkg + 16 and pkg + 20 hold the offsets
    // of those two lists, and file + 20 holds the offset of the first function record.
    const uint32_t pkg = image.Package(0), files = image.U32(pkg + 16), file = image.U32(files + 4),
                   fn = image.U32(file + 20), opts = image.U32(pkg + 20);
    switch (c.field) {
      case kPackage: image.Put(image.payload + 4, c.value); break;
      case kName: image.Put(pkg + 4, c.value); break;
      case kFileList: image.Put(pkg + 16, c.value); break;
      // 0x40000000 entries of 4 bytes need 0x100000000 bytes, which wraps to 0 in 32 bits, so a
      // size check done in that width would let this count through.
      case kFileCount: image.Put(files, c.value); break;
      case kFunctionRecord: image.Put(file + 20, c.value); break;
      case kArgCount: image.Put(fn + 20, c.value); break;
      case kOptionList: image.Put(pkg + 20, c.value); break;
      case kOptionRecord: image.Put(opts + 4, c.value); break;
    }
    image.Load();
    ASSERT_EQ(Extension_GetPackageCount(), 1) << c.what;
    const CExtensionPackage* p = Extension_GetPackage(0);
    ASSERT_NE(p, nullptr) << c.what;
    // A rejected package keeps its slot and an object with defaults, unlike an empty slot, which
    // gives null.
    if (c.field == kPackage) {
      EXPECT_EQ(p->GetName(), nullptr) << c.what;
      EXPECT_EQ(p->GetFileCount(), 0) << c.what;
      continue;
    }
    EXPECT_EQ(p->GetName() != nullptr, c.field != kName) << c.what;
    // A bad file list loses its entries as a whole, but a bad function record keeps its place and
    // falls back to defaults, with a null name and an argument count of -1.
    const bool listKept = c.field != kFileList && c.field != kFileCount;
    ASSERT_EQ(p->GetFileCount(), listKept ? 1 : 0) << c.what;
    if (listKept) {
      const CExtensionFunction* f = p->GetFile(0)->GetFunction(0);
      const bool functionKept = c.field != kFunctionRecord && c.field != kArgCount;
      EXPECT_EQ(f->GetName() != nullptr, functionKept) << c.what;
      EXPECT_EQ(f->GetArgCount(), functionKept ? 2 : -1) << c.what;
    }
    EXPECT_EQ(p->GetOptionCount(), c.field == kOptionList ? 0 : 2) << c.what;
    if (c.field == kOptionRecord) {
      EXPECT_EQ(p->GetOption(0)->GetName(), nullptr) << c.what;
      EXPECT_EQ(Text(p->GetOption(1)->GetName()), "Second") << c.what;
    }
  }
}

// A list offset of 0 is "none": an empty list, not a count read from the file's first word.
TEST_F(ExtensionChunk, ZeroListOffsetsGiveEmptyLists) {
  kvb::ExtensionPackageRecord p = Declared();
  p.noFileList = true;
  p.noOptionList = true;
  kvb::GameBuilder b = OnePackage(p);
  ExtensionImage image(b);
  image.Load();
  EXPECT_EQ(Extension_GetPackage(0)->GetFileCount(), 0);
  EXPECT_EQ(Extension_GetPackage(0)->GetOptionCount(), 0);
  // The name still reads, so zero list offsets don't reject the package itself.
  EXPECT_EQ(Text(Extension_GetPackage(0)->GetName()), "Pack");
}

TEST_F(ExtensionChunk, PackageTableCountPastThePayloadReadsNoPackage) {
  kvb::GameBuilder b = OnePackage(Declared());
  ExtensionImage image(b);
  // The valid first package is dropped too: an impossible count rejects the table instead of being
  // cut to what fits.
  image.Put(image.payload, 0x10000000);
  image.Load();
  EXPECT_EQ(Extension_GetPackageCount(), 0);
}

TEST_F(ExtensionChunk, ResizingKeepsRecordsBelowTheNewCountAndDefaultsTheRest) {
  CExtensionPackage p;
  // rfind with position 0 is a prefix test; a new package starts with a leading string that begins
  // with "temp".
  EXPECT_EQ(std::string(p.GetLeadingString()).rfind("temp", 0), 0u);
  p.SetOptionCount(2);
  p.GetOption(0)->SetName("a");
  p.SetOptionCount(3);
  EXPECT_STREQ(p.GetOption(0)->GetName(), "a");
  EXPECT_EQ(p.GetOption(2)->GetName(), nullptr);
  p.SetOptionCount(-4);
  EXPECT_EQ(p.GetOptionCount(), 0);
  CExtensionFunction f;
  // Index 16 is one past the sixteen stored types, so the write has no effect and the read gives
  // the default 2.
  f.SetArgType(16, 1);
  EXPECT_EQ(f.GetArgType(16), 2);
  f.SetName("x");
  f.SetName(nullptr);
  EXPECT_EQ(f.GetName(), nullptr);
}

}  // namespace
