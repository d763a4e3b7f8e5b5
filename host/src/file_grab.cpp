/*
 * Acquires a set number of pictures from one or more ports and writes each picture to an image
 * file while acquisition runs. The calling thread polls each port's PortAcquisition and hands
 * newly reached picture numbers to that port's PortQueue. Writer threads, several per port, take
 * numbers from the queue, write the frame from the acquisition's ring to a file, and count it as
 * written or lost. At the end every acquisition is stopped before the queues are closed; the
 * writers drain what is left and are joined, and the first write failure is rethrown.
 */
#include "velmora_host/file_grab.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "velmora_host/errors.h"
#include "velmora_host/parameters.h"

namespace velmora::host {

namespace {

using Clock = std::chrono::steady_clock;

std::string portName(unsigned int port) { return std::string("port ") + portLetter(port); }

// The pictures of one port waiting for a writer, and what the writers achieved. Counters
// are read by the progress display while the writers run.
struct PortQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<int64_t> pictures;
  bool closed = false;
  std::atomic<int> written{0};
  std::atomic<int> lost{0};
  std::atomic<int64_t> lastWrittenNs{0};
  FrameMetaSummary meta;  // under mutex
};

}  // namespace

// The picture number is padded to four digits: picture 7 as PNG gives "portX_0007.png" for the
// port whose letter is X, while picture 12345 keeps all five digits.
std::string frameFileName(unsigned int port, int64_t picNr, ImageFormat format) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "port%c_%04lld.%s", portLetter(port),
                static_cast<long long>(picNr), extensionOf(format));
  return buf;
}

// The first frame seeds every minimum and maximum so that they don't start from zero. First-line
// times of 50 and then 30 give firstTimeNs 30 and lastTimeNs 50.
void FrameMetaSummary::add(const ZefoSimFrameMeta& m) {
  if (frames == 0) {
    firstTimeNs = lastTimeNs = m.firstLineTimeNs;
    minLines = maxLines = m.lines;
    firstCameraFrame = lastCameraFrame = m.cameraFrame;
  }
  ++frames;
  firstTimeNs = std::min(firstTimeNs, m.firstLineTimeNs);
  lastTimeNs = std::max(lastTimeNs, m.firstLineTimeNs);
  minLines = std::min(minLines, m.lines);
  maxLines = std::max(maxLines, m.lines);
  firstCameraFrame = std::min(firstCameraFrame, m.cameraFrame);
  lastCameraFrame = std::max(lastCameraFrame, m.cameraFrame);
  overtriggerLines += m.overtriggerLines;
}

