#include "base/PolicyIncidentUtil.h"

#include <new>
#include <string>
#include <vector>

#include "base/IpcServer.h"
#include "base/KvxContext.h"
#include "dlp/cap/scanner/ConfigChecks.h"
#include "dlp/cap/scanner/PolicyIncident.h"
#include "dlp/cap/scanner/ScanCache.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace PolicyIncidentUtil {

namespace {
pthread_mutex_t* g_incidentMutex = nullptr;
}

void createIncidentMutex() {
    if (g_incidentMutex) return;
    pthread_mutex_t* mutex = new (std::nothrow) pthread_mutex_t;
    if (!mutex) return;
    if (pthread_mutex_init(mutex, nullptr) != 0) {
        delete mutex;
        return;
    }
    g_incidentMutex = mutex;
}

void destroyIncidentMutex() {
    if (!g_incidentMutex) return;
    pthread_mutex_destroy(g_incidentMutex);
    delete g_incidentMutex;
    g_incidentMutex = nullptr;
}

pthread_mutex_t* incidentMutex() {
    return g_incidentMutex;
}

void sendCustomNotifications(ScannerConfig& config, OptionsStore& options) {
    const int clipboardMode = cf::anyPolicy(config, &cf::ScannerPolicy::getPasteAction)       ? 2
                              : cf::anyPolicy(config, &cf::ScannerPolicy::getClipboardAction) ? 1
                                                                                              : 0;
    options.setOptionInt("clipboardMonitoring", clipboardMode, false);
    std::string printScreenPolicy;
    cf::checkPrintScreenPolicy(config, &printScreenPolicy, nullptr, nullptr);
    options.setOptionInt("printScreenMonitoring", printScreenPolicy.empty() ? 0 : 1, false);
    options.setOptionInt("printingCapMonitoring", cf::anyPolicy(config, &cf::ScannerPolicy::getPrintersAction) ? 1 : 0,
                         false);
    IpcServer::sendNotifierRequest("clipboardMonitoring\t" + std::to_string(clipboardMode));
    IpcServer::sendNotifierRequest("sie_custom_notification_changed");
}

}  // namespace PolicyIncidentUtil

void CheckCapPolicyIncidentExpired(KvxContext* context) {
    if (!context) {
        KVX_LOG_ERROR("ERROR: Kvx context is null");
        return;
    }
    PolicyIncident* incidents = context->scannerConfig.getPolicyIncident();
    if (!incidents) return;
    std::vector<std::string> expired;
    incidents->expireIncidents(expired);
    for (const std::string& name : expired) {
        if (name == "screen-capture")
            PolicyIncidentUtil::sendCustomNotifications(context->scannerConfig, context->optionsStore);
        // The next access to the file is scanned and decided anew.
        if (context->scanCache) context->scanCache->removeEntry(name);
    }
}
