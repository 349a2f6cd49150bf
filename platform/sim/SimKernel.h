// The kernel port of the simulated notebook, on the scheduler: events, waits, threads, critical sections,
// interlocked counts, sleep, debugger output and the calendar clock. One kernel serves every simulated
// process; its handle table is shared (handle values are never reused, so a closed handle stays invalid).
//
// Named mutexes share one namespace (names compare exactly, as the system's object names do); a name lives
// while a handle to its mutex is open. The programs never wait on a mutex, and a wait on one answers
// kWaitFailed with error 6. The machine's processor is x64 unless SetProcessorArchitecture says otherwise.
#pragma once

#include "platform/Kernel.h"
#include "platform/sim/SimScheduler.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kdx::sim
{

// One OutputDebugStringW call, as a debugger would have seen it.
struct DebugOutputRecord
{
    int64_t timeMs = 0; // the simulated clock
    uint32_t processId = 0;
    uint32_t threadId = 0;
    std::wstring text;
};

class CSimKernel final : public IKernel
{
  public:
    explicit CSimKernel(CSimScheduler& scheduler);
    ~CSimKernel() override;
    CSimKernel(const CSimKernel&) = delete;
    CSimKernel& operator=(const CSimKernel&) = delete;

    Win32Error GetLastError() override;
    void SetLastError(Win32Error error) override;
    void Sleep(uint32_t milliseconds) override;
    uint32_t SleepEx(uint32_t milliseconds, bool alertable) override;
    KernelHandle CreateEventW(bool manualReset, bool initialState) override;
    bool SetEvent(KernelHandle event) override;
    bool ResetEvent(KernelHandle event) override;
    bool CloseHandle(KernelHandle handle) override;
    uint32_t WaitForMultipleObjects(uint32_t count, const KernelHandle* handles, bool waitAll,
                                    uint32_t milliseconds) override;
    uint32_t WaitForSingleObject(KernelHandle handle, uint32_t milliseconds) override;
    KernelHandle CreateThread(ThreadStartRoutine routine, void* parameter, uint32_t* threadId) override;
    uint32_t GetCurrentThreadId() override;
    KernelHandle CreateMutexW(bool initialOwner, const wchar_t* name) override;
    void GetNativeSystemInfo(SystemInfo* info) override;
    int32_t InterlockedIncrement(volatile int32_t* addend) override;
    int32_t InterlockedDecrement(volatile int32_t* addend) override;
    int32_t InterlockedCompareExchange(volatile int32_t* destination, int32_t exchange,
                                       int32_t comparand) override;
    void InitializeCriticalSection(CriticalSection* section) override;
    void EnterCriticalSection(CriticalSection* section) override;
    void LeaveCriticalSection(CriticalSection* section) override;
    void DeleteCriticalSection(CriticalSection* section) override;
    void OutputDebugStringW(const wchar_t* text) override;
    int64_t GetCalendarSeconds() override;

    // For other simulated parts (a process object, say): a handle whose object is signalled while
    // isSignalled() answers true. isSignalled is called under the scheduler's lock; whoever changes what it
    // reads calls the scheduler's Changed(). Called with the lock held.
    KernelHandle CreateWaitableObject(const std::unique_lock<std::mutex>& lock,
                                      std::function<bool()> isSignalled, std::string description);
    // For other simulated parts: a handle to an object of theirs (a token, a process), named by a kind of
    // their own, and its data behind a handle (null for another kind or a closed handle). The object is
    // signalled while isSignalled answers true (never when it is null), as for CreateWaitableObject. Lock
    // held.
    KernelHandle CreateDataObject(const std::unique_lock<std::mutex>& lock, const char* kind,
                                  std::shared_ptr<const void> data, std::string description,
                                  std::function<bool()> isSignalled = nullptr);
    std::shared_ptr<const void> ObjectData(const std::unique_lock<std::mutex>& lock, KernelHandle handle,
                                           const char* kind) const;

    // For other simulated parts: queues an asynchronous procedure call to a thread, which runs it in its next
    // alertable wait. Answers false when the thread has ended (the call is dropped). Lock held.
    bool QueueApc(const std::unique_lock<std::mutex>& lock, uint32_t threadId, std::function<void()> apc);

    void SetProcessorArchitecture(uint16_t architecture);

    // What the programs wrote with OutputDebugStringW, in order.
    std::vector<DebugOutputRecord> DebugOutput() const;
    // Handles not yet closed, for leak checks.
    size_t OpenHandleCount() const;

    CSimScheduler& Scheduler() const { return *m_pScheduler; }

    struct Object;
    struct Section;

  private:
    // The object behind a handle, or null (last error kErrorInvalidHandle). Lock held.
    std::shared_ptr<Object> Find(KernelHandle handle) const;
    KernelHandle Insert(std::shared_ptr<Object> object);
    std::shared_ptr<Section> FindSection(const CriticalSection* section, const char* call) const;
    uint32_t Wait(uint32_t count, const KernelHandle* handles, bool waitAll, uint32_t milliseconds,
                  const char* call);
    std::string Describe(KernelHandle handle, const Object& object) const;

    CSimScheduler* m_pScheduler;
    std::map<uintptr_t, std::shared_ptr<Object>> m_handles;
    uintptr_t m_nextHandle = 4;
    std::map<uintptr_t, std::shared_ptr<Section>> m_sections;
    uintptr_t m_nextSection = 1;
    std::vector<DebugOutputRecord> m_debugOutput;
    std::map<std::wstring, std::weak_ptr<Object>> m_namedObjects;
    std::map<uint32_t, std::vector<std::function<void()>>> m_apcs; // by thread, in the order queued
    uint16_t m_processorArchitecture = kProcessorArchitectureAmd64;
};

} // namespace kdx::sim
