#include "port_entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "harness.h"

namespace veresk_emu {
namespace {

namespace fs = std::filesystem;

class PortEntryTest : public testing::Test {
 protected:
  fs::path dir() const { return home_.path() / "ports"; }
  fs::path com1() const { return dir() / "COM1"; }
  std::string link_of(const fs::path& path) const { return fs::read_symlink(path).string(); }

  emu_test::TempDir home_;
  // A real file stands in for a live device: only its existence matters here.
  const std::string our_device = "/dev/null";
};

TEST_F(PortEntryTest, ClaimCreatesTheDirectoriesAndTheLink) {
  PortEntry entry(dir(), "COM1");
  entry.claim(our_device);
  EXPECT_EQ(link_of(com1()), our_device);
  EXPECT_TRUE(entry.release(our_device));
  EXPECT_FALSE(fs::exists(fs::symlink_status(com1())));
}

TEST_F(PortEntryTest, StaleLinksAreReplaced) {
  for (const std::string stale : {"/dev/pts/987654", "/nonexistent/ttyUSB9", "relative/nothing"}) {
    fs::create_directories(dir());
    fs::remove(com1());
    fs::create_symlink(stale, com1());
    PortEntry entry(dir(), "COM1");
    entry.claim(our_device);
    EXPECT_EQ(link_of(com1()), our_device) << stale;
    EXPECT_TRUE(entry.release(our_device));
  }
}

TEST_F(PortEntryTest, AReplacedUserMappingComesBack) {
  fs::create_directories(dir());
  fs::create_symlink("/dev/ttyUSB-unplugged", com1());
  PortEntry entry(dir(), "COM1");
  entry.claim(our_device);
  EXPECT_TRUE(entry.release(our_device));
  EXPECT_EQ(link_of(com1()), "/dev/ttyUSB-unplugged");
}

TEST_F(PortEntryTest, ALiveOrForeignEntryIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"link to an existing device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"regular file", [](const fs::path& p) { std::ofstream(p) << "mine"; }},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const Case& c : cases) {
    fs::create_directories(dir());
    fs::remove_all(com1());
    c.make(com1());
    const auto before = fs::symlink_status(com1()).type();
    PortEntry entry(dir(), "COM1");
    EXPECT_THROW(entry.claim(our_device), EntryTaken) << c.what;
    EXPECT_EQ(fs::symlink_status(com1()).type(), before) << c.what;
    EXPECT_TRUE(entry.release(our_device));
    EXPECT_TRUE(fs::exists(fs::symlink_status(com1()))) << c.what << " must survive release";
  }
}

TEST_F(PortEntryTest, ReleaseLeavesAnEntrySomeoneElseTookOver) {
  PortEntry entry(dir(), "COM1");
  entry.claim(our_device);
  fs::remove(com1());
  fs::create_symlink("/dev/zero", com1());
  EXPECT_TRUE(entry.release(our_device));
  EXPECT_EQ(link_of(com1()), "/dev/zero");
}

TEST_F(PortEntryTest, RepointFollowsOurOwnLinkOnly) {
  PortEntry entry(dir(), "COM1");
  entry.claim("/dev/pts/987654");  // as after a hang-up: ours, and dangling
  entry.repoint("/dev/pts/987654", our_device);
  EXPECT_EQ(link_of(com1()), our_device);

  fs::remove(com1());
  fs::create_symlink("/dev/zero", com1());  // another device took the name meanwhile
  EXPECT_THROW(entry.repoint(our_device, "/dev/full"), EntryTaken);
  EXPECT_EQ(link_of(com1()), "/dev/zero");
}

TEST_F(PortEntryTest, LeavesNoTemporaryFiles) {
  PortEntry entry(dir(), "COM1");
  entry.claim("/dev/pts/987654");
  entry.repoint("/dev/pts/987654", our_device);
  entry.release(our_device);
  EXPECT_TRUE(fs::is_empty(dir()));
}

TEST(PortsDirectory, FollowsXdgConfigHomeThenHome) {
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  const std::string xdg = saved_xdg ? saved_xdg : "";
  const std::string home = saved_home ? saved_home : "";

  setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  setenv("HOME", "/h", 1);
  EXPECT_EQ(ports_directory(), fs::path("/x/conf/veresk-print/ports"));
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(ports_directory(), fs::path("/h/.config/veresk-print/ports"));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ports_directory(), fs::path("/h/.config/veresk-print/ports"));
  // Where the program looks, and only there: it takes neither relative value.
  setenv("XDG_CONFIG_HOME", "relative/conf", 1);
  EXPECT_EQ(ports_directory(), fs::path("/h/.config/veresk-print/ports"));
  setenv("HOME", "relative-home", 1);
  EXPECT_THROW(ports_directory(), std::runtime_error);

  if (saved_xdg) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  if (saved_home) setenv("HOME", home.c_str(), 1); else unsetenv("HOME");
}

}  // namespace
}  // namespace veresk_emu
