/*
 * Gives scripts 4x4 matrices as arrays of 16 numbers: building, multiplying, inverting, applying
 * them to a vertex, and stacking them. A typical call checks its arguments, copies them into
 * floats, computes on a local Matrix and writes the result to a new array or to one the caller
 * supplied. The renderer's matrices are reached through g_MatrixRendererHooks, so that table can
 * be swapped without touching the built-ins. The matrix stack is one shared static, separate from
 * the renderer: changing its top sets no renderer matrix. Registration also resets the stack,
 * which must happen before scripts use it.
 */
#include "builtins/Function_Matrix.h"

#include "foundation/values/ArrayRef.h"
#include "graphics/Matrices.h"
#include "graphics/Surface.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// Pi / 180, so 60 degrees becomes about 1.0472. Only the fov builder converts here; matrix_build
// passes its angles on as given.
constexpr float kDegToRad = 0.017453292f;
// The highest index, not the number of entries: the array has 51, which is the base plus 50
// pushes.
constexpr int32_t kStackTop = 50;

// The renderer's own matrices, 2D view and render target.
void RendererGet(int32_t type, Matrix* out) { GR_D3D_GetMatrix(type, out->m); }
void RendererSet(int32_t type, const Matrix* matrix) { GR_D3D_SetMatrix(type, matrix); }
void RendererDeriveView(const Matrix* view, const Matrix* projection) {
  GR_D3D_UpdateViewFromMatrices(view, projection, nullptr, nullptr);
}
// The surface being drawn into (stage 0), -1 while drawing to the screen.
int32_t RendererTarget() { return GR_Surface_GetTarget(); }

// depth is the index of the current top and stays within 0 to kStackTop. Entry 0 is in use from
// the start, so there is a top at any time.
struct MatrixStack {
  Matrix entries[kStackTop + 1];
  int32_t depth;
};
// Static storage starts as all zeros, which is not an identity matrix; MatrixStack_Clear has to
// run before the first use.
MatrixStack s_Stack;

// ---- Script matrices ----

bool IsArray(const RValue* v) { return RValue_Kind(v) == VALUE_ARRAY && v->pArray; }
// The -1 lets one comparison with 16 refuse a non-array, a null array and a wrong length together.
int32_t LengthOf(const RValue* v) { return IsArray(v) ? v->pArray->m_Length : -1; }

// The first count elements as floats: numbers as they are, anything else through the number
// conversion (whose errors apply). The caller has checked the length.
void ReadFloats(const RValue* array, float* out, int32_t count) {
  const RValue* items = array->pArray->m_Items;
  for (int32_t i = 0; i < count; ++i)
    out[i] = float(items[i].kind == VALUE_REAL ? items[i].val : RValue_ToReal(&items[i]));
}

// The floats as reals, into the given array (which holds exactly count elements) or a new one.
void WriteFloats(RValue& result, const float* values, int32_t count, RValue* into) {
  if (into) {
    // The result becomes a second reference to the given array, so the writes below land in the
    // caller's own array.
    COPY_RValue(&result, into);
  } else {
    RValue zero = {{.val = 0.0}, 0, VALUE_REAL};
    RValue_SetUndefined(&result);
    // Writing the last index first makes the array its full size in one step: index 15 for a
    // matrix, 2 or 3 for a vertex.
    RValue_SetIndexed(&result, &zero, nullptr, count - 1);
  }
  RValue* items = result.pArray->m_Items;
  for (int32_t i = 0; i < count; ++i) {
    // A supplied array may hold strings or other arrays, which must be released before the plain
    // assignment overwrites them.
    RValue_Free(&items[i]);
    items[i] = {{.val = double(values[i])}, 0, VALUE_REAL};
  }
}

// The optional result array of argument index when argc holds it: null when there is none; false
// (after raising the built-in's message) when it is not an array of 16 elements.
bool ResultArray(const char* name, int argc, RValue* args, int32_t index, RValue** into) {
  *into = nullptr;
  // The index equals the count of fixed arguments. For matrix_build it is 9: nine arguments mean
  // no result array, and with ten it is args[9].
  if (argc <= index) return true;
  if (LengthOf(&args[index]) != 16) {
    RaiseError("%s::Illegal result matrix, expecting an array with 16 elements", name);
    return false;
  }
  *into = &args[index];
  return true;
}

void FloatArgs(RValue* args, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = QZGF(args, i);
}

