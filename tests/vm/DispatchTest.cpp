// The plain run loop's inline cases and fused sequences against the debugging loop, which runs
// every instruction through the general handlers: each program must leave the same value (kind
// and payload or text) or raise the same error in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "VmFixture.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "vm/Bytecode.h"
#include "vm/Code_Variable.h"
#include "vm/VMCall.h"
#include "vm/VM_Args.h"
#include "vm/Script_Main.h"
#include "vm/VMArith.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/VM_Exec.h"

namespace {

struct Program {
  const char* name;
  const char* text;
  uint16_t locals;
  bool structArgument = false;  // argument0 is a new empty struct
  // argument0 is a struct whose members `seven` and `bump` are unbound methods of the scripts
  // of those names, and `n` is 0.
  bool methodStruct = false;
  bool leafBuiltin = false;  // built-in 0 is a leaf, the greatest of its arguments
};

// The counting helper script (script 0): fib by recursion on argument0.
const char kFib[] =
    "    push.v arg.argument0\n    push.i 2\n    cmp.i.v lt\n    bf recurse\n"
    "    push.v arg.argument0\n    ret.v\n"
    "recurse:\n"
    "    push.v arg.argument0\n    push.i 1\n    sub.i.v\n    call.i $100000 1\n"
    "    push.v arg.argument0\n    pushi.e 2\n    sub.i.v\n    call.i $100000 1\n"
    "    add.v.v\n    ret.v\n";

const Program kPrograms[] = {
    {"count", R"(
      push.i 0
      conv.i.v
      pop.v.v local.i
      push.i 0
      conv.i.v
      pop.v.v local.sum
    top:
      pushloc.v i
      push.i 50
      cmp.i.v lt
      bf done
      pushloc.v sum
      pushloc.v i
      push.i 3
      mul.i.v
      add.v.v
      pop.v.v local.sum
      pushloc.v i
      pushi.e 1
      add.i.v
      pop.v.v local.i
      b top
    done:
      pushloc.v sum
      pushloc.v i
      sub.v.v
      ret.v)", 2},
    // Every compare kind, branching on true and on false, with an epsilon-sized difference.
    {"compare kinds", R"(
      push.d 2.000001
      pop.v.d local.x
      push.i 0
      conv.i.v
      pop.v.v local.n
      pushloc.v x
      push.i 2
      cmp.i.v eq
      bf a
      pushloc.v n
      push.i 1
      add.i.v
      pop.v.v local.n
    a:
      pushloc.v x
      push.i 2
      cmp.i.v gt
      bt b
      pushloc.v n
      push.i 2
      add.i.v
      pop.v.v local.n
    b:
      pushloc.v x
      push.i 3
      cmp.i.v ge
      bt c
      pushloc.v n
      push.i 4
      add.i.v
      pop.v.v local.n
    c:
      pushloc.v x
      push.i 2
      cmp.i.v ne
      bt d
      pushloc.v n
      push.i 8
      add.i.v
      pop.v.v local.n
    d:
      pushloc.v x
      push.i 1
      cmp.i.v le
      bf e
      pushloc.v n
      push.i 16
      add.i.v
      pop.v.v local.n
    e:
      push.i 5
      push.i 7
      cmp.i.i lt
      bf f
      pushloc.v n
      push.i 32
      add.i.v
      pop.v.v local.n
    f:
      pushloc.v x
      pushloc.v n
      cmp.v.v gt
      bt g
      pushloc.v n
      push.i 64
      mul.i.v
      pop.v.v local.n
    g:
      pushloc.v n
      ret.v)", 2},
    // A jump into the middle of a fused sequence runs its remaining instructions one by one.
    {"jump into a sequence", R"(
      push.i 4
      conv.i.v
      pop.v.v local.x
      push.i 100
      conv.i.v
      pop.v.v local.y
      pushloc.v x
      b mid
      pushloc.v y
    mid:
      push.i 1
      sub.i.v
      pop.v.v local.z
      pushloc.v z
      ret.v)", 3},
    // Branches to the end of the code end the run with the value left on the stack.
    {"jump to the end", R"(
      push.i 3
      conv.i.v
      push.i 1
      conv.i.v
      pop.v.v local.x
      pushloc.v x
      push.i 5
      cmp.i.v gt
      bt end
      pushloc.v x
      push.i 1
      add.i.v
      pop.v.v local.x
      pushloc.v x
      push.i 3
      cmp.i.v lt
      bt end
      b end
    end:)", 1},
    // Values that are not plain numbers take the general rules.
    {"int64 local", "push.l 7\npop.v.l local.x\npushloc.v x\npush.i 2\nmul.i.v\npop.v.v local.x\npushloc.v x\nret.v", 1},
    {"int64 compare", "push.l 7\npop.v.l local.x\npushloc.v x\npush.i 7\ncmp.i.v eq\nbf no\npush.i 1\nconv.i.v\nret.v\nno:\npush.i 0\nconv.i.v\nret.v", 1},
    {"string store target", R"(
      push.s "text"
      pop.v.s local.y
      push.i 2
      conv.i.v
      pop.v.v local.x
      pushloc.v x
      push.i 1
      add.i.v
      pop.v.v local.y
      pushloc.v y
      ret.v)", 2},
    {"string operands", R"(
      push.s "ab"
      pop.v.s local.x
      pushloc.v x
      pushloc.v x
      add.v.v
      pop.v.v local.x
      pushloc.v x
      ret.v)", 1},
    {"bool local", "push.b 1\npop.v.b local.x\npushloc.v x\npush.i 1\nadd.i.v\npop.v.v local.x\npushloc.v x\nret.v", 1},
    {"unset local", "pushloc.v nothing\npush.i 1\nadd.i.v\nret.v", 1},
    {"unset store", "push.i 1\nconv.i.v\npop.v.v local.a\npushloc.v a\npush.i 1\nadd.i.v\npop.v.v local.b\npushloc.v b\nret.v", 2},
    {"no locals", "push.i 1\nconv.i.v\npush.i 1\nconv.i.v\nadd.v.v\npop.v.v local.a\npush.i 0\nconv.i.v\nret.v", 0},
    {"recursion", "push.i 12\nconv.i.v\ncall.i $100000 1\nret.v", 0},
    // A local as a call's last argument: a number, and a string (the push's general rules).
    {"local passed to a script", "push.i 9\nconv.i.v\npop.v.v local.m\npushloc.v m\ncall.i $100000 1\nret.v", 1},
    {"string local passed to a script",
     "push.s \"a\"\nconv.s.v\npop.v.v local.m\npush.s \"b\"\nconv.s.v\npushloc.v m\ncall.i $100006 2\nret.v", 1},
    {"argument not a number", "push.s \"q\"\nconv.s.v\ncall.i $100000 1\nret.v", 0},
    {"missing argument", "call.i $100000 0\nret.v", 0},
    {"string result", "push.i 1\nconv.i.v\npush.s \"r\"\nconv.s.v\ncall.i $100001 2\nret.v", 0},
    {"fall off the end", "call.i $100002 0\npush.i 1\nadd.i.v\nret.v", 0},
    {"argument store", "push.i 6\nconv.i.v\npush.i 2\nconv.i.v\ncall.i $100003 2\nret.v", 0},
    // Whole variables of self (a struct made self by a with) and of the global object, and
    // members of a struct on the stack: made by the general store, then read and written inline.
    {"self variables in a with", R"(
      push.v arg.argument0
      withs end
    body:
      push.i 0
      conv.i.v
      pop.v.v self.n
      push.s "s"
      pop.v.s self.t
    loop:
      push.v self.n
      push.i 5
      cmp.i.v lt
      bf out
      push.v self.n
      push.i 1
      add.i.v
      pop.v.v self.n
      push.v self.t
      push.s "x"
      add.s.v
      pop.v.v self.t
      b loop
    out:
      endwith body
    end:
      push.v arg.argument0
      push.v stack.t
      push.v arg.argument0
      push.v stack.n
      pop.v.v global.n
      pushglb.v n
      conv.v.s
      add.s.v
      ret.v)", 1, true},
    // A variable stored and read straight back: strings counted for the variable and the stack.
    {"variables stored and read back", R"(
      push.v arg.argument0
      withs end
    body:
      push.s "a"
      conv.s.v
      pop.v.v self.t
      push.v self.t
      push.s "b"
      add.s.v
      pop.v.v self.t
      push.v self.t
      pop.v.v global.g
      push.v global.g
      pop.v.v self.u
      push.v self.u
      pop.v.v global.g
      push.v global.g
      push.v self.t
      add.v.v
      pop.v.v self.u
      push.v self.u
      popz.v
      endwith body
    end:
      push.v arg.argument0
      push.v stack.u
      pushglb.v g
      add.v.v
      ret.v)", 0, true},
    // A variable changed by a constant and stored back: numbers inline, whatever else by the
    // handlers; a store into another variable, a bool and an unset variable are no such change.
    {"variables changed by a constant", R"(
      push.v arg.argument0
      withs end
    body:
      push.i 3
      conv.i.v
      pop.v.v self.n
      push.i 10
      conv.i.v
      pop.v.v global.g
      push.v self.n
      push.i 4
      add.i.v
      pop.v.v self.n
      push.v self.n
      push.i 2
      mul.i.v
      pop.v.v self.n
      push.v global.g
      pushi.e 3
      sub.i.v
      pop.v.v global.g
      push.v self.n
      push.i 1
      add.i.v
      pop.v.v self.m
      push.b 1
      pop.v.b self.flag
      push.v self.flag
      push.i 1
      add.i.v
      pop.v.v self.flag
      endwith body
    end:
      push.v arg.argument0
      push.v stack.n
      pushglb.v g
      add.v.v
      push.v arg.argument0
      push.v stack.m
      add.v.v
      push.v arg.argument0
      push.v stack.flag
      add.v.v
      ret.v)", 0, true},
    {"unset variable changed by a constant", "push.v arg.argument0\nwiths end\nbody:\npush.v self.missing\npush.i 1\nadd.i.v\npop.v.v self.missing\nendwith body\nend:\npush.i 0\nconv.i.v\nret.v", 0, true},
    {"unset self variable", "push.v arg.argument0\nwiths end\nbody:\npush.v self.missing\npopz.v\nendwith body\nend:\npush.i 0\nconv.i.v\nret.v", 0, true},
    {"globals", R"(
      push.i 0
      conv.i.v
      pop.v.v global.g
    top:
      push.v global.g
      push.i 20
      cmp.i.v lt
      bf done
      push.v global.g
      push.i 2
      add.i.v
      pop.v.v global.g
      b top
    done:
      pushglb.v g
      ret.v)", 0},
    {"struct members on the stack", R"(
      push.i 3
      conv.i.v
      push.v arg.argument0
      pop.v.v stack.k
      push.v arg.argument0
      push.v stack.k
      push.v arg.argument0
      push.v stack.k
      mul.v.v
      push.v arg.argument0
      pop.v.v stack.k
      push.v arg.argument0
      push.v stack.k
      ret.v)", 0, true},
    {"struct in a local", R"(
      push.v arg.argument0
      pop.v.v local.s
      push.i 4
      conv.i.v
      pushloc.v s
      pop.v.v stack.k
      pushloc.v s
      push.v stack.k
      pushloc.v s
      pop.v.v local.t
      pushloc.v t
      push.v stack.k
      add.v.v
      ret.v)", 2, true},
    // Members read and written straight from the struct a local holds: strings counted as they
    // move in and out, a number over a string, a string over a number.
    {"members of a struct local", R"(
      push.v arg.argument0
      pop.v.v local.s
      push.s "a"
      conv.s.v
      pushloc.v s
      pop.v.v stack.t
      pushloc.v s
      push.v stack.t
      pushloc.v s
      push.v stack.t
      add.v.v
      pushloc.v s
      pop.v.v stack.t
      push.i 2
      conv.i.v
      pushloc.v s
      pop.v.v stack.n
      pushloc.v s
      push.v stack.n
      pushloc.v s
      pop.v.v stack.t
      push.s "b"
      conv.s.v
      pushloc.v s
      pop.v.v stack.n
      pushloc.v s
      push.v stack.n
      pushloc.v s
      push.v stack.t
      conv.v.s
      add.s.v
      ret.v)", 1, true},
    {"member of a number local", "push.i 3\nconv.i.v\npop.v.v local.s\npushloc.v s\npush.v stack.k\nret.v", 1},
    {"store into a member of a number local", "push.i 3\nconv.i.v\npop.v.v local.s\npush.i 1\nconv.i.v\npushloc.v s\npop.v.v stack.k\npush.i 0\nconv.i.v\nret.v", 1},
    {"missing member of a struct local", "push.v arg.argument0\npop.v.v local.s\npushloc.v s\npush.v stack.nothing\nret.v", 1, true},
    // A read through the self-or-local scope needs the locals object: the values kept in slots so
    // far move into it, and the code goes on with them there.
    {"locals become an object", R"(
      push.i 1
      conv.i.v
      pop.v.v local.b
      push.s "kept"
      pop.v.s local.c
      push.v selforlocal.b
      conv.v.s
      pushloc.v c
      add.v.s
      pushloc.v c
      add.v.s
      ret.v)", 2},
    // An array made by an element store, in a slot.
    {"array local", R"(
      push.i 1
      conv.i.v
      pop.v.v local.b
      push.s "kept"
      pop.v.s local.c
      push.i 9
      conv.i.v
      push.i 2
      pop.v.v local.a[]
      pushloc.v b
      push.i 2
      push.v local.a[]
      add.v.v
      conv.v.s
      pushloc.v c
      add.v.s
      ret.v)", 3},
    // Elements of a local array: written and read inline inside its length, by the general
    // rules past it, over a string element and for a bad index; conv.v.i on a number and a string.
    {"local array elements", R"(
      push.i 0
      conv.i.v
      push.i 3
      pop.v.v local.a[]
      push.s "s"
      conv.s.v
      push.i 1
      pop.v.v local.a[]
      push.d 2.75
      conv.d.v
      conv.v.i
      conv.i.v
      push.i 2
      pop.v.v local.a[]
      push.i 5
      conv.i.v
      push.i 1
      pop.v.v local.a[]
      push.i 7
      conv.i.v
      push.i 0
      pop.v.v local.a[]
      push.i 0
      push.v local.a[]
      push.i 1
      push.v local.a[]
      add.v.v
      push.i 2
      push.v local.a[]
      add.v.v
      push.s "3"
      conv.s.v
      conv.v.i
      push.v local.a[]
      add.v.v
      ret.v)", 1},
    // An array filled upward one past its end at a time, through its tight growth and its growth
    // by half; then a store past the end with a gap (the gap reads 0), a store just past that,
    // and the sum of every element with the gap's read counted a thousandfold.
    {"local array filled upward", R"(
      push.i 0
      conv.i.v
      pop.v.v local.i
    fill:
      pushloc.v i
      push.i 40
      cmp.i.v lt
      bf filled
      pushloc.v i
      pushloc.v i
      conv.v.i
      pop.v.v local.a[]
      pushloc.v i
      push.i 1
      add.i.v
      pop.v.v local.i
      b fill
    filled:
      push.i 1
      conv.i.v
      push.i 45
      pop.v.v local.a[]
      push.i 2
      conv.i.v
      push.i 46
      pop.v.v local.a[]
      push.i 0
      conv.i.v
      pop.v.v local.sum
      push.i 0
      conv.i.v
      pop.v.v local.i
    add:
      pushloc.v i
      push.i 47
      cmp.i.v lt
      bf added
      pushloc.v sum
      pushloc.v i
      conv.v.i
      push.v local.a[]
      add.v.v
      pop.v.v local.sum
      pushloc.v i
      push.i 1
      add.i.v
      pop.v.v local.i
      b add
    added:
      pushloc.v sum
      push.i 42
      push.v local.a[]
      push.i 1000
      mul.i.v
      add.v.v
      ret.v)", 3},
    // A local combined with a local, with a local and a constant, or with an element, and stored;
    // then the same with a string on the left, a string store target and a string element, which
    // the general rules take (the target's string is released, the strings joined).
    {"locals combined and stored", R"(
      push.i 3
      conv.i.v
      pop.v.v local.x
      push.i 4
      conv.i.v
      pop.v.v local.y
      pushloc.v x
      pushloc.v y
      add.v.v
      pop.v.v local.z
      pushloc.v z
      pushloc.v y
      push.i 2
      mul.i.v
      sub.v.v
      pop.v.v local.z
      pushloc.v z
      pushloc.v x
      mul.v.v
      pop.v.v local.x
      push.i 10
      conv.i.v
      push.i 0
      pop.v.v local.a[]
      push.s "e"
      conv.s.v
      push.i 1
      pop.v.v local.a[]
      push.i 0
      conv.i.v
      pop.v.v local.i
      pushloc.v x
      pushloc.v i
      conv.v.i
      push.v local.a[]
      add.v.v
      pop.v.v local.x
      push.s "s"
      pop.v.s local.w
      pushloc.v w
      pushloc.v w
      add.v.v
      pop.v.v local.w
      push.s "old"
      pop.v.s local.t
      pushloc.v z
      pushloc.v x
      push.i 1
      sub.i.v
      add.v.v
      pop.v.v local.t
      push.i 1
      conv.i.v
      pop.v.v local.i
      pushloc.v w
      pushloc.v i
      conv.v.i
      push.v local.a[]
      add.v.v
      pop.v.v local.w
      pushloc.v t
      pushloc.v x
      mul.v.v
      conv.v.s
      pushloc.v w
      add.v.s
      ret.v)", 7},
    // Elements read and written at the index a local holds: a fraction truncated, a store one past
    // the end, a string value and a string element (the general rules), an index held as a string.
    {"local array elements at a local index", R"(
      push.d 2.75
      pop.v.d local.i
      push.i 1
      conv.i.v
      pop.v.v local.j
      push.s "0"
      pop.v.s local.k
      push.i 5
      conv.i.v
      push.i 0
      pop.v.v local.a[]
      push.i 6
      conv.i.v
      push.i 1
      pop.v.v local.a[]
      push.i 7
      conv.i.v
      pushloc.v i
      conv.v.i
      pop.v.v local.a[]
      push.s "u"
      conv.s.v
      pushloc.v j
      conv.v.i
      pop.v.v local.a[]
      pushloc.v j
      conv.v.i
      push.v local.a[]
      pushloc.v k
      conv.v.i
      push.v local.a[]
      pushloc.v i
      conv.v.i
      push.v local.a[]
      add.v.v
      conv.v.s
      add.s.v
      ret.v)", 4},
    {"local array read at a negative local index", "push.i 1\nconv.i.v\npush.i 0\npop.v.v local.a[]\npush.i -1\nconv.i.v\n"
                                                    "pop.v.v local.n\npushloc.v n\nconv.v.i\npush.v local.a[]\nret.v", 2},
    {"element of a number local at a local index", "push.i 1\nconv.i.v\npop.v.v local.a\npush.i 0\nconv.i.v\n"
                                                     "pop.v.v local.n\npushloc.v n\nconv.v.i\npush.v local.a[]\nret.v", 2},
    // A local stored into the element at a local index: into no array yet, past the end, over a
    // number, as a string and over a string (the general rules release it).
    {"local stored at a local index", R"(
      push.s "q"
      pop.v.s local.s
      push.i 2
      conv.i.v
      pop.v.v local.x
      push.i 0
      conv.i.v
      pop.v.v local.i
      pushloc.v x
      pushloc.v i
      conv.v.i
      pop.v.v local.a[]
      push.i 1
      conv.i.v
      pop.v.v local.i
      pushloc.v x
      pushloc.v i
      conv.v.i
      pop.v.v local.a[]
      pushloc.v s
      pushloc.v i
      conv.v.i
      pop.v.v local.a[]
      pushloc.v x
      pushloc.v i
      conv.v.i
      pop.v.v local.a[]
      push.i 5
      conv.i.v
      pop.v.v local.x
      push.i 0
      conv.i.v
      pop.v.v local.i
      pushloc.v x
      pushloc.v i
      conv.v.i
      pop.v.v local.a[]
      push.i 0
      push.v local.a[]
      push.i 1
      push.v local.a[]
      add.v.v
      ret.v)", 4},
    // The fused element, combined-store and loop-test entries on locals that live in an object.
    {"fused entries on a locals object", R"(
      push.i 0
      conv.i.v
      pop.v.v local.i
      push.i 0
      conv.i.v
      pop.v.v local.sum
      push.v selforlocal.i
      popz.v
    top:
      pushloc.v i
      push.i 5
      cmp.i.v lt
      bf done
      pushloc.v i
      pushloc.v i
      conv.v.i
      pop.v.v local.a[]
      pushloc.v sum
      pushloc.v i
      conv.v.i
      push.v local.a[]
      add.v.v
      pop.v.v local.sum
      pushloc.v sum
      pushloc.v i
      push.i 2
      mul.i.v
      add.v.v
      pop.v.v local.sum
      pushloc.v sum
      pushloc.v i
      add.v.v
      pop.v.v local.sum
      pushloc.v i
      push.i 1
      add.i.v
      pop.v.v local.i
      b top
    done:
      pushloc.v sum
      ret.v)", 3},
    // Loops whose jump back runs their test: a counter that becomes an int64 on the way (the test
    // then goes by the general rules), and a count down tested with ge.
    {"loop tests run by the jump back", R"(
      push.i 0
      conv.i.v
      pop.v.v local.i
    up:
      pushloc.v i
      push.i 6
      cmp.i.v lt
      bf counted
      pushloc.v i
      push.i 3
      cmp.i.v eq
      bf next
      push.l 3
      pop.v.l local.i
    next:
      pushloc.v i
      push.i 1
      add.i.v
      pop.v.v local.i
      b up
    counted:
      push.i 10
      conv.i.v
      pop.v.v local.j
    down:
      pushloc.v j
      push.i 3
      cmp.i.v ge
      bf finished
      pushloc.v j
      push.i 2
      sub.i.v
      pop.v.v local.j
      b down
    finished:
      pushloc.v i
      pushloc.v j
      push.i 100
      mul.i.v
      add.v.v
      ret.v)", 2},
    // The same on variables of the global object and of self: a loop's test of a variable against
    // a constant, run by the jump back too; the variable an int64 for a while, then a string
    // the test refuses.
    {"variable loop tests run by the jump back", R"(
      push.i 0
      conv.i.v
      pop.v.v global.g
    up:
      push.v global.g
      push.i 6
      cmp.i.v lt
      bf counted
      push.v global.g
      push.i 3
      cmp.i.v eq
      bf next
      push.l 3
      pop.v.l global.g
    next:
      push.v global.g
      push.i 1
      add.i.v
      pop.v.v global.g
      b up
    counted:
      push.v arg.argument0
      withs end
    body:
      push.i 10
      conv.i.v
      pop.v.v self.j
    down:
      push.v self.j
      push.i 3
      cmp.i.v ge
      bf finished
      push.v self.j
      push.i 2
      sub.i.v
      pop.v.v self.j
      b down
    finished:
      push.v self.j
      push.i 100
      mul.i.v
      pop.v.v global.g2
      endwith body
    end:
      push.v global.g
      push.v global.g2
      add.v.v
      ret.v)", 0, true},
    {"variable loop test of a string", R"(
      push.s "x"
      pop.v.s global.g
    top:
      push.v global.g
      push.i 6
      cmp.i.v lt
      bf done
      b top
    done:
      push.i 1
      conv.i.v
      ret.v)", 0},
    {"variable loop test of an unset variable", R"(
    top:
      push.v global.unset_g
      push.i 6
      cmp.i.v lt
      bf done
      b top
    done:
      push.i 1
      conv.i.v
      ret.v)", 0},
    // Two numbers made of constants in a row, stored first thing into two locals, and pushed
    // again where a jump lands between the two: b = 2, a = 1, then (a * 10 + b) * 10 + 3, 5 and 7.
    {"constants in a row", R"(
      push.i 1
      conv.i.v
      push.i 2
      conv.i.v
      pop.v.v local.b
      pop.v.v local.a
      pushloc.v a
      push.i 10
      mul.i.v
      pushloc.v b
      add.v.v
      push.i 10
      mul.i.v
      b second
    first:
      push.i 3
      conv.i.v
    second:
      push.i 5
      conv.i.v
      push.i 7
      conv.i.v
      add.v.v
      add.v.v
      ret.v)", 2},
    // Jumps into the middle of a combined store and of an indexed store: the value below is not
    // the fused entry's local, the index not its local's.
    {"jump into a combined store", R"(
      push.i 2
      conv.i.v
      pop.v.v local.x
      push.i 0
      conv.i.v
      pop.v.v local.i
      pushloc.v x
      push.i 2
      cmp.i.v eq
      bf fused
      push.i 100
      conv.i.v
      b mid
    fused:
      pushloc.v x
    mid:
      pushloc.v x
      push.i 3
      mul.i.v
      add.v.v
      pop.v.v local.x
      push.i 9
      conv.i.v
      push.i 1
      conv.i.v
      b index
      pushloc.v i
    index:
      conv.v.i
      pop.v.v local.a[]
      pushloc.v x
      push.i 1
      push.v local.a[]
      add.v.v
      ret.v)", 3},
    // Sums returned as they are made: of numbers (one of them returned by the same script), of
    // two strings (the general rules), and of a number and a string (an error).
    {"sums returned", R"(
      push.i 2
      conv.i.v
      push.i 5
      conv.i.v
      call.i $100006 2
      push.i 4
      conv.i.v
      push.i 2
      conv.i.v
      push.i 1
      conv.i.v
      call.i $100006 2
      call.i $100006 2
      add.v.v
      ret.v)", 0},
    {"strings joined and returned", "push.s \"b\"\nconv.s.v\npush.s \"a\"\nconv.s.v\ncall.i $100006 2\nret.v", 0},
    {"sum of a number and a string returned", "push.s \"b\"\nconv.s.v\npush.i 5\nconv.i.v\ncall.i $100006 2\nret.v", 0},
    {"local array index out of range", "push.i 1\nconv.i.v\npush.i 0\npop.v.v local.a[]\npush.i 3\npush.v local.a[]\nret.v", 1},
    {"local read through push", "push.i 5\nconv.i.v\npop.v.v local.x\npush.v local.x\npush.v local.x\nmul.v.v\nret.v", 1},
    // A call without arguments: the result lands where the callee's call record was.
    {"call without arguments", "call.i $100004 0\npush.i 1\nadd.i.v\nret.v", 0},
    {"call without arguments from a level with locals", R"(
    push.i 3
    conv.i.v
    pop.v.v local.a
    call.i $100004 0
    pop.v.v local.b
    pushloc.v b
    pushloc.v a
    mul.v.v
    ret.v
)", 2},
    // Methods of a struct called with the struct as self: bump(k) adds k to self.n and returns
    // it, seven() has no arguments; then one called with a number as its self value.
    {"methods of a struct", R"(
    push.i 5
    conv.i.v
    push.v arg.argument0
    pop.v.v stack.n
    push.i 2
    conv.i.v
    push.v arg.argument0
    push.v arg.argument0
    push.v stack.bump
    call.v 1
    push.v arg.argument0
    push.v arg.argument0
    push.v stack.seven
    call.v 0
    mul.v.v
    push.i -1
    conv.i.v
    push.v arg.argument0
    push.v stack.seven
    call.v 0
    add.v.v
    push.v arg.argument0
    push.v stack.n
    add.v.v
    ret.v
)", 0, false, true},
    // The same calls on the struct kept in a local (`st.bump(2)`: the local pushed twice, its
    // member read and called); then the same shape on a member that is no method, and on a
    // local that holds no struct.
    {"methods of a struct in a local", R"(
    push.v arg.argument0
    pop.v.v local.st
    push.i 5
    conv.i.v
    pushloc.v st
    pop.v.v stack.n
    push.i 2
    conv.i.v
    pushloc.v st
    pushloc.v st
    push.v stack.bump
    call.v 1
    pushloc.v st
    pushloc.v st
    push.v stack.seven
    call.v 0
    mul.v.v
    push.i -1
    conv.i.v
    pushloc.v st
    push.v stack.seven
    call.v 0
    add.v.v
    pushloc.v st
    push.v stack.n
    add.v.v
    ret.v
)", 1, false, true},
    {"member of a struct in a local called that is no method",
     "push.v arg.argument0\npop.v.v local.st\npushloc.v st\npushloc.v st\npush.v stack.n\ncall.v 0\nret.v", 1, false,
     true},
    {"method called on a local that holds no struct",
     "push.i 3\nconv.i.v\npop.v.v local.st\npushloc.v st\npushloc.v st\npush.v stack.n\ncall.v 0\nret.v", 1, false,
     true},
    // Variables of self and globals changed by the arguments of a direct call made in a with body
    // (scale: self.n *= argument0, g -= argument1, return self.n), then by strings and by an
    // argument the call lacks (bump: self.n += argument0, return self.n).
    {"variables changed by an argument", R"(
      push.v arg.argument0
      withs end
    body:
      push.i 3
      conv.i.v
      pop.v.v self.n
      push.i 10
      conv.i.v
      pop.v.v global.g
      push.i 4
      conv.i.v
      push.i 5
      conv.i.v
      call.i $100007 2
      popz.v
    endwith body
    end:
      push.v arg.argument0
      push.v stack.n
      pushglb.v g
      add.v.v
      ret.v)", 0, true},
    {"variable changed by a string argument", R"(
      push.v arg.argument0
      withs end
    body:
      push.s "a"
      pop.v.s self.n
      push.s "b"
      conv.s.v
      call.i $100005 1
      pop.v.v global.g
    endwith body
    end:
      pushglb.v g
      ret.v)", 0, true},
    {"variable changed by an argument and returned after a handler", R"(
      push.v arg.argument0
      withs end
    body:
      push.i 2
      conv.i.v
      pop.v.v self.n
      push.i 5
      conv.i.v
      call.i $100008 1
      pop.v.v global.g
    endwith body
    end:
      push.v arg.argument0
      push.v stack.n
      pushglb.v g
      add.v.v
      ret.v)", 0, true},
    {"number variable changed by a string argument",
     "push.v arg.argument0\nwiths end\nbody:\npush.i 1\nconv.i.v\npop.v.v self.n\npush.s \"b\"\nconv.s.v\n"
     "call.i $100005 1\npopz.v\nendwith body\nend:\npush.i 0\nconv.i.v\nret.v", 0, true},
    {"variable changed by a missing argument",
     "push.v arg.argument0\nwiths end\nbody:\npush.i 1\nconv.i.v\npop.v.v self.n\ncall.i $100005 0\n"
     "pop.v.v global.g\nendwith body\nend:\npushglb.v g\nret.v", 0, true},
    {"unset variable changed by an argument",
     "push.v arg.argument0\nwiths end\nbody:\npush.i 1\nconv.i.v\ncall.i $100005 1\npopz.v\nendwith body\nend:\n"
     "push.i 0\nconv.i.v\nret.v", 0, true},
    // Members of a struct in a local changed by constants and by members of the same and of another
    // local; then a string member joined with itself.
    {"members changed by constants and members", R"(
      push.v arg.argument0
      pop.v.v local.st
      pushloc.v st
      pop.v.v local.o
      push.i 2
      conv.i.v
      pushloc.v st
      pop.v.v stack.x
      push.i 100
      conv.i.v
      pushloc.v st
      pop.v.v stack.y
      pushloc.v st
      push.v stack.x
      push.i 3
      add.i.v
      pushloc.v st
      pop.v.v stack.x
      pushloc.v st
      push.v stack.x
      pushi.e 2
      mul.i.v
      pushloc.v st
      pop.v.v stack.x
      pushloc.v st
      push.v stack.y
      pushloc.v st
      push.v stack.x
      add.v.v
      pushloc.v st
      pop.v.v stack.y
      pushloc.v st
      push.v stack.y
      pushloc.v o
      push.v stack.x
      sub.v.v
      pushloc.v st
      pop.v.v stack.y
      pushloc.v st
      push.v stack.y
      pushloc.v st
      push.v stack.y
      add.v.v
      pushloc.v st
      pop.v.v stack.y
      pushloc.v st
      push.v stack.y
      pushloc.v st
      push.v stack.x
      add.v.v
      ret.v)", 2, true},
    {"string member joined with itself", R"(
      push.v arg.argument0
      pop.v.v local.st
      push.s "a"
      conv.s.v
      pushloc.v st
      pop.v.v stack.s
      pushloc.v st
      push.v stack.s
      pushloc.v st
      push.v stack.s
      add.v.v
      pushloc.v st
      pop.v.v stack.s
      pushloc.v st
      push.v stack.s
      ret.v)", 1, true},
    {"string member changed by a constant",
     "push.v arg.argument0\npop.v.v local.st\npush.s \"a\"\nconv.s.v\npushloc.v st\npop.v.v stack.s\n"
     "pushloc.v st\npush.v stack.s\npush.i 1\nadd.i.v\npushloc.v st\npop.v.v stack.s\npush.i 0\n"
     "conv.i.v\nret.v",
     1, true},
    {"missing member changed by a constant",
     "push.v arg.argument0\npop.v.v local.st\npushloc.v st\npush.v stack.q\npush.i 1\nadd.i.v\npushloc.v st\n"
     "pop.v.v stack.q\npush.i 0\nconv.i.v\nret.v", 1, true},
    // A leaf built-in (0: the greatest of its arguments) on numbers, on a string, and as the only
    // native call of a callee entered inline.
    {"leaf builtin in a loop", R"(
      push.i 0
      conv.i.v
      pop.v.v local.i
      push.i 0
      conv.i.v
      pop.v.v local.sum
    top:
      pushloc.v i
      push.i 20
      cmp.i.v lt
      bf done
      pushloc.v sum
      push.i 7
      conv.i.v
      pushloc.v i
      call.i $0 2
      add.v.v
      pop.v.v local.sum
      pushloc.v i
      pushi.e 1
      add.i.v
      pop.v.v local.i
      b top
    done:
      pushloc.v sum
      ret.v)", 2, false, false, true},
    {"leaf builtin given a string", "push.i 1\nconv.i.v\npush.s \"q\"\nconv.s.v\ncall.i $0 2\nret.v", 0, false, false,
     true},
    {"leaf builtin given a digit string", "push.i 1\nconv.i.v\npush.s \"5\"\nconv.s.v\ncall.i $0 2\nret.v", 0, false,
     false, true},
    {"leaf builtin in an inline callee",
     "push.i 3\nconv.i.v\npush.i 8\nconv.i.v\ncall.i $100009 2\npush.i 2\nconv.i.v\npush.i 4\nconv.i.v\n"
     "call.i $100009 2\nadd.v.v\nret.v", 0, false, false, true},
    // Locals changed by the number forms of leaves ($1 the greatest argument, $2 the sum of
    // argument i times i + 1) on locals, constants, a local less a constant: sum += max(i, 3);
    // t = sum - w(i - 1, 2); u = u * w(i, 3, 2, 1) / 10.
    {"leaf forms combined into locals", R"(
      push.i 0
      conv.i.v
      pop.v.v local.i
      push.i 0
      conv.i.v
      pop.v.v local.sum
      push.i 0
      conv.i.v
      pop.v.v local.t
      push.i 1
      conv.i.v
      pop.v.v local.u
    top:
      pushloc.v i
      push.i 10
      cmp.i.v lt
      bf done
      pushloc.v sum
      push.i 3
      conv.i.v
      pushloc.v i
      call.i $1 2
      add.v.v
      pop.v.v local.sum
      pushloc.v sum
      push.i 2
      conv.i.v
      pushloc.v i
      push.i 1
      sub.i.v
      call.i $2 2
      sub.v.v
      pop.v.v local.t
      pushloc.v u
      push.i 1
      conv.i.v
      push.i 2
      conv.i.v
      push.i 3
      conv.i.v
      pushloc.v i
      call.i $2 4
      mul.v.v
      pop.v.v local.u
      pushloc.v i
      pushi.e 1
      add.i.v
      pop.v.v local.i
      b top
    done:
      pushloc.v sum
      pushloc.v t
      add.v.v
      pushloc.v u
      add.v.v
      ret.v)", 4, false, false, true},
    // The same sequence on a digit string local, into a string local, into an unset local, and
    // as a callee's, on its arguments (w(argument0 + 1, argument1) added to 10).
    {"leaf form given a digit string local",
     "push.s \"7\"\nconv.s.v\npop.v.v local.s\npush.i 1\nconv.i.v\npop.v.v local.sum\npushloc.v sum\n"
     "push.i 2\nconv.i.v\npushloc.v s\ncall.i $2 2\nadd.v.v\npop.v.v local.sum\npushloc.v sum\nret.v",
     2, false, false, true},
    {"leaf form added to a string local",
     "push.s \"a\"\nconv.s.v\npop.v.v local.sum\npush.i 4\nconv.i.v\npop.v.v local.i\npushloc.v sum\n"
     "pushloc.v i\npushloc.v i\ncall.i $1 2\nadd.v.v\npop.v.v local.sum\npushloc.v sum\nret.v",
     2, false, false, true},
    {"leaf form added to an unset local",
     "push.i 4\nconv.i.v\npop.v.v local.i\npushloc.v sum\npushloc.v i\npushloc.v i\ncall.i $1 2\nadd.v.v\n"
     "pop.v.v local.sum\npushloc.v sum\nret.v",
     2, false, false, true},
    {"leaf form on the arguments of a callee",
     "push.i 4\nconv.i.v\npush.i 3\nconv.i.v\ncall.i $100010 2\npush.i 2\nconv.i.v\npush.i 1\nconv.i.v\n"
     "call.i $100010 2\nadd.v.v\nret.v",
     0, false, false, true},
    // sum += max(v, i), t += w(v, 1) and u += max(v) for i < 4, v a number in the first two rounds
    // and the digit string "6" from then on: the entries that took the number forms in the first
    // round run the sequence one entry at a time once v is no number.
    {"leaf forms whose local turns into a string",
     "push.i 0\nconv.i.v\npop.v.v local.i\npush.i 0\nconv.i.v\npop.v.v local.sum\npush.i 0\nconv.i.v\n"
     "pop.v.v local.t\npush.i 0\nconv.i.v\npop.v.v local.u\npush.i 2\nconv.i.v\npop.v.v local.v\n"
     "top:\npushloc.v i\npush.i 4\ncmp.i.v lt\nbf done\n"
     "pushloc.v sum\npushloc.v i\npushloc.v v\ncall.i $1 2\nadd.v.v\npop.v.v local.sum\n"
     "pushloc.v t\npush.i 1\nconv.i.v\npushloc.v v\ncall.i $2 2\nadd.v.v\npop.v.v local.t\n"
     "pushloc.v u\npushloc.v v\ncall.i $1 1\nadd.v.v\npop.v.v local.u\n"
     "pushloc.v i\npush.i 1\ncmp.i.v eq\nbf next\npush.s \"6\"\nconv.s.v\npop.v.v local.v\n"
     "next:\npushloc.v i\npushi.e 1\nadd.i.v\npop.v.v local.i\nb top\n"
     "done:\npushloc.v sum\npushloc.v t\nadd.v.v\npushloc.v u\nadd.v.v\nret.v",
     5, false, false, true},
    // x op= half(y) of one local into its own (built-in 3, a real form of one argument): x and y
    // numbers in the first round, which takes the form; in the second y or x another kind, or
    // one of them never set; then x *= half(x), and x -= half(i), x += half(i) in turn.
    {"one local leaf form whose argument turns into an int64",
     "push.i 0\nconv.i.v\npop.v.v local.i\npush.i 1\nconv.i.v\npop.v.v local.x\npush.i 6\n"
     "conv.i.v\npop.v.v local.y\ntop:\npushloc.v i\npush.i 3\ncmp.i.v lt\nbf done\npushloc.v x\n"
     "pushloc.v y\ncall.i $3 1\nadd.v.v\npop.v.v local.x\npushloc.v i\npush.i 0\ncmp.i.v eq\n"
     "bf next\npush.l 8\npop.v.l local.y\nnext:\npushloc.v i\npushi.e 1\nadd.i.v\n"
     "pop.v.v local.i\nb top\ndone:\npushloc.v x\nret.v",
     3, false, false, true},
    {"one local leaf form whose argument turns into a digit string",
     "push.i 0\nconv.i.v\npop.v.v local.i\npush.i 1\nconv.i.v\npop.v.v local.x\npush.i 6\n"
     "conv.i.v\npop.v.v local.y\ntop:\npushloc.v i\npush.i 3\ncmp.i.v lt\nbf done\npushloc.v x\n"
     "pushloc.v y\ncall.i $3 1\nadd.v.v\npop.v.v local.x\npushloc.v i\npush.i 0\ncmp.i.v eq\n"
     "bf next\npush.s \"8\"\nconv.s.v\npop.v.v local.y\nnext:\npushloc.v i\npushi.e 1\nadd.i.v\n"
     "pop.v.v local.i\nb top\ndone:\npushloc.v x\nret.v",
     3, false, false, true},
    {"one local leaf form whose argument turns into a string",
     "push.i 0\nconv.i.v\npop.v.v local.i\npush.i 1\nconv.i.v\npop.v.v local.x\npush.i 6\n"
     "conv.i.v\npop.v.v local.y\ntop:\npushloc.v i\npush.i 3\ncmp.i.v lt\nbf done\npushloc.v x\n"
     "pushloc.v y\ncall.i $3 1\nadd.v.v\npop.v.v local.x\npushloc.v i\npush.i 0\ncmp.i.v eq\n"
     "bf next\npush.s \"q\"\nconv.s.v\npop.v.v local.y\nnext:\npushloc.v i\npushi.e 1\nadd.i.v\n"
     "pop.v.v local.i\nb top\ndone:\npushloc.v x\nret.v",
     3, false, false, true},
    {"one local leaf form on an unset argument",
     "push.i 0\nconv.i.v\npop.v.v local.i\npush.i 1\nconv.i.v\npop.v.v local.x\ntop:\n"
     "pushloc.v i\npush.i 3\ncmp.i.v lt\nbf done\npushloc.v x\npushloc.v y\ncall.i $3 1\nadd.v.v\n"
     "pop.v.v local.x\npushloc.v i\npush.i 0\ncmp.i.v eq\nbf next\nnext:\npushloc.v i\npushi.e 1\n"
     "add.i.v\npop.v.v local.i\nb top\ndone:\npushloc.v x\nret.v",
     3, false, false, true},
    {"one local leaf form whose local turns into an int64",
     "push.i 0\nconv.i.v\npop.v.v local.i\npush.i 1\nconv.i.v\npop.v.v local.x\npush.i 6\n"
     "conv.i.v\npop.v.v local.y\ntop:\npushloc.v i\npush.i 3\ncmp.i.v lt\nbf done\npushloc.v x\n"
     "pushloc.v y\ncall.i $3 1\nadd.v.v\npop.v.v local.x\npushloc.v i\npush.i 0\ncmp.i.v eq\n"
     "bf next\npush.l 10\npop.v.l local.x\nnext:\npushloc.v i\npushi.e 1\nadd.i.v\n"
     "pop.v.v local.i\nb top\ndone:\npushloc.v x\nret.v",
     3, false, false, true},
    {"one local leaf form whose local turns into a string",
     "push.i 0\nconv.i.v\npop.v.v local.i\npush.i 1\nconv.i.v\npop.v.v local.x\npush.i 6\n"
     "conv.i.v\npop.v.v local.y\ntop:\npushloc.v i\npush.i 3\ncmp.i.v lt\nbf done\npushloc.v x\n"
     "pushloc.v y\ncall.i $3 1\nadd.v.v\npop.v.v local.x\npushloc.v i\npush.i 0\ncmp.i.v eq\n"
     "bf next\npush.s \"a\"\nconv.s.v\npop.v.v local.x\nnext:\npushloc.v i\npushi.e 1\nadd.i.v\n"
     "pop.v.v local.i\nb top\ndone:\npushloc.v x\nret.v",
     3, false, false, true},
    {"one local leaf form into an unset local",
     "push.i 0\nconv.i.v\npop.v.v local.i\npush.i 6\nconv.i.v\npop.v.v local.y\ntop:\n"
     "pushloc.v i\npush.i 3\ncmp.i.v lt\nbf done\npushloc.v x\npushloc.v y\ncall.i $3 1\nadd.v.v\n"
     "pop.v.v local.x\npushloc.v i\npush.i 0\ncmp.i.v eq\nbf next\nnext:\npushloc.v i\npushi.e 1\n"
     "add.i.v\npop.v.v local.i\nb top\ndone:\npushloc.v x\nret.v",
     3, false, false, true},
    {"one local leaf form of its own local",
     "push.i 0\nconv.i.v\npop.v.v local.i\npush.i 6\nconv.i.v\npop.v.v local.x\ntop:\n"
     "pushloc.v i\npush.i 3\ncmp.i.v lt\nbf done\npushloc.v x\npushloc.v x\ncall.i $3 1\nmul.v.v\n"
     "pop.v.v local.x\npushloc.v i\npush.i 0\ncmp.i.v eq\nbf next\nnext:\npushloc.v i\npushi.e 1\n"
     "add.i.v\npop.v.v local.i\nb top\ndone:\npushloc.v x\nret.v",
     3, false, false, true},
    {"one local leaf forms subtracted and added",
     "push.i 0\nconv.i.v\npop.v.v local.i\npush.i 100\nconv.i.v\npop.v.v local.x\ntop:\n"
     "pushloc.v i\npush.i 3\ncmp.i.v lt\nbf done\npushloc.v x\npushloc.v i\ncall.i $3 1\nsub.v.v\n"
     "pop.v.v local.x\npushloc.v x\npushloc.v i\npushloc.v i\nadd.v.v\ncall.i $3 1\nadd.v.v\n"
     "pop.v.v local.x\npushloc.v i\npush.i 0\ncmp.i.v eq\nbf next\nnext:\npushloc.v i\npushi.e 1\n"
     "add.i.v\npop.v.v local.i\nb top\ndone:\npushloc.v x\nret.v",
     3, false, false, true},
    // t = x + max(i, 2) and u = x - w(i, 1) for i < 3, x counting from 1: results stored into
    // other locals than x, t a string and u an int64 before the first round.
    {"leaf forms stored into other locals",
     "push.i 0\nconv.i.v\npop.v.v local.i\npush.i 1\nconv.i.v\npop.v.v local.x\npush.s \"a\"\nconv.s.v\n"
     "pop.v.v local.t\npush.l 9\npop.v.l local.u\n"
     "top:\npushloc.v i\npush.i 3\ncmp.i.v lt\nbf done\n"
     "pushloc.v x\npush.i 2\nconv.i.v\npushloc.v i\ncall.i $1 2\nadd.v.v\npop.v.v local.t\n"
     "pushloc.v x\npush.i 1\nconv.i.v\npushloc.v i\ncall.i $2 2\nsub.v.v\npop.v.v local.u\n"
     "pushloc.v x\npushi.e 1\nadd.i.v\npop.v.v local.x\n"
     "pushloc.v i\npushi.e 1\nadd.i.v\npop.v.v local.i\nb top\n"
     "done:\npushloc.v t\npush.i 10\nmul.i.v\npushloc.v u\nadd.v.v\nret.v",
     4, false, false, true},
    // Direct calls that name no code, beside one that enters fib: an empty slot of the script
    // table, a slot past its end.
    {"call of an empty script slot",
     "push.i 0\nconv.i.v\npop.v.v local.i\ntop:\npushloc.v i\npush.i 2\ncmp.i.v lt\nbf done\n"
     "pushloc.v i\npush.i 1\ncmp.i.v eq\nbt empty\npushloc.v i\ncall.i $100000 1\npopz.v\nb next\n"
     "empty:\npushloc.v i\ncall.i $100011 1\npopz.v\n"
     "next:\npushloc.v i\npushi.e 1\nadd.i.v\npop.v.v local.i\nb top\ndone:\npushloc.v i\nret.v", 1},
    {"call past the script table",
     "push.i 3\nconv.i.v\ncall.i $100000 1\npush.i 3\nconv.i.v\ncall.i $100040 1\nadd.v.v\nret.v", 0},
    {"member of a number local changed by a member",
     "push.i 3\nconv.i.v\npop.v.v local.st\npushloc.v st\npush.v stack.q\npushloc.v st\npush.v stack.q\nadd.v.v\n"
     "pushloc.v st\npop.v.v stack.q\npush.i 0\nconv.i.v\nret.v", 1},
    // Loop counters stepped right before the jump back to their test: a difference, a product and
    // a sum, tested by gt, le and ne; a counter that starts a hair below a whole number, so that
    // the test's epsilon ends its loop one round early; and a counter that is an int64 for a round.
    // n counts the rounds of all of them.
    {"loop steps that run the test", R"(
      push.i 0
      conv.i.v
      pop.v.v local.n
      push.i 20
      conv.i.v
      pop.v.v local.i
    down:
      pushloc.v i
      push.i 2
      cmp.i.v gt
      bf grow
      pushloc.v n
      push.i 1
      add.i.v
      pop.v.v local.n
      pushloc.v i
      push.i 3
      sub.i.v
      pop.v.v local.i
      b down
    grow:
      push.i 1
      conv.i.v
      pop.v.v local.j
    double:
      pushloc.v j
      push.i 64
      cmp.i.v le
      bf ring
      pushloc.v n
      push.i 1
      add.i.v
      pop.v.v local.n
      pushloc.v j
      push.i 2
      mul.i.v
      pop.v.v local.j
      b double
    ring:
      push.i 0
      conv.i.v
      pop.v.v local.k
    round:
      pushloc.v k
      push.i 5
      cmp.i.v ne
      bf near
      pushloc.v n
      push.i 1
      add.i.v
      pop.v.v local.n
      pushloc.v k
      push.i 2
      cmp.i.v eq
      bf step
      push.l 2
      pop.v.l local.k
    step:
      pushloc.v k
      push.i 1
      add.i.v
      pop.v.v local.k
      b round
    near:
      push.d 0.999999
      pop.v.d local.h
    close:
      pushloc.v h
      push.i 4
      cmp.i.v lt
      bf done
      pushloc.v n
      push.i 1
      add.i.v
      pop.v.v local.n
      pushloc.v h
      push.i 1
      add.i.v
      pop.v.v local.h
      b close
    done:
      pushloc.v n
      pushloc.v i
      push.i 100
      mul.i.v
      add.v.v
      pushloc.v j
      push.i 10000
      mul.i.v
      add.v.v
      pushloc.v h
      push.i 1000000
      mul.i.v
      add.v.v
      ret.v)", 5},
    // A counter that turns into a string in the loop: the step raises the error of string + int.
    {"loop step of a string counter", R"(
      push.i 0
      conv.i.v
      pop.v.v local.i
    top:
      pushloc.v i
      push.i 5
      cmp.i.v lt
      bf done
      pushloc.v i
      push.i 2
      cmp.i.v eq
      bf step
      push.s "two"
      pop.v.s local.i
    step:
      pushloc.v i
      push.i 1
      add.i.v
      pop.v.v local.i
      b top
    done:
      pushloc.v i
      ret.v)", 1},
    // The same on a variable of self, and on a global one that is an int64 for a round: the steps
    // run their loop's test, and a self counter that becomes a string raises the step's error.
    {"variable loop steps that run the test", R"(
      push.v arg.argument0
      withs end
    body:
      push.i 1
      conv.i.v
      pop.v.v self.j
    grow:
      push.v self.j
      push.i 100
      cmp.i.v lt
      bf grown
      push.v self.j
      push.i 3
      mul.i.v
      pop.v.v self.j
      b grow
    grown:
      endwith body
    end:
      push.i 0
      conv.i.v
      pop.v.v global.g
    up:
      push.v global.g
      push.i 9
      cmp.i.v le
      bf counted
      push.v global.g
      push.i 4
      cmp.i.v eq
      bf next
      push.l 5
      pop.v.l global.g
    next:
      push.v global.g
      push.i 2
      add.i.v
      pop.v.v global.g
      b up
    counted:
      push.v arg.argument0
      push.v stack.j
      push.v global.g
      push.i 1000
      mul.i.v
      add.v.v
      ret.v)", 0, true},
    {"variable loop step of a string counter", R"(
      push.v arg.argument0
      withs end
    body:
      push.i 0
      conv.i.v
      pop.v.v self.i
    top:
      push.v self.i
      push.i 5
      cmp.i.v lt
      bf done
      push.s "two"
      pop.v.s self.i
      push.v self.i
      push.i 1
      add.i.v
      pop.v.v self.i
      b top
    done:
      endwith body
    end:
      push.i 0
      conv.i.v
      ret.v)", 0, true},
    // `x = x op y op' k` on variables of self and of the global object: each operation on either
    // side, y the same variable as x, y of the other object, the result read straight back; then
    // an int64 x and an int64 y (the general rules), and an unset y and a string x (errors, below).
    {"variables combined with a variable and a constant", R"(
      push.v arg.argument0
      withs end
    body:
      push.i 3
      conv.i.v
      pop.v.v self.x
      push.i 5
      conv.i.v
      pop.v.v global.y
      push.v self.x
      push.v global.y
      push.i 2
      mul.i.v
      add.v.v
      pop.v.v self.x
      push.v global.y
      push.v self.x
      push.i 3
      sub.i.v
      mul.v.v
      pop.v.v global.y
      push.v self.x
      push.v self.x
      push.i 1
      add.i.v
      sub.v.v
      pop.v.v self.x
      push.v self.x
      push.v global.y
      push.i 7
      add.i.v
      add.v.v
      pop.v.v self.x
      push.v self.x
      pop.v.v self.z
      push.l 4
      pop.v.l self.w
      push.v self.w
      push.v self.x
      push.i 2
      mul.i.v
      add.v.v
      pop.v.v self.w
      push.l 6
      pop.v.l global.q
      push.v self.x
      push.v global.q
      push.i 2
      mul.i.v
      sub.v.v
      pop.v.v self.x
      endwith body
    end:
      push.v arg.argument0
      push.v stack.x
      push.v global.y
      push.i 1000
      mul.i.v
      add.v.v
      push.v arg.argument0
      push.v stack.z
      push.i 1000000
      mul.i.v
      add.v.v
      push.v arg.argument0
      push.v stack.w
      push.i 100000000
      mul.i.v
      add.v.v
      ret.v)", 0, true},
    // Locals combined and stored back in place with a value that is no number: an int64 on either
    // side of x = x op y, an int64 element in x = x op a[i], then x = x op y op' k with y an int64
    // and with x the same local as y; a string element raises the error of number + string.
    {"locals combined in place with other kinds", R"(
      push.l 5
      pop.v.l local.x
      push.i 2
      conv.i.v
      pop.v.v local.y
      pushloc.v x
      pushloc.v y
      add.v.v
      pop.v.v local.x
      pushloc.v y
      pushloc.v x
      mul.v.v
      pop.v.v local.y
      push.l 7
      push.i 0
      pop.v.l local.a[]
      push.i 0
      conv.i.v
      pop.v.v local.i
      pushloc.v y
      pushloc.v i
      conv.v.i
      push.v local.a[]
      sub.v.v
      pop.v.v local.y
      push.l 3
      pop.v.l local.z
      pushloc.v y
      pushloc.v z
      push.i 2
      mul.i.v
      add.v.v
      pop.v.v local.y
      pushloc.v y
      pushloc.v y
      push.i 1
      sub.i.v
      mul.v.v
      pop.v.v local.y
      pushloc.v x
      pushloc.v y
      push.i 100
      mul.i.v
      add.v.v
      ret.v)", 5},
    {"local combined in place with a string element",
     "push.s \"e\"\nconv.s.v\npush.i 0\npop.v.v local.a[]\npush.i 0\nconv.i.v\npop.v.v local.i\n"
     "push.i 1\nconv.i.v\npop.v.v local.x\npushloc.v x\npushloc.v i\nconv.v.i\npush.v local.a[]\nadd.v.v\n"
     "pop.v.v local.x\npushloc.v x\nret.v", 3},
    {"variable combined with an unset variable",
     "push.i 1\nconv.i.v\npop.v.v global.x\npush.v global.x\npush.v global.nothing\npush.i 2\nmul.i.v\n"
     "add.v.v\npop.v.v global.x\npush.v global.x\nret.v", 0},
    {"string variable combined with a variable and a constant",
     "push.s \"a\"\npop.v.s global.x\npush.i 1\nconv.i.v\npop.v.v global.y\npush.v global.x\npush.v global.y\n"
     "push.i 2\nmul.i.v\nadd.v.v\npop.v.v global.x\npush.v global.x\nret.v", 0},
};

// The greatest of the arguments, each read as a number.
void LeafMax(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  double best = argc ? QZGR(args, 0) : -1;
  for (int i = 1; i < argc; ++i) best = std::max(best, QZGR(args, i));
  result = RValue{{.val = best}, 0, VALUE_REAL};
}
// The index of the greatest argument (the first of equals); its routine copies that argument.
int32_t PickMax(const RValue* args, int32_t argc) {
  int32_t best = 0;
  for (int32_t i = 1; i < argc; ++i)
    if (args[i].val > args[best].val) best = i;
  return argc ? best : -1;
}
void LeafPickMax(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  int32_t best = 0;
  for (int i = 1; i < argc; ++i)
    if (QZGR(args, i) > QZGR(args, best)) best = i;
  result = argc ? args[best] : RValue{{.val = 0.0}, 0, VALUE_REAL};
  if (result.kind != VALUE_REAL) result = RValue{{.val = QZGR(args, best)}, 0, VALUE_REAL};
}
// The sum of argument i times i + 1: the arguments' order shows.
void LeafWeighted(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  double sum = 0;
  for (int i = 0; i < argc; ++i) sum += QZGR(args, i) * (i + 1);
  result = RValue{{.val = sum}, 0, VALUE_REAL};
}
// Half its one argument, read as a number.
void LeafHalf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  result = RValue{{.val = QZGR(args, 0) / 2}, 0, VALUE_REAL};
}
BuiltinFunction s_Builtins[] = {{"leaf_max", LeafMax, -1, BUILTIN_FLAG_LEAF},
                                {"leaf_pick_max", LeafPickMax, -1, BUILTIN_FLAG_LEAF, nullptr, &PickMax},
                                {"leaf_weighted", LeafWeighted, 2, BUILTIN_FLAG_LEAF, &RealLeafOf<LeafWeighted>},
                                {"leaf_half", LeafHalf, 1, BUILTIN_FLAG_LEAF, &RealLeafOf<LeafHalf>}};

