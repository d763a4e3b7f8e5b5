// velmorasrc: a port of a simulated board as a live GStreamer source. Its buffers are the
// DMA ring's slots themselves (the blocking acquisition mode); each slot goes back to the
// DMA when downstream lets go of the buffer.
#pragma once

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_VELMORA_SRC (gst_velmora_src_get_type())
G_DECLARE_FINAL_TYPE(GstVelmoraSrc, gst_velmora_src, GST, VELMORA_SRC, GstPushSrc)

#define GST_TYPE_VELMORA_PORT (gst_velmora_port_get_type())
GType gst_velmora_port_get_type(void);

// A picture the image gate ended before the window's last line; the lines it lacks are 0.
#define GST_VELMORA_BUFFER_FLAG_GATED GST_BUFFER_FLAG_LAST

// Name of the custom meta on every buffer: "lines", "overtrigger-lines", "camera-frame",
// "first-line-ns" (virtual time of the acquisition), "gated".
#define GST_VELMORA_FRAME_META "VelmoraFrameMeta"

// Registers velmorasrc with the plugin (the plugin's init, also usable by a program that
// registers the plugin statically).
gboolean gst_velmora_register(GstPlugin* plugin);

G_END_DECLS
