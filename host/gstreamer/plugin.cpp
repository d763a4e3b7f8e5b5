// libgstvelmora.so: the plugin that GStreamer finds through GST_PLUGIN_PATH or its install
// folder lib/gstreamer-1.0.
#include "velmorasrc.h"

#ifndef PACKAGE
#define PACKAGE "velmora"
#endif

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, velmora,
                  "Velmora frame grabber: the ports of a simulated board as live sources",
                  gst_velmora_register, VELMORA_VERSION, "Proprietary", "Velmora",
                  "https://velmora.invalid/")