class Dispatch : public VmFixture, public testing::WithParamInterface<Program> {
 protected:
  // The program's value (or error) as text, run by the plain loop or the debugging loop.
  std::string Outcome(bool debugging) {
    kvb::GameBuilder b;
    b.AddScriptSource("fib", kFib, {.args = 1});
    // Returns argument0 (a string the return keeps alive) when argument1 is below 2.
    b.AddScriptSource("pick", "push.v arg.argument1\npush.i 2\ncmp.i.v lt\nbf other\npush.v arg.argument0\nret.v\n"
                              "other:\npush.v arg.argument1\nret.v", {.args = 2});
    b.AddScriptSource("falls", "push.i 1\npopz.i", {});
    // argument0 * 3 - argument1, through a local.
    b.AddScriptSource("store", ".locals 1\npush.v arg.argument0\npush.i 3\nmul.i.v\npop.v.v local.t\n"
                               "pushloc.v t\npush.v arg.argument1\nsub.v.v\nret.v", {.args = 2});
    b.AddScriptSource("seven", "push.i 7\nconv.i.v\nret.v", {});
    b.AddScriptSource("bump", "push.v self.n\npush.v arg.argument0\nadd.v.v\npop.v.v self.n\npush.v self.n\nret.v",
                      {.args = 1});
    // argument0 + argument1, returned at once: numbers inline, strings by the general rules.
    b.AddScriptSource("join", "push.v arg.argument0\npush.v arg.argument1\nadd.v.v\nret.v", {.args = 2});
    b.AddScriptSource("scale",
                      "push.v self.n\npush.v arg.argument0\nmul.v.v\npop.v.v self.n\npush.v global.g\n"
                      "push.v arg.argument1\nsub.v.v\npop.v.v global.g\npush.v self.n\nret.v",
                      {.args = 2});
    // bump after an instruction only a handler runs: the level has work on its way out.
    b.AddScriptSource("bumpslow",
                      "push.v self.n\nconv.v.s\nconv.s.v\npopz.v\npush.v self.n\npush.v arg.argument0\nadd.v.v\n"
                      "pop.v.v self.n\npush.v self.n\nret.v",
                      {.args = 1});
    // max(argument0, argument1) by the leaf built-in.
    b.AddScriptSource("leafy", "push.v arg.argument1\npush.v arg.argument0\ncall.i $0 2\nret.v", {.args = 2});
    // 10 + w(argument0 + 1, argument1), through a local.
    b.AddScriptSource("leafsum", ".locals 1\npush.i 10\nconv.i.v\npop.v.v local.s\npushloc.v s\npush.v arg.argument1\n"
                                 "push.v arg.argument0\npush.i 1\nadd.i.v\ncall.i $2 2\nadd.v.v\npop.v.v local.s\n"
                                 "pushloc.v s\nret.v", {.args = 2});
    // Script 11: a slot without a script.
    b.AddEmptyScript();
    std::optional<BuiltinTableSwap> builtins;
    if (GetParam().leafBuiltin) builtins.emplace(s_Builtins);
    g_VMDebuggerLinkActive = debugging;
    std::string outcome;
    std::vector<RValue> args;
    if (GetParam().structArgument || GetParam().methodStruct) {
      args.emplace_back();
      RValue_NewStruct(&args.back());
    }
    try {
      const RValue r = GetParam().methodStruct ? RunWithMethods(b, args) : RunText(b, GetParam().text, {.locals = GetParam().locals}, args);
      outcome = Describe(r);
    } catch (const VmRaised& e) {
      outcome = "error: " + e.message;
    }
    g_VMDebuggerLinkActive = false;
    return outcome;
  }

