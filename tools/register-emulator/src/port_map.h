#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veresk_emu {

// One step from a link to what it names, made absolute.
struct Hop {
  std::string path;
  std::string link_text;  // as written in the link; empty for the last
};

// The path through every symlink to the end: each hop, and whether the last
// one exists. A loop or a chain of more than 40 ends it as not existing.
struct Resolution {
  std::vector<Hop> hops;  // the first is the entry itself
  bool exists = false;
  int error = 0;          // errno of the last lookup, when !exists
};
Resolution resolve_links(const std::string& path);

// "3", "COM3", "com3" or "\\.\COM3" -> 3; nothing when not a port from 1 to 255.
std::optional<unsigned> parse_port_name(const std::string& text);

}  // namespace veresk_emu
