// Whole-file reads and crash-safe whole-file replacement.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "common/error.hpp"

namespace telvo {

// The file's whole content, or the error of opening or reading it.
Result<std::string> ReadFile(const std::string& path);

// Replaces the file at `path` with `data` so that a reader sees either the old
// content or the new one, never a mix: the data goes to a temporary file in the
// same folder, is flushed to disk and renamed over the target. An existing
// target keeps its permission bits (and owner, where allowed); a new one gets
// `newFileMode` less the process's file-creation mask. A symbolic link is
// followed and the file it names is replaced. On failure the target is
// untouched and the temporary file is removed.
Error ReplaceFile(const std::string& path, std::string_view data, mode_t newFileMode);

// An error from an errno value: "<what> <path>: <strerror>".
Error SysError(std::string_view what, const std::string& path, int errnum);

}  // namespace telvo
