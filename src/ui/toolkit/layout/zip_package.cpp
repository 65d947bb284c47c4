/*
 * Reads a ZIP archive through minizip, either from a file path or from a byte buffer it owns. For
 * a buffer, the callbacks below serve minizip's reads and seeks from the string held in Impl.
 * Opening walks the central directory once and fills a sorted map from normalised entry names to
 * stored positions, leaving out directory entries. read() jumps straight to a stored position,
 * checks the entry's header, then inflates the entry with a size cap. Each open closes the
 * previous package first, and the new Impl is kept only after indexing succeeds, so a failed open
 * leaves nothing open.
 */
#include "ui/toolkit/layout/zip_package.h"

#include <minizip/unzip.h>

#include <cstring>

#include "ui/toolkit/layout/values.h"

namespace ui {

namespace {

// minizip reads through these callbacks when the package is a buffer.
struct MemStream {
  // Points at Impl::memory, which must outlive every stream that memOpen creates; pos is the byte
  // offset of the next read.
  const std::string* data = nullptr;
  uint64_t pos = 0;
};

voidpf memOpen(voidpf opaque, const void*, int) {
  auto* s = new MemStream;
  s->data = static_cast<const std::string*>(opaque);
  return s;
}

uLong memRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<MemStream*>(stream);
  // Clamped to zero once pos reaches the end: with 100 bytes and pos 100, n is 0, and minizip sees
  // the end of data.
  uint64_t left = s->data->size() > s->pos ? s->data->size() - s->pos : 0;
  uLong n = static_cast<uLong>(std::min<uint64_t>(left, size));
  std::memcpy(buf, s->data->data() + s->pos, n);
  s->pos += n;
  return n;
}

// The package is read-only, so every write reports zero bytes written.
uLong memWrite(voidpf, voidpf, const void*, uLong) {
  return 0;
}

ZPOS64_T memTell(voidpf, voidpf stream) {
  return static_cast<MemStream*>(stream)->pos;
}

long memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<MemStream*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = s->pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = s->data->size();
      break;
    default:
      return -1;
  }
  // A target equal to the size is allowed (SEEK_END with offset 0); anything past the end fails
  // and leaves pos unchanged.
  uint64_t target = base + offset;
  if (target > s->data->size())
    return -1;
  s->pos = target;
  return 0;
}

int memClose(voidpf, voidpf stream) {
  // Frees only the MemStream; the buffer belongs to Impl.
  delete static_cast<MemStream*>(stream);
  return 0;
}

int memError(voidpf, voidpf) {
  return 0;
}

}  // namespace

struct ZipPackage::Impl {
  unzFile zip = nullptr;
  std::string memory;  // the buffer minizip reads when opened from memory
  // Being a std::map keeps entryNames() sorted; when two entries normalise to the same name,
  // emplace keeps the first one.
  std::map<std::string, unz64_file_pos> entries;

  // close() and failed opens rely on this to release the minizip handle.
  ~Impl() {
    if (zip)
      unzClose(zip);
  }

  bool index(std::string* error) {
    int rc = unzGoToFirstFile(zip);
    while (rc == UNZ_OK) {
      char name[1024];
      unz_file_info64 info;
      if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) !=
          UNZ_OK) {
        if (error)
          *error = "package: cannot read the central directory";
        return false;
      }
      std::string n(name);
      // Names ending in '/' are directories and are not readable entries.
      if (!n.empty() && n.back() != '/') {
        unz64_file_pos pos;
        unzGetFilePos64(zip, &pos);
        entries.emplace(normaliseEntryName(n), pos);
      }
      rc = unzGoToNextFile(zip);
    }
    // The loop stops on any result other than UNZ_OK; only UNZ_END_OF_LIST_OF_FILE means the whole
    // directory was walked.
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
      if (error)
        *error = "package: damaged central directory";
      return false;
    }
    return true;
  }
};

ZipPackage::ZipPackage() = default;
ZipPackage::~ZipPackage() = default;

