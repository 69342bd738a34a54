// A small skeleton for the kit's tests: two pages, a root bone with a child arm, a body region,
// an arm region, a hit box and a clipping polygon, one user event and two animations.
#pragma once
#include <memory>
#include <string>

#include "skeleton/Skeleton.h"

namespace kit_fixture {

// Supplies the tests with a small atlas and skeleton held as text, and turns such text into live
// objects. Load parses the atlas first, because the JSON reader is built on it and looks up
// regions such as "body" and "arm" by name. Names and numbers in both texts are tied to each other
// and to the tests' expected values, so change them together.
inline const char* kAtlas =
    "body.png\n"
    "size: 128,64\n"
    "format: RGBA8888\n"
    "filter: Linear,Linear\n"
    "repeat: none\n"
    "body\n"
    "  rotate: false\n"
    "  xy: 0, 0\n"
    "  size: 64, 32\n"
    "  orig: 64, 32\n"
    "  offset: 0, 0\n"
    "  index: -1\n"
    "\n"
    "arm.png\n"
    "size: 32,32\n"
    "pma: true\n"
    "arm\n"
    "  rotate: true\n"
    "  xy: 8, 0\n"
    "  size: 16, 8\n"
    "  orig: 20, 10\n"
    "  offset: 2, 1\n";

// Slot order matters: tests fetch attachments by index, such as 1 for "arm" and 3 for "clip".
// Rotate keys add to the setup pose, so "walk" at 0.3 s turns the arm to 90 + 27 = 117 degrees.
inline const char* kJson = R"({
 "skeleton": {"spine": "3.8.99", "width": 64, "height": 32},
 "bones": [
  {"name": "root"},
  {"name": "arm", "parent": "root", "length": 20, "x": 10, "rotation": 90}
 ],
 "slots": [
  {"name": "body", "bone": "root", "attachment": "body"},
  {"name": "arm", "bone": "arm", "color": "ff000080", "dark": "102030", "attachment": "arm", "blend": "additive"},
  {"name": "hit", "bone": "root", "attachment": "hit"},
  {"name": "clip", "bone": "root"}
 ],
 "skins": [
  {"name": "default", "attachments": {
   "body": {"body": {"width": 64, "height": 32}},
   "arm": {"arm": {"width": 20, "height": 10}},
   "hit": {"hit": {"type": "boundingbox", "vertexCount": 4, "vertices": [-10, -10, 10, -10, 10, 10, -10, 10]}},
   "clip": {"clip": {"type": "clipping", "end": "arm", "vertexCount": 3, "vertices": [0, 0, 10, 0, 0, 10]}}
  }},
  {"name": "red", "attachments": {"body": {"body": {"width": 32, "height": 16}}}}
 ],
 "events": {"step": {"int": 3, "float": 1.5, "string": "thud"}},
 "animations": {
  "walk": {
   "bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}]}},
   "slots": {"arm": {"attachment": [{"time": 0.5, "name": null}]}},
   "events": [{"time": 0.25, "name": "step"}, {"time": 0.75, "name": "step", "int": 7, "string": "own"}]
  },
  "idle": {"bones": {"root": {"translate": [{"time": 0, "x": 0, "y": 0, "curve": "stepped"}, {"time": 2, "x": 10, "y": 20}]}}}
 }
})";

struct Loaded {
  // Declared before data, so it is destroyed after it.
  std::unique_ptr<skel::Atlas> atlas;
  std::unique_ptr<skel::SkeletonData> data;
  std::string error;
};

inline Loaded Load(const char* json = kJson, const char* atlas = kAtlas) {
  Loaded l;
  l.atlas.reset(skel::Atlas::Create(atlas, strlen(atlas), "", nullptr));
  skel::SkeletonJson reader(l.atlas.get());
  // A rejected skeleton leaves data null, with the reason in error.
  l.data.reset(reader.ReadSkeletonData(json));
  // Copied into the result because the reader ends with this call.
  l.error = reader.Error();
  return l;
}

}  // namespace kit_fixture
