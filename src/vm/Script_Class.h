// CScript: one script of the game, a named unit of compiled code that runs through its code
// record.
#pragma once
#include <cstdint>

class CCode;
class CObjectBase;

class CScript {
 public:
  CScript() = default;
  virtual ~CScript();
  CScript(const CScript&) = delete;
  CScript& operator=(const CScript&) = delete;

  // Reads a script record {name offset, code index (or, without a CODE chunk, the offset of a
  // text)} of the data file image; false when the record points outside the file.
  bool Load(const uint8_t* record, const uint8_t* base, uint64_t fileSize);
  // Gives the script its code record; false when the data file has no code table.
  bool Link();
  CCode* GetCode() const { return m_pCode; }

  CCode* m_pCode = nullptr;             // owned
  const void* m_pFunction = nullptr;    // compiled routine record (null for bytecode games)
  CObjectBase* m_pStatics = nullptr;    // the "[[Method]]" struct of its static variables
  int32_t m_CodeIndex = -1;
  char* m_pText = nullptr;              // owned copy of the text, in files without a CODE chunk
  const char* m_pName = nullptr;        // inside the data file
};
