// The records a game's EXTN chunk declares: packages, their files, the functions those files
// give scripts and the packages' options. Every text is the record's own copy (the data file can
// go away under it); a null source text stays null. Lists keep chunk order, and every lookup
// returns the first match in that order.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

class CExtensionPackage;

// One function scripts can call. Argument types: 1 string, 2 number.
class CExtensionFunction {
 public:
  static constexpr int32_t kMaxArgTypes = 16;

  CExtensionFunction();
  virtual ~CExtensionFunction();
  CExtensionFunction(const CExtensionFunction&) = delete;
  CExtensionFunction& operator=(const CExtensionFunction&) = delete;

  const char* GetName() const { return m_pName; }
  void SetName(const char* text);
  // The native routine or method behind the function; the bridge takes it as a selector prefix.
  const char* GetExternalName() const { return m_pExternalName; }
  void SetExternalName(const char* text);
  int32_t GetKind() const { return m_Kind; }
  void SetKind(int32_t kind) { m_Kind = kind; }
  int32_t GetId() const { return m_Id; }
  void SetId(int32_t id) { m_Id = id; }
  int32_t GetArgCount() const { return m_ArgCount; }
  void SetArgCount(int32_t n) { m_ArgCount = n; }
  // Only 16 types are kept: reads past them give 2 (number), writes past them are dropped.
  int32_t GetArgType(int32_t index) const { return index >= 0 && index < kMaxArgTypes ? m_ArgTypes[index] : 2; }
  void SetArgType(int32_t index, int32_t type) {
    if (index >= 0 && index < kMaxArgTypes) m_ArgTypes[index] = type;
  }
  const int32_t* GetArgTypes() const { return m_ArgTypes; }
  int32_t GetReturnType() const { return m_ReturnType; }
  void SetReturnType(int32_t type) { m_ReturnType = type; }
  CExtensionPackage* GetPackage() const { return m_pPackage; }
  void SetPackage(CExtensionPackage* package) { m_pPackage = package; }

 private:
  char* m_pName = nullptr;
  char* m_pExternalName = nullptr;
  int32_t m_Kind = 0;
  int32_t m_Id = 0;
  int32_t m_ArgCount = -1;
  int32_t m_ArgTypes[kMaxArgTypes];
  int32_t m_ReturnType = 2;
  CExtensionPackage* m_pPackage = nullptr;  // not owned; set by Extension_Prepare
};

// One file of a package. Its name's extension decides whether its functions can be called.
class CExtensionFile {
 public:
  CExtensionFile() = default;
  virtual ~CExtensionFile();
  CExtensionFile(const CExtensionFile&) = delete;
  CExtensionFile& operator=(const CExtensionFile&) = delete;

  const char* GetFilename() const { return m_pFilename; }
  void SetFilename(const char* text);
  int32_t GetKind() const { return m_Kind; }
  void SetKind(int32_t kind) { m_Kind = kind; }
  // Empty or null: none.
  const char* GetInitFunction() const { return m_pInit; }
  void SetInitFunction(const char* text);
  const char* GetFinalFunction() const { return m_pFinal; }
  void SetFinalFunction(const char* text);

  int32_t GetFunctionCount() const { return int32_t(m_Functions.size()); }
  // Null outside 0..count-1.
  CExtensionFunction* GetFunction(int32_t index) const;
  // Records at n and beyond are destroyed; new slots get default records (n below 0 counts as 0).
  void SetFunctionCount(int32_t n);

 private:
  char* m_pFilename = nullptr;
  int32_t m_Kind = 0;
  char* m_pInit = nullptr;
  char* m_pFinal = nullptr;
  std::vector<std::unique_ptr<CExtensionFunction>> m_Functions;
};

// One named configuration value. The value text is Base64 and is decoded on every read.
class CExtensionOption {
 public:
  enum : int32_t { kBool = 0, kNumber = 1, kString = 2 };
  CExtensionOption() = default;
  virtual ~CExtensionOption();
  CExtensionOption(const CExtensionOption&) = delete;
  CExtensionOption& operator=(const CExtensionOption&) = delete;

  const char* GetName() const { return m_pName; }
  void SetName(const char* text);
  const char* GetValue() const { return m_pValue; }
  void SetValue(const char* text);
  int32_t GetType() const { return m_Type; }
  void SetType(int32_t type) { m_Type = type; }

 private:
  char* m_pName = nullptr;
  char* m_pValue = nullptr;
  int32_t m_Type = kBool;
};

// One extension: its name, version, the native class that implements it, files and options.
class CExtensionPackage {
 public:
  CExtensionPackage();
  virtual ~CExtensionPackage();
  CExtensionPackage(const CExtensionPackage&) = delete;
  CExtensionPackage& operator=(const CExtensionPackage&) = delete;

  // Drops every text and record; the leading string becomes a fresh "temp%d".
  void Clear();

  const char* GetName() const { return m_pName; }
  void SetName(const char* text);
  const char* GetVersion() const { return m_pVersion; }
  void SetVersion(const char* text);
  // "TorvikWorks" marks the engine maker's own package, whose functions are never callable.
  const char* GetLeadingString() const { return m_pLeading; }
  void SetLeadingString(const char* text);
  const char* GetClassName() const { return m_pClassName; }
  void SetClassName(const char* text);

  int32_t GetFileCount() const { return int32_t(m_Files.size()); }
  CExtensionFile* GetFile(int32_t index) const;
  void SetFileCount(int32_t n);
  int32_t GetOptionCount() const { return int32_t(m_Options.size()); }
  CExtensionOption* GetOption(int32_t index) const;
  void SetOptionCount(int32_t n);

  // First function (files in order, then their functions) whose script or external name is
  // exactly the text.
  CExtensionFunction* FindFunction(const char* name) const;
  CExtensionFunction* FindFunctionById(int32_t id) const;
  CExtensionOption* FindOption(const char* name) const;

 private:
  char* m_pName = nullptr;
  char* m_pVersion = nullptr;
  char* m_pLeading = nullptr;
  char* m_pClassName = nullptr;
  std::vector<std::unique_ptr<CExtensionFile>> m_Files;
  std::vector<std::unique_ptr<CExtensionOption>> m_Options;
};
