#pragma once
// Handle of one content policy as the filter chain and the monitored-type
// index see it: held by shared pointer and compared by object identity. The
// policy model fills in the record itself.

#include <memory>
#include <string>

#include "dlp/cap/core/SharedPtrList.h"

namespace cf {

class ScannerPolicy {
public:
    explicit ScannerPolicy(std::string name = std::string()) : m_name(std::move(name)) {}
    virtual ~ScannerPolicy() = default;

    const std::string& getName() const { return m_name; }

private:
    std::string m_name;
};

}  // namespace cf

// The policies of a scan or of a configuration, in order.
using PolicyList = SharedPtrList<cf::ScannerPolicy>;
