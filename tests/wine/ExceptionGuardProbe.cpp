// Runs the Windows exception guard under Wine: processor faults and C++ exceptions inside guarded routines,
// nested guards, a long run of faults, two threads at once. Prints one line per check and exits 0 when every
// check passed. With the argument "unguarded" it faults outside any guard, which must end the process with
// the fault's code.
#include "platform/win32/Win32ExceptionGuard.h"
#include "platform/win32/Windows.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

using namespace kdx;
using kdx::win32::CWin32ExceptionGuard;

namespace
{

constexpr uint32_t kIntDivideByZeroCode = 0xC0000094;
constexpr uint32_t kUntouched = 0x12345678;

int g_failures = 0;

void Check(bool passed, const char* what)
{
    std::printf("%s %s\n", passed ? "PASS" : "FAIL", what);
    if (!passed)
    {
        ++g_failures;
    }
}

// Faults the optimiser can neither see through nor move: the pointer and the divisor come from memory it
// must read at the time.
int* volatile g_nullPointer = nullptr;
volatile int g_zero = 0;
volatile int g_sink = 0;

void WriteThroughNull()
{
    *g_nullPointer = 1;
}

void DivideByZero()
{
    g_sink = 100 / g_zero;
}

// Runs body under a fresh guard; answers Run's result and the code it reported (kUntouched when none).
template <class F> bool Guarded(F&& body, uint32_t* code)
{
    CWin32ExceptionGuard guard;
    *code = kUntouched;
    return RunGuarded(guard, std::forward<F>(body), code);
}

#if defined(__i386__)
// The head of the thread's handler chain, which a guard must leave as it found it. (x86-64 finds handlers
// through tables: there is no chain to leave behind.)
void* HandlerChainHead()
{
    void* head = nullptr;
    asm volatile("movl %%fs:0, %0" : "=r"(head)); // NtCurrentTeb's read trips GCC 12's -Warray-bounds
    return head;
}
#endif

// The process's committed private memory, from the address space itself.
size_t PrivateBytes()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (auto* address = static_cast<BYTE*>(nullptr);
         ::VirtualQuery(address, &region, sizeof(region)) == sizeof(region);
         address = static_cast<BYTE*>(region.BaseAddress) + region.RegionSize)
    {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
        {
            total += region.RegionSize;
        }
    }
    return total;
}

void CheckFaults()
{
    uint32_t code = 0;
    bool completed = Guarded([] { WriteThroughNull(); }, &code);
    Check(!completed && code == kAccessViolationCode, "null-pointer write: false, 0xC0000005");

    completed = Guarded([] { DivideByZero(); }, &code);
    Check(!completed && code == kIntDivideByZeroCode, "integer divide by zero: false, 0xC0000094");

    completed = Guarded([] { throw std::runtime_error("thrown"); }, &code);
    Check(!completed && code == kCppExceptionCode, "C++ exception: false, kCppExceptionCode");

    completed = Guarded([] { throw 7; }, &code);
    Check(!completed && code == kCppExceptionCode, "C++ exception of a plain type: false, kCppExceptionCode");

    bool ran = false;
    completed = Guarded([&ran] { ran = true; }, &code);
    Check(completed && ran && code == kUntouched, "a routine that returns: true, code untouched");

    // A structured exception raised by the program itself ends the routine with its code as well.
    completed = Guarded([] { ::RaiseException(0xE0001234, EXCEPTION_NONCONTINUABLE, 0, nullptr); }, &code);
    Check(!completed && code == 0xE0001234, "RaiseException: false, its code");
}

// A fault that a call inside the routine handles itself never reaches the guard: IsBadReadPtr reads the
// address under its own handler and answers true.
void CheckInnerHandlerFirst()
{
    uint32_t code = 0;
    BOOL bad = FALSE;
    bool completed = Guarded([&bad] { bad = ::IsBadReadPtr(nullptr, 4); }, &code);
    Check(completed && bad != FALSE && code == kUntouched,
          "a fault the system handles inside a call stays there");
}

#if defined(__i386__)
// A handler of a frame between the fault and the guard that passes the exception on: it is asked to unwind
// before the guard resumes, and its registration comes off the chain.
struct CDecliningRecord
{
    EXCEPTION_REGISTRATION_RECORD m_registration;
    int* m_pSearches;
    int* m_pUnwinds;
};