  // Loads the game, then fills the struct argument's members (their names are the game's
  // variables) and runs the program.
  RValue RunWithMethods(kvb::GameBuilder& b, std::vector<RValue>& args) {
    const int entry = b.AddCode("test", GetParam().text, {.locals = GetParam().locals});
    if (!Load(b)) throw VmRaised{"load: " + LastError()};
    CObjectBase* st = args[0].pObj;
    *st->FindOrAllocSlot(Code_Variable_Find("n")) = RValue{{.val = 0.0}, 0, VALUE_REAL};
    VM_MakeMethod(st->FindOrAllocSlot(Code_Variable_Find("seven")), SCRIPT_BASE + 4);
    VM_MakeMethod(st->FindOrAllocSlot(Code_Variable_Find("bump")), SCRIPT_BASE + 5);
    return Run(entry, args);
  }

  static std::string Describe(RValue r) {
    // Not the flags: a number made from an int32 keeps whatever lay on the stack there.
    std::string text = "kind " + std::to_string(r.kind) + " ";
    if (r.kind == VALUE_STRING) text += TextOf(r);
    else if (r.kind == VALUE_REAL || r.kind == VALUE_BOOL) text += std::to_string(r.val);
    else text += std::to_string(r.v64);
    RValue_Free(&r);
    return text;
  }
};

