/*
 * Keeps a knee lookup table for each port: base curves of 1025 points (one channel on a grey port,
 * three on a colour port), the point operations offset, gain, gamma, invert and colour factors,
 * and the integer hardware table built from them. PSKneeLut takes the curve structure, a file
 * name, load and save actions, processing values and config-file lines, and stores them into base
 * curves and per-port caches. RSKneeLut::writeParameter then runs convert on each channel, using
 * pixel depth and format from the registry, and writes 1024 segments through four per-port
 * registers. The port's colour flag is read anew on each use and decides the channel count, the
 * write pattern, the file layout and whether the factor parameters are shown.
 */
#include "feature_blocks/knee_lut.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "persistence/config_file.h"
#include "velmora_knee_lut.h"
#include "velmora_params.h"

// Keeps the class constant equal to the API constant, so a count checked against one matches the
// other.
static_assert(RSKneeLut::kPoints == KNEE_LUT_POINTS);

// resetDefaults empties every curve, so each channel of both ports is then filled with the ramp
// i/1024 (0.0 at point 0, 1.0 at point 1024), tagged kind 3.
RSKneeLut::RSKneeLut(Fg_StdMaster* m) : RSMaster(m) {
  RSKneeLut::resetDefaults();
  for (auto& port : baseCurve) {
    for (uint32_t c = 0; c < kChannels; ++c) {
      Curve& curve = port[c];
      curve.values.resize(kPoints);
      for (int i = 0; i < kPoints; ++i) curve.values[i] = i / 1024.0;
      curve.channel = c;
      curve.kind = 3;
      // The built-in curves carry no flag.
      curve.flag = 0;
    }
  }
}

// Sets neutral point operations (offset 0, gain, gamma and factors 1, invert off), no file name
// and an identity table holding 0..1024. Base curves become empty, and convert leaves the table as
// it is for an empty curve.
void RSKneeLut::resetDefaults() {
  for (int p = 0; p < 2; ++p) {
    addrReg[p] = startReg[p] = endReg[p] = writeReg[p] = 0;
    lutFileName[p][0] = '\0';
    offset[p] = 0.0;
    gain[p] = 1.0;
    gamma[p] = 1.0;
    invert[p] = 0;
    redFactor[p] = greenFactor[p] = blueFactor[p] = 1.0;
    for (int c = 0; c < kChannels; ++c) {
      baseCurve[p][c] = Curve{};
      for (int i = 0; i < kPoints; ++i) hardwareLut[p][c][i] = i;
    }
  }
}

// Without a master the port counts as grey.
bool RSKneeLut::isColour(unsigned int port) const {
  return master && master->getColourFlag(port) != 0;
}

bool RSKneeLut::convert(const std::vector<double>& base, const Processing& proc, int pixelDepth,
                        int format, int32_t (&table)[kPoints]) {
  // Output bits only matter at a pixel depth of 8 or less. Formats 1 and 6 give 16 bits, formats 4
  // and 5 give 10, and any other format gives 8.
  const int outputBits = (format == 1 || format == 6) ? 16 : (format == 4 || format == 5) ? 10 : 8;
  std::vector<double> points(base);
  // A gamma of 0 becomes 1e-8, so the exponent is 1e8 rather than a division by zero, and every
  // point below 1.0 then falls to 0.
  const double exponent = 1.0 / (proc.gamma == 0.0 ? 1e-8 : proc.gamma);
  for (double& p : points) {
    // Each point takes the colour factor (colour ports only), then the offset, then the gain, then
    // the power. A point still negative before the power becomes NaN when the exponent is not an
    // integer.
    if (proc.colour) p *= proc.colourFactor;
    p += proc.offset;
    p *= proc.gain;
    p = std::pow(p, exponent);
  }
  // Reversing the point order mirrors the curve left to right; it happens before clamping.
  if (proc.invert != 0) std::reverse(points.begin(), points.end());
  for (double& p : points) {
    // NaN fails both tests and passes through unchanged; the integer conversion below handles it.
    if (p > 1.0) p = 1.0;
    else if (p < 0.0) p = 0.0;
  }
  // The size is checked after the work on the copy but before the table is touched.
  if (points.size() != static_cast<size_t>(kPoints)) return false;

  // Example: pixel depth 12 gives shift 4, scale 1/16, upper 4096 and maximum 4095. Depth 8 with
  // format 1 gives shift 8 and upper 256. Depth 8 with format 3 gives shift 0 and the full 65536.
  int shift = pixelDepth > 8 ? 16 - pixelDepth : outputBits - 8;
  // A pixel depth above 16 would shift by a negative amount: keep the full 16-bit scale.
  if (shift < 0) shift = 0;
  const double scale = std::ldexp(1.0, -shift);
  const int32_t upper = 65536 >> shift;
  const int32_t maximum = 65535 >> shift;
  for (int i = 0; i < kPoints; ++i) {
    // For point 1.0 at shift 4, x is 65536/16 + 0.5 = 4096.5, which truncates to 4096. NaN fails
    // both range tests and becomes INT32_MIN.
    const double x = points[i] * 65536.0 * scale + 0.5;
    int32_t v = (x >= static_cast<double>(INT32_MIN) && x < 2147483648.0) ? static_cast<int32_t>(x)
                                                                          : INT32_MIN;
    const bool last = i == kPoints - 1;
    // Only the last point may hold upper, one past maximum (4096 at depth 12); an earlier point
    // that reaches it is held to maximum. Since the points are clamped, a negative value comes
    // only from NaN and becomes 0, or -1 at the last point.
    if (v >= upper) v = last ? upper : maximum;
    if (v < 0) v = last ? -1 : 0;
    table[i] = v;
  }
  return true;
}

