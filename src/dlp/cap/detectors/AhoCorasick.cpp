#include "dlp/cap/detectors/AhoCorasick.h"

#include <algorithm>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Node = AcAutomaton::Node;

constexpr uint32_t kNoTarget = 0xFFFFFFFFu;
static_assert(AcAutomaton::kMaxSparseEdges <= sizeof(Node::edgeBytes), "edge bytes live in the node");

template <typename T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// Position of `b` among `count` (at most 16) edge bytes, -1 when absent. The
// node holds 16 bytes, so reading all of them is always in range.
inline int findEdge(const uint8_t* bytes, uint32_t count, uint8_t b) {
#if defined(__SSE2__)
    __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(row, _mm_set1_epi8(static_cast<char>(b)))));
    mask &= (1u << count) - 1u;
    return mask ? __builtin_ctz(mask) : -1;
#else
    for (uint32_t i = 0; i < count; ++i)
        if (bytes[i] == b) return static_cast<int>(i);
    return -1;
#endif
}

// The closed automaton's tables, as the scan reads them.
struct Tables {
    const Node* nodes;
    const uint32_t* dense;
    const uint32_t* edgeTargets;
    const uint16_t* byteClass;
    uint32_t denseCount;
    uint32_t classCount;

    explicit Tables(const AcAutomaton* a)
        : nodes(a->nodes.data()),
          dense(a->dense.data()),
          edgeTargets(a->edgeTargets.data()),
          byteClass(a->byteClass.data()),
          denseCount(a->denseCount),
          classCount(a->classCount) {}

    // Target of node `s` on byte `b` (with its final flag), following failure
    // links; the root is dense, so the walk always ends.
    inline uint32_t step(uint32_t s, uint8_t b) const {
        for (;;) {
            if (s < denseCount) return dense[static_cast<size_t>(s) * classCount + byteClass[b]];
            const Node& nd = nodes[s];
            int k = findEdge(nd.edgeBytes, nd.edgeCount, b);
            if (k >= 0) return nd.edgeCount == 1 ? nd.edges : edgeTargets[nd.edges + static_cast<uint32_t>(k)];
            s = nd.fail;
        }
    }
};

// Makes room for `extra` more entries, growing the capacity geometrically.
template <typename T>
void growFor(std::vector<T>& v, size_t extra) {
    if (v.size() + extra > v.capacity()) v.reserve(std::max(v.size() + extra, v.capacity() + v.capacity() / 2 + 200));
}

uint32_t findBuildChild(const AcAutomaton* a, uint32_t node, uint8_t b) {
    if (node == 0) return a->buildRoot[b];
    for (uint32_t c = a->buildNodes[node].firstChild; c != 0; c = a->buildNodes[c].nextSibling)
        if (a->buildNodes[c].byte == b) return c;
    return 0;
}

}  // namespace

void ac_automata_create(AcAutomaton* a, AcMatchCallback callback) {
    ac_automata_free(a);
    a->callback = callback;
    a->buildNodes.reserve(200);
    a->buildNodes.push_back(AcAutomaton::BuildNode{0, 0, 0, 0});
    a->buildRoot.assign(256, 0);
    a->stringCount = 0;
    a->maxLength = 0;
    a->open = 1;
}

