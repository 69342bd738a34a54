// Pushes of constants, and discarding the top of the stack.
#include <cstring>

#include "foundation/RefString.h"
#include "vm/VMHandlers.h"
#include "vm/VMStack.h"
#include "vm/VM_Error.h"

VM_HANDLER(Push) {
  switch (Instr_Type1(word)) {
    case VMT_DOUBLE: case VMT_INT64:
      sp -= 8;
      memcpy(sp, operand, 8);
      return sp;
    case VMT_FLOAT: case VMT_INT32: case VMT_BOOL:
      sp -= 4;
      memcpy(sp, operand, 4);
      return sp;
    case VMT_SPECIAL:
      sp -= 4;
      StackWrite<int32_t>(sp, Instr_Immediate(word));
      return sp;
    case VMT_VARIABLE: return VM_NotBuilt("Push (variable)", sp, frame);
    case VMT_STRING: case VMT_DEBUGSTRING: return VM_NotBuilt("Push (string)", sp, frame);
    default: return sp;  // types 8-14 push nothing
  }
}

VM_HANDLER(DoPushImmediate) {
  sp -= 4;
  StackWrite<int32_t>(sp, Instr_Immediate(word));
  return sp;
}

VM_HANDLER(DoPopNull) {
  if (word >= 0xFF000000u) return VM_NotBuilt("DoBreak", sp, frame);
  switch (Instr_Type1(word)) {
    case VMT_DOUBLE: case VMT_INT64: return sp + 8;
    case VMT_FLOAT: case VMT_INT32: case VMT_BOOL: return sp + 4;
    case VMT_STRING:
      if (RefString* s = StackRead<RefString*>(sp)) s->Dec();
      return sp + 8;
    case VMT_VARIABLE: {
      RValue* v = StackValue(sp);
      if ((v->kind & KIND_MASK) == VALUE_UNSET) VM_Error(frame, "DoPopNull : Could not find variable");
      RValue_Free(v);
      *v = RValue{{.v64 = 0}, 0, VALUE_UNDEFINED};
      return sp + 16;
    }
    default: return sp;
  }
}

VM_HANDLER(DoPushLocal) { return VM_NotBuilt("DoPushLocal", sp, frame); }
VM_HANDLER(DoPushGlobal) { return VM_NotBuilt("DoPushGlobal", sp, frame); }
VM_HANDLER(DoPushBuiltin) { return VM_NotBuilt("DoPushBuiltin", sp, frame); }
VM_HANDLER(Pop) { return VM_NotBuilt("Pop", sp, frame); }
VM_HANDLER(Pop_Local) { return VM_NotBuilt("Pop", sp, frame); }
