#pragma once
// The COM-style interfaces of the 7-Zip codec module "7z.so" that the 7-Zip
// filter uses, declared for the module's binary interface on Linux x86-64:
//   - HRESULT, ULONG and PROPID are 32-bit; REFIID is a reference to a GUID;
//   - IUnknown has no virtual destructor (the module reports interface type
//     0 through "GetModuleProp"; the proxy refuses any other module), so each
//     interface's methods follow QueryInterface, AddRef and Release directly;
//   - BSTR is a wchar_t string (UTF-32 on Linux) owned by the module's
//     allocator: free it with the module's "SysFreeString" / "VariantClear";
//   - interface ids are {23170F69-40C1-278A-0000-000GG0II0000} with group GG
//     and interface number II.
// The module never receives a C++ exception from these methods: every
// implementation here is noexcept.

#include <cstdint>
#include <cstring>

namespace lib7z {

using HRESULT = int32_t;
using ULONG = uint32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using BSTR = wchar_t*;

constexpr HRESULT kOk = 0;
constexpr HRESULT kFalse = 1;
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT kAbort = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);

struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// {23170F69-40C1-278A-0000-000GG0II0000}
constexpr GUID interfaceId(uint8_t group, uint8_t number) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, number, 0, 0}};
}

constexpr GUID kIID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kIID_IProgress = interfaceId(0x00, 0x05);
constexpr GUID kIID_ISequentialInStream = interfaceId(0x03, 0x01);
constexpr GUID kIID_ISequentialOutStream = interfaceId(0x03, 0x02);
constexpr GUID kIID_IInStream = interfaceId(0x03, 0x03);
constexpr GUID kIID_IStreamGetSize = interfaceId(0x03, 0x06);
constexpr GUID kIID_ICryptoGetTextPassword = interfaceId(0x05, 0x10);
constexpr GUID kIID_IArchiveOpenCallback = interfaceId(0x06, 0x10);
constexpr GUID kIID_IArchiveExtractCallback = interfaceId(0x06, 0x20);
constexpr GUID kIID_ISetProperties = interfaceId(0x06, 0x03);
constexpr GUID kIID_IInArchive = interfaceId(0x06, 0x60);
// The 7z format handler: {23170F69-40C1-278A-1000-000110070000}.
constexpr GUID kCLSID_Format7z{0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

// Variant types and property ids used here.
enum : VARTYPE { VT_EMPTY = 0, VT_BSTR = 8, VT_BOOL = 11, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_UI8 = 21 };
enum : PROPID {
    kpidPath = 3,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidAttrib = 9,
    kpidEncrypted = 15,
    kpidMethod = 22,  // the coders of the member's folder, e.g. "BCJ LZMA2:24"
    kpidBlock = 27,   // the index of the member's folder
};
// Extraction ask modes.
enum : int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };
// "GetModuleProp" ids.
enum : PROPID { kModuleInterfaceType = 0, kModuleVersion = 1 };

struct PROPVARIANT {
    VARTYPE vt;
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t reserved3;
    union {
        int16_t boolVal;  // VARIANT_TRUE is -1
        uint8_t bVal;
        uint16_t uiVal;
        uint32_t ulVal;
        uint64_t uhVal;
        BSTR bstrVal;
    };
};
static_assert(sizeof(PROPVARIANT) == 16, "PROPVARIANT layout");

struct IUnknown {
    virtual HRESULT QueryInterface(const GUID& iid, void** out) noexcept = 0;
    virtual ULONG AddRef() noexcept = 0;
    virtual ULONG Release() noexcept = 0;

protected:
    ~IUnknown() = default;
};

struct ISequentialInStream : IUnknown {
    virtual HRESULT Read(void* data, uint32_t size, uint32_t* processed) noexcept = 0;

protected:
    ~ISequentialInStream() = default;
};

// Seek origins: 0 start, 1 current position, 2 end.
struct IInStream : ISequentialInStream {
    virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) noexcept = 0;

protected:
    ~IInStream() = default;
};

struct IStreamGetSize : IUnknown {
    virtual HRESULT GetSize(uint64_t* size) noexcept = 0;

protected:
    ~IStreamGetSize() = default;
};

struct ISequentialOutStream : IUnknown {
    virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processed) noexcept = 0;

protected:
    ~ISequentialOutStream() = default;
};

struct IProgress : IUnknown {
    virtual HRESULT SetTotal(uint64_t total) noexcept = 0;
    virtual HRESULT SetCompleted(const uint64_t* completed) noexcept = 0;

protected:
    ~IProgress() = default;
};

struct IArchiveOpenCallback : IUnknown {
    virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) noexcept = 0;
    virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) noexcept = 0;

protected:
    ~IArchiveOpenCallback() = default;
};

struct IArchiveExtractCallback : IProgress {
    virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) noexcept = 0;
    virtual HRESULT PrepareOperation(int32_t askMode) noexcept = 0;
    virtual HRESULT SetOperationResult(int32_t result) noexcept = 0;

protected:
    ~IArchiveExtractCallback() = default;
};

struct ICryptoGetTextPassword : IUnknown {
    virtual HRESULT CryptoGetTextPassword(BSTR* password) noexcept = 0;

protected:
    ~ICryptoGetTextPassword() = default;
};

// Implemented by the module's handlers; only called here. Names are wide
// strings, values as GetProperty gives them.
struct ISetProperties : IUnknown {
    virtual HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values, uint32_t count) noexcept = 0;

protected:
    ~ISetProperties() = default;
};

// Implemented by the module; only called here.
struct IInArchive : IUnknown {
    virtual HRESULT Open(IInStream* stream, const uint64_t* maxCheckStartPosition,
                         IArchiveOpenCallback* callback) noexcept = 0;
    virtual HRESULT Close() noexcept = 0;
    virtual HRESULT GetNumberOfItems(uint32_t* count) noexcept = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept = 0;
    // `indices` sorted; count 0xFFFFFFFF with no indices means every item.
    virtual HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                            IArchiveExtractCallback* callback) noexcept = 0;
    virtual HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT GetNumberOfProperties(uint32_t* count) noexcept = 0;
    virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) noexcept = 0;
    virtual HRESULT GetNumberOfArchiveProperties(uint32_t* count) noexcept = 0;
    virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) noexcept = 0;

protected:
    ~IInArchive() = default;
};

}  // namespace lib7z
