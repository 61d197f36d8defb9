#pragma once
// The filter interface of the text-extraction chain.
//
// A FilterChain holds one cf::DataFilter per nesting level. The filter at a
// level turns its input into text, or into the bytes of the items it contains
// (archive members, mail parts, package parts). Each `update` / `finalUpdate`
// call writes at most `outSize` bytes (80 KiB) and reports through the
// ItemInfo flags what they are:
//
//   newItem              a new item begins with these bytes; the filter has
//                        already called setItemName() with the item's name
//                        (an empty name keeps the path of the enclosing item)
//   base64Item           the new item's bytes are base64 text
//   quotedPrintableItem  the new item's bytes are quoted-printable text
//   metadataText         these bytes are metadata text (document properties,
//                        archive header fields) for the provider, not the
//                        next level
//
// The chain clears the four flags before every call. Results: bytes written
// (0..outSize) or a negative value on error. `update` must advance `*pos` past
// every byte it consumed; the chain calls it again while input remains.
// `finalUpdate` is called after the input ended, again and again until it
// returns 0 or fails.
//
// The chain counts every byte a filter writes against the scan's extraction
// cap (see FilterChain), so decoders and decompressors need no cap of their
// own for the output they emit through the chain. A filter that meets an
// error first returns what it decoded before it, and fails in a later call.
// A filter that leaves content out undecided says so (leftContentUndecided);
// the chain tells its provider.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The record of one filter call: the nesting level of the filter (0 = root)
// and the flags the filter reports.
struct ItemInfo {
    static constexpr uint32_t newItem = 1u << 0;
    static constexpr uint32_t base64Item = 1u << 1;
    static constexpr uint32_t metadataText = 1u << 2;
    static constexpr uint32_t quotedPrintableItem = 1u << 3;
    static constexpr uint32_t callFlags = newItem | base64Item | metadataText | quotedPrintableItem;

    uint32_t level = 0;
    uint32_t flags = 0;
};

namespace cf {

// A package relationship reported to a filter by its children.
struct Relationship {
    std::string source;
    std::string type;
    std::string target;
};

class DataFilter {
public:
    // Option word bits.
    static constexpr uint32_t scanMetadata = 1u << 0;  // emit metadata as metadata text
    static constexpr uint32_t fileScanBit = 1u << 1;   // set by the file scan provider
    static constexpr uint32_t noItemChecks = 1u << 2;  // items begun here skip per-item checks
    static constexpr uint32_t dataAtRest = 1u << 3;    // data-at-rest discovery scan

    // Copies the option word (a null pointer gives 0).
    explicit DataFilter(const uint32_t* options);
    virtual ~DataFilter();
    DataFilter(const DataFilter&) = delete;
    DataFilter& operator=(const DataFilter&) = delete;

    virtual int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) = 0;
    virtual int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) = 0;

    // The parent's choice of a filter for the item it has just begun, or null
    // for no preference. The returned filter is owned by the caller.
    virtual DataFilter* filterForItem(const uint8_t* data, size_t size, const std::string& mimeType,
                                      const std::string& itemPath, const uint32_t* options, ItemInfo* info);

    // True when the filter has left content out undecided: content it could
    // not read for want of a resource that other scans share (not content a
    // cap leaves out). The chain asks once the filter's output has ended, and
    // when the scan reaches its cap.
    virtual bool leftContentUndecided() const { return false; }

    // True when a negative result of this filter only says that it needs
    // no more input, having read all it reads of it (a zip archive past its
    // members): the chain does not count it as a failed filter.
    virtual bool doneWithInput() const { return false; }

    // Stores {source, type, resolved target}: hyperlink targets unchanged, a
    // leading '/' dropped, other targets resolved against the source's folder.
    virtual void addRelationship(const std::string& source, const std::string& type, const std::string& target);

    // A null text or a zero length clears the name.
    void setItemName(const char* text, size_t length);
    void setItemName(const std::string& name) { m_itemName = name; }
    const std::string& itemName() const { return m_itemName; }

    const std::vector<Relationship>& relationships() const { return m_relationships; }

    void setPartList(std::vector<std::string>&& parts) { m_partList = std::move(parts); }
    // A copy of entry `index`, or of `fallback` past the end.
    std::string partName(size_t index, const std::string& fallback) const;
    const std::vector<std::string>& partList() const { return m_partList; }

    uint32_t options() const { return m_options; }
    const uint32_t* optionsPtr() const { return &m_options; }

protected:
    std::string m_itemName;
    std::vector<Relationship> m_relationships;
    std::vector<std::string> m_partList;
    uint32_t m_options;
};

}  // namespace cf