// The builders take a fixed argument count and, after it, an optional result array.
bool BuilderArgs(const char* name, int argc, RValue* args, int32_t count, float* out) {
  // Checked before any argument is read, so FloatArgs does not run past the arguments given. out
  // must have room for count floats.
  if (argc != count && argc != count + 1) {
    RaiseError("%s::Illegal argument count expected %d or %d got %d", name, count, count + 1, argc);
    return false;
  }
  FloatArgs(args, out, count);
  return true;
}
// The reference belongs to the depth at the time of the call; it does not follow later pushes or
// pops.
Matrix& Top() { return s_Stack.entries[s_Stack.depth]; }

}  // namespace

// The entries are positional and must keep the order of the struct's members: get, set, derive
// view, current target.
MatrixRendererHooks g_MatrixRendererHooks = {RendererGet, RendererSet, RendererDeriveView, RendererTarget};

// Only the base entry is reset. Deeper entries keep their old numbers, out of reach until depth
// grows again.
void MatrixStack_Clear() {
  s_Stack.depth = 0;
  Matrix_Identity(&s_Stack.entries[0]);
}

void F_MatrixGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc != 1 && argc != 2) return RaiseError("matrix_get::Illegal argument count expected 1 or 2 got %d", argc);
  const int32_t type = QZGI32(args, 0);
  // The range test relies on the matrix types being numbered in one run from MATRIX_VIEW to
  // MATRIX_WORLD.
  if (type < MATRIX_VIEW || type > MATRIX_WORLD) return RaiseError("Illegal matrix type");
  RValue* into;
  if (!ResultArray("matrix_get", argc, args, 1, &into))
    return;
  Matrix m;
  g_MatrixRendererHooks.getMatrix(type, &m);
  WriteFloats(result, m.m, 16, into);
}

void F_MatrixSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const int32_t type = QZGI32(args, 0);
  if (type < MATRIX_VIEW || type > MATRIX_WORLD) return RaiseError("Illegal matrix type");
  if (!IsArray(&args[1])) return RaiseError("Illegal argument type, expecting matrix");
  if (LengthOf(&args[1]) != 16) return RaiseError("Illegal matrix");
  Matrix m;
  ReadFloats(&args[1], m.m, 16);
  const MatrixRendererHooks& r = g_MatrixRendererHooks;
  // The world matrix plays no part in deriving the 2D view, so it is simply stored. The other two
  // types also refresh that view.
  if (type == MATRIX_WORLD) return r.setMatrix(type, &m);
  if (type == MATRIX_PROJECTION) {
    Matrix view;
    // The derivation needs both matrices, so the one not being set is read back from the renderer.
    r.getMatrix(MATRIX_VIEW, &view);
    r.setMatrix(type, &m);
    return r.updateViewFromMatrices(&view, &m);
  }
  // Surfaces are drawn upside down: the view derivation sees the projection flipped in y.
  Matrix projection;
  r.getMatrix(MATRIX_PROJECTION, &projection);
  if (r.currentTargetSurface() != -1) {
    Matrix flip;
    Matrix_Identity(&flip);
    // An identity with -1 at element 5 negates y. Only the local copy of the projection is
    // flipped; the renderer's stored one is not changed.
    flip.m[5] = -1.0f;
    Matrix_Multiply(&projection, &projection, &flip);
  }
  r.setMatrix(type, &m);
  r.updateViewFromMatrices(&m, &projection);
}

void F_MatrixBuildIdentity(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Matrix m;
  Matrix_Identity(&m);
  WriteFloats(result, m.m, 16, nullptr);
}

void F_MatrixBuild(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  float a[9];
  RValue* into;
  // The || stops at the first failure, so a bad call raises one message and into is not used
  // unset.
  if (!BuilderArgs("matrix_build", argc, args, 9, a) || !ResultArray("matrix_build", argc, args, 9, &into))
    return;
  Matrix m;
  Matrix_Build(&m, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
  WriteFloats(result, m.m, 16, into);
}

void F_MatrixBuildLookAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  float a[9];
  RValue* into;
  if (!BuilderArgs("matrix_build_lookat", argc, args, 9, a) ||
      !ResultArray("matrix_build_lookat", argc, args, 9, &into))
    return;
  Matrix m;
  // The nine floats are three x, y, z triples in a row, each passed by the address of its first
  // element.
  Matrix_BuildLookAt(&m, &a[0], &a[3], &a[6]);
  WriteFloats(result, m.m, 16, into);
}

void F_MatrixBuildProjectionOrtho(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  static const char* const kName = "matrix_build_projection_ortho";
  float a[4];
  RValue* into;
  if (!BuilderArgs(kName, argc, args, 4, a) || !ResultArray(kName, argc, args, 4, &into)) return;
  Matrix m;
  Matrix_BuildOrtho(&m, a[0], a[1], a[2], a[3]);
  WriteFloats(result, m.m, 16, into);
}

