// PSDirectReg: every register of the loaded design as a parameter of its own (ids 50001...).
#pragma once

#include "parameters/rs_master.h"

class PSDirectReg : public RSMaster {
 public:
  explicit PSDirectReg(Fg_StdMaster* master);

  int getParameter(int paramId, void* value, unsigned int port) override;
  int setParameter(int paramId, const void* value, unsigned int port) override;
  int describe(unsigned int port, bool applyDefaults) override;
  int describeCategories(unsigned int port) override;
  const char* documentationPath(int) override { return nullptr; }

 private:
  // The first id that has a record; describing it places the whole family.
  int firstId = 0;
};
