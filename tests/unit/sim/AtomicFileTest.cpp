#include "platform/sim/AtomicFile.h"

#include "ScopedTempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kdx::sim
{
namespace
{

using test::CScopedTempDir;
using test::ReadBytes;
using test::WriteBytes;

// A killed writer leaves its temporary; the next write of the same file removes it, and nothing that may
// belong to a writer still at work or to another file.
TEST(AtomicFileTest, TheNextWriteRemovesOnlyTheTemporariesOfDeadWriters)
{
    CScopedTempDir dir;
    const std::filesystem::path file = dir.Path() / "state.reg";
    for (const char* name :
         {".state.reg.tmp-a1B2c3", ".state.reg.tmp-ZZZZZZ", ".state.reg.tmp-short", ".state.reg.tmp-a1B2c3d",
          ".state.reg.tmp-ab-cd1", ".other.reg.tmp-a1B2c3", "state.reg.tmp-a1B2c3"})
    {
        WriteBytes(dir.Path() / name, "left");
    }
    // A writer still at work: it holds the lock on its temporary.
    WriteBytes(dir.Path() / ".state.reg.tmp-busy01", "half");
    int busy = ::open((dir.Path() / ".state.reg.tmp-busy01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    // Not a regular file, though named like one.
    ASSERT_EQ(::mkdir((dir.Path() / ".state.reg.tmp-dir001").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir.Path() / "elsewhere").c_str(), (dir.Path() / ".state.reg.tmp-link01").c_str()),
              0);
    WriteBytes(dir.Path() / "elsewhere", "not ours to remove");

    WriteFileAtomically(file, "new");
    ::close(busy);

    EXPECT_EQ(ReadBytes(file), "new");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{
                                 ".other.reg.tmp-a1B2c3", ".state.reg.tmp-a1B2c3d", ".state.reg.tmp-ab-cd1",
                                 ".state.reg.tmp-busy01", ".state.reg.tmp-dir001", ".state.reg.tmp-link01",
                                 ".state.reg.tmp-short", "elsewhere", "state.reg", "state.reg.tmp-a1B2c3"}));
    EXPECT_EQ(ReadBytes(dir.Path() / ".state.reg.tmp-busy01"), "half");
}

TEST(AtomicFileTest, AFailedRenameTakesItsTemporaryAway)
{
    CScopedTempDir dir;
    // The rename cannot put a file where a directory with something in it stands.
    const std::filesystem::path blocked = dir.Path() / "blocked";
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_THROW(WriteFileAtomically(blocked, "new"), std::system_error);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"blocked"});
}

} // namespace
} // namespace kdx::sim
