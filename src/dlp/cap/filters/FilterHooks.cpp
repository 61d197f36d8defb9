#include "dlp/cap/filters/FilterHooks.h"

// One line per filter unit: set the entries that unit provides.
static FilterHooks makeFilterHooks() {
    FilterHooks h;
    return h;
}

const FilterHooks& filterHooks() {
    static const FilterHooks hooks = makeFilterHooks();
    return hooks;
}
