/*
 * Fills a freshly built master with the applet's fixed settings and feature sections, then brings
 * both ports to their default state. Sections are added in a fixed order through one helper. The
 * direct register section is added only when the environment enables it. Once all sections exist,
 * the registry describes them and each port's output format is read back to set its granularity.
 * Every parameter is then written to both ports before the control resets them.
 */
#include "applet/assembly.h"

#include <memory>
#include <new>

#include "acquisition/control.h"
#include "acquisition/std_master.h"
#include "feature_blocks/camport.h"
#include "feature_blocks/cc_signal.h"
#include "feature_blocks/generator.h"
#include "feature_blocks/image_selector.h"
#include "feature_blocks/knee_lut.h"
#include "feature_blocks/line_shading.h"
#include "feature_blocks/line_trigger.h"
#include "feature_blocks/sensor_readout.h"
#include "feature_blocks/window.h"
#include "parameters/direct_reg.h"
#include "parameters/parameter_registry.h"
#include "velmora_params.h"

namespace velmora {

namespace {
// Once addSection returns, ownership passes to the registry. If addSection throws, the unique_ptr
// deletes the section.
template <class Section, class... Args>
void addSection(Fg_StdMaster* master, int kind, Args&&... args) {
  // A section that cannot be allocated is added as a null entry, which the walks skip.
  std::unique_ptr<Section> section(new (std::nothrow) Section(master, std::forward<Args>(args)...));
  master->getRegistry()->addSection(section.get(), kind);
  section.release();
}
}  // namespace

int assembleApplet(Fg_StdMaster* master) {
  master->setLineAlignment(32);
  master->setAppletName("Velmora");
  master->setAppletVersionText("1.2");
  for (unsigned port = 0; port < 2; ++port) master->setColourFlag(port, 0);
  // Interface code 27 on both ports gives 4 pixels and 1 line per clock once the format is set
  // below.
  for (unsigned port = 0; port < 2; ++port) master->setInterfaceCode(27, port);
  for (unsigned port = 0; port < 2; ++port) master->setAreaCamera(port, 0);

  addSection<PSGenerator>(master, SECTION_ORDINARY);
  addSection<PSWindow>(master, SECTION_ORDINARY, 0x7FFFFFFF, 1024u, 1024u, -1);
  addSection<PSCamPort>(master, SECTION_ORDINARY, false, false, false, false, false);
  addSection<PSSensorReadout12>(master, SECTION_ORDINARY, 2u);
  addSection<PSLineShading12>(master, SECTION_SHADING, 1024, 16);
  addSection<PSLineTriggerShaft>(master, SECTION_ORDINARY);
  addSection<PSCCSignal>(master, SECTION_ORDINARY);
  addSection<PSKneeLut>(master, SECTION_ORDINARY);
  addSection<PSImageSelector>(master, SECTION_ORDINARY);

  if (directRegisterAccessEnabled()) addSection<PSDirectReg>(master, SECTION_ORDINARY);

  ParameterRegistry* registry = master->getRegistry();
  // Describing comes first so that FG_FORMAT holds its default when it is read below.
  registry->describeAll(true, -1);
  for (unsigned port = 0; port < 2; ++port) {
    int32_t format = 0;
    registry->getParameter(FG_FORMAT, &format, port, 1);
    master->setFormat(port, format);
  }
  // Both ports get all their parameters, port 0 first.
  registry->writeAll(0);
  registry->writeAll(1);
  master->getControl()->setSdramEnable(0, 1);
  master->getControl()->pulseReset(0);
  master->getControl()->pulseReset(1);
  return 0;
}

}  // namespace velmora
