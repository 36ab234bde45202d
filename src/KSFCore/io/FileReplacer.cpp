#include "KSFCore/io/FileReplacer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace {

constexpr const char* kSrcPath = "KSFCore/FileReplacer";

bool Fail(ErPr_ERR_DESCR* err, int code, const char* call, const std::string& object,
          std::uint32_t line) {
  return ErPr_ERR_DESCR::Report(err, kErrKindSystem, code, call, object.c_str(), kSrcPath, line);
}

// A target that is a symbolic link is replaced through it. A dangling link
// has no file behind it: it is replaced itself.
std::string ResolveLink(const std::string& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  char resolved[PATH_MAX];
  if (::realpath(target.c_str(), resolved) == nullptr) return target;
  return resolved;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SyncPath(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return false;
  const bool ok = ::fsync(fd) == 0;
  const int code = errno;
  ::close(fd);
  errno = code;
  return ok;
}

}  // namespace

FileReplacer::FileReplacer(std::string target) : target_(ResolveLink(target)) {}

FileReplacer::~FileReplacer() {
  Abandon();
}

unsigned FileReplacer::NewFileMode() {
  unsigned mask = 0;
  bool known = false;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    char* end = nullptr;
    const unsigned long v = std::strtoul(line.c_str() + 6, &end, 8);
    known = end != line.c_str() + 6;
    mask = static_cast<unsigned>(v);
    break;
  }
  if (!known) {
    // Reading the mask means setting it; it is put back at once.
    const mode_t old = ::umask(022);
    ::umask(old);
    mask = old;
  }
  return 0666u & ~mask & 07777u;
}

DataSource* FileReplacer::Begin(ErPr_ERR_DESCR* err) {
  Abandon();
  // Only a regular file is replaced: renaming over a folder fails anyway,
  // and over a device or a pipe it would put a plain file in its place.
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    Fail(err, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "open", target_, __LINE__);
    return nullptr;
  }
  std::string pattern = FolderOf(target_) + "/." + NameOf(target_) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the name exclusively, so nothing else can be there.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd == -1) {
    Fail(err, errno, "mkstemp", target_, __LINE__);
    return nullptr;
  }
  ::close(fd);
  temp_ = name.data();

  ErPr_ERR_DESCR local;
  out_ = DataSourceFile::Create(temp_, &local);
  if (out_ == nullptr) {
    ::unlink(temp_.c_str());
    temp_.clear();
    CopyField(local.objName, target_.c_str());
    if (err == nullptr) throw local;
    *err = local;
    return nullptr;
  }
  return out_.get();
}

bool FileReplacer::Commit(ErPr_ERR_DESCR* err) {
  if (out_ == nullptr) return Fail(err, EBADF, "FileReplacer::Commit", target_, __LINE__);
  ErPr_ERR_DESCR local;
  const auto failWith = [&](const ErPr_ERR_DESCR& d) {
    Abandon();
    if (err == nullptr) throw d;
    *err = d;
    return false;
  };
  const bool flushed = out_->FlushData(&local);
  if (!flushed || !out_->CloseDataSource(&local)) {
    CopyField(local.objName, target_.c_str());
    return failWith(local);
  }
  out_.reset();

  const auto failCall = [&](const char* call, int code, std::uint32_t line) {
    Fail(&local, code, call, target_, line);
    return failWith(local);
  };
  if (!SyncPath(temp_, O_RDONLY)) return failCall("fsync", errno, __LINE__);

  // A replaced file keeps its permission bits; a new one is a new document.
  struct stat st {};
  const mode_t mode = ::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                          ? (st.st_mode & 07777)
                          : static_cast<mode_t>(NewFileMode());
  if (::chmod(temp_.c_str(), mode) != 0) return failCall("chmod", errno, __LINE__);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return failCall("rename", errno, __LINE__);
  temp_.clear();
  // The new name must reach the disk too; a folder that cannot be synced
  // (some file systems refuse) leaves the file complete all the same.
  SyncPath(FolderOf(target_), O_RDONLY | O_DIRECTORY);
  return true;
}

void FileReplacer::Abandon() {
  out_.reset();  // closes quietly
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}
