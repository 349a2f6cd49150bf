#include "platform/win32/Win32ExceptionGuard.h"

#include "platform/win32/Windows.h"

// MinGW's g++ has no __try, and its catch (...) never sees a structured exception (an access violation, a
// divide by zero): a processor fault raised inside the routine would end the process. So the guard puts an
// exception handler of its own on the stack between Run and the routine, as __try would, and the system's
// dispatcher calls it in its turn: only after every handler nearer to the fault (the system's own __try
// blocks inside the calls the routine makes, inner guards) has passed the exception on. When an exception
// reaches it that the guard takes, the handler unwinds the system's way to the guard's frame (the system's
// termination handlers of the frames in between run, and on x86 their registrations come off the thread's
// handler chain) and resumes the thread there; Run then answers false with the exception's code.
//
// What a caught fault leaves behind: the C++ frames between the fault and the guard are left without their
// destructors (GCC's unwinder runs cleanups only for its own exceptions, on either architecture), so objects
// owned there may leak, and a lock taken there and held at the fault stays taken. The service's guarded
// regions take no lock inside them: the engine lock (recursive) is taken by their callers, outside the guard.
//
// The guard keeps no state of its own, per thread or per process: the handler finds its guard from the frame
// the system hands it, so guards nest (the innermost catches) and threads are independent. A fault outside
// any guard meets no handler of the guard's and ends the process as before.
//
// Each architecture has its own kind of handler:
//  - x86-64: handlers are found through the unwind tables. KdxGuardCall (assembly below) calls the routine
//    under a table entry naming KdxGuardFrameHandler; on a fault the handler calls RtlUnwindEx to the label
//    KdxGuardResume inside KdxGuardCall, which restores every non-volatile register from the unwind data of
//    the frames in between, as for __except.
//  - x86: handlers are registered in a chain that starts in the thread's TEB. CallGuarded pushes a record
//    with GuardFrameHandler onto it; on a fault the handler calls RtlUnwind up to that record (which calls
//    the inner records' handlers to unwind and takes them off) and jumps back into CallGuarded with
//    __builtin_longjmp, whose receiver GCC compiles to restore every register it needs from its own frame.

