/*
 * Turns numeric error codes into one-line texts for messages. describeError looks the code up
 * through velmora_error_info, and describeBoardError scans a local table of board codes. Both hand
 * the result to format, which falls back to an "unknown" text when nothing matches.
 */
#include "velmora_host/errors.h"

#include "velmora_errors.h"
#include "zefo_hw.h"

namespace velmora::host {

namespace {

// One row of the board table: the code, its constant's name as text, and a short meaning.
struct BoardErrorText {
  int code;
  const char* name;
  const char* meaning;
};

const BoardErrorText kBoardErrors[] = {
    {ZEFO_ERR_NO_BOARD_HANDLE, "ZEFO_ERR_NO_BOARD_HANDLE", "board handle 0"},
    {ZEFO_ERR_INVALID_BOARD, "ZEFO_ERR_INVALID_BOARD", "no such board"},
    {ZEFO_ERR_INVALID_ARGUMENT, "ZEFO_ERR_INVALID_ARGUMENT", "invalid argument"},
    {ZEFO_ERR_NOT_CONFIGURED, "ZEFO_ERR_NOT_CONFIGURED", "no design configured"},
    {ZEFO_ERR_INVALID_DESIGN, "ZEFO_ERR_INVALID_DESIGN", "design handle unknown"},
    {ZEFO_ERR_INVALID_REGISTER, "ZEFO_ERR_INVALID_REGISTER", "register not in the design"},
    {ZEFO_ERR_DMA_BUSY, "ZEFO_ERR_DMA_BUSY", "DMA already running on the channel"},
    {ZEFO_ERR_DMA_IDLE, "ZEFO_ERR_DMA_IDLE", "DMA not running on the channel"},
    {ZEFO_ERR_TIMEOUT, "ZEFO_ERR_TIMEOUT", "wait for a picture timed out"},
    {ZEFO_ERR_NO_MEMORY, "ZEFO_ERR_NO_MEMORY", "out of memory"},
    {ZEFO_ERR_MEM_HANDLE, "ZEFO_ERR_MEM_HANDLE", "unknown memory handle"},
    {ZEFO_ERR_ABORTED, "ZEFO_ERR_ABORTED", "wait ended because the DMA was stopped"},
    {ZEFO_ERR_FILE, "ZEFO_ERR_FILE", "a file named in the settings cannot be read"},
};

// Builds "<code> <name>: <meaning>". A null name marks an unmatched code, so an unmatched 12345
// gives "12345 (unknown error code)".
std::string format(int code, const char* name, const char* meaning) {
  if (name == nullptr) return std::to_string(code) + " (unknown error code)";
  return std::to_string(code) + " " + name + ": " + meaning;
}

}  // namespace

std::string describeError(int code) {
  const VelmoraErrorInfo* info = velmora_error_info(code);
  return info ? format(code, info->name, info->meaning) : format(code, nullptr, nullptr);
}

std::string describeBoardError(int code) {
  // Linear scan in which the first row whose code matches wins.
  for (const auto& e : kBoardErrors)
    if (e.code == code) return format(code, e.name, e.meaning);
  return format(code, nullptr, nullptr);
}

}  // namespace velmora::host