EXCEPTION_DISPOSITION NTAPI DecliningHandler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT*,
                                             void*)
{
    auto* self = static_cast<CDecliningRecord*>(establisherFrame);
    ++*((record->ExceptionFlags & EXCEPTION_UNWIND) != 0 ? self->m_pUnwinds : self->m_pSearches);
    return ExceptionContinueSearch;
}

// Registers a declining handler in its own frame, as a function with __try/__finally would, then faults.
__attribute__((noinline)) void FaultUnderDecliningHandler(int* searches, int* unwinds)
{
    CDecliningRecord between{};
    between.m_registration.Next = static_cast<EXCEPTION_REGISTRATION_RECORD*>(HandlerChainHead());
    between.m_registration.Handler = &DecliningHandler;
    between.m_pSearches = searches;
    between.m_pUnwinds = unwinds;
    asm volatile("movl %0, %%fs:0" : : "r"(&between.m_registration) : "memory");
    WriteThroughNull();
}

void CheckHandlerInBetween()
{
    int searches = 0;
    int unwinds = 0;
    void* chainBefore = HandlerChainHead();
    uint32_t code = 0;
    bool completed = Guarded([&] { FaultUnderDecliningHandler(&searches, &unwinds); }, &code);
    Check(!completed && code == kAccessViolationCode && searches == 1 && unwinds == 1 &&
              HandlerChainHead() == chainBefore,
          "a handler in between is asked first, then unwound and taken off the chain");
}
#endif

void CheckCppInsideRoutine()
{
    // After faults were caught, C++ exceptions still unwind normally inside a guarded routine.
    uint32_t code = 0;
    int caught = 0;
    bool completed = Guarded(
        [&caught]
        {
            for (int i = 0; i < 3; ++i)
            {
                try
                {
                    throw std::runtime_error("inside");
                }
                catch (const std::runtime_error&)
                {
                    ++caught;
                }
            }
        },
        &code);
    Check(completed && caught == 3 && code == kUntouched, "C++ exceptions caught inside the routine");
}

void CheckNested()
{
    uint32_t outerCode = 0;
    uint32_t innerCode = 0;
    bool innerCompleted = true;
    bool afterInner = false;
    bool outerCompleted = Guarded(
        [&]
        {
            innerCompleted = Guarded([] { WriteThroughNull(); }, &innerCode);
            afterInner = true;
        },
        &outerCode);
    Check(outerCompleted && afterInner && !innerCompleted && innerCode == kAccessViolationCode &&
              outerCode == kUntouched,
          "nested: the inner guard takes the fault, the outer routine goes on");

    // After the inner guard has caught one, the outer guard still catches a fault of its own routine.
    bool innerThrew = false;
    outerCompleted = Guarded(
        [&]
        {
            uint32_t code = 0;
            innerCompleted = Guarded([] { DivideByZero(); }, &code);
            innerThrew = !innerCompleted && code == kIntDivideByZeroCode;
            WriteThroughNull();
        },
        &outerCode);
    Check(!outerCompleted && innerThrew && outerCode == kAccessViolationCode,
          "nested: after the inner guard caught a fault, the outer one catches the next");

    // A C++ exception in the inner routine is the inner guard's; the outer routine then faults.
    outerCompleted = Guarded(
        [&]
        {
            uint32_t code = 0;
            innerCompleted = Guarded([] { throw 1; }, &code);
            innerThrew = !innerCompleted && code == kCppExceptionCode;
            DivideByZero();
        },
        &outerCode);
    Check(!outerCompleted && innerThrew && outerCode == kIntDivideByZeroCode,
          "nested: a C++ exception stays with the inner guard");

    // Three deep: the fault in the innermost routine is the innermost guard's only.
    uint32_t codes[3] = {0, 0, 0};
    bool results[3] = {false, false, false};
    results[0] = Guarded(
        [&] {
            results[1] =
                Guarded([&] { results[2] = Guarded([] { WriteThroughNull(); }, &codes[2]); }, &codes[1]);
        },
        &codes[0]);
    Check(results[0] && results[1] && !results[2] && codes[0] == kUntouched && codes[1] == kUntouched &&
              codes[2] == kAccessViolationCode,
          "nested three deep: only the innermost guard sees the fault");
}

