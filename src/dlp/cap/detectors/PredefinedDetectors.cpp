/*
 * Sets a policy's action for a content type given by its identifier. The detector tables turn the
 * identifier into a getter name, and kSetters turns that name into a setter call; card brands go
 * through the policy's flag mask instead.
 */
#include "dlp/cap/detectors/PredefinedDetectors.h"

#include <tinyxml.h>

#include <cstring>

#include "dlp/cap/policy/ScannerPolicy.h"

namespace cap {

namespace {

struct Setter {
    const char* getter;  // "getSsnUs"
    void (*set)(cf::ScannerPolicy&, uint32_t);
};

#define CAP_SETTER_ENTRY(Name) {"get" #Name, [](cf::ScannerPolicy& p, uint32_t v) { p.set##Name(v); }},
#define CAP_NO_SETTER(Name)
// Names built here must equal the getter names in the detector tables, since setByGetter compares
// them as text. Fields passed to the second macro produce no entry.
const Setter kSetters[] = {KVX_CONTENT_TYPE_FIELDS(CAP_SETTER_ENTRY, CAP_NO_SETTER, CAP_SETTER_ENTRY)};
#undef CAP_SETTER_ENTRY
#undef CAP_NO_SETTER

// The ISBN action has no setter: it arrives as the "isbn" key of the
// policy's content settings, as from the server.
void setIsbn(cf::ScannerPolicy& policy, uint32_t action) {
    TiXmlDocument doc;
    const std::string xml = "<value><item><key>isbn</key><value>" + std::to_string(action) + "</value></item></value>";
    doc.Parse(xml.c_str());
    policy.loadContentSettings(doc.RootElement());
}

bool setByGetter(cf::ScannerPolicy& policy, const char* getter, uint32_t action) {
    if (std::strcmp(getter, "getIsbn") == 0) {
        setIsbn(policy, action);
        return true;
    }
    for (const Setter& s : kSetters) {
        if (std::strcmp(s.getter, getter) != 0) continue;
        s.set(policy, action);
        return true;
    }
    return false;
}

}  // namespace

bool setPredefinedTypeAction(cf::ScannerPolicy& policy, const std::string& contentType, uint32_t action) {
    using namespace predefined;
    const DetectorRow<cf::ScannerPolicy>* first = firstPassRows<cf::ScannerPolicy>();
    // The first table wins for an identifier present in both, such as "tax-id/us". Types with a
    // common getter change together: "ssn/ch/old" also sets "ssn/ch/new".
    for (size_t i = 0; i < kFirstPassRows; ++i)
        if (contentType == first[i].contentType) return setByGetter(policy, first[i].getterName, action);
    const DetectorRow<cf::ScannerPolicy>* second = secondPassRows<cf::ScannerPolicy>();
    for (size_t i = 0; i < kSecondPassRows; ++i)
        if (contentType == second[i].contentType) return setByGetter(policy, second[i].getterName, action);
    const CardBrandInfo* brands = cardBrands();
    for (size_t i = 0; i < kCardBrandCount; ++i) {
        if (contentType != brands[i].contentType) continue;
        // The mask is read, changed and written back so that the other brands keep their actions.
        uint64_t mask = policy.getCreditCardFlags();
        cf::ScannerPolicy::setMaskAction(mask, brands[i].flag, action);
        policy.setCreditCardFlags(mask);
        return true;
    }
    return false;
}

}  // namespace cap
