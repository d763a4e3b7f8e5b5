// The trigger board's eight inputs as the simulation drives them: a static
// level, a pulse train, one of the board's digital outputs wired back, or one
// phase of a shaft encoder carrying the web. Times count from the start of an
// acquisition on the virtual clock.
#ifndef ZEFO_HW_TIMING_SIGNALS_H
#define ZEFO_HW_TIMING_SIGNALS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"

namespace zefo_sim::timing {

struct PulseTrain {
  Ticks period = 0;
  Ticks high = 0;
  int64_t count = 0;  // 0: endless
  Ticks start = 0;
};

// Speed in encoder ticks per second from `from` on; one encoder tick is one
// whole A/B quadrature cycle.
struct EncoderSegment {
  Ticks from = 0;
  int64_t ticksPerSecond = 0;
};

struct Encoder {
  int inA = -1, inB = -1;
  std::vector<EncoderSegment> segments;  // first from 0, strictly increasing

  bool active() const { return inA >= 0; }
  // The web's position in 1/kTicksPerSecond encoder ticks.
  __int128 position(Ticks t) const;
  bool phaseA(Ticks t) const;
  bool phaseB(Ticks t) const;
  // First tick after t at which phase A (b = false) or B (b = true) changes.
  Ticks nextEdge(bool b, Ticks t) const;
};

class SignalSet {
 public:
  static constexpr int kInputs = 8;
  static constexpr int kOutputs = 2;

  enum class Kind { Level, Pulses, Output, Encoder };
  struct Input {
    Kind kind = Kind::Level;
    bool level = false;
    PulseTrain pulses;
    int output = 0;  // Kind::Output
  };

  // Level of an input at t; outputs are the board's digital output bits.
  bool level(int input, Ticks t, uint32_t outputs) const;
  uint32_t levels(Ticks t, uint32_t outputs) const;
  // First tick after t at which the input changes by itself; kNever for a
  // static level and for an output wired back (those change with the host).
  Ticks nextEdge(int input, Ticks t) const;
  bool followsOutputs(int input) const { return inputs_[input].kind == Kind::Output; }

  // Every input a static level (bit n = input n); trains and the encoder go.
  void setStatic(uint32_t bits);

  const Input& input(int n) const { return inputs_[n]; }
  const Encoder& encoder() const { return encoder_; }

  // Applies comma-separated key=value settings on top of this set:
  //   inN=0 | 1 | outM | pulses/PERIOD_US/HIGH_US[/COUNT][/START_US]
  //   encoder=A/B/TICKS_PER_S[/T_US@TICKS_PER_S...] | off
  // 0, or ZEFO_ERR_INVALID_ARGUMENT with the set unchanged and *why saying
  // what was refused.
  int apply(std::string_view settings, std::string* why = nullptr);

 private:
  void dropEncoder();

  Input inputs_[kInputs];
  Encoder encoder_;
};

}  // namespace zefo_sim::timing

#endif
