/*
 * Builds a port's TriggerProgram from its registers, looking each one up through `value` by prefix
 * plus name and masking it to the bits the trigger logic reads.
 */
#include "trigger_program.h"

namespace zefo_sim::timing {

TriggerProgram TriggerProgram::read(const std::function<uint64_t(const std::string&)>& value,
                                    const std::string& prefix) {
  // Names are prefix plus suffix, so port prefix "AA" reads "AAGateMode".
  auto reg = [&](const char* suffix) { return value(prefix + suffix); };
  // Only the low 32 bits of the 64-bit register value are kept.
  auto u32 = [&](const char* suffix) { return static_cast<uint32_t>(reg(suffix) & 0xFFFFFFFFu); };
  TriggerProgram p;
  p.exsyncOn = reg("TrgLine_ExSyncOn") & 1;
  p.exsyncMode = reg("TrgLine_ExSyncMode") & 3;
  p.exsyncHigh = u32("TrgLine_ExSyncHigh");
  p.exsyncLow = u32("TrgLine_ExSyncLow");
  p.exsyncDelay = u32("TrgLine_ExSyncDelay");
  p.exsyncHighActive = reg("Trg_ExSyncHighActive") & 1;
  // The mask keeps each input select within 0..7, one of SignalSet's eight inputs.
  p.traceA = static_cast<int>(reg("Trg_TraceAInSelect") & 7);
  p.traceB = static_cast<int>(reg("Trg_TraceBInSelect") & 7);
  p.traceLowActive = reg("Trg_TraceInLowActive") & 1;
  p.downscale = u32("TrgLine_LineTrgDownscale");
  p.downscaleInit = u32("TrgLine_LineTrgDownscaleInit");
  p.encoderOn = reg("Trg_EncoderEnable") & 1;
  p.encoderLeadingB = reg("Trg_EncoderDir") & 1;
  p.gateMode = reg("GateMode") & 3;
  p.imgTrgEnable = reg("TrgLine_ImgTrgEnable") & 1;
  p.imgSoftware = reg("Trg_ImgSwEnable") & 1;
  p.imgIn = static_cast<int>(reg("Trg_ImgInSelect") & 7);
  p.imgInLowActive = reg("Trg_ImgInLowActive") & 1;
  p.imgDelay = u32("TrgLine_ImgTrgDelay");
  p.flashOn = reg("TrgLine_FlashEnable") & 1;
  p.flashDelay = u32("TrgLine_FlashDelay");
  p.flashHighActive = reg("Trg_FlashHighActive") & 1;
  // The whole register is kept; only its low four bits (CC1) are read later.
  p.ccConfig = u32("Trg_CCConfig");
  return p;
}

}  // namespace zefo_sim::timing