TEST_P(Dispatch, PlainLoopMatchesTheHandlers) {
  const std::string plain = Outcome(false);
  EXPECT_EQ(plain, Outcome(true));
  EXPECT_EQ(plain.find("error: load"), std::string::npos);
  // bump(2) * seven() + seven() + n, n from 5 to 7
  if (GetParam().methodStruct && plain.rfind("error: ", 0) != 0) {
    EXPECT_EQ(plain, "kind 0 63.000000");
  }
  // Values returned as soon as they are made: the values themselves, not only agreement.
  const std::string name = GetParam().name;
  if (name == "sums returned") { EXPECT_EQ(plain, "kind 0 14.000000"); }
  if (name == "local passed to a script") { EXPECT_EQ(plain, "kind 0 34.000000"); }
  if (name == "string local passed to a script") { EXPECT_EQ(plain, "kind 1 ab"); }
  if (name == "strings joined and returned") { EXPECT_EQ(plain, "kind 1 ab"); }
  if (name == "string result") { EXPECT_EQ(plain, "kind 1 r"); }
  if (name == "sum of a number and a string returned") { EXPECT_EQ(plain.rfind("error: ", 0), 0u); }
  if (name == "methods of a struct in a local") { EXPECT_EQ(plain, "kind 0 63.000000"); }
  // max(7, i) for i < 20: 8 x 7 + (8 + ... + 19); max(8, 3) + max(4, 2); "5" read as a number.
  if (name == "leaf builtin in a loop") {
    EXPECT_EQ(plain, "kind 0 218.000000");
  }
  if (name == "leaf builtin in an inline callee") {
    EXPECT_EQ(plain, "kind 0 12.000000");
  }
  if (name == "leaf builtin given a digit string") {
    EXPECT_EQ(plain, "kind 0 5.000000");
  }
  // sum = 3 + 3 + 3 + 3 + 4 + ... + 9, t = 51 - (8 + 4), u = 16 x 17 x ... x 25 / 10^10.
  if (name == "leaf forms combined into locals") {
    double u = 1;
    for (int i = 0; i < 10; ++i) u = u * (i + 16);
    EXPECT_EQ(plain, "kind 0 " + std::to_string(51.0 + 39.0 + u));
  }
  if (name == "leaf form given a digit string local") { EXPECT_EQ(plain, "kind 0 12.000000"); }
  if (name == "leaf form added to a string local" || name == "leaf form added to an unset local") {
    EXPECT_EQ(plain.rfind("error: ", 0), 0u) << plain;
  }
  // 10 + (3 + 1) + 2 x 4, then 10 + (1 + 1) + 2 x 2.
  if (name == "leaf form on the arguments of a callee") { EXPECT_EQ(plain, "kind 0 38.000000"); }
  // sum and u: 2 + 2 + 6 + 6; t: v + 1 * 2, 4 twice, then 8 twice.
  if (name == "call of an empty script slot" || name == "call past the script table") {
    EXPECT_EQ(plain.rfind("error: ", 0), 0u) << plain;
  }
  if (name == "leaf forms whose local turns into a string") { EXPECT_EQ(plain, "kind 0 56.000000"); }
  // 1 + 3 + 4 + 4 (8 as an int64 or a digit string); 6 x 3 x 9 x 81; 100 - 0 + 0 - 0.5 + 1 - 1 + 2.
  if (name == "one local leaf form whose argument turns into an int64" ||
      name == "one local leaf form whose argument turns into a digit string") {
    EXPECT_EQ(plain, "kind 0 12.000000");
  }
  // t = 3 + 2, u = 3 - (2 + 2): 5 x 10 - 1.
  if (name == "leaf forms stored into other locals") { EXPECT_EQ(plain, "kind 0 49.000000"); }
  if (name == "one local leaf form of its own local") { EXPECT_EQ(plain, "kind 0 13122.000000"); }
  if (name == "one local leaf forms subtracted and added") { EXPECT_EQ(plain, "kind 0 101.500000"); }
  if (name == "one local leaf form whose argument turns into a string") {
    EXPECT_EQ(plain, "error: leaf_half argument 1 incorrect type (string) expecting a Number (QZGR)");
  }
  if (name == "one local leaf form whose local turns into a string" ||
      name == "one local leaf form on an unset argument" || name == "one local leaf form into an unset local") {
    EXPECT_EQ(plain.rfind("error: ", 0), 0u) << plain;
  }
  if (name == "leaf builtin given a string") {
    EXPECT_EQ(plain, "error: leaf_max argument 1 incorrect type (string) expecting a Number (QZGR)");
  }
  // self.n = 3 * 5, g = 10 - 4; x = (2 + 3) * 2, y = ((100 + x) - x) * 2.
  if (name == "variables changed by an argument") { EXPECT_EQ(plain, "kind 0 21.000000"); }
  if (name == "variable changed by a string argument") { EXPECT_EQ(plain, "kind 1 ab"); }
  if (name == "variable changed by an argument and returned after a handler") { EXPECT_EQ(plain, "kind 0 14.000000"); }
  if (name == "members changed by constants and members") { EXPECT_EQ(plain, "kind 0 210.000000"); }
  if (name == "string member joined with itself") { EXPECT_EQ(plain, "kind 1 aa"); }
  // 0 1 2 3, then the int64 3 + 1 .. 6; 10 8 6 4 2.
  // (1 * 10 + 2) * 10 + 5 + 7: the jump skips the 3.
  if (name == "constants in a row") { EXPECT_EQ(plain, "kind 0 132.000000"); }
  if (name == "variable loop tests run by the jump back") { EXPECT_EQ(plain, "kind 0 206.000000"); }
  // Rounds 6 + 7 + 5 + 3 (h from 0.999999: 3.999999 is within epsilon of 4), i = 2, j = 128,
  // h = 3.999999.
  if (name == "loop steps that run the test") {
    EXPECT_EQ(plain, "kind 0 " + std::to_string(21.0 + 200.0 + 1280000.0 + 3.999999 * 1000000));
  }
  // j = 243 (1, 3, ..., 81 below 100); g = 0, 2, 4 -> the int64 5, 7, 9, 11.
  if (name == "variable loop steps that run the test") { EXPECT_EQ(plain, "kind 0 11243.000000"); }
  // x = 3 + 5 * 2 = 13, y = 5 * (13 - 3) = 50, x = 13 - 14 = -1, x = -1 + 57 = 56 = z,
  // w = 4 + 56 * 2 = 116, x = 56 - 6 * 2 = 44.
  if (name == "variables combined with a variable and a constant") {
    EXPECT_EQ(plain, "kind 0 " + std::to_string(44.0 + 50000.0 + 56000000.0 + 11600000000.0));
  }
  // x = 5 + 2 = 7, y = 2 * 7 = 14, y = 14 - 7 = 7, y = 7 + 3 * 2 = 13, y = 13 * 12 = 156.
  if (name == "locals combined in place with other kinds") { EXPECT_EQ(plain, "kind 0 15607.000000"); }
  if (name == "local combined in place with a string element") { EXPECT_EQ(plain.rfind("error: ", 0), 0u) << plain; }
  if (name.find("string counter") != std::string::npos || name == "variable combined with an unset variable" ||
      name == "string variable combined with a variable and a constant") {
    EXPECT_EQ(plain.rfind("error: ", 0), 0u) << plain;
  }
  if (name.find("variable loop test of") != std::string::npos) { EXPECT_EQ(plain.rfind("error: ", 0), 0u) << plain; }
  if (name.find("number variable changed") != std::string::npos || name.find("unset variable") != std::string::npos ||
      name.find("missing member") != std::string::npos || name.find("number local changed") != std::string::npos) {
    EXPECT_EQ(plain.rfind("error: ", 0), 0u) << plain;
  }
  if (name.find("no method") != std::string::npos || name.find("no struct") != std::string::npos) {
    EXPECT_EQ(plain.rfind("error: ", 0), 0u) << plain;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, Dispatch, testing::ValuesIn(kPrograms), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
});

