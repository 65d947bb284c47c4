#include "manifest/version_map_fast.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <rapidjson/reader.h>

namespace arden {
namespace {

// Strict JSON only, and no recursion in the parser, so a hostile nesting depth cannot overflow
// the stack; comments, trailing text and the like go to the general reader.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;
// Deeper documents go to the general reader, whose own nesting limit then decides.
constexpr int kMaxDepth = 64;
constexpr char kVersionKey[] = "version";

// Reads the entries straight from the parser's events into the maps, with no document in
// between. Root members are read as flat-form entries until a "list" member shows the listed
// form; whichever form the whole text has decides at the end. Duplicate members: the last one
// counts, as with the general reader.
class ManifestEvents : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ManifestEvents> {
 public:
  enum class Kind { Absent, Null, Good, Bad };

  bool Default() { return value(Kind::Bad, false, {}, 0); }
  bool Null() { return value(Kind::Null, false, {}, 0); }
  bool Int(int i) { return number(i); }
  bool Uint(unsigned u) { return number(u); }
  bool Int64(int64_t i) { return number(i); }
  bool Uint64(uint64_t u) {
    return u <= static_cast<uint64_t>(INT64_MAX) ? number(static_cast<int64_t>(u)) : Default();
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return value(Kind::Good, true, std::string_view(s, n), 0);
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    const std::string_view name(s, n);
    if (depth_ == 1) {
      rootKey_ = name;
      path_ = rootKey_;
      inList_ = name == "list";
    } else if (inList_ && depth_ == 2) {
      path_.assign(name);
    } else if (depth_ == listDepth() + 1) {
      field_ = name == "md5" ? Field::Md5 : name == "size" ? Field::Size : Field::Other;
    }
    return true;
  }
  bool StartObject() { return open(true); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(false); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  // After a complete parse: which form, and whether its entries were all usable.
  bool finish(VersionMap& out) {
    if (!rootObject_)
      return false;
    if (sawList_) {
      if (!listOk_)
        return false;
      out.swap(list_);
    } else {
      if (!flatOk_)
        return false;
      out.swap(flat_);
    }
    return true;
  }

 private:
  enum class Field { Md5, Size, Other };

  // Depth at which entries are members: 1 in the flat form (the root), 2 inside "list".
  int listDepth() const { return inList_ ? 2 : 1; }

  bool number(int64_t i) {
    const bool usable = i >= 0 && i <= kMaxManifestFileSize;
    return value(usable ? Kind::Good : Kind::Bad, false, {}, i);
  }

  bool open(bool object) {
    if (++depth_ > kMaxDepth)
      return false;
    if (depth_ == 1) {
      rootObject_ = object;
      return object;
    }
    if (depth_ == 2 && inList_) {
      // A new "list": an earlier one no longer counts.
      sawList_ = true;
      list_.clear();
      listOk_ = object;
      if (!object)
        return false;
    } else if (depth_ == listDepth() + 1) {
      entryOpen_ = object;
      md5Kind_ = sizeKind_ = Kind::Absent;
      field_ = Field::Other;
      if (!object)
        entryBad();
    } else if (depth_ == listDepth() + 2 && entryOpen_) {
      // A field given as an object or array.
      if (field_ == Field::Md5)
        md5Kind_ = Kind::Bad;
      else if (field_ == Field::Size)
        sizeKind_ = Kind::Bad;
    }
    return true;
  }

  bool close() {
    if (depth_ == listDepth() + 1 && entryOpen_) {
      entryOpen_ = false;
      endEntry();
    }
    --depth_;
    if (depth_ == 1)
      inList_ = false;
    return true;
  }

  // A scalar at some depth: an entry field, a whole entry, or something nobody reads.
  bool value(Kind kind, bool isString, std::string_view text, int64_t number) {
    if (depth_ == 1) {
      // A root member given as a scalar: only "list" and a flat string version mean anything.
      if (rootKey_ == "list") {
        sawList_ = true;
        listOk_ = false;
        return false;
      }
      if (rootKey_ == kVersionKey && isString)
        put(flat_, FileEntry{std::string(text), 0});
      else
        flatOk_ = false;
      return true;
    }
    if (depth_ == listDepth() && inList_) {
      return false;  // a scalar entry inside "list"
    }
    if (depth_ == listDepth() + 1 && entryOpen_) {
      if (field_ == Field::Md5) {
        md5Kind_ = kind == Kind::Good && !isString ? Kind::Bad : kind;
        if (md5Kind_ == Kind::Good)
          md5_.assign(text);
      } else if (field_ == Field::Size) {
        sizeKind_ = kind == Kind::Good && isString ? Kind::Bad : kind;
        size_ = number;
      }
    }
    return true;
  }

  void endEntry() {
    if (md5Kind_ == Kind::Bad || sizeKind_ == Kind::Bad ||
        (path_ != kVersionKey && !isSafeManifestPath(path_))) {
      entryBad();
      return;
    }
    FileEntry entry;
    if (md5Kind_ == Kind::Good)
      entry.md5 = md5_;
    if (sizeKind_ == Kind::Good)
      entry.size = size_;
    put(inList_ ? list_ : flat_, std::move(entry));
  }

  void entryBad() {
    if (inList_)
      listOk_ = false;
    else
      flatOk_ = false;
  }

  void put(VersionMap& map, FileEntry entry) {
    // Generated manifests list paths in order, so the end is almost always the right place.
    map.insert_or_assign(map.end(), path_, std::move(entry));
  }

  int depth_ = 0;
  bool rootObject_ = false;
  bool inList_ = false;
  bool sawList_ = false;
  bool listOk_ = true;
  bool flatOk_ = true;
  bool entryOpen_ = false;
  std::string rootKey_;
  std::string path_;
  Field field_ = Field::Other;
  Kind md5Kind_ = Kind::Absent;
  Kind sizeKind_ = Kind::Absent;
  std::string md5_;
  int64_t size_ = 0;
  VersionMap list_;
  VersionMap flat_;
};

template <unsigned Flags, typename Stream>
bool readEvents(Stream& stream, VersionMap& map) {
  ManifestEvents events;
  rapidjson::Reader reader;
  if (reader.Parse<Flags>(stream, events).IsError() || !events.finish(map)) {
    map.clear();
    return false;
  }
  return true;
}

}  // namespace

bool readVersionMapQuick(std::string_view text, VersionMap& map) {
  map.clear();
  if (text.empty())
    return false;
  rapidjson::MemoryStream bytes(text.data(), text.size());
  return readEvents<kParseFlags>(bytes, map);
}

bool loadVersionMapQuick(const std::string& path, VersionMap& map) {
  map.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return false;
  }
  // A private buffer in huge pages where the system allows them: a big manifest is tens of MB,
  // and faulting it in 4 KiB pages costs more than parsing it. The zero byte after the text
  // ends the in-place parse.
  const size_t size = static_cast<size_t>(st.st_size);
  const size_t length = size + 1;
  void* mem = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  ::madvise(mem, length, MADV_HUGEPAGE);
  char* text = static_cast<char*>(mem);
  size_t used = 0;
  bool ok = true;
  while (used < size) {
    const ssize_t n = ::read(fd, text + used, size - used);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file that changed size while read goes to the general reader. A NUL byte ends the
  // in-place parse: inside the document that is a syntax error (the general reader then
  // decides), after it the general reader ignores the rest as well.
  ok = ok && used == size;
  if (ok) {
    rapidjson::InsituStringStream stream(text);
    ok = readEvents<kParseFlags | rapidjson::kParseInsituFlag>(stream, map);
  }
  ::munmap(mem, length);
  return ok;
}

}  // namespace arden
