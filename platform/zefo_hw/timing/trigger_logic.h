// The design's trigger logic for one port on the virtual clock, with the
// camera at the end of CC1: it decides when ExSync pulses go out, when the
// camera integrates (and for how long), which lines it loses to overtrigger
// and which lines form a frame.
//
// Event-driven: step() runs virtual time forward to the next thing the DMA
// side must see (a frame starting, a line, a frame ending). Host-driven changes
// (registers, signals, the software trigger, the digital outputs) take effect
// at the current virtual time.
#ifndef ZEFO_HW_TIMING_TRIGGER_LOGIC_H
#define ZEFO_HW_TIMING_TRIGGER_LOGIC_H

#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "clock.h"
#include "signals.h"
#include "trigger_program.h"

namespace zefo_sim::timing {

struct FrameSummary {
  int64_t number = 0;  // camera frame, from 1 per acquisition
  Ticks firstLine = 0;
  uint32_t lines = 0;
  uint32_t overtriggers = 0;  // lines lost while the frame was being taken
};

struct TimingOutput {
  enum class Kind { FrameStart, Line, FrameEnd, Flash };
  Kind kind = Kind::Line;
  Ticks time = 0;      // FrameStart, Line: exposure start; FrameEnd: closing; Flash: pulse start
  Ticks exposure = 0;  // Line
  FrameSummary frame;   // FrameStart (number), FrameEnd
};

class TriggerLogic {
 public:
  TriggerLogic(const TriggerProgram& program, const SignalSet& signals, const CameraTiming& camera,
               uint32_t outputs = 0, bool softwareLevel = false);

  Ticks now() const { return now_; }
  // Lines of the frame being taken and of those after it (the window's height).
  void setFrameLines(uint32_t lines) { frameLines_ = lines == 0 ? 1 : lines; }

  void reprogram(const TriggerProgram& program);
  void setSignals(const SignalSet& signals);
  void setCamera(const CameraTiming& camera);
  void setOutputs(uint32_t outputs);
  void setSoftwareLevel(bool level);

  // Runs events up to `limit` (kNever: as far as needed) and returns the next
  // output; false when none came up to limit. Virtual time then stands at
  // limit, except when nothing can happen without the host (quiescent()): it
  // stands at the last event.
  bool step(Ticks limit, TimingOutput& out);
  // The time of the next event, kNever when quiescent.
  Ticks nextEventTime() const;
  // Nothing can reach a frame before the host changes something.
  bool quiescent() const;

  int64_t overtriggers() const { return overtriggers_; }

 private:
  enum class LineOwner { None, Current, Closing };

  Ticks rawNext() const;
  void process(Ticks t);
  void resample();
  void updateInputEdge();
  void lineTriggerEdge(bool a, bool b);
  void lineTrigger();
  void imageEdge(bool active);
  void applyFrameEvent(int kind);
  void openFrame();
  void closeFrame();
  void startPulse();
  void endPulse();
  void restartGenerator();
  void updateCamera();
  void cameraFalls();
  void cameraRises();
  void lost();
  bool frameIdle() const;
  bool cameraDeaf() const;
  bool ccLevel() const;
  Ticks period() const;
  Ticks pulseWidth() const;
  void emit(const TimingOutput& out) { outputs_.push_back(out); }

  TriggerProgram program_;
  SignalSet signals_;
  CameraTiming camera_;
  uint32_t hostOutputs_ = 0;
  bool softwareLevel_ = false;

  Ticks now_ = 0;
  uint32_t frameLines_ = 1;
  std::deque<TimingOutput> outputs_;

  // Inputs as the logic sees them (polarity applied).
  bool lineA_ = false, lineB_ = false, image_ = false;
  Ticks nextInputEdge_ = kNever;
  Ticks nextImageEdge_ = kNever;

  // Shaft-encoder filter: quadrature phase 0..3 in the forward direction,
  // position in quarter steps and the furthest position reached.
  int quadPhase_ = 0;
  int64_t quadPos_ = 0, quadMax_ = 0;
  uint32_t downscaleCount_ = 1;

  // ExSync generator.
  Ticks nextGrid_ = kNever;     // grabber-controlled: next pulse
  Ticks lastGrid_ = -1;         // its last pulse
  Ticks busyUntil_ = 0;         // external: no new trigger before this
  std::deque<Ticks> pending_;   // external: delayed pulse starts
  Ticks pulseEnd_ = kNever;     // a pulse is out until then
  bool pulseFlash_ = false;     // the pulse out carries the flash
  int64_t pulseIndex_ = 0;      // pulses started so far

  // Image trigger / gate, delayed in lines: events applied at a pulse index.
  std::multimap<int64_t, int> frameEvents_;
  std::multimap<int64_t, bool> flashEvents_;
  bool gateOpen_ = false;
  bool armed_ = false;

  // Frames.
  bool open_ = false;
  FrameSummary current_;
  bool currentStarted_ = false;
  std::optional<FrameSummary> closing_;
  int64_t frameNumber_ = 0;

  // Camera.
  bool cc_ = true;  // CC1 level; the camera integrates while it is low
  bool integrating_ = false;
  LineOwner owner_ = LineOwner::None;
  Ticks lineStart_ = 0;
  Ticks lastAccepted_ = 0;
  bool anyAccepted_ = false;
  int64_t overtriggers_ = 0;

  // A frame open but no line reaching it for this many events: the line
  // cannot fill (a deaf camera, CC1 on a constant); stop until the host acts.
  static constexpr int64_t kStallEvents = int64_t{1} << 24;
  int64_t eventsWithoutLine_ = 0;
  bool stalled_ = false;
};

}  // namespace zefo_sim::timing

#endif
