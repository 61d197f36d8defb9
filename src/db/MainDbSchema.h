#pragma once
// The main database's tables: device rights and known devices, the events
// log, the file whitelist, offline passwords and the database's own settings.

#include "db/DbSchema.h"

// The eight tables, in order of creation, ended by an entry without a name.
extern const DbSchemaObject kMainDbSchema[];
