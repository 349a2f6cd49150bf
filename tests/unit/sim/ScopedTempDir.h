// A directory of its own for a test, removed with everything in it when the test ends.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace kdx::sim::test
{

// Owns one uniquely named directory under the system temp directory and removes it with its
// contents on destruction; copying is deleted so two objects never remove the same directory.
class CScopedTempDir
{
  public:
    CScopedTempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kdx-sim-test-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the buffer in place, so pattern holds the
        // created path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
        {
            throw std::runtime_error("cannot create a temporary directory");
        }
        m_path = pattern;
    }
    CScopedTempDir(const CScopedTempDir&) = delete;
    CScopedTempDir& operator=(const CScopedTempDir&) = delete;
    ~CScopedTempDir()
    {
        // The error is ignored so the destructor never throws, even when the directory is already
        // gone.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::filesystem::path& Path() const { return m_path; }

    // The names of the directory's entries, sorted.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path))
        {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::filesystem::path m_path;
};

inline std::string ReadBytes(const std::filesystem::path& file)
{
    // Binary mode passes bytes unchanged, with no newline translation.
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes)
{
    // trunc replaces any earlier content completely.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace kdx::sim::test
