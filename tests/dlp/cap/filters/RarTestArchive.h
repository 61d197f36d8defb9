#pragma once
// Builds small RAR 4 and RAR 5 archives byte by byte (stored members only),
// for the cases no checked-in sample shows: encrypted members between plain
// ones, encrypted headers, members larger than one output block.
//
// An "encrypted" member carries the format's encryption mark (RAR 4: header
// flag 0x04 and a salt; RAR 5: an encryption extra record) over bytes that
// are not really enciphered, so a reader that ignores the mark would emit
// them: the tests look for exactly that text.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvx::test {

struct RarMember {
    std::string name;
    std::string data;
    bool encrypted = false;
    bool directory = false;
};

namespace rardetail {

inline void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}
inline uint32_t crc(const std::string& s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// RAR 4 block: CRC16 of the header from its type on, type, flags, size.
inline std::string block4(uint8_t type, uint16_t flags, const std::string& fields) {
    std::string h;
    h += static_cast<char>(type);
    put16(h, flags);
    put16(h, static_cast<uint32_t>(7 + fields.size()));
    h += fields;
    std::string out;
    put16(out, crc(h) & 0xffff);
    return out + h;
}

inline std::string vint(uint64_t v) {
    std::string out;
    do {
        uint8_t b = v & 0x7f;
        v >>= 7;
        out += static_cast<char>(v ? (b | 0x80) : b);
    } while (v);
    return out;
}

// RAR 5 block: CRC32, header size, type, flags, [extra size], [data size], fields, extra; then data.
// File blocks always carry a data size, also 0.
inline std::string block5(uint64_t type, uint64_t flags, const std::string& fields, const std::string& extra = "",
                          const std::string& data = "") {
    const bool hasData = type == 2 || !data.empty();
    if (!extra.empty()) flags |= 0x1;
    if (hasData) flags |= 0x2;
    std::string body = vint(type) + vint(flags);
    if (!extra.empty()) body += vint(extra.size());
    if (hasData) body += vint(data.size());
    body += fields + extra;
    std::string header = vint(body.size()) + body;
    std::string out;
    put32(out, crc(header));
    return out + header + data;
}

}  // namespace rardetail

// RAR 4 (unpack version 2.9), stored members, Unix host. `encryptedHeaders`
// sets the archive header's password flag (nothing after it is readable).
inline std::string rar4Archive(const std::vector<RarMember>& members, bool encryptedHeaders = false) {
    using namespace rardetail;
    std::string out("Rar!\x1a\x07\x00", 7);
    out += block4(0x73, encryptedHeaders ? 0x80 : 0, std::string(6, '\0'));
    for (const auto& m : members) {
        uint16_t flags = 0x8000 | (m.encrypted ? 0x04 : 0) | (m.directory ? 0xE0 : 0);
        std::string f;
        put32(f, static_cast<uint32_t>(m.data.size()));  // packed
        put32(f, static_cast<uint32_t>(m.data.size()));  // unpacked
        f += '\x03';                                     // host: Unix
        put32(f, crc(m.data));
        put32(f, 0x21000000);  // DOS time 1996
        f += static_cast<char>(29);
        f += '\x30';  // stored
        put16(f, static_cast<uint32_t>(m.name.size()));
        put32(f, m.directory ? 040755 : 0100644);
        f += m.name;
        if (m.encrypted) f += "SALTSALT";
        out += block4(0x74, flags, f) + m.data;
    }
    out += block4(0x7B, 0x4000, "");
    return out;
}

// RAR 5, stored members, Unix host. `encryptedHeaders` puts an archive
// encryption header first.
inline std::string rar5Archive(const std::vector<RarMember>& members, bool encryptedHeaders = false) {
    using namespace rardetail;
    std::string out("Rar!\x1a\x07\x01\x00", 8);
    if (encryptedHeaders) {
        std::string f = vint(0) + vint(0) + std::string(1, '\x0f') + std::string(16, 'S');
        out += block5(4, 0, f);
    }
    out += block5(1, 0, vint(0));
    for (const auto& m : members) {
        std::string f = vint(m.directory ? 0x5 : 0x4);  // flags: [directory], CRC present
        f += vint(m.data.size());
        f += vint(m.directory ? 040755 : 0100644);
        put32(f, crc(m.data));
        f += vint(0);  // compression: version 0, stored
        f += vint(1);  // host: Unix
        f += vint(m.name.size()) + m.name;
        std::string extra;
        if (m.encrypted) {
            std::string record =
                vint(1) + vint(0) + vint(0) + std::string(1, '\x0f') + std::string(16, 'S') + std::string(16, 'I');
            extra = vint(record.size()) + record;
        }
        out += block5(2, 0, f, extra, m.data);
    }
    out += block5(5, 0, vint(0));
    return out;
}

}  // namespace kvx::test