void RSKneeLut::recomputeChannel(unsigned int port, unsigned int channel) {
  int32_t depth = 8;
  // Without a registry, or when a value cannot be read, pixel depth 8 and format 3 are used, which
  // gives shift 0.
  if (!registry || registry->getParameter(FG_PIXELDEPTH, &depth, port) != 0) depth = 8;
  int32_t format = 3;
  if (!registry || registry->getParameter(FG_FORMAT, &format, port) != 0) format = 3;
  Processing proc;
  proc.offset = offset[port];
  proc.gain = gain[port];
  proc.gamma = gamma[port];
  proc.invert = invert[port];
  proc.colour = isColour(port);
  // Channels 0, 1 and 2 take the red, green and blue factor. A grey port's channel 0 picks up the
  // red factor, but convert applies it only on a colour port.
  const double factors[kChannels] = {redFactor[port], greenFactor[port], blueFactor[port]};
  proc.colourFactor = factors[channel];
  // The result is not used: a curve without 1025 points leaves this channel's previous table in
  // place.
  convert(baseCurve[port][channel].values, proc, depth, format, hardwareLut[port][channel]);
}

void RSKneeLut::writeTable(unsigned int port) {
  if (!board) return;
  // Every value goes out as a sign-extended 64-bit word; write results are not checked, a
  // register the design lacks must not stop the sequence.
  auto put = [&](uint32_t handle, int64_t value) {
    board->registerWrite(handle, static_cast<uint64_t>(value));
  };
  const bool colour = isColour(port);
  // Segment i runs from point i to point i+1, so 1025 points give 1024 segments at addresses 0 to
  // 1023. Start, end and address are set before the write register for each segment.
  for (int i = 0; i < kPoints - 1; ++i) {
    if (!colour) {
      put(startReg[port], hardwareLut[port][0][i]);
      put(endReg[port], hardwareLut[port][0][i + 1]);
      put(addrReg[port], i);
      // The same segment goes into all four table memories.
      for (int memory : {1, 2, 4, 8}) put(writeReg[port], memory);
      continue;
    }
    // The address is the same for all three channels of a segment, so it goes out once, with
    // channel 0. The write value 1 << c is 1, 2 or 4.
    for (int c = 0; c < kChannels; ++c) {
      put(startReg[port], hardwareLut[port][c][i]);
      put(endReg[port], hardwareLut[port][c][i + 1]);
      if (c == 0) put(addrReg[port], i);
      put(writeReg[port], 1 << c);
    }
  }
}

