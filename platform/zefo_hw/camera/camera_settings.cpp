/*
 * Turns comma-separated key=value text into camera settings, loading scene images through the
 * Imgfrt reader. applyCameraSettings works on a copy: it looks up each item's key in the keys()
 * table, and that key's apply function checks the value and stores it. Then it checks the settings
 * as a whole: a file scene needs an image, and the width must divide by the tap count. Only after
 * all checks pass is the copy moved into the caller's settings, so a failed call leaves them
 * untouched. defaultCameraSettings gives port 1 a web scene with sensor defects; other ports keep
 * the struct defaults.
 */
#include "camera_settings.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

#include "imgfrt.h"
#include "taps.h"
#include "zefo_hw.h"

namespace zefo_sim {

namespace {

// The window reaches at most 4 * 4096 + 4 * 4095 pixels; a wider sensor would
// only cost time.
constexpr uint32_t kMaxWidth = 32768;
// The width key also demands a multiple of 4, so 4 is the smallest accepted width.
constexpr uint32_t kMinWidth = 4;

// Strips spaces and tabs at both ends. For an all-blank string, find_first_not_of gives npos and
// the first erase empties it; find_last_not_of then gives npos, npos + 1 wraps to 0, and erase(0)
// leaves it empty.
std::string trim(std::string s) {
  const char* ws = " \t";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

// The whole text must be consumed and the result finite. "1.5x" fails because parsing stops at
// 'x', and "inf" parses but fails isfinite.
bool parseNumber(const std::string& text, double& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc{} && ptr == end && std::isfinite(out);
}

// A leading minus is rejected, as is anything above 4294967295 (result_out_of_range).
bool parseUnsigned(const std::string& text, uint32_t& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc{} && ptr == end;
}

// A path containing ".tif" anywhere, which includes ".tiff", is read as TIFF; any other path is
// read as BMP, for which samples stays 1. On failure the buffer is freed and nullptr comes back
// with a message.
std::shared_ptr<const SceneImage> loadImage(const std::string& path, std::string& message) {
  void* pixels = nullptr;
  int32_t width = 0, height = 0, bits = 8, samples = 1;
  int ok = 0;
  const bool tiff = path.find(".tif") != std::string::npos;
  if (tiff)
    ok = ImgfrtReadTiff(path.c_str(), &pixels, &width, &height, &bits, &samples);
  else
    ok = ImgfrtReadBmp(path.c_str(), &pixels, &width, &height, &bits);
  if (!ok || width <= 0 || height <= 0 || (bits != 8 && bits != 16) || samples != 1) {
    ImgfrtFreeBuffer(pixels);
    message = "cannot read a grey 8- or 16-bit " + std::string(tiff ? "TIFF" : "BMP") + " image from '" +
              path + "'";
    return nullptr;
  }
  auto image = std::make_shared<SceneImage>();
  image->path = path;
  image->width = static_cast<uint32_t>(width);
  image->height = static_cast<uint32_t>(height);
  const size_t n = size_t{image->width} * image->height;
  image->samples.resize(n);
  if (bits == 8) {
    const auto* p = static_cast<const uint8_t*>(pixels);
    // Multiplying by 257 maps 8-bit 255 to 65535, the full scale that the camera's File scene
    // divides by.
    for (size_t i = 0; i < n; ++i) image->samples[i] = static_cast<uint16_t>(p[i] * 257);
  } else {
    // Copies width * height 16-bit samples exactly as they lie in the reader's buffer.
    std::memcpy(image->samples.data(), pixels, n * sizeof(uint16_t));
  }
  ImgfrtFreeBuffer(pixels);
  return image;
}

struct Key {
  const char* name;
  // Stores the value into the settings; false with a message when it is bad.
  std::function<bool(const std::string&, CameraSettings&, std::string&)> apply;
};

// A number key within [lo, hi]; range says so in words.
Key numberKey(const char* name, double CameraSettings::*field, double lo, double hi, const char* range) {
  // The lambda captures the name, member pointer, bounds and range text by value. Both bounds are
  // inclusive.
  return {name, [=](const std::string& v, CameraSettings& s, std::string& message) {
            double d = 0;
            if (!parseNumber(v, d) || d < lo || d > hi) {
              message = std::string(name) + " must be a number from " + range;
              return false;
            }
            s.*field = d;
            return true;
          }};
}

// Built once, on the first call. The lookup keeps the last matching name, so names must stay
// unique.
const std::vector<Key>& keys() {
  static const std::vector<Key> table = {
      {"scene",
       [](const std::string& v, CameraSettings& s, std::string& message) {
         static const struct {
           const char* name;
           Scene scene;
         } kScenes[] = {{"ramp", Scene::Ramp}, {"flat", Scene::Flat}, {"web", Scene::Web}, {"file", Scene::File}};
         for (const auto& e : kScenes)
           if (v == e.name) {
             s.scene = e.scene;
             return true;
           }
         message = "scene must be ramp, flat, web or file";
         return false;
       }},
      numberKey("level", &CameraSettings::level, 0, 65535, "0 to 65535 (DN)"),
      numberKey("light", &CameraSettings::light, 0, 1, "0 to 1"),
      {"file",
       [](const std::string& v, CameraSettings& s, std::string& message) {
         if (v.empty()) {
           message = "file needs an image file name";
           return false;
         }
         s.image = loadImage(v, message);
         return s.image != nullptr;
       }},
      {"depth",
       [](const std::string& v, CameraSettings& s, std::string& message) {
         uint32_t d = 0;
         if (!parseUnsigned(v, d) || (d != 8 && d != 10 && d != 12 && d != 14 && d != 16)) {
           message = "depth must be 8, 10, 12, 14 or 16";
           return false;
         }
         s.depth = static_cast<int>(d);
         return true;
       }},
      {"readout",
       [](const std::string& v, CameraSettings& s, std::string& message) {
         uint32_t mode = 0;
         if (!parseUnsigned(v, mode) || mode > 35 || tapDiagram(static_cast<int>(mode)) == nullptr) {
           message = "readout must be a readout mode: 0 to 11 or 30 to 35";
           return false;
         }
         s.readout = static_cast<int>(mode);
         return true;
       }},
      numberKey("dsnu", &CameraSettings::dsnu, 0, 4096, "0 to 4096 (DN)"),
      numberKey("prnu", &CameraSettings::prnu, 0, 50, "0 to 50 (%)"),
      numberKey("falloff", &CameraSettings::falloff, 0, 100, "0 to 100 (%)"),
      numberKey("noise", &CameraSettings::noise, 0, 4096, "0 to 4096 (DN)"),
      {"seed",
       [](const std::string& v, CameraSettings& s, std::string& message) {
         // Parses straight into s.seed; a partial write on bad input does no harm, because the
         // caller discards the copy on failure.
         if (!parseUnsigned(v, s.seed)) {
           message = "seed must be a whole number from 0 to 4294967295";
           return false;
         }
         return true;
       }},
      {"width",
       [](const std::string& v, CameraSettings& s, std::string& message) {
         uint32_t w = 0;
         if (!parseUnsigned(v, w) || w % 4 != 0 || w < kMinWidth || w > kMaxWidth) {
           message = "width must be a multiple of 4 from 4 to 32768";
           return false;
         }
         s.width = w;
         return true;
       }},
      numberKey("speed", &CameraSettings::speed, 0, 1e9, "0 to 1e9 (rows per second)"),
      numberKey("linerate", &CameraSettings::lineRate, 1, 1e7, "1 to 1e7 (lines per second)"),
  };
  return table;
}

}  // namespace

// Any port other than 1 gets the plain CameraSettings defaults.
CameraSettings defaultCameraSettings(unsigned port) {
  CameraSettings s;
  if (port == 1) {
    s.scene = Scene::Web;
    s.dsnu = 1.5;
    s.prnu = 3;
    s.falloff = 20;
    s.noise = 1;
    s.seed = 2;
  }
  return s;
}

int applyCameraSettings(const char* text, CameraSettings& settings, std::string& message) {
  if (text == nullptr) {
    message = "no camera settings";
    return ZEFO_ERR_INVALID_ARGUMENT;
  }
  CameraSettings next = settings;
  bool sceneGiven = false, fileGiven = false;
  const std::string all(text);
  size_t pos = 0;
  // Using <= also handles the last item. For "scene=web," the second item is empty at pos 10 and
  // is skipped, and pos becomes 11, which ends the loop.
  while (pos <= all.size()) {
    size_t comma = all.find(',', pos);
    if (comma == std::string::npos) comma = all.size();
    const std::string item = all.substr(pos, comma - pos);
    pos = comma + 1;
    if (trim(item).empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string::npos) {
      message = "'" + trim(item) + "' is not key=value";
      return ZEFO_ERR_INVALID_ARGUMENT;
    }
    // The text is split at the first '=', so a value may itself contain '='.
    const std::string key = trim(item.substr(0, eq)), value = trim(item.substr(eq + 1));
    const Key* found = nullptr;
    for (const Key& k : keys())
      if (key == k.name) found = &k;
    if (!found) {
      message = "unknown camera key '" + key + "'";
      return ZEFO_ERR_INVALID_ARGUMENT;
    }
    if (!found->apply(value, next, message))
      return key == "file" && !value.empty() ? ZEFO_ERR_FILE : ZEFO_ERR_INVALID_ARGUMENT;
    sceneGiven |= key == "scene";
    fileGiven |= key == "file";
  }
  // A file alone means its scene.
  if (fileGiven && !sceneGiven) next.scene = Scene::File;
  // Also catches scene=file when the image neither came in this text nor was already in the
  // earlier settings.
  if (next.scene == Scene::File && !next.image) {
    message = "scene=file needs file=<image>";
    return ZEFO_ERR_INVALID_ARGUMENT;
  }
  // Every tap reads the same number of pixels.
  if (next.width % tapCount(next.readout) != 0) {
    message = "width must be a multiple of " + std::to_string(tapCount(next.readout)) + " for readout " +
              std::to_string(next.readout);
    return ZEFO_ERR_INVALID_ARGUMENT;
  }
  // The commit step, reached only when every item and check passed.
  settings = std::move(next);
  return 0;
}

}  // namespace zefo_sim
