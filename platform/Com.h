// COM: apartment initialisation, process security, object creation and proxy security. The objects COM hands
// out are reached through the interfaces declared here and in Wmi.h, which keep the slot order and methods of
// the system's own interfaces.
#pragma once

#include "platform/Rpc.h" // the authentication constants COM shares with RPC
#include "platform/WinTypes.h"

namespace kdx
{

inline constexpr uint32_t kCoInitMultithreaded = 0x0;
inline constexpr uint32_t kCoInitApartmentThreaded = 0x2;
inline constexpr uint32_t kClsCtxInprocServer = 0x1;
inline constexpr uint32_t kClsCtxLocalServer = 0x4;
inline constexpr uint32_t kEoacNone = 0;
inline constexpr int32_t kRpcCAuthnDefault = -1; // "the system chooses" for CoInitializeSecurity

inline constexpr Guid kIidIUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The base of every COM interface.
class IUnknown
{
  public:
    KDX_NODISCARD virtual HResult QueryInterface(const Guid& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

  protected:
    ~IUnknown() = default; // objects end through Release
};

class ICom
{
  public:
    virtual ~ICom() = default;

    // CoInitialize(NULL): single-threaded apartment on the calling thread.
    KDX_NODISCARD virtual HResult CoInitialize() = 0;
    KDX_NODISCARD virtual HResult CoInitializeEx(uint32_t coInit) = 0;
    virtual void CoUninitialize() = 0;

    // CoInitializeSecurity with no security descriptor, no service list, no authentication list and no
    // reserved arguments; the other arguments as named.
    KDX_NODISCARD virtual HResult CoInitializeSecurity(int32_t authnServices, uint32_t authnLevel,
                                                       uint32_t impLevel, uint32_t capabilities) = 0;

    // CoCreateInstance with no outer object. The classes the programs create are those of Wmi.h.
    KDX_NODISCARD virtual HResult CoCreateInstance(const Guid& clsid, uint32_t clsContext, const Guid& iid,
                                                   void** object) = 0;

    // CoSetProxyBlanket on a proxy the platform handed out, with no server principal and no identity.
    KDX_NODISCARD virtual HResult CoSetProxyBlanket(IUnknown* proxy, uint32_t authnService,
                                                    uint32_t authzService, uint32_t authnLevel,
                                                    uint32_t impLevel, uint32_t capabilities) = 0;
};

} // namespace kdx
