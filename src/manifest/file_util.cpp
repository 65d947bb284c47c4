/*
 * Holds the file, path and small-text helpers the other subsystems share: streamed MD5 hashing,
 * whole-file reads, replace-by-rename writes, JSON reading and writing, folder walking and
 * deletion, and text formatting. Replacement writes start in createTempSibling, which makes a
 * uniquely named file beside the target with the mode chosen by replacementMode. writeWholeFile
 * and the cross-filesystem branch of moveFileReplacing then write it, optionally fsync it, close
 * it and rename it over the target, unlinking it on any failure. The JSON helpers sit on
 * readWholeFile and writeWholeFile, so JSON files are replaced the same way. The folder walkers
 * use lstat, so symbolic links are never descended into, and no state is kept between calls.
 */
#include "manifest/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>
#include <openssl/evp.h>

#include "base/temp_names.h"

namespace arden {
namespace {

// Large reads keep the digest loop in OpenSSL's assembly instead of in syscalls.
constexpr size_t kHashChunk = 1 << 20;

// Closes the descriptor when the scope ends, so every early return in the readers releases it; a
// negative fd from a failed open is left alone.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0)
      ::close(fd);
  }
};

// Both separators count, so joinPath adds no "/" after a folder that already ends in "\".
bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// Two digits per byte, high nibble first: byte 0xA5 becomes "a5".
std::string toHex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

using EvpCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// write may accept fewer bytes than asked, so this loops; EINTR is retried, while an error or a
// zero-byte write fails so the loop cannot spin.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A new, uniquely named file beside path (threads and processes may replace the same target at
// once), with the given mode. -1 with errno set when it cannot be created.
int createTempSibling(const std::string& path, mode_t mode, std::string& temp) {
  // mkostemp fills the template in place and creates the file exclusively; O_CLOEXEC keeps child
  // processes from inheriting the descriptor.
  temp = tempTemplateFor(path);
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return -1;
  // mkostemp creates the file 0600, so the wanted mode is set here; on failure errno is restored
  // because close and unlink may overwrite it.
  if (::fchmod(fd, mode) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = err;
    return -1;
  }
  return fd;
}

// The mode a replacement of path keeps: the existing file's, or the default for new files.
mode_t replacementMode(const std::string& path) {
  struct stat st {};
  // Only the permission bits of an existing regular file are kept; a missing path or a folder
  // yields 0644.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return st.st_mode & 07777;
  return 0644;
}

}  // namespace

bool fileMd5(const std::string& path, FileDigest& out) {
  // Reset first, so any failure leaves an empty md5 and size 0.
  out = FileDigest{};
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0)
    return false;
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  EvpCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
    return false;
  std::unique_ptr<char[]> buffer(new char[kHashChunk]);
  int64_t total = 0;
  // A read error fails the whole digest rather than returning the hash of a prefix.
  for (;;) {
    ssize_t n = ::read(file.fd, buffer.get(), kHashChunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(n));
    // size is the count of bytes actually hashed, not an fstat size, so it always matches the
    // digest.
    total += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
    return false;
  out.md5 = toHex(digest, length);
  out.size = total;
  return true;
}

std::string md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return toHex(digest, length);
}

// False both when hashing fails and when the digest differs; out.md5 is empty only in the first
// case, which lets callers tell them apart.
bool fileMatchesMd5(const std::string& path, const std::string& expected, FileDigest& out) {
  if (!fileMd5(path, out))
    return false;
  return out.md5 == expected;
}

bool readWholeFile(const std::string& path, std::string& text) {
  text.clear();
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0)
    return false;
  // Straight into the string: big manifests are read once, without a bounce buffer.
  struct stat st {};
  size_t expected = 0;
  // Only a non-empty regular file gives a size hint; pipes and similar report 0 and rely on the
  // doubling below.
  if (::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    expected = static_cast<size_t>(st.st_size);
  size_t used = 0;
  for (;;) {
    // One byte past the expected size, so the end shows without growing the string.
    if (used == text.size())
      text.resize(std::max({used * 2, expected + 1, size_t{65536}}));
    ssize_t n = ::read(file.fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // Partial content is dropped so a failed read never looks like a short file.
      text.clear();
      return false;
    }
    if (n == 0) {
      text.resize(used);
      return true;
    }
    used += static_cast<size_t>(n);
  }
}

