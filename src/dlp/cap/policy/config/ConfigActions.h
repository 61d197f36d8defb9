#pragma once
// The actions of the reply's setting items: one object per key, made anew for
// every load. Policy items are every other key.

#include <map>
#include <memory>
#include <string>

class ScannerConfig;
class TiXmlElement;

namespace cf {
namespace detail {

class ParseConfigAction {
public:
    virtual ~ParseConfigAction() = default;
    // `value` is never null.
    virtual void doPerformAction(ScannerConfig& config, const TiXmlElement* value) = 0;
};

using ActionTable = std::map<std::string, std::shared_ptr<ParseConfigAction>>;

// The thirteen setting keys, each bound to a new action; `detour` is kept by
// the "detour_ignored_apps" action and never used.
ActionTable makeActionTable(void* detour);

}  // namespace detail
}  // namespace cf
