// IKernel with the real calls.
#pragma once

#include "platform/Kernel.h"

namespace kdx::win32
{

// Holds no state of its own; each method maps the portable types (KernelHandle, Win32Error, bool)
// onto the system call it names.
class CWin32Kernel final : public IKernel
{
  public:
    // The last-error value belongs to the calling thread, so read it straight after the failing
    // call, before any other call can overwrite it.
    Win32Error GetLastError() override;
    void SetLastError(Win32Error error) override;
    void Sleep(uint32_t milliseconds) override;
    uint32_t SleepEx(uint32_t milliseconds, bool alertable) override;
    KernelHandle CreateEventW(bool manualReset, bool initialState) override;
    bool SetEvent(KernelHandle event) override;
    bool ResetEvent(KernelHandle event) override;
    bool CloseHandle(KernelHandle handle) override;
    // handles must point to count valid handles; the result is the wait code in the system's own
    // form.
    uint32_t WaitForMultipleObjects(uint32_t count, const KernelHandle* handles, bool waitAll,
                                    uint32_t milliseconds) override;
    uint32_t WaitForSingleObject(KernelHandle handle, uint32_t milliseconds) override;
    KernelHandle CreateThread(ThreadStartRoutine routine, void* parameter, uint32_t* threadId) override;
    uint32_t GetCurrentThreadId() override;
    KernelHandle CreateMutexW(bool initialOwner, const wchar_t* name) override;
    void GetNativeSystemInfo(SystemInfo* info) override;
    // As with the system calls, increment and decrement return the new value, and compare-exchange
    // returns the value found before the exchange.
    int32_t InterlockedIncrement(volatile int32_t* addend) override;
    int32_t InterlockedDecrement(volatile int32_t* addend) override;
    int32_t InterlockedCompareExchange(volatile int32_t* destination, int32_t exchange,
                                       int32_t comparand) override;
    // A CriticalSection must be initialized before Enter or Leave, and deleted only once no thread
    // holds it.
    void InitializeCriticalSection(CriticalSection* section) override;
    void EnterCriticalSection(CriticalSection* section) override;
    void LeaveCriticalSection(CriticalSection* section) override;
    void DeleteCriticalSection(CriticalSection* section) override;
    void OutputDebugStringW(const wchar_t* text) override;
    int64_t GetCalendarSeconds() override;
};

} // namespace kdx::win32