bool writeWholeFile(const std::string& path, std::string_view text, FileSync sync) {
  std::string temp;
  // The mode is taken from the current target before the temporary exists.
  int fd = createTempSibling(path, replacementMode(path), temp);
  if (fd < 0)
    return false;
  bool ok = writeAll(fd, text.data(), text.size()) && (sync == FileSync::None || ::fsync(fd) == 0);
  // close runs even after a failed write so the descriptor never leaks, and its result counts
  // because a deferred write error can surface there.
  ok = (::close(fd) == 0) && ok;
  // On any failure the temporary is removed and the old target stays untouched.
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool parseJson(std::string_view text, Json::Value& out, std::string& errors) {
  out = Json::Value();
  errors.clear();
  if (text.empty()) {
    errors = "empty text";
    return false;
  }
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The reader can throw on pathological nesting; keep that inside this function.
  try {
    // Success needs both a true parse and an empty message list, which is why the end returns
    // errors.empty().
    if (!reader->parse(text.data(), text.data() + text.size(), &out, &errors)) {
      out = Json::Value();
      return false;
    }
  } catch (const std::exception& e) {
    out = Json::Value();
    errors = e.what();
    return false;
  }
  return errors.empty();
}

bool readJsonFile(const std::string& path, Json::Value& out, std::string& errors) {
  std::string text;
  if (!readWholeFile(path, text)) {
    out = Json::Value();
    // The message names only the path; no errno text is added.
    errors = path + ": cannot be read";
    return false;
  }
  return parseJson(text, out, errors);
}

std::string jsonFileText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string compactJsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

bool writeJsonFile(const std::string& path, const Json::Value& value) {
  return writeWholeFile(path, jsonFileText(value));
}

void writeStringList(const std::string& path, const std::vector<std::string>& list) {
  Json::Value array(Json::arrayValue);
  for (const std::string& s : list)
    array.append(s);
  writeJsonFile(path, array);
}

// Appends without clearing out; objects and arrays are skipped, numbers and booleans are kept as
// their text and null becomes an empty string.
bool readStringList(const std::string& path, std::vector<std::string>& out) {
  Json::Value value;
  std::string errors;
  if (!readJsonFile(path, value, errors) || !value.isArray())
    return false;
  for (const Json::Value& item : value) {
    if (item.isConvertibleTo(Json::stringValue))
      out.push_back(item.asString());
  }
  return true;
}

// "a\b//" without trailingSeparator becomes "a/b", with it "a\b" becomes "a/b/"; "/" without it
// becomes "", which is why callers map an empty result back to "/".
std::string normalisePath(std::string_view path, bool trailingSeparator) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  if (trailingSeparator) {
    if (out.empty() || out.back() != '/')
      out.push_back('/');
  } else {
    while (!out.empty() && out.back() == '/')
      out.pop_back();
  }
  return out;
}

bool splitPath(std::string_view path, std::string& folder, std::string& name) {
  folder.clear();
  name.clear();
  if (path.empty())
    return false;
  std::string normal = normalisePath(path, false);
  // "/" normalises to "", restored here so it splits into folder "/" and an empty name.
  if (normal.empty())
    normal = "/";
  size_t at = normal.rfind('/');
  // "/x" gives folder "/" and name "x"; "x" gives an empty folder and name "x"; "a/b/c" gives
  // "a/b" and "c".
  if (at == std::string::npos || at == 0) {
    name = at == 0 ? normal.substr(1) : normal;
    folder = at == 0 ? "/" : "";
    return true;
  }
  folder = normal.substr(0, at);
  name = normal.substr(at + 1);
  return true;
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && !isSeparator(out.back()))
    out.push_back('/');
  out.append(name);
  return out;
}

bool createFolderChain(const std::string& path) {
  if (path.empty())
    return false;
  const std::string normal = normalisePath(path, true);
  // Starting at 1 keeps an absolute path's leading "/" from producing an empty prefix; "a/b"
  // becomes "a/b/" and mkdir runs on "a" then "a/b".
  for (size_t i = 1; i < normal.size(); ++i) {
    if (normal[i] != '/')
      continue;
    std::string prefix = normal.substr(0, i);
    if (prefix == "." || prefix == "..")
      continue;
    ::mkdir(prefix.c_str(), 0755);
  }
  // mkdir errors such as EEXIST are ignored; the result is judged only by whether the folder
  // exists now.
  return isDirectory(normal);
}

void deleteTree(const std::string& path) {
  const std::string folder = normalisePath(path, false);
  struct stat st {};
  // lstat means a symbolic link, even one to a folder, is unlinked itself and its target is left
  // alone.
  if (folder.empty() || ::lstat(folder.c_str(), &st) != 0)
    return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(folder.c_str());
    return;
  }
  // Deletion needs write access to the folder; restore it where the user had removed it.
  if ((st.st_mode & S_IWUSR) == 0)
    ::chmod(folder.c_str(), st.st_mode | S_IRWXU);
  // When the folder cannot be opened, rmdir below still runs and only succeeds on an empty folder;
  // every error here is ignored.
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      std::string child = folder + "/" + entry->d_name;
      struct stat cst {};
      if (::lstat(child.c_str(), &cst) != 0)
        continue;
      if (S_ISDIR(cst.st_mode))
        deleteTree(child);
      else
        ::unlink(child.c_str());
    }
    ::closedir(dir);
  }
  ::rmdir(folder.c_str());
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  // stat follows links, unlike the tree walkers, so a link to a folder counts as a folder here.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t listFilesRecursive(const std::string& folder,
                           std::vector<std::string>& out,
                           const std::vector<std::string>& excludedNames) {
  const std::string base = normalisePath(folder, false);
  // An empty base stands for "/", and children then become "/name".
  DIR* dir = ::opendir(base.empty() ? "/" : base.c_str());
  if (!dir)
    return -1;
  std::vector<std::string> subfolders;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    std::string child = base + "/" + entry->d_name;
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0)
      continue;
    if (S_ISREG(st.st_mode)) {
      out.push_back(std::move(child));
    } else if (S_ISDIR(st.st_mode)) {
      // Exclusion matches the bare folder name at any depth, not a path.
      if (std::find(excludedNames.begin(), excludedNames.end(), name) == excludedNames.end())
        subfolders.push_back(std::move(child));
    }
  }
  ::closedir(dir);
  // Subfolders are walked after closedir so only one folder handle is open at a time; a subfolder
  // that cannot be listed is skipped silently.
  for (const std::string& sub : subfolders)
    listFilesRecursive(sub, out, excludedNames);
  // The count is the total size of out, entries present before the call included.
  return static_cast<int64_t>(out.size());
}

