/*
 * Forwards the kernel calls using portable types: handles pass through HandleCast, int32_t
 * counters are reinterpreted as LONG for the atomic helpers, and a CriticalSection keeps a heap
 * CRITICAL_SECTION behind m_pImpl, so InitializeCriticalSection must come before Enter or Leave. A
 * new thread receives its routine through a heap record that the thread itself frees.
 */
#include "platform/win32/Win32Kernel.h"

#include "platform/win32/Win32Convert.h"
#include "platform/win32/Windows.h"

#include <memory>

namespace kdx::win32
{

namespace
{

// What a new thread starts with: the portable routine and its argument, handed over through the one pointer
// that CreateThread passes, and freed by the thread.
struct CThreadStart
{
    ThreadStartRoutine m_pfnRoutine;
    void* m_pParameter;
};

// The record is freed when this returns, and the routine's result becomes the thread's exit code.
DWORD WINAPI ThreadStartBridge(LPVOID parameter)
{
    std::unique_ptr<CThreadStart> start(static_cast<CThreadStart*>(parameter));
    return start->m_pfnRoutine(start->m_pParameter);
}

// Null until InitializeCriticalSection and again after DeleteCriticalSection.
CRITICAL_SECTION* SectionOf(CriticalSection* section)
{
    return static_cast<CRITICAL_SECTION*>(section->m_pImpl);
}

// LONG is 32 bits on Windows for both architectures, so the reinterpretation keeps the size.
volatile LONG* AsLong(volatile int32_t* value)
{
    return reinterpret_cast<volatile LONG*>(value);
}

} // namespace

Win32Error CWin32Kernel::GetLastError()
{
    return ::GetLastError();
}

void CWin32Kernel::SetLastError(Win32Error error)
{
    ::SetLastError(error);
}

void CWin32Kernel::Sleep(uint32_t milliseconds)
{
    ::Sleep(milliseconds);
}

uint32_t CWin32Kernel::SleepEx(uint32_t milliseconds, bool alertable)
{
    // When alertable, answers WAIT_IO_COMPLETION if a queued APC ended the sleep early, else 0.
    return ::SleepEx(milliseconds, alertable);
}

KernelHandle CWin32Kernel::CreateEventW(bool manualReset, bool initialState)
{
    // Unnamed and non-inheritable; with manualReset false, a released wait resets the event.
    return HandleCast<KernelHandle>(::CreateEventW(nullptr, manualReset, initialState, nullptr));
}

bool CWin32Kernel::SetEvent(KernelHandle event)
{
    return ::SetEvent(HandleCast<HANDLE>(event)) != FALSE;
}

bool CWin32Kernel::ResetEvent(KernelHandle event)
{
    return ::ResetEvent(HandleCast<HANDLE>(event)) != FALSE;
}

bool CWin32Kernel::CloseHandle(KernelHandle handle)
{
    return ::CloseHandle(HandleCast<HANDLE>(handle)) != FALSE;
}

uint32_t CWin32Kernel::WaitForMultipleObjects(uint32_t count, const KernelHandle* handles, bool waitAll,
                                              uint32_t milliseconds)
{
    // The array is handed on as it is: KernelHandle and HANDLE are both object pointers of one size.
    static_assert(sizeof(KernelHandle) == sizeof(HANDLE));
    // count may be at most MAXIMUM_WAIT_OBJECTS (64); a success answers WAIT_OBJECT_0 plus the
    // index of the signalled handle.
    return ::WaitForMultipleObjects(count, reinterpret_cast<const HANDLE*>(handles), waitAll, milliseconds);
}

uint32_t CWin32Kernel::WaitForSingleObject(KernelHandle handle, uint32_t milliseconds)
{
    return ::WaitForSingleObject(HandleCast<HANDLE>(handle), milliseconds);
}

KernelHandle CWin32Kernel::CreateThread(ThreadStartRoutine routine, void* parameter, uint32_t* threadId)
{
    auto start = std::make_unique<CThreadStart>(CThreadStart{routine, parameter});
    HANDLE thread = ::CreateThread(nullptr, 0, &ThreadStartBridge, start.get(), 0, AsDword(threadId));
    if (thread != nullptr)
    {
        // Released only on success: from here on the thread frees the record and this function
        // must not.
        static_cast<void>(start.release()); // the thread owns it now
    }
    else
    {
        // Saved because freeing the record could overwrite the thread's last error before the
        // caller reads it.
        DWORD error = ::GetLastError();
        start.reset();
        ::SetLastError(error);
    }
    return HandleCast<KernelHandle>(thread);
}

uint32_t CWin32Kernel::GetCurrentThreadId()
{
    return ::GetCurrentThreadId();
}

KernelHandle CWin32Kernel::CreateMutexW(bool initialOwner, const wchar_t* name)
{
    // If the name already exists, the existing mutex is answered, and the last error is
    // ERROR_ALREADY_EXISTS.
    return HandleCast<KernelHandle>(::CreateMutexW(nullptr, initialOwner, name));
}

void CWin32Kernel::GetNativeSystemInfo(SystemInfo* info)
{
    SYSTEM_INFO system = {};
    ::GetNativeSystemInfo(&system);
    // Only these two fields reach the portable record; the rest of SYSTEM_INFO is dropped.
    info->wProcessorArchitecture = system.wProcessorArchitecture;
    info->dwNumberOfProcessors = system.dwNumberOfProcessors;
}

int32_t CWin32Kernel::InterlockedIncrement(volatile int32_t* addend)
{
    // Answers the value after the increment.
    return AtomicIncrement(AsLong(addend));
}

int32_t CWin32Kernel::InterlockedDecrement(volatile int32_t* addend)
{
    return AtomicDecrement(AsLong(addend));
}

int32_t CWin32Kernel::InterlockedCompareExchange(volatile int32_t* destination, int32_t exchange,
                                                 int32_t comparand)
{
    // Answers the value before the call; exchange is stored only when that value equals comparand.
    return AtomicCompareExchange(AsLong(destination), exchange, comparand);
}

void CWin32Kernel::InitializeCriticalSection(CriticalSection* section)
{
    // Kept on the heap so the portable record need not know the size of CRITICAL_SECTION.
    auto storage = std::make_unique<CRITICAL_SECTION>();
    ::InitializeCriticalSection(storage.get());
    section->m_pImpl = storage.release();
}

void CWin32Kernel::EnterCriticalSection(CriticalSection* section)
{
    ::EnterCriticalSection(SectionOf(section));
}

void CWin32Kernel::LeaveCriticalSection(CriticalSection* section)
{
    ::LeaveCriticalSection(SectionOf(section));
}

void CWin32Kernel::DeleteCriticalSection(CriticalSection* section)
{
    // Ownership is taken before m_pImpl is cleared, so a section that was never initialized or was
    // already deleted reaches the null check and is skipped.
    std::unique_ptr<CRITICAL_SECTION> storage(SectionOf(section));
    section->m_pImpl = nullptr;
    if (storage)
    {
        ::DeleteCriticalSection(storage.get());
    }
}

void CWin32Kernel::OutputDebugStringW(const wchar_t* text)
{
    ::OutputDebugStringW(text);
}

int64_t CWin32Kernel::GetCalendarSeconds()
{
    // FILETIME counts 100-nanosecond steps from 1601-01-01; 11644473600 seconds lie between 1601 and 1970.
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // Truncates to whole seconds. For example, 116444736000000000 ticks gives 11644473600 seconds,
    // which answers 0, the start of 1970.
    return static_cast<int64_t>(ticks.QuadPart / 10000000ULL) - 11644473600LL;
}

} // namespace kdx::win32