namespace kdx::win32
{

namespace
{

// GCC's own exception codes: a C++ throw (x86-64, whose unwinder raises C++ exceptions as structured ones),
// and the two its unwinder raises while one travels. They go on to Run's catch.
constexpr DWORD kGccThrowCode = 0x20474343;
constexpr DWORD kGccUnwindCode = 0x21474343;
constexpr DWORD kGccForcedUnwindCode = 0x22474343;
// A debugger's notifications, which an application never ends with: output for the debugger, Ctrl+C for a
// debugged console, a thread's name.
constexpr DWORD kDbgPrintExceptionWide = 0x4001000A;
constexpr DWORD kSetThreadNameException = 0x406D1388;

// Which exceptions end the routine when they reach the guard. C++ exceptions are taken by Run's catch;
// breakpoints and debugger notifications belong to a debugger; a stack overflow ends the process, since the
// thread has no stack left to run the handler's unwind on and no guard page left to catch the next one.
bool TakesException(DWORD code)
{
    switch (code)
    {
        case kGccThrowCode:
        case kGccUnwindCode:
        case kGccForcedUnwindCode:
        case EXCEPTION_BREAKPOINT:
        case EXCEPTION_SINGLE_STEP:
        case DBG_PRINTEXCEPTION_C:
        case kDbgPrintExceptionWide:
        case DBG_CONTROL_C:
        case kSetThreadNameException:
        case EXCEPTION_STACK_OVERFLOW:
            return false;
        default:
            return true;
    }
}

// True for the calls that unwind frames rather than look for a handler.
bool IsUnwinding(const EXCEPTION_RECORD* record)
{
    return (record->ExceptionFlags & EXCEPTION_UNWIND) != 0;
}

} // namespace

#if defined(__x86_64__)

namespace
{

struct CGuardFrame
{
    DWORD m_code = 0; // the exception that ended the routine
};

} // namespace

// KdxGuardCall(routine, context, frame) calls routine(context) and answers 1; when a fault ends the routine,
// the handler resumes at KdxGuardResume, which answers 0. The frame's address is kept at 32(%rsp), above the
// routine's home area, where the handler finds it from the establisher frame (the stack pointer after the
// prologue). The table entry names the handler for exceptions only: an unwind passing through the frame needs
// nothing of it.
#define KDX_GUARD_FRAME_SLOT 32
#define KDX_STRINGIZE2(x) #x
#define KDX_STRINGIZE(x) KDX_STRINGIZE2(x)
extern "C"
{
    int KdxGuardCall(GuardedRoutine routine, void* context, void* frame);
    void KdxGuardResume();
    EXCEPTION_DISPOSITION KdxGuardFrameHandler(EXCEPTION_RECORD* record, void* establisherFrame,
                                               CONTEXT* context, void* dispatcherContext);
}
asm(R"(
    .text
    .p2align 4
    .globl KdxGuardCall
    .def KdxGuardCall; .scl 2; .type 32; .endef
    .seh_proc KdxGuardCall
KdxGuardCall:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq %r8, )" KDX_STRINGIZE(KDX_GUARD_FRAME_SLOT) R"((%rsp)
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    movl $1, %eax
    addq $40, %rsp
    ret
    .globl KdxGuardResume
KdxGuardResume:
    xorl %eax, %eax
    addq $40, %rsp
    ret
    .seh_handler KdxGuardFrameHandler, @except
    .seh_endproc
)");

extern "C" EXCEPTION_DISPOSITION KdxGuardFrameHandler(EXCEPTION_RECORD* record, void* establisherFrame,
                                                      CONTEXT* /*context*/, void* dispatcherContext)
{
    if (IsUnwinding(record) || !TakesException(record->ExceptionCode))
    {
        return ExceptionContinueSearch;
    }
    auto* frame =
        *reinterpret_cast<CGuardFrame**>(static_cast<BYTE*>(establisherFrame) + KDX_GUARD_FRAME_SLOT);
    frame->m_code = record->ExceptionCode;
    auto* dispatcher = static_cast<DISPATCHER_CONTEXT*>(dispatcherContext);
    // Does not return: the thread goes on at KdxGuardResume with KdxGuardCall's stack and registers.
    ::RtlUnwindEx(establisherFrame, reinterpret_cast<void*>(&KdxGuardResume), record, nullptr,
                  dispatcher->ContextRecord, dispatcher->HistoryTable);
    return ExceptionContinueSearch;
}

namespace
{

bool CallGuarded(CGuardFrame& frame, GuardedRoutine routine, void* context)
{
    return KdxGuardCall(routine, context, &frame) != 0;
}

// Nothing of the frame is left anywhere once KdxGuardCall has gone, however it went.
void LeaveAfterThrow(CGuardFrame& /*frame*/) {}

} // namespace

#elif defined(__i386__)

namespace
{

struct CGuardFrame
{
    EXCEPTION_REGISTRATION_RECORD m_registration; // first: the handler's establisher frame is the frame
    void* m_jumpBuffer[5];                        // __builtin_setjmp's buffer, set in CallGuarded
    DWORD m_code = 0;                             // the exception that ended the routine
};

// The thread's TIB, whose first field heads the handler chain. NtCurrentTeb reads the same pointer, but GCC
// 12 takes its segment-relative read for an access outside an array (-Warray-bounds).
NT_TIB* ThreadInformation()
{
    NT_TIB* tib = nullptr;
    asm("movl %%fs:0x18, %0" : "=r"(tib));
    return tib;
}

EXCEPTION_DISPOSITION NTAPI GuardFrameHandler(EXCEPTION_RECORD* record, void* establisherFrame,
                                              CONTEXT* /*context*/, void* /*dispatcherContext*/)
{
    if (IsUnwinding(record) || !TakesException(record->ExceptionCode))
    {
        return ExceptionContinueSearch;
    }
    auto* frame = static_cast<CGuardFrame*>(establisherFrame);
    frame->m_code = record->ExceptionCode;
    // Unwinds the records above ours (the dispatcher's own among them) and returns with ours at the chain's
    // head; then the thread goes back into CallGuarded, leaving the dispatcher's frames behind.
    ::RtlUnwind(establisherFrame, nullptr, record, nullptr);
    __builtin_longjmp(frame->m_jumpBuffer, 1);
}

// Kept out of line: __builtin_longjmp must come from another function than the __builtin_setjmp it returns
// to, and the receiver's frame must still exist when it does.
__attribute__((noinline)) bool CallGuarded(CGuardFrame& frame, GuardedRoutine routine, void* context)
{
    frame.m_registration.Next = ThreadInformation()->ExceptionList;
    frame.m_registration.Handler = &GuardFrameHandler;
    if (__builtin_setjmp(frame.m_jumpBuffer) != 0)
    {
        ThreadInformation()->ExceptionList = frame.m_registration.Next;
        return false;
    }
    ThreadInformation()->ExceptionList = &frame.m_registration;
    routine(context);
    ThreadInformation()->ExceptionList = frame.m_registration.Next;
    return true;
}

// A C++ exception leaves CallGuarded by GCC's own unwinder, which knows nothing of the chain: the record (and
// any the routine's callers had pushed and not taken off) comes off here.
void LeaveAfterThrow(CGuardFrame& frame)
{
    ThreadInformation()->ExceptionList = frame.m_registration.Next;
}

} // namespace

#else
#error "the exception guard knows x86-64 and x86 only"
#endif

bool CWin32ExceptionGuard::Run(GuardedRoutine routine, void* context, uint32_t* exceptionCode)
{
    CGuardFrame frame;
    try
    {
        if (CallGuarded(frame, routine, context))
        {
            return true;
        }
    }
    catch (...)
    {
        LeaveAfterThrow(frame);
        frame.m_code = kCppExceptionCode;
    }
    if (exceptionCode != nullptr)
    {
        *exceptionCode = frame.m_code;
    }
    return false;
}

} // namespace kdx::win32
