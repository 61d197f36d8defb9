#pragma once
// The notifier's copy of one policy incident. Members in the order the daemon
// sends them ("policyIncident" messages, "GET:POLICYINCIDENTS:" lines).

#include <QString>
#include <cstdint>

struct PolicyIncidentRecord {
    QString filePath;
    QString threatName;
    int32_t state = 0;  // 0..3
    QString dateTime;   // "yyyy-MM-dd hh:mm:ss"
    QString appName;
    QString appDisplayName;
    QString contentHash;
    QString policyName;
    QString threatMatch;

    PolicyIncidentRecord() = default;
    PolicyIncidentRecord(QString filePath, QString threatName, int32_t state, QString dateTime, QString appName,
                         QString appDisplayName, QString contentHash, QString policyName, QString threatMatch)
        : filePath(std::move(filePath)),
          threatName(std::move(threatName)),
          state(state),
          dateTime(std::move(dateTime)),
          appName(std::move(appName)),
          appDisplayName(std::move(appDisplayName)),
          contentHash(std::move(contentHash)),
          policyName(std::move(policyName)),
          threatMatch(std::move(threatMatch)) {}

    // The same incident: file path, content hash, threat, application and
    // time equal (exact text); state and the shown texts do not count.
    bool operator==(const PolicyIncidentRecord& other) const {
        return filePath == other.filePath && contentHash == other.contentHash && threatName == other.threatName &&
               appName == other.appName && dateTime == other.dateTime;
    }
    bool operator!=(const PolicyIncidentRecord& other) const { return !(*this == other); }
};
