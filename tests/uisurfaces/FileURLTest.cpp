// File URLs made from paths and read back.
#include "platform/ui/FileURL.h"

#include <gtest/gtest.h>

using namespace ui;

// Checks that fileURLWithPath percent-encodes spaces, UTF-8 bytes, '#' and '?', and that
// pathFromFileURL decodes them back. pathFromFileURL accepts an empty or localhost host and drops
// a trailing slash; it yields nothing for another scheme, a broken or NUL escape, or any other
// host.
TEST(FileURLTest, PathsAndFileUrlsRoundTrip) {
  EXPECT_EQ(fileURLWithPath("/tmp/a b/ü#?.txt"), "file:///tmp/a%20b/%C3%BC%23%3F.txt");
  EXPECT_EQ(pathFromFileURL("file:///tmp/a%20b/%C3%BC%23%3F.txt"), "/tmp/a b/ü#?.txt");
  EXPECT_EQ(pathFromFileURL("file://localhost/etc/hosts"), "/etc/hosts");
  EXPECT_EQ(pathFromFileURL("file:///tmp/"), "/tmp");
  EXPECT_FALSE(pathFromFileURL("https://example.com/a"));
  EXPECT_FALSE(pathFromFileURL("file:///bad%2"));
  EXPECT_FALSE(pathFromFileURL("file:///nul%00byte"));
  EXPECT_FALSE(pathFromFileURL("file://host/share"));
  EXPECT_EQ(lastPathComponent("file:///tmp/a%20b/report%201.pdf"), "report 1.pdf");
  EXPECT_EQ(lastPathComponent("/tmp/x/"), "x");
  EXPECT_EQ(fileURLWithPath(""), "");
}