// The values the plain loop gives, so that agreement is not agreement on a wrong answer.
class DispatchValues : public VmFixture {};

TEST_F(DispatchValues, FusedSequencesComputeTheRightNumbers) {
  kvb::GameBuilder b;
  b.AddScriptSource("fib", kFib, {.args = 1});
  EXPECT_EQ(RunText(b, kPrograms[0].text, {.locals = 2}).val, 3 * 49 * 50 / 2 - 50);
  EXPECT_EQ(RunText(kPrograms[1].text, {.locals = 2}).val, (1 + 2 + 4 + 8 + 32) * 64);
  EXPECT_EQ(RunText(kPrograms[2].text, {.locals = 3}).val, 3);
  EXPECT_EQ(RunText(kPrograms[3].text, {.locals = 1}).val, 3);
  kvb::GameBuilder c;
  c.AddScriptSource("fib", kFib, {.args = 1});
  EXPECT_EQ(RunText(c, "push.i 12\nconv.i.v\ncall.i $100000 1\nret.v").val, 144);
}

// A script's argument op a constant passed straight to a script call, for each operation and a
// negative constant: fib(a + 3) + fib(a - 1) + fib(a * 2) + fib(a - -2), with a = 5.
TEST_F(DispatchValues, AnArgumentOpAConstantPassedToACallGivesTheRightNumber) {
  kvb::GameBuilder b;
  b.AddScriptSource("fib", kFib, {.args = 1});
  b.AddScriptSource("passes",
                    "push.v arg.argument0\npush.i 3\nadd.i.v\ncall.i $100000 1\n"
                    "push.v arg.argument0\npush.i 1\nsub.i.v\ncall.i $100000 1\nadd.v.v\n"
                    "push.v arg.argument0\npush.i 2\nmul.i.v\ncall.i $100000 1\nadd.v.v\n"
                    "push.v arg.argument0\npush.i -2\nsub.i.v\ncall.i $100000 1\nadd.v.v\nret.v",
                    {.args = 1});
  EXPECT_EQ(RunText(b, "push.i 5\nconv.i.v\ncall.i $100001 1\nret.v").val, 21 + 3 + 55 + 13);
}

