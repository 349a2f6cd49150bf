// Replacing a file so that a reader (or a crash) sees either the old content or the new, never a part: the
// bytes go to a temporary file in the same directory, which is flushed to disk and renamed over the target,
// and the directory is flushed so that the rename itself lasts.
#pragma once

#include <filesystem>
#include <string_view>

namespace kdx::sim
{

// Throws std::system_error saying which step failed (the caller names the file); no temporary file is left
// behind either way. A writer killed midway leaves its temporary (".NAME.tmp-XXXXXX"); the next write of
// the same file removes such leftovers, and only those whose writer is provably gone (see AtomicFile.cpp).
void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes);

} // namespace kdx::sim
