#include "manifest/parallel_hash.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <thread>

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

// Largest first; files that cannot be stat'ed count as empty and still go through fileMd5, which
// reports them.
std::vector<size_t> largestFirst(const std::vector<std::string>& paths) {
  std::vector<int64_t> sizes(paths.size(), 0);
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat st {};
    if (::stat(paths[i].c_str(), &st) == 0)
      sizes[i] = st.st_size;
  }
  std::vector<size_t> order(paths.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

}  // namespace

void hashFilesParallel(const std::vector<std::string>& paths,
                       const HashDone& onDone,
                       unsigned workers) {
  if (paths.empty())
    return;
  if (workers == 0)
    workers = std::max(1u, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<size_t>(workers, paths.size()));
  const std::vector<size_t> order = largestFirst(paths);

  std::atomic<size_t> next{0};
  Results results;
  auto work = [&] {
    for (size_t at = next++; at < order.size(); at = next++) {
      Finished item{order[at], false, {}};
      item.ok = fileMd5(paths[item.index], item.digest);
      std::lock_guard<std::mutex> hold(results.lock);
      results.done.push_back(std::move(item));
      results.ready.notify_one();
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
    for (size_t at = 0; at < order.size(); ++at) {
      FileDigest digest;
      const bool ok = fileMd5(paths[order[at]], digest);
      onDone(order[at], ok, digest);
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
