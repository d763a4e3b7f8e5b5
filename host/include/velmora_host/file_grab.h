// Acquisition straight into image files: each port's frames are written by writers of its
// own, from the DMA ring, so that one slow file never holds up the other port, and the
// counts say what reached the disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velmora_host/acquisition.h"
#include "velmora_host/image_file.h"
#include "zefo_hw.h"

namespace velmora::host {

// "portA_0001.png": the port letter and the picture number.
std::string frameFileName(unsigned int port, int64_t picNr, ImageFormat format);

// What the board told about the frames written (ZefoSimFrameInfo); `frames` is 0 when the
// board gave nothing.
struct FrameMetaSummary {
  int frames = 0;
  int64_t firstTimeNs = 0, lastTimeNs = 0;  // virtual time of the first and the last frame
  uint32_t minLines = 0, maxLines = 0;
  uint64_t overtriggerLines = 0;
  int64_t firstCameraFrame = 0, lastCameraFrame = 0;
  void add(const ZefoSimFrameMeta& meta);
};

struct FileGrabPortStats {
  unsigned int port = 0;
  FrameGeometry geometry;
  int requested = 0;
  int reached = 0;   // pictures the board completed
  int written = 0;   // files complete on disk
  int lost = 0;      // pictures overwritten before their file was complete
  FrameMetaSummary meta;
  std::chrono::steady_clock::duration elapsed{};  // start to the last file written
};

// One written frame, for callers that log frames.
struct WrittenFrame {
  unsigned int port = 0;
  int64_t picture = 0;
  std::string path;
  bool hasMeta = false;
  ZefoSimFrameMeta meta{};
};

struct FileGrabRequest {
  std::vector<unsigned int> ports;
  int frames = 10;
  int timeoutSeconds = 10;
  std::string dir;
  ImageFormat format = ImageFormat::Png;
  unsigned int writersPerPort = 0;  // 0: the machine's cores shared by the ports, at least 1
  size_t ringBytesLimit = 0;        // as GrabRequest
  unsigned int ringFrames = 0;      // buffers per port; 0: ringFrames() decides
  std::function<bool()> stopRequested;  // polled at least once per second; may be empty
  // Called on the calling thread at least every 100 ms while the grab runs, and at its end.
  std::function<void(const std::vector<FileGrabPortStats>&)> onProgress;
  // Called on a writer thread after each file is complete (calls are serialised).
  std::function<void(const WrittenFrame&)> onWritten;
};

// Starts the ports, writes each picture to dir/frameFileName(...), stops the acquisitions.
// A stop request ends the acquisition; what was acquired is still written. stats hold the
// counts also when an exception leaves. Throws HostError for a failed start, wait or stop, a
// port without pictures within the time-out and the first file that cannot be written.
GrabEnd grabToFiles(Applet& applet, const FileGrabRequest& request,
                    std::vector<FileGrabPortStats>& stats);

}  // namespace velmora::host
