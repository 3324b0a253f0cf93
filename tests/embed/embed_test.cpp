/*
 * Checks that the embed fixture returns its two files in order, each with its name and exact
 * bytes, including a zero byte and a 0xff byte in the binary file.
 */
#include <gtest/gtest.h>

#include <string>

#include "lumelui_embed_fixture/lumelui_embed_fixture.h"

namespace {

TEST(Embed, FilesKeepNamesOrderAndBytes) {
  const auto files = lumelui::embedtest::Files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "hello.txt");
  EXPECT_EQ(std::string(files[0].bytes.begin(), files[0].bytes.end()), "hello\n");
  EXPECT_EQ(files[1].name, "three-bytes.bin");
  ASSERT_EQ(files[1].bytes.size(), 3u);
  // A leading zero byte must survive, so the data cannot have been cut at the first zero.
  EXPECT_EQ(files[1].bytes[0], 0x00);
  EXPECT_EQ(files[1].bytes[1], 0xff);
  // The last byte is read through the named array three_bytes_bin instead of Files().
  EXPECT_EQ(lumelui::embedtest::three_bytes_bin[2], 0x10);
}

}  // namespace