// A number stored over a number: a variable of self takes the stored value's flags, a global
// keeps its own; a change by a constant keeps the variable's. In the plain loop and the handlers.
TEST_F(DispatchValues, NumberStoresKeepTheFlagsOfTheirScope) {
  const char* const store = "push.v arg.argument0\nwiths end\nbody:\npush.i 5\nconv.i.v\npop.v.v self.n\n"
                            "push.i 5\nconv.i.v\npop.v.v global.g\nendwith body\nend:\nexit\n";
  const char* const bump = "push.v arg.argument0\nwiths end\nbody:\npush.v self.n\npush.i 1\nadd.i.v\npop.v.v self.n\n"
                           "push.v global.g\npush.i 1\nadd.i.v\npop.v.v global.g\nendwith body\nend:\nexit\n";
  for (bool debugging : {false, true}) {
    SCOPED_TRACE(debugging ? "handlers" : "plain loop");
    g_VMDebuggerLinkActive = debugging;
    std::vector<RValue> args(1);
    RValue_NewStruct(&args[0]);
    RunText(store, {}, args);
    RValue* n = args[0].pObj->FindSlot(Code_Variable_Find("n"));
    RValue* g = g_GlobalObject->FindSlot(Code_Variable_Find("g"));
    ASSERT_TRUE(n && g);
    n->flags = 5;
    g->flags = 1;
    RunText(bump, {}, args);
    n = args[0].pObj->FindSlot(Code_Variable_Find("n"));
    g = g_GlobalObject->FindSlot(Code_Variable_Find("g"));
    EXPECT_EQ(n->val, 6);
    EXPECT_EQ(n->flags, 5u);
    EXPECT_EQ(g->val, 6);
    EXPECT_EQ(g->flags, 1u);
    RunText(store, {}, args);
    n = args[0].pObj->FindSlot(Code_Variable_Find("n"));
    g = g_GlobalObject->FindSlot(Code_Variable_Find("g"));
    EXPECT_EQ(n->val, 5);
    EXPECT_EQ(n->flags, 0u) << "the stored number's";
    EXPECT_EQ(g->flags, 1u);
  }
  g_VMDebuggerLinkActive = false;
}

