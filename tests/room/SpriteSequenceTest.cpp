// Sprites played by their own sequence, on sprite layer elements and on instances: the head moves
// by the sequence's loop rules, the frame track picks the image, and the message keyframes passed
// go out as "sprite event" messages from the element; an instance whose game set its image index
// jumps its head there first, and passing an end runs Animation End.
#include <string>
#include <vector>

#include "RoomWorld.h"
#include "assets/Sprite.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsMap.h"
#include "kvb/Sprites.h"
#include "room/Layer.h"
#include "room/LayerUpdate.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequenceTrack.h"
#include "sequence/SequencePlayback.h"
#include "vm/Variable_Services.h"

namespace {

class SpriteSequence : public RoomWorld {
 protected:
  static constexpr int32_t kSprite = 0, kListener = 0, kAnimated = 1;

  void SetUp() override {
    RoomWorld::SetUp();
    kvb::GameBuilder b;
    // Four images over four frames, looping one frame a game frame; a message at frame 2.
    kvb::SpriteRecord s;
    s.name = "spr_played";
    s.pages = {-1, -1, -1, -1};
    s.extended = true;
    s.version = 3;
    s.speed = 1;
    s.speedType = 1;
    kvb::SpriteSequence seq;
    seq.name = "spr_played";
    seq.loopMode = 1;
    seq.speed = 1;
    seq.speedType = 1;
    seq.length = 4;
    kvb::TrackRecord frames;
    frames.model = kvb::Model("SpriteFramesTrack");
    frames.name = "frames";
    for (int k = 0; k < 4; ++k) {
      kvb::KeyframeRecord key{.frame = float(k), .length = 1};
      key.channels.push_back({.channel = 0, .index = k});
      frames.keyframes.push_back(key);
    }
    seq.tracks = {frames};
    kvb::KeyframeRecord message{.frame = 2, .length = 0};
    message.channels.push_back({.channel = 0, .messages = {"two"}});
    seq.messages = {message};
    s.sequence = seq;
    b.sprites.push_back(s);
    kvb::ObjectRecord listener = Object("obj_listener");
    listener.events.push_back({EVENT_OTHER, 76, b.AddCode("kvl_listener_76", CallHook())});
    kvb::ObjectRecord animated = Object("obj_animated");
    animated.sprite = kSprite;
    AddShowEvent(b, animated, EVENT_OTHER, OTHER_ANIMATION_END, "animation end");
    b.objects = {listener, animated};
    ASSERT_TRUE(Load(b));
    Hook() = [this](CInstance*) {
      std::string heard = "?";
      if (DsMap* map = DsMap_Get(g_EventData))
        map->ForEach([&](const DsMapPair* p) {
          if (RValue_Kind(&p->key) == VALUE_STRING && std::string(p->key.pRefString->m_Text) == "message")
            heard = p->value.pRefString->m_Text;
          if (RValue_Kind(&p->key) == VALUE_STRING && std::string(p->key.pRefString->m_Text) == "element_id")
            heard += "@" + std::to_string(int(p->value.val));
        });
      m_Heard.push_back(heard);
    };
    Create(kListener);
  }
  void TearDown() override {
    Sequence_ClearSpriteMessages();
    RoomWorld::TearDown();
  }

  // Sends what was queued; the messages the listener heard ("text@element id").
  std::vector<std::string> Sent() {
    m_Heard.clear();
    Sequence_DispatchPendingEvents();
    return m_Heard;
  }

