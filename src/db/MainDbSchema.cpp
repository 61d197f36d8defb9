#include "db/MainDbSchema.h"

// The text of each statement is the schema's version: a change to its words,
// names or defaults re-creates the table at the next open.

namespace {

const char kDeviceRights[] =
    "CREATE TABLE device_rights (\n"
    "\tdevice_type INTEGER NULL,\n"
    "\tvendor_id INTEGER NULL,\n"
    "\tproduct_id INTEGER NULL,\n"
    "\tserial_number TEXT  NULL,\n"
    "\taccess_right INTEGER  NULL,\n"
    "\tuse_whitelist INTEGER  NULL,\n"
    "\tfile_types TEXT  NULL,\n"
    "\tft_rule INTEGER  NULL,\n"
    "\tuser_sid TEXT  NULL,\n"
    "\tis_device_class INTEGER,\n"
    "\tkind TEXT DEFAULT 0,\n"
    "\tpolicy_id INTEGER NULL,\n"
    "\tPRIMARY KEY (device_type, vendor_id, product_id, serial_number, user_sid, is_device_class, kind, policy_id)\n"
    ");";

const char kDevices[] =
    "CREATE TABLE devices (\n"
    "\tdevice_type         INTEGER NOT NULL,\n"
    "\tvendor_id           INTEGER NOT NULL,\n"
    "\tproduct_id          INTEGER NOT NULL,\n"
    "\tserial_number       TEXT NOT NULL,\n"
    "\taccess_right        INTEGER DEFAULT '0' NOT NULL,\n"
    "\tconnected           INTEGER DEFAULT '0' NOT NULL,\n"
    "\tvendor_name         TEXT NULL,\n"
    "\tproduct_name        TEXT NULL,\n"
    "\tdescription         TEXT NULL,\n"
    "\tdevice_size         INTEGER DEFAULT '0' NULL,\n"
    "\tuser_description    TEXT NULL,\n"
    "\tdevice_class        TEXT NULL,\n"
    "\tdevice_class_name   TEXT NULL,\n"
    "\tdevice_instance_id  TEXT NULL,\n"
    "\tservice             TEXT NULL,\n"
    "\tdevice_data         TEXT NULL,\n"
    "\tlast_connect_time   TIMESTAMP NULL,\n"
    "\tenumerator          TEXT NULL,\n"
    "\thardware_id         TEXT NULL,\n"
    "\tfriendly_name       TEXT NULL,\n"
    "\tparent_bus          TEXT NULL,\n"
    "\talways_trust        INTEGER NULL,\n"
    "\tfirst_connect_time  DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
    "\totp_code            TEXT NULL,\n"
    "\tdev_inst            INTEGER NULL,\n"
    "\tPRIMARY KEY (device_type, vendor_id, product_id, serial_number)\n"
    ");";

// The columns of an event between its id and its last fields, alike in the
// events log and in the shadowing events (a change re-creates both tables).
#define KVX_EVENT_COLUMNS                                     \
    "\tevent_type            INTEGER NOT NULL,\n"             \
    "\tevent_time            TIMESTAMP NOT NULL,\n"           \
    "\tevent_state           INTEGER DEFAULT '0' NOT NULL,\n" \
    "\tdevice_type           INTEGER NULL,\n"                 \
    "\tvendor_id             INTEGER NULL,\n"                 \
    "\tproduct_id            INTEGER NULL,\n"                 \
    "\tserial_number         TEXT NULL,\n"                    \
    "\tdevice_right          INTEGER NULL,\n"                 \
    "\tvendor_name           TEXT NULL,\n"                    \
    "\tproduct_name          TEXT NULL,\n"                    \
    "\tcomputer_name         TEXT NULL,\n"                    \
    "\tuser_name             TEXT NULL,\n"                    \
    "\tfile_name             TEXT NULL,\n"                    \
    "\tfile_size             INTEGER NULL,\n"                 \
    "\tfile_type             TEXT NULL,\n"                    \
    "\tdevice_size           INTEGER NULL,\n"                 \
    "\tevent_data            TEXT NULL,\n"                    \
    "\tfield_size            INTEGER NOT NULL,\n"             \
    "\thide_notif            INTEGER DEFAULT '0' NULL,\n"     \
    "\tfile_hash             TEXT NULL,\n"

const char kEventsLog[] =
    "CREATE TABLE events_log (\n"
    "\tevent_id              INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n" KVX_EVENT_COLUMNS
    "\tsdr_log_hash_id       TEXT NULL,\n"
    "\tdevice_friendly_name  TEXT NULL\n"
    ");";

const char kShadowingEvents[] =
    "CREATE TABLE shadowing_events (\n"
    "\tevent_id              INTEGER NOT NULL PRIMARY KEY,\n" KVX_EVENT_COLUMNS
    "\tdevice_friendly_name  TEXT NULL\n"
    ");";

#undef KVX_EVENT_COLUMNS

const char kFileRights[] =
    "CREATE TABLE file_rights (\n"
    "\titem_type INTEGER DEFAULT '1'  NOT NULL,\n"
    "\titem_name TEXT  NOT NULL,\n"
    "\titem_data TEXT  NULL,\n"
    "\taccess_right INTEGER DEFAULT '1'  NOT NULL\n"
    ");";

const char kOfflinePasswords[] =
    "CREATE TABLE offline_passwords (\n"
    "\tpassword TEXT  NOT NULL PRIMARY KEY,\n"
    "\ttime_created INTEGER  NOT NULL,\n"
    "\tdevice_info TEXT  NULL,\n"
    "\tis_global INTEGER DEFAULT '0',\n"
    "\tis_revoked INTEGER DEFAULT '0'\n"
    ");";

const char kSettings[] =
    "CREATE TABLE settings (\n"
    "\tkey TEXT NOT NULL PRIMARY KEY,\n"
    "\tval TEXT NOT NULL,\n"
    "\ttype TEXT NULL\n"
    ");";

const char kEventSequence[] =
    "CREATE TABLE event_sequence (\n"
    "\tseq_name TEXT NOT NULL PRIMARY KEY,\n"
    "\tseq_val INTEGER NOT NULL\n"
    ");";

}  // namespace

const DbSchemaObject kMainDbSchema[] = {
    {"device_rights", "table", kDeviceRights},
    {"devices", "table", kDevices},
    {"events_log", "table", kEventsLog},
    {"shadowing_events", "table", kShadowingEvents},
    {"file_rights", "table", kFileRights},
    {"offline_passwords", "table", kOfflinePasswords},
    {"settings", "table", kSettings},
    {"event_sequence", "table", kEventSequence},
    {nullptr, nullptr, nullptr},
};