TEST_F(DispatchValues, VariablesOfObjectsAndSlotLocalsHoldTheRightValues) {
  const auto program = [](const char* name) {
    for (const Program& p : kPrograms)
      if (std::string(p.name) == name) return p;
    return Program{};
  };
  const auto run = [&](const char* name) {
    const Program p = program(name);
    std::vector<RValue> args;
    if (p.structArgument) {
      args.emplace_back();
      RValue_NewStruct(&args.back());
    }
    return RunText(p.text, {.locals = p.locals}, args);
  };
  RValue text = run("self variables in a with");
  EXPECT_EQ(TextOf(text), "sxxxxx5");
  RValue_Free(&text);
  EXPECT_EQ(run("globals").val, 20);
  text = run("variables stored and read back");
  EXPECT_EQ(TextOf(text), "ababab");
  RValue_Free(&text);
  EXPECT_EQ(run("struct members on the stack").val, 9);
  EXPECT_EQ(run("struct in a local").val, 8);
  text = run("members of a struct local");
  EXPECT_EQ(TextOf(text), "b2");
  RValue_Free(&text);
  EXPECT_NE(Raised([&] { run("member of a number local"); }), "");
  EXPECT_NE(Raised([&] { run("missing member of a struct local"); }), "");
  text = run("locals become an object");
  EXPECT_EQ(TextOf(text), "1keptkept");
  RValue_Free(&text);
  text = run("array local");
  EXPECT_EQ(TextOf(text), "10kept");
  RValue_Free(&text);
  EXPECT_EQ(run("local read through push").val, 25);
  EXPECT_EQ(run("local array elements").val, 7 + 5 + 2 + 0);
  EXPECT_EQ(run("local array filled upward").val, 39 * 40 / 2 + 1 + 2);
  // z = 3 + 4 - 4 * 2 = -1, x = z * 3 + a[0] = 7; w = "s" + "s" + "e"; t = z + (x - 1) = 5 over
  // "old"; t * x then w.
  text = run("locals combined and stored");
  EXPECT_EQ(TextOf(text), "35sse");
  RValue_Free(&text);
  text = run("local array elements at a local index");
  EXPECT_EQ(TextOf(text), "u12");
  RValue_Free(&text);
  EXPECT_NE(Raised([&] { run("local array read at a negative local index"); }), "");
  EXPECT_EQ(run("local stored at a local index").val, 5 + 2);
  EXPECT_EQ(run("fused entries on a locals object").val, 4 * (0 + 1 + 2 + 3 + 4));
  // 0 1 2 3, then the int64 3 + 1 .. 6; 10 8 6 4 2.
  EXPECT_EQ(run("loop tests run by the jump back").val, 6 + 200);
  // x = 100 + 2 * 3, then 9 at a[1].
  EXPECT_EQ(run("jump into a combined store").val, 106 + 9);
  EXPECT_NE(Raised([&] { RunText("push.i 1\nconv.i.v\npush.i 0\npop.v.v local.a[]\npush.i 2\nconv.i.v\npush.i 1\n"
                                 "pop.v.v local.a[]\npush.i 2\npush.v local.a[]\nret.v", {.locals = 1}); }), "");
  EXPECT_EQ(Raised([&] { run("unset self variable"); }).rfind("Variable <unknown_object>.missing(", 0), 0u);
  EXPECT_EQ(run("variables changed by a constant").val, 14 + 7 + 15 + 2);
  EXPECT_EQ(Raised([&] { run("unset variable changed by a constant"); }).rfind("Variable <unknown_object>.missing(", 0), 0u);
  EXPECT_EQ(run("members changed by constants and members").val, 210);
  // In a rollback session the member stores are the general store's.
  RollbackSessionFlag = 1;
  const double rolled = run("members changed by constants and members").val;
  RollbackSessionFlag = 0;
  EXPECT_EQ(rolled, 210);
}

