// EXTN records for the builder: packages with their files, functions and options. Every offset in
// the chunk is absolute (from the file's first byte); texts go to STRG. Option values are given
// as plain text and written Base64 (or as given, with `base64` set to false).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

struct ExtensionFunctionRecord {
  std::string name;          // the script name
  std::string externalName;  // the native routine or method-name prefix
  int32_t id = 0;
  int32_t kind = 2;
  int32_t returnType = 2;    // 1 string, 2 number
  std::vector<int32_t> argTypes;  // 1 string, 2 number; one per argument
};

struct ExtensionFileRecord {
  std::string filename;
  std::string initFunction, finalFunction;
  int32_t kind = 0;
  std::vector<std::optional<ExtensionFunctionRecord>> functions;  // nullopt: offset 0
};

struct ExtensionOptionRecord {
  std::string name;
  std::string value;      // plain text, encoded on writing unless base64 is false
  int32_t type = 2;       // 0 bool, 1 number, 2 string
  bool base64 = true;
};

struct ExtensionPackageRecord {
  std::string leading = "temp";   // "TorvikWorks" marks the engine maker's package
  std::string name, version, className;
  std::vector<std::optional<ExtensionFileRecord>> files;      // nullopt: offset 0
  std::vector<std::optional<ExtensionOptionRecord>> options;  // nullopt: offset 0
  bool noFileList = false, noOptionList = false;              // write list offset 0
};

struct ExtensionsRecord {
  std::vector<std::optional<ExtensionPackageRecord>> packages;  // nullopt: offset 0
  // Records are written after the package table; reversed puts every record, list and
  // argument block in the opposite order (children before their parents).
  bool reversed = false;
};

std::string Base64Encode(const std::string& text);
void WriteExtensions(const GameBuilder& b, Out& out);

}  // namespace kvb
