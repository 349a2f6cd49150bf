// Plain values shared by the programs and every platform implementation: result codes, handle types and the
// few records the platform calls exchange. Names are our own so that this header never meets windows.h's
// macros; the numbers are the system's.
#pragma once

#include <cstdint>
#include <cstring>

// A port result the caller must look at: [[nodiscard]], with GCC's own attribute beside it, since GCC 12 does
// not warn for [[nodiscard]] on a call through a virtual method, which every port call is. A cast to void
// does not silence GCC's warning: a result left unchecked on purpose goes through kdx::Unchecked.
#define KDX_NODISCARD [[nodiscard, gnu::warn_unused_result]]

namespace kdx
{

// Leaves a port result unchecked on purpose: the caller says beside it why nothing depends on it.
template <class T> constexpr void Unchecked(const T& /*result*/) {}

using Win32Error = uint32_t; // a Win32 error code, as GetLastError and the registry calls give it
using HResult = int32_t;     // a COM result; negative means failure
using RpcStatus = uint32_t;  // an RPC runtime status; 0 means success

inline constexpr bool Failed(HResult hr)
{
    return hr < 0;
}
inline constexpr bool Succeeded(HResult hr)
{
    return hr >= 0;
}

// Win32 error codes the programs test or the platforms report.
inline constexpr Win32Error kErrorSuccess = 0;
inline constexpr Win32Error kErrorInvalidFunction = 1;
inline constexpr Win32Error kErrorFileNotFound = 2;
inline constexpr Win32Error kErrorPathNotFound = 3;
inline constexpr Win32Error kErrorAccessDenied = 5;
inline constexpr Win32Error kErrorInvalidHandle = 6;
inline constexpr Win32Error kErrorNotEnoughMemory = 8;
inline constexpr Win32Error kErrorInvalidData = 13;
inline constexpr Win32Error kErrorOutOfMemory = 14;
inline constexpr Win32Error kErrorGenFailure = 31;
inline constexpr Win32Error kErrorNotSupported = 50;
inline constexpr Win32Error kErrorInvalidParameter = 87;
inline constexpr Win32Error kErrorInsufficientBuffer = 122;
inline constexpr Win32Error kErrorInvalidName = 123;
inline constexpr Win32Error kErrorBadPathname = 161;
inline constexpr Win32Error kErrorAlreadyExists = 183;
inline constexpr Win32Error kErrorMoreData = 234;
inline constexpr Win32Error kErrorNoMoreItems = 259;
inline constexpr Win32Error kErrorMrMidNotFound = 317; // no message for this id
inline constexpr Win32Error kErrorServiceRequestTimeout = 1053;
inline constexpr Win32Error kErrorServiceNoThread = 1054;
inline constexpr Win32Error kErrorServiceAlreadyRunning = 1056;
inline constexpr Win32Error kErrorServiceDisabled = 1058;
inline constexpr Win32Error kErrorServiceDoesNotExist = 1060;
inline constexpr Win32Error kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr Win32Error kErrorServiceNotActive = 1062;
inline constexpr Win32Error kErrorFailedServiceControllerConnect = 1063;
inline constexpr Win32Error kErrorServiceMarkedForDelete = 1072;
inline constexpr Win32Error kErrorServiceExists = 1073;
inline constexpr Win32Error kErrorServiceNotInExe = 1083;
inline constexpr Win32Error kErrorRpcServerUnavailable = 1722;
inline constexpr Win32Error kErrorInvalidServiceControl = 1052;
inline constexpr Win32Error kErrorKeyDeleted = 1018;
inline constexpr Win32Error kErrorBadDevicePath = 330;
inline constexpr Win32Error kErrorNotFound = 1168;
inline constexpr Win32Error kErrorUpdateAvailable = 1467; // the updater's "update available" exit code
inline constexpr Win32Error kErrorUnsupportedType = 1630;
inline constexpr Win32Error kErrorNoSuchDevinst = 0xE000020B;
inline constexpr Win32Error kErrorDiDoDefault = 0xE000020E;
inline constexpr Win32Error kErrorNotDisableable = 0xE0000231;

// HRESULTs.
inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001);
inline constexpr HResult kENoInterface = static_cast<HResult>(0x80004002);
inline constexpr HResult kEPointer = static_cast<HResult>(0x80004003);
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kEAccessDenied = static_cast<HResult>(0x80070005);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000E);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057);
inline constexpr HResult kRpcEChangedMode = static_cast<HResult>(0x80010106);
inline constexpr HResult kRpcETooLate = static_cast<HResult>(0x80010119);
inline constexpr HResult kCoENotInitialized = static_cast<HResult>(0x800401F0);
inline constexpr HResult kREGDBEClassNotReg = static_cast<HResult>(0x80040154);
inline constexpr HResult kWbemSNoError = 0;
inline constexpr HResult kWbemSFalse = 1;
inline constexpr HResult kWbemSTimedOut = 0x40004;
inline constexpr HResult kWbemEFailed = static_cast<HResult>(0x80041001);
inline constexpr HResult kWbemENotFound = static_cast<HResult>(0x80041002);
inline constexpr HResult kWbemEAccessDenied = static_cast<HResult>(0x80041003);
inline constexpr HResult kWbemEInvalidParameter = static_cast<HResult>(0x80041008);
inline constexpr HResult kWbemEInvalidNamespace = static_cast<HResult>(0x8004100E);
inline constexpr HResult kWbemEInvalidClass = static_cast<HResult>(0x80041010);
inline constexpr HResult kWbemEInvalidQuery = static_cast<HResult>(0x80041017);
inline constexpr HResult kWbemEInvalidQueryType = static_cast<HResult>(0x80041018);
inline constexpr HResult kWbemECallCancelled = static_cast<HResult>(0x80041032);
inline constexpr HResult kWbemEUnparsableQuery = static_cast<HResult>(0x80041058);

// Wait results.
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitAbandoned0 = 0x80;
inline constexpr uint32_t kWaitTimeout = 0x102;
inline constexpr uint32_t kWaitIoCompletion = 0xC0;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Opaque handles. Each kind is its own pointer type so that one cannot be passed for another; the values are
// whatever the platform gives (the Windows handle itself, or a simulated object's number).
using KernelHandle = struct KernelObjectTag*;     // HANDLE of an event, thread or process
using RegKey = struct RegKeyTag*;                 // HKEY
using ScHandle = struct ScHandleTag*;             // SC_HANDLE
using StatusHandle = struct StatusHandleTag*;     // SERVICE_STATUS_HANDLE
using EventSourceHandle = struct EventSourceTag*; // the HANDLE of RegisterEventSourceW
using DevNotifyHandle = struct DevNotifyTag*;     // HDEVNOTIFY
using DevInfoSet = struct DevInfoSetTag*;         // HDEVINFO; invalid is kInvalidDevInfoSet, not null
using HInstance = struct HInstanceTag*;           // HINSTANCE, HMODULE: a loaded module

inline KernelHandle const kInvalidHandleValue = reinterpret_cast<KernelHandle>(~uintptr_t{0});
inline DevInfoSet const kInvalidDevInfoSet = reinterpret_cast<DevInfoSet>(~uintptr_t{0});

// A GUID with the system's layout (16 bytes).
struct Guid
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(Guid) == 16);

// Compared as 16 bytes, as the system compares interface classes.
inline bool operator==(const Guid& a, const Guid& b)
{
    return std::memcmp(&a, &b, sizeof(Guid)) == 0;
}

} // namespace kdx
