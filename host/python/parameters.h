// A port's parameters as a Python mapping: values by FG name (or id) in Python types, and
// the parameters' descriptions with their limits and access as the port reports them now.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "grabber.h"

namespace velmora::python {

// Reads the value in its Python type: int, float, str, an Entry for an enumeration, a NumPy
// array for the knee LUT curve.
pybind11::object readParameter(Grabber& grabber, unsigned int port,
                               const host::ParameterDescription& param);

// Converts value to the parameter's type (TypeError, OverflowError or ValueError when it
// does not fit, before the applet sees it) and sets it.
void writeParameter(Grabber& grabber, unsigned int port, const host::ParameterDescription& param,
                    pybind11::handle value);

// Sets an integer or enumeration value by id (for the module's own actions).
void setInt(host::Applet& applet, unsigned int port, int id, int32_t value, const char* what);
// Sets a string (a file name) by id.
void setText(host::Applet& applet, unsigned int port, int id, const std::string& text,
             const char* what);

// os.fspath(value) as the bytes the applet's file functions take.
std::string fileName(pybind11::handle value);

// Port.params of a port.
pybind11::object makeParameters(std::shared_ptr<Grabber> grabber, unsigned int port);

// Registers Parameters (the mapping), Parameter (a description) and EnumEntry.
void addParameters(pybind11::module_& m);

}  // namespace velmora::python