int removeLeftoverTemporaries(const std::string& folder,
                              const std::vector<std::string>& excludedNames) {
  std::vector<std::string> files;
  if (listFilesRecursive(folder, files, excludedNames) < 0)
    return 0;
  int removed = 0;
  for (const std::string& file : files) {
    const size_t slash = file.find_last_of('/');
    // Only the base name is tested; removed counts successful unlinks, and a folder that cannot be
    // listed also yields 0.
    if (isTempName(std::string_view(file).substr(slash + 1)) && ::unlink(file.c_str()) == 0)
      ++removed;
  }
  return removed;
}

int listSubfolders(const std::string& folder, std::vector<std::string>& out) {
  out.clear();
  const std::string base = normalisePath(folder, false);
  DIR* dir = ::opendir(base.empty() ? "/" : base.c_str());
  if (!dir)
    return -1;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat st {};
    if (::lstat((base + "/" + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      out.emplace_back(name);
  }
  ::closedir(dir);
  // Sorted bytewise so callers see a stable order.
  std::sort(out.begin(), out.end());
  return static_cast<int>(out.size());
}

int splitString(std::string_view text,
                std::string_view delimiter,
                std::vector<std::string>& parts) {
  parts.clear();
  if (text.empty() || delimiter.empty())
    return 0;
  size_t start = 0;
  for (;;) {
    // splitString("a,,b,", ",") gives "a", "", "b" and returns 3.
    size_t at = text.find(delimiter, start);
    if (at == std::string_view::npos)
      break;
    parts.emplace_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  if (start < text.size())
    parts.emplace_back(text.substr(start));
  return static_cast<int>(parts.size());
}

std::string formatDuration(int64_t seconds) {
  if (seconds < 0)
    seconds = 0;
  char buffer[64];
  // Hours do not wrap: 90061 seconds gives "25:01:01"; negative input is shown as "00:00:00".
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld",
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  return buffer;
}

std::string formatSize(int64_t bytes) {
  char buffer[64];
  const float value = static_cast<float>(bytes);
  // 512 bytes gives " 0.50KB" and 1048576 gives " 1.00M"; negative sizes fall into the KB branch.
  if (bytes < 1048576)
    std::snprintf(buffer, sizeof buffer, "%5.2fKB", static_cast<double>(value / 1024.0f));
  else if (bytes < 1073741824)
    std::snprintf(buffer, sizeof buffer, "%5.2fM", static_cast<double>(value / 1048576.0f));
  else
    std::snprintf(buffer, sizeof buffer, "%5.2fG", static_cast<double>(value / 1073741824.0f));
  return buffer;
}

bool moveFileReplacing(const std::string& from, const std::string& to, std::string* error) {
  if (::rename(from.c_str(), to.c_str()) == 0)
    return true;
  // Only EXDEV, a move across filesystems, falls through to the copy; any other rename error is
  // reported against the target.
  if (errno != EXDEV) {
    if (error)
      *error = to + ": " + std::strerror(errno);
    return false;
  }
  // Across filesystems: copy beside the target first so the target is replaced in one step.
  FdCloser in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
    if (error)
      *error = from + ": " + std::strerror(errno);
    return false;
  }
  std::string temp;
  // The copy gets the source's 0777 permission bits, not replacementMode's choice.
  int out = createTempSibling(to, st.st_mode & 0777, temp);
  if (out < 0) {
    if (error)
      *error = to + ": " + std::strerror(errno);
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[kHashChunk]);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in.fd, buffer.get(), kHashChunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!writeAll(out, buffer.get(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  // Saved before fsync and close can overwrite errno, so a failed copy reports the read or write
  // error.
  const int savedErrno = errno;
  ok = ok && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), to.c_str()) != 0) {
    if (error)
      *error = to + ": " + std::strerror(ok ? errno : savedErrno);
    ::unlink(temp.c_str());
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace arden