  std::vector<std::string> m_Heard;
};

struct ElementCase {
  const char* what;
  float head, direction, imageSpeed;
  float wantHead, wantDirection, wantImage;
  bool wantMessage;
};

TEST_F(SpriteSequence, ASpriteElementPlaysItsSequenceAndSendsItsMessages) {
  const ElementCase cases[] = {
      {"onto the message's frame", 1.5f, 1, 1, 2.5f, 1, 2, true},
      {"a loop wrap picks the first image", 3.5f, 1, 1, 0.5f, 1, 0, false},
      {"backward over the message", 2.5f, 1, -1, 1.5f, 1, 1, true},
      {"short of the message", 0.25f, 1, 1, 1.25f, 1, 1, false},
  };
  CLayer* layer = CLayerManager::AddLayer(Run_Room, 10, "Sprites");
  for (const ElementCase& c : cases) {
    CLayerSpriteElement* e = CLayerManager::AllocSpriteElement();
    e->m_SpriteIndex = kSprite;
    e->m_HeadPosition = c.head;
    e->m_HeadDirection = c.direction;
    e->m_ImageSpeed = c.imageSpeed;
    const int32_t id = CLayerManager::AddNewElement(Run_Room, layer, e, true);
    Layers_Update(Run_Room, 60);
    EXPECT_FLOAT_EQ(e->m_HeadPosition, c.wantHead) << c.what;
    EXPECT_EQ(e->m_HeadDirection, c.wantDirection) << c.what;
    EXPECT_EQ(e->m_ImageIndex, c.wantImage) << c.what;
    const std::vector<std::string> want =
        c.wantMessage ? std::vector<std::string>{"two@" + std::to_string(id)} : std::vector<std::string>{};
    EXPECT_EQ(Sent(), want) << c.what;
    CLayerManager::RemoveElement(Run_Room, id, false, false, false);
    Run_FlushInstanceChanges();
  }
}

TEST_F(SpriteSequence, AnInstancesHeadDrivesItsImageAndSendsFromItsElement) {
  CInstance* i = Create(kAnimated);
  ASSERT_NE(Run_Room->m_pInstanceElementMap->Find(i->m_ID), nullptr);
  const auto* element = static_cast<CLayerElementBase*>(*Run_Room->m_pInstanceElementMap->Find(i->m_ID));
  const std::string from = "@" + std::to_string(element->m_ID);
  struct Step {
    float head, image;
    std::vector<std::string> heard;
    std::vector<std::string> shown;
  } const steps[] = {
      {1, 1, {}, {}},
      {2, 2, {}, {}},  // a keyframe at the new head waits
      {3, 3, {"two" + from}, {}},
      {0, 0, {}, {"obj_animated animation end"}},  // the loop wrap passes the end
  };
  for (const Step& s : steps) {
    Take();
    Run_AdvanceAnimation(i);
    EXPECT_FLOAT_EQ(i->m_SequenceHead, s.head);
    EXPECT_FLOAT_EQ(i->m_ImageIndex, s.image);
    EXPECT_EQ(Sent(), s.heard) << s.head;
    EXPECT_EQ(Take(), s.shown) << s.head;
  }
}

TEST_F(SpriteSequence, AnImageIndexTheGameSetMovesTheHeadWithoutSendingWhatItJumpedOver) {
  CInstance* i = Create(kAnimated);
  i->m_ImageIndex = 3;  // the head is at 0, showing image 0
  Take();
  Run_AdvanceAnimation(i);
  // The jump puts the head on image 3's keyframe; the frame's move then wraps it to 0.
  EXPECT_FLOAT_EQ(i->m_SequenceHeadPrevious, 3);
  EXPECT_FLOAT_EQ(i->m_SequenceHead, 0);
  EXPECT_FLOAT_EQ(i->m_ImageIndex, 0);
  EXPECT_TRUE(Sent().empty()) << "frame 2's message lies in the jump";
  EXPECT_EQ(Take(), std::vector<std::string>{"obj_animated animation end"});
}

struct FrameToHeadCase {
  float image, want;
};

TEST_F(SpriteSequence, FrameToHeadPlacesAnImageOnItsKeyframe) {
  CInstance* i = Create(kAnimated);
  const FrameToHeadCase cases[] = {
      {0, 0}, {2, 2}, {2.5f, 2.5f}, {5, 1},  // an index past the frames comes round
      {-1, 3},                               // and one below 0
      {1.9999999f, 2},                       // within the epsilon of the next image: its keyframe
  };
  for (const FrameToHeadCase& c : cases) EXPECT_FLOAT_EQ(Run_SequenceFrameToHead(i, c.image), c.want) << c.image;
}

// A sequence of `length` frames looping one frame a game frame.
Sequence* Looping(Sequence* s, float length) {
  s->loopmode = 1;
  s->length = length;
  s->playbackSpeedType = 1;
  s->playbackSpeed = 1;
  return s;
}
// A keyframe holding `data` on channel 0.
bool AddKey(SequenceTrack* track, float frame, float length, SequenceKeyframeData* data) {
  auto* map = new SequenceChannelMap();
  map->Insert(0, data);
  return track->GetKeyframeStore()->AddKeyframe(false, map, frame, length);
}

struct GraphicTrackCase {
  const char* what;
  float head;  // the element's head before the frame; one frame later it is one more
  std::vector<std::string> want;
};

TEST_F(SpriteSequence, AGraphicTracksSpriteSendsItsOwnSequencesMessagesAsSpriteEvents) {
  // A playing sequence whose graphic track shows the sprite for ten frames. The sprite's own
  // sequence counts per second here, so its position is the time into the keyframe, frame for
  // frame, and its message at 2 is passed between the heads 1.5 and 2.5.
  Sprite_Get(kSprite)->sequence->playbackSpeedType = 0;
  Sequence* outer = Looping(SequenceManager::CreateSequence(), 10);
  SequenceTrack* graphic = SequenceTrack::Create(eSTT_Graphic);
  outer->AddTrack(graphic);
  auto* shows = new SequenceGraphicKeyframeData();
  shows->spriteIndex = kSprite;
  ASSERT_TRUE(AddKey(graphic, 0, 10, shows));

  std::vector<std::string> types;
  const auto heard = Hook();
  Hook() = [&](CInstance* self) {
    if (DsMap* m = DsMap_Get(g_EventData))
      m->ForEach([&](const DsMapPair* p) {
        if (RValue_Kind(&p->key) == VALUE_STRING && std::string(p->key.pRefString->m_Text) == "event_type")
          types.push_back(p->value.pRefString->m_Text);
      });
    heard(self);
  };
  const GraphicTrackCase cases[] = {
      {"over the sprite's message", 1.5f, {"two"}},
      {"short of it", 0.25f, {}},
      {"past it", 2.25f, {}},
  };
  CLayer* layer = CLayerManager::AddLayer(Run_Room, 10, "Sequences");
  for (const GraphicTrackCase& c : cases) {
    CLayerSequenceElement* e = CLayerManager::AllocSequenceElement();
    e->m_SequenceIndex = outer->index;
    e->m_HeadPosition = c.head;
    const int32_t id = CLayerManager::AddNewElement(Run_Room, layer, e, true);
    const SequenceInstance* instance = SequenceManager::GetSequenceInstance(e->m_InstanceIndex);
    ASSERT_NE(instance, nullptr) << c.what;
    types.clear();
    SequenceManager::UpdateRoom(Run_Room);
    EXPECT_EQ(Sequence_PendingSpriteMessageCount(), int32_t(c.want.size())) << c.what;
    // The sprite's messages name the sequence instance that showed it.
    std::vector<std::string> want;
    for (const std::string& m : c.want) want.push_back(m + "@" + std::to_string(instance->index));
    EXPECT_EQ(Sent(), want) << c.what;
    EXPECT_EQ(types, std::vector<std::string>(c.want.size(), "sprite event")) << c.what;
    EXPECT_EQ(Sequence_PendingSpriteMessageCount(), 0) << c.what;
    CLayerManager::RemoveElement(Run_Room, id, false, false, false);
    Run_FlushInstanceChanges();
  }
  SequenceManager::DestroySequence(outer);
}

struct SpriteChangeCase {
  const char* what;
  int32_t sprite;  // 0: the played sprite, 1: one whose frame track starts at 1.5, 2: one without a sequence
  float image;
  float wantHead, wantImage;
};

TEST_F(SpriteSequence, ChangingToAPlayedSpriteMovesTheHeadWhenTheImageStartsAgain) {
  const int32_t late = Sprite_New("spr_late");
  Sequence* own = Looping(new Sequence(), 4);
  SequenceTrack* frames = SequenceTrack::Create(eSTT_SpriteFrames);
  own->AddTrack(frames);
  for (int32_t f = 0; f < 2; ++f) {
    auto* image = new SequenceSpriteFramesKeyframeData();
    image->imageIndex = f;
    ASSERT_TRUE(AddKey(frames, 1.5f + float(f), 1, image));
  }
  Sequence_Keep(own);
  Sprite_Get(late)->sequence = own;
  const int32_t plain = Sprite_New("spr_plain");
  const int32_t sprites[] = {kSprite, late, plain};

  const SpriteChangeCase cases[] = {
      {"an image past the frames starts the played sprite over", 0, 6, 0, 0},
      {"at its frame track's first keyframe", 1, 3, 1.5f, 0},
      {"an image the sprite has keeps the head", 0, 2, 2.75f, 2},
      {"a sprite without a sequence keeps the head", 2, 3, 2.75f, 0},
  };
  CInstance* i = Create(kListener);
  for (const SpriteChangeCase& c : cases) {
    i->SetSpriteIndex(-1);
    i->m_ImageIndex = c.image;
    i->m_SequenceHead = 2.75f;
    i->SetSpriteIndex(sprites[c.sprite]);
    EXPECT_FLOAT_EQ(i->m_SequenceHead, c.wantHead) << c.what;
    EXPECT_FLOAT_EQ(i->m_ImageIndex, c.wantImage) << c.what;
  }
  i->SetSpriteIndex(-1);
  Sprite_Delete(late);
  Sprite_Delete(plain);
}

}  // namespace
