// A directory listing through opendir/readdir; an entry is a directory when
// stat says so (a link to a directory counts as one).
#pragma once

#include <dirent.h>

#include <string>

#include "switches/DirectoryList.h"

class TPOSIXDirectoryList : public TDirectoryList {
 public:
  // Raises "Unable to open directory" when path cannot be listed.
  explicit TPOSIXDirectoryList(std::string path);
  ~TPOSIXDirectoryList() override;
  TPOSIXDirectoryList(const TPOSIXDirectoryList &) = delete;
  TPOSIXDirectoryList &operator=(const TPOSIXDirectoryList &) = delete;

  bool Next() override;
  std::string GetName() const override;
  std::string GetPath() const override { return Path + "/" + GetName(); }
  bool IsDirectory() const override;

 private:
  std::string Path;
  DIR *Directory = nullptr;
  struct dirent *Entry = nullptr;
};
