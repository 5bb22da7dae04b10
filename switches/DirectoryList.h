// A listing of one directory's entries, one at a time, in the order the
// operating system gives them.
#pragma once

#include <string>

class TDirectoryList {
 public:
  virtual ~TDirectoryList() = default;
  // Advances to the next entry; false at the end.
  virtual bool Next() = 0;
  virtual std::string GetName() const = 0;
  // The directory's path, "/", and the entry's name.
  virtual std::string GetPath() const = 0;
  virtual bool IsDirectory() const = 0;
};
