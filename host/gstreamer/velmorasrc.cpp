/*
 * Runs one camera port of a simulated board as a live GStreamer push source whose buffers are the
 * DMA ring's own slots, in blocking acquisition mode. start copies the properties, opens the
 * shared board, applies the port setup and fixes the caps. The first create after start or after a
 * flush builds a Ring. Each create then waits for the next picture number, wraps that picture's
 * slot in a buffer whose release hands the slot back to the DMA, and adds timestamps, meta and
 * lost-picture messages. unlock stops the ring so that a waiting create returns, unlock_stop and
 * stop retire it, and stop also drops the board. Wherever both locks are held, State's mutex is
 * taken before the board's.
 */
#include "velmorasrc.h"

#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "port_setup.h"
#include "shared_board.h"
#include "velmora_host/errors.h"
#include "velmora_host/parameters.h"
#include "velmora_os/os.h"
#include "zefo_hw.h"

GST_DEBUG_CATEGORY_STATIC(velmora_src_debug);
#define GST_CAT_DEFAULT velmora_src_debug

namespace {

using velmora::gst::SharedBoard;
namespace host = velmora::host;

// Default slot count of the DMA ring, used when the buffers property is not set.
constexpr guint kDefaultBuffers = 8;
// Default time-out in seconds before create gives up waiting for a picture.
constexpr guint kDefaultTimeout = 10;

// Property ids; GObject rejects id 0, so PROP_0 only holds that place.
enum {
  PROP_0,
  PROP_BOARD,
  PROP_PORT,
  PROP_APPLET,
  PROP_CONFIG,
  PROP_SETTINGS,
  PROP_CAMERA,
  PROP_SIGNALS,
  PROP_PACING,
  PROP_BUFFERS,
  PROP_TIMEOUT,
  PROP_STATS,
};

// <folder of this plugin>/../libVelmora.so: the applet where the build tree and an
// installation put it (lib/ above lib/gstreamer-1.0/).
std::string defaultAppletPath() {
  // The path is looked up from the address of this function, so it names the file that holds the
  // plugin code and not the program that loaded it.
  char self[4096];
  if (velmora::os::moduleFileName(reinterpret_cast<const void*>(&defaultAppletPath), self,
                                  sizeof self) < 0)
    return "libVelmora.so";
  std::string dir(self);
  const auto slash = dir.find_last_of('/');
  // With no slash the folder is ".", giving "./../libVelmora.so"; a plugin at
  // /opt/x/lib/gstreamer-1.0/p.so gives /opt/x/lib/gstreamer-1.0/../libVelmora.so.
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  return dir + "/../libVelmora.so";
}

// Values as the property setters leave them; start copies them into State::active, so a running
// acquisition keeps the values it started with.
struct Properties {
  guint board = 0;
  // Enum value of GstVelmoraPort: 0 for port A, 1 for port B.
  int port = 0;
  std::string applet;  // empty: defaultAppletPath()
  std::string config;
  std::string settings;
  std::string camera;
  std::string signals;
  bool pacing = true;
  guint buffers = kDefaultBuffers;
  guint timeout = kDefaultTimeout;  // seconds; 0: wait as long as it takes
};

// The DMA ring of one acquisition. It lives until the acquisition is stopped and every
// buffer wrapping one of its slots has come back, so no slot is written while downstream
// still reads it, and it keeps the board's applet open as long.
struct Ring {
  std::shared_ptr<SharedBoard> board;
  std::unique_ptr<host::PortAcquisition> acquisition;
  bool stopped = false;  // under the element's lock