void F_MatrixBuildProjectionPerspective(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  static const char* const kName = "matrix_build_projection_perspective";
  float a[4];
  RValue* into;
  if (!BuilderArgs(kName, argc, args, 4, a)) return;
  // Only exact zero is refused; negative and very small sizes go through to the builder.
  if (a[0] == 0.0f || a[1] == 0.0f)
    return RaiseError("matrix_build_projection_perspective() - can't have width or height of zero");
  if (!ResultArray(kName, argc, args, 4, &into)) return;
  Matrix m;
  Matrix_BuildPerspective(&m, a[0], a[1], a[2], a[3]);
  WriteFloats(result, m.m, 16, into);
}

void F_MatrixBuildProjectionPerspectiveFov(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  static const char* const kName = "matrix_build_projection_perspective_fov";
  float a[4];
  RValue* into;
  if (!BuilderArgs(kName, argc, args, 4, a)) return;
  if (a[0] == 0.0f || a[1] == 0.0f)
    return RaiseError("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
  if (!ResultArray(kName, argc, args, 4, &into)) return;
  Matrix m;
  // Only the first value is an angle and is converted; the other three go through unchanged.
  Matrix_BuildPerspectiveFov(&m, a[0] * kDegToRad, a[1], a[2], a[3]);
  WriteFloats(result, m.m, 16, into);
}

void F_MatrixMultiply(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc != 2 && argc != 3) return RaiseError("Illegal argument count expected 2 or 3 got %d", argc);
  if (!IsArray(&args[0]) || !IsArray(&args[1])) return RaiseError("Illegal argument type expected array");
  if (LengthOf(&args[0]) != 16 || LengthOf(&args[1]) != 16)
    return RaiseError("Illegal matrix expected array with 16 elements");
  RValue* into;
  if (!ResultArray("matrix_multiply", argc, args, 2, &into))
    return;
  Matrix a, b;
  // Both operands are copied into locals before anything is written, so the result array may be
  // one of the inputs.
  ReadFloats(&args[0], a.m, 16);
  ReadFloats(&args[1], b.m, 16);
  // The output is also the first operand, as it is in F_MatrixSet, so Matrix_Multiply must go on
  // allowing that.
  Matrix_Multiply(&a, &a, &b);
  WriteFloats(result, a.m, 16, into);
}

// (x, y, z, w) x M: three values for four arguments (w = 1), four for five or six; a last argument
// that is an array receives the four. A matrix of fewer than 16 elements, or fewer than four
// arguments, is refused rather than read past.
void F_MatrixTransformVertex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc > 6) return;
  if (argc < 4 || LengthOf(&args[0]) < 16) return RaiseError("Illegal argument type");
  Matrix m;
  ReadFloats(&args[0], m.m, 16);
  const float x = QZGF(args, 1), y = QZGF(args, 2), z = QZGF(args, 3);
  RValue* into = nullptr;
  // With five arguments the last may be either w or the result array, and its kind decides. With
  // six, w is args[4] and the last one matters only if it is an array.
  if (argc >= 5 && RValue_Kind(&args[argc - 1]) == VALUE_ARRAY) {
    if (LengthOf(&args[argc - 1]) != 4)
      return RaiseError("matrix_transform_vertex::Illegal result matrix, expecting an array with 4 elements");
    into = &args[argc - 1];
  }
  float w = 1.0f;
  if (argc == 6 || (argc == 5 && !into)) w = RValue_Kind(&args[4]) == VALUE_UNDEFINED ? 1.0f : QZGF(args, 4);
  const float* e = m.m;
  // The vertex is a row vector, so elements 12 to 14 hold the translation. With an identity whose
  // element 12 is 10, (1, 2, 3) gives x = 1 + 10 = 11 at w = 1, and x = 1 at w = 0.
  const float out[4] = {x * e[0] + y * e[4] + z * e[8] + w * e[12], x * e[1] + y * e[5] + z * e[9] + w * e[13],
                        x * e[2] + y * e[6] + z * e[10] + w * e[14], x * e[3] + y * e[7] + z * e[11] + w * e[15]};
  WriteFloats(result, out, argc == 4 ? 3 : 4, into);
}

void F_MatrixInverse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc != 1 && argc != 2) return RaiseError("matrix_inverse: Illegal argument count expected 1 got %d", argc);
  if (!IsArray(&args[0])) return RaiseError("matrix_inverse: Illegal argument type expected array");
  if (LengthOf(&args[0]) != 16) return RaiseError("matrix_inverse: Illegal matrix expected array with 16 elements");
  Matrix m;
  ReadFloats(&args[0], m.m, 16);
  // Inverts in place. When no inverse is reported, the call ends without an error and leaves both
  // result and the optional array untouched.
  if (!Matrix_Invert(&m)) return;
  RValue* into;
  if (!ResultArray("matrix_inverse", argc, args, 1, &into))
    return;
  WriteFloats(result, m.m, 16, into);
}

