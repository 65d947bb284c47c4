#include "manifest/manifest_table.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "manifest/file_util.h"
#include "manifest/version_map_fast.h"

namespace arden {
namespace {

constexpr char kVersionKey[] = "version";

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0)
      ::close(fd);
  }
};

// The whole of a regular file whose size holds still while it is read; false for anything else
// (the caller then reads it the general way, which copes with pipes and growing files).
bool readStableFile(const std::string& path, ManifestText& text) {
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0)
    return false;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
    return false;
  const size_t size = static_cast<size_t>(st.st_size);
  if (!text.allocate(size))
    return false;
  size_t used = 0;
  // One byte past the size, so a file that grew shows.
  while (used <= size) {
    const ssize_t n = ::read(file.fd, text.data() + used, size + 1 - used);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    used += static_cast<size_t>(n);
  }
  if (used != size)
    return false;
  text.data()[size] = '\0';
  return true;
}

}  // namespace

ManifestText::ManifestText(ManifestText&& other) noexcept
    : data_(other.data_), size_(other.size_), mapped_(other.mapped_) {
  other.data_ = nullptr;
  other.size_ = other.mapped_ = 0;
}

ManifestText& ManifestText::operator=(ManifestText&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
    other.size_ = other.mapped_ = 0;
  }
  return *this;
}

ManifestText::~ManifestText() {
  release();
}

void ManifestText::release() {
  if (data_ != nullptr)
    ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

bool ManifestText::allocate(size_t size) {
  release();
  // Its own mapping, in huge pages where the system allows them: a big manifest is tens of MB,
  // and faulting it in 4 KiB pages costs more than parsing it.
  const size_t length = size + 1;
  void* mem = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED)
    return false;
  ::madvise(mem, length, MADV_HUGEPAGE);
  data_ = static_cast<char*>(mem);
  size_ = size;
  mapped_ = length;
  return true;
}

void ManifestTable::clear() {
  rows_.clear();
  text_ = ManifestText();
}

void ManifestTable::settle() {
  const auto before = [](const ManifestRow& a, const ManifestRow& b) { return a.path < b.path; };
  // Written manifests are in order already; only hand-made ones pay for the sort.
  bool ordered = true;
  for (size_t i = 1; i < rows_.size() && ordered; ++i)
    ordered = before(rows_[i - 1], rows_[i]);
  if (ordered)
    return;
  std::stable_sort(rows_.begin(), rows_.end(), before);
  // Of equal paths the last in the file counts, as with the general reader.
  size_t kept = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (i + 1 < rows_.size() && rows_[i + 1].path == rows_[i].path)
      continue;
    rows_[kept++] = rows_[i];
  }
  rows_.resize(kept);
}

bool ManifestTable::parseText(ManifestText&& text) {
  text_ = std::move(text);
  if (!readManifestRowsQuick(text_.data(), text_.size(), rows_)) {
    clear();
    return false;
  }
  settle();
  return true;
}

bool ManifestTable::parse(std::string_view text, std::string& error) {
  clear();
  if (!text.empty()) {
    // The quick reader decodes in place, so it works on a copy and the text stays whole for the
    // general reader.
    ManifestText copy;
    if (copy.allocate(text.size())) {
      std::memcpy(copy.data(), text.data(), text.size());
      copy.data()[text.size()] = '\0';
      if (parseText(std::move(copy)))
        return true;
    }
  }
  VersionMap map;
  if (!parseVersionMapGeneral(text, map, error))
    return false;
  if (!assign(map)) {
    error = "not enough memory for the manifest";
    return false;
  }
  return true;
}

bool ManifestTable::load(const std::string& path, std::string& error) {
  clear();
  ManifestText text;
  if (readStableFile(path, text) && parseText(std::move(text)))
    return true;
  // Unusual files and texts: read again, since the quick reader changed the bytes it decoded.
  std::string whole;
  if (!readWholeFile(path, whole)) {
    error = path + ": cannot be read";
    return false;
  }
  if (!parse(whole, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool ManifestTable::assign(const VersionMap& map) {
  clear();
  size_t bytes = 0;
  for (const auto& [path, entry] : map)
    bytes += path.size() + entry.md5.size();
  if (!text_.allocate(bytes))
    return false;
  rows_.reserve(map.size());
  char* out = text_.data();
  const auto keep = [&out](const std::string& s) {
    std::memcpy(out, s.data(), s.size());
    const std::string_view kept(out, s.size());
    out += s.size();
    return kept;
  };
  for (const auto& [path, entry] : map) {
    const std::string_view keptPath = keep(path);
    rows_.push_back(ManifestRow{keptPath, keep(entry.md5), entry.size});
  }
  return true;
}

const ManifestRow* ManifestTable::find(std::string_view path) const {
  auto it =
      std::lower_bound(rows_.begin(), rows_.end(), path,
                       [](const ManifestRow& row, std::string_view p) { return row.path < p; });
  return it != rows_.end() && it->path == path ? &*it : nullptr;
}

VersionMap ManifestTable::toMap() const {
  VersionMap map;
  for (const ManifestRow& row : rows_)
    map.emplace_hint(map.end(), std::string(row.path), FileEntry{std::string(row.md5), row.size});
  return map;
}

void diffManifestTables(const ManifestTable& older,
                        const ManifestTable& newer,
                        ManifestDiff& diff) {
  diff.fetch.clear();
  diff.localOnly.clear();
  const std::vector<ManifestRow>& a = older.rows();
  const std::vector<ManifestRow>& b = newer.rows();
  // Both in path order: one merged walk.
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].path < b[j].path)) {
      diff.localOnly.push_back(a[i++].path);
    } else if (i == a.size() || b[j].path < a[i].path) {
      if (b[j].path != kVersionKey)
        diff.fetch.push_back(&b[j]);
      ++j;
    } else {
      if (b[j].md5 != a[i].md5 && b[j].path != kVersionKey)
        diff.fetch.push_back(&b[j]);
      ++i;
      ++j;
    }
  }
}

}  // namespace arden
