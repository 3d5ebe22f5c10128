// The program file's backup: a second name (hard link) for the running
// program, put back by an atomic rename when an update fails.
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file.hpp"
#include "updater/updater.hpp"

namespace telvo::updater {

Error Updater::CreateBackup() {
  backupFile_ = curAppFile_ + ".bk";
  (void)ClearBackup();
  if (::link(curAppFile_.c_str(), backupFile_.c_str()) != 0) {
    return SysError("link " + curAppFile_, backupFile_, errno);
  }
  struct stat app {}, backup {};
  if (::stat(curAppFile_.c_str(), &app) != 0) return SysError("stat", curAppFile_, errno);
  if (::stat(backupFile_.c_str(), &backup) != 0) return SysError("stat", backupFile_, errno);
  if (app.st_dev != backup.st_dev || app.st_ino != backup.st_ino) {
    return Error("backup file are different from executing app");
  }
  return {};
}

Error Updater::RestoreBackup() {
  struct stat st {};
  if (::stat(backupFile_.c_str(), &st) != 0) return SysError("stat", backupFile_, errno);
  if (::rename(backupFile_.c_str(), curAppFile_.c_str()) != 0) {
    return SysError("rename " + backupFile_, curAppFile_, errno);
  }
  // When both names were one file already, rename changed nothing.
  if (::lstat(backupFile_.c_str(), &st) == 0 && ::unlink(backupFile_.c_str()) != 0) {
    return SysError("remove", backupFile_, errno);
  }
  return {};
}

Error Updater::ClearBackup() {
  struct stat st {};
  if (::stat(backupFile_.c_str(), &st) != 0) return SysError("stat", backupFile_, errno);
  if (::unlink(backupFile_.c_str()) != 0) return SysError("remove", backupFile_, errno);
  return {};
}

}  // namespace telvo::updater
