#pragma once
// Multi-pattern byte matcher of the Aho-Corasick kind.
//
// Use: ac_automata_create, any number of ac_automata_add_string, ac_automata_close,
// then ac_automata_scan from any number of threads at once, and finally
// ac_automata_free (after which ac_automata_create makes the record usable again).
//
// The automaton matches byte strings exactly; it knows nothing of case or words.
// A scan calls the match callback once for every text position at which one or
// more strings end, with all of them: the longest first, then shorter ones in
// decreasing length. A non-zero callback result ends the scan at once.
//
// Adding, closing and freeing need exclusive use of the record; scanning a closed
// automaton writes nothing into it. No call takes a lock. Allocation failures
// throw std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <vector>

// One string handed to ac_automata_add_string. The bytes are not copied: their
// owner keeps them alive and unchanged while the automaton exists.
struct AcString {
    const char* text = nullptr;
    uint32_t length = 0;
    void* value = nullptr;  // opaque to the automaton
};

// A text handed to ac_automata_scan.
struct AcText {
    const char* bytes = nullptr;
    size_t length = 0;
};

// What the callback receives: the strings that end just before `position` (the
// number of text bytes consumed). String s was found at [position - s.length,
// position). The record and its array live only for the duration of the call.
struct AcMatch {
    const AcString* strings = nullptr;
    uint64_t position = 0;
    uint32_t count = 0;
};

using AcMatchCallback = int (*)(const AcMatch* match, void* param);

// Result codes of ac_automata_add_string, tested in the order closed, empty,
// too long, duplicate.
enum AcAddCode : int {
    kAcAdded = 0,
    kAcDuplicate = 1,
    kAcTooLong = 2,
    kAcEmpty = 3,
    kAcClosed = 4,
};

constexpr uint32_t kAcMaxStringLength = 256;

// The automaton record. Its members are private to the functions below.
struct AcAutomaton {
    // Trie while strings are added: first-child / next-sibling links.
    struct BuildNode {
        uint32_t firstChild;
        uint32_t nextSibling;
        uint32_t ownString;  // 1-based index into `strings`, 0 when no string ends here
        uint8_t byte;
    };
    // Closed form. Nodes are numbered so that the dense ones come first: the
    // root, then the shallowest nodes breadth first while the rows fit in
    // kDenseBudgetBytes, then any node with more than kMaxSparseEdges children.
    // A dense node has a full row of targets, one per byte class, with failure
    // links folded in; a sparse node has up to kMaxSparseEdges sorted edge bytes
    // in its own record (one cache line with the rest of it) and its failure
    // link. Every target carries kFinalFlag when strings end there.
    struct alignas(32) Node {
        uint32_t fail;
        uint32_t edges;     // sparse node: first target in `edgeTargets`, or with one edge the target itself
        uint32_t outBegin;  // index into `outputs`
        uint16_t outCount;  // strings ending here, own first, then the failure chain's
        uint8_t edgeCount;  // edges of a sparse node
        uint8_t unused;
        uint8_t edgeBytes[16];
    };
    static constexpr uint16_t kMaxSparseEdges = 16;
    static constexpr uint32_t kFinalFlag = 0x80000000u;
    static constexpr uint32_t kIdMask = 0x7FFFFFFFu;
    static constexpr size_t kDenseBudgetBytes = 4u << 20;

    AcMatchCallback callback = nullptr;
    uint32_t open = 0;
    uint32_t stringCount = 0;
    uint32_t maxLength = 0;  // of the longest string: no state is deeper

    std::vector<BuildNode> buildNodes;
    std::vector<uint32_t> buildRoot;  // the root's child for each byte, 0 when none
    std::vector<AcString> strings;

    std::vector<Node> nodes;
    uint32_t denseCount = 0;          // nodes [0, denseCount) are dense; row i is node i
    uint32_t classCount = 0;          // one class per byte used by a string, one more for the rest
    std::vector<uint16_t> byteClass;  // 256 entries
    std::vector<uint32_t> dense;      // denseCount rows of classCount targets
    std::vector<uint32_t> edgeTargets;
    std::vector<AcString> outputs;
};

// Empties the record and opens it with the root only; remembers the callback.
void ac_automata_create(AcAutomaton* automaton, AcMatchCallback callback);

// Adds the string's bytes as a path from the root; answers an AcAddCode. On any
// code but kAcAdded nothing changes (an existing string keeps its value).
int ac_automata_add_string(AcAutomaton* automaton, const AcString* string);

// Computes failure links and the strings of every end position, then closes the
// automaton: no further additions, scans allowed. Closing twice does nothing.
void ac_automata_close(AcAutomaton* automaton);

// Runs the text through a closed automaton, calling the callback with `param`
// at each end position. Nothing happens while it is open or for an empty text.
void ac_automata_scan(const AcAutomaton* automaton, const AcText* text, void* param);

// Frees every node and table; only ac_automata_create may follow.
void ac_automata_free(AcAutomaton* automaton);
