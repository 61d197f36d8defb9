#pragma once
// What content scanning asks of the agent. Only the option reads are used by
// the scanning core; the agent implements the interface.

#include <string>

namespace cf {

class DlpAppServicesInterface {
public:
    virtual ~DlpAppServicesInterface() = default;

    // The option's integer value, or `defaultValue` when it is not set.
    virtual int getOptionInt(const char* key, int defaultValue) = 0;
    // The option's text, or `defaultValue` when it is not set.
    virtual std::string getOptionString(const char* key, const char* defaultValue) = 0;
};

}  // namespace cf
