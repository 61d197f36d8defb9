#pragma once
// The process-wide policy-incident mutex, the monitoring modes the notifier
// shows and the expiry pass of the content-aware policy incidents.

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

// Stores "clipboardMonitoring" (2 paste, 1 clipboard, 0), "printScreenMonitoring"
// and "printingCapMonitoring" from the loaded policies (not written to disk
// at once), then sends the notifier "clipboardMonitoring" TAB mode and
// "sie_custom_notification_changed". A failed send is not reported.
void sendCustomNotifications(ScannerConfig& config, OptionsStore& options);

}  // namespace PolicyIncidentUtil

// Expires the content-aware policy incidents of the running configuration:
// drops the scan-cache entry of each expired file name and, when a
// "screen-capture" incident ended, sends the monitoring modes again.
void CheckCapPolicyIncidentExpired(KvxContext* context);
