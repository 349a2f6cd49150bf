#include "platform/sim/AtomicFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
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

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name still names the file open as fd.
bool NamesFile(const std::string& path, int fd)
{
    struct stat named;
    struct stat open;
    return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && SameFile(named, open);
}

// mkstemp's name for the file's temporary: ".NAME.tmp-" and six letters or digits.
std::string TemporaryPrefix(const std::filesystem::path& file)
{
    return "." + file.filename().string() + ".tmp-";
}

bool IsTemporaryOf(const std::string& name, const std::string& prefix)
{
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A writer holds an exclusive lock on its temporary from just after creating it until it has renamed it
// over the target, and the lock goes with the writer's process. So a temporary of this file that is ours
// (our user's regular file) and whose lock can be taken was left by a writer that died: it is removed. The
// name is checked, under the lock, to still name the locked file, so a writer's fresh temporary is never
// touched (a writer checks the same after locking, in case its file was swept in between).
void RemoveLeftTemporaries(const std::filesystem::path& directory, const std::filesystem::path& file)
{
    std::string prefix = TemporaryPrefix(file);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
    {
        std::string path = entry.path().string();
        if (!IsTemporaryOf(entry.path().filename().string(), prefix))
        {
            continue;
        }
        CFileDescriptor left(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (left.Get() < 0 || ::fstat(left.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid() || ::flock(left.Get(), LOCK_EX | LOCK_NB) != 0)
        {
            continue;
        }
        if (NamesFile(path, left.Get()))
        {
            ::unlink(path.c_str());
        }
    }
}
} // namespace

void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes)
{
    std::filesystem::path directory = file.parent_path();
    if (directory.empty())
    {
        directory = ".";
    }
    RemoveLeftTemporaries(directory, file);

    std::string pattern;
    std::optional<CFileDescriptor> temporary;
    while (!temporary)
    {
        pattern = (directory / (TemporaryPrefix(file) + "XXXXXX")).string();
        temporary.emplace(::mkstemp(pattern.data()));
        if (temporary->Get() < 0)
        {
            ThrowErrno("cannot create a temporary file");
        }
        if (::flock(temporary->Get(), LOCK_EX) != 0)
        {
            int lockError = errno;
            ::unlink(pattern.c_str());
            errno = lockError;
            ThrowErrno("cannot lock the temporary file");
        }
        if (!NamesFile(pattern, temporary->Get()))
        {
            temporary.reset(); // another writer took it for a dead one's before the lock: make another
        }
    }
    CTemporaryFile cleanup(pattern);

    size_t written = 0;
    while (written < bytes.size())
    {
        ssize_t n = ::write(temporary->Get(), bytes.data() + written, bytes.size() - written);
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
    if (::fchmod(temporary->Get(), 0644) != 0 || ::fsync(temporary->Get()) != 0)
    {
        ThrowErrno("cannot flush");
    }
    // Renamed while still locked (see RemoveLeftTemporaries), then closed.
    if (::rename(cleanup.Path().c_str(), file.c_str()) != 0)
    {
        ThrowErrno("cannot rename the temporary file over it");
    }
    cleanup.Keep();
    if (temporary->Close() != 0)
    {
        ThrowErrno("cannot close");
    }

    CFileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0 || ::fsync(dir.Get()) != 0)
    {
        ThrowErrno("cannot flush its directory");
    }
}

} // namespace kdx::sim
