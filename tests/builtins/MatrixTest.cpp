// matrix_*: the builders, products, inverses and transformed points, the renderer's matrices and
// the matrix stack; and the 4 x 4 inversion itself.
#include <cmath>
#include <random>

#include "BuiltinsFixture.h"
#include "foundation/math/Matrix.h"

namespace {

// Runs the matrix built-ins by name on script values and compares the 16-number arrays they
// return, and also calls Matrix_Invert directly. Points are row vectors, so a translation sits in
// elements 12 to 14. The fixture copies the global renderer hooks before a test and puts them back
// after it, because the last test swaps in hooks that write to RendererLog. The matrix stack is
// shared state outside the fixture, so the tests that use it clear it first.
class Matrices : public Builtins {
 protected:
  void SetUp() override {
    Builtins::SetUp();
    m_SavedHooks = g_MatrixRendererHooks;
  }
  // The hooks go back before the base class tears down, so a test that replaced them leaves
  // nothing behind for the next one.
  void TearDown() override {
    g_MatrixRendererHooks = m_SavedHooks;
    Builtins::TearDown();
  }
  // Arguments go in the order position, rotation in degrees, scale. The optional tenth argument, a
  // result array, is left out, so the matrix comes back as the return value.
  RValue Build(double x, double y, double z, double xr, double yr, double zr, double xs, double ys, double zs) {
    return Call("matrix_build", {Num(x), Num(y), Num(z), Num(xr), Num(yr), Num(zr), Num(xs), Num(ys), Num(zs)});
  }
  // The size check returns from this helper on a mismatch, so the loop cannot read past the
  // shorter vector. The calling test still carries on.
  static void ExpectNear(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "element " << i;
  }
  const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  MatrixRendererHooks m_SavedHooks;
};

// The order shows in the second point: (0, 1, 0) turns to (1, 0, 0) and the x scale of 2 then
// makes it (2, 0, 0). Scaling first would leave that point at length 1 and stretch (1, 0, 0) to
// (0, -2, 0) instead.
TEST_F(Matrices, TheTransformRotatesThenScalesAlongTheWorldAxes) {
  const std::vector<double> m = Numbers(Build(0, 0, 0, 0, 0, 90, 2, 1, 1));
  EXPECT_NEAR(m[1], -1, 1e-6);
  EXPECT_NEAR(m[4], 2, 1e-6);
  // (1, 0, 0) -> (0, -1, 0) and (0, 1, 0) -> (2, 0, 0).
  const RValue r = Build(0, 0, 0, 0, 0, 90, 2, 1, 1);
  ExpectNear(Numbers(Call("matrix_transform_vertex", {r, Num(1), Num(0), Num(0)})), {0, -1, 0});
  ExpectNear(Numbers(Call("matrix_transform_vertex", {r, Num(0), Num(1), Num(0)})), {2, 0, 0});
  const RValue t = Build(10, 20, 30, 0, 0, 0, 1, 1, 1);
  ExpectNear(Numbers(Call("matrix_transform_vertex", {t, Num(1), Num(2), Num(3)})), {11, 22, 33});
  // A fifth argument is the point's w and makes the result four numbers long. With w at 0 the
  // translation drops out, so (1, 2, 3) stays where it is.
  ExpectNear(Numbers(Call("matrix_transform_vertex", {t, Num(1), Num(2), Num(3), Num(0)})), {1, 2, 3, 0});
  // An undefined w counts as 1, yet the result still has four elements.
  ExpectNear(Numbers(Call("matrix_transform_vertex", {t, Num(1), Num(2), Num(3), Undefined()})), {11, 22, 33, 1});
  const RValue out = Array({0, 0, 0, 0});
  // The sixth argument is an array that receives the result in place.
  Call("matrix_transform_vertex", {t, Num(1), Num(2), Num(3), Num(1), out});
  ExpectNear(Numbers(out), {11, 22, 33, 1});
}

TEST_F(Matrices, ProductsApplyTheLeftMatrixFirst) {
  const RValue t = Build(5, 0, 0, 0, 0, 0, 1, 1, 1);
  const RValue s = Build(0, 0, 0, 0, 0, 0, 2, 2, 2);
  // Element 12 tells the orders apart: moving by 5 and then doubling gives 10, while doubling
  // first leaves the later move at 5.
  EXPECT_NEAR(Numbers(Call("matrix_multiply", {t, s}))[12], 10, 1e-6);  // the translation scaled
  EXPECT_NEAR(Numbers(Call("matrix_multiply", {s, t}))[12], 5, 1e-6);
  const RValue into = Array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const RValue same = Call("matrix_multiply", {t, s, into});
  // Comparing the array pointers proves that the result is the caller's own array and not a copy
  // with equal contents.
  EXPECT_EQ(same.pArray, into.pArray);
  EXPECT_NEAR(Numbers(into)[0], 2, 1e-6);
}

TEST_F(Matrices, InversesOfSingularMatricesAreUndefined) {
  const RValue zero = Array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Filled with sevens so that any write by the refused inversion would show.
  const RValue into = Array({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
  EXPECT_EQ(Call("matrix_inverse", {zero}).kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Call("matrix_inverse", {zero, into}).kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Numbers(into)[0], 7);  // left alone
  ExpectNear(Numbers(Call("matrix_inverse", {Call("matrix_build_identity")})), kIdentity);
  const RValue m = Build(3, -4, 5, 30, 45, 60, 2, 3, 0.5);
  ExpectNear(Numbers(Call("matrix_multiply", {m, Call("matrix_inverse", {m})})), kIdentity);
}

TEST_F(Matrices, InvertGivesTheInverseOrLeavesASingularMatrix) {
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-4, 4);
  for (int n = 0; n < 20; ++n) {
    Matrix m, inv, product;
    for (float& e : m.m) e = d(rng);
    // Matrix_Invert works in place, so a copy is inverted and m stays available for the product
    // below.
    inv = m;
    ASSERT_TRUE(Matrix_Invert(&inv));
    Matrix_Multiply(&product, &m, &inv);
    // i % 5 == 0 picks elements 0, 5, 10 and 15, the diagonal. The tolerance is wider than
    // elsewhere because float rounding grows through the inversion and the product.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], i % 5 == 0 ? 1 : 0, 1e-3);
  }
  // The second row is twice the first, so the determinant is zero and no inverse exists.
  Matrix singular = {{1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 5, 5, 5, 5}};
  const Matrix before = singular;
  EXPECT_FALSE(Matrix_Invert(&singular));
  // Exact comparison is right here: a failed inversion must not leave half-finished elimination
  // steps in the matrix.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(singular.m[i], before.m[i]);
}

TEST_F(Matrices, ProjectionsRefuseZeroSizesOrGiveTheIdentityWhenDegenerate) {
  EXPECT_EQ(ErrorFrom("matrix_build_projection_perspective", {Num(0), Num(10), Num(1), Num(100)}),
            "matrix_build_projection_perspective() - can't have width or height of zero");
  EXPECT_EQ(ErrorFrom("matrix_build_projection_perspective_fov", {Num(60), Num(0), Num(1), Num(100)}),
            "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
  // Equal near and far planes would divide by far - near = 0, so the builder returns the identity
  // and raises nothing.
  ExpectNear(Numbers(Call("matrix_build_projection_perspective", {Num(10), Num(10), Num(5), Num(5)})), kIdentity);
  // The orthographic builder treats a zero width as degenerate too, where the perspective builder
  // raises an error for it.
  ExpectNear(Numbers(Call("matrix_build_projection_ortho", {Num(0), Num(10), Num(1), Num(100)})), kIdentity);
  // Width 4, height 2, near 1, far 3: 2/4 = 0.5, 2/2 = 1, 1/(3-1) = 0.5 and -1/(3-1) = -0.5, which
  // maps depths 1 to 3 onto 0 to 1.
  ExpectNear(Numbers(Call("matrix_build_projection_ortho", {Num(4), Num(2), Num(1), Num(3)})),
             {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5, 0, 0, 0, -0.5, 1});
  // Same sizes in perspective: 2*1/4 = 0.5, 2*1/2 = 1, 3/(3-1) = 1.5 and -1*3/(3-1) = -1.5. The 1
  // in element 11 copies z into w for the later divide.
  ExpectNear(Numbers(Call("matrix_build_projection_perspective", {Num(4), Num(2), Num(1), Num(3)})),
             {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5, 1, 0, 0, -1.5, 0});
  // The angle is vertical: 1/tan(45 degrees) = 1 goes to element 5, and dividing by the aspect of
  // 2 gives 0.5 in element 0.
  const std::vector<double> fov = Numbers(Call("matrix_build_projection_perspective_fov", {Num(90), Num(2), Num(1), Num(3)}));
  EXPECT_NEAR(fov[0], 0.5, 1e-5);
  EXPECT_NEAR(fov[5], 1, 1e-5);
  const std::vector<double> look =
      Numbers(Call("matrix_build_lookat", {Num(0), Num(0), Num(-10), Num(0), Num(0), Num(0), Num(0), Num(1), Num(0)}));
  // An eye at z = -10 looking along +z with y up keeps the world's axes, so only the translation
  // differs from the identity: the origin lies 10 units ahead.
  ExpectNear(look, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1});
}

TEST_F(Matrices, EveryRefusalNamesItsReason) {
  const RValue m = Call("matrix_build_identity");
  // An array of the wrong length, to tell the refusal of a bad size from that of a value that is
  // no array. It is refused as a result matrix as well as an input.
  const RValue short4 = Array({1, 2, 3, 4});
  const struct {
    const char* builtin;
    std::vector<RValue> args;
    const char* message;
  } cases[] = {
      {"matrix_get", {}, "matrix_get::Illegal argument count expected 1 or 2 got 0"},
      {"matrix_get", {Num(3)}, "Illegal matrix type"},
      {"matrix_get", {Num(0), short4}, "matrix_get::Illegal result matrix, expecting an array with 16 elements"},
      {"matrix_set", {Num(-1), m}, "Illegal matrix type"},
      {"matrix_set", {Num(0), Num(1)}, "Illegal argument type, expecting matrix"},
      {"matrix_set", {Num(0), short4}, "Illegal matrix"},
      {"matrix_build", {Num(1)}, "matrix_build::Illegal argument count expected 9 or 10 got 1"},
      {"matrix_build", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(1), Num(1), Num(1), short4},
       "matrix_build::Illegal result matrix, expecting an array with 16 elements"},
      {"matrix_build_lookat", {S("not read")}, "matrix_build_lookat::Illegal argument count expected 9 or 10 got 1"},
      {"matrix_build_projection_ortho", {}, "matrix_build_projection_ortho::Illegal argument count expected 4 or 5 got 0"},
      {"matrix_build_projection_ortho", {Num(1), Num(1), Num(1), Num(2), short4},
       "matrix_build_projection_ortho::Illegal result matrix, expecting an array with 16 elements"},
      {"matrix_build_projection_perspective", {Num(1)},
       "matrix_build_projection_perspective::Illegal argument count expected 4 or 5 got 1"},
      {"matrix_build_projection_perspective_fov", {Num(1)},
       "matrix_build_projection_perspective_fov::Illegal argument count expected 4 or 5 got 1"},
      {"matrix_multiply", {m}, "Illegal argument count expected 2 or 3 got 1"},
      {"matrix_multiply", {m, Num(1)}, "Illegal argument type expected array"},
      {"matrix_multiply", {m, short4}, "Illegal matrix expected array with 16 elements"},
      {"matrix_multiply", {m, m, short4}, "matrix_multiply::Illegal result matrix, expecting an array with 16 elements"},
      {"matrix_transform_vertex", {Num(1), Num(1), Num(1), Num(1)}, "Illegal argument type"},
      {"matrix_transform_vertex", {short4, Num(1), Num(1), Num(1)}, "Illegal argument type"},
      {"matrix_transform_vertex", {m, Num(1)}, "Illegal argument type"},
      {"matrix_transform_vertex", {m, Num(1), Num(1), Num(1), Num(1), m},
       "matrix_transform_vertex::Illegal result matrix, expecting an array with 4 elements"},
      {"matrix_inverse", {}, "matrix_inverse: Illegal argument count expected 1 got 0"},
      {"matrix_inverse", {Num(1)}, "matrix_inverse: Illegal argument type expected array"},
      {"matrix_inverse", {short4}, "matrix_inverse: Illegal matrix expected array with 16 elements"},
      {"matrix_inverse", {m, short4}, "matrix_inverse::Illegal result matrix, expecting an array with 16 elements"},
      {"matrix_stack_push", {Num(1)}, "matrix_stack_push() - argument must be matrix"},
      {"matrix_stack_push", {short4}, "matrix_stack_push() - matrix not valid"},
      {"matrix_stack_set", {}, "matrix_stack_set() - expects matrix"},
      {"matrix_stack_set", {Num(1)}, "matrix_stack_set() - expects matrix"},
      {"matrix_stack_set", {short4}, "matrix_stack_set() - Illegal matrix"},
  };
  for (const auto& c : cases) {
    // A refused push can leave the depth raised, so clearing before a case keeps earlier rows from
    // affecting the stack cases.
    Call("matrix_stack_clear");
    EXPECT_EQ(ErrorFrom(c.builtin, c.args), c.message) << c.builtin << " with " << c.args.size();
  }
}

TEST_F(Matrices, TheStackHoldsFiftyPushesAndRefusesTheNext) {
  Call("matrix_stack_clear");
  for (int i = 0; i < 50; ++i) {
    // A push without an argument is allowed and still uses up a level.
    ASSERT_EQ(ErrorFrom("matrix_stack_push"), "");
    ASSERT_EQ(Call("matrix_stack_is_empty").val, 0);
  }
  EXPECT_EQ(ErrorFrom("matrix_stack_push"), "matrix_stack_push() - stack is full");
  // Fifty pops reach the bottom, which shows that the push refused for lack of room did not raise
  // the depth.
  for (int i = 0; i < 50; ++i) Call("matrix_stack_pop");
  EXPECT_EQ(Call("matrix_stack_is_empty").val, 1);

  // Set at depth 0 replaces the base; a pop there puts the identity back.
  Call("matrix_stack_set", {Build(1, 2, 3, 0, 0, 0, 1, 1, 1)});
  EXPECT_EQ(Numbers(Call("matrix_stack_top"))[12], 1);
  Call("matrix_stack_pop");
  ExpectNear(Numbers(Call("matrix_stack_top")), kIdentity);
  EXPECT_EQ(Call("matrix_stack_is_empty").val, 1);
}

TEST_F(Matrices, PushesComposeInsideTheTransformsAlreadyThere) {
  Call("matrix_stack_clear");
  const RValue t1 = Build(5, 0, 0, 0, 0, 0, 1, 1, 1);
  const RValue t2 = Build(0, 0, 0, 0, 0, 0, 2, 2, 2);
  Call("matrix_stack_push", {t1});
  Call("matrix_stack_push", {t2});
  // The newest matrix is the left factor, so a point is doubled first and then moved by 5. The x
  // translation stays 5, where the other order would give 10.
  ExpectNear(Numbers(Call("matrix_stack_top")), Numbers(Call("matrix_multiply", {t2, t1})));
  // A refused matrix keeps the raised depth: two pops more reach the bottom.
  EXPECT_NE(ErrorFrom("matrix_stack_push", {Num(3)}), "");
  // Two good pushes and the refused one make a depth of 3, so one level is left after these two
  // pops and the third pop empties the stack.
  for (int i = 0; i < 2; ++i) Call("matrix_stack_pop");
  EXPECT_EQ(Call("matrix_stack_is_empty").val, 0);
  Call("matrix_stack_pop");
  EXPECT_EQ(Call("matrix_stack_is_empty").val, 1);
}

// The renderer's part: what reaches it and with which projection the view is derived.
struct RendererLog {
  // Static, because the hooks below are lambdas without captures and can reach only static state.
  // The matrix type is the index.
  static inline Matrix matrices[3];
  static inline Matrix derivedView, derivedProjection;
  // -1 means that no surface is being drawn to.
  static inline int32_t target = -1;
};

TEST_F(Matrices, SettingTheViewWhileDrawingToASurfaceFlipsTheDerivation) {
  for (Matrix& m : RendererLog::matrices) Matrix_Identity(&m);
  // The hooks come in the order read a matrix, store a matrix, derive from view and projection,
  // and report the current target.
  g_MatrixRendererHooks = {[](int32_t type, Matrix* out) { *out = RendererLog::matrices[type]; },
                           [](int32_t type, const Matrix* m) { RendererLog::matrices[type] = *m; },
                           [](const Matrix* view, const Matrix* projection) {
                             RendererLog::derivedView = *view;
                             RendererLog::derivedProjection = *projection;
                           },
                           [] { return RendererLog::target; }};
  const RValue view = Build(1, 2, 3, 0, 0, 0, 1, 1, 1);
  RendererLog::target = 4;
  Call("matrix_set", {Num(MATRIX_VIEW), view});
  EXPECT_EQ(RendererLog::matrices[MATRIX_VIEW].m[12], 1);
  EXPECT_EQ(RendererLog::derivedView.m[13], 2);
  // Only the projection handed to the derivation has its y scale negated, from 1 to -1. The view
  // passes through as it was set.
  EXPECT_EQ(RendererLog::derivedProjection.m[5], -1);
  EXPECT_EQ(RendererLog::matrices[MATRIX_PROJECTION].m[5], 1);  // the stored projection is unchanged
  RendererLog::target = -1;
  Call("matrix_set", {Num(MATRIX_VIEW), view});
  EXPECT_EQ(RendererLog::derivedProjection.m[5], 1);
  const RValue ortho = Call("matrix_build_projection_ortho", {Num(4), Num(2), Num(1), Num(3)});
  Call("matrix_set", {Num(MATRIX_PROJECTION), ortho});
  // 2/4 is exact in a float, so no tolerance is needed.
  EXPECT_EQ(RendererLog::derivedProjection.m[0], 0.5f);
  // Setting the projection derives again from the stored view, whose x translation of 1 is still
  // there.
  EXPECT_EQ(RendererLog::derivedView.m[12], 1);
  EXPECT_EQ(Numbers(Call("matrix_get", {Num(MATRIX_PROJECTION)}))[0], 0.5);
  const RValue into = Array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Call("matrix_get", {Num(MATRIX_WORLD), into});
  // The world matrix was never set, so the identity stored at the start of the test comes back.
  ExpectNear(Numbers(into), kIdentity);
}

}  // namespace