int RSKneeLut::writeParameter(unsigned int port, int paramId) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // Any of these parameters recomputes every channel of the port and rewrites the whole table. The
  // result is 0 whatever the register writes return.
  switch (paramId) {
    case FG_KNEE_LUT:
    case FG_KNEE_LUT_SCALE:
    case FG_KNEE_LUT_OFFSET:
    case FG_KNEE_LUT_GAMMA:
    case FG_KNEE_LUT_INVERT:
    case FG_KNEE_LUT_FILE:
    case FG_KNEE_LUT_SAVE_LOAD_FILE:
    case FG_SCALINGFACTOR_RED:
    case FG_SCALINGFACTOR_BLUE:
    case FG_SCALINGFACTOR_GREEN: break;
    default: return ERR_INVALID_PARAMETER;
  }
  for (int c = 0; c < channelCount(port); ++c) recomputeChannel(port, static_cast<unsigned>(c));
  writeTable(port);
  return 0;
}

// Any accepted id rewrites everything, so a single id covers the whole block.
int RSKneeLut::writeAllParameters(unsigned int port) { return writeParameter(port, FG_KNEE_LUT); }

namespace {

// Serves both the caller's array, viewed as a span, and a parsed vector.
template <class Range>
bool allFinite(const Range& values) {
  return std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); });
}

const EnumEntry kActionEntries[] = {
    {"Load LUT from File", FG_LOAD_LUT_FROM_FILE, "FG_LOAD_LUT_FROM_FILE"},
    {"Save LUT to File", FG_SAVE_LUT_TO_FILE, "FG_SAVE_LUT_TO_FILE"},
};

const EnumEntry kInvertEntries[] = {
    {"On", FG_ON, "FG_ON"},
    {"Off", FG_OFF, "FG_OFF"},
};

// Every double parameter built here is read/write (access 7), saved, and applied on describe; only
// attrB may be set per entry.
constexpr ParamSpec doubleParam(int id, const char* fg, const char* display, const char* text,
                                double min, double max, double step, double def, int attrB = 1) {
  return {.id = id, .fgName = fg, .displayName = display, .type = PARAM_DOUBLE,
          .description = text, .access = 7, .attrA = 1, .attrB = attrB, .save = 1, .min = min,
          .max = max, .step = step, .def = def, .apply = true};
}

// The colour factors move in steps of 1/2048 across their 0 to 4096 range.
constexpr double kFactorStep = 1.0 / 2048.0;

// Describe order is this order; the file action and the curve never take a default, so
// describing neither loads nor saves a file.
const ParamSpec kKneeParams[] = {
    {.id = FG_KNEE_LUT, .fgName = "FG_KNEE_LUT", .displayName = "Knee Lookuptable",
     .type = PARAM_CUSTOM, .description = "Knee Lookuptable structure.", .access = 7, .attrA = 1,
     .attrB = 0, .save = 1},
    {.id = FG_KNEE_LUT_FILE, .fgName = "FG_KNEE_LUT_FILE", .displayName = "Knee Lut File",
     .type = PARAM_STRING, .description = "Set a filename for the KneeLut.", .access = 7,
     .attrA = 1, .attrB = 1, .save = 1, .apply = true, .fileFilter = "*.lut"},
    {.id = FG_KNEE_LUT_SAVE_LOAD_FILE, .fgName = "FG_KNEE_LUT_SAVE_LOAD_FILE",
     .displayName = "Action", .type = PARAM_ENUM,
     .description = "Perform the actions 'save' or 'load', in order to store/restore the KneeLut.",
     .access = 6, .attrA = 1, .attrB = 1, .save = 0, .def = 0, .apply = false,
     .entries = kActionEntries},
    doubleParam(FG_KNEE_LUT_OFFSET, "FG_KNEE_LUT_OFFSET", "Offset",
                "Select a relative offset added to all pixels.", -1.0, 1.0, 1e-5, 0.0),
    doubleParam(FG_KNEE_LUT_SCALE, "FG_KNEE_LUT_SCALE", "Gain",
                "Select a scaling factor for all pixels.", -65536.0, 65536.0, 1e-5, 1.0),
    doubleParam(FG_KNEE_LUT_GAMMA, "FG_KNEE_LUT_GAMMA", "Gamma",
                "Gamma correction applied to all pixels.", 0.0, 10.0, 1e-5, 1.0),
    {.id = FG_KNEE_LUT_INVERT, .fgName = "FG_KNEE_LUT_INVERT", .displayName = "Invert",
     .type = PARAM_ENUM, .description = "Invert all pixels.", .access = 7, .attrA = 1, .attrB = 1,
     .save = 1, .def = FG_OFF, .apply = true, .entries = kInvertEntries},
    doubleParam(FG_SCALINGFACTOR_RED, "FG_SCALINGFACTOR_RED", "Red Gain",
                "Select a scaling factor for the red component.", 0.0, 4096.0, kFactorStep, 1.0),
    doubleParam(FG_SCALINGFACTOR_GREEN, "FG_SCALINGFACTOR_GREEN", "Green Gain",
                "Select a scaling factor for the green component.", 0.0, 4096.0, kFactorStep, 1.0),
    doubleParam(FG_SCALINGFACTOR_BLUE, "FG_SCALINGFACTOR_BLUE", "Blue Gain",
                "Select a scaling factor for the blue component.", 0.0, 4096.0, kFactorStep, 1.0),
};

