#include "dlp/cap/filters/FilterHooks.h"

#include "dlp/cap/filters/CharsetFilters.h"
#include "dlp/cap/filters/GzipFilter.h"
#include "dlp/cap/filters/MailHeaders.h"
#include "dlp/cap/filters/MailMessageFilter.h"
#include "dlp/cap/filters/MimeMultipartFilter.h"
#include "dlp/cap/filters/OfficeXmlFilters.h"
#include "dlp/cap/filters/OleDocDataFilter.h"
#include "dlp/cap/filters/PartRouting.h"
#include "dlp/cap/filters/PdfToTextDataFilter.h"
#include "dlp/cap/filters/RarDataFilter.h"
#include "dlp/cap/filters/SevenZipFilter.h"
#include "dlp/cap/filters/TarFilter.h"
#include "dlp/cap/filters/XmlDataFilter.h"
#include "dlp/cap/filters/ZipFilter.h"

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
    // Zip packages, XML text and package parts.
    h.makeZipFilter = &cf::makeZipFilter;
    h.readSharedStrings = [](const uint8_t* d, size_t n, std::vector<std::string>& s) {
        s = cf::readSharedStrings(d, n);
    };
    h.looksLikeXml = &cf::looksLikeXml;
    h.isExchangeMimeContent = &cf::isExchangeMimeContent;
    h.makeEmailContentStringsFilter = [](const uint32_t* o) -> cf::DataFilter* {
        return new cf::EmailContentStringsFilter(o);
    };
    h.makeAutodetectOfficeXmlFilter = [](const uint32_t* o, cf::DataFilter* parent) -> cf::DataFilter* {
        return new cf::AutodetectOfficeXmlDataFilter(o, parent);
    };
    h.isPowerPointEmbeddedObject = [](const std::string& n, const std::string& m, const std::string& d) {
        return cf::isPowerPointEmbeddedObject(n.data(), n.size(), m, d);
    };
    h.isOpenDocumentUnscannedPart = [](const std::string& n, const std::string& m, const std::string& d) {
        return cf::isOpenDocumentUnscannedPart(n.data(), n.size(), m, d);
    };
    h.isOfficeOpenXmlPackagePart = [](const std::string& n, const std::string& m, const std::string& d) {
        return cf::isOfficeOpenXmlPackagePart(n.data(), n.size(), m, d);
    };
    h.isOpenDocumentPackagePart = [](const std::string& n, const std::string& m, const std::string& d) {
        return cf::isOpenDocumentPackagePart(n.data(), n.size(), m, d);
    };
    // OLE compound documents and RTF.
    h.makeOleDocFilter = cf::makeOleDocDataFilter;
    // RAR, 7-Zip and PDF.
    h.makeRarFilter = cf::makeRarFilter;
    h.make7ZipFilter = cf::make7ZipFilter;
    h.isPdfToTextAvailable = cf::isPdfToTextAvailable;
    h.makePdfToTextFilter = cf::makePdfToTextFilter;
    return h;
}

const FilterHooks& filterHooks() {
    static const FilterHooks hooks = makeFilterHooks();
    return hooks;
}