// A callee of one string argument releases it on its way out while the value it returns waits:
// that very string, or a number.
TEST_F(DispatchValues, ReturnsReleaseAStringArgumentAfterTakingTheValue) {
  const auto run = [&](const char* text) {
    kvb::GameBuilder b;
    b.AddScriptSource("first", "push.v arg.argument0\nret.v", {.args = 1});
    b.AddScriptSource("four", "push.i 4\nconv.i.v\nret.v", {.args = 1});
    return RunText(b, text);
  };
  for (bool debugging : {false, true}) {
    SCOPED_TRACE(debugging ? "handlers" : "plain loop");
    g_VMDebuggerLinkActive = debugging;
    RValue text = run("push.s \"s\"\nconv.s.v\ncall.i $100000 1\nret.v");
    EXPECT_EQ(TextOf(text), "s");
    RValue_Free(&text);
    EXPECT_EQ(run("push.s \"s\"\nconv.s.v\ncall.i $100001 1\npush.i 1\nadd.i.v\nret.v").val, 5);
  }
  g_VMDebuggerLinkActive = false;
}

// An argument compared with an int32 constant and branched on, for every compare kind on true
// and on false: the plain loop's fused tests against the handlers, for numbers at the epsilon's
// edges (with the epsilon changed while the code stays prepared), NaN, infinities and the kinds
// no fused test takes.
TEST_F(DispatchValues, AnArgumentTestedAgainstAConstantBranchesAsTheHandlersDo) {
  const char* const kKinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};
  const double kEpsilons[] = {0.00001, 0.5, 1e-11};
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double saved = g_VMCompareEpsilon;
  for (const int k : {2, -3, 0}) {
    for (const char* kind : kKinds) {
      for (const char* branch : {"bt", "bf"}) {
        kvb::GameBuilder b;
        const int entry = b.AddCode("t", "push.v arg.argument0\npush.i " + std::to_string(k) + "\ncmp.i.v " + kind + "\n" +
                                             branch + " yes\npush.i 0\nconv.i.v\nret.v\nyes:\npush.i 1\nconv.i.v\nret.v");
        ASSERT_TRUE(Load(b));
        for (const double eps : kEpsilons) {
          g_VMCompareEpsilon = eps;
          const double at = double(k);
          std::vector<RValue> values;
          for (const double d : {at, at + eps, at - eps, at + eps / 2, at - eps / 2, at + 2 * eps, at - 2 * eps,
                                 std::nextafter(at + eps, inf), std::nextafter(at - eps, -inf), at + 1, at - 1, -0.0,
                                 nan, -nan, inf, -inf})
            values.push_back(Num(d));
          values.push_back(Int(k));
          values.push_back(RValue{{.v64 = k}, 0, VALUE_INT64});
          values.push_back(RValue{{.val = 1}, 0, VALUE_BOOL});
          values.push_back(RValue{{.v64 = 0}, 0, VALUE_UNDEFINED});
          for (RValue& value : values) {
            SCOPED_TRACE(std::string(kind) + " " + branch + " " + std::to_string(k) + " eps " + std::to_string(eps) +
                         " kind " + std::to_string(value.kind) + " " + std::to_string(value.val));
            const auto outcome = InBothLoops([&] {
              std::string got;
              const std::string raised = Raised([&] { got = std::to_string(Run(entry, {value}).val); });
              return raised.empty() ? got : "error: " + raised;
            });
            EXPECT_EQ(outcome[0], outcome[1]);
          }
          RValue text = Str("2");
          const auto outcome = InBothLoops([&] { return Raised([&] { Run(entry, {text}); }); });
          EXPECT_EQ(outcome[0], outcome[1]) << kind << " " << branch << " a string";
          RValue_Free(&text);
        }
      }
    }
  }
  g_VMCompareEpsilon = saved;
  // The edges themselves, by the plain loop: a difference of exactly the epsilon is equal, one
  // past it is not; NaN is only unequal.
  struct Edge {
    const char* kind;
    const char* branch;
    double x;
    double taken;
  } const kEdges[] = {
      {"lt", "bt", 1.5, 0}, {"lt", "bt", std::nextafter(1.5, 0.0), 1}, {"lt", "bf", 1.5, 1},
      {"gt", "bt", 2.5, 0}, {"gt", "bt", std::nextafter(2.5, 3.0), 1}, {"gt", "bf", 2.5, 1},
      {"lt", "bt", nan, 0}, {"lt", "bf", nan, 1},   {"gt", "bt", nan, 0}, {"gt", "bf", nan, 1},
      {"le", "bt", 2.5, 1}, {"ge", "bt", 1.5, 1},   {"eq", "bt", nan, 0}, {"ne", "bt", nan, 1},
  };
  g_VMCompareEpsilon = 0.5;
  for (const Edge& e : kEdges) {
    SCOPED_TRACE(std::string(e.kind) + " " + e.branch + " " + std::to_string(e.x));
    kvb::GameBuilder b;
    const int entry = b.AddCode("t", std::string("push.v arg.argument0\npush.i 2\ncmp.i.v ") + e.kind + "\n" + e.branch +
                                         " yes\npush.i 0\nconv.i.v\nret.v\nyes:\npush.i 1\nconv.i.v\nret.v");
    ASSERT_TRUE(Load(b));
    EXPECT_EQ(Run(entry, {Num(e.x)}).val, e.taken);
  }
  g_VMCompareEpsilon = saved;
}

// `while (i < k)` loops whose test the jump back runs, stepped by a constant (the step runs the
// test) or by an argument (the jump does), on a local and on a global counter, for counters at
// the epsilon's edges, NaN, infinity, an int64, a string and undefined: rounds and the counter as
// the handlers give them.
TEST_F(DispatchValues, LoopsWhileACounterIsBelowAConstantRunAsTheHandlersDo) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double saved = g_VMCompareEpsilon;
  // Counters in a local and in a global variable (its push, its store's prefix).
  const std::pair<std::string, std::string> kCounters[] = {{"pushloc.v ", "local."}, {"push.v global.", "global."}};
  for (const auto& [push, pop] : kCounters) {
    for (const std::string& step : {"    " + push + "i\n    push.i 1\n    add.i.v\n    pop.v.v " + pop + "i\n",
                                   "    " + push + "i\n    push.v arg.argument1\n    add.v.v\n    pop.v.v " + pop + "i\n"}) {
      kvb::GameBuilder b;
      const int entry = b.AddCode("t",
                                  "    push.v arg.argument0\n    pop.v.v " + pop + "i\n    push.i 0\n    conv.i.v\n"
                                  "    pop.v.v local.n\n"
                                  "top:\n    " + push + "i\n    push.i 5\n    cmp.i.v lt\n    bf done\n"
                                  "    pushloc.v n\n    push.i 1\n    add.i.v\n    pop.v.v local.n\n" +
                                      step + "    b top\ndone:\n    pushloc.v n\n    push.i 100\n    mul.i.v\n    " + push +
                                      "i\n    add.v.v\n    ret.v",
                                  {.locals = 2});
      ASSERT_TRUE(Load(b));
      for (const double eps : {0.00001, 0.5}) {
        g_VMCompareEpsilon = eps;
        std::vector<RValue> starts;
        for (const double d : {0.0, 3.0, 4.0, 5.0 - eps, std::nextafter(5.0 - eps, 0.0), 4.0 - eps,
                               std::nextafter(4.0 - eps, 0.0), 5.0 - eps / 2, 5.0, 6.0, -1e6, inf, nan})
          starts.push_back(Num(d));
        starts.push_back(Int(2));
        starts.push_back(RValue{{.v64 = 3}, 0, VALUE_INT64});
        starts.push_back(RValue{{.v64 = 0}, 0, VALUE_UNDEFINED});
        for (const RValue& start : starts) {
          SCOPED_TRACE(step + "eps " + std::to_string(eps) + " kind " + std::to_string(start.kind) + " " +
                       std::to_string(start.val));
          const auto outcome = InBothLoops([&] {
            std::string got;
            const std::string raised = Raised([&] { got = std::to_string(Run(entry, {start, Num(1)}).val); });
            return raised.empty() ? got : "error: " + raised;
          });
          EXPECT_EQ(outcome[0], outcome[1]);
        }
        RValue text = Str("4");
        const auto outcome = InBothLoops([&] { return Raised([&] { Run(entry, {text, Num(1)}); }); });
        EXPECT_EQ(outcome[0], outcome[1]) << "a string counter";
        RValue_Free(&text);
      }
      // With an epsilon of 0.5: from 3.5 the rounds end at 4.5 (within it of 5); one round goes from
      // a step below 3.5 to a step below 4.5, which the loop's test finds below 5; NaN runs none.
      g_VMCompareEpsilon = 0.5;
      EXPECT_EQ(Run(entry, {Num(3.5), Num(1)}).val, 100 + 4.5);
      const double below = std::nextafter(4.5, 0.0) - 1;
      EXPECT_EQ(Run(entry, {Num(below), Num(1)}).val, 200 + (below + 2));
      EXPECT_TRUE(std::isnan(Run(entry, {Num(nan), Num(1)}).val));
    }
  }
  g_VMCompareEpsilon = saved;
}

}  // namespace
