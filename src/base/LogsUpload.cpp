#include "base/LogsUpload.h"

#include "base/KvxContext.h"
#include "base/KvxServerClient.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace {

const int kLogUploadState = 4;

// A client like the context's, made from the same options (server, path,
// port, CA file, certificate) rather than copied from the context's object,
// which the server-communication thread may be changing meanwhile.
std::unique_ptr<KvxServerClient> makeClient(KvxContext& context) {
    OptionsStore& options = context.optionsStore;
    std::string server, command, certPath, certPass;
    options.getOptionString("ws_server", server, "");
    options.getOptionString("ws_command", command, "ws/webservice.php");
    options.getOptionString("ws_certpath", certPath, "");
    options.getOptionString("ws_certpass", certPass, "");
    std::unique_ptr<KvxServerClient> client(
        new KvxServerClient(server, command, options.getOptionInt("ws_port", 443), context.communicationMonitor.get()));
    context.configureServerClient(*client);
    client->setCertificate(certPath, certPass);
    return client;
}

}  // namespace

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
    int unit = m_options->getOptionInt("time_unit_ms", 1000);
    m_timeUnitMs.store(unit < 1 || unit > 1000 ? 1000 : static_cast<uint32_t>(unit));
    return true;
}

int LogsUpload::run(KvxContext* context) {
    if (m_stopRequested.load()) return 0;
    std::unique_ptr<KvxServerClient> client;
    while (true) {
        const uint32_t seconds = m_intervalSeconds.load();
        if (context && uploadEnabled.load() && context->optionsStore.hasCertificate()) {
            if (!client) {
                client = makeClient(*context);
                ++m_clientsMade;
            }
            if (!context->eventsLog.uploadLog(*client, kLogUploadState, m_stopRequested)) {
                KVX_LOG_ERROR("Failed to upload log");
                if (renewClient.exchange(false)) {
                    client = makeClient(*context);
                    ++m_clientsMade;
                }
            }
        } else {
            KVX_LOG_DEBUG("Waiting for %d seconds", static_cast<int>(seconds));
        }
        m_wakeEvent.Wait(seconds * m_timeUnitMs.load());
        if (m_stopRequested.load()) break;
    }
    return 0;
}

void LogsUpload::stop() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    KVX_LOG_DEBUG("Stop logs upload requested");
    m_stopRequested.store(true);
    m_wakeEvent.Set();
}