// The curve, file and action form one group, and the seven point operations another.
const CategorySpec kKneeCategories[] = {
    {"Knee Lookup Table", -1, {FG_KNEE_LUT, FG_KNEE_LUT_FILE, FG_KNEE_LUT_SAVE_LOAD_FILE}},
    {"Processing", -1,
     {FG_KNEE_LUT_OFFSET, FG_KNEE_LUT_SCALE, FG_KNEE_LUT_GAMMA, FG_KNEE_LUT_INVERT,
      FG_SCALINGFACTOR_RED, FG_SCALINGFACTOR_GREEN, FG_SCALINGFACTOR_BLUE}},
};

bool isColourFactor(int id) {
  return id == FG_SCALINGFACTOR_RED || id == FG_SCALINGFACTOR_GREEN || id == FG_SCALINGFACTOR_BLUE;
}

}  // namespace

// The four per-port register handles are looked up by name. The curve is declared to depend on
// format, pixel depth, camera type and bit alignment; recomputeChannel reads the first two.
PSKneeLut::PSKneeLut(Fg_StdMaster* m)
    : TableSection(kKneeParams, kKneeCategories, "feature_blocks/PSProcessing/PSProcessing.html",
                   m) {
  lookupPortRegisters(addrReg, "KneeLutAddr");
  lookupPortRegisters(startReg, "KneeLutStart");
  lookupPortRegisters(endReg, "KneeLutEnd");
  lookupPortRegisters(writeReg, "KneeLutWrite");
  if (registry) {
    for (int source : {FG_FORMAT, FG_PIXELDEPTH, FG_CAMERA_LINK_CAMTYP, FG_BITALIGNMENT})
      registry->addDependency(0, source, FG_KNEE_LUT, 0);
  }
}

// The curve, file and action share one page; every other parameter uses the section's page.
const char* PSKneeLut::documentationPath(int paramId) {
  switch (paramId) {
    case FG_KNEE_LUT:
    case FG_KNEE_LUT_FILE:
    case FG_KNEE_LUT_SAVE_LOAD_FILE: return "feature_blocks/PSKneeLut/PSKneeLut1024.html";
    default: return docPath;
  }
}

// Only the seven point operations live in plain caches. The curve, file name and action are
// handled in the overrides and get nullptr here.
void* PSKneeLut::cacheOf(int paramId, unsigned int port) {
  switch (paramId) {
    case FG_KNEE_LUT_OFFSET: return &offset[port];
    case FG_KNEE_LUT_SCALE: return &gain[port];
    case FG_KNEE_LUT_GAMMA: return &gamma[port];
    case FG_KNEE_LUT_INVERT: return &invert[port];
    case FG_SCALINGFACTOR_RED: return &redFactor[port];
    case FG_SCALINGFACTOR_GREEN: return &greenFactor[port];
    case FG_SCALINGFACTOR_BLUE: return &blueFactor[port];
    default: return nullptr;
  }
}

// The colour factors get attrB 1 on a colour port and 0 on a grey one. All other parameters keep
// their table value.
int PSKneeLut::attrBOf(const ParamSpec& s, unsigned int port) const {
  if (isColourFactor(s.id)) return isColour(port) ? 1 : 0;
  return s.attrB;
}

// The file name is described as a string holding a single space, with the *.lut filter, and is
// applied only when both the caller and the table entry ask for it.
int PSKneeLut::describeLimitsOf(const ParamSpec& s, unsigned int port, bool apply) {
  if (s.id == FG_KNEE_LUT_FILE)
    return registry->setStringValue(s.id, port, " ", s.fileFilter, apply && s.apply);
  return describeStaticLimits(s, port, apply);
}

