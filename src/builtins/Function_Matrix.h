// The matrix_* built-ins: the renderer's view, projection and world matrices, builders for
// transforms and projections, products, inverses and transformed points, and a stack of 51
// matrices for hierarchical transforms. Script matrices are arrays of 16 numbers held as floats.
#pragma once
#include <cstdint>

#include "foundation/math/Matrix.h"
#include "foundation/values/MethodObject.h"

enum MatrixType : int32_t { MATRIX_VIEW = 0, MATRIX_PROJECTION = 1, MATRIX_WORLD = 2 };

// What matrix_get and matrix_set ask of the renderer: its matrices, the 2D view derived from
// them and the current render target (tests may put their own in place).
struct MatrixRendererHooks {
  void (*getMatrix)(int32_t type, Matrix* out);
  void (*setMatrix)(int32_t type, const Matrix* matrix);
  // The 2D view (rectangle, angle, visible bounds) derived from a view and a projection.
  void (*updateViewFromMatrices)(const Matrix* view, const Matrix* projection);
  // The surface being drawn into, -1 for the screen.
  int32_t (*currentTargetSurface)();
};
extern MatrixRendererHooks g_MatrixRendererHooks;

// Registers the matrix built-ins in the renderer's order and sets the stack's base to the
// identity. The renderer's own registration takes this over once it registers them itself.
void RegisterFunctions_Matrix();
// The two runs of that registration, for the renderer's group, which registers the flush
// built-ins between them: matrix_get .. matrix_inverse, then the matrix_stack_* names (which
// also clears the stack).
void RegisterFunctions_MatrixBuild();
void RegisterFunctions_MatrixStack();
// Puts RegisterFunctions_Matrix in the "3D.." group of the registration driver.
void Function_Matrix_Install();
// The stack back at depth 0 with an identity base.
void MatrixStack_Clear();

void F_MatrixGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixBuildIdentity(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixBuild(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixBuildLookAt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixBuildProjectionOrtho(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixBuildProjectionPerspective(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixBuildProjectionPerspectiveFov(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixMultiply(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixTransformVertex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixInverse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixStackPush(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixStackPop(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixStackSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixStackClear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixStackTop(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MatrixStackIsEmpty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
