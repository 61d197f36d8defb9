#include "dlp/cap/filters/FilterHooks.h"

#include "dlp/cap/filters/CharsetFilters.h"
#include "dlp/cap/filters/GzipFilter.h"
#include "dlp/cap/filters/MailHeaders.h"
#include "dlp/cap/filters/MailMessageFilter.h"
#include "dlp/cap/filters/MimeMultipartFilter.h"
#include "dlp/cap/filters/OleDocDataFilter.h"
#include "dlp/cap/filters/TarFilter.h"

// One line per filter unit: set the entries that unit provides.
static FilterHooks makeFilterHooks() {
    FilterHooks h;
    // Text charsets, gzip, tar and mail.
    h.createTextFilter = cf::createTextFilter;
    h.makeGzipFilter = cf::makeGzipFilter;
    h.makeTarFilter = cf::makeTarFilter;
    h.isMultipartMessage = cf::isMultipartMessage;
    h.makeMultipartMessageFilter = cf::makeMultipartMessageFilter;
    h.looksLikeMailMessage = cf::looksLikeMailMessage;
    h.isInlineBase64Part = cf::isInlineBase64Part;
    h.makeEmailMessageFilter = cf::makeEmailMessageFilter;
    // OLE compound documents and RTF.
    h.makeOleDocFilter = cf::makeOleDocDataFilter;
    return h;
}

const FilterHooks& filterHooks() {
    static const FilterHooks hooks = makeFilterHooks();
    return hooks;
}
