/*
 * Masters enter the grabber live set when built and leave it when destroyed, so isLive checks
 * addresses.
 */
#include "acquisition/fg_master.h"

#include "parameters/live_set.h"

Fg_Master::Fg_Master() { velmora::liveSet(velmora::LiveKind::Grabber).add(this); }

Fg_Master::~Fg_Master() { velmora::liveSet(velmora::LiveKind::Grabber).remove(this); }

bool Fg_Master::isLive(const void* handle) {
  return velmora::liveSet(velmora::LiveKind::Grabber).contains(handle);
}
