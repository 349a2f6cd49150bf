#include "platform/sim/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace kdx::sim
{

namespace
{
class CFileDescriptor
{
  public:
    explicit CFileDescriptor(int fd) : m_fd(fd) {}
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    ~CFileDescriptor() { Close(); }
    int Get() const { return m_fd; }
    int Close() { return m_fd < 0 ? 0 : ::close(std::exchange(m_fd, -1)); }

  private:
    int m_fd;
};

// Removes the temporary file unless the rename took it.
class CTemporaryFile
{
  public:
    explicit CTemporaryFile(std::string path) : m_path(std::move(path)) {}
    CTemporaryFile(const CTemporaryFile&) = delete;
    CTemporaryFile& operator=(const CTemporaryFile&) = delete;
    ~CTemporaryFile()
    {
        if (!m_bKept)
        {
            ::unlink(m_path.c_str());
        }
    }
    const std::string& Path() const { return m_path; }
    void Keep() { m_bKept = true; }

  private:
    std::string m_path;
    bool m_bKept = false;
};

[[noreturn]] void ThrowErrno(const char* step)
{
    throw std::system_error(errno, std::generic_category(), step);
}
} // namespace

void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes)
{
    std::filesystem::path directory = file.parent_path();
    if (directory.empty())
    {
        directory = ".";
    }
    std::string pattern = (directory / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    CFileDescriptor temporary(::mkstemp(pattern.data()));
    if (temporary.Get() < 0)
    {
        ThrowErrno("cannot create a temporary file");
    }
    CTemporaryFile cleanup(pattern);

    size_t written = 0;
    while (written < bytes.size())
    {
        ssize_t n = ::write(temporary.Get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0)
        {
            ThrowErrno("cannot write");
        }
        written += static_cast<size_t>(n);
    }
    // mkstemp creates the file readable by its owner only; the target is an ordinary file.
    if (::fchmod(temporary.Get(), 0644) != 0 || ::fsync(temporary.Get()) != 0)
    {
        ThrowErrno("cannot flush");
    }
    if (temporary.Close() != 0)
    {
        ThrowErrno("cannot close");
    }
    if (::rename(cleanup.Path().c_str(), file.c_str()) != 0)
    {
        ThrowErrno("cannot rename the temporary file over it");
    }
    cleanup.Keep();

    CFileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0 || ::fsync(dir.Get()) != 0)
    {
        ThrowErrno("cannot flush its directory");
    }
}

} // namespace kdx::sim
