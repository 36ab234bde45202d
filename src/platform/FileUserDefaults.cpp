#include "platform/FileUserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/RMDMac.h"
#include "platform/UserFolders.h"

namespace {

constexpr const char* kTagFolder = "FUDFMKFOLDER001";
constexpr const char* kTagTemp = "FUDFTEMPFILE002";
constexpr const char* kTagWrite = "FUDFWRITEFIL003";
constexpr const char* kTagRename = "FUDFRENAMEFL004";
constexpr const char* kSaveText = "The settings could not be saved.";
constexpr const char* kHeader =
    "# QEB Player user defaults: KEY=VALUE lines; in VALUE %25 is '%', %0A a line feed,\n"
    "# %0D a carriage return and %00 a NUL byte. Written by the program.\n";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Fail(COneErrInfo* err, const char* tag, int code, const std::string& what) {
  COneErrInfo local;
  local.SetErr(tag, code, kSaveText, what.c_str());
  return COneErrInfo::Finish(err, local);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The file a write replaces: a symbolic link's target, else the path.
std::string ResolvedTarget(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::string path, CReleaseModeDebug* log)
    : path_(std::move(path)), log_(log != nullptr ? log : &RMDMac::Instance()) {
  Load();
}

std::string FileUserDefaults::DefaultFolder() {
  const std::string config = UserFolders::ConfigHome();
  return config.empty() ? std::string() : config + "/Falderon/QEBPlayer";
}

std::string FileUserDefaults::DefaultPath() {
  const std::string folder = DefaultFolder();
  return folder.empty() ? std::string() : folder + "/" + kFileName;
}

void FileUserDefaults::Load() {
  state_ = State::kMissing;
  values_.clear();
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return;
    damage_ = std::string("cannot open: ") + std::strerror(errno);
  } else {
    struct stat info {};
    std::string text;
    if (fstat(fd, &info) != 0) {
      damage_ = std::string("cannot examine: ") + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
      damage_ = "not a regular file";
    } else if (static_cast<std::size_t>(info.st_size) > kMaxFileBytes) {
      damage_ = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
    } else {
      std::vector<char> buffer(64 * 1024);
      for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          damage_ = std::string("cannot read: ") + std::strerror(errno);
          break;
        }
        if (n == 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
        if (text.size() > kMaxFileBytes) {
          damage_ = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
          break;
        }
      }
    }
    close(fd);
    if (damage_.empty()) {
      std::map<std::string, std::string> values;
      if (Parse(text, &values, &damage_)) {
        values_ = std::move(values);
        state_ = State::kLoaded;
        return;
      }
    }
  }
  state_ = State::kDamaged;
  log_->Printf(0, "!!!User defaults [%s] damaged (%s): the defaults are used", path_.c_str(),
               damage_.c_str());
}

std::string FileUserDefaults::Format(const std::map<std::string, std::string>& values) {
  std::string text = kHeader;
  for (const auto& [key, value] : values) {
    text += key;
    text += '=';
    for (const char c : value) {
      switch (c) {
        case '%':
          text += "%25";
          break;
        case '\n':
          text += "%0A";
          break;
        case '\r':
          text += "%0D";
          break;
        case '\0':
          text += "%00";
          break;
        default:
          text += c;
      }
    }
    text += '\n';
  }
  return text;
}

bool FileUserDefaults::Parse(const std::string& text, std::map<std::string, std::string>* values,
                             std::string* why) {
  if (text.find('\0') != std::string::npos) {
    *why = "a NUL byte in the file";
    return false;
  }
  std::size_t lineNo = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string where = "line " + std::to_string(lineNo);
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *why = where + ": no '='";
      return false;
    }
    const std::string key = line.substr(0, equals);
    try {
      CheckKey(key);
    } catch (const std::invalid_argument&) {
      *why = where + ": invalid key";
      return false;
    }
    std::string value;
    for (std::size_t i = equals + 1; i < line.size(); ++i) {
      if (line[i] != '%') {
        value += line[i];
        continue;
      }
      const int hi = i + 1 < line.size() ? HexValue(line[i + 1]) : -1;
      const int lo = i + 2 < line.size() ? HexValue(line[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        *why = where + ": invalid escape";
        return false;
      }
      value += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (!values->emplace(key, std::move(value)).second) {
      *why = where + ": key " + key + " twice";
      return false;
    }
  }
  return true;
}

std::optional<std::string> FileUserDefaults::Get(const std::string& key) const {
  CheckKey(key);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void FileUserDefaults::Set(const std::string& key, const std::string& text) {
  CheckKey(key);
  const auto found = values_.find(key);
  if (found != values_.end() && found->second == text) return;
  values_[key] = text;
  dirty_ = true;
}

bool FileUserDefaults::Flush(COneErrInfo* err) {
  if (!dirty_) return true;
  if (!Write(Format(values_), err)) return false;
  dirty_ = false;
  state_ = State::kLoaded;
  damage_.clear();
  return true;
}

bool FileUserDefaults::Write(const std::string& text, COneErrInfo* err) const {
  const std::string target = ResolvedTarget(path_);
  const std::string folder = FolderOf(target);
  if (!RMDMac::MakeFolder(folder)) return Fail(err, kTagFolder, errno ? errno : ENOTDIR, folder);

  const std::size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = folder + "/." + name + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(err, kTagTemp, errno, "mkostemp " + temp);

  int code = 0;
  std::string what;
  if (fchmod(fd, kFileMode) != 0) {
    code = errno;
    what = "fchmod ";
  } else if (!WriteAll(fd, text)) {
    code = errno;
    what = "write ";
  } else if (fsync(fd) != 0) {
    code = errno;
    what = "fsync ";
  }
  if (close(fd) != 0 && code == 0) {
    code = errno;
    what = "close ";
  }
  if (code != 0) {
    unlink(temp.c_str());
    return Fail(err, kTagWrite, code, what + temp);
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    code = errno;
    unlink(temp.c_str());
    return Fail(err, kTagRename, code, "rename " + temp + " " + target);
  }
  // The rename itself reaches the disk with the folder.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    if (fsync(dir) != 0) {
      log_->Printf(0, "!!!User defaults: fsync of folder [%s] failed: %s", folder.c_str(),
                   std::strerror(errno));
    }
    close(dir);
  }
  return true;
}
