// Which picture stands for which user directory, keyed as the XDG user-directories convention
// names them ("DESKTOP", "DOWNLOAD", ...). Nothing in the terminal reads it yet.
#pragma once

#include <map>
#include <string>

namespace lumelui::fileicons {

// "DESKTOP" -> "folderdesktop", "DOWNLOAD" -> "folderdownloads", "DOCUMENTS" -> "folderdocuments",
// "MUSIC" -> "foldermusic", "PICTURES" -> "folderpictures", "VIDEOS" -> "foldervideos".
const std::map<std::string, std::string>& UserDirs();
// Picture ids by file extension and by MIME type; empty in this build.
const std::map<std::string, std::string>& ByExtension();
const std::map<std::string, std::string>& ByMIMEType();

}  // namespace lumelui::fileicons
