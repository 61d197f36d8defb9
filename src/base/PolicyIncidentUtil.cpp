#include "base/PolicyIncidentUtil.h"

#include <new>

#include "util/Logger.h"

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

void sendCustomNotifications(ScannerConfig& config, OptionsStore& options) {}

}  // namespace PolicyIncidentUtil

void CheckCapPolicyIncidentExpired(KvxContext* context) {
    if (!context) KVX_LOG_ERROR("ERROR: Kvx context is null");
    // Incidents are raised by content scanning, which comes with the policy
    // model; until then none can expire.
}
