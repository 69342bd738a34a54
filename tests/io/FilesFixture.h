// The file, ini, interaction and vertex-buffer built-ins registered over the buffer world, with
// the dialog queue and every open file dropped after each test.
#pragma once
#include "BufferFixture.h"
#include "io/AsyncDialog.h"
#include "io/BufferVertex.h"
#include "io/FileHandles.h"
#include "io/Function_File.h"
#include "io/Function_Interaction.h"
#include "runner/MessageBox.h"

class FilesWorld : public BufferWorld {
 public:
  void SetUp() override {
    BufferWorld::SetUp();
    RegisterFunctions_File();
    RegisterFunctions_Interaction();
    RegisterFunctions_BufferVertex();
    Errors().clear();
  }
  void TearDown() override {
    FileHandles_CloseAll();
    Ini_CloseAtEnd();
    AsyncDialog_ForgetAll();
    AsyncRequest_AbandonAll();
    VertexBuffer_DeleteAll();
    BufferWorld::TearDown();
  }
  static RValue N(double d) { return {{.val = d}, 0, VALUE_REAL}; }
  double Num(const char* name, std::vector<RValue> args = {}) { return Call(name, std::move(args)).val; }
  std::string StrOf(const char* name, std::vector<RValue> args = {}) { return Text(Call(name, std::move(args))); }
};
