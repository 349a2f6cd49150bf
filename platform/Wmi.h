// WMI's interfaces as the cloning engine uses them, in the system's slot order, reached through ICom.
// Strings cross as wide C strings (the BSTRs of the real calls are made by the Windows implementation).
#pragma once

#include "platform/Com.h"

#include <string>

namespace kdx
{

inline constexpr Guid kClsidWbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr Guid kIidIWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr Guid kClsidUnsecuredApartment = {
    0x49BD2028, 0x1523, 0x11D1, {0xAD, 0x79, 0x00, 0xC0, 0x4F, 0xD8, 0xFD, 0xFF}};
inline constexpr Guid kIidIUnsecuredApartment = {
    0x1CFABA8C, 0x1523, 0x11D1, {0xAD, 0x79, 0x00, 0xC0, 0x4F, 0xD8, 0xFD, 0xFF}};
inline constexpr Guid kIidIWbemObjectSink = {
    0x7C857801, 0x7381, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

inline constexpr int32_t kWbemFlagReturnImmediately = 0x10;
inline constexpr int32_t kWbemFlagForwardOnly = 0x20;
inline constexpr int32_t kWbemFlagSendStatus = 0x80;
inline constexpr int32_t kWbemInfinite = -1; // 0xFFFFFFFF

// VARIANT types the engine meets.
inline constexpr uint16_t kVtEmpty = 0;
inline constexpr uint16_t kVtNull = 1;
inline constexpr uint16_t kVtI2 = 2;
inline constexpr uint16_t kVtI4 = 3;
inline constexpr uint16_t kVtBstr = 8;
inline constexpr uint16_t kVtBool = 11;
inline constexpr uint16_t kVtUi1 = 17;
inline constexpr uint16_t kVtUi2 = 18;
inline constexpr uint16_t kVtUi4 = 19;

// A property value as IWbemClassObject::Get gives it. Owns its string; going out of scope is VariantClear.
struct Variant
{
    uint16_t vt = kVtEmpty;
    int64_t intVal = 0;   // kVtI2, kVtI4, kVtUi1, kVtUi2, kVtUi4
    bool boolVal = false; // kVtBool
    std::wstring bstrVal; // kVtBstr

    bool IsInteger() const
    {
        return vt == kVtI2 || vt == kVtI4 || vt == kVtUi1 || vt == kVtUi2 || vt == kVtUi4;
    }
    void Clear() { *this = Variant{}; }
};

class IWbemClassObject : public IUnknown
{
  public:
    // Get(name, 0, &value, NULL, NULL).
    KDX_NODISCARD virtual HResult Get(const wchar_t* name, Variant* value) = 0;
};

class IEnumWbemClassObject : public IUnknown
{
  public:
    // Next(timeout, 1, &object, &returned): returned is 0 or 1.
    KDX_NODISCARD virtual HResult Next(int32_t timeout, IWbemClassObject** object, uint32_t* returned) = 0;
};

class IWbemObjectSink : public IUnknown
{
  public:
    KDX_NODISCARD virtual HResult Indicate(int32_t objectCount, IWbemClassObject** objects) = 0;
    KDX_NODISCARD virtual HResult SetStatus(int32_t flags, HResult result, const wchar_t* text,
                                            IWbemClassObject* object) = 0;
};

class IWbemServices : public IUnknown
{
  public:
    KDX_NODISCARD virtual HResult ExecQuery(const wchar_t* language, const wchar_t* query, int32_t flags,
                                            IEnumWbemClassObject** result) = 0;
    KDX_NODISCARD virtual HResult ExecNotificationQueryAsync(const wchar_t* language, const wchar_t* query,
                                                             int32_t flags, IWbemObjectSink* sink) = 0;
    KDX_NODISCARD virtual HResult CancelAsyncCall(IWbemObjectSink* sink) = 0;
};

class IWbemLocator : public IUnknown
{
  public:
    // ConnectServer(namespace, NULL user, NULL password, NULL locale, 0, NULL authority, NULL context,
    // &services)
    KDX_NODISCARD virtual HResult ConnectServer(const wchar_t* nameSpace, IWbemServices** services) = 0;
};

class IUnsecuredApartment : public IUnknown
{
  public:
    // Wraps an object that lives in this process in a stub that the WMI service may call back without
    // authenticating; the stub answers QueryInterface for the object's interfaces.
    KDX_NODISCARD virtual HResult CreateObjectStub(IUnknown* object, IUnknown** stub) = 0;
};

} // namespace kdx
