// The page's files, compiled into the program from host/view/web at build time.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::view {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view contentType;
  std::string_view content;
};

// Null when there is no such file.
const Asset* findAsset(std::string_view path);

}  // namespace velmora::view
