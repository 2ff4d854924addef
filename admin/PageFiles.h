#pragma once
#include <cstddef>
#include <string_view>

// The status page's files (admin/web/), built into the program at build
// time: an operator copies the executable alone beside its server.cfg.
namespace admin {

struct PageFile {
  std::string_view name;  // as in admin/web/: "index.html", "app.js"
  std::string_view body;
};

extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

}  // namespace admin
