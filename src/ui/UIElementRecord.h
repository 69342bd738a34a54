// The record a layer element of a UI layer points at (its header's UI-record slot): where the UI
// layer's layout placed the element inside the layer and how it scaled it. UI layers own it.
#pragma once

struct UIElementRecord {
  float xOffset = 0, yOffset = 0;
  float xScale = 1, yScale = 1;
};
