#include "trigger_schedule.h"

namespace zefo_sim::timing {

namespace {

// Longest stretch of virtual time handed to a paced worker in one step, and
// longest wait for the host without pacing: the worker looks at its stop
// request in between.
constexpr Ticks kPacedSlice = kTicksPerSecond / 200;  // 5 ms
constexpr std::chrono::milliseconds kHostWait(5);

const char* prefixOf(unsigned port) { return port == 0 ? "AA" : "AB"; }

uint32_t startOutputs(const TimingHost& host, unsigned port) {
  bool software = false;
  uint32_t outputs = 0;
  host.startLevels(port, software, outputs);
  return outputs;
}

bool startSoftwareTrigger(const TimingHost& host, unsigned port) {
  bool software = false;
  uint32_t outputs = 0;
  host.startLevels(port, software, outputs);
  return software;
}

}  // namespace

// The worker builds the schedule some time after the DMA started: levels the
// host wrote in between are taken from the board's queue, not from the
// registers, so that a trigger sent right after the start is an edge.
TriggerSchedule::TriggerSchedule(ChannelHost& host, unsigned port)
    : host_(host), port_(port), prefix_(prefixOf(port)), seen_(host.changes()),
      logic_(readProgram(), host.signals(), host.cameraTiming(port), startOutputs(host, port),
             startSoftwareTrigger(host, port)) {
  host_.publish(port_, 0, 0);
  // Force the first sync, which applies the queued levels.
  --seen_;
}

TriggerSchedule::~TriggerSchedule() { host_.publish(port_, logic_.now(), logic_.overtriggers()); }

TriggerProgram TriggerSchedule::readProgram() const {
  return TriggerProgram::read([this](const std::string& name) { return host_.registerValue(name); },
                              prefix_);
}

void TriggerSchedule::sync() {
  const uint64_t changes = host_.changes();
  if (changes == seen_) return;
  seen_ = changes;
  logic_.reprogram(readProgram());
  logic_.setSignals(host_.signals());
  logic_.setCamera(host_.cameraTiming(port_));
  // After the registers: a software trigger pulse written right after its
  // source was selected still counts.
  for (const HostLevel& level : host_.takeHostLevels(port_)) {
    if (level.kind == HostLevel::Kind::SoftwareTrigger)
      logic_.setSoftwareLevel(level.value != 0);
    else
      logic_.setOutputs(level.value);
  }
}

int64_t TriggerSchedule::beginFrame(uint32_t cameraLines) {
  logic_.setFrameLines(cameraLines);
  record_ = FrameRecord{};
  record_.cameraFrame = lastFrame_ + 1;  // frames come in order, numbered from 1
  lineInFrame_ = 0;
  return record_.cameraFrame;
}

bool TriggerSchedule::nextLine(LineRequest& request) {
  for (;;) {
    sync();
    const bool pacing = host_.pacing();
    TimingOutput out;
    if (logic_.step(pacing ? logic_.now() + kPacedSlice : kNever, out)) {
      switch (out.kind) {
        case TimingOutput::Kind::Flash: continue;
        case TimingOutput::Kind::FrameStart:
          record_.cameraFrame = out.frame.number;
          record_.firstLineTimeNs = ticksToNs(out.time);
          continue;
        case TimingOutput::Kind::Line:
          request = LineRequest{};
          request.cameraLine = lineInFrame_++;
          request.timeNs = ticksToNs(out.time + out.exposure);  // read out when it ends
          request.exposure = static_cast<double>(out.exposure) / kNominalExposure;
          record_.lines = lineInFrame_;
          host_.publish(port_, logic_.now(), logic_.overtriggers());
          return true;
        case TimingOutput::Kind::FrameEnd:
          record_.cameraFrame = out.frame.number;
          record_.firstLineTimeNs = ticksToNs(out.frame.firstLine);
          record_.lines = out.frame.lines;
          record_.overtriggerLines = out.frame.overtriggers;
          lastFrame_ = out.frame.number;
          host_.publish(port_, logic_.now(), logic_.overtriggers());
          return false;
      }
    }
    // No line yet. Paced, the worker lets the slice pass on the wall clock;
    // without pacing virtual time stands until the host changes something.
    if (!pacing) host_.waitForChange(seen_, kHostWait);
    host_.publish(port_, logic_.now(), logic_.overtriggers());
    request = LineRequest{};
    request.take = false;
    request.timeNs = ticksToNs(logic_.now());
    return true;
  }
}

FrameRecord TriggerSchedule::endFrame() { return record_; }

}  // namespace zefo_sim::timing
