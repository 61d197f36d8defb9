#include "linux/DeviceStatusChecker.h"

#include "base/EventLogUtil.h"
#include "base/KvxContext.h"

namespace kvx {

void DeviceStatusChecker::doCheck(KvxContext* context) {
    while (!m_stopRequested.load()) {
        EventLogUtil::pruneLogsSize(context->database, context->optionsStore);
        m_stopEvent.Wait(kPruneIntervalMs);
    }
}

}  // namespace kvx
