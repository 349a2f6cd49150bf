// The registry: HKEY_LOCAL_MACHINE and keys below it. Shaped after the Reg* calls; every call answers a
// Win32 error code (0 success), sizes are in bytes, names compare without regard to case.
#pragma once

#include "platform/WinTypes.h"

namespace kdx
{

inline RegKey const kHKeyLocalMachine = reinterpret_cast<RegKey>(uintptr_t{0x80000002});

// Value types.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// Access rights.
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr uint32_t kKeyWow6464Key = 0x0100;
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWrite = 0x20006;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;

// RegGetValueW type restrictions.
inline constexpr uint32_t kRrfRtRegNone = 0x01;
inline constexpr uint32_t kRrfRtRegSz = 0x02;
inline constexpr uint32_t kRrfRtRegExpandSz = 0x04;
inline constexpr uint32_t kRrfRtRegBinary = 0x08;
inline constexpr uint32_t kRrfRtRegDword = 0x10;
inline constexpr uint32_t kRrfRtRegMultiSz = 0x20;
inline constexpr uint32_t kRrfRtRegQword = 0x40;
inline constexpr uint32_t kRrfRtAny = 0xFFFF;
inline constexpr uint32_t kRrfNoExpand = 0x10000000;

inline constexpr uint32_t kRegOptionNonVolatile = 0;
inline constexpr uint32_t kRegCreatedNewKey = 1;
inline constexpr uint32_t kRegOpenedExistingKey = 2;

class IRegistry
{
  public:
    virtual ~IRegistry() = default;

    KDX_NODISCARD virtual Win32Error RegOpenKeyExW(RegKey key, const wchar_t* subKey, uint32_t options,
                                                   uint32_t access, RegKey* result) = 0;
    // RegCreateKeyW: creates or opens with full access.
    KDX_NODISCARD virtual Win32Error RegCreateKeyW(RegKey key, const wchar_t* subKey, RegKey* result) = 0;
    // RegCreateKeyExW with no class and default security; disposition may be null.
    KDX_NODISCARD virtual Win32Error RegCreateKeyExW(RegKey key, const wchar_t* subKey, uint32_t options,
                                                     uint32_t access, RegKey* result,
                                                     uint32_t* disposition) = 0;
    KDX_NODISCARD virtual Win32Error RegCloseKey(RegKey key) = 0;

    // RegQueryValueExW: data may be null to learn the size; a too-small buffer answers kErrorMoreData with
    // the size needed. type and size may be null where the system allows it.
    KDX_NODISCARD virtual Win32Error RegQueryValueExW(RegKey key, const wchar_t* valueName, uint32_t* type,
                                                      uint8_t* data, uint32_t* size) = 0;
    // RegGetValueW: subKey may be null; a value of a type outside flags answers kErrorUnsupportedType; string
    // data comes back terminated and must fit with its terminator.
    KDX_NODISCARD virtual Win32Error RegGetValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName,
                                                  uint32_t flags, uint32_t* type, void* data,
                                                  uint32_t* size) = 0;

    KDX_NODISCARD virtual Win32Error RegSetValueExW(RegKey key, const wchar_t* valueName, uint32_t type,
                                                    const uint8_t* data, uint32_t size) = 0;
    KDX_NODISCARD virtual Win32Error RegSetKeyValueW(RegKey key, const wchar_t* subKey,
                                                     const wchar_t* valueName, uint32_t type,
                                                     const void* data, uint32_t size) = 0;

    // RegEnumKeyExW: name receives the index-th subkey name; *nameSize is the capacity in characters on the
    // way in and the length without terminator on the way out. kErrorNoMoreItems past the end.
    KDX_NODISCARD virtual Win32Error RegEnumKeyExW(RegKey key, uint32_t index, wchar_t* name,
                                                   uint32_t* nameSize) = 0;

    // RegDeleteKeyW deletes a key that has no subkeys.
    KDX_NODISCARD virtual Win32Error RegDeleteKeyW(RegKey key, const wchar_t* subKey) = 0;
    KDX_NODISCARD virtual Win32Error RegDeleteValueW(RegKey key, const wchar_t* valueName) = 0;
    KDX_NODISCARD virtual Win32Error RegDeleteKeyValueW(RegKey key, const wchar_t* subKey,
                                                        const wchar_t* valueName) = 0;
};

} // namespace kdx
