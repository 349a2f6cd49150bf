/*
 * Implements IRegistry by forwarding each call to the Reg* function of the same name, converting
 * the portable key on the way in and the LSTATUS on the way out. Input keys pass through ToHkey,
 * opened keys are written through ToHkeyOut straight into the caller's RegKey, and Result hands
 * the status back unchanged as a Win32Error. The file keeps no state. A RegKey obtained from an
 * open or create call must later be passed to RegCloseKey.
 */
#include "platform/win32/Win32Registry.h"

#include "platform/win32/Win32Convert.h"
#include "platform/win32/Windows.h"

namespace kdx::win32
{

namespace
{

// The port names HKEY_LOCAL_MACHINE by its 32-bit value; on 64-bit Windows the system's predefined handle is
// that value sign-extended, so the predefined key is translated rather than cast.
HKEY ToHkey(RegKey key)
{
    // Only kHKeyLocalMachine is translated; every other value, including a key that came back
    // through ToHkeyOut, is treated as a real HKEY and cast back.
    return key == kHKeyLocalMachine ? HKEY_LOCAL_MACHINE : HandleCast<HKEY>(key);
}

// Out-arguments for opened keys: the system writes the HKEY straight into the caller's RegKey.
HKEY* ToHkeyOut(RegKey* result)
{
    // Guards the reinterpret_cast below: if RegKey were narrower than HKEY, the system would write
    // past the caller's variable.
    static_assert(sizeof(RegKey) == sizeof(HKEY));
    return reinterpret_cast<HKEY*>(result);
}

Win32Error Result(LSTATUS status)
{
    // Registry functions return their error code directly instead of setting the thread's last
    // error, so the status is already the Win32Error.
    return static_cast<Win32Error>(status);
}

} // namespace

Win32Error CWin32Registry::RegOpenKeyExW(RegKey key, const wchar_t* subKey, uint32_t options, uint32_t access,
                                         RegKey* result)
{
    return Result(::RegOpenKeyExW(ToHkey(key), subKey, options, access, ToHkeyOut(result)));
}

Win32Error CWin32Registry::RegCreateKeyW(RegKey key, const wchar_t* subKey, RegKey* result)
{
    return Result(::RegCreateKeyW(ToHkey(key), subKey, ToHkeyOut(result)));
}

Win32Error CWin32Registry::RegCreateKeyExW(RegKey key, const wchar_t* subKey, uint32_t options,
                                           uint32_t access, RegKey* result, uint32_t* disposition)
{
    // The reserved argument is zero and the class and security attributes are null, so the key
    // gets default security. disposition reports whether the key was created or already existed.
    return Result(::RegCreateKeyExW(ToHkey(key), subKey, 0, nullptr, options, access, nullptr,
                                    ToHkeyOut(result), AsDword(disposition)));
}

Win32Error CWin32Registry::RegCloseKey(RegKey key)
{
    return Result(::RegCloseKey(ToHkey(key)));
}

Win32Error CWin32Registry::RegQueryValueExW(RegKey key, const wchar_t* valueName, uint32_t* type,
                                            uint8_t* data, uint32_t* size)
{
    // Passing null data with a size asks for the byte count needed; on ERROR_MORE_DATA, size holds
    // the required size.
    return Result(::RegQueryValueExW(ToHkey(key), valueName, nullptr, AsDword(type), data, AsDword(size)));
}

Win32Error CWin32Registry::RegGetValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName,
                                        uint32_t flags, uint32_t* type, void* data, uint32_t* size)
{
    return Result(::RegGetValueW(ToHkey(key), subKey, valueName, flags, AsDword(type), data, AsDword(size)));
}

Win32Error CWin32Registry::RegSetValueExW(RegKey key, const wchar_t* valueName, uint32_t type,
                                          const uint8_t* data, uint32_t size)
{
    return Result(::RegSetValueExW(ToHkey(key), valueName, 0, type, data, size));
}

Win32Error CWin32Registry::RegSetKeyValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName,
                                           uint32_t type, const void* data, uint32_t size)
{
    return Result(::RegSetKeyValueW(ToHkey(key), subKey, valueName, type, data, size));
}

Win32Error CWin32Registry::RegEnumKeyExW(RegKey key, uint32_t index, wchar_t* name, uint32_t* nameSize)
{
    // index counts from 0 and the call answers ERROR_NO_MORE_ITEMS past the last subkey. nameSize
    // is in characters, both in and out.
    return Result(
        ::RegEnumKeyExW(ToHkey(key), index, name, AsDword(nameSize), nullptr, nullptr, nullptr, nullptr));
}

Win32Error CWin32Registry::RegDeleteKeyW(RegKey key, const wchar_t* subKey)
{
    return Result(::RegDeleteKeyW(ToHkey(key), subKey));
}

Win32Error CWin32Registry::RegDeleteValueW(RegKey key, const wchar_t* valueName)
{
    return Result(::RegDeleteValueW(ToHkey(key), valueName));
}

Win32Error CWin32Registry::RegDeleteKeyValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName)
{
    return Result(::RegDeleteKeyValueW(ToHkey(key), subKey, valueName));
}

} // namespace kdx::win32
