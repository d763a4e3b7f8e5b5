/*
 * Models the trigger inputs over the virtual clock: each input is a fixed level, a copy of an
 * output bit, a pulse train, or one phase of a quadrature encoder. SignalSet::apply parses
 * comma-separated key=value text into a copy and takes it over only if every item passes, so bad
 * text leaves the set unchanged. level() and levels() give input states at a tick, and nextEdge()
 * gives the next tick an input changes, so a caller can jump from edge to edge instead of stepping
 * every tick. The encoder's position is the integral of its piecewise-constant speed, kept in 128
 * bits.
 */
#include "signals.h"

#include <charconv>
#include <cmath>
#include <set>

#include "zefo_hw.h"

namespace zefo_sim::timing {

namespace {

using Wide = __int128;

// The position counts 1/kTicksPerSecond encoder ticks, so that a speed in
// encoder ticks per second moves it by exactly that many units per clock tick.
constexpr Wide kUnitsPerTick = kTicksPerSecond;
constexpr Wide kHalf = kUnitsPerTick / 2;     // phase A changes every half tick
constexpr Wide kQuarter = kUnitsPerTick / 4;  // phase B lags A by a quarter
static_assert(kUnitsPerTick % 4 == 0);

// Limits that keep every product inside 64 bits (ticks) and 128 bits (position).
constexpr double kMaxMicroseconds = 1e10;  // about 2.8 hours
constexpr int64_t kMaxSpeed = 1'000'000'000;

// Rounds toward minus infinity, where / truncates toward zero: floorDiv(-7, 2) is -4, not -3.
// Phases stay correct for negative positions only because of this.
Wide floorDiv(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// First tick after t (position s at t, speed v) at which the position crosses
// one of the boundaries offset + k * kHalf in the direction of travel.
Ticks crossing(Wide s, int64_t v, Wide offset, Ticks t) {
  // Example with offset 0, kHalf = 31,250,000 and s = 40,000,000: below = 31,250,000.
  const Wide below = offset + floorDiv(s - offset, kHalf) * kHalf;  // largest boundary <= s
  Wide k;
  if (v > 0) {
    const Wide target = below + kHalf;  // smallest boundary > s
    // Moving up, the crossing is the first whole tick at which s + k * v reaches target, a
    // rounded-up division. Continuing the example with v = 10,000,000: target 62,500,000 gives k =
    // ceil(22,500,000 / 10,000,000) = 3.
    k = (target - s + v - 1) / v;
  } else {
    // Moving down, the crossing is the first step strictly below `below`, which is where the
    // floored quarter index changes. Example: s - below = 10 at speed -5 gives k = 10 / 5 + 1 = 3.
    k = (s - below) / (-Wide{v}) + 1;  // first step that goes below `below`
  }
  return t + static_cast<Ticks>(k);
}

// Strips spaces only; tabs stay and make a key or value fail to match.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Each part is trimmed, and split returns at least one part: empty text gives one empty part, and
// a trailing separator gives a trailing empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = s.find(sep);
    parts.push_back(trim(s.substr(0, at)));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Accepts one leading '+', which from_chars refuses, and requires the whole text to be consumed.
// Empty text or a lone '+' fails.
bool parseInt(std::string_view s, int64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A time in microseconds (decimals allowed), rounded to ticks.
bool parseMicroseconds(std::string_view s, Ticks& out) {
  double us = 0;
  // chars_format::fixed refuses exponent notation. Negative, non-finite and over-limit times are
  // refused next.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), us, std::chars_format::fixed);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  if (!std::isfinite(us) || us < 0 || us > kMaxMicroseconds) return false;
  // One microsecond is 62.5 ticks, so 1.5 us becomes llround(93.75) = 94 ticks.
  out = std::llround(us * (kTicksPerSecond / 1e6));
  return true;
}

// "3" or "in3".
bool parseInputNumber(std::string_view s, int& out) {
  // The prefix is stripped only when something follows it.
  if (s.size() > 2 && s.substr(0, 2) == "in") s.remove_prefix(2);
  int64_t n = -1;
  // Only input numbers 0 to kInputs - 1 are accepted.
  if (!parseInt(s, n) || n < 0 || n >= SignalSet::kInputs) return false;
  out = static_cast<int>(n);
  return true;
}

// Stores the reason only when the caller asked for one, and returns false so callers can write
// return fail(...).
bool fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

bool parseInput(std::string_view value, SignalSet::Input& in, std::string* why) {
  in = SignalSet::Input{};
  if (value == "0" || value == "1") {
    in.kind = SignalSet::Kind::Level;
    in.level = value == "1";
    return true;
  }
  if (value.size() == 4 && value.substr(0, 3) == "out" && value[3] >= '0' &&
      value[3] < '0' + SignalSet::kOutputs) {
    in.kind = SignalSet::Kind::Output;
    in.output = value[3] - '0';
    return true;
  }
  const auto parts = split(value, '/');
  // split returns at least one part, so parts[0] exists even for empty text.
  if (parts[0] != "pulses")
    return fail(why, "expected 0, 1, out0, out1 or pulses/PERIOD_US/HIGH_US[/COUNT][/START_US]");
  if (parts.size() < 3 || parts.size() > 5)
    return fail(why, "pulses takes PERIOD_US/HIGH_US[/COUNT][/START_US]");
  PulseTrain& p = in.pulses;
  // The period must be at least 2 ticks, leaving room for a high time of at least 1 tick and a low
  // part; two 16 ns ticks are 0.032 us.
  if (!parseMicroseconds(parts[1], p.period) || p.period < 2)
    return fail(why, "pulse period must be a positive time of at least 0.032 us");
  if (!parseMicroseconds(parts[2], p.high) || p.high < 1 || p.high >= p.period)
    return fail(why, "pulse high time must be positive and shorter than the period");
  // Count 0 means the train runs without end.
  if (parts.size() > 3 && (!parseInt(parts[3], p.count) || p.count < 0))
    return fail(why, "pulse count must be 0 (endless) or positive");
  if (parts.size() > 4 && !parseMicroseconds(parts[4], p.start))
    return fail(why, "pulse start must be a time of 0 us or more");
  in.kind = SignalSet::Kind::Pulses;
  return true;
}

bool parseSpeed(std::string_view s, int64_t& v) {
  return parseInt(s, v) && v >= -kMaxSpeed && v <= kMaxSpeed;
}

bool parseEncoder(std::string_view value, Encoder& enc, std::string* why) {
  enc = Encoder{};
  if (value == "off") return true;
  const auto parts = split(value, '/');
  // The first three parts are A, B and the starting speed; each further part is a speed change.
  if (parts.size() < 3) return fail(why, "encoder takes A/B/TICKS_PER_S[/T_US@TICKS_PER_S...] or off");
  if (!parseInputNumber(parts[0], enc.inA) || !parseInputNumber(parts[1], enc.inB))
    return fail(why, "encoder inputs must be 0..7");
  if (enc.inA == enc.inB) return fail(why, "encoder phases A and B need two different inputs");
  EncoderSegment first;
  if (!parseSpeed(parts[2], first.ticksPerSecond))
    return fail(why, "encoder speed must be a whole number of ticks per second");
  enc.segments.push_back(first);
  for (size_t i = 3; i < parts.size(); ++i) {
    const size_t at = parts[i].find('@');
    EncoderSegment seg;
    if (at == std::string_view::npos || !parseMicroseconds(parts[i].substr(0, at), seg.from) ||
        !parseSpeed(parts[i].substr(at + 1), seg.ticksPerSecond))
      return fail(why, "encoder speed change must read T_US@TICKS_PER_S");
    // Each change must start strictly later than the segment before it, so the segments stay in
    // time order, which position() and nextEdge() rely on.
    if (seg.from <= enc.segments.back().from)
      return fail(why, "encoder speed changes must come at increasing times after 0");
    enc.segments.push_back(seg);
  }
  return true;
}

}  // namespace

// Sums speed times elapsed ticks over each segment begun before t, capping each at the next
// segment's start. Example: 100 ticks/s from 0, then 300 ticks/s from tick 10; at tick 15 the
// position is 100 * 10 + 300 * 5 = 2500 units.
Wide Encoder::position(Ticks t) const {
  Wide s = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Ticks end = i + 1 < segments.size() ? segments[i + 1].from : kNever;
    // Segments are in time order, so the first one starting at or after t ends the sum.
    if (t <= segments[i].from) break;
    s += Wide{segments[i].ticksPerSecond} * ((t < end ? t : end) - segments[i].from);
  }
  return s;
}

bool Encoder::phaseA(Ticks t) const {
  // Quarter index 0 and 1 of each cycle: A high; 1 and 2: B high. Moving
  // forward (positive speed) A leads B.
  const Wide q = floorDiv(position(t), kQuarter);
  // q % 4 is negative for negative q, after the encoder has run backwards, so adding 4 brings the
  // phase into 0..3.
  const int phase = static_cast<int>(((q % 4) + 4) % 4);
  return phase == 0 || phase == 1;
}

bool Encoder::phaseB(Ticks t) const {
  const Wide q = floorDiv(position(t), kQuarter);
  const int phase = static_cast<int>(((q % 4) + 4) % 4);
  return phase == 1 || phase == 2;
}

// Phase A changes on multiples of kHalf and phase B a quarter cycle later. Starting from the
// position at t, this walks the remaining segments, carrying the position to each segment's start,
// and returns the first crossing that lands within its segment.
Ticks Encoder::nextEdge(bool b, Ticks t) const {
  const Wide offset = b ? kQuarter : 0;
  Wide s = position(t);
  for (size_t i = 0; i < segments.size(); ++i) {
    const Ticks end = i + 1 < segments.size() ? segments[i + 1].from : kNever;
    // Segments that end by t are skipped; position(t) already includes them.
    if (end <= t) continue;
    const Ticks from = t > segments[i].from ? t : segments[i].from;
    const int64_t v = segments[i].ticksPerSecond;
    if (v != 0) {
      // A crossing on the segment's last tick still belongs to it.
      const Ticks at = crossing(s, v, offset, from);
      if (at <= end) return at;
    }
    // A segment with no end and no crossing, which happens only at speed 0, leaves no edge to
    // come.
    if (end == kNever) break;
    // Carries the position forward to the next segment's start.
    s += Wide{v} * (end - from);
  }
  return kNever;
}

bool SignalSet::level(int input, Ticks t, uint32_t outputs) const {
  const Input& in = inputs_[input];
  switch (in.kind) {
    case Kind::Level: return in.level;
    case Kind::Output: return (outputs >> in.output) & 1;
    // An encoder input is phase A if it is the encoder's inA, otherwise phase B.
    case Kind::Encoder: return input == encoder_.inA ? encoder_.phaseA(t) : encoder_.phaseB(t);
    case Kind::Pulses: {
      const PulseTrain& p = in.pulses;
      // Before start the train is low. Each period is high for its first `high` ticks, and after
      // count periods the train stays low. Example: start 0, period 10, high 3, count 2 is high at
      // ticks 0-2 and 10-12, and low from tick 13 on.
      if (t < p.start) return false;
      const Ticks k = (t - p.start) / p.period;
      if (p.count > 0 && k >= p.count) return false;
      return (t - p.start) % p.period < p.high;
    }
  }
  return false;
}

uint32_t SignalSet::levels(Ticks t, uint32_t outputs) const {
  uint32_t bits = 0;
  for (int n = 0; n < kInputs; ++n)
    if (level(n, t, outputs)) bits |= 1u << n;
  return bits;
}

Ticks SignalSet::nextEdge(int input, Ticks t) const {
  const Input& in = inputs_[input];
  switch (in.kind) {
    case Kind::Level:
    case Kind::Output: return kNever;
    case Kind::Encoder: return encoder_.nextEdge(input == encoder_.inB, t);
    case Kind::Pulses: {
      const PulseTrain& p = in.pulses;
      // Before start, the next edge is the first rise, at start.
      if (t < p.start) return p.start;
      const Ticks k = (t - p.start) / p.period;
      if (p.count > 0 && k >= p.count) return kNever;
      const Ticks phase = (t - p.start) % p.period;
      if (phase < p.high) return t - phase + p.high;  // falls
      // After the last period's fall, no rise follows. With the example train, t = 5 gives the
      // rise at 10, and t = 15 gives kNever.
      if (p.count > 0 && k + 1 >= p.count) return kNever;
      return t - phase + p.period;  // rises
    }
  }
  return kNever;
}

void SignalSet::setStatic(uint32_t bits) {
  // Resets the encoder and every input, then gives each input the level of its bit in bits.
  encoder_ = Encoder{};
  for (int n = 0; n < kInputs; ++n) {
    inputs_[n] = Input{};
    inputs_[n].level = (bits >> n) & 1;
  }
}

// Each of the encoder's inputs is reset only if it still belongs to the encoder, since one may
// already have been given a new source. n >= 0 skips an encoder with no input assigned.
void SignalSet::dropEncoder() {
  // The inputs an encoder leaves behind read low.
  for (int n : {encoder_.inA, encoder_.inB})
    if (n >= 0 && inputs_[n].kind == Kind::Encoder) inputs_[n] = Input{};
  encoder_ = Encoder{};
}

int SignalSet::apply(std::string_view settings, std::string* why) {
  // Works on a copy so that a failing item leaves the set as it was; the copy is moved in only
  // after every item passes.
  SignalSet next = *this;
  std::set<std::string_view> keys;
  // Refuses text that gives one input two sources. Example: "in2=1,encoder=2/3/100" fails on input
  // 2.
  std::set<int> claimed;  // inputs given a source by this text
  if (trim(settings).empty()) return 0;
  for (std::string_view item : split(settings, ',')) {
    const size_t eq = item.find('=');
    const std::string_view key = trim(item.substr(0, eq));
    if (eq == std::string_view::npos || key.empty()) {
      fail(why, "expected key=value in \"" + std::string(item) + "\"");
      return ZEFO_ERR_INVALID_ARGUMENT;
    }
    const std::string_view value = trim(item.substr(eq + 1));
    if (!keys.insert(key).second) {
      fail(why, "key " + std::string(key) + " given twice");
      return ZEFO_ERR_INVALID_ARGUMENT;
    }
    std::string reason;
    int n = -1;
    if (key == "encoder") {
      Encoder enc;
      if (!parseEncoder(value, enc, &reason)) {
        fail(why, "encoder: " + reason);
        return ZEFO_ERR_INVALID_ARGUMENT;
      }
      // A new encoder replaces the old one whole, and "encoder=off" only drops it.
      next.dropEncoder();
      if (enc.active()) {
        for (int in : {enc.inA, enc.inB}) {
          if (!claimed.insert(in).second) {
            fail(why, "input " + std::to_string(in) + " given two sources");
            return ZEFO_ERR_INVALID_ARGUMENT;
          }
          next.inputs_[in] = Input{};
          next.inputs_[in].kind = Kind::Encoder;
        }
        next.encoder_ = std::move(enc);
      }
    } else if (parseInputNumber(key, n) && key.substr(0, 2) == "in") {
      Input in;
      if (!parseInput(value, in, &reason)) {
        fail(why, std::string(key) + ": " + reason);
        return ZEFO_ERR_INVALID_ARGUMENT;
      }
      if (!claimed.insert(n).second) {
        fail(why, "input " + std::to_string(n) + " given two sources");
        return ZEFO_ERR_INVALID_ARGUMENT;
      }
      // An input taken from the encoder takes the whole encoder with it.
      if (next.inputs_[n].kind == Kind::Encoder) next.dropEncoder();
      next.inputs_[n] = in;
    } else {
      fail(why, "unknown key " + std::string(key) + " (in0..in7, encoder)");
      return ZEFO_ERR_INVALID_ARGUMENT;
    }
  }
  *this = std::move(next);
  // Empty or space-only text changes nothing and returns 0 as well.
  return 0;
}

}  // namespace zefo_sim::timing
