// Owners for what the ports hand out: one line per handle kind, each closing through the port that opened it.
// Closing keeps the thread's last error: callers read it after the failing call, not after the cleanup.
#pragma once

#include "platform/LastError.h"
#include "platform/Platform.h"

#include <utility>

namespace kdx
{

// Traits: Port, Handle, Invalid() and Close(Port&, Handle). A close that fails leaves the owner nothing to do
// (the handle is gone or was never valid), so Close leaves its result unchecked.
template <class Traits> class CUniquePortHandle
{
  public:
    using Port = typename Traits::Port;
    using Handle = typename Traits::Handle;

    CUniquePortHandle() = default;
    explicit CUniquePortHandle(Port& port, Handle handle = Traits::Invalid()) : m_pPort(&port), m_h(handle) {}
    CUniquePortHandle(CUniquePortHandle&& other) noexcept
        : m_pPort(other.m_pPort), m_h(std::exchange(other.m_h, Traits::Invalid()))
    {
    }
    CUniquePortHandle& operator=(CUniquePortHandle&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            m_pPort = other.m_pPort;
            m_h = std::exchange(other.m_h, Traits::Invalid());
        }
        return *this;
    }
    CUniquePortHandle(const CUniquePortHandle&) = delete;
    CUniquePortHandle& operator=(const CUniquePortHandle&) = delete;
    ~CUniquePortHandle() { Reset(); }

    Handle Get() const { return m_h; }
    explicit operator bool() const { return m_h != Traits::Invalid(); }
    // For out-parameters: closes what is held and answers the slot to fill.
    Handle* Put()
    {
        Reset();
        return &m_h;
    }
    void Reset(Handle handle = Traits::Invalid())
    {
        if (m_h != Traits::Invalid() && m_pPort != nullptr)
        {
            CKeepLastError keep;
            Traits::Close(*m_pPort, m_h);
        }
        m_h = handle;
    }
    [[nodiscard]] Handle Release() { return std::exchange(m_h, Traits::Invalid()); }

  private:
    Port* m_pPort = nullptr;
    Handle m_h = Traits::Invalid();
};

struct RegKeyTraits
{
    using Port = IRegistry;
    using Handle = RegKey;
    static Handle Invalid() { return nullptr; }
    static void Close(Port& port, Handle handle) { Unchecked(port.RegCloseKey(handle)); }
};
using CRegKey = CUniquePortHandle<RegKeyTraits>;

struct KernelHandleTraits
{
    using Port = IKernel;
    using Handle = KernelHandle;
    static Handle Invalid() { return nullptr; }
    static void Close(Port& port, Handle handle) { Unchecked(port.CloseHandle(handle)); }
};
using CKernelHandle = CUniquePortHandle<KernelHandleTraits>;

// A snapshot of the process list: invalid is kInvalidHandleValue, not null.
struct SnapshotTraits
{
    using Port = IKernel;
    using Handle = KernelHandle;
    static Handle Invalid() { return kInvalidHandleValue; }
    static void Close(Port& port, Handle handle) { Unchecked(port.CloseHandle(handle)); }
};
using CSnapshotHandle = CUniquePortHandle<SnapshotTraits>;

struct EnvironmentBlockTraits
{
    using Port = ISessions;
    using Handle = void*;
    static Handle Invalid() { return nullptr; }
    static void Close(Port& port, Handle handle) { Unchecked(port.DestroyEnvironmentBlock(handle)); }
};
using CEnvironmentBlock = CUniquePortHandle<EnvironmentBlockTraits>;

struct ScHandleTraits
{
    using Port = IServiceManager;
    using Handle = ScHandle;
    static Handle Invalid() { return nullptr; }
    static void Close(Port& port, Handle handle) { Unchecked(port.CloseServiceHandle(handle)); }
};
using CScHandle = CUniquePortHandle<ScHandleTraits>;

struct EventSourceTraits
{
    using Port = IEventLog;
    using Handle = EventSourceHandle;
    static Handle Invalid() { return nullptr; }
    static void Close(Port& port, Handle handle) { Unchecked(port.DeregisterEventSource(handle)); }
};
using CEventSource = CUniquePortHandle<EventSourceTraits>;

struct DevInfoSetTraits
{
    using Port = IDeviceInstaller;
    using Handle = DevInfoSet;
    static Handle Invalid() { return kInvalidDevInfoSet; }
    static void Close(Port& port, Handle handle) { Unchecked(port.SetupDiDestroyDeviceInfoList(handle)); }
};
using CDevInfoSet = CUniquePortHandle<DevInfoSetTraits>;

struct DevNotifyTraits
{
    using Port = IDeviceNotification;
    using Handle = DevNotifyHandle;
    static Handle Invalid() { return nullptr; }
    static void Close(Port& port, Handle handle) { Unchecked(port.UnregisterDeviceNotification(handle)); }
};
using CDevNotify = CUniquePortHandle<DevNotifyTraits>;

struct MenuTraits
{
    using Port = IDesktop;
    using Handle = HMenu;
    static Handle Invalid() { return nullptr; }
    static void Close(Port& port, Handle handle) { Unchecked(port.DestroyMenu(handle)); }
};
using CMenuHandle = CUniquePortHandle<MenuTraits>;

struct RpcBindingTraits
{
    using Port = IRpc;
    using Handle = RpcBindingHandle;
    static Handle Invalid() { return nullptr; }
    static void Close(Port& port, Handle handle) { Unchecked(port.RpcBindingFree(&handle)); }
};
using CRpcBinding = CUniquePortHandle<RpcBindingTraits>;

struct RpcStringTraits
{
    using Port = IRpc;
    using Handle = wchar_t*;
    static Handle Invalid() { return nullptr; }
    static void Close(Port& port, Handle handle) { Unchecked(port.RpcStringFreeW(&handle)); }
};
using CRpcString = CUniquePortHandle<RpcStringTraits>;

// LocalFree-able memory from IProcess.
template <class T> class CLocalPtr
{
  public:
    CLocalPtr(IProcess& process, T* pointer = nullptr) : m_pProcess(&process), m_p(pointer) {}
    CLocalPtr(const CLocalPtr&) = delete;
    CLocalPtr& operator=(const CLocalPtr&) = delete;
    ~CLocalPtr()
    {
        if (m_p != nullptr)
        {
            CKeepLastError keep;
            m_pProcess->LocalFree(m_p);
        }
    }
    T* Get() const { return m_p; }
    T** Put() { return &m_p; }

  private:
    IProcess* m_pProcess;
    T* m_p;
};

// A COM interface pointer: released when it goes, in the reverse order of the owners' declaration.
template <class T> class CComPtr
{
  public:
    CComPtr() = default;
    CComPtr(const CComPtr&) = delete;
    CComPtr& operator=(const CComPtr&) = delete;
    CComPtr(CComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }
    ~CComPtr() { Reset(); }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    T** Put()
    {
        Reset();
        return &m_p;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    // Takes over a reference the caller holds.
    void Attach(T* pointer)
    {
        Reset();
        m_p = pointer;
    }
    // Hands the reference held over to the caller.
    [[nodiscard]] T* Detach() { return std::exchange(m_p, nullptr); }
    void Reset()
    {
        if (m_p != nullptr)
        {
            std::exchange(m_p, nullptr)->Release();
        }
    }

  private:
    T* m_p = nullptr;
};

} // namespace kdx
