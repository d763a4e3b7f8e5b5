// RSImageSelector / PSImageSelector: keeps one image out of each sequence of n images.
#pragma once

#include <cstdint>

#include "parameters/rs_master.h"
#include "parameters/table_section.h"

// Both halves of the image selector are declared here. The register side holds, for each of the
// two ports, a select period (default 1) and a selection (default 0), each with its register
// handle. The parameter side builds on it through TableSection and adds cache lookup and limits
// taken from the register widths.
class RSImageSelector : public RSMaster {
 public:
  explicit RSImageSelector(Fg_StdMaster* master);

  void resetDefaults() override;
  int writeParameter(unsigned int port, int paramId) override;
  int writeAllParameters(unsigned int port) override;

 protected:
  uint32_t periodReg[2] = {};
  uint32_t selectReg[2] = {};
  uint32_t selectPeriod[2] = {1, 1};
  uint32_t select[2] = {};
};

class PSImageSelector : public TableSection<RSImageSelector> {
 public:
  explicit PSImageSelector(Fg_StdMaster* master);

  int describeLimits(unsigned int port, bool applyDefaults) override;

 protected:
  void* cacheOf(int paramId, unsigned int port) override;
};
