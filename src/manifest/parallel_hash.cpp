#include "manifest/parallel_hash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <thread>

#include "manifest/md5_lanes.h"

namespace arden {
namespace {

struct Finished {
  size_t index;
  bool ok;
  FileDigest digest;
};

// What the workers hand back to the calling thread.
struct Results {
  std::mutex lock;  // guards done
  std::condition_variable ready;
  std::deque<Finished> done;
};

// Files up to this size are read whole and hashed side by side in vector lanes, twice as many at a
// time as there are lanes (16 MiB of room per worker with 16 lanes, given back at the end).
constexpr int64_t kLaneFileLimit = 512 << 10;

std::vector<int64_t> sizesOf(const std::vector<std::string>& paths) {
  std::vector<int64_t> sizes(paths.size(), 0);
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat st {};
    if (::stat(paths[i].c_str(), &st) == 0)
      sizes[i] = st.st_size;
  }
  return sizes;
}

// Largest first; files that cannot be stat'ed count as empty and are reported when read.
std::vector<size_t> largestFirst(const std::vector<int64_t>& sizes) {
  std::vector<size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

// Room for one group of small files, mapped once per worker and reused: a fresh allocation per
// file would be faulted in and zeroed each time, costing more than the hashing saves.
class GroupBuffer {
 public:
  explicit GroupBuffer(size_t size) : size_(size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  ~GroupBuffer() {
    if (data_)
      ::munmap(data_, size_);
  }
  GroupBuffer(const GroupBuffer&) = delete;
  GroupBuffer& operator=(const GroupBuffer&) = delete;

  char* data() const { return data_; }

 private:
  char* data_ = nullptr;
  size_t size_;
};

// Reads the whole file into room (kLaneFileLimit + 1 bytes). False when it cannot be read or has
// grown past the limit since it was measured.
bool readSmallFile(const std::string& path, char* room, size_t& have) {
  have = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const size_t capacity = static_cast<size_t>(kLaneFileLimit) + 1;
  bool ok = true;
  while (have < capacity) {
    const ssize_t n = ::read(fd, room + have, capacity - have);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok && have <= static_cast<size_t>(kLaneFileLimit);
}

// Hands out the files largest first: a large file alone, small ones in groups for the lanes.
class HashQueue {
 public:
  HashQueue(const std::vector<std::string>& paths)
      : paths_(paths), sizes_(sizesOf(paths)), order_(largestFirst(sizes_)) {}

  size_t groupSize() const { return 2 * lanes_; }
  // Room a worker needs for one group.
  size_t groupBytes() const { return groupSize() * (static_cast<size_t>(kLaneFileLimit) + 1); }

  // Hashes the next file or group and passes each result on; false when none is left. room holds
  // groupBytes(), or is null to hash every file the general way.
  template <typename Sink>
  bool hashNext(char* room, const Sink& sink) {
    const size_t at = next_++;
    if (at >= order_.size())
      return false;
    const size_t first = order_[at];
    if (!room || lanes_ == 1 || sizes_[first] > kLaneFileLimit) {
      Finished item{first, false, {}};
      item.ok = fileMd5(paths_[first], item.digest);
      sink(std::move(item));
      return true;
    }
    // Everything after a small file is small too.
    std::vector<size_t> group{first};
    const size_t more = next_.fetch_add(groupSize() - 1);
    for (size_t i = more; i < std::min(order_.size(), more + groupSize() - 1); ++i)
      group.push_back(order_[i]);
    std::vector<std::string_view> readable;
    std::vector<size_t> readableAt;
    for (size_t g = 0; g < group.size(); ++g) {
      char* slot = room + g * (static_cast<size_t>(kLaneFileLimit) + 1);
      size_t have = 0;
      if (readSmallFile(paths_[group[g]], slot, have)) {
        readable.emplace_back(slot, have);
        readableAt.push_back(g);
      } else {
        // Unreadable, or grown too large to hold: the general path reads or reports it.
        Finished item{group[g], false, {}};
        item.ok = fileMd5(paths_[group[g]], item.digest);
        sink(std::move(item));
      }
    }
    std::vector<std::string> digests(readable.size());
    md5Many(readable.data(), readable.size(), digests.data(), unit_);
    for (size_t r = 0; r < readable.size(); ++r) {
      Finished item{group[readableAt[r]], true, {}};
      item.digest.md5 = std::move(digests[r]);
      item.digest.size = static_cast<int64_t>(readable[r].size());
      sink(std::move(item));
    }
    return true;
  }

 private:
  const std::vector<std::string>& paths_;
  const std::vector<int64_t> sizes_;
  const std::vector<size_t> order_;
  const Md5Unit unit_ = md5BestUnit();
  const size_t lanes_ = static_cast<size_t>(md5LaneCount(unit_));
  std::atomic<size_t> next_{0};
};

}  // namespace

void hashFilesParallel(const std::vector<std::string>& paths,
                       const HashDone& onDone,
                       unsigned workers) {
  if (paths.empty())
    return;
  if (workers == 0)
    workers = std::max(1u, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<size_t>(workers, paths.size()));
  HashQueue queue(paths);
  Results results;
  auto work = [&] {
    auto post = [&](Finished item) {
      std::lock_guard<std::mutex> hold(results.lock);
      results.done.push_back(std::move(item));
      results.ready.notify_one();
    };
    GroupBuffer room(queue.groupBytes());
    while (queue.hashNext(room.data(), post)) {
    }
  };

  std::vector<std::thread> threads;
  if (workers > 1) {
    try {
      for (unsigned i = 0; i < workers; ++i)
        threads.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than asked for still finish the queue; with none the loop below does.
    }
  }
  if (threads.empty()) {
    auto report = [&](const Finished& item) { onDone(item.index, item.ok, item.digest); };
    GroupBuffer room(queue.groupBytes());
    while (queue.hashNext(room.data(), report)) {
    }
    return;
  }
  for (size_t reported = 0; reported < paths.size();) {
    std::deque<Finished> batch;
    {
      std::unique_lock<std::mutex> hold(results.lock);
      results.ready.wait(hold, [&] { return !results.done.empty(); });
      batch.swap(results.done);
    }
    for (const Finished& item : batch)
      onDone(item.index, item.ok, item.digest);
    reported += batch.size();
  }
  for (std::thread& t : threads)
    t.join();
}

}  // namespace arden
