#pragma once

// Replaces the installed executable with new bytes so that, at every moment, the path holds
// either the whole old program or the whole new one: the bytes go to a temporary file in the
// same folder (so the rename cannot cross file systems), are flushed to disk, take the old
// file's permissions, and are renamed over it; the folder is flushed last so the rename
// itself survives a crash. A failure removes the temporary file and leaves the old one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace yorl::shell::updater {

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> bytes);

}  // namespace yorl::shell::updater
