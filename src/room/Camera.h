// The camera manager as rooms use it. A view's camera comes from the view record at room start
// and goes at room end; until cameras are built views have none (-1).
#pragma once
#include <cstdint>

class CCameraManager {
 public:
  // The camera of a view record (14 words); its id, or -1.
  static int32_t CreateCameraFromView(const uint8_t* viewRecord);
  static int32_t CloneCamera(int32_t id);
  static void EndRoom(int32_t cameraId, bool keep);
  static void CreateScriptInstance();
};
