// The extension objects a test needs: the configuration names the classes (through the options
// of a fake runner, the [iOS] section) and the bridge creates them; they go when this does.
#pragma once
#include <string>
#include <vector>

#include "extension/Extension_Bridge.h"
#include "support/FakeRunner.h"

class ExtensionObjects {
 public:
  explicit ExtensionObjects(const std::vector<std::string>& classes) {
    m_Runner.options["iOS.QZNumExtensionClasses"] = std::to_string(classes.size());
    for (size_t i = 0; i < classes.size(); ++i)
      m_Runner.options["iOS.QZExtensionClass" + std::to_string(i)] = classes[i];
    IOSExtension_CreateClasses();
  }
  ~ExtensionObjects() { IOSExtension_DestroyClasses(); }
  ExtensionObjects(const ExtensionObjects&) = delete;
  ExtensionObjects& operator=(const ExtensionObjects&) = delete;

 private:
  FakeRunner m_Runner;
};
