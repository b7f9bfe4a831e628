#pragma once
// The measurement tabs the main window builds, in tab order. Each module adds
// one factory line to tab_registry.cpp; the window owns what a factory returns.

#include <functional>
#include <vector>

class CreateClass_Super;
class MainWindowBase;

namespace modules {

// Builds one tab with the window as its `main`; the tab logs its load line.
using TabFactory = std::function<CreateClass_Super*(MainWindowBase*)>;

// In tab order: I-V, Output, Transfer, Collector, I-t, Retention, Endurance, P-D
// (those that exist).
std::vector<TabFactory> tab_factories();

}  // namespace modules