// Only the points and the channel are replaced; kind and flag keep their values.
void PSKneeLut::storeCurve(unsigned int port, unsigned int channel, std::vector<double>&& values) {
  Curve& curve = baseCurve[port][channel];
  curve.values = std::move(values);
  curve.channel = channel;
}

int PSKneeLut::getParameter(int paramId, void* value, unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  switch (paramId) {
    case FG_KNEE_LUT: {
      auto* data = static_cast<KneeLutData*>(value);
      // The channel may be 0..2 on any port, so channels 1 and 2 of a grey port can still be read.
      if (data->channel >= kChannels) return ERR_INVALID_PARAMETER;
      const Curve& curve = baseCurve[port][data->channel];
      // A count the caller gives is the size of its array: never copy more than that. A count
      // of 0 gives no size, and the whole curve is copied as the two-step read promises.
      const size_t room = data->count ? data->count : SIZE_MAX;
      // Example: a count of 100 copies 100 points and returns count 1025. A count of 0 with no
      // array returns only 1025 and the header fields.
      data->count = static_cast<uint32_t>(curve.values.size());
      data->kind = curve.kind;
      data->channel = curve.channel;
      data->flag = curve.flag;
      if (data->values && !curve.values.empty())
        std::memcpy(data->values, curve.values.data(),
                    std::min(room, curve.values.size()) * sizeof(double));
      return 0;
    }
    case FG_KNEE_LUT_FILE:
      // The name is copied with its terminator, so the caller's buffer must hold up to 512 bytes.
      std::memcpy(value, lutFileName[port], std::strlen(lutFileName[port]) + 1);
      return 0;
    default: return TableSection::getParameter(paramId, value, port);
  }
}

int PSKneeLut::setParameter(int paramId, const void* value, unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  switch (paramId) {
    case FG_KNEE_LUT: {
      const auto* data = static_cast<const KneeLutData*>(value);
      if (data->channel >= kChannels) return ERR_INVALID_PARAMETER;
      // No array to copy from is no curve.
      if (data->count > 0 && !data->values) return ERR_INVALID_PARAMETER;
      // A count of 0 stores an empty curve, which convert refuses and a save skips. The count is
      // not held to 1025 here; checkParameter does that.
      std::vector<double> values(data->values, data->values + data->count);
      storeCurve(port, data->channel, std::move(values));
      Curve& curve = baseCurve[port][data->channel];
      // Unlike loading from a file or config line, a set also replaces kind and flag.
      curve.kind = data->kind;
      curve.flag = data->flag;
      return 0;
    }
    case FG_KNEE_LUT_FILE: {
      return velmora::storeFileName(lutFileName[port], sizeof lutFileName[port],
                                    static_cast<const char*>(value));
    }
    case FG_KNEE_LUT_SAVE_LOAD_FILE:
      // The action runs at once on the current file name and reads an int32 from value.
      return fileAction(port, *static_cast<const int32_t*>(value));
    default: return TableSection::setParameter(paramId, value, port);
  }
}

// Only the curve has a check, and the port plays no part. A count of 1025 with no array passes
// here; setParameter then refuses it.
int PSKneeLut::checkParameter(int paramId, const void* value, unsigned int) {
  if (paramId != FG_KNEE_LUT) return ERR_INVALID_PARAMETER;
  const auto* data = static_cast<const KneeLutData*>(value);
  if (data->count != static_cast<uint32_t>(kPoints)) return ERR_OUT_OF_RANGE;
  // NaN or infinity is no point of a curve; the table conversion has no answer for it.
  if (data->values && !allFinite(std::span<const double>(data->values, data->count)))
    return ERR_OUT_OF_RANGE;
  return 0;
}