// The values the caller keeps in registers across Run survive a fault inside it.
__attribute__((noinline)) void CheckRegistersKept()
{
    volatile int seed = 3;
    int a = seed * 11, b = seed * 13, c = seed * 17, d = seed * 19, e = seed * 23, f = seed * 29;
    double x = seed * 1.5, y = seed * 2.5, z = seed * 3.5, w = seed * 4.5;
    uint32_t code = 0;
    bool completed = Guarded([] { WriteThroughNull(); }, &code);
    bool kept = a == 33 && b == 39 && c == 51 && d == 57 && e == 69 && f == 87 && x == 4.5 && y == 7.5 &&
                z == 10.5 && w == 13.5;
    Check(!completed && code == kAccessViolationCode && kept, "the caller's values survive a caught fault");
}

void CheckLoop()
{
    constexpr int kFaults = 20000;
#if defined(__i386__)
    void* chainBefore = HandlerChainHead();
#endif
    uintptr_t firstFrame = 0;
    bool sameFrame = true;
    bool allCaught = true;
    size_t bytesBefore = 0;
    for (int i = 0; i < kFaults; ++i)
    {
        if (i == 100)
        {
            bytesBefore = PrivateBytes(); // after the first faults, which may set up what the system keeps
        }
        uint32_t code = 0;
        uintptr_t frame = 0;
        bool completed = Guarded(
            [&frame, i]
            {
                volatile int local = i;
                frame = reinterpret_cast<uintptr_t>(&local);
                if (i % 2 == 0)
                {
                    WriteThroughNull();
                }
                DivideByZero();
            },
            &code);
        allCaught =
            allCaught && !completed && code == (i % 2 == 0 ? kAccessViolationCode : kIntDivideByZeroCode);
        if (i == 0)
        {
            firstFrame = frame;
        }
        sameFrame = sameFrame && frame == firstFrame;
    }
    size_t bytesAfter = PrivateBytes();
    Check(allCaught, "20000 faults in a loop: each caught with its code");
    Check(sameFrame, "20000 faults in a loop: the routine's frame stays where it was (no stack growth)");
#if defined(__i386__)
    Check(HandlerChainHead() == chainBefore, "20000 faults in a loop: the handler chain as before");
#endif
    std::printf("private bytes before %zu, after %zu\n", bytesBefore, bytesAfter);
    Check(bytesBefore != 0 && bytesAfter < bytesBefore + 256 * 1024,
          "20000 faults in a loop: no memory kept per fault");
}

void CheckTwoThreads()
{
    constexpr int kFaults = 5000;
    std::atomic<int> ready{0};
    auto worker = [&ready](bool accessViolation, int* caught)
    {
        ++ready;
        while (ready.load() < 2)
        {
            // both threads fault at the same time
        }
        for (int i = 0; i < kFaults; ++i)
        {
            uint32_t code = 0;
            bool completed = Guarded(
                [accessViolation]
                {
                    if (accessViolation)
                    {
                        WriteThroughNull();
                    }
                    DivideByZero();
                },
                &code);
            if (!completed && code == (accessViolation ? kAccessViolationCode : kIntDivideByZeroCode))
            {
                ++*caught;
            }
        }
    };
    int caughtFirst = 0;
    int caughtSecond = 0;
    std::thread first(worker, true, &caughtFirst);
    std::thread second(worker, false, &caughtSecond);
    first.join();
    second.join();
    std::printf("thread results: %d and %d of %d\n", caughtFirst, caughtSecond, kFaults);
    Check(caughtFirst == kFaults && caughtSecond == kFaults,
          "two threads at once: each catches its own faults");
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc > 1 && std::wcscmp(argv[1], L"unguarded") == 0)
    {
        // A guard ran and caught a fault first, so the handlers exist: they must still leave this one alone.
        uint32_t code = 0;
        Guarded([] { WriteThroughNull(); }, &code);
        std::printf("guarded fault caught with 0x%08X; now one outside any guard\n",
                    static_cast<unsigned>(code));
        WriteThroughNull();
        std::printf("still running after an unguarded fault\n");
        return 2;
    }
    CheckFaults();
    CheckInnerHandlerFirst();
#if defined(__i386__)
    CheckHandlerInBetween();
#endif
    CheckCppInsideRoutine();
    CheckNested();
    CheckRegistersKept();
    CheckLoop();
    CheckTwoThreads();
    std::printf("%d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