GrabEnd grabToFiles(Applet& applet, const FileGrabRequest& request,
                    std::vector<FileGrabPortStats>& stats) {
  stats.clear();
  if (request.ports.empty()) throw HostError("no port to acquire from");
  if (request.frames <= 0) throw HostError("the frame count must be at least 1");
  if (request.timeoutSeconds <= 0) throw HostError("the time-out must be at least 1 second");

  const size_t portCount = request.ports.size();
  std::vector<FrameGeometry> geometries;
  for (unsigned int port : request.ports) geometries.push_back(frameGeometry(applet, port));

  std::vector<std::unique_ptr<PortAcquisition>> acquisitions;
  std::vector<std::unique_ptr<PortQueue>> queues;
  const auto start = Clock::now();
  for (size_t i = 0; i < portCount; ++i) {
    FileGrabPortStats s;
    s.port = request.ports[i];
    s.geometry = geometries[i];
    s.requested = request.frames;
    stats.push_back(s);
    queues.push_back(std::make_unique<PortQueue>());
  }
  // The ring size is request.ringFrames when it is set. Otherwise ringFrames derives it from the
  // frame size, the frame count, the port count and the byte limit.
  for (size_t i = 0; i < portCount; ++i)
    acquisitions.push_back(std::make_unique<PortAcquisition>(
        applet, request.ports[i], geometries[i], request.frames,
        request.ringFrames > 0 ? request.ringFrames
                               : ringFrames(geometries[i].bytes(), request.frames, portCount,
                                            request.ringBytesLimit)));

  // The first failure of any writer ends the grab.
  std::mutex failureMutex;
  std::string failure;
  std::atomic<bool> failed{false};
  std::mutex callbackMutex;

  auto writer = [&](size_t i) {
    PortQueue& q = *queues[i];
    PortAcquisition& acq = *acquisitions[i];
    const FrameGeometry& g = geometries[i];
    for (;;) {
      int64_t pic;
      {
        std::unique_lock lock(q.mutex);
        q.ready.wait(lock, [&] { return !q.pictures.empty() || q.closed; });
        // A closed queue still hands out its remaining pictures; a writer returns only when its
        // queue is both closed and empty.
        if (q.pictures.empty()) return;
        pic = q.pictures.front();
        q.pictures.pop_front();
      }
      if (failed) continue;  // drain: nothing more is written after a failure
      const void* frame = ZefoMemFrame(acq.memory(), pic);
      if (!frame) {
        ++q.lost;
        continue;
      }
      WrittenFrame w;
      w.port = request.ports[i];
      w.picture = pic;
      // Metadata is optional: a negative answer from ZefoSimFrameInfo only leaves this frame out
      // of the summary.
      w.hasMeta = ZefoSimFrameInfo(applet.boardHandle(), request.ports[i], pic, &w.meta) >= 0;
      w.path = (std::filesystem::path(request.dir) / frameFileName(w.port, pic, request.format))
                   .string();
      try {
        writeGreyImage(w.path, request.format, g.width, g.height, g.bytesPerPixel,
                       static_cast<const uint8_t*>(frame));
      } catch (const HostError& e) {
        std::lock_guard lock(failureMutex);
        if (!failed.exchange(true)) failure = e.what();
        continue;
      }
      // The DMA claims a buffer before it writes into it: a picture still held now was
      // not touched while its file was written.
      if (ZefoMemFrame(acq.memory(), pic) != frame) {
        // A buffer taken again may have been overwritten while it was copied, so the file is
        // deleted and the picture counted as lost.
        std::error_code ec;
        std::filesystem::remove(w.path, ec);
        ++q.lost;
        continue;
      }
      if (w.hasMeta) {
        std::lock_guard lock(q.mutex);
        q.meta.add(w.meta);
      }
      q.lastWrittenNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)
                            .count();
      ++q.written;
      if (request.onWritten) {
        // The callback is serialized across all writers of all ports, so it needs no locking of
        // its own.
        std::lock_guard lock(callbackMutex);
        request.onWritten(w);
      }
    }
  };

  unsigned int perPort = request.writersPerPort;
  if (perPort == 0)
    perPort = std::max(1u, std::thread::hardware_concurrency() / static_cast<unsigned>(portCount));
  std::vector<std::thread> writers;
  auto closeQueues = [&] {
    for (auto& q : queues) {
      std::lock_guard lock(q->mutex);
      q->closed = true;
      q->ready.notify_all();
    }
  };
  // Closing the queues first wakes writers blocked on an empty queue. Clearing writers makes a
  // second call, from the Joiner, join nothing.
  auto finish = [&] {
    closeQueues();
    for (auto& t : writers) t.join();
    writers.clear();
  };
  auto collect = [&] {
    for (size_t i = 0; i < portCount; ++i) {
      stats[i].written = queues[i]->written;
      stats[i].lost = queues[i]->lost;
      stats[i].elapsed = std::chrono::nanoseconds(queues[i]->lastWrittenNs.load());
      std::lock_guard lock(queues[i]->mutex);
      stats[i].meta = queues[i]->meta;
    }
  };
  auto progress = [&] {
    collect();
    if (request.onProgress) request.onProgress(stats);
  };

  // Every thread is joined before anything the writers use goes away.
  struct Joiner {
    std::function<void()> f;
    ~Joiner() { f(); }
  } joiner{finish};
  for (size_t i = 0; i < portCount; ++i)
    for (unsigned int k = 0; k < perPort; ++k) writers.emplace_back(writer, i);

  auto check = [&](size_t i, int r) {
    // A time-out only means the picture is not there yet; any other negative result ends the grab
    // with the code's description.
    if (r >= 0 || r == ZEFO_ERR_TIMEOUT) return;
    throw HostError("waiting for picture " + std::to_string(stats[i].reached + 1) + " on " +
                        portName(stats[i].port) + " failed: " + describeAnyError(r),
                    r);
  };
  auto hand = [&](size_t i, int reached) {
    const int last = std::min(reached, request.frames);
    std::lock_guard lock(queues[i]->mutex);
    // Queues every picture after the last one handed, up to r and capped at the frame count. With
    // reached 3, r 7 and frames 5, pictures 4 and 5 are pushed and reached becomes 5.
    for (int pic = stats[i].reached + 1; pic <= last; ++pic) queues[i]->pictures.push_back(pic);
    stats[i].reached = std::max(stats[i].reached, last);
    queues[i]->ready.notify_all();
  };

  GrabEnd end = GrabEnd::Complete;
  std::vector<Clock::time_point> lastPicture(portCount, Clock::now());
  auto lastShown = Clock::now();
  for (;;) {
    if (request.stopRequested && request.stopRequested()) {
      end = GrabEnd::Stopped;
      break;
    }
    if (failed) break;
    // waitOn ends as the first port still short of its count that did not move in this pass.
    size_t waitOn = portCount;
    bool moved = false;
    for (size_t i = 0; i < portCount; ++i) {
      if (stats[i].reached >= request.frames) continue;
      const int next = stats[i].reached + 1;
      const int r = acquisitions[i]->wait(next, 0);
      check(i, r);
      if (r >= next) {
        hand(i, r);
        lastPicture[i] = Clock::now();
        moved = true;
      } else if (waitOn == portCount) {
        waitOn = i;
      }
    }
    if (waitOn == portCount && !moved) break;  // every port reached its count
    if (!moved) {
      // Block on one port briefly, so that stop requests and progress stay lively.
      const int next = stats[waitOn].reached + 1;
      const int r = acquisitions[waitOn]->wait(next, 1);
      check(waitOn, r);
      if (r >= next) {
        hand(waitOn, r);
        lastPicture[waitOn] = Clock::now();
      }
    }
    const auto now = Clock::now();
    // The time-out is counted per port from its last new picture, or from the start of the loop
    // for a port that has none yet.
    for (size_t i = 0; i < portCount; ++i)
      if (stats[i].reached < request.frames &&
          now - lastPicture[i] > std::chrono::seconds(request.timeoutSeconds))
        throw HostError("no picture " + std::to_string(stats[i].reached + 1) + " on " +
                            portName(stats[i].port) + " within " +
                            std::to_string(request.timeoutSeconds) + " s",
                        ZEFO_ERR_TIMEOUT);
    // Progress is collected and reported at most every 100 ms.
    if (now - lastShown >= std::chrono::milliseconds(100)) {
      progress();
      lastShown = now;
    }
  }

  // Stop first: a stopped acquisition still holds its ring, so the writers finish from it.
  for (size_t i = 0; i < portCount; ++i) {
    const int r = acquisitions[i]->stop();
    if (r < 0)
      throw HostError("cannot stop the acquisition on " + portName(stats[i].port) + ": " +
                          describeAnyError(r),
                      r);
  }
  closeQueues();
  // Polls until every queue is empty, reporting progress meanwhile, before the writers are joined.
  for (;;) {
    bool busy = false;
    for (auto& q : queues) {
      std::lock_guard lock(q->mutex);
      busy = busy || !q->pictures.empty();
    }
    if (!busy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    progress();
  }
  finish();
  progress();
  // A write failure is raised only after all writers are joined, and it overrides a Stopped end.
  if (failed) throw HostError(failure);
  return end;
}

}  // namespace velmora::host
