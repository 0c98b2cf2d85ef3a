// Files handed over by the file manager or the command line, waiting for the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvale {

struct IncomingFile {
  std::string id;
  std::string path;
  std::uint64_t size = 0;
};

struct IncomingFiles {
  std::vector<IncomingFile> queue;  // oldest first, at most 6
};

}  // namespace corvale
