// The objects of "scan_jobs.db". Their statements are compared by letters,
// digits and '_' only, so the comment words are part of each object's form.

#include "dlp/cap/data_at_rest/ScanJobManager.h"

namespace kvx {

// These entries define the tables, the index and the two views that hold scan jobs, the files
// found, their findings and the actions ordered on them. A job row is referenced by cap_file and
// cap_threat through scan_job_id, a cap_file row by cap_threat through file_id and by dr_action
// and file_actions through obj_id. Those references are declared only in SQL comment text, not as
// foreign keys, so SQLite does not cascade a delete and whoever removes a file or job row must
// deal with its dependents. The index stands after its table because SQLite cannot index a missing
// table, and the all-null row ends the list.
const DbSchemaObject kScanJobSchema[] = {
    {"cap_file", "table",
     "CREATE TABLE cap_file (\n"
     "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "  hash_key INTEGER NOT NULL,\n"
     "  file_name TEXT NOT NULL,\n"
     "  last_write_time TIMESTAMP NOT NULL,\n"
     "  file_size INTEGER,\n"
     "  device_number INTEGER,\n"
     "  file_attributes INTEGER,\n"
     "  owner TEXT DEFAULT NULL,\n"
     "  content_hash TEXT DEFAULT NULL,\n"
     "  scan_count INTEGER DEFAULT 0, /* how many times was this scanned */\n"
     "  scan_job_id INTEGER NOT NULL, /* references id in scan_job last job which found this file */\n"
     "  threat_count INTEGER DEFAULT 0, /* no. of threats found */\n"
     "  scan_date TIMESTAMP DEFAULT NULL,\n"
     "  file_identity TEXT DEFAULT NULL /* device, inode, size, times of the file its findings were read from */\n"
     ")"},
    {"idx_cap_file_hash_key", "index", "CREATE INDEX idx_cap_file_hash_key ON cap_file (hash_key)"},
    {"cap_threat", "table",
     "CREATE TABLE cap_threat (\n"
     "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "  file_id INTEGER NOT NULL, /* references id in cap_file */\n"
     "  threat_name TEXT NOT NULL,\n"
     "  matched_text TEXT NOT NULL,\n"
     "  policy_name TEXT,\n"
     "  scan_job_id INTEGER /* references id in scan_job */\n"
     ")"},
    {"scan_job", "table",
     "CREATE TABLE scan_job (\n"
     "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "  date_received TIMESTAMP NOT NULL, /* in UTC */\n"
     "  date_finished TIMESTAMP DEFAULT NULL, /* in UTC */\n"
     "  status INTEGER, /* new, started-running, finished-discovery, paused, canceled-stopped, finished-done */\n"
     "  policy_hash TEXT NOT NULL /* hash of the policy in effect when this job was created */\n"
     ")"},
    {"dr_action", "table",
     "CREATE TABLE dr_action (\n"
     "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "  obj_id INTEGER NOT NULL, /* references id in cap_file */\n"
     "  action TEXT NOT NULL, /* action text */\n"
     "  sdr_log_hash_id TEXT NOT NULL, /* log hash id */\n"
     "  date_received TIMESTAMP NOT NULL, /* in UTC */\n"
     "  origin INTEGER NOT NULL DEFAULT 0, /* server=0, user=1, internal=2 */\n"
     "  completed INTEGER NOT NULL DEFAULT 0, /* 0 or 1 */\n"
     "  obj_name TEXT, /* file name affected by this action */\n"
     "  revert_interval INTEGER DEFAULT 0, /* revert the action after n minutes */\n"
     "  start_at TIMESTAMP DEFAULT NULL, /* when to start this action, in UTC or null to start immediately */\n"
     "  parameters TEXT DEFAULT NULL\n"
     ")"},
    {"file_actions", "table",
     "CREATE TABLE file_actions (\n"
     "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "  obj_id INTEGER NOT NULL, /* references id in cap_file */\n"
     "  action TEXT NOT NULL, /* action text */\n"
     "  obj_name TEXT, /* file name affected by this action */\n"
     "  header_hmac TEXT, /* file name affected by this action */\n"
     "  parameters TEXT DEFAULT NULL\n"
     ")"},
    {"user_remediation_view", "view",
     "CREATE VIEW user_remediation_view AS\n"
     "  SELECT cf.id, cf.threat_count, cf.file_name, ct.id AS tid, ct.threat_name, ct.matched_text,\n"
     "         ac.action, ac.completed\n"
     "  FROM cap_file cf JOIN cap_threat ct ON cf.id = ct.file_id\n"
     "  LEFT OUTER JOIN dr_action ac ON ac.obj_id = cf.id AND ac.id = (SELECT d.id FROM dr_action d\n"
     "    WHERE d.obj_id = ac.obj_id ORDER BY d.completed ASC, d.id DESC LIMIT 1)\n"
     "  WHERE cf.threat_count > 0 AND (ac.completed IS NULL OR ac.completed = 0)\n"
     "  ORDER BY 1 ASC"},
    {"user_remediation_history", "view",
     "CREATE VIEW user_remediation_history AS\n"
     "  SELECT cf.id, cf.threat_count, cf.file_name, ct.id as tid, ct.threat_name, ct.matched_text,\n"
     "         ac.action, ac.completed\n"
     "  FROM cap_file cf JOIN cap_threat ct ON cf.id = ct.file_id\n"
     "  JOIN dr_action ac ON ac.obj_id = cf.id AND ac.id = (SELECT MAX(id) FROM dr_action d\n"
     "    WHERE d.obj_id = ac.obj_id AND d.completed = 1)\n"
     "  WHERE cf.threat_count > 0 AND ac.completed = 1\n"
     "  ORDER BY 1 ASC"},
    {nullptr, nullptr, nullptr},
};

}  // namespace kvx
