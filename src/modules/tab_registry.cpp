/*
 * Turns the list of measurement tab classes into factories, so that a caller can build the tabs
 * one by one without knowing their types.
 */
#include "modules/tab_registry.h"

#include "core/create_class_super.h"

// One include per measurement module, e.g. #include "modules/module_IV.h"
#include "modules/module_IV.h"
#include "modules/module_collector.h"
#include "modules/module_fet_output.h"
#include "modules/module_fet_transfer.h"
#include "modules/module_fet_i_t.h"
#include "modules/module_mem_retention.h"
#include "modules/module_mem_endurance.h"
#include "modules/module_mem_pd.h"

namespace modules {
namespace {

// Nothing is built here: the returned lambda captures nothing and creates the Tab only when it is
// called with a window, handing ownership to the caller.
template <class Tab>
TabFactory tab() {
    return [](MainWindowBase* window) -> std::unique_ptr<CreateClass_Super> {
        return CreateClass_Super::create<Tab>(window);
    };
}

}  // namespace

// The position in this list is the tab's position, so moving a line moves the tab.
std::vector<TabFactory> tab_factories() {
    // One line per module, in tab order, e.g. tab<module_IV::CreateClass>(),
    return {
        tab<module_IV::CreateClass>(),
        tab<module_fet_output::CreateClass>(),
        tab<module_fet_transfer::CreateClass>(),
        tab<module_collector::CreateClass>(),
        tab<module_fet_i_t::CreateClass>(),
        tab<module_mem_retention::CreateClass>(),
        tab<module_mem_endurance::CreateClass>(),
        tab<module_mem_pd::CreateClass>(),
    };
}

}  // namespace modules
