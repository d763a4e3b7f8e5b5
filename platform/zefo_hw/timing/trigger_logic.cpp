#include "trigger_logic.h"

#include <algorithm>

namespace zefo_sim::timing {

namespace {

enum FrameEvent { kOpen, kClose, kTrigger };

// Gate modes; the single-frame gate (3) is what none of these names.
constexpr unsigned kFreeRun = 0, kTrigger_ = 1, kGateMulti = 2;

// Quadrature phase of (A, B) counted in the direction where A leads.
int quadrature(bool a, bool b) {
  static const int kPhase[4] = {3, 2, 0, 1};  // index (A << 1) | B: 00, 01, 10, 11
  return kPhase[(a ? 2 : 0) | (b ? 1 : 0)];
}

}  // namespace

TriggerLogic::TriggerLogic(const TriggerProgram& program, const SignalSet& signals,
                           const CameraTiming& camera, uint32_t outputs, bool softwareLevel)
    : program_(program), signals_(signals), camera_(camera), hostOutputs_(outputs),
      softwareLevel_(softwareLevel) {
  downscaleCount_ = std::max<uint32_t>(program_.downscaleInit, 1);
  // The levels at the start are where things stand, not edges.
  const bool img = program_.imgTrgEnable &&
                   (program_.imgSoftware ? softwareLevel_
                                         : signals_.level(program_.imgIn, 0, hostOutputs_) !=
                                               program_.imgInLowActive);
  lineA_ = signals_.level(program_.traceA, 0, hostOutputs_) != program_.traceLowActive;
  lineB_ = signals_.level(program_.traceB, 0, hostOutputs_) != program_.traceLowActive;
  quadPhase_ = quadrature(lineA_, lineB_);
  cc_ = ccLevel();
  // A trigger input already high at the start is no edge; a gate already open
  // is one.
  image_ = img && program_.gateMode == kTrigger_;
  restartGenerator();
  if (program_.gateMode == kFreeRun) openFrame();
  if (img && !image_) imageEdge(true);
  updateInputEdge();
}

// ---- configuration from the host ----

void TriggerLogic::reprogram(const TriggerProgram& program) {
  const TriggerProgram old = program_;
  program_ = program;
  stalled_ = false;
  eventsWithoutLine_ = 0;
  if (old.exsyncOn != program_.exsyncOn || old.exsyncMode != program_.exsyncMode ||
      old.exsyncHigh != program_.exsyncHigh)
    restartGenerator();
  if (old.gateMode != program_.gateMode) {
    // A new image mode starts from a clean state.
    frameEvents_.clear();
    armed_ = false;
    gateOpen_ = false;
    if (open_) closeFrame();
    if (program_.gateMode == kFreeRun) openFrame();
    image_ = false;
  }
  if (old.encoderOn != program_.encoderOn || old.encoderLeadingB != program_.encoderLeadingB) {
    quadPos_ = quadMax_ = 0;
    quadPhase_ = quadrature(lineA_, lineB_);
  }
  resample();
}

void TriggerLogic::setSignals(const SignalSet& signals) {
  signals_ = signals;
  stalled_ = false;
  eventsWithoutLine_ = 0;
  resample();
}

void TriggerLogic::setCamera(const CameraTiming& camera) {
  camera_ = camera;
  stalled_ = false;
  eventsWithoutLine_ = 0;
}

void TriggerLogic::setOutputs(uint32_t outputs) {
  hostOutputs_ = outputs;
  stalled_ = false;
  resample();
}

void TriggerLogic::setSoftwareLevel(bool level) {
  softwareLevel_ = level;
  stalled_ = false;
  resample();
}

// ---- the event loop ----

Ticks TriggerLogic::period() const { return Ticks{program_.exsyncHigh} + 1; }

Ticks TriggerLogic::pulseWidth() const {
  const Ticks low = Ticks{program_.exsyncLow} + 1;
  // Grabber-controlled: the pulse leaves at least one tick of the period
  // inactive, so consecutive pulses stay apart.
  return program_.grabberControlled() ? std::min(low, period() - 1) : low;
}

Ticks TriggerLogic::rawNext() const {
  Ticks t = nextInputEdge_;
  t = std::min(t, pulseEnd_);
  t = std::min(t, nextGrid_);
  if (!pending_.empty()) t = std::min(t, pending_.front());
  return t;
}

bool TriggerLogic::frameIdle() const {
  // No frame open or due: only an image trigger edge can start one.
  return program_.gateMode != kFreeRun && !open_ && !armed_ && frameEvents_.empty() &&
         owner_ == LineOwner::None && !closing_;
}

bool TriggerLogic::cameraDeaf() const {
  // CC1 on a constant, on the clock, or on a flash that is off.
  const uint32_t source = program_.ccConfig & 7;
  return source > 2 || (source == 2 && !program_.flashOn);
}

bool TriggerLogic::quiescent() const {
  if (!outputs_.empty()) return false;
  if (stalled_ || cameraDeaf() || rawNext() == kNever) return true;
  // Waiting for an image trigger that no signal will bring: time may stand.
  return frameIdle() && nextImageEdge_ == kNever;
}

Ticks TriggerLogic::nextEventTime() const {
  if (!outputs_.empty()) return now_;
  return quiescent() ? kNever : rawNext();
}

bool TriggerLogic::step(Ticks limit, TimingOutput& out) {
  for (;;) {
    if (!outputs_.empty()) {
      out = outputs_.front();
      outputs_.pop_front();
      return true;
    }
    // Without a limit nothing is gained by running on; with one (pacing) time
    // follows the wall clock all the same.
    if (limit == kNever && quiescent()) return false;
    const Ticks t = rawNext();
    if (t == kNever || t > limit) {
      if (limit != kNever && limit > now_) now_ = limit;
      return false;
    }
    process(t);
    if (open_ && ++eventsWithoutLine_ > kStallEvents) stalled_ = true;
  }
}

void TriggerLogic::process(Ticks t) {
  now_ = std::max(now_, t);
  // Same tick: inputs first, then the end of a pulse, then the start of the next.
  if (nextInputEdge_ == t) resample();
  if (pulseEnd_ == t) endPulse();
  if (nextGrid_ == t) {
    lastGrid_ = t;
    nextGrid_ = t + period();
    startPulse();
  } else if (!pending_.empty() && pending_.front() == t) {
    pending_.pop_front();
    startPulse();
  }
}

// ---- inputs ----

void TriggerLogic::updateInputEdge() {
  Ticks line = kNever;
  if (!program_.grabberControlled() && program_.exsyncOn) {
    line = signals_.nextEdge(program_.traceA, now_);
    if (program_.encoderOn) line = std::min(line, signals_.nextEdge(program_.traceB, now_));
  }
  nextImageEdge_ = kNever;
  const bool imageUsed = program_.gateMode != kFreeRun || program_.exsyncGated();
  if (imageUsed && program_.imgTrgEnable && !program_.imgSoftware)
    nextImageEdge_ = signals_.nextEdge(program_.imgIn, now_);
  nextInputEdge_ = std::min(line, nextImageEdge_);
}

void TriggerLogic::resample() {
  const bool a = signals_.level(program_.traceA, now_, hostOutputs_) != program_.traceLowActive;
  const bool b = signals_.level(program_.traceB, now_, hostOutputs_) != program_.traceLowActive;
  const bool img = program_.imgTrgEnable &&
                   (program_.imgSoftware ? softwareLevel_
                                         : signals_.level(program_.imgIn, now_, hostOutputs_) !=
                                               program_.imgInLowActive);
  // The gate first: a trigger edge at the same tick as a gate edge belongs to
  // the gate's new state.
  if (img != image_) imageEdge(img);
  if (a != lineA_ || b != lineB_) lineTriggerEdge(a, b);
  updateInputEdge();
  updateCamera();
}

void TriggerLogic::lineTriggerEdge(bool a, bool b) {
  const bool rise = a && !lineA_;
  lineA_ = a;
  lineB_ = b;
  if (program_.grabberControlled() || !program_.exsyncOn) {
    quadPhase_ = quadrature(a, b);
    return;
  }
  if (!program_.encoderOn) {
    if (rise) lineTrigger();
    return;
  }
  // Filter: only forward movement triggers, once per cycle on the leading
  // signal's edge, and only past the furthest position reached, so that
  // backward movement is made good before lines come again.
  const int phase = quadrature(a, b);
  int step = (phase - quadPhase_ + 4) % 4;
  quadPhase_ = phase;
  if (step == 2 || step == 0) return;  // no change, or a skipped state
  int delta = step == 1 ? 1 : -1;
  if (program_.encoderLeadingB) delta = -delta;
  quadPos_ += delta;
  // Leading A: the cycle starts at phase 0 (A rises with B low); leading B
  // counts the other way round and its cycle starts at phase 2 (B rises, A low).
  const int cycleStart = program_.encoderLeadingB ? 2 : 0;
  if (delta > 0 && quadPos_ > quadMax_) {
    quadMax_ = quadPos_;
    if (phase == cycleStart) lineTrigger();
  }
}

void TriggerLogic::lineTrigger() {
  // Downscale: the first ExSync on the phase-th trigger, then one in every
  // `downscale` triggers. Register values of 0 count as 1.
  if (--downscaleCount_ > 0) return;
  downscaleCount_ = std::max<uint32_t>(program_.downscale, 1);
  if (program_.exsyncGated() && !image_) return;
  if (now_ < busyUntil_) {
    // Within the ExSync cycle (exposure + dead time): the trigger is lost.
    lost();
    return;
  }
  busyUntil_ = now_ + std::max<Ticks>(program_.exsyncHigh, pulseWidth() + 1);
  pending_.push_back(now_ + program_.exsyncDelay);
}

void TriggerLogic::imageEdge(bool active) {
  image_ = active;
  if (program_.exsyncGated() && program_.grabberControlled()) restartGenerator();
  const unsigned mode = program_.gateMode;
  if (mode == kFreeRun) return;
  if (active) {
    downscaleCount_ = std::max<uint32_t>(program_.downscaleInit, 1);
    if (mode == kTrigger_) {
      if (open_ || armed_) return;  // a frame is being taken: the trigger is ignored
      armed_ = true;
    }
    flashEvents_.emplace(pulseIndex_ + program_.flashDelay, true);
    const int kind = mode == kTrigger_ ? kTrigger : kOpen;
    if (program_.imgDelay == 0)
      applyFrameEvent(kind);
    else
      frameEvents_.emplace(pulseIndex_ + program_.imgDelay, kind);
  } else if (mode != kTrigger_) {
    // With ExSync gated no further line would carry a delayed close.
    if (program_.imgDelay == 0 || program_.exsyncGated())
      applyFrameEvent(kClose);
    else
      frameEvents_.emplace(pulseIndex_ + program_.imgDelay, kClose);
  }
}

void TriggerLogic::applyFrameEvent(int kind) {
  switch (kind) {
    case kTrigger:
      armed_ = false;
      if (!open_) openFrame();
      break;
    case kOpen:
      gateOpen_ = true;
      if (!open_) openFrame();
      break;
    case kClose:
      gateOpen_ = false;
      if (open_) closeFrame();
      break;
  }
}

// ---- frames ----

void TriggerLogic::openFrame() {
  open_ = true;
  current_ = FrameSummary{};
  currentStarted_ = false;
  eventsWithoutLine_ = 0;
  // Free run has no trigger: each frame's start counts as one for the flash.
  if (program_.gateMode == kFreeRun) flashEvents_.emplace(pulseIndex_ + program_.flashDelay, true);
}

void TriggerLogic::closeFrame() {
  open_ = false;
  if (owner_ == LineOwner::Current) {
    // Its last line is still integrating: the frame ends with that line.
    closing_ = current_;
    owner_ = LineOwner::Closing;
  } else if (currentStarted_) {
    TimingOutput out;
    out.kind = TimingOutput::Kind::FrameEnd;
    out.time = now_;
    out.frame = current_;
    emit(out);
  }
  currentStarted_ = false;
  const unsigned mode = program_.gateMode;
  if (mode == kFreeRun || (mode == kGateMulti && gateOpen_)) openFrame();
}

// ---- ExSync and flash ----

void TriggerLogic::restartGenerator() {
  nextGrid_ = kNever;
  if (!program_.exsyncOn || program_.grabberControlled()) pending_.clear();
  if (!program_.exsyncOn || !program_.grabberControlled()) return;
  if (program_.exsyncGated() && !image_) return;
  // Pulses keep their spacing across a change of period.
  if (pulseWidth() < 1) return;
  nextGrid_ = lastGrid_ < 0 ? now_ : std::max(now_, lastGrid_ + period());
}

void TriggerLogic::startPulse() {
  if (pulseEnd_ != kNever) endPulse();  // reprogrammed under a running pulse
  // Lines are counted at the pulse: delayed gate events and flashes fall due.
  while (!frameEvents_.empty() && frameEvents_.begin()->first <= pulseIndex_) {
    const int kind = frameEvents_.begin()->second;
    frameEvents_.erase(frameEvents_.begin());
    applyFrameEvent(kind);
  }
  pulseFlash_ = false;
  while (!flashEvents_.empty() && flashEvents_.begin()->first <= pulseIndex_) {
    flashEvents_.erase(flashEvents_.begin());
    pulseFlash_ = program_.flashOn;
  }
  if (pulseFlash_) {
    TimingOutput out;
    out.kind = TimingOutput::Kind::Flash;
    out.time = now_;
    emit(out);
  }
  ++pulseIndex_;
  pulseEnd_ = now_ + pulseWidth();
  updateCamera();
}

void TriggerLogic::endPulse() {
  pulseEnd_ = kNever;
  pulseFlash_ = false;
  updateCamera();
}

// ---- camera ----

bool TriggerLogic::ccLevel() const {
  // CC1's field: bits 0-2 the source, bit 3 inverts. The clock is far too fast
  // for an ExSync input and the camera takes nothing from it, like from a
  // constant level; sources 5 to 7 do not exist and drive low.
  const uint32_t field = program_.ccConfig & 0xF;
  const bool pulse = pulseEnd_ != kNever;
  bool level = false;
  switch (field & 7) {
    case 0:
    case 1: level = pulse == program_.exsyncHighActive; break;
    case 2: level = (pulse && pulseFlash_) == program_.flashHighActive; break;
    default: level = false; break;
  }
  return level != ((field & 8) != 0);
}

void TriggerLogic::updateCamera() {
  const bool level = ccLevel();
  if (level == cc_) return;
  cc_ = level;
  if (!level)
    cameraFalls();
  else
    cameraRises();
}

void TriggerLogic::lost() {
  ++overtriggers_;
  if (open_) ++current_.overtriggers;
}

void TriggerLogic::cameraFalls() {
  // The camera's ExSync input is low active: a falling edge starts a line.
  if (anyAccepted_ && now_ - lastAccepted_ < camera_.minLinePeriod) {
    lost();
    return;
  }
  anyAccepted_ = true;
  lastAccepted_ = now_;
  integrating_ = true;
  lineStart_ = now_;
  owner_ = LineOwner::None;
  if (!open_) return;
  owner_ = LineOwner::Current;
  if (!currentStarted_) {
    currentStarted_ = true;
    current_.number = ++frameNumber_;
    current_.firstLine = now_;
    TimingOutput out;
    out.kind = TimingOutput::Kind::FrameStart;
    out.time = now_;
    out.frame = current_;
    emit(out);
  }
}

void TriggerLogic::cameraRises() {
  if (!integrating_) return;
  integrating_ = false;
  const LineOwner owner = owner_;
  owner_ = LineOwner::None;
  if (owner == LineOwner::None) return;
  TimingOutput line;
  line.kind = TimingOutput::Kind::Line;
  line.time = lineStart_;
  line.exposure = now_ - lineStart_;
  emit(line);
  eventsWithoutLine_ = 0;
  if (owner == LineOwner::Current) {
    // The frame's height is known since its start (FrameStart came first).
    if (++current_.lines >= frameLines_) closeFrame();
    return;
  }
  ++closing_->lines;
  TimingOutput end;
  end.kind = TimingOutput::Kind::FrameEnd;
  end.time = now_;
  end.frame = *closing_;
  emit(end);
  closing_.reset();
}

}  // namespace zefo_sim::timing
