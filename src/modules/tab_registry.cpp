#include "modules/tab_registry.h"

// One include and one line per measurement module, in tab order, e.g.
//   #include "modules/module_IV.h"
//   [](MainWindowBase* w) -> CreateClass_Super* { return new module_IV::CreateClass(w); },

namespace modules {

std::vector<TabFactory> tab_factories() {
    return {
    };
}

}  // namespace modules
