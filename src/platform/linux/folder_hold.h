// Folders beside the install folder that a live process uses: an update being unpacked or waiting
// for its restart, a new program running from it on trial, a probe's two folders, and the install
// folder while a new program may swap it away. Each user holds a shared advisory lock (flock) on the
// folder itself for as long as it uses it, so two copies of the program on one install folder (two
// users' sessions) never take each other's folders; a tidy at start removes a folder only once it
// has locked it alone, without waiting for anyone.
//
// The lock lives only in the kernel, with the holder's open descriptor: it goes when the holder ends
// in any way (an exit, a crash, a kill: the kernel closes its descriptors) and a power cut leaves
// none, so a folder whose holder is gone is removed by a later start. The lock follows the folder
// (its inode) through a rename or a swap.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "util/unique_fd.h"

namespace tolvenmarch::platform::linux {

// Holds `folder` (shared with its other users) and answers the lock's descriptor, closed on exec;
// none when the folder is gone, or was removed or replaced under its name before the lock was taken
// (a tidy got to it first). A file system without advisory locks gives a descriptor without a lock.
std::optional<UniqueFd> hold_folder(const std::filesystem::path& folder);

// A folder this process made and holds.
struct HeldFolder {
  std::filesystem::path path;
  UniqueFd hold;
};

// What a tidy did with a folder.
enum class Tidied { removed, in_use, gone };

// Removes `folder` (not a link) when no live process holds it: locks it alone without waiting, then
// removes the tree. A folder in use, or on a file system that cannot lock it, stays.
Tidied remove_unless_held(const std::filesystem::path& folder);

// The same, but waits, up to `limit`, for its holders to let go (polling); one still held then stays
// for a later start.
Tidied remove_once_let_go(const std::filesystem::path& folder, std::chrono::milliseconds limit);

// Removes a tree, logging what could not be removed.
void remove_tree(const std::filesystem::path& path);

}  // namespace tolvenmarch::platform::linux
