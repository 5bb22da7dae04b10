/*
 * Lists a directory through opendir/readdir, keeping the entry readdir last returned.
 */
#include "switches/POSIXDirectoryList.h"

#include <sys/stat.h>

#include <stdexcept>

TPOSIXDirectoryList::TPOSIXDirectoryList(std::string path) : Path(std::move(path)) {
  Directory = opendir(Path.c_str());
  if (Directory == nullptr)
    throw std::runtime_error("Unable to open directory");
}

// The constructor throws when opendir fails, so Directory is never null here.
TPOSIXDirectoryList::~TPOSIXDirectoryList() { closedir(Directory); }

bool TPOSIXDirectoryList::Next() {
  Entry = readdir(Directory);
  return Entry != nullptr;
}

// Before the first Next or after the end, the name is empty and GetPath ends in "/".
std::string TPOSIXDirectoryList::GetName() const { return Entry == nullptr ? "" : Entry->d_name; }

bool TPOSIXDirectoryList::IsDirectory() const {
  struct stat status;
  // A failed stat counts as not a directory.
  return Entry != nullptr && stat(GetPath().c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}
