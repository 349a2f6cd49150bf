/*
 * Implements the simulated notebook's kernel calls on CSimScheduler, with all state guarded by the
 * scheduler's single lock. Handles are keys into m_handles, whose shared Objects outlive a closed
 * handle while a waiter or a running thread still holds them. Every blocking call builds a
 * predicate and a description and hands both to BlockUntil. Calls that change what a predicate
 * reads (SetEvent, QueueApc, LeaveCriticalSection) call Changed so blocked threads are checked
 * again. Critical sections live in m_sections under a number stored in the caller's struct, and
 * APCs queue per simulated thread until an alertable SleepEx runs them.
 */
#include "platform/sim/SimKernel.h"

#include "platform/sim/SimLastError.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kdx::sim
{

namespace
{

// Ends the whole run on misuse the simulation refuses to model. The text goes to stderr and is
// flushed, so it is not lost in the abort.
[[noreturn]] void Fail(const std::string& text)
{
    std::fprintf(stderr, "kdx sim: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

// Formats a handle value for wait descriptions, so 8 becomes "0x8". Thirty-two bytes hold any
// 64-bit value with its prefix.
std::string Hex(uintptr_t value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Upper bound on handles in one wait; Wait rejects a larger count with kErrorInvalidParameter.
constexpr uint32_t kMaxWaitObjects = 64;

} // namespace

// One kernel object, shared by every handle to it. m_kind decides which fields matter: the two
// flags for events, m_threadId for threads, and the predicate, kind and data for custom objects.
struct CSimKernel::Object
{
    enum class Kind
    {
        Event,
        Thread,
        Mutex,
        Custom,
    };
    Kind m_kind = Kind::Event;
    bool m_bManualReset = false;
    bool m_bSignalled = false;
    uint32_t m_threadId = 0;
    std::function<bool()> m_isSignalled;
    const char* m_pszDataKind = nullptr; // Custom objects of other simulated parts
    std::shared_ptr<const void> m_pData;
    std::string m_description;

    // Lock held.
    bool IsSignalled(const CSimScheduler& scheduler) const
    {
        // A thread counts as signalled once the scheduler reports it ended. A mutex is never
        // signalled, since Wait refuses mutexes before any predicate runs.
        switch (m_kind)
        {
            case Kind::Event:
                return m_bSignalled;
            case Kind::Thread:
                return scheduler.IsThreadEnded(m_threadId);
            case Kind::Custom:
                return m_isSignalled();
            case Kind::Mutex:
                return false;
        }
        return false;
    }

    // A waiter that is released by an auto-reset event takes its signal.
    void Take()
    {
        // Only an auto-reset event is consumed. Manual-reset events, threads and custom objects
        // stay signalled for every other waiter.
        if (m_kind == Kind::Event && !m_bManualReset)
        {
            m_bSignalled = false;
        }
    }
};

// State of one critical section, found by m_number. m_recursion 0 means free. m_owner is a
// std::thread::id, so ownership follows the host thread, while m_ownerSimId only feeds the text.
struct CSimKernel::Section
{
    uintptr_t m_number = 0;
    std::thread::id m_owner;
    uint32_t m_ownerSimId = 0; // for the deadlock report
    uint32_t m_recursion = 0;
};

CSimKernel::CSimKernel(CSimScheduler& scheduler) : m_pScheduler(&scheduler) {}

CSimKernel::~CSimKernel() = default;

Win32Error CSimKernel::GetLastError()
{
    // Both calls use the per-thread slot in SimLastError, which is also the slot the failures
    // below write.
    return GetSimLastError();
}

void CSimKernel::SetLastError(Win32Error error)
{
    SetSimLastError(error);
}

void CSimKernel::Sleep(uint32_t milliseconds)
{
    // Sleep(0) only yields; there is no deadline and no block.
    if (milliseconds == 0)
    {
        m_pScheduler->Yield();
        return;
    }
    auto lock = m_pScheduler->Lock();
    std::optional<int64_t> deadline;
    if (milliseconds != kInfinite)
    {
        // The deadline is on the simulated clock: at NowMs 1000, Sleep(250) wakes at 1250.
        deadline = m_pScheduler->NowMs() + milliseconds;
    }
    // The predicate never holds, so only the deadline ends the block. With kInfinite there is no
    // deadline, and the thread stays blocked under the text "Sleep(INFINITE)".
    const std::function<bool()> never = [] { return false; };
    m_pScheduler->BlockUntil(lock, never, deadline,
                             milliseconds == kInfinite ? "Sleep(INFINITE)"
                                                       : "Sleep(" + std::to_string(milliseconds) + ")");
}

uint32_t CSimKernel::SleepEx(uint32_t milliseconds, bool alertable)
{
    // A non-alertable SleepEx is a plain Sleep and always answers 0.
    if (!alertable)
    {
        Sleep(milliseconds);
        return 0;
    }
    const uint32_t threadId = m_pScheduler->CurrentThreadId();
    auto lock = m_pScheduler->Lock();
    std::optional<int64_t> deadline;
    if (milliseconds != kInfinite)
    {
        deadline = m_pScheduler->NowMs() + milliseconds;
    }
    // Ready as soon as any APC is queued for this thread; QueueApc calls Changed so the predicate
    // is checked again.
    const std::function<bool()> queued = [this, threadId] { return m_apcs.count(threadId) != 0; };
    if (!m_pScheduler->BlockUntil(lock, queued, deadline, "SleepEx(alertable)"))
    {
        // The deadline passed with nothing queued, so the call answers 0, as a plain sleep would.
        return 0;
    }
    // Every APC queued so far is taken at once and its entry erased. They then run in queue order
    // with the lock released, so they may call back into the kernel. An APC queued while they run
    // waits for the next alertable wait.
    std::vector<std::function<void()>> apcs = std::move(m_apcs.at(threadId));
    m_apcs.erase(threadId);
    lock.unlock();
    for (const std::function<void()>& apc : apcs)
    {
        apc();
    }
    return kWaitIoCompletion;
}

bool CSimKernel::QueueApc(const std::unique_lock<std::mutex>& lock, uint32_t threadId,
                          std::function<void()> apc)
{
    // An ended thread can never make another alertable wait, so the call is dropped instead of
    // kept forever.
    if (m_pScheduler->IsThreadEnded(threadId))
    {
        return false;
    }
    // Changed lets a thread blocked in SleepEx see the new entry.
    m_apcs[threadId].push_back(std::move(apc));
    m_pScheduler->Changed(lock);
    return true;
}

KernelHandle CSimKernel::CreateEventW(bool manualReset, bool initialState)
{
    auto object = std::make_shared<Object>();
    object->m_kind = Object::Kind::Event;
    object->m_bManualReset = manualReset;
    object->m_bSignalled = initialState;
    auto lock = m_pScheduler->Lock();
    // Insert touches m_handles, so it needs the lock taken just above.
    return Insert(std::move(object));
}

bool CSimKernel::SetEvent(KernelHandle event)
{
    auto lock = m_pScheduler->Lock();
    std::shared_ptr<Object> object = Find(event);
    if (!object || object->m_kind != Object::Kind::Event)
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    // Setting an event calls Changed so waiters on it can wake. ResetEvent below does not, since
    // losing a signal can never make a wait ready.
    object->m_bSignalled = true;
    m_pScheduler->Changed(lock);
    return true;
}

bool CSimKernel::ResetEvent(KernelHandle event)
{
    auto lock = m_pScheduler->Lock();
    std::shared_ptr<Object> object = Find(event);
    if (!object || object->m_kind != Object::Kind::Event)
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    object->m_bSignalled = false;
    return true;
}

bool CSimKernel::CloseHandle(KernelHandle handle)
{
    auto lock = m_pScheduler->Lock();
    // Only this handle's entry goes. Other handles to the same object, such as a second
    // CreateMutexW handle to one name, keep working.
    if (!Find(handle))
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    // The object itself lives on while a waiter or its running thread holds it.
    m_handles.erase(reinterpret_cast<uintptr_t>(handle));
    return true;
}

uint32_t CSimKernel::WaitForMultipleObjects(uint32_t count, const KernelHandle* handles, bool waitAll,
                                            uint32_t milliseconds)
{
    return Wait(count, handles, waitAll, milliseconds, "WaitForMultipleObjects");
}

uint32_t CSimKernel::WaitForSingleObject(KernelHandle handle, uint32_t milliseconds)
{
    // A single wait is a one-element any-wait, so success always answers kWaitObject0.
    return Wait(1, &handle, false, milliseconds, "WaitForSingleObject");
}

uint32_t CSimKernel::Wait(uint32_t count, const KernelHandle* handles, bool waitAll, uint32_t milliseconds,
                          const char* call)
{
    // Checked before the lock: zero handles, more than kMaxWaitObjects or a null array fail with
    // kErrorInvalidParameter and never block.
    if (count == 0 || count > kMaxWaitObjects || handles == nullptr)
    {
        SetSimLastError(kErrorInvalidParameter);
        return kWaitFailed;
    }
    auto lock = m_pScheduler->Lock();
    std::vector<std::shared_ptr<Object>> objects;
    std::string what = std::string(call) + "(";
    for (uint32_t i = 0; i < count; ++i)
    {
        // One closed or unknown handle fails the whole wait with kErrorInvalidHandle before
        // anything is taken.
        std::shared_ptr<Object> object = Find(handles[i]);
        if (!object)
        {
            SetSimLastError(kErrorInvalidHandle);
            return kWaitFailed;
        }
        // Wait-all rejects the same object twice, even under two different handles, because Find
        // hands back the same shared object. Wait-any allows it.
        if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end())
        {
            SetSimLastError(kErrorInvalidParameter);
            return kWaitFailed;
        }
        if (object->m_kind == Object::Kind::Mutex)
        {
            SetSimLastError(kErrorInvalidHandle); // not simulated: the programs never wait on a mutex
            return kWaitFailed;
        }
        // Names each object for blocked-thread text; a full example is "WaitForSingleObject(0x8
        // auto-reset event; timeout 100 ms)".
        what += (i == 0 ? "" : ", ") + Describe(handles[i], *object);
        objects.push_back(std::move(object));
    }
    what += waitAll ? "; all" : "";
    what +=
        milliseconds == kInfinite ? "; no timeout)" : "; timeout " + std::to_string(milliseconds) + " ms)";

    // The predicate may run after this kernel is gone (a waiter abandoned at teardown), so it holds only the
    // objects and the scheduler.
    const CSimScheduler& scheduler = *m_pScheduler;
    uint32_t index = 0;
    // Runs under the scheduler lock each time it is evaluated. It sets index by reference, and
    // Wait reads index after BlockUntil returns.
    std::function<bool()> ready = [&objects, &scheduler, &index, waitAll]
    {
        // Wait-all takes nothing unless every object is signalled, so a partly ready set leaves
        // its auto-reset events signalled for other waiters. Once all are ready, each one is taken
        // and the answer is kWaitObject0.
        if (waitAll)
        {
            for (const auto& object : objects)
            {
                if (!object->IsSignalled(scheduler))
                {
                    return false;
                }
            }
            for (const auto& object : objects)
            {
                object->Take();
            }
            index = 0;
            return true;
        }
        // Wait-any picks the lowest signalled position. With objects 0 and 2 both signalled, only
        // object 0 is taken, and the call answers kWaitObject0 + 0.
        for (size_t i = 0; i < objects.size(); ++i)
        {
            if (objects[i]->IsSignalled(scheduler))
            {
                objects[i]->Take();
                index = static_cast<uint32_t>(i);
                return true;
            }
        }
        return false;
    };
    std::optional<int64_t> deadline;
    if (milliseconds != kInfinite)
    {
        deadline = m_pScheduler->NowMs() + milliseconds;
    }
    // A true answer means the predicate held and index is set. A false answer is reported as
    // kWaitTimeout.
    if (m_pScheduler->BlockUntil(lock, ready, deadline, std::move(what)))
    {
        return kWaitObject0 + index;
    }
    return kWaitTimeout;
}

KernelHandle CSimKernel::CreateThread(ThreadStartRoutine routine, void* parameter, uint32_t* threadId)
{
    if (routine == nullptr)
    {
        SetSimLastError(kErrorInvalidParameter);
        return nullptr;
    }
    auto object = std::make_shared<Object>();
    object->m_kind = Object::Kind::Thread;
    auto lock = m_pScheduler->Lock();
    KernelHandle handle = Insert(object);
    // The thread is spawned into the caller's process and named after it, for example
    // "CreateThread in process 8". The lambda's copy of object keeps the thread object alive, as
    // the comment below says.
    uint32_t pid = m_pScheduler->CurrentProcessId();
    // The running thread holds its object too: it lives until its handle is closed and the thread has ended.
    object->m_threadId = m_pScheduler->Spawn(lock, pid, "CreateThread in process " + std::to_string(pid),
                                             [object, routine, parameter] { routine(parameter); });
    if (threadId != nullptr)
    {
        *threadId = object->m_threadId;
    }
    return handle;
}

uint32_t CSimKernel::GetCurrentThreadId()
{
    return m_pScheduler->CurrentThreadId();
}

KernelHandle CSimKernel::CreateMutexW(bool initialOwner, const wchar_t* name)
{
    auto lock = m_pScheduler->Lock();
    // Only a non-empty name is looked up, so a null or empty name always makes a new mutex.
    if (name != nullptr && *name != L'\0')
    {
        auto it = m_namedObjects.find(name);
        if (it != m_namedObjects.end())
        {
            // The weak entry expires once every handle to the mutex is closed. A stale name then
            // falls through and is taken over by a new mutex.
            if (std::shared_ptr<Object> existing = it->second.lock())
            {
                KernelHandle handle = Insert(existing);
                // An existing live name gets a fresh handle to the same object, with
                // kErrorAlreadyExists as the last error.
                SetSimLastError(kErrorAlreadyExists);
                return handle;
            }
        }
    }
    auto object = std::make_shared<Object>();
    object->m_kind = Object::Kind::Mutex;
    // m_bSignalled holds "not owned" here. Waits on mutexes are refused, so the flag is never read
    // as a signal.
    object->m_bSignalled = !initialOwner;
    object->m_description = name != nullptr ? "mutex" : "unnamed mutex";
    if (name != nullptr && *name != L'\0')
    {
        m_namedObjects[name] = object;
    }
    KernelHandle handle = Insert(std::move(object));
    // Success clears the last error, so a new mutex can be told apart from an existing one.
    SetSimLastError(kErrorSuccess);
    return handle;
}

void CSimKernel::GetNativeSystemInfo(SystemInfo* info)
{
    auto lock = m_pScheduler->Lock();
    info->wProcessorArchitecture = m_processorArchitecture;
    // Always reports four processors, whatever the architecture.
    info->dwNumberOfProcessors = 4;
}

void CSimKernel::SetProcessorArchitecture(uint16_t architecture)
{
    auto lock = m_pScheduler->Lock();
    m_processorArchitecture = architecture;
}

int32_t CSimKernel::InterlockedIncrement(volatile int32_t* addend)
{
    // atomic_ref makes the update atomic for every caller sharing that int32_t. The answer is the
    // new value: 5 becomes 6, and 6 is returned.
    std::atomic_ref<int32_t> value(*const_cast<int32_t*>(addend));
    return ++value;
}

int32_t CSimKernel::InterlockedDecrement(volatile int32_t* addend)
{
    std::atomic_ref<int32_t> value(*const_cast<int32_t*>(addend));
    return --value;
}

int32_t CSimKernel::InterlockedCompareExchange(volatile int32_t* destination, int32_t exchange,
                                               int32_t comparand)
{
    std::atomic_ref<int32_t> value(*const_cast<int32_t*>(destination));
    // Answers the value found. At 3, with comparand 3 and exchange 9, it stores 9 and returns 3;
    // at 4 it stores nothing and returns 4, because a failed compare writes the actual value into
    // found.
    int32_t found = comparand;
    value.compare_exchange_strong(found, exchange);
    return found;
}

void CSimKernel::InitializeCriticalSection(CriticalSection* section)
{
    auto lock = m_pScheduler->Lock();
    auto state = std::make_shared<Section>();
    // Sections are numbered from 1 and never reused. The number, not a pointer, goes in m_pImpl,
    // so a deleted section (m_pImpl null, key 0) matches no entry.
    state->m_number = m_nextSection++;
    section->m_pImpl = reinterpret_cast<void*>(state->m_number);
    m_sections.emplace(state->m_number, std::move(state));
}

void CSimKernel::EnterCriticalSection(CriticalSection* section)
{
    auto lock = m_pScheduler->Lock();
    std::shared_ptr<Section> state = FindSection(section, "EnterCriticalSection");
    std::thread::id me = std::this_thread::get_id();
    // Re-entry by the owning host thread only counts up, without blocking.
    if (state->m_recursion != 0 && state->m_owner == me)
    {
        ++state->m_recursion;
        return;
    }
    uint32_t simId = m_pScheduler->CurrentThreadId();
    // The predicate tests and claims the section in one step under the lock, so among several
    // blocked threads only the first one evaluated takes it.
    std::function<bool()> take = [state, me, simId]
    {
        if (state->m_recursion != 0)
        {
            return false;
        }
        state->m_owner = me;
        state->m_ownerSimId = simId;
        state->m_recursion = 1;
        return true;
    };
    // The owner's simulated id is read now, for the text only. There is no deadline, so a section
    // that is never left shows this thread blocked under this text.
    std::string what = "EnterCriticalSection(section " + std::to_string(state->m_number) +
                       ", held by thread " + std::to_string(state->m_ownerSimId) + ")";
    m_pScheduler->BlockUntil(lock, take, std::nullopt, std::move(what));
}

void CSimKernel::LeaveCriticalSection(CriticalSection* section)
{
    auto lock = m_pScheduler->Lock();
    std::shared_ptr<Section> state = FindSection(section, "LeaveCriticalSection");
    // Leaving a section the calling host thread does not hold aborts the run.
    if (state->m_recursion == 0 || state->m_owner != std::this_thread::get_id())
    {
        Fail("LeaveCriticalSection: section " + std::to_string(state->m_number) +
             " is not owned by the calling thread");
    }
    // Only the last matching leave frees the section and wakes its waiters.
    if (--state->m_recursion == 0)
    {
        state->m_owner = {};
        state->m_ownerSimId = 0;
        m_pScheduler->Changed(lock);
    }
}

void CSimKernel::DeleteCriticalSection(CriticalSection* section)
{
    auto lock = m_pScheduler->Lock();
    std::shared_ptr<Section> state = FindSection(section, "DeleteCriticalSection");
    if (state->m_recursion != 0)
    {
        // Undefined on Windows: the owner would leave a section that is gone, in memory that may be too.
        Fail("DeleteCriticalSection: section " + std::to_string(state->m_number) + " is held by thread " +
             std::to_string(state->m_ownerSimId));
    }
    m_sections.erase(state->m_number);
    // With m_pImpl cleared, any later use of this section aborts in FindSection.
    section->m_pImpl = nullptr;
}

void CSimKernel::OutputDebugStringW(const wchar_t* text)
{
    if (text == nullptr)
    {
        // A null text is ignored and nothing is recorded.
        return;
    }
    auto lock = m_pScheduler->Lock();
    // Records the clock, process and thread of each call in call order, which is what DebugOutput
    // returns.
    m_debugOutput.push_back(DebugOutputRecord{m_pScheduler->NowMs(), m_pScheduler->CurrentProcessId(),
                                              m_pScheduler->CurrentThreadId(), text});
}

int64_t CSimKernel::GetCalendarSeconds()
{
    return m_pScheduler->CalendarSeconds();
}

KernelHandle CSimKernel::CreateWaitableObject(const std::unique_lock<std::mutex>& lock,
                                              std::function<bool()> isSignalled, std::string description)
{
    (void)lock; // proves the caller holds the scheduler's lock
    auto object = std::make_shared<Object>();
    object->m_kind = Object::Kind::Custom;
    object->m_isSignalled = std::move(isSignalled);
    object->m_description = std::move(description);
    return Insert(std::move(object));
}

KernelHandle CSimKernel::CreateDataObject(const std::unique_lock<std::mutex>& lock, const char* kind,
                                          std::shared_ptr<const void> data, std::string description,
                                          std::function<bool()> isSignalled)
{
    if (!isSignalled)
    {
        // A null predicate becomes one that never holds, so such a data object is never signalled.
        isSignalled = [] { return false; };
    }
    KernelHandle handle = CreateWaitableObject(lock, std::move(isSignalled), std::move(description));
    // The object was inserted under this same lock just above, so at() finds it.
    Object& object = *m_handles.at(reinterpret_cast<uintptr_t>(handle));
    object.m_pszDataKind = kind;
    object.m_pData = std::move(data);
    return handle;
}

std::shared_ptr<const void> CSimKernel::ObjectData(const std::unique_lock<std::mutex>& lock,
                                                   KernelHandle handle, const char* kind) const
{
    (void)lock;
    auto it = m_handles.find(reinterpret_cast<uintptr_t>(handle));
    // Answers null for an unknown handle, for an object without a kind, or for a different kind.
    // Kinds compare by string content, not by pointer.
    if (it == m_handles.end() || it->second->m_pszDataKind == nullptr ||
        std::strcmp(it->second->m_pszDataKind, kind) != 0)
    {
        return nullptr;
    }
    return it->second->m_pData;
}

std::vector<DebugOutputRecord> CSimKernel::DebugOutput() const
{
    auto lock = m_pScheduler->Lock();
    return m_debugOutput;
}

size_t CSimKernel::OpenHandleCount() const
{
    auto lock = m_pScheduler->Lock();
    return m_handles.size();
}

std::shared_ptr<CSimKernel::Object> CSimKernel::Find(KernelHandle handle) const
{
    // Only reads the table and sets no error itself; each caller sets kErrorInvalidHandle on null.
    auto it = m_handles.find(reinterpret_cast<uintptr_t>(handle));
    return it == m_handles.end() ? nullptr : it->second;
}

KernelHandle CSimKernel::Insert(std::shared_ptr<Object> object)
{
    // Values start at 4 and rise by 4 (4, 8, 12 and so on) and are never reused, so null never
    // names an object and a closed value never comes back.
    uintptr_t value = m_nextHandle;
    m_nextHandle += 4; // as Windows hands them out
    m_handles.emplace(value, std::move(object));
    return reinterpret_cast<KernelHandle>(value);
}

std::shared_ptr<CSimKernel::Section> CSimKernel::FindSection(const CriticalSection* section,
                                                             const char* call) const
{
    // A null section pointer aborts just as an uninitialized section does.
    auto it = m_sections.end();
    if (section != nullptr)
    {
        it = m_sections.find(reinterpret_cast<uintptr_t>(section->m_pImpl));
    }
    if (it == m_sections.end())
    {
        Fail(std::string(call) + ": the section was never initialized or has been deleted");
    }
    return it->second;
}

std::string CSimKernel::Describe(KernelHandle handle, const Object& object) const
{
    std::string text = Hex(reinterpret_cast<uintptr_t>(handle)) + " ";
    switch (object.m_kind)
    {
        case Object::Kind::Event:
            return text + (object.m_bManualReset ? "manual-reset event" : "auto-reset event");
        case Object::Kind::Thread:
            // For example "0x10 thread 3 "name"", with the name taken from the scheduler.
            return text + "thread " + std::to_string(object.m_threadId) + " \"" +
                   m_pScheduler->ThreadName(object.m_threadId) + "\"";
        case Object::Kind::Mutex:
        case Object::Kind::Custom:
            return text + object.m_description;
    }
    return text;
}

} // namespace kdx::sim