int ac_automata_add_string(AcAutomaton* a, const AcString* s) {
    if (!a->open) return kAcClosed;
    if (s->length == 0 || s->text == nullptr) return kAcEmpty;
    if (s->length > kAcMaxStringLength) return kAcTooLong;

    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(s->text);
    uint32_t node = 0;
    uint32_t i = 0;
    for (; i < s->length; ++i) {
        uint32_t child = findBuildChild(a, node, bytes[i]);
        if (child == 0) break;
        node = child;
    }
    if (i == s->length && a->buildNodes[node].ownString != 0) return kAcDuplicate;

    // Room first, so that a failed allocation leaves the trie unchanged.
    growFor(a->buildNodes, s->length - i);
    growFor(a->strings, 1);
    for (; i < s->length; ++i) {
        uint32_t child = static_cast<uint32_t>(a->buildNodes.size());
        a->buildNodes.push_back(AcAutomaton::BuildNode{0, 0, 0, bytes[i]});
        if (node == 0) {
            a->buildRoot[bytes[i]] = child;
        } else {
            a->buildNodes[child].nextSibling = a->buildNodes[node].firstChild;
            a->buildNodes[node].firstChild = child;
        }
        node = child;
    }
    a->strings.push_back(*s);
    a->maxLength = std::max(a->maxLength, s->length);
    a->buildNodes[node].ownString = static_cast<uint32_t>(a->strings.size());
    ++a->stringCount;
    return kAcAdded;
}