// A refused matrix leaves the raised depth and the new top as it was.
void F_MatrixStackPush(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  // At depth 50 the last entry is already in use, so another push would write past the array.
  if (s_Stack.depth >= kStackTop) return RaiseError("matrix_stack_push() - stack is full");
  // Taken before depth is raised, so it goes on naming the old top while Top() moves to the new
  // entry.
  const Matrix& previous = Top();
  ++s_Stack.depth;
  if (argc < 1) {
    Top() = previous;
    return;
  }
  if (!IsArray(&args[0])) return RaiseError("matrix_stack_push() - argument must be matrix");
  if (LengthOf(&args[0]) != 16) return RaiseError("matrix_stack_push() - matrix not valid");
  Matrix m;
  ReadFloats(&args[0], m.m, 16);
  // The pushed matrix is the left operand, the same order as matrix_multiply(pushed, top). The new
  // top thus already combines all levels below it.
  Matrix_Multiply(&Top(), &m, &previous);
}

void F_MatrixStackPop(RValue&, CInstance*, CInstance*, int, RValue*) {
  // The base entry cannot be removed; popping it resets it to identity instead.
  if (s_Stack.depth <= 0) return MatrixStack_Clear();
  --s_Stack.depth;
}

void F_MatrixStackSet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc != 1 || !IsArray(&args[0])) return RaiseError("matrix_stack_set() - expects matrix");
  if (LengthOf(&args[0]) != 16) return RaiseError("matrix_stack_set() - Illegal matrix");
  // Replaces the top outright, where a push would combine the matrix with the one below.
  ReadFloats(&args[0], Top().m, 16);
}

void F_MatrixStackClear(RValue&, CInstance*, CInstance*, int, RValue*) { MatrixStack_Clear(); }

// The script gets a new array, so changing it does not alter the stack.
void F_MatrixStackTop(RValue& result, CInstance*, CInstance*, int, RValue*) { WriteFloats(result, Top().m, 16, nullptr); }

void F_MatrixStackIsEmpty(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // Empty means that only the base entry is left, even if matrix_stack_set has given it another
  // matrix.
  result = {{.val = s_Stack.depth == 0 ? 1.0 : 0.0}, 0, VALUE_REAL};
}

// Functions registered with -1 check argc themselves, which lets them take the optional result
// array.
void RegisterFunctions_MatrixBuild() {
  Function_Add("matrix_get", F_MatrixGet, -1);
  Function_Add("matrix_set", F_MatrixSet, 2);
  Function_Add("matrix_build_identity", F_MatrixBuildIdentity, 0);
  Function_Add("matrix_build", F_MatrixBuild, -1);
  Function_Add("matrix_build_lookat", F_MatrixBuildLookAt, -1);
  Function_Add("matrix_build_projection_ortho", F_MatrixBuildProjectionOrtho, -1);
  Function_Add("matrix_build_projection_perspective", F_MatrixBuildProjectionPerspective, -1);
  Function_Add("matrix_build_projection_perspective_fov", F_MatrixBuildProjectionPerspectiveFov, -1);
  Function_Add("matrix_multiply", F_MatrixMultiply, -1);
  Function_Add("matrix_transform_vertex", F_MatrixTransformVertex, 4);
  Function_Add("matrix_inverse", F_MatrixInverse, -1);
}

void RegisterFunctions_MatrixStack() {
  Function_Add("matrix_stack_push", F_MatrixStackPush, 0);
  Function_Add("matrix_stack_pop", F_MatrixStackPop, 0);
  Function_Add("matrix_stack_set", F_MatrixStackSet, 1);
  Function_Add("matrix_stack_clear", F_MatrixStackClear, 0);
  Function_Add("matrix_stack_top", F_MatrixStackTop, 0);
  Function_Add("matrix_stack_is_empty", F_MatrixStackIsEmpty, 0);
  // Gives the zeroed static its first identity top.
  MatrixStack_Clear();
}

void RegisterFunctions_Matrix() {
  RegisterFunctions_MatrixBuild();
  RegisterFunctions_MatrixStack();
}

// Only stores the pointer; nothing is registered until that table entry is called. The slot holds
// one function, which is why the two groups are joined above.
void Function_Matrix_Install() { g_RegisterFunctions[REG_D3D] = RegisterFunctions_Matrix; }
