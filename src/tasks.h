// Page-reported tasks, newest first, kept in memory only.
#pragma once

#include <string>
#include <vector>

namespace corvale {

struct TaskRecord {
  std::string id;
  std::string title;
};

struct Tasks {
  std::vector<TaskRecord> list;
};

}  // namespace corvale
