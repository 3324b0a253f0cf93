/*
 * Serves three tables as function-local statics, built once on the first call and shared read-only
 * after it; only the user-directory table has entries, while the extension and MIME tables stay
 * empty.
 */
#include "framework/fileicons/fileicons.h"

namespace lumelui::fileicons {

const std::map<std::string, std::string>& UserDirs() {
  static const std::map<std::string, std::string> table = {
      {"DESKTOP", "folderdesktop"},     {"DOWNLOAD", "folderdownloads"},
      {"DOCUMENTS", "folderdocuments"}, {"MUSIC", "foldermusic"},
      {"PICTURES", "folderpictures"},   {"VIDEOS", "foldervideos"},
  };
  return table;
}

const std::map<std::string, std::string>& ByExtension() {
  static const std::map<std::string, std::string> table;
  return table;
}

const std::map<std::string, std::string>& ByMIMEType() {
  static const std::map<std::string, std::string> table;
  return table;
}

}  // namespace lumelui::fileicons
