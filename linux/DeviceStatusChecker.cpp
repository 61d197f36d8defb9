#include "linux/DeviceStatusChecker.h"

#include <string>
#include <vector>

#include "base/EventLogUtil.h"
#include "base/KvxContext.h"
#include "linux/CupsController.h"

namespace kvx {

namespace {

const uint32_t kPrinterTypes[] = {CupsController::kLocalPrinterType, CupsController::kOtherPrinterType};

}  // namespace

void DeviceStatusChecker::doCheck(KvxContext* context) {
    int unit = context->optionsStore.getOptionInt("time_unit_ms", 1000);
    if (unit < 1 || unit > 1000) unit = 1000;
    const uint32_t cycleMs = kCycleUnits * static_cast<uint32_t>(unit);

    CupsController printers;
    DeviceListEvent printerEvent(context->devicesList, context->eventsLog);
    uint32_t cyclesSincePrune = kPruneCycles;
    while (!m_stopRequested.load()) {
        if (cyclesSincePrune >= kPruneCycles) {
            EventLogUtil::pruneLogsSize(context->database, context->optionsStore);
            cyclesSincePrune = 0;
        }
        if (m_stopEvent.Wait(cycleMs) && m_stopRequested.load()) break;
        ++cyclesSincePrune;

        std::vector<std::string> texts;
        printers.applyPrinterRights(context->rightsList, context->optionsStore, texts);
        printerEvent.setRefresh(&texts, kPrinterTypes, 2);
        DevicesList::onDeviceListChanged(printerEvent);
    }
}

}  // namespace kvx