bool ZipPackage::openFile(const std::string& path, std::string* error) {
  close();
  auto impl = std::make_unique<Impl>();
  impl->zip = unzOpen64(path.c_str());
  if (!impl->zip) {
    if (error)
      *error = "package \"" + path + "\": not a readable ZIP file";
    return false;
  }
  // On failure the local impl is destroyed here, closing the handle, and impl_ stays empty because
  // close() already ran.
  if (!impl->index(error))
    return false;
  impl_ = std::move(impl);
  return true;
}

bool ZipPackage::openMemory(std::string bytes, std::string* error) {
  close();
  auto impl = std::make_unique<Impl>();
  impl->memory = std::move(bytes);
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = memOpen;
  funcs.zread_file = memRead;
  funcs.zwrite_file = memWrite;
  funcs.ztell64_file = memTell;
  funcs.zseek64_file = memSeek;
  funcs.zclose_file = memClose;
  funcs.zerror_file = memError;
  // Impl lives on the heap, so this address stays valid after the unique_ptr is moved into impl_.
  funcs.opaque = &impl->memory;
  impl->zip = unzOpen2_64("memory", &funcs);
  if (!impl->zip) {
    if (error)
      *error = "package in memory: not a ZIP archive";
    return false;
  }
  if (!impl->index(error))
    return false;
  impl_ = std::move(impl);
  return true;
}

void ZipPackage::close() {
  impl_.reset();
}

bool ZipPackage::isOpen() const {
  return impl_ != nullptr;
}

bool ZipPackage::contains(std::string_view name) const {
  return impl_ && impl_->entries.count(normaliseEntryName(name)) > 0;
}

bool ZipPackage::read(std::string_view name, std::string& out, std::string* error) const {
  out.clear();
  std::string key = normaliseEntryName(name);
  auto fail = [&](const char* why) {
    if (error)
      *error = "package entry \"" + key + "\": " + why;
    out.clear();
    return false;
  };
  if (!impl_)
    return fail("no package is open");
  auto it = impl_->entries.find(key);
  if (it == impl_->entries.end())
    return fail("not in the package");
  unz64_file_pos pos = it->second;
  if (unzGoToFilePos64(impl_->zip, &pos) != UNZ_OK)
    return fail("cannot seek");
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(impl_->zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return fail("cannot read its header");
  // Bit 0 of the ZIP general-purpose flag marks an encrypted entry.
  if (info.flag & 1)
    return fail("is encrypted");
  if (info.uncompressed_size > kMaxEntryBytes)
    return fail("is larger than a skin file may be");
  if (unzOpenCurrentFile(impl_->zip) != UNZ_OK)
    return fail("cannot open");
  // The recorded size is only a hint; damaged archives may lie about it, so the inflated data is
  // capped as it arrives.
  out.reserve(static_cast<size_t>(info.uncompressed_size));
  char buf[65536];
  int n;
  bool tooLarge = false;
  while ((n = unzReadCurrentFile(impl_->zip, buf, sizeof(buf))) > 0) {
    // The cap is tested before appending: with out at 10 bytes under the limit, a 65,536-byte
    // chunk sets tooLarge and is dropped.
    if (out.size() + static_cast<size_t>(n) > kMaxEntryBytes) {
      tooLarge = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  // Always closed, even after a failed read, so the next read starts from a clean state; the
  // checksum error is reported only by this call.
  int closeRc = unzCloseCurrentFile(impl_->zip);
  if (tooLarge)
    return fail("inflates beyond the size a skin file may be");
  // A negative n is a minizip error code from the last read.
  if (n < 0)
    return fail("damaged data");
  if (closeRc == UNZ_CRCERROR)
    return fail("checksum mismatch");
  return true;
}

std::vector<std::string> ZipPackage::entryNames() const {
  std::vector<std::string> names;
  if (impl_) {
    for (const auto& [k, v] : impl_->entries)
      names.push_back(k);
  }
  return names;
}

}  // namespace ui