  // Can run on whichever thread drops the last reference, including one releasing the last buffer
  // downstream. The acquisition is torn down under the board's mutex, and `board` is destroyed
  // after the body, so the applet is still open while the acquisition ends.
  ~Ring() {
    std::lock_guard lock(board->mutex);
    acquisition.reset();
  }
  // Callers hold State's mutex, which `stopped` requires; the board's mutex is taken inside,
  // keeping the lock order.
  void stop() {
    std::lock_guard lock(board->mutex);
    acquisition->stop();
    stopped = true;
  }
};

// One wrapped picture: its number in the ring and a reference that keeps the Ring, and with it the
// slot memory, alive until the buffer is freed.
struct Slot {
  std::shared_ptr<Ring> ring;
  int64_t picture;
};

// Destroy callback of the wrapped memory. It hands the picture's slot back to the DMA, then
// deleting the Slot drops its Ring reference, which may run ~Ring here.
void releaseSlot(gpointer data) {
  Slot* slot = static_cast<Slot*>(data);
  slot->ring->acquisition->release(slot->picture);
  delete slot;
}

// Per-element state, heap-allocated by init because its C++ members need constructors that a
// GObject instance struct does not run.
struct State {
  std::mutex mutex;  // everything below but the counters; taken before a board's mutex
  Properties props;
  // Between start and stop:
  std::shared_ptr<SharedBoard> board;
  Properties active;  // the properties of this start
  velmora::gst::PortFormat format;
  GstCaps* caps = nullptr;
  std::shared_ptr<Ring> ring;  // made by the first create after start or after a flush
  bool flushing = false;
  int64_t next = 1;            // picture to deliver next from the ring
  GstClockTime ringStart = 0;  // running time at which the ring's virtual clock began
  // Each ring counts lost pictures from zero, so retired rings' counts are summed here.
  int64_t lostBefore = 0;      // lost in the rings before this one
  int64_t overtriggersBefore = 0;
  int64_t lostReported = 0;  // lost of this ring already posted
  // Read by the stats property at any time.
  std::atomic<uint64_t> pictures{0};
  std::atomic<uint64_t> lost{0};
  std::atomic<uint64_t> overtriggers{0};
};

}  // namespace

// Instance struct: the base class first, as GObject requires, then the pointer to the C++ state.
struct _GstVelmoraSrc {
  GstPushSrc parent;
  State* state;
};

G_DEFINE_TYPE(GstVelmoraSrc, gst_velmora_src, GST_TYPE_PUSH_SRC)

GType gst_velmora_port_get_type(void) {
  static GType type = 0;
  // GLib requires the list to end with an all-null entry.
  static const GEnumValue values[] = {
      {0, "Camera port A", "A"},
      {1, "Camera port B", "B"},
      {0, nullptr, nullptr},
  };
  if (g_once_init_enter(&type))
    g_once_init_leave(&type, g_enum_register_static("GstVelmoraPort", values));
  return type;
}

namespace {

// Every format start can produce: 8- or 16-bit grey. get_caps offers this until start fixes the
// real caps.
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { GRAY8, GRAY16_LE }, "
                    "width = " GST_VIDEO_SIZE_RANGE ", height = " GST_VIDEO_SIZE_RANGE
                    ", framerate = " GST_VIDEO_FPS_RANGE));

// Registers the custom meta once. class_init calls it so the meta type exists before any create
// adds it to a buffer.
const GstMetaInfo* frameMetaInfo() {
  static const GstMetaInfo* info = nullptr;
  if (g_once_init_enter(&info)) {
    static const gchar* tags[] = {nullptr};
    g_once_init_leave(
        &info, gst_meta_register_custom(GST_VELMORA_FRAME_META, tags, nullptr, nullptr, nullptr));
  }
  return info;
}

State& stateOf(gpointer object) { return *GST_VELMORA_SRC(object)->state; }

char portLetterOf(const Properties& p) { return host::portLetter(static_cast<unsigned>(p.port)); }

// The element error of a refusal: the text the velmora commands print, and the applet's or
// the board's code in the details ("code").
void postFailure(GstVelmoraSrc* src, GQuark domain, gint code, const host::HostError& e) {
  // GStreamer takes ownership of the duplicated text and the details structure, so neither is
  // freed here.
  GstStructure* details = gst_structure_new("details", "code", G_TYPE_INT, e.code(), nullptr);
  gst_element_message_full_with_details(GST_ELEMENT(src), GST_MESSAGE_ERROR, domain, code,
                                        g_strdup(e.what()), nullptr, __FILE__, GST_FUNCTION,
                                        __LINE__, details);
}

