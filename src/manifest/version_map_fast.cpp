#include "manifest/version_map_fast.h"

#include <rapidjson/reader.h>

namespace arden {
namespace {

// Strict JSON only, and no recursion in the parser, so a hostile nesting depth cannot overflow
// the stack; comments, trailing text and the like go to the general reader. In place: every
// decoded name and digest stays where it was in the text, so rows can point at it.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag;
// Deeper documents go to the general reader, whose own nesting limit then decides.
constexpr int kMaxDepth = 64;
constexpr char kVersionKey[] = "version";

// Reads the entries straight from the parser's events into rows, with no document in between.
// Root members are read as flat-form entries until a "list" member shows the listed form;
// whichever form the whole text has decides at the end. Duplicate members are all kept in file
// order; the caller keeps the last one, as the general reader does.
class ManifestEvents : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ManifestEvents> {
 public:
  enum class Kind { Absent, Null, Good, Bad };

  explicit ManifestEvents(size_t expectedRows) { flat_.reserve(expectedRows); }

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
      path_ = name;
      inList_ = name == "list";
    } else if (inList_ && depth_ == 2) {
      path_ = name;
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
  bool finish(std::vector<ManifestRow>& out) {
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
      // A new "list": an earlier one no longer counts. The flat rows read so far are of no use
      // once the text has a list, so their room goes to the list.
      sawList_ = true;
      if (list_.capacity() < flat_.capacity() && flat_.empty())
        list_.swap(flat_);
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
        flat_.push_back(ManifestRow{path_, text, 0});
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
          md5_ = text;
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
    ManifestRow row{path_, {}, 0};
    if (md5Kind_ == Kind::Good)
      row.md5 = md5_;
    if (sizeKind_ == Kind::Good)
      row.size = size_;
    (inList_ ? list_ : flat_).push_back(row);
  }

  void entryBad() {
    if (inList_)
      listOk_ = false;
    else
      flatOk_ = false;
  }

  int depth_ = 0;
  bool rootObject_ = false;
  bool inList_ = false;
  bool sawList_ = false;
  bool listOk_ = true;
  bool flatOk_ = true;
  bool entryOpen_ = false;
  std::string_view rootKey_;
  std::string_view path_;
  Field field_ = Field::Other;
  Kind md5Kind_ = Kind::Absent;
  Kind sizeKind_ = Kind::Absent;
  std::string_view md5_;
  int64_t size_ = 0;
  std::vector<ManifestRow> list_;
  std::vector<ManifestRow> flat_;
};

// An entry as the launcher writes it, indented and with a 32-digit md5, takes 80 bytes or more:
// rows reserved for that many spare most of the array's regrowth, and the reservation stays
// below the text's own size whatever the text holds.
constexpr size_t kBytesPerRowGuess = 80;

}  // namespace

bool readManifestRowsQuick(char* text, size_t size, std::vector<ManifestRow>& rows) {
  rows.clear();
  if (size == 0)
    return false;
  ManifestEvents events(size / kBytesPerRowGuess);
  rapidjson::Reader reader;
  rapidjson::InsituStringStream stream(text);
  if (reader.Parse<kParseFlags>(stream, events).IsError() || !events.finish(rows)) {
    rows.clear();
    return false;
  }
  return true;
}

}  // namespace arden
