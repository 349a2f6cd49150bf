// The kernel behind the fault layer. The calls that can fail on Windows (CreateEventW, SetEvent, ResetEvent,
// CloseHandle, WaitForSingleObject, WaitForMultipleObjects, CreateThread; CreateMutexW with the name as its
// detail) ask by name and fail as Windows does: a null handle, false or kWaitFailed, with the code as the
// last error. Sleep, the interlocked counts, critical sections, debugger output, the last error, the calendar
// clock, the thread's id and the processor cannot fail on Windows and never ask.
#pragma once

#include "platform/sim/SimKernel.h"
#include "platform/sim/faults/FaultLayer.h"

namespace kdx::sim
{

class CFaultyKernel final : public IKernel, private CFaultLayer<CSimKernel>
{
  public:
    using CFaultLayer::CFaultLayer;

    Win32Error GetLastError() override { return m_model.GetLastError(); }
    void SetLastError(Win32Error error) override { m_model.SetLastError(error); }
    void Sleep(uint32_t milliseconds) override { m_model.Sleep(milliseconds); }
    uint32_t SleepEx(uint32_t milliseconds, bool alertable) override
    {
        return m_model.SleepEx(milliseconds, alertable);
    }
    KernelHandle CreateEventW(bool manualReset, bool initialState) override
    {
        return LastError(L"CreateEventW", {}, nullptr, &IKernel::CreateEventW, manualReset, initialState);
    }
    bool SetEvent(KernelHandle event) override
    {
        return LastError(L"SetEvent", {}, false, &IKernel::SetEvent, event);
    }
    bool ResetEvent(KernelHandle event) override
    {
        return LastError(L"ResetEvent", {}, false, &IKernel::ResetEvent, event);
    }
    bool CloseHandle(KernelHandle handle) override
    {
        return LastError(L"CloseHandle", {}, false, &IKernel::CloseHandle, handle);
    }
    uint32_t WaitForMultipleObjects(uint32_t count, const KernelHandle* handles, bool waitAll,
                                    uint32_t milliseconds) override
    {
        return LastError(L"WaitForMultipleObjects", {}, kWaitFailed, &IKernel::WaitForMultipleObjects, count,
                         handles, waitAll, milliseconds);
    }
    uint32_t WaitForSingleObject(KernelHandle handle, uint32_t milliseconds) override
    {
        return LastError(L"WaitForSingleObject", {}, kWaitFailed, &IKernel::WaitForSingleObject, handle,
                         milliseconds);
    }
    KernelHandle CreateThread(ThreadStartRoutine routine, void* parameter, uint32_t* threadId) override
    {
        return LastError(L"CreateThread", {}, nullptr, &IKernel::CreateThread, routine, parameter, threadId);
    }
    uint32_t GetCurrentThreadId() override { return m_model.GetCurrentThreadId(); }
    KernelHandle CreateMutexW(bool initialOwner, const wchar_t* name) override
    {
        return LastError(L"CreateMutexW", name != nullptr ? std::wstring_view(name) : std::wstring_view(),
                         nullptr, &IKernel::CreateMutexW, initialOwner, name);
    }
    void GetNativeSystemInfo(SystemInfo* info) override { m_model.GetNativeSystemInfo(info); }
    int32_t InterlockedIncrement(volatile int32_t* addend) override
    {
        return m_model.InterlockedIncrement(addend);
    }
    int32_t InterlockedDecrement(volatile int32_t* addend) override
    {
        return m_model.InterlockedDecrement(addend);
    }
    int32_t InterlockedCompareExchange(volatile int32_t* destination, int32_t exchange,
                                       int32_t comparand) override
    {
        return m_model.InterlockedCompareExchange(destination, exchange, comparand);
    }
    void InitializeCriticalSection(CriticalSection* section) override
    {
        m_model.InitializeCriticalSection(section);
    }
    void EnterCriticalSection(CriticalSection* section) override { m_model.EnterCriticalSection(section); }
    void LeaveCriticalSection(CriticalSection* section) override { m_model.LeaveCriticalSection(section); }
    void DeleteCriticalSection(CriticalSection* section) override { m_model.DeleteCriticalSection(section); }
    void OutputDebugStringW(const wchar_t* text) override { m_model.OutputDebugStringW(text); }
    int64_t GetCalendarSeconds() override { return m_model.GetCalendarSeconds(); }
};

} // namespace kdx::sim