// Stores into `props` under the mutex. A null string becomes empty, and an empty applet later
// means defaultAppletPath().
void gst_velmora_src_set_property(GObject* object, guint id, const GValue* value,
                                  GParamSpec* pspec) {
  State& s = stateOf(object);
  std::lock_guard lock(s.mutex);
  Properties& p = s.props;
  auto text = [&] {
    const gchar* t = g_value_get_string(value);
    return std::string(t ? t : "");
  };
  switch (id) {
    case PROP_BOARD: p.board = g_value_get_uint(value); break;
    case PROP_PORT: p.port = g_value_get_enum(value); break;
    case PROP_APPLET: p.applet = text(); break;
    case PROP_CONFIG: p.config = text(); break;
    case PROP_SETTINGS: p.settings = text(); break;
    case PROP_CAMERA: p.camera = text(); break;
    case PROP_SIGNALS: p.signals = text(); break;
    case PROP_PACING: p.pacing = g_value_get_boolean(value); break;
    case PROP_BUFFERS: p.buffers = g_value_get_uint(value); break;
    case PROP_TIMEOUT: p.timeout = g_value_get_uint(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

// Empty strings read back as NULL, except applet, which reports the path start would resolve to.
void gst_velmora_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  State& s = stateOf(object);
  std::lock_guard lock(s.mutex);
  const Properties& p = s.props;
  auto text = [&](const std::string& t) {
    g_value_set_string(value, t.empty() ? nullptr : t.c_str());
  };
  switch (id) {
    case PROP_BOARD: g_value_set_uint(value, p.board); break;
    case PROP_PORT: g_value_set_enum(value, p.port); break;
    case PROP_APPLET:
      g_value_set_string(value, (p.applet.empty() ? defaultAppletPath() : p.applet).c_str());
      break;
    case PROP_CONFIG: text(p.config); break;
    case PROP_SETTINGS: text(p.settings); break;
    case PROP_CAMERA: text(p.camera); break;
    case PROP_SIGNALS: text(p.signals); break;
    case PROP_PACING: g_value_set_boolean(value, p.pacing); break;
    case PROP_BUFFERS: g_value_set_uint(value, p.buffers); break;
    case PROP_TIMEOUT: g_value_set_uint(value, p.timeout); break;
    case PROP_STATS:
      // A fresh snapshot structure per read; take_boxed hands its ownership to the GValue.
      g_value_take_boxed(
          value, gst_structure_new("velmorasrc-stats", "pictures", G_TYPE_UINT64,
                                   static_cast<guint64>(s.pictures), "lost", G_TYPE_UINT64,
                                   static_cast<guint64>(s.lost), "overtriggers", G_TYPE_UINT64,
                                   static_cast<guint64>(s.overtriggers), nullptr));
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

// A picture time of 40,000,000 ns gives 1e9/4e7 = 25, so framerate 25/1. A time of 0 leaves 0/1.
// Two bytes per pixel picks GRAY16_LE, anything else GRAY8.
GstCaps* capsOf(const velmora::gst::PortFormat& f) {
  gint num = 0, den = 1;
  if (const uint64_t ns = f.pictureNs(); ns > 0)
    gst_util_double_to_fraction(1e9 / static_cast<double>(ns), &num, &den);
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                             f.geometry.bytesPerPixel == 2 ? "GRAY16_LE" : "GRAY8", "width",
                             G_TYPE_INT, f.geometry.width, "height", G_TYPE_INT, f.geometry.height,
                             "framerate", GST_TYPE_FRACTION, num, den, nullptr);
}

gboolean gst_velmora_src_start(GstBaseSrc* base) {
  GstVelmoraSrc* src = GST_VELMORA_SRC(base);
  State& s = *src->state;
  std::lock_guard lock(s.mutex);
  // The copy is what this start and its creates use; later property changes go only to `props`.
  s.active = s.props;
  const Properties& p = s.active;
  try {
    // Throws HostError when the applet cannot be loaded or the board not opened; that is reported
    // as an open failure.
    s.board =
        velmora::gst::openSharedBoard(p.board, p.applet.empty() ? defaultAppletPath() : p.applet);
  } catch (const host::HostError& e) {
    postFailure(src, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, e);
    return FALSE;
  }
  try {
    // Held across setup and the format read, so no other user of the shared board interleaves
    // calls on the same applet.
    std::lock_guard boardLock(s.board->mutex);
    velmora::gst::PortSetup setup;
    setup.port = static_cast<unsigned>(p.port);
    setup.config = p.config;
    setup.settings = p.settings;
    setup.camera = p.camera;
    setup.signals = p.signals;
    setup.pacing = p.pacing;
    velmora::gst::applyPortSetup(*s.board->applet, setup);
    s.format = velmora::gst::portFormat(*s.board->applet, setup.port);
  } catch (const host::HostError& e) {
    // Dropping the board makes a later create return NOT_NEGOTIATED instead of using a
    // half-configured port.
    s.board.reset();
    postFailure(src, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_SETTINGS, e);
    return FALSE;
  }
  // Releases the caps of any earlier start before replacing them.
  gst_caps_replace(&s.caps, nullptr);
  s.caps = capsOf(s.format);
  s.flushing = false;
  s.next = 1;
  s.lostBefore = s.overtriggersBefore = s.lostReported = 0;
  // The stats restart with each start.
  s.pictures = s.lost = s.overtriggers = 0;
  GST_INFO_OBJECT(src, "port %c of board %u: %" GST_PTR_FORMAT, portLetterOf(p), p.board, s.caps);
  return TRUE;
}

// Counts of a ring that is let go go into the totals.
void retireRing(State& s) {
  if (!s.ring) return;
  // The ring is stopped first so that the lost count read next is final.
  if (!s.ring->stopped) s.ring->stop();
  // Pictures lost after the last one delivered count too.
  s.lostBefore += s.ring->acquisition->lostFrames();
  s.lost = static_cast<uint64_t>(s.lostBefore);
  // s.overtriggers already holds the older total plus this ring's last count. For example, 3
  // before plus 5 now gives 8, which becomes the base for the next ring.
  s.overtriggersBefore = s.overtriggers;
  // Only the element's reference goes; buffers still downstream keep the Ring alive until they are
  // freed.
  s.ring.reset();
  s.lostReported = 0;
  // A new ring numbers its pictures from 1 again.
  s.next = 1;
}

gboolean gst_velmora_src_stop(GstBaseSrc* base) {
  State& s = stateOf(base);
  std::lock_guard lock(s.mutex);
  retireRing(s);
  gst_caps_replace(&s.caps, nullptr);
  s.board.reset();
  return TRUE;
}

// Before start, or after stop, the template caps; after start, the single fixed caps of the port.
GstCaps* gst_velmora_src_get_caps(GstBaseSrc* base, GstCaps* filter) {
  State& s = stateOf(base);
  GstCaps* caps;
  {
    std::lock_guard lock(s.mutex);
    caps = s.caps ? gst_caps_ref(s.caps) : gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
  }
  if (filter) {
    // INTERSECT_FIRST keeps the order of preference of the filter.
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

gboolean gst_velmora_src_query(GstBaseSrc* base, GstQuery* query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    State& s = stateOf(base);
    std::lock_guard lock(s.mutex);
    // Without caps there is no format yet, so the latency cannot be answered.
    if (!s.caps) return FALSE;
    // A picture is pushed once its last line is in; until then the ring may hold as many
    // pictures as it has slots.
    const uint64_t picture = s.format.pictureNs();
    const GstClockTime min = picture > 0 ? picture : 0;
    // With 40 ms pictures and 8 buffers: min 40 ms, max 320 ms. Without a picture time: min 0, max
    // unbounded.
    const GstClockTime max = picture > 0 ? picture * s.active.buffers : GST_CLOCK_TIME_NONE;
    gst_query_set_latency(query, TRUE, min, max);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(gst_velmora_src_parent_class)->query(base, query);
}

// Called by the base class on flush or state change while create may be blocked.
gboolean gst_velmora_src_unlock(GstBaseSrc* base) {
  State& s = stateOf(base);
  std::lock_guard lock(s.mutex);
  s.flushing = true;
  // The stop ends the streaming thread's picture wait at once.
  if (s.ring && !s.ring->stopped) s.ring->stop();
  return TRUE;
}

gboolean gst_velmora_src_unlock_stop(GstBaseSrc* base) {
  State& s = stateOf(base);
  std::lock_guard lock(s.mutex);
  s.flushing = false;
  // Pictures of the stopped ring still downstream keep it; the next create starts anew.
  if (s.ring && s.ring->stopped) retireRing(s);
  return TRUE;
}

// Running time of the element: 0 without a clock or before the base time.
GstClockTime runningTimeNow(GstElement* element) {
  GstClock* clock = gst_element_get_clock(element);
  if (!clock) return 0;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(element);
  return now > base ? now - base : 0;
}

GstFlowReturn gst_velmora_src_create(GstPushSrc* push, GstBuffer** out) {
  GstVelmoraSrc* src = GST_VELMORA_SRC(push);
  State& s = *src->state;
  // Copied under the lock so the picture wait below runs without holding the mutex.
  std::shared_ptr<Ring> ring;
  int64_t picture;
  guint timeout;
  unsigned int port;
  {
    std::lock_guard lock(s.mutex);
    // Set by unlock; the base class expects FLUSHING back until unlock_stop.
    if (s.flushing) return GST_FLOW_FLUSHING;
    // No board means start did not succeed.
    if (!s.board) return GST_FLOW_NOT_NEGOTIATED;
    port = static_cast<unsigned>(s.active.port);
    timeout = s.active.timeout;
    if (!s.ring) {
      auto fresh = std::make_shared<Ring>();
      fresh->board = s.board;
      try {
        std::lock_guard boardLock(s.board->mutex);
        // The virtual clock of the acquisition starts with the DMA, just after this.
        s.ringStart = runningTimeNow(GST_ELEMENT(src));
        // The largest picture count the applet takes: the source runs until it is stopped.
        fresh->acquisition = std::make_unique<host::PortAcquisition>(
            *s.board->applet, port, s.format.geometry, INT_MAX, std::max(s.active.buffers, 2u),
            host::AcquisitionMode::Blocking);
      } catch (const host::HostError& e) {
        postFailure(src, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, e);
        // s.ring stays empty, so the next create tries to build a ring again.
        return GST_FLOW_ERROR;
      }
      s.ring = fresh;
      s.next = 1;
    }
    // This local reference keeps the ring alive through the wait even if unlock_stop retires it
    // meanwhile.
    ring = s.ring;
    picture = s.next;
  }

  host::PortAcquisition& acq = *ring->acquisition;
  // Waits of a second at most, so that the time-out counts in whole seconds while a stop
  // (unlock) ends any wait at once.
  guint waited = 0;
  for (;;) {
    // Returns the last picture number reached, or a negative code; ZEFO_ERR_TIMEOUT after one
    // second without the picture.
    const int r = acq.wait(static_cast<int>(picture), 1);
    if (r >= picture) break;
    {
      std::lock_guard lock(s.mutex);
      // Checked after every failed wait: a wait ended by a stop becomes FLUSHING rather than an
      // error.
      if (s.flushing || ring->stopped) return GST_FLOW_FLUSHING;
    }
    if (r == ZEFO_ERR_TIMEOUT) {
      // With timeout 10, each one-second time-out adds 1 to waited, and the tenth fails after
      // about 10 s. Timeout 0 waits forever.
      if (timeout == 0 || ++waited < timeout) continue;
      postFailure(
          src, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
          host::HostError("no picture " + std::to_string(picture) + " on port " +
                              host::portLetter(port) + " within " + std::to_string(timeout) + " s",
                          ZEFO_ERR_TIMEOUT));
      return GST_FLOW_ERROR;
    }
    postFailure(
        src, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
        host::HostError("waiting for picture " + std::to_string(picture) + " on port " +
                            host::portLetter(port) + " failed: " + host::describeAnyError(r),
                        r));
    return GST_FLOW_ERROR;
  }

  size_t length = 0;
  // Points into the ring slot itself; length is the byte count the DMA delivered, which is less
  // than a full picture when gated.
  const uint8_t* data = acq.frame(picture, length);
  ZefoSimFrameMeta meta{};
  const bool hasMeta = data && acq.frameMeta(picture, meta);
  const int64_t lost = acq.lostFrames();
  // Counted by the board for this port; a negative result leaves the overtrigger total as it is.
  const int64_t overtriggers = ZefoSimOvertriggerCount(ring->board->applet->boardHandle(), port);

  // Held to the end of create, so the counters and messages follow the order of the pictures.
  std::lock_guard lock(s.mutex);
  // Advanced even on failure, so the next create asks for the following picture.
  s.next = picture + 1;
  if (!data) {
    // Not in blocking mode's rules; nothing to wrap.
    GST_ELEMENT_ERROR(src, RESOURCE, READ,
                      ("picture %" G_GINT64_FORMAT " is not in the ring", picture), (nullptr));
    return GST_FLOW_ERROR;
  }
  const size_t bytes = s.format.geometry.bytes();
  // The const is dropped only to clear the gated tail below.
  uint8_t* slot = const_cast<uint8_t*>(data);
  // The slot is the host's memory and held for us: the lines a gate left out are cleared
  // in place rather than showing an older picture.
  const bool gated = length < bytes;
  // For 1024x768 GRAY8 (786,432 bytes) with 393,216 delivered, the second half is set to zero.
  if (gated) std::memset(slot + length, 0, bytes - length);

  // Wraps the slot without copying, marked read-only. The Slot carries the ring reference, and
  // releaseSlot runs when the memory is freed.
  GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, slot, bytes, 0, bytes,
                                                  new Slot{ring, picture}, releaseSlot);
  if (gated) GST_BUFFER_FLAG_SET(buffer, GST_VELMORA_BUFFER_FLAG_GATED);
  if (hasMeta) {
    GST_BUFFER_PTS(buffer) =
        s.ringStart + static_cast<GstClockTime>(std::max<int64_t>(meta.firstLineTimeNs, 0));
    // For a line time of 20,000 ns and 768 lines, the duration is 15,360,000 ns.
    if (s.format.lineNs > 0) GST_BUFFER_DURATION(buffer) = s.format.lineNs * meta.lines;
    // Offsets follow the camera's frame count, not the ring's picture numbers.
    GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(meta.cameraFrame);
    GST_BUFFER_OFFSET_END(buffer) = static_cast<guint64>(meta.cameraFrame + 1);
    GstCustomMeta* custom = gst_buffer_add_custom_meta(buffer, GST_VELMORA_FRAME_META);
    gst_structure_set(gst_custom_meta_get_structure(custom), "lines", G_TYPE_UINT, meta.lines,
                      "overtrigger-lines", G_TYPE_UINT, meta.overtriggerLines, "camera-frame",
                      G_TYPE_INT64, meta.cameraFrame, "first-line-ns", G_TYPE_INT64,
                      meta.firstLineTimeNs, "gated", G_TYPE_BOOLEAN, gated, nullptr);
  }

  ++s.pictures;
  // The board's count is this ring's own; the earlier rings' total is added to it.
  if (overtriggers >= 0)
    s.overtriggers = static_cast<uint64_t>(s.overtriggersBefore + overtriggers);
  // lostFrames is cumulative for this ring, so only growth is posted. Reported 2 and now 5 posts
  // 3, with total lostBefore + 5.
  if (lost > s.lostReported) {
    const int64_t fresh = lost - s.lostReported;
    s.lostReported = lost;
    s.lost = static_cast<uint64_t>(s.lostBefore + lost);
    // A live QoS message at the delivered picture's time; its stats give pictures processed and
    // lost so far.
    GstMessage* qos =
        gst_message_new_qos(GST_OBJECT(src), TRUE, GST_BUFFER_PTS(buffer), GST_CLOCK_TIME_NONE,
                            GST_BUFFER_PTS(buffer), GST_BUFFER_DURATION(buffer));
    gst_message_set_qos_stats(qos, GST_FORMAT_BUFFERS, s.pictures, s.lost);
    gst_element_post_message(GST_ELEMENT(src), qos);
    // The lost message carries the port as a one-letter string.
    const char letter[2] = {host::portLetter(port), '\0'};
    gst_element_post_message(
        GST_ELEMENT(src),
        gst_message_new_element(
            GST_OBJECT(src),
            gst_structure_new("velmorasrc-lost", "port", G_TYPE_STRING, letter, "lost",
                              G_TYPE_UINT64, static_cast<guint64>(fresh), "total", G_TYPE_UINT64,
                              static_cast<guint64>(s.lost), nullptr)));
  }
  *out = buffer;
  return GST_FLOW_OK;
}

// Drops the caps ref, then deleting the state releases the ring and board references before
// chaining up to the parent's finalize.
void gst_velmora_src_finalize(GObject* object) {
  GstVelmoraSrc* src = GST_VELMORA_SRC(object);
  gst_caps_replace(&src->state->caps, nullptr);
  delete src->state;
  src->state = nullptr;
  G_OBJECT_CLASS(gst_velmora_src_parent_class)->finalize(object);
}

}  // namespace

static void gst_velmora_src_class_init(GstVelmoraSrcClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  GstPushSrcClass* push = GST_PUSH_SRC_CLASS(klass);

  object->set_property = gst_velmora_src_set_property;
  object->get_property = gst_velmora_src_get_property;
  object->finalize = gst_velmora_src_finalize;

  // GST_PARAM_MUTABLE_READY marks the values as changeable only in READY state or below.
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                              GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      object, PROP_BOARD,
      g_param_spec_uint("board", "Board", "Index of the simulated board", 0, 3, 0, flags));
  g_object_class_install_property(
      object, PROP_PORT,
      g_param_spec_enum("port", "Port", "Camera port of the board: A or B", GST_TYPE_VELMORA_PORT,
                        0, flags));
  g_object_class_install_property(
      object, PROP_APPLET,
      g_param_spec_string("applet", "Applet",
                          "Path of the applet library (default: libVelmora.so in the folder "
                          "above this plugin's)",
                          nullptr, flags));
  g_object_class_install_property(
      object, PROP_CONFIG,
      g_param_spec_string("config", "Configuration",
                          "Camera configuration file (.mcf) loaded before the settings", nullptr,
                          flags));
  g_object_class_install_property(
      object, PROP_SETTINGS,
      g_param_spec_string("settings", "Settings",
                          "NAME=VALUE,NAME=VALUE applied to the port in order after the "
                          "configuration, values as velmora set takes them",
                          nullptr, flags));
  g_object_class_install_property(
      object, PROP_CAMERA,
      g_param_spec_string("camera", "Camera",
                          "Simulated camera as velmora grab --camera takes it "
                          "([A:|B:|both:]key=value,...; without a port for this element's port; "
                          "several joined by ;)",
                          nullptr, flags));
  g_object_class_install_property(
      object, PROP_SIGNALS,
      g_param_spec_string("signals", "Signals",
                          "Trigger-board inputs as velmora grab --signals takes them "
                          "(inN=0|1|pulses/PERIOD_US/HIGH_US[/COUNT][/START_US],encoder=...)",
                          nullptr, flags));
  g_object_class_install_property(
      object, PROP_PACING,
      g_param_spec_boolean("pacing", "Pacing",
                           "The board's virtual time keeps in step with wall time (off: as fast "
                           "as the board can)",
                           TRUE, flags));
  g_object_class_install_property(
      object, PROP_BUFFERS,
      g_param_spec_uint("buffers", "Buffers",
                        "Slots of the DMA ring, filled in turn; a picture whose slot downstream "
                        "still holds is lost",
                        2, 65536, kDefaultBuffers, flags));
  g_object_class_install_property(
      object, PROP_TIMEOUT,
      g_param_spec_uint("timeout", "Time-out",
                        "Seconds without a picture before the element fails (0: no limit)", 0,
                        G_MAXINT, kDefaultTimeout, flags));
  // Read-only: a structure of the three counters, built per read.
  g_object_class_install_property(
      object, PROP_STATS,
      g_param_spec_boxed("stats", "Statistics",
                         "Counts since the start: pictures delivered, pictures lost for want of "
                         "a free slot, camera lines lost to overtrigger",
                         GST_TYPE_STRUCTURE,
                         static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  gst_element_class_set_static_metadata(
      element, "Velmora frame grabber source", "Source/Video/Hardware",
      "Pictures of a camera port of a Velmora board, straight from its DMA ring", "Velmora");
  gst_element_class_add_static_pad_template(element, &srcTemplate);

  base->start = gst_velmora_src_start;
  base->stop = gst_velmora_src_stop;
  base->get_caps = gst_velmora_src_get_caps;
  base->query = gst_velmora_src_query;
  base->unlock = gst_velmora_src_unlock;
  base->unlock_stop = gst_velmora_src_unlock_stop;
  push->create = gst_velmora_src_create;

  // Exposes the port enum type to plugin documentation.
  gst_type_mark_as_plugin_api(GST_TYPE_VELMORA_PORT, static_cast<GstPluginAPIFlags>(0));
  // Registers the frame meta before any element instance can stream.
  frameMetaInfo();
}

static void gst_velmora_src_init(GstVelmoraSrc* src) {
  src->state = new State;
  // A live source in time format: it produces only while playing, and its buffers carry times.
  gst_base_src_set_live(GST_BASE_SRC(src), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(src), GST_FORMAT_TIME);
}

// Sets up the debug category before registering, so the element's logging has its category from
// the first instance.
gboolean gst_velmora_register(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(velmora_src_debug, "velmorasrc", 0, "Velmora frame grabber source");
  return gst_element_register(plugin, "velmorasrc", GST_RANK_NONE, GST_TYPE_VELMORA_SRC);
}
