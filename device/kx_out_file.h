// Files the monitor writes in its working directory, opened so that nothing
// planted there redirects them: a final symlink is never followed, a file
// with a second link, a file another user owns, a FIFO or any other
// non-regular file is refused (with the reason), and nothing blocks.
#pragma once

#include <cstdio>
#include <string>

namespace kxout {

// Why `path` must not be written, or empty when it is absent or a regular
// file of this user with one link.
std::string refusal(const std::string& path);

// Appends to `path` (made when absent).  Null with `why` set when refused.
std::FILE* open_append(const std::string& path, std::string* why);

// A new file put in place of `path` at once (a refused `path` is left as it
// is): the old file is never truncated or written through.  Null with `why`
// set when refused or when it cannot be made.
std::FILE* open_replace(const std::string& path, std::string* why);

// Writes `text` to a new file and renames it over `path` only when all of it
// is written, so `path` holds the old text or the new, never a part.
bool write_replace(const std::string& path, const std::string& text, std::string* why);

}  // namespace kxout
