#pragma once
// The measurement tabs the main window builds, in tab order. Each module adds
// one line to tab_registry.cpp.

#include <functional>
#include <memory>
#include <vector>

class CreateClass_Super;
class MainWindowBase;

namespace modules {

// Builds one tab with the window as its `main` (the tab logs its load line there).
using TabFactory = std::function<std::unique_ptr<CreateClass_Super>(MainWindowBase*)>;

// In tab order: I-V, Output, Transfer, Collector, I-t, Retention, Endurance, P-D
// (those that exist).
std::vector<TabFactory> tab_factories();

}  // namespace modules
