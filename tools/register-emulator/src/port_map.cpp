/*
 * Follows a path link by link to its end, keeping every step, and turns what a user typed into a
 * port number. resolve_links() walks by hand because stat alone would give only the end, not the
 * hops. Its last hop has an empty target unless the walk ran out of steps.
 */
#include "port_map.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>

namespace veresk_emu {
namespace {

namespace fs = std::filesystem;

constexpr unsigned max_port = 255;
constexpr int max_hops = 40;  // as the kernel's own limit on nested links

std::optional<std::string> link_text(const std::string& path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) return buffer.substr(0, static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Resolution resolve_links(const std::string& path) {
  Resolution resolution;
  std::string current = fs::path(path).lexically_normal().string();
  // Allows 40 links and one more pass for what the last one points at; a 41st link, or a loop,
  // ends in ELOOP.
  for (int i = 0; i <= max_hops; ++i) {
    struct stat entry {};
    if (::lstat(current.c_str(), &entry) != 0) {
      resolution.error = errno;
      resolution.hops.push_back({current, {}});
      return resolution;
    }
    if (!S_ISLNK(entry.st_mode)) {
      resolution.hops.push_back({current, {}});
      // A directory on the way may itself be a link: stat follows it all.
      struct stat end {};
      resolution.exists = ::stat(current.c_str(), &end) == 0;
      if (!resolution.exists) resolution.error = errno;
      return resolution;
    }
    const auto text = link_text(current);
    if (!text) {
      resolution.error = errno;
      resolution.hops.push_back({current, {}});
      return resolution;
    }
    resolution.hops.push_back({current, *text});
    const fs::path target(*text);
    // A relative target counts from the link's own directory: ../../ttyUSB0 in /dev/serial/by-id
    // becomes /dev/ttyUSB0.
    current = (target.is_absolute() ? target : fs::path(current).parent_path() / target).lexically_normal().string();
  }
  resolution.error = ELOOP;
  return resolution;
}

std::optional<unsigned> parse_port_name(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with("\\\\.\\")) digits.remove_prefix(4);
  // A bare "COM" keeps its letters and fails the digit test below.
  if (digits.size() > 3 && equal_ignoring_case(digits.substr(0, 3), "COM")) digits.remove_prefix(3);
  // Refuses zero, leading zeros and signs, so "COM03" is not COM3.
  if (digits.empty() || digits.front() < '1' || digits.front() > '9') return std::nullopt;
  unsigned port = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, port);
  // Everything must be consumed and in range: "COM3x" and "COM256" both fail.
  if (error != std::errc{} || stop != end || port > max_port) return std::nullopt;
  return port;
}

}  // namespace veresk_emu