void ac_automata_close(AcAutomaton* a) {
    if (!a->open) return;
    const size_t count = a->buildNodes.size();

    // Breadth-first order, children by ascending byte: the children of a node
    // are consecutive.
    std::vector<uint32_t> oldOf;
    oldOf.reserve(count);
    std::vector<uint32_t> childBegin(count, 0), childCount(count, 0);
    std::vector<uint8_t> byteOf(count, 0);
    oldOf.push_back(0);
    std::vector<std::pair<uint8_t, uint32_t>> kids;
    for (size_t u = 0; u < oldOf.size(); ++u) {
        uint32_t old = oldOf[u];
        kids.clear();
        if (old == 0) {
            for (int b = 0; b < 256; ++b)
                if (a->buildRoot[b]) kids.emplace_back(static_cast<uint8_t>(b), a->buildRoot[b]);
        } else {
            for (uint32_t c = a->buildNodes[old].firstChild; c != 0; c = a->buildNodes[c].nextSibling)
                kids.emplace_back(a->buildNodes[c].byte, c);
            std::sort(kids.begin(), kids.end());
        }
        childBegin[u] = static_cast<uint32_t>(oldOf.size());
        childCount[u] = static_cast<uint32_t>(kids.size());
        for (const auto& k : kids) {
            byteOf[oldOf.size()] = k.first;
            oldOf.push_back(k.second);
        }
    }

    // Byte classes: one per byte that some string uses, one for all others.
    std::vector<uint16_t> byteClass(256, 0);
    std::vector<uint8_t> representative;
    {
        bool used[256] = {};
        for (size_t u = 1; u < count; ++u) used[byteOf[u]] = true;
        uint16_t next = 0;
        bool unused = false;
        for (int b = 0; b < 256; ++b) unused = unused || !used[b];
        if (unused) {
            for (int b = 0; b < 256; ++b)
                if (!used[b]) {
                    representative.push_back(static_cast<uint8_t>(b));
                    break;
                }
            next = 1;
        }
        for (int b = 0; b < 256; ++b)
            if (used[b]) {
                byteClass[b] = next++;
                representative.push_back(static_cast<uint8_t>(b));
            }
    }
    const uint32_t classCount = static_cast<uint32_t>(representative.size());

    // Dense nodes first: the shallowest within the budget, and crowded ones.
    const size_t budgetNodes =
        std::max<size_t>(1, AcAutomaton::kDenseBudgetBytes / (static_cast<size_t>(classCount) * sizeof(uint32_t)));
    std::vector<uint32_t> idOf(count);
    std::vector<uint8_t> isDense(count, 0);
    uint32_t denseCount = 0;
    for (size_t u = 0; u < count; ++u) {
        isDense[u] = u < budgetNodes || childCount[u] > AcAutomaton::kMaxSparseEdges;
        if (isDense[u]) idOf[u] = denseCount++;
    }
    {
        uint32_t next = denseCount;
        for (size_t u = 0; u < count; ++u)
            if (!isDense[u]) idOf[u] = next++;
    }

    a->nodes.assign(count, Node{});
    a->denseCount = denseCount;
    a->classCount = classCount;
    a->byteClass = std::move(byteClass);
    a->dense.assign(static_cast<size_t>(denseCount) * classCount, kNoTarget);
    a->edgeTargets.clear();
    for (size_t u = 0; u < count; ++u) {
        const uint32_t id = idOf[u];
        if (isDense[u]) {
            uint32_t* row = &a->dense[static_cast<size_t>(id) * classCount];
            for (uint32_t k = 0; k < childCount[u]; ++k) {
                uint32_t v = childBegin[u] + k;
                row[a->byteClass[byteOf[v]]] = idOf[v];
            }
        } else {
            Node& nd = a->nodes[id];
            nd.edgeCount = static_cast<uint8_t>(childCount[u]);
            nd.edges = childCount[u] == 1 ? idOf[childBegin[u]] : static_cast<uint32_t>(a->edgeTargets.size());
            for (uint32_t k = 0; k < childCount[u]; ++k) {
                uint32_t v = childBegin[u] + k;
                nd.edgeBytes[k] = byteOf[v];
                if (childCount[u] > 1) a->edgeTargets.push_back(idOf[v]);
            }
        }
    }

    // Failure links and the missing entries of dense rows, breadth first:
    // everything a node's links depend on is shallower and already done.
    const Tables t(a);
    for (size_t u = 0; u < count; ++u) {
        const uint32_t id = idOf[u];
        const uint32_t fail = a->nodes[id].fail;
        if (isDense[u]) {
            uint32_t* row = &a->dense[static_cast<size_t>(id) * classCount];
            for (uint32_t c = 0; c < classCount; ++c)
                if (row[c] == kNoTarget) row[c] = u == 0 ? 0 : t.step(fail, representative[c]);
        }
        for (uint32_t k = 0; k < childCount[u]; ++k) {
            uint32_t v = childBegin[u] + k;
            a->nodes[idOf[v]].fail = u == 0 ? 0 : t.step(fail, byteOf[v]);
        }
    }

    // Strings of each end position: the node's own, then those of its failure
    // node (already complete, longest first). A node without a string of its own
    // shares its failure node's list.
    a->outputs.clear();
    a->outputs.reserve(a->strings.size());
    for (size_t u = 1; u < count; ++u) {
        Node& nd = a->nodes[idOf[u]];
        const Node f = a->nodes[nd.fail];
        uint32_t own = a->buildNodes[oldOf[u]].ownString;
        if (own == 0) {
            nd.outBegin = f.outBegin;
            nd.outCount = f.outCount;
            continue;
        }
        nd.outBegin = static_cast<uint32_t>(a->outputs.size());
        nd.outCount = static_cast<uint16_t>(1 + f.outCount);
        a->outputs.push_back(a->strings[own - 1]);
        for (uint32_t k = 0; k < f.outCount; ++k) a->outputs.push_back(a->outputs[f.outBegin + k]);
    }

    // Mark every target at which strings end.
    auto flag = [a](uint32_t& target) {
        if (a->nodes[target].outCount != 0) target |= AcAutomaton::kFinalFlag;
    };
    for (uint32_t& target : a->dense) flag(target);
    for (uint32_t& target : a->edgeTargets) flag(target);
    for (uint32_t id = denseCount; id < count; ++id)
        if (a->nodes[id].edgeCount == 1) flag(a->nodes[id].edges);

    release(a->buildNodes);
    release(a->buildRoot);
    release(a->strings);
    a->open = 0;
}

