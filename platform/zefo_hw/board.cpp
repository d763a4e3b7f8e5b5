/*
 * Simulates a frame-grabber board: the register file built from a loaded design, the DMA channels,
 * per-port camera settings, the trigger signal set, and fault and trace hooks for tests. Control
 * operations (configure, DMA start and stop, shutdown) serialise on controlMutex_ and take mutex_
 * only briefly, while register access and the test hooks take mutex_ alone. Every change the
 * acquisition side must notice (register writes, signal settings, camera settings, digital inputs)
 * bumps a counter and wakes waiters through ring(). configure must succeed before register access
 * or a DMA start; until then they report ZEFO_ERR_NOT_CONFIGURED.
 */
#include "board.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "hwdrt.h"
#include "zefo_hw.h"

namespace zefo_sim {

namespace {

// Picture numbers are 64-bit inside but the API returns int, so any number above INT_MAX is
// reported as INT_MAX.
int clampPicture(int64_t picture) {
  return picture > INT_MAX ? INT_MAX : static_cast<int>(picture);
}

// Only these keys can be armed: the operation names that fault() is asked for, or "write:" or
// "read:" followed by a non-empty register name; the bare prefix fails the size check.
bool knownFault(const std::string& what) {
  static const char* const kOperations[] = {"configure",     "dma-start", "dma-stop",
                                            "buffer-status", "dma-wait",  "camera-status"};
  for (const char* op : kOperations)
    if (what == op) return true;
  for (const char* prefix : {"write:", "read:"}) {
    size_t n = std::strlen(prefix);
    if (what.size() > n && what.compare(0, n, prefix) == 0) return true;
  }
  return false;
}

}  // namespace

// Each port starts with its default camera, and each channel is given this board and its own
// index.
Board::Board(uint32_t handle) : handle_(handle) {
  for (unsigned i = 0; i < kChannels; ++i)
    cameras_[i] = std::make_shared<const CameraSettings>(defaultCameraSettings(i));
  for (unsigned i = 0; i < kChannels; ++i) channels_[i] = std::make_unique<DmaChannel>(*this, i);
}

Board::~Board() { shutdown(); }

// Setting shutDown_ under controlMutex_ makes any later configure or dmaStart fail; the destructor
// ends up here too.
void Board::shutdown() {
  std::lock_guard control(controlMutex_);
  shutDown_ = true;
  for (auto& channel : channels_) channel->stop();
}

// Returns 0 when no fault is armed for the key; callers return any other code as it stands.
int Board::fault(const std::string& what) const {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(what);
  return it == faults_.end() ? 0 : it->second;
}

int Board::configure(uint32_t designHandle, bool slave) {
  std::lock_guard control(controlMutex_);
  // The fault check comes before the shutdown check, so an armed fault wins even on a shut-down
  // board.
  if (int code = fault("configure")) return code;
  if (shutDown_) return ZEFO_ERR_INVALID_BOARD;
  // A null design name marks a design handle that is unknown or no longer loaded.
  if (designHandle == 0 || HwdGetDesignName(designHandle) == nullptr) return ZEFO_ERR_INVALID_DESIGN;
  const int count = HwdGetNrOfRegister(designHandle);
  if (count < 0) return ZEFO_ERR_INVALID_DESIGN;

  std::vector<RegisterDef> defs;
  defs.reserve(static_cast<size_t>(count));
  // Register handles run from 1 to count; handle 0 means "no register" elsewhere in this class.
  for (int i = 1; i <= count; ++i) {
    const char* name = HwdGetRegisterName(designHandle, i);
    if (name == nullptr) return ZEFO_ERR_INVALID_DESIGN;  // unloaded meanwhile
    RegisterDef def;
    def.name = name;
    def.width = HwdGetRegisterBitRange(designHandle, static_cast<uint32_t>(i));
    // Only direction 1 makes a register writable; any other value leaves it read-only.
    def.writable = HwdGetRegisterDirection(designHandle, i) == 1;
    uint64_t powerUp = 0;
    // A negative result from the power-up lookup leaves the default power-up value of the
    // definition.
    if (HwdGetRegisterPowerUp(designHandle, i, &powerUp) >= 0) def.powerUp = powerUp;
    defs.push_back(std::move(def));
  }

  // A running DMA must not see the register file change under it.
  for (auto& channel : channels_) channel->stop();

  // The definitions are read from the design without mutex_; only swapping them in holds it.
  std::lock_guard lock(mutex_);
  registers_.build(std::move(defs));
  // decoded_ is indexed by register handle, hence count + 1 entries with slot 0 unused.
  decoded_.assign(registers_.count() + 1, Decoded{});
  for (uint32_t h = 1; h <= registers_.count(); ++h) {
    const std::string& name = registers_.def(h).name;
    // A name starting "AA" belongs to port 0 and "AB" to port 1, and the rest of the name is
    // classified: "ABTrg_ImgSwSet" gives port 1 and classify("Trg_ImgSwSet"). Every other register
    // keeps the default Decoded entry.
    if (name.size() < 2 || name[0] != 'A' || (name[1] != 'A' && name[1] != 'B')) continue;
    decoded_[h] = {static_cast<uint8_t>(name[1] == 'A' ? 0 : 1), PortDecoder::classify(name.substr(2))};
  }
  // The port decoders are reset against their memories, so nothing decoded under the previous
  // design carries over.
  for (unsigned i = 0; i < kChannels; ++i) decoders_[i].reset(memories_[i]);
  // find returns 0 for a register the design lacks, which registerWrite, currentValue and dmaStart
  // treat as absent.
  digitalInHandle_ = registers_.find("AATrg_DigitalIn");
  digitalOutHandle_ = registers_.find("AATrg_DigitalOut");
  softwareTriggerHandle_[0] = registers_.find("AATrg_ImgSwSet");
  softwareTriggerHandle_[1] = registers_.find("ABTrg_ImgSwSet");
  configured_ = true;
  ++configureCount_;
  lastWasSlave_ = slave;
  return 0;
}

// lastWasSlave may be null when only the count is wanted.
int Board::configureCount(int* lastWasSlave) {
  std::lock_guard lock(mutex_);
  if (lastWasSlave) *lastWasSlave = lastWasSlave_ ? 1 : 0;
  return configureCount_;
}

uint64_t Board::currentValue(uint32_t registerHandle) const {
  // The digital inputs drive their register; the other read registers (busy
  // flags, fill levels, buffer status) stay at their power-up values, 0 in
  // this design: the simulated board never overflows or queues.
  // The inputs read as they stand at the virtual time the acquisitions reached.
  if (registerHandle == digitalInHandle_) {
    // The later of the two ports' virtual times is used, so the inputs show the state of the
    // acquisition that got furthest.
    const int64_t now = std::max(virtualNow_[0].load(), virtualNow_[1].load());
    const uint32_t outputs =
        digitalOutHandle_ != 0 ? static_cast<uint32_t>(registers_.value(digitalOutHandle_)) : 0;
    // The input levels depend on the host's digital outputs, and the result is cut to the
    // register's width.
    return RegisterFile::mask(registers_.def(registerHandle).width, signals_.levels(now, outputs));
  }
  return registers_.value(registerHandle);
}

// The counter changes under bellMutex_, so a waiter that has just found no change cannot miss this
// notification before it sleeps.
void Board::ring() {
  {
    std::lock_guard lock(bellMutex_);
    ++changes_;
  }
  bell_.notify_all();
}

// Returns once changes_ differs from seen, or after longest; a ring that came before the call
// already counts, so none is lost.
void Board::waitForChange(uint64_t seen, std::chrono::milliseconds longest) {
  std::unique_lock lock(bellMutex_);
  bell_.wait_for(lock, longest, [&] { return changes_ != seen; });
}

// Called from registerWrite, which holds mutex_ for the queues.
void Board::noteHostLevel(uint32_t registerHandle, uint64_t value) {
  // Bounded: a host that writes while no acquisition runs loses only the
  // oldest levels, and a new acquisition starts from the registers anyway.
  constexpr size_t kMaxPending = 1024;
  auto push = [&](unsigned port, timing::HostLevel level) {
    auto& queue = hostLevels_[port];
    // With 1024 levels pending, the next push drops the oldest one.
    if (queue.size() >= kMaxPending) queue.pop_front();
    queue.push_back(level);
  };
  const uint32_t v = static_cast<uint32_t>(value);
  for (unsigned port = 0; port < kChannels; ++port)
    if (registerHandle == softwareTriggerHandle_[port])
      push(port, {timing::HostLevel::Kind::SoftwareTrigger, v});
  if (registerHandle == digitalOutHandle_)
    for (unsigned port = 0; port < kChannels; ++port)
      push(port, {timing::HostLevel::Kind::DigitalOutputs, v});
}

timing::SignalSet Board::signals() const {
  std::lock_guard lock(mutex_);
  return signals_;
}

// A ratio of 33.3 ticks gives a minimum period of 34 ticks, a rate just under the setting.
timing::CameraTiming Board::cameraTiming(unsigned port) const {
  timing::CameraTiming t;
  // The shortest line period in whole ticks, rounded up: never faster than the rate.
  const double ticks = std::ceil(timing::kTicksPerSecond / cameraSettings(port)->lineRate);
  t.minLinePeriod = static_cast<timing::Ticks>(ticks);
  return t;
}

// Returns the levels dmaStart captured for the port, the start point of its trigger logic.
void Board::startLevels(unsigned port, bool& softwareTrigger, uint32_t& outputs) const {
  std::lock_guard lock(mutex_);
  softwareTrigger = startLevels_[port].softwareTrigger;
  outputs = startLevels_[port].outputs;
}

// Moves the queued levels out and empties the queue, so each level is delivered once.
std::vector<timing::HostLevel> Board::takeHostLevels(unsigned port) {
  std::lock_guard lock(mutex_);
  std::vector<timing::HostLevel> out(hostLevels_[port].begin(), hostLevels_[port].end());
  hostLevels_[port].clear();
  return out;
}

// Written by the acquisition without mutex_; currentValue reads virtualNow_ through load().
void Board::publish(unsigned port, timing::Ticks now, int64_t overtriggers) {
  virtualNow_[port] = now;
  overtriggers_[port] = overtriggers;
}

int Board::configureSignals(const char* settings, std::string& message) {
  if (settings == nullptr) {
    message = "no settings";
    return ZEFO_ERR_INVALID_ARGUMENT;
  }
  int result;
  {
    std::lock_guard lock(mutex_);
    // ring() is called only when the settings were accepted, so rejected settings wake no waiter.
    result = signals_.apply(settings, &message);
  }
  if (result == 0) ring();
  return result;
}

int64_t Board::overtriggerCount(unsigned port) const {
  // An invalid port returns the error code in place of a count.
  if (port >= kChannels) return ZEFO_ERR_INVALID_ARGUMENT;
  return overtriggers_[port];
}

int Board::frameInfo(unsigned dma, int64_t picture, FrameRecord& out) {
  if (dma >= kChannels) return ZEFO_ERR_INVALID_ARGUMENT;
  return channels_[dma]->frameInfo(picture, out) ? 0 : ZEFO_ERR_INVALID_ARGUMENT;
}

int Board::registerWrite(uint32_t registerHandle, uint64_t value) {
  // Handle 0 stands for a register the design lacks: the write goes nowhere
  // and succeeds, so that a section's write sequence carries on past it.
  if (registerHandle == 0) return 0;
  std::lock_guard lock(mutex_);
  // Handle 0 is dealt with above, so a write to a missing register succeeds even before configure.
  if (!configured_) return ZEFO_ERR_NOT_CONFIGURED;
  if (!registers_.valid(registerHandle)) return ZEFO_ERR_INVALID_REGISTER;
  const RegisterDef& def = registers_.def(registerHandle);
  // Faults are rare; the lookup key is built only when one is armed.
  if (!faults_.empty()) {
    auto f = faults_.find("write:" + def.name);
    if (f != faults_.end()) return f->second;
  }
  // A write to a read register is accepted and has no effect, as on the bus;
  // it is traced all the same, so tests see what the host attempted.
  const uint64_t previous = registers_.value(registerHandle);
  // stored is what the decoders and the trace see: what the register file kept for a writable
  // register, the width-masked value for a read register, whose content stays unchanged.
  uint64_t stored = def.writable ? registers_.store(registerHandle, value)
                                 : RegisterFile::mask(def.width, value);
  // Only writable registers reach the port decoders, which are given both the new and the previous
  // value.
  if (const Decoded d = decoded_[registerHandle]; d.reg != DecodedRegister::None && def.writable)
    decoders_[d.port].write(d.reg, stored, previous, memories_[d.port]);
  if (tracing_) trace_.push_back({def.name, stored});
  if (def.writable) noteHostLevel(registerHandle, stored);
  // Waiters are woken even for a write to a read register.
  ring();
  return 0;
}

int Board::registerRead(uint32_t registerHandle, uint64_t* value) {
  if (value == nullptr) return ZEFO_ERR_INVALID_ARGUMENT;
  // Unlike a write, a read of handle 0 fails, since there is no value to return.
  if (registerHandle == 0) return ZEFO_ERR_INVALID_REGISTER;
  std::lock_guard lock(mutex_);
  if (!configured_) return ZEFO_ERR_NOT_CONFIGURED;
  if (!registers_.valid(registerHandle)) return ZEFO_ERR_INVALID_REGISTER;
  if (!faults_.empty()) {
    auto f = faults_.find("read:" + registers_.def(registerHandle).name);
    if (f != faults_.end()) return f->second;
  }
  *value = currentValue(registerHandle);
  return 0;
}

int Board::readRegisterByName(const char* name, uint64_t* value) {
  if (name == nullptr || value == nullptr) return ZEFO_ERR_INVALID_ARGUMENT;
  std::lock_guard lock(mutex_);
  if (!configured_) return ZEFO_ERR_NOT_CONFIGURED;
  uint32_t handle = registers_.find(name);
  if (handle == 0) return ZEFO_ERR_INVALID_REGISTER;
  *value = currentValue(handle);
  return 0;
}

// Returns 0 when unconfigured or when the name is unknown, the same as a register holding 0.
uint64_t Board::registerValue(const std::string& name) const {
  std::lock_guard lock(mutex_);
  if (!configured_) return 0;
  uint32_t handle = registers_.find(name);
  return handle == 0 ? 0 : currentValue(handle);
}

// lastStart_ is recorded before the fault, shutdown and argument checks, so lastDmaStart reports
// every attempt, including one that then fails.
int Board::dmaStart(unsigned dma, const std::shared_ptr<DmaMemory>& mem, int mode, int picCount,
                    int timeoutSeconds) {
  if (dma >= kChannels) return ZEFO_ERR_INVALID_ARGUMENT;
  std::lock_guard control(controlMutex_);
  {
    std::lock_guard lock(mutex_);
    lastStart_[dma] = {true, mode, picCount, timeoutSeconds};
  }
  if (int code = fault("dma-start")) return code;
  if (shutDown_) return ZEFO_ERR_INVALID_BOARD;
  {
    std::lock_guard lock(mutex_);
    if (!configured_) return ZEFO_ERR_NOT_CONFIGURED;
    // The trigger logic starts from the host's levels as they stand now.
    hostLevels_[dma].clear();
    auto value = [&](uint32_t handle) { return handle != 0 ? registers_.value(handle) : 0; };
    startLevels_[dma] = {(value(softwareTriggerHandle_[dma]) & 1) != 0,
                         static_cast<uint32_t>(value(digitalOutHandle_))};
  }
  // The memory must belong to this board's handle.
  if (!mem || mem->boardHandle() != handle_) return ZEFO_ERR_MEM_HANDLE;
  if (mode != ZEFO_DMA_FREE_RUN && mode != ZEFO_DMA_BLOCKING) return ZEFO_ERR_INVALID_ARGUMENT;
  // The time-out is recorded only: the simulated camera never stalls.
  return channels_[dma]->start(mem, mode == ZEFO_DMA_BLOCKING, picCount);
}

int Board::dmaStop(unsigned dma) {
  if (dma >= kChannels) return ZEFO_ERR_INVALID_ARGUMENT;
  std::lock_guard control(controlMutex_);
  if (int code = fault("dma-stop")) return code;
  // Stopping an idle channel succeeds: an acquisition that ended by itself
  // (picture count reached) is still stopped by the host afterwards.
  channels_[dma]->stop();
  return 0;
}

// No controlMutex_ is taken, so the buffer status is read without waiting for a start or stop in
// progress.
int Board::dmaTestBuffer(unsigned dma, const DmaMemory* mem) {
  if (dma >= kChannels) return ZEFO_ERR_INVALID_ARGUMENT;
  if (int code = fault("buffer-status")) return code;
  if (mem == nullptr || mem->boardHandle() != handle_) return ZEFO_ERR_MEM_HANDLE;
  return clampPicture(channels_[dma]->lastPicture(mem));
}

int Board::dmaWait(unsigned dma, const DmaMemory* mem, int picNr, int timeoutSeconds) {
  if (dma >= kChannels) return ZEFO_ERR_INVALID_ARGUMENT;
  if (int code = fault("dma-wait")) return code;
  if (mem == nullptr || mem->boardHandle() != handle_) return ZEFO_ERR_MEM_HANDLE;
  int64_t result = channels_[dma]->waitForPicture(mem, picNr, timeoutSeconds);
  // Negative results are error codes and pass through; picture numbers are clamped to int.
  return result < 0 ? static_cast<int>(result) : clampPicture(result);
}

int Board::lastDmaStart(unsigned dma, int* mode, int* picCount, int* timeoutSeconds) {
  if (dma >= kChannels) return ZEFO_ERR_INVALID_ARGUMENT;
  std::lock_guard lock(mutex_);
  const DmaStartRecord& r = lastStart_[dma];
  // ZEFO_ERR_DMA_IDLE until dmaStart has been called on this channel at least once.
  if (!r.valid) return ZEFO_ERR_DMA_IDLE;
  if (mode) *mode = r.mode;
  if (picCount) *picCount = r.picCount;
  if (timeoutSeconds) *timeoutSeconds = r.timeoutSeconds;
  return 0;
}

// Every channel is told to forget the memory, whichever one used it.
void Board::forgetMemory(const DmaMemory* mem) {
  for (auto& channel : channels_) channel->forgetMemory(mem);
}

int Board::cameraStatus(int index) {
  if (int code = fault("camera-status")) return code;
  // The fault check comes before the range check, so an armed fault is returned even for a bad
  // index.
  if (index < 0 || index >= kCameraStatusIndexes) return ZEFO_ERR_INVALID_ARGUMENT;
  std::lock_guard lock(mutex_);
  return cameraStatus_[index];
}

int Board::setCameraStatus(int index, int status) {
  if (index < 0 || index >= kCameraStatusIndexes || status < 0) return ZEFO_ERR_INVALID_ARGUMENT;
  std::lock_guard lock(mutex_);
  cameraStatus_[index] = status;
  return 0;
}

// Pattern 0 keeps the new settings' default scene; pattern 1 gives a flat scene whose level is
// value masked by maxSample() for the given depth.
int Board::setCamera(unsigned port, int pattern, int bitDepth, uint32_t value) {
  if (port >= kChannels || (pattern != 0 && pattern != 1) || bitDepth < 8 || bitDepth > 16)
    return ZEFO_ERR_INVALID_ARGUMENT;
  // A clean camera: the pattern and nothing else.
  auto camera = std::make_shared<CameraSettings>();
  camera->depth = bitDepth;
  if (pattern == 1) {
    camera->scene = Scene::Flat;
    camera->level = value & camera->maxSample();
  }
  std::lock_guard lock(mutex_);
  // The pointer is replaced, so a holder of the previous settings keeps a consistent old set.
  cameras_[port] = std::move(camera);
  return 0;
}

int Board::configureCamera(unsigned port, const char* settings, std::string& message) {
  if (port >= kChannels) {
    message = "port must be 0 (A) or 1 (B)";
    return ZEFO_ERR_INVALID_ARGUMENT;
  }
  // The edit works on a copy, so when applyCameraSettings fails the port keeps its previous
  // settings.
  CameraSettings next = *cameraSettings(port);
  // Reading an image file happens outside the lock.
  if (int code = applyCameraSettings(settings, next, message)) return code;
  {
    std::lock_guard lock(mutex_);
    cameras_[port] = std::make_shared<const CameraSettings>(std::move(next));
  }
  ring();  // the trigger logic follows the camera's line rate
  return 0;
}

std::shared_ptr<const CameraSettings> Board::cameraSettings(unsigned port) const {
  std::lock_guard lock(mutex_);
  return cameras_[port];
}

// Copies the port's memories only when their generation changed, and returns whether it did.
bool Board::refreshMemories(unsigned port, PortMemories& copy) const {
  std::lock_guard lock(mutex_);
  if (copy.generation == memories_[port].generation) return false;
  copy = memories_[port];
  return true;
}

void Board::setPacing(bool on) { pacing_ = on; }

bool Board::pacing() const { return pacing_; }

void Board::setDigitalInputs(uint32_t bits) {
  {
    std::lock_guard lock(mutex_);
    // Only the low 8 bits of bits are used.
    signals_.setStatic(bits & 0xFF);
  }
  ring();
}

void Board::setTrace(bool on) {
  std::lock_guard lock(mutex_);
  // Turning tracing on clears earlier entries; turning it off keeps them for reading.
  if (on) trace_.clear();
  tracing_ = on;
}

int Board::traceCount() {
  std::lock_guard lock(mutex_);
  return trace_.size() > INT_MAX ? INT_MAX : static_cast<int>(trace_.size());
}

int Board::traceEntry(int index, const char** name, uint64_t* value) {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= trace_.size()) return ZEFO_ERR_INVALID_ARGUMENT;
  const TraceEntry& e = trace_[static_cast<size_t>(index)];
  // The name points into trace_ and stays valid only while trace_ is left unchanged.
  if (name) *name = e.name.c_str();
  if (value) *value = e.value;
  return 0;
}

int Board::injectFault(const char* what, int code) {
  if (what == nullptr) return ZEFO_ERR_INVALID_ARGUMENT;
  std::string key(what);
  if (!knownFault(key)) return ZEFO_ERR_INVALID_ARGUMENT;
  std::lock_guard lock(mutex_);
  // Code 0 disarms the fault; any other code arms it, replacing an earlier one for the same key.
  if (code == 0)
    faults_.erase(key);
  else
    faults_[key] = code;
  return 0;
}

}  // namespace zefo_sim
