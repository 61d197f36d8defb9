#pragma once
// The process-wide policy-incident mutex and the custom notifications.
// Stand-in until policy incidents are written.

#include <pthread.h>

#include <string>

class KvxContext;
class OptionsStore;
class ScannerConfig;

namespace PolicyIncidentUtil {

// Allocates and initialises the process-wide mutex (nothing when that fails).
void createIncidentMutex();
// Destroys and frees it.
void destroyIncidentMutex();
// The mutex, or null.
pthread_mutex_t* incidentMutex();

// Sets the monitoring options from the configuration and tells the notifier.
void sendCustomNotifications(ScannerConfig& config, OptionsStore& options);

}  // namespace PolicyIncidentUtil

// Expires the content-aware policy incidents of the running configuration.
void CheckCapPolicyIncidentExpired(KvxContext* context);
