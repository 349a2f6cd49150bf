// A file the tool cannot use: which file, which line (0 when the problem is not on a line) and what is wrong.
// what() reads "FILE:LINE: problem", as compilers report, so that an editor can jump to the place.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kdx::kdxsim
{

class CInputError : public std::runtime_error
{
  public:
    CInputError(std::string file, uint32_t line, std::string problem)
        : std::runtime_error(file + (line == 0 ? std::string() : ":" + std::to_string(line)) + ": " +
                             problem),
          m_file(std::move(file)), m_line(line), m_problem(std::move(problem))
    {
    }

    const std::string& File() const { return m_file; }
    uint32_t Line() const { return m_line; }
    const std::string& Problem() const { return m_problem; }

  private:
    std::string m_file;
    uint32_t m_line;
    std::string m_problem;
};

} // namespace kdx::kdxsim