// Curves loaded from a file replace the points only; kind and flag stay with the channel.
int PSKneeLut::fileAction(unsigned int port, int32_t action) {
  // The colour flag picks the layout: a grey port uses the [gray] section for channel 0, a colour
  // port three curves.
  const char* name = lutFileName[port];
  const bool colour = isColour(port);
  // Any action other than load is treated as a save. Loading replaces only base curves; the
  // hardware table follows when writeParameter runs.
  if (action == FG_LOAD_LUT_FROM_FILE) {
    // A missing file gives ERR_CONFIG_FILE. Any read failure other than no curve gives
    // ERR_CONFIG_FILE_CREATE.
    if (!LutFile::exists(name)) return ERR_CONFIG_FILE;
    // A file whose contents are no curve is refused like a file that is not there.
    auto failure = [](int r) { return r == LutFile::kNoCurve ? ERR_CONFIG_FILE : ERR_CONFIG_FILE_CREATE; };
    if (!colour) {
      std::vector<double> grey;
      if (const int r = lutFile.readSection(name, grey, kPoints, "[gray]")) return failure(r);
      storeCurve(port, 0, std::move(grey));
      return 0;
    }
    std::vector<double> red, green, blue;
    // On a failed colour read, none of the three curves is replaced, because storing follows only
    // success.
    if (const int r = lutFile.readColour(name, red, green, blue, kPoints)) return failure(r);
    storeCurve(port, 0, std::move(red));
    storeCurve(port, 1, std::move(green));
    storeCurve(port, 2, std::move(blue));
    return 0;
  }
  const Curve* curves = baseCurve[port];
  if (!colour) {
    // Saving with no curve writes nothing and still returns 0. On a colour port, one empty channel
    // is enough to skip the whole file.
    if (curves[0].values.empty()) return 0;
    return lutFile.writeGrey(name, curves[0].values, "[gray]") == 0 ? 0 : ERR_CONFIG_FILE_CREATE;
  }
  for (int c = 0; c < kChannels; ++c)
    if (curves[c].values.empty()) return 0;
  return lutFile.writeColour(name, curves[0].values, curves[1].values, curves[2].values) == 0
             ? 0
             : ERR_CONFIG_FILE_CREATE;
}

// Writes one line per channel, named by the key plus the channel index, as "K0=v0, v1, ...,
// v1024;" for key K. An empty curve gives "K0=;". The result is 0 whatever fputs returns.
int PSKneeLut::saveParameter(unsigned int port, int paramId, const char* keyName, FILE* file) {
  if (paramId != FG_KNEE_LUT) return ERR_INVALID_PARAMETER;
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  if (!file || !keyName) return ERR_INVALID_PARAMETER;
  std::string line;
  for (int c = 0; c < channelCount(port); ++c) {
    const std::vector<double>& values = baseCurve[port][c].values;
    line = keyName + std::to_string(c) + "=";
    line.reserve(line.size() + values.size() * 16 + 2);
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) line += ", ";
      line += velmora::formatFixed12(values[i]);
    }
    line += ";\n";
    std::fputs(line.c_str(), file);
  }
  return 0;
}

int PSKneeLut::loadParameter(unsigned int port, int paramId, const char* keyName,
                             const Fg_ConfigFileParser& parser) {
  if (paramId != FG_KNEE_LUT) return ERR_INVALID_PARAMETER;
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  if (!keyName) return ERR_INVALID_PARAMETER;
  std::string line;
  int result = 0;
  for (int c = 0; c < channelCount(port); ++c) {
    const std::string key = keyName + std::to_string(c);
    // A channel whose key is missing is skipped without error and keeps its curve.
    if (!parser.findKeyLine(Fg_ConfigFileParser::portSection(port), key, line)) continue;
    // Exactly the first 1025 numbers after the key; a short or malformed line leaves the
    // channel's curve as it was.
    std::vector<double> values(kPoints);
    // Parsing starts right after the key, so the line must begin with it; the '=' is skipped as a
    // separator.
    const char* p = line.c_str() + key.size();
    int n = 0;
    for (; n < kPoints; ++n) {
      while (*p == '=' || *p == ',' || *p == ';') ++p;
      const char* end = nullptr;
      if (!velmora::parseDouble(p, &values[n], &end)) break;
      p = end;
      while (*p == ' ' || *p == '\t') ++p;
      // After a number, only blanks and then a line end or separator may follow. Example: "0.5x"
      // stops the loop short of 1025, even at the last point. Numbers past the 1025th are ignored.
      if (*p != '\0' && *p != '\n' && *p != '=' && *p != ',' && *p != ';') break;
    }
    // A point that is no finite number would reach the table conversion as garbage.
    if (n != kPoints || !allFinite(values)) {
      // The error is kept while the remaining channels are still read, so a bad green line still
      // lets red and blue load.
      result = ERR_OUT_OF_RANGE;
      continue;
    }
    storeCurve(port, static_cast<unsigned>(c), std::move(values));
  }
  return result;
}
