#pragma once
// The on-access scanner over the fanotify monitor. Stand-in until content
// scanning is written: it keeps the monitor's decision, which allows.

#include "linux/FilesystemMonitor.h"

namespace kvx {

class CapOnAccessScanner : public FilesystemMonitor {
public:
    CapOnAccessScanner() = default;
    ~CapOnAccessScanner() override = default;
};

}  // namespace kvx
