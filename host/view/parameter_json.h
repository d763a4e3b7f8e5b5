// The applet's parameters of a port as JSON for the page and for scripts, and typed JSON values
// turned into a write through the host library.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "velmora_host/applet.h"
#include "velmora_host/parameters.h"

namespace velmora::view {

// {"code": -6000, "name": "ERR_OUT_OF_RANGE", "message": "value outside the limits, ..."}
// for an applet or board code.
nlohmann::json errorJson(int code);

// One parameter as the port reports it now: id, name, displayName, category, inTree, unit,
// type, access {bits, read, write, whileAcquiring}, value (null when it cannot be read;
// readError then says why, unless the parameter is write-only), for an enumeration valueName
// and entries, for numbers limits {min, max, step}, for a string fileFilter.
nlohmann::json parameterJson(host::Applet& applet, const host::ParameterDescription& param,
                             unsigned int port);

// The current value alone, typed as in parameterJson; null when it cannot be read.
nlohmann::json valueJson(host::Applet& applet, const host::ParameterDescription& param,
                         unsigned int port);

// The text host::writeValue takes for a JSON value, or an explanation in problem when the JSON
// type does not fit the parameter (a string for an integer, a fraction for an integer, a
// number for a string, anything for a custom parameter).
bool valueText(const host::ParameterDescription& param, const nlohmann::json& value,
               std::string& text, std::string& problem);

}  // namespace velmora::view
