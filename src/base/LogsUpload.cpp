#include "base/LogsUpload.h"

#include "util/Logger.h"
#include "util/OptionsStore.h"

LogsUpload::LogsUpload() {
    m_wakeEvent.TryWait();  // consume the initial signal
}

LogsUpload::~LogsUpload() = default;

bool LogsUpload::configure(OptionsStore* options) {
    m_options = options;
    return updateInterval();
}

bool LogsUpload::updateInterval() {
    if (!m_options) return true;
    int minutes = m_options->getOptionInt("completelogupload", 10);
    // At least one minute, at most a day, so the period fits the wait.
    if (minutes < 1) minutes = 1;
    if (minutes > 24 * 60) minutes = 24 * 60;
    m_intervalSeconds.store(static_cast<uint32_t>(minutes) * 60);
    return true;
}

int LogsUpload::run(KvxContext* context) {
    while (!m_stopRequested.load()) {
        KVX_LOG_DEBUG("Waiting for %d seconds", static_cast<int>(m_intervalSeconds.load()));
        m_wakeEvent.Wait(m_intervalSeconds.load() * 1000);
    }
    return 0;
}

void LogsUpload::stop() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    KVX_LOG_DEBUG("Stop logs upload requested");
    m_stopRequested.store(true);
    m_wakeEvent.Set();
}
