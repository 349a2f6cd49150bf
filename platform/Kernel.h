// Kernel basics: the thread's last error, sleep, events and waits, threads, interlocked counts, the critical
// section, debugger output and the calendar clock. Shaped after the Windows calls of the same names.
#pragma once

#include "platform/WinTypes.h"

namespace kdx
{

// Storage for one critical section. The platform fills it in InitializeCriticalSection; callers never look
// inside. Recursive: the owning thread may enter again.
struct CriticalSection
{
    void* m_pImpl = nullptr;
};

using ThreadStartRoutine = uint32_t (*)(void* parameter);

// GetNativeSystemInfo: the part of SYSTEM_INFO the programs read.
inline constexpr uint16_t kProcessorArchitectureIntel = 0;
inline constexpr uint16_t kProcessorArchitectureAmd64 = 9;
struct SystemInfo
{
    uint16_t wProcessorArchitecture = 0;
    uint32_t dwNumberOfProcessors = 0;
};

class IKernel
{
  public:
    virtual ~IKernel() = default;

    // The calling thread's last error.
    KDX_NODISCARD virtual Win32Error GetLastError() = 0;
    virtual void SetLastError(Win32Error error) = 0;

    // Suspends the calling thread for the given milliseconds of the platform's clock.
    virtual void Sleep(uint32_t milliseconds) = 0;
    // The same; an alertable sleep also ends when asynchronous procedure calls queued to this thread (a
    // service status notification, say) have run in it: it then answers kWaitIoCompletion, else 0.
    virtual uint32_t SleepEx(uint32_t milliseconds, bool alertable) = 0;

    // Events. CreateEventW answers null on failure (last error set). No security attributes, no name.
    KDX_NODISCARD virtual KernelHandle CreateEventW(bool manualReset, bool initialState) = 0;
    KDX_NODISCARD virtual bool SetEvent(KernelHandle event) = 0;
    KDX_NODISCARD virtual bool ResetEvent(KernelHandle event) = 0;
    KDX_NODISCARD virtual bool CloseHandle(KernelHandle handle) = 0;

    // Waits for one (waitAll false) of up to 64 objects; answers kWaitObject0 + index of the lowest signalled
    // object, kWaitTimeout, or kWaitFailed (last error set). Events, threads and processes are waitable.
    KDX_NODISCARD virtual uint32_t WaitForMultipleObjects(uint32_t count, const KernelHandle* handles,
                                                          bool waitAll, uint32_t milliseconds) = 0;
    KDX_NODISCARD virtual uint32_t WaitForSingleObject(KernelHandle handle, uint32_t milliseconds) = 0;

    // Starts a thread; answers its handle (waitable; signalled when the thread ends) or null.
    KDX_NODISCARD virtual KernelHandle CreateThread(ThreadStartRoutine routine, void* parameter,
                                                    uint32_t* threadId) = 0;
    virtual uint32_t GetCurrentThreadId() = 0;

    // A named mutex (no security attributes): a second creation of the same name answers a new handle to
    // the same mutex with the last error kErrorAlreadyExists; a new one sets the last error to 0. The name
    // lives while a handle to it is open.
    KDX_NODISCARD virtual KernelHandle CreateMutexW(bool initialOwner, const wchar_t* name) = 0;

    // The processor of the machine, whatever the program was built for.
    virtual void GetNativeSystemInfo(SystemInfo* info) = 0;

    // Atomic 32-bit counts; both answer the new value.
    virtual int32_t InterlockedIncrement(volatile int32_t* addend) = 0;
    virtual int32_t InterlockedDecrement(volatile int32_t* addend) = 0;
    // Answers the value found; stores exchange when it equalled comparand. (count, 0, 0) reads atomically.
    virtual int32_t InterlockedCompareExchange(volatile int32_t* destination, int32_t exchange,
                                               int32_t comparand) = 0;

    // The recursive lock.
    virtual void InitializeCriticalSection(CriticalSection* section) = 0;
    virtual void EnterCriticalSection(CriticalSection* section) = 0;
    virtual void LeaveCriticalSection(CriticalSection* section) = 0;
    virtual void DeleteCriticalSection(CriticalSection* section) = 0;

    // Text for an attached debugger.
    virtual void OutputDebugStringW(const wchar_t* text) = 0;

    // Calendar time: whole seconds since 1970-01-01 00:00 UTC.
    virtual int64_t GetCalendarSeconds() = 0;
};

// Holds a critical section for the life of a scope, so that every return and every C++ exception leaves it.
class CCriticalSectionLock
{
  public:
    CCriticalSectionLock(IKernel& kernel, CriticalSection& section) : m_kernel(kernel), m_section(section)
    {
        m_kernel.EnterCriticalSection(&m_section);
    }
    ~CCriticalSectionLock() { m_kernel.LeaveCriticalSection(&m_section); }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

  private:
    IKernel& m_kernel;
    CriticalSection& m_section;
};

} // namespace kdx
