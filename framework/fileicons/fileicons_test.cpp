#include "framework/fileicons/fileicons.h"

#include <gtest/gtest.h>

#include "framework/assets/assets.h"

namespace lumelui::fileicons {
namespace {

// Every picture the table names must exist in the embedded artwork, or a folder would draw
// nothing.
TEST(FileIcons, UserDirsNameEmbeddedPictures) {
  auto art = assets::Icons();
  ASSERT_TRUE(art) << art.error().Message();
  ASSERT_EQ(UserDirs().size(), 6u);
  for (const auto& [key, id] : UserDirs()) {
    EXPECT_TRUE(art->contains(id)) << key << " -> " << id;
  }
  EXPECT_EQ(UserDirs().at("DOWNLOAD"), "folderdownloads");
  EXPECT_TRUE(ByExtension().empty());
  EXPECT_TRUE(ByMIMEType().empty());
}

}  // namespace
}  // namespace lumelui::fileicons
