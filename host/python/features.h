// What a port and the grabber do beyond parameters and frames: configuration and LUT files,
// line shading from arrays and from reference images, the GenApi XML, and the simulated
// board's camera, signals and fault injection.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "grabber.h"
#include "velmora_host/shading_calibration.h"

namespace velmora::python {

void saveConfig(Grabber& grabber, const std::string& path);
void loadConfig(Grabber& grabber, const std::string& path);

void saveLut(Grabber& grabber, unsigned int port, const std::string& path);
void loadLut(Grabber& grabber, unsigned int port, const std::string& path);

// Offsets (fractions of full scale) and gains (factors) per sensor pixel, through a shading
// manager; either may be None. enable: switch on the corrections that were given (and off
// the other).
void setShading(Grabber& grabber, unsigned int port, pybind11::handle offsets,
                pybind11::handle gains, bool enable);
// From a dark and a bright reference image file (either may be None), corrections on.
void loadShading(Grabber& grabber, unsigned int port, pybind11::handle dark,
                 pybind11::handle bright);
// The host library's flat-field calibration; a dict of velmora.Uniformity: dark, bright,
// before, after.
// scene: the camera's scene for the calibration ("flat", as the CLI's calibration; empty:
// the camera's own); pacing: the board's pacing during it (the grabber's is restored).
pybind11::object calibrateShading(Grabber& grabber, const host::ShadingCalibrationRequest& request,
                                  const std::string& scene, bool pacing);
void clearShading(Grabber& grabber, unsigned int port);

std::string parameterXml(Grabber& grabber, unsigned int port);

// A 2-D uint8 or uint16 array as a grey PNG, TIFF or PGM file, by the name's extension.
void saveImage(const std::string& path, pybind11::handle image);

// settings and keywords as the board's "key=value,key=value" text.
std::string settingsText(pybind11::handle settings, const pybind11::kwargs& keys);

// Registers the Simulator type (Grabber.sim).
void addSimulator(pybind11::module_& m);
pybind11::object makeSimulator(std::shared_ptr<Grabber> grabber);

}  // namespace velmora::python
