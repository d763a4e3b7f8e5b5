// When the camera of a channel takes its lines and which lines form a frame:
// the one place the DMA worker asks. The trigger logic implements it; the
// free-running schedule here (every frame = the window's camera lines, one per
// ExSync period) is what the board does without it.
//
// Times are virtual nanoseconds from the start of the acquisition. The worker
// maps them to wall time when pacing is on and otherwise runs as fast as it can;
// the camera sees only virtual time, so images do not depend on pacing.
#ifndef ZEFO_HW_LINE_SCHEDULE_H
#define ZEFO_HW_LINE_SCHEDULE_H

#include <cstdint>
#include <memory>

namespace zefo_sim {

class ChannelHost;

// One step of a frame.
struct LineRequest {
  // false: no line, the worker only lets virtual time run up to timeNs (a
  // trigger that has not come yet); the frame goes on.
  bool take = true;
  uint32_t cameraLine = 0;  // line of the camera frame, 0 = top of the sensor
  int64_t timeNs = 0;       // virtual time at which the line is read out
  double exposure = 1.0;    // integration relative to the nominal one; scales brightness
};

// What the board knows of a frame once it is over.
struct FrameRecord {
  int64_t cameraFrame = 0;  // from 1 per acquisition
  int64_t firstLineTimeNs = 0;
  uint32_t lines = 0;  // camera lines taken
  uint32_t overtriggerLines = 0;
};

class LineSchedule {
 public:
  virtual ~LineSchedule() = default;
  // A frame of up to cameraLines lines begins (the window's lines, y offset
  // included); the schedule reads its own registers here. Returns the camera
  // frame number, which the image selector counts.
  virtual int64_t beginFrame(uint32_t cameraLines) = 0;
  // The next step of the frame; false when the frame is complete.
  virtual bool nextLine(LineRequest& request) = 0;
  virtual FrameRecord endFrame() = 0;
};

// The channel's schedule for one acquisition: the trigger logic, reading the
// channel's registers and the board's signals through `host`.
std::unique_ptr<LineSchedule> makeLineSchedule(ChannelHost& host, unsigned channel);

}  // namespace zefo_sim

#endif
