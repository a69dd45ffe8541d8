#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace veresk_emu {

// COMn belongs to someone else: a user's own mapping, or another live device.
class EntryTaken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ${XDG_CONFIG_HOME:-$HOME/.config}/veresk-print/ports; throws
// std::runtime_error when neither is set and the user has no home.
std::filesystem::path ports_directory();

// The link COMn -> /dev/pts/K through which the program finds the device.
// An entry is ours to replace only when it is stale: a link to nothing
// (typically a /dev/pts of an emulator that has gone). Anything else is left
// alone. Every change happens under a lock on the directory and by rename, so
// two emulators can't both take the same name and the program never sees it
// half made.
class PortEntry {
 public:
  PortEntry(std::filesystem::path directory, std::string name);

  const std::filesystem::path& path() const { return path_; }
  const std::string& name() const { return name_; }

  // Creates the directories as needed. Throws EntryTaken, or
  // std::system_error when the file system fails.
  void claim(const std::string& target);

  // Points the entry at a new device if it still points at `from` (or at
  // nothing); otherwise as claim().
  void repoint(const std::string& from, const std::string& to);

  // Removes the entry if it still points at `target`. A user's mapping that
  // was replaced for dangling is put back rather than lost. False if that
  // failed.
  bool release(const std::string& target) noexcept;

 private:
  void claim_locked(const std::string& target);
  void point_at(const std::string& target);

  std::filesystem::path directory_;
  std::string name_;
  std::filesystem::path path_;
  std::optional<std::string> replaced_;
};

}  // namespace veresk_emu
