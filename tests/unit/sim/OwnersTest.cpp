// The owners of what the ports hand out, on the simulated kernel: closing keeps the thread's last error, and
// a scoped lock is left on every way out of its scope.
#include "platform/Handles.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/faults/FaultyKernel.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kdx::sim
{
namespace
{

class OwnersTest : public ::testing::Test
{
  protected:
    CSimScheduler m_scheduler{SimMode::Virtual};
    CSimFaults m_faults;
    CSimKernel m_model{m_scheduler};
    CFaultyKernel m_kernel{m_model, m_faults}; // what a program is given
    CSimThreadScope m_scope{m_scheduler, 1, "test"};
};

TEST_F(OwnersTest, AnOwnerThatClosesKeepsTheLastErrorOfTheCallThatFailed)
{
    CKernelHandle event(m_kernel, m_kernel.CreateEventW(true, false));
    ASSERT_TRUE(event);
    // The close itself fails and sets its own error; the caller still reads the one it is reporting.
    m_faults.FailNth(L"CloseHandle", 1, kErrorInvalidHandle);
    m_kernel.SetLastError(kErrorServiceDoesNotExist);
    event.Reset();
    EXPECT_EQ(m_kernel.GetLastError(), kErrorServiceDoesNotExist);
    EXPECT_EQ(m_faults.Fired(), 1u);

    // A close that succeeds keeps it too.
    CKernelHandle other(m_kernel, m_kernel.CreateEventW(true, false));
    m_kernel.SetLastError(kErrorAccessDenied);
    other.Reset();
    EXPECT_EQ(m_kernel.GetLastError(), kErrorAccessDenied);
}

uint32_t EnterAndLeave(void* parameter)
{
    auto* args = static_cast<std::pair<IKernel*, CriticalSection*>*>(parameter);
    CCriticalSectionLock lock(*args->first, *args->second);
    return 0;
}

TEST_F(OwnersTest, AScopedLockIsLeftWhenAnExceptionEndsItsScope)
{
    CriticalSection section;
    m_kernel.InitializeCriticalSection(&section);
    try
    {
        CCriticalSectionLock lock(m_kernel, section);
        throw std::runtime_error("a failure inside the locked work");
    }
    catch (const std::runtime_error&)
    {
    }
    // Another thread gets the lock at once; had the throw left it held, the wait would time out.
    std::pair<IKernel*, CriticalSection*> args{&m_kernel, &section};
    CKernelHandle thread(m_kernel, m_kernel.CreateThread(EnterAndLeave, &args, nullptr));
    ASSERT_TRUE(thread);
    EXPECT_EQ(m_kernel.WaitForSingleObject(thread.Get(), 1000), kWaitObject0);
    m_kernel.DeleteCriticalSection(&section);
}

} // namespace
} // namespace kdx::sim
