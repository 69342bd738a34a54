// Geometry in single precision, the epsilon, type and class names, and weak references.
#include <cmath>

#include "MathFixture.h"
#include "foundation/values/GC.h"

namespace {

// Runs the built-ins by name through the fixture's Call helpers and compares numbers, texts and
// raised messages with fixed expectations. The class tests share StructOfClass, which stores the
// class name on a prototype and links the struct to it, so a test can rename the class later by
// writing through m_pPrototype. Changes to the epsilon are global and last until the fixture's
// TearDown sets it back to 0.00001.
class MathGeometry : public Maths {
 protected:
  // A struct whose prototype carries the class name, as a constructor's structs do.
  RValue StructOfClass(const char* className) {
    RValue prototype = Keep(Undefined());
    RValue_NewStruct(&prototype);
    prototype.pObj->m_pClassName = className;
    RValue s = Keep(Undefined());
    RValue_NewStruct(&s);
    s.pObj->m_pPrototype = prototype.pObj;
    return s;
  }
};

// The rows fix the conventions: y grows downwards, so (0,0) to (0,1) points to 270 degrees and
// lengthdir_y of 10 at 90 gives -10. Angle differences wrap by 360: 10 - 350 = -340 becomes 20,
// and a half turn comes out as -180, not 180.
TEST_F(MathGeometry, PointsDirectionsAndDotProducts) {
  const struct {
    const char* name;
    std::vector<double> args;
    double want;
  } kCases[] = {
      {"point_direction", {0, 0, 1, 0}, 0},      {"point_direction", {0, 0, 0, 1}, 270},
      {"point_direction", {0, 0, 0, -1}, 90},    {"point_direction", {0, 0, -1, 0}, 180},
      {"point_direction", {5, 5, 5, 5}, 0},      {"point_distance", {0, 0, 3, 4}, 5},
      {"point_distance_3d", {0, 0, 0, 1, 2, 2}, 3},
      {"lengthdir_x", {1, 270}, 0},              {"lengthdir_x", {1, 90}, 0},
      {"lengthdir_y", {10, 90}, -10},            {"lengthdir_x", {2.5, 0}, 2.5},
      {"angle_difference", {10, 350}, 20},       {"angle_difference", {350, 10}, -20},
      {"angle_difference", {180, 0}, -180},      {"dot_product", {1, 2, 3, 4}, 11},
      {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32}, {"dot_product_normalized", {2, 0, 0, 3}, 0},
      {"dot_product_3d_normalised", {0, 0, 2, 0, 0, 5}, 1},
  };
  for (const auto& c : kCases) {
    std::vector<RValue> args;
    for (double d : c.args) args.push_back(Num(d));
    // EXPECT_EQ takes 0.0 and -0.0 as equal, so the lengthdir_x row at 90 degrees can't show the
    // sign of its zero; the signbit check below does.
    EXPECT_EQ(CallReal(c.name, args), c.want) << c.name << " " << c.args[0] << "," << c.args[1];
  }
  EXPECT_EQ(CallReal("lengthdir_x", {Num(1), Num(270)}), 0.0) << "exactly 0, not 1.2e-8";
  EXPECT_TRUE(std::signbit(CallReal("lengthdir_x", {Num(1), Num(90)})));
  EXPECT_TRUE(std::isnan(CallReal("dot_product_normalised", {Num(1), Num(0), Num(0), Num(0)})));
  // 4.9999995f is the nearest float below 5, about 4.8e-7 away, so the clean-up that yields exact
  // zeros must not pull it up to 5.
  EXPECT_EQ(CallReal("lengthdir_x", {Num(4.9999995), Num(0)}), double(4.9999995f)) << "just below an integer stays";
}

TEST_F(MathGeometry, EpsilonAcceptsOnlyZeroUpToOne) {
  Call("math_set_epsilon", {Num(0)});
  EXPECT_EQ(CallReal("math_get_epsilon", {}), 1e-11);
  Call("math_set_epsilon", {Num(0.5)});
  EXPECT_EQ(g_VMCompareEpsilon, 0.5);
  // 1.0 itself is refused, and NaN is tried because it fails every ordered comparison; after each
  // refusal the earlier 0.5 must still stand.
  for (double bad : {1.0, -0.1, double(NAN)}) {
    Call("math_set_epsilon", {Num(bad)});
    EXPECT_EQ(CallReal("math_get_epsilon", {}), 0.5) << bad;
  }
}

TEST_F(MathGeometry, TypeAndClassNames) {
  EXPECT_EQ(CallText("typeof", {Num(1)}), "number");
  EXPECT_EQ(CallText("typeof", {{{.v64 = 1}, 0, VALUE_INT64}}), "int64");
  EXPECT_EQ(CallText("typeof", {Call("method", {Undefined(), Num(0)})}), "method");
  EXPECT_EQ(ErrorFrom("typeof", {{{.v64 = 0}, 0, VALUE_UNSET}}), "typeof : argument is unset");
  // A script prefix followed by the anonymous struct marker reads as plain "struct"; with an
  // ordinary name only the prefix goes, so "kvl_Script_Vec" gives "Vec".
  const RValue s = StructOfClass("kvl_Script____struct___12");
  EXPECT_EQ(CallText("instanceof", {s}), "struct");
  s.pObj->m_pPrototype->m_pClassName = "kvl_Script_Vec";
  EXPECT_EQ(CallText("instanceof", {s}), "Vec");
  EXPECT_EQ(CallText("instanceof", {Call("method", {Undefined(), Num(0)})}), "function");
  EXPECT_EQ(CallText("instanceof", {Num(3)}), "<undefined>");
  EXPECT_EQ(ErrorFrom("instanceof", {s, s}), "too many arguments to instanceof");
}

TEST_F(MathGeometry, IsInstanceOfWalksThePrototypes) {
  kvb::GameBuilder b;
  b.AddScriptSource("Vec", "exit", {.args = 0});
  ASSERT_TRUE(Load(b)) << LastError();
  // The class name must equal the loaded script's name, because 100000 refers to that script and
  // renaming the prototype to "Other" turns the answer to 0.
  const RValue s = StructOfClass("Vec");
  EXPECT_EQ(Call("is_instanceof", {s, Num(100000)}).val, 1);
  EXPECT_EQ(Call("is_instanceof", {s, Call("method", {Undefined(), Num(100000)})}).val, 1);
  s.pObj->m_pPrototype->m_pClassName = "Other";
  EXPECT_EQ(Call("is_instanceof", {s, Num(100000)}).val, 0);
  EXPECT_EQ(Call("is_instanceof", {Call("method", {Undefined(), Num(1)}), Num(100000)}).val, 0);
}

TEST_F(MathGeometry, WeakReferencesLoseTheirTargetWhenItIsFreed) {
  RValue target = Keep(Undefined());
  RValue_NewStruct(&target);
  const RValue weak = Call("weak_ref_create", {target});
  ASSERT_EQ(weak.kind, VALUE_OBJECT);
  EXPECT_EQ(Call("weak_ref_alive", {weak}).val, 1);
  EXPECT_EQ(Call("weak_ref_any_alive", {Keep([&] {
              RValue a = Undefined();
              RValue_SetIndexed(&a, const_cast<RValue*>(&weak), nullptr, 0);
              return a;
            }())}).val, 1);
  // Ends the struct while `weak` still refers to it; `target` keeps its old pointer, so it must
  // not be used after this.
  target.pObj->ReleaseExtraRefs();
  EXPECT_EQ(Call("weak_ref_alive", {weak}).val, 0);
  EXPECT_EQ(CallText("weak_ref_alive", {Num(1)}), "<undefined>");
  EXPECT_EQ(CallText("weak_ref_any_alive", {Array({})}), "<undefined>");
  RValue mixed = Array({1});
  Call("array_push", {mixed, weak});
  EXPECT_EQ(CallText("weak_ref_any_alive", {mixed}), "<undefined>");
  EXPECT_EQ(ErrorFrom("weak_ref_create", {Num(5)}), "invalid argument passed to weak_ref_create");
  EXPECT_EQ(ErrorFrom("weak_ref_alive", {}), "incorrect number of arguments to weak_ref_alive");
  EXPECT_EQ(ErrorFrom("weak_ref_any_alive", {Num(1)}), "first argument to weak_ref_any_alive is not an array");
}

}  // namespace