namespace {

// Long texts are walked in blocks by kStreams interleaved walks over equal
// parts of the block, so that the table look-ups of one walk overlap those of
// the others instead of waiting on each other. A walk other than the first
// starts at the root maxLength bytes before its part: no state is deeper than
// the longest string, so it reaches the part in the state a single walk would
// have. End positions are buffered per walk and reported in text order once
// the block is done.
constexpr size_t kStreams = 4;
constexpr size_t kStreamBytes = 4096;
constexpr size_t kBlockBytes = kStreams * kStreamBytes;

struct Hit {
    uint32_t offset;  // within the walk's part, of the byte that ends the strings
    uint32_t node;
};

// The hit buffer of a scan. Each thread keeps one for its next scan (a fresh
// one would cost its page faults every time); a scan started from a callback
// while the thread's buffer is in use gets its own.
struct HitBuffer {
    static std::unique_ptr<Hit[]>& spare() {
        thread_local std::unique_ptr<Hit[]> kept;
        return kept;
    }
    HitBuffer() : hits(std::move(spare())) {
        if (!hits) hits.reset(new Hit[kBlockBytes]);
    }
    ~HitBuffer() { spare() = std::move(hits); }
    HitBuffer(const HitBuffer&) = delete;
    HitBuffer& operator=(const HitBuffer&) = delete;
    std::unique_ptr<Hit[]> hits;
};

inline int report(const Tables& t, const AcString* outputs, AcMatchCallback callback, uint32_t node, uint64_t position,
                  void* param) {
    const Node& cur = t.nodes[node];
    AcMatch match;
    match.strings = outputs + cur.outBegin;
    match.position = position;
    match.count = cur.outCount;
    return callback(&match, param);
}

}  // namespace

void ac_automata_scan(const AcAutomaton* a, const AcText* text, void* param) {
    if (a->open || a->nodes.empty() || text == nullptr || text->bytes == nullptr || text->length == 0) return;
    const Tables t(a);
    const AcString* outputs = a->outputs.data();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text->bytes);
    const size_t n = text->length;
    AcMatchCallback callback = a->callback;
    if (callback == nullptr) return;

    uint32_t s = 0;
    size_t p = 0;
    if (n >= 2 * kBlockBytes && a->maxLength < kStreamBytes) {
        HitBuffer buffer;
        Hit* const hits = buffer.hits.get();
        const size_t warm = a->maxLength;
        for (; p + kBlockBytes <= n; p += kBlockBytes) {
            const uint8_t* part[kStreams];
            uint32_t state[kStreams];
            uint32_t count[kStreams];
            for (size_t k = 0; k < kStreams; ++k) {
                part[k] = bytes + p + k * kStreamBytes;
                count[k] = 0;
                state[k] = 0;
                if (k == 0) continue;
                for (const uint8_t* q = part[k] - warm; q < part[k]; ++q)
                    state[k] = t.step(state[k], *q) & AcAutomaton::kIdMask;
            }
            state[0] = s;
            for (uint32_t i = 0; i < kStreamBytes; ++i) {
                for (size_t k = 0; k < kStreams; ++k) {
                    const uint32_t target = t.step(state[k], part[k][i]);
                    state[k] = target & AcAutomaton::kIdMask;
                    hits[k * kStreamBytes + count[k]] = Hit{i, state[k]};
                    count[k] += target >> 31;
                }
            }
            s = state[kStreams - 1];
            for (size_t k = 0; k < kStreams; ++k) {
                const Hit* h = &hits[k * kStreamBytes];
                const uint64_t base = p + k * kStreamBytes + 1;
                for (uint32_t j = 0; j < count[k]; ++j)
                    if (report(t, outputs, callback, h[j].node, base + h[j].offset, param) != 0) return;
            }
        }
    }
    for (; p < n; ++p) {
        const uint32_t target = t.step(s, bytes[p]);
        s = target & AcAutomaton::kIdMask;
        if ((target & AcAutomaton::kFinalFlag) && report(t, outputs, callback, s, p + 1, param) != 0) return;
    }
}

void ac_automata_free(AcAutomaton* a) {
    release(a->buildNodes);
    release(a->buildRoot);
    release(a->strings);
    release(a->nodes);
    release(a->edgeTargets);
    release(a->dense);
    release(a->byteClass);
    release(a->outputs);
    a->denseCount = 0;
    a->classCount = 0;
    a->open = 0;
    a->stringCount = 0;
    a->maxLength = 0;
}
