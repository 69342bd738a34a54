// The particle built-ins called through the built-in table: registration, the readers' leniency
// and errors, the values each passes on, particle_add with its undo, particle_get_info, the effect
// built-ins and the particle-system element built-ins of the layers.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <tuple>

#include "ParticleWorld.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "runner/Run_Update.h"

namespace {

// Fixture for calling particle built-ins by name on a loaded game. SetUp enters a room whose one
// layer, "Fx", has id 30 and depth 100, and tests compare against those numbers. Struct() makes
// argument values, Member() and KindOf() read results, and Error() gives the text of a raised
// error, so a test can check both outcomes of a routine.
class ParticleBuiltins : public ParticleWorld {
 protected:
  // The base fixture is set up first, then the small game is built and its room entered. The
  // sprite gives tests a real asset of another kind to pass where a particle reference is
  // expected.
  void SetUp() override {
    ParticleWorld::SetUp();
    kvb::GameBuilder b;
    kvb::SpriteRecord sprite;
    sprite.name = "spr";
    sprite.pages = {-1};
    b.sprites = {sprite};
    kvb::RoomRecord room = Room("rm");
    room.layers = {Layer("Fx", 30, 100)};
    b.rooms = {room};
    Enter(b);
  }
  // A struct value the test keeps alive.
  RValue& Struct() {
    // The slot is appended before the struct is made in it, so the struct belongs to m_Keep from
    // the start and outlives the call that uses it.
    m_Keep.push_back(U());
    RValue_NewStruct(&m_Keep.back());
    return m_Keep.back();
  }
  // The value must hold a struct, because pObj is followed without a look at the kind. A missing
  // key comes back as undefined, so the result does not tell a missing member from one that holds
  // undefined.
  static RValue Member(const RValue& o, const char* key) {
    const RValue* v = o.pObj->FindMember(key);
    return v ? *v : U();
  }
  // Takes a reference so that the result of a call can be passed directly; RValue_Kind itself
  // needs an address.
  static uint32_t KindOf(const RValue& v) { return RValue_Kind(&v); }
  // Runs the built-in inside RaisedBy and returns the message, which most callers compare whole,
  // so the wording and the argument number are part of what is checked.
  std::string Error(const char* name, std::vector<RValue> args) {
    return RaisedBy([&] { Call(name, args); });
  }
};

TEST_F(ParticleBuiltins, EveryNameIsRegisteredWithItsCountAndTheColourSpellingsShareARoutine) {
  // Each row pairs a name with the argument count its table entry must hold. A count of -1 goes
  // with a variable number of arguments: part_system_create is called further down both with none
  // and with one.
  const std::pair<const char*, int32_t> names[] = {
      {"part_type_create", 0}, {"part_type_destroy", 1}, {"part_type_exists", 1}, {"part_type_clear", 1},
      {"part_type_shape", 2}, {"part_type_sprite", 5}, {"part_type_subimage", 2}, {"part_type_size", 5},
      {"part_type_size_x", 5}, {"part_type_size_y", 5}, {"part_type_scale", 3}, {"part_type_life", 3},
      {"part_type_step", 3}, {"part_type_death", 3}, {"part_type_speed", 5}, {"part_type_direction", 5},
      {"part_type_orientation", 6}, {"part_type_gravity", 3}, {"part_type_color_mix", 3},
      {"part_type_color_rgb", 7}, {"part_type_color_hsv", 7}, {"part_type_color1", 2}, {"part_type_color2", 3},
      {"part_type_color3", 4}, {"part_type_colour_mix", 3}, {"part_type_colour_rgb", 7},
      {"part_type_colour_hsv", 7}, {"part_type_colour1", 2}, {"part_type_colour2", 3}, {"part_type_colour3", 4},
      {"part_type_alpha1", 2}, {"part_type_alpha2", 3}, {"part_type_alpha3", 4}, {"part_type_blend", 2},
      {"particle_add", 1}, {"particle_delete", 1}, {"particle_exists", 1}, {"particle_get_info", 1},
      {"part_system_create", -1}, {"part_system_destroy", 1}, {"part_system_exists", 1}, {"part_system_clear", 1},
      {"part_system_draw_order", 2}, {"part_system_depth", 2}, {"part_system_color", 3}, {"part_system_colour", 3},
      {"part_system_position", 3}, {"part_system_angle", 2}, {"part_system_automatic_update", 2},
      {"part_system_automatic_draw", 2}, {"part_system_update", 1}, {"part_system_drawit", 1},
      {"part_system_create_layer", -1}, {"part_system_get_layer", 1}, {"part_system_layer", 2},
      {"part_system_global_space", 2}, {"part_system_get_info", 1}, {"part_particles_create", 5},
      {"part_particles_create_color", 6}, {"part_particles_create_colour", 6}, {"part_particles_burst", 4},
      {"part_particles_clear", 1}, {"part_particles_count", 1}, {"part_emitter_create", 1},
      {"part_emitter_destroy", 2}, {"part_emitter_destroy_all", 1}, {"part_emitter_enable", 3},
      {"part_emitter_exists", 2}, {"part_emitter_clear", 2}, {"part_emitter_region", 8}, {"part_emitter_burst", 4},
      {"part_emitter_stream", 4}, {"part_emitter_delay", 5}, {"part_emitter_interval", 5},
      {"part_emitter_relative", 3}, {"effect_create_below", 5}, {"effect_create_above", 5},
      {"effect_create_layer", 6}, {"effect_create_depth", 6}, {"effect_clear", 0}};
  // The fixed total makes a row dropped from or added to the table show up at once.
  ASSERT_EQ(std::size(names), 80u);
  for (const auto& [name, count] : names) {
    int32_t index = -1;
    // Fatal on failure, since index would stay -1 and the next line uses it to reach into the
    // built-in table.
    ASSERT_TRUE(Function_Find(name, &index)) << name;
    EXPECT_EQ(g_pBuiltinFunctions[index].argCount, count) << name;
  }
  // Each pattern is expanded twice, so "part_type_%s1" gives part_type_color1 and
  // part_type_colour1. The %s is the only place where the two names differ.
  for (const char* pair : {"part_type_%s_mix", "part_type_%s_rgb", "part_type_%s_hsv", "part_type_%s1",
                           "part_type_%s2", "part_type_%s3", "part_system_%s", "part_particles_create_%s"}) {
    // The longest expansion, part_particles_create_colour, has 28 characters, so 64 leaves ample
    // room.
    char color[64], colour[64];
    snprintf(color, sizeof color, pair, "color");
    snprintf(colour, sizeof colour, pair, "colour");
    int32_t a = -1, b = -1;
    ASSERT_TRUE(Function_Find(color, &a) && Function_Find(colour, &b)) << color;
    // Comparing the routine pointers proves that both spellings run the same code, not merely code
    // that acts alike.
    EXPECT_EQ(g_pBuiltinFunctions[a].routine, g_pBuiltinFunctions[b].routine) << color;
  }
}

TEST_F(ParticleBuiltins, ExistsAnswersZeroForAnythingThatNamesNothingWithoutAnError) {
  const int32_t type = int32_t(Num("part_type_create"));
  const int32_t system = int32_t(Num("part_system_create"));
  // The number in type now belongs to a destroyed type, which makes the reference below one of the
  // right kind that names nothing.
  Call("part_type_destroy", {R(REFID_PARTICLE_TYPE, type)});
  RValue& someStruct = Struct();
  // The five values are undefined, a struct, a reference of another kind, a stale type reference
  // and a plain number that was never handed out.
  for (const RValue& v : {U(), someStruct, R(REFID_SPRITE, 0), R(REFID_PARTICLE_TYPE, type), N(99)}) {
    EXPECT_EQ(Num("part_type_exists", {v}), 0);
    // The stale type reference would be of the wrong kind here, so it is swapped for system
    // instance 77, which was never created. The other four values go in unchanged.
    EXPECT_EQ(Num("part_system_exists", {v.kind == VALUE_REF && ReferenceHandle_Type(v.v64) == REFID_PARTICLE_TYPE
                                            ? R(REFID_PARTICLE_SYSTEM_INSTANCE, 77)
                                            : v}),
              0);
    // The system is alive in this call, so the 0 can only come from the second argument.
    EXPECT_EQ(Num("part_emitter_exists", {R(REFID_PARTICLE_SYSTEM_INSTANCE, system), v}), 0);
  }
  // The positive answers guard against a routine that simply returns 0 for everything. The emitter
  // is named by the plain number 0, its slot, which shows that a number does as well as a
  // reference.
  EXPECT_EQ(Num("part_system_exists", {R(REFID_PARTICLE_SYSTEM_INSTANCE, system)}), 1);
  Call("part_emitter_create", {R(REFID_PARTICLE_SYSTEM_INSTANCE, system)});
  EXPECT_EQ(Num("part_emitter_exists", {R(REFID_PARTICLE_SYSTEM_INSTANCE, system), N(0)}), 1);
}

TEST_F(ParticleBuiltins, TypeArgumentsAreCheckedWhereTheyMustLiveAndStoredWhereTheyMayNot) {
  const RValue t = Call("part_type_create");
  // The arguments after the type are number, then spawned type: 2 goes to stepNumber and -1 to
  // stepType. The -1 names no type and is stored as it is, without an error.
  Call("part_type_step", {t, N(2), N(-1)});
  EXPECT_EQ(ParticleType_Get(int32_t(t.v64))->stepType, -1);
  EXPECT_EQ(ParticleType_Get(int32_t(t.v64))->stepNumber, 2);
  // A reference of another kind is still refused in the same position, so only the kind is checked
  // there, not whether the type exists.
  EXPECT_NE(Error("part_type_step", {t, N(1), R(REFID_SPRITE, 0)}).find("part_type_step argument 3 incorrect type"),
            std::string::npos);
  // The first argument must name a living type. One type has been made, so 5 is out of range and
  // the message gives 1 as the maximum.
  EXPECT_EQ(Error("part_type_life", {N(5), N(1), N(2)}),
            "part_type_life argument 1 invalid reference to (particle_type) - requested 5 max is 1");
  // Two alphas set the ends and the middle becomes their mean: (0 + 1) / 2 = 0.5.
  Call("part_type_alpha2", {t, N(0), N(1)});
  const CParticleType* p = ParticleType_Get(int32_t(t.v64));
  EXPECT_EQ(std::make_tuple(p->alpha1, p->alpha2, p->alpha3), std::make_tuple(0.0f, 0.5f, 1.0f));
  // The first call sets both axes to 1..2 and the second rewrites x alone to 3..4, so sizeMinX
  // reads 3 while y keeps 1 and 2. The pointer p is read again after both calls, as they change
  // the type in place.
  Call("part_type_size", {t, N(1), N(2), N(0.1), N(0)});
  Call("part_type_size_x", {t, N(3), N(4), N(0), N(0)});
  EXPECT_EQ(std::make_tuple(p->sizeMinX, p->sizeMinY, p->sizeMaxY), std::make_tuple(3.0f, 1.0f, 2.0f));
}

TEST_F(ParticleBuiltins, SystemsFromScriptsAndLayersAndTheirErrors) {
  // A system made without a layer is left alone at the end of the room, while one made on a layer
  // is marked to go with it.
  const int32_t free = int32_t(Num("part_system_create"));
  EXPECT_FALSE(ParticleSystem_Get(free)->destroyAtRoomEnd);
  const int32_t onLayer = int32_t(Num("part_system_create_layer", {S("Fx")}));
  EXPECT_TRUE(ParticleSystem_Get(onLayer)->destroyAtRoomEnd);
  // The 30 and the 100 are the id and depth given to "Fx" in SetUp; the system takes its depth
  // from the layer.
  EXPECT_EQ(Num("part_system_get_layer", {R(REFID_PARTICLE_SYSTEM_INSTANCE, onLayer)}), 30);
  EXPECT_FLOAT_EQ(ParticleSystem_Get(onLayer)->depth, 100);
  // A layer given by name and one given by number fail with different texts, "layer name" and
  // "layer ID", and each names its own argument position.
  EXPECT_EQ(Error("part_system_create_layer", {S("nope")}),
            "part_system_create_layer invalid argument 1 layer name (nope) does not exist");
  EXPECT_EQ(Error("part_system_layer", {R(REFID_PARTICLE_SYSTEM_INSTANCE, free), N(4444)}),
            "part_system_layer invalid argument 2 layer ID (4444) does not exist");
  EXPECT_EQ(Error("part_system_create", {R(REFID_PARTICLE_SYSTEM_RESOURCE, 5)}),
            "part_system_create particle system resource 5 does not exist");
  // Unlike the type and emitter messages, the one for a system instance ends at the requested
  // number and gives no maximum.
  EXPECT_EQ(Error("part_system_depth", {R(REFID_PARTICLE_SYSTEM_INSTANCE, 321), N(4)}),
            "part_system_depth argument 1 invalid reference to (particle_system_instance) - requested 321");
  Call("part_system_destroy", {R(REFID_PARTICLE_SYSTEM_INSTANCE, 321)});  // a dead id: nothing
  // The same call that ignored the dead id does remove a living system.
  Call("part_system_destroy", {R(REFID_PARTICLE_SYSTEM_INSTANCE, free)});
  EXPECT_FALSE(ParticleSystem_Exists(free));
}

TEST_F(ParticleBuiltins, EmitterNumbersAreTruncatedAndDelayUnitsChecked) {
  const RValue s = Call("part_system_create");
  const RValue t = Call("part_type_create");
  const RValue e = Call("part_emitter_create", {s});
  // 2.9 becomes 2 and not 3: the fraction is cut off, not rounded.
  Call("part_emitter_stream", {s, e, t, N(2.9)});
  const CParticleEmitter* em = ParticleSystem_Get(int32_t(s.v64))->emitters[0];
  EXPECT_EQ(em->number, 2);
  EXPECT_EQ(em->streamType, int32_t(t.v64));
  // The bounds are given in reverse and stored that way, 10 then 5. The delay drawn from them must
  // still fall between the two, and the checks accept 5 to 9.
  Call("part_emitter_delay", {s, e, N(10), N(5), N(1)});
  EXPECT_EQ(std::make_pair(em->delayMin, em->delayMax), std::make_pair(10.0, 5.0));
  EXPECT_GE(em->delay, 5);
  EXPECT_LE(em->delay, 9);
  // The unit is the fifth argument, and 3 is refused where the delay call above accepted 1.
  EXPECT_EQ(Error("part_emitter_interval", {s, e, N(1), N(2), N(3)}),
            "part_emitter_interval invalid argument 5 expecting a time source unit");
  // The system has one emitter, in slot 0, so slot 4 is out of range. The maximum in the message
  // counts this system's emitters.
  EXPECT_EQ(Error("part_emitter_enable", {s, N(4), N(0)}),
            "part_emitter_enable argument 2 invalid reference to (particle_emitter) - requested 4 max is 1");
  Call("part_emitter_destroy", {s, N(17)});  // no such slot: nothing
  // A count of 0 adds nothing. The colour form takes the colour before the count, so 255 is the
  // colour and 3 the number of particles that appear.
  Call("part_particles_create", {s, N(1), N(2), t, N(0)});
  EXPECT_EQ(Num("part_particles_count", {s}), 0);
  Call("part_particles_create_colour", {s, N(1), N(2), t, N(255), N(3)});
  EXPECT_EQ(Num("part_particles_count", {s}), 3);
}

TEST_F(ParticleBuiltins, ParticleAddReadsAnAssetAndGetInfoDescribesIt) {
  // A struct without members is accepted, so everything read back below is a default.
  RValue& empty = Struct();
  const RValue a = Call("particle_add", {empty});
  ASSERT_EQ(RValue_Kind(&a), VALUE_REF);
  EXPECT_EQ(ReferenceHandle_Type(a.v64), uint32_t(REFID_PARTICLE_SYSTEM_RESOURCE));
  const RValue info = Call("particle_get_info", {a});
  EXPECT_STREQ(Member(info, "name").pRefString->m_Text, "");
  for (const char* key : {"xorigin", "yorigin", "xdraw", "ydraw", "emitters"}) EXPECT_EQ(Member(info, key).val, 0) << key;
  EXPECT_EQ(KindOf(Member(info, "emitters")), VALUE_REAL) << "no emitters: the number 0";
  EXPECT_EQ(Member(info, "oldtonew").val, 1);
  EXPECT_EQ(Member(info, "global_space").val, 0);
  EXPECT_EQ(KindOf(Member(info, "angle")), VALUE_UNDEFINED) << "the asset form has no angle";

  RValue& origin = Struct();
  // A real is cut to a whole number, 2.9 to 2, whereas the int64 further down is refused although
  // its value 3 would fit. The reader goes by the kind of the member, not by its value.
  origin.pObj->AddReal("xorigin", 2.9, 0);
  EXPECT_EQ(ParticleSystemAsset_Get(int32_t(Call("particle_add", {origin}).v64))->xorigin, 2);
  RValue& wide = Struct();
  wide.pObj->AddInt64("xorigin", 3, 0);
  EXPECT_EQ(Error("particle_add", {wide}), "particle_add xorigin invalid type (int64) needs to be a number");
}

TEST_F(ParticleBuiltins, ParticleAddUndoesEverythingItBuiltBeforeItsError) {
  RValue& top = Struct();
  // The array is put together by hand: claimed, wrapped in an RValue, resized to two items, and
  // each item then made a struct in place.
  RValue list = U();
  ArrayRef* a = ArrayRef_New();
  ArrayRef_ClaimOwner(a);
  list = {{.pArray = a}, 0, VALUE_ARRAY};
  ScriptArray_Resize(a, 2);
  RValue_NewStruct(ArrayRef_Item(a, 0));
  RValue_NewStruct(ArrayRef_Item(a, 1));
  // Two life values are enough of a type description to make the first emitter create a type of
  // its own, which gives the later error something to undo.
  RValue type = U();
  RValue_NewStruct(&type);
  type.pObj->AddReal("life_min", 10, 0);
  type.pObj->AddReal("life_max", 30, 0);
  ArrayRef_Item(a, 0)->pObj->AddRValue("parttype", &type, 0);
  // Only the second emitter carries the invalid mode, so the first is complete by the time the
  // error is raised.
  ArrayRef_Item(a, 1)->pObj->AddReal("mode", 5, 0);
  top.pObj->AddRValue("emitters", &list, 0);
  // The local holds are given up here, yet the array is used again through the raw pointer a. From
  // this point on, the member of top is what keeps it alive.
  RValue_Free(&list);
  RValue_Free(&type);
  // Counts double as the next free index: the failed call should use exactly these numbers, so
  // they are looked up afterwards to see that nothing lives there.
  const int32_t typesBefore = ParticleType_Count();
  const int32_t assetsBefore = ParticleSystemAsset_Count();
  EXPECT_EQ(Error("particle_add", {top}),
            "particle_add emitters[1].mode invalid value (5) needs to be a valid particle emitter mode constant");
  // The asset count does not go back after the failure. The entry stays and reads as not existing,
  // so asset numbers keep growing past it.
  EXPECT_EQ(ParticleSystemAsset_Count(), assetsBefore + 1);
  EXPECT_FALSE(ParticleSystem_AssetExists(assetsBefore)) << "the asset's entry is left empty";
  EXPECT_FALSE(ParticleType_Exists(typesBefore)) << "the type made for the first emitter is gone";
  // This game loads no templates of its own, so every slot present comes from the failed call and
  // must be empty.
  for (int32_t k = 0; k < ParticleEmitterTemplate_Count(); ++k)
    EXPECT_EQ(ParticleEmitterTemplate_Get(k), nullptr) << "template " << k << " was freed";

  // Replacing the one invalid value makes the same struct acceptable, so the failed call left its
  // input intact.
  ArrayRef_Item(a, 1)->pObj->AddReal("mode", 1, 0);
  const RValue made = Call("particle_add", {top});
  const ParticleSystemAsset* asset = ParticleSystemAsset_Get(int32_t(made.v64));
  ASSERT_NE(asset, nullptr);
  // The type is reached from the asset through its first template's streamType. Its life of 10 to
  // 30 comes from the struct, and colour mode 2 is what it gets when no colour is given.
  const CParticleType* owned = ParticleType_Get(ParticleEmitterTemplate_Get(asset->emitters[0])->streamType);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(std::make_tuple(owned->lifeMin, owned->lifeMax, owned->colourMode), std::make_tuple(10, 30, 2));
}

TEST_F(ParticleBuiltins, GetInfoListsAnAssetsEmittersLastFirstAndASystemsSlotsInOrder) {
  RValue& top = Struct();
  RValue list = U();
  ArrayRef* a = ArrayRef_New();
  ArrayRef_ClaimOwner(a);
  list = {{.pArray = a}, 0, VALUE_ARRAY};
  ScriptArray_Resize(a, 3);
  // Distinct names make the order visible: added as A, B, C, they are reported as C, B, A.
  const char* names[] = {"A", "B", "C"};
  for (int32_t k = 0; k < 3; ++k) {
    RValue_NewStruct(ArrayRef_Item(a, k));
    ArrayRef_Item(a, k)->pObj->AddString("name", names[k], 0);
  }
  top.pObj->AddRValue("emitters", &list, 0);
  RValue_Free(&list);
  const RValue asset = Call("particle_add", {top});
  const RValue info = Call("particle_get_info", {asset});
  const RValue emitters = Member(info, "emitters");
  ASSERT_EQ(RValue_Kind(&emitters), VALUE_ARRAY);
  ASSERT_EQ(emitters.pArray->m_Length, 3);
  const char* expected[] = {"C", "B", "A"};
  for (int32_t k = 0; k < 3; ++k) {
    const RValue& e = *ArrayRef_Item(emitters.pArray, k);
    EXPECT_STREQ(Member(e, "name").pRefString->m_Text, expected[k]);
    // The emitter reference holds the position in the reported list and not in the struct passed
    // in, so C, added last, gets 0.
    EXPECT_EQ(Member(e, "ind").v64, MakeReferenceHandle(REFID_PARTICLE_EMITTER, k));
  }

  // The system starts with the asset's three emitters, and the one created next makes four.
  const RValue s = Call("part_system_create", {asset});
  const RValue first = Call("part_emitter_create", {s});
  (void)first;
  // Three things are taken away while the system lives on: emitter 0, the type used by emitter 1,
  // and the asset itself. The info call must cope with all three.
  Call("part_emitter_destroy", {s, N(0)});
  ParticleType_Destroy(ParticleSystem_Get(int32_t(s.v64))->emitters[1]->streamType);
  Call("particle_delete", {asset});
  const RValue sysInfo = Call("part_system_get_info", {s});
  EXPECT_STREQ(Member(sysInfo, "name").pRefString->m_Text, "") << "its asset was deleted";
  // 16777215 is 0xFFFFFF, white, the colour of a system that was never tinted.
  EXPECT_EQ(Member(sysInfo, "color").val, 16777215);
  const RValue slots = Member(sysInfo, "emitters");
  ASSERT_EQ(RValue_Kind(&slots), VALUE_ARRAY);
  EXPECT_EQ(slots.pArray->m_Length, 4) << "a destroyed emitter is still listed";
  EXPECT_EQ(KindOf(Member(*ArrayRef_Item(slots.pArray, 1), "parttype")), VALUE_UNDEFINED)
      << "its type was destroyed";
  // The answer is a true boolean, so the kind is checked apart from the value.
  EXPECT_EQ(KindOf(Call("particle_exists", {asset})), uint32_t(VALUE_BOOL));
  EXPECT_EQ(Call("particle_exists", {asset}).val, 0);
  EXPECT_TRUE(ParticleSystem_Exists(int32_t(s.v64))) << "systems made from it keep running";
}

TEST_F(ParticleBuiltins, EffectsOnADepthShareOneLayerAndOneSystem) {
  Call("effect_clear");  // before any effect: nothing
  Call("effect_create_depth", {N(-700), N(1), N(0), N(0), N(0), N(0xFF)});
  Call("effect_create_depth", {N(-700), N(1), N(5), N(5), N(0), N(0xFF)});
  CLayer* layer = CLayerManager::GetLayerAtDepth(Run_Room, -700, true);
  ASSERT_NE(layer, nullptr);
  // Walking the room's layer list shows that the second call found the layer made by the first and
  // did not add another at -700.
  int32_t atDepth = 0;
  for (CLayer* l = Run_Room->m_pLayerFirst; l; l = l->m_pNext) atDepth += l->m_Depth == -700;
  EXPECT_EQ(atDepth, 1);
  EXPECT_EQ(ParticleSystem_ParticleCount(layer->m_EffectParticleSystem), 2);
  // This effect names no depth or layer and goes into the shared system g_EffectSystemAbove, so
  // its particles do not mix with the two at depth -700.
  Call("effect_create_above", {N(0), N(1), N(2), N(0), N(0xFF)});
  EXPECT_EQ(ParticleSystem_ParticleCount(g_EffectSystemAbove), 21);
  Call("effect_clear");
  EXPECT_EQ(ParticleSystem_ParticleCount(g_EffectSystemAbove), 0);
  EXPECT_EQ(ParticleSystem_ParticleCount(layer->m_EffectParticleSystem), 2) << "only the two effect systems";
  EXPECT_EQ(Error("effect_create_layer", {S("missing"), N(0), N(0), N(0), N(0), N(0)}),
            "effect_create_layer invalid argument 1 layer name (missing) does not exist");
}

// ---- Particle-system elements of layers ----

TEST_F(ParticleBuiltins, ElementGettersPresetsAndSettersOfParticleElements) {
  EXPECT_EQ(Num("layer_particle_get_xscale", {N(123456)}), 1) << "a missing element reads scale 1";
  // A missing argument is reported as an error, while an unknown element id is answered with a
  // default.
  EXPECT_EQ(Error("layer_particle_get_xscale", {}), "layer_particle_get_xscale() - wrong number of arguments");
  const RValue instance = Call("layer_particle_get_instance", {N(123456)});
  // An unknown element still gives a reference of the instance kind, holding -1, and not
  // undefined.
  EXPECT_EQ(instance.v64, MakeReferenceHandle(REFID_PARTICLE_SYSTEM_INSTANCE, -1));
  // A system made on a layer is tied to a layer element through elementId, and the layer functions
  // take that element's id, not the system's.
  const int32_t s = int32_t(Num("part_system_create_layer", {S("Fx")}));
  const int32_t element = ParticleSystem_Get(s)->elementId;
  // 0xFF0000 is 16711680 in decimal, so the colour comes back unchanged.
  Call("layer_particle_blend", {N(element), N(0xFF0000)});
  EXPECT_EQ(Num("layer_particle_get_blend", {N(element)}), 16711680);
  Call("layer_particle_angle", {N(element), N(30)});
  EXPECT_EQ(Num("layer_particle_get_angle", {N(element)}), 30);
  EXPECT_EQ(Call("layer_particle_get_instance", {N(element)}).v64,
            MakeReferenceHandle(REFID_PARTICLE_SYSTEM_INSTANCE, s));
  // The system was created without an asset, so its element reports resource -1.
  EXPECT_EQ(Call("layer_particle_get_system", {N(element)}).v64,
            MakeReferenceHandle(REFID_PARTICLE_SYSTEM_RESOURCE, -1));
  // With the link to the system cut, the getter must give the same -1 without looking up a system.
  static_cast<CLayerParticleElement*>(CLayerManager::GetElementFromID(Run_Room, element))->m_SystemID = -1;
  EXPECT_EQ(Call("layer_particle_get_system", {N(element)}).v64,
            MakeReferenceHandle(REFID_PARTICLE_SYSTEM_RESOURCE, -1));
}

TEST_F(ParticleBuiltins, GetIdStopsAtTheFirstElementOfTheNameWhateverItsKind) {
  CLayer* fx = CLayerManager::GetLayerFromName(Run_Room, "Fx");
  CLayerSpriteElement* sprite = CLayerManager::AllocSpriteElement();
  CLayerManager::AddNewElement(Run_Room, fx, sprite, true);
  sprite->m_pName = "spark";
  // The sprite element was added first, so the particle element made here lands in front of it and
  // is met first in a search.
  const int32_t s = ParticleSystem_Create(fx->m_ID, false, -1);
  auto* particle = static_cast<CLayerParticleElement*>(CLayerManager::GetElementFromID(Run_Room, ParticleSystem_Get(s)->elementId));
  // The capitals are deliberate: the search for "spark" must still match, so names are compared
  // without regard to case.
  particle->m_pName = "SPARK";
  // Elements go in front of the other room-layer elements: the particle element is first.
  EXPECT_EQ(Num("layer_particle_get_id", {S("Fx"), S("spark")}), particle->m_ID);
  // With the particle element renamed, the sprite is the first match. The search ends there with
  // -1, since that element is of another kind.
  particle->m_pName = "other";
  EXPECT_EQ(Num("layer_particle_get_id", {S("Fx"), S("spark")}), -1) << "a sprite element of the name comes first";
  Call("layer_particle_x", {N(sprite->m_ID), N(50)});  // another kind: nothing
  EXPECT_EQ(Num("layer_particle_get_x", {N(sprite->m_ID)}), -1);
  // Both names point at string literals, which must never be handed to a heap free. Clearing them
  // leaves no such pointer behind when the elements are torn down.
  particle->m_pName = nullptr;
  sprite->m_pName = nullptr;
}

}  // namespace
