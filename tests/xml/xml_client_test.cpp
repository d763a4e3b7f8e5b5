// An independent GenApi client drives the applet through its own description: Aravis parses
// the document of a port, and every register access it makes goes to the applet's parameter
// exports. Since Aravis forgives a lot, the document is also checked for dangling references,
// for well-formedness (xmllint) and against the GenApi 1.0 schema.
#include <arv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "applet_fixture.h"
#include "velmora_param_info.h"

namespace {

// Length that marks a string access: readMemory and writeMemory treat a request of exactly this
// many bytes as a string value, and the generator tests expect string nodes to declare the same
// Length of 4096.
constexpr uint32_t kStringLength = 4096;

// What the device routes to: the applet's exports on one port, and the last result it gave.
struct DeviceContext {
  // Export table that every register access goes through; the fixture points it at the applet
  // under test.
  const velmora::host::ExportTable* x = nullptr;
  Fg_Struct* fg = nullptr;
  unsigned port = 0;
  // Parser built from the port's document in SetUp; get_genicam hands it back to Aravis, so it is
  // null until parsing is done.
  ArvGc* gc = nullptr;
  // Result code of the most recent read or write the applet answered. Tests compare it with the
  // code a direct call gives, so they can tell the applet's refusal from the client's.
  int lastCode = 0;
};

}  // namespace

extern "C" {
// Plain C layout with the ArvDevice first, so a pointer to this struct can also be used as an
// ArvDevice. The context is borrowed from the test fixture, which keeps it alive for as long as
// the device exists.
typedef struct _VelmoraAppletDevice {
  ArvDevice parent;
  DeviceContext* context;
} VelmoraAppletDevice;
typedef struct _VelmoraAppletDeviceClass {
  ArvDeviceClass parent_class;
} VelmoraAppletDeviceClass;
}

// Generates velmora_applet_device_get_type and ties it to the _init and _class_init functions
// defined below; the parent type is ArvDevice.
G_DEFINE_TYPE(VelmoraAppletDevice, velmora_applet_device, ARV_TYPE_DEVICE)

namespace {

DeviceContext* contextOf(ArvDevice* device) {
  // The cast works only because parent is the first member of VelmoraAppletDevice.
  return reinterpret_cast<VelmoraAppletDevice*>(device)->context;
}

// A code of zero or above counts as success. A negative code is stored and turned into a GError,
// and the same value is left in lastCode either way.
gboolean report(DeviceContext* c, int code, guint64 address, GError** error) {
  c->lastCode = code;
  if (code >= 0) return TRUE;
  // Only a GError tells Aravis that an access failed.
  g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR,
              "applet refused address 0x%llx with %d", static_cast<unsigned long long>(address),
              code);
  return FALSE;
}

// The address is the parameter id with the query bits; the length tells the value's type.
gboolean readMemory(ArvDevice* device, guint64 address, guint32 size, void* buffer,
                    GError** error) {
  DeviceContext* c = contextOf(device);
  // Only the low 32 bits of the address are kept and passed on as an int id, query bits included.
  const int id = static_cast<int>(static_cast<uint32_t>(address));
  // A length other than 4, 8 or kStringLength keeps this code, so report fails without the applet
  // being asked.
  int code = ERR_INVALID_PARAMETER;
  if (size == 4) {
    int32_t v = 0;
    code = c->x->Fg_getParameterWithType(c->fg, id, &v, c->port, FG_PARAM_TYPE_INT32_T);
    // The value is copied out even on a refusal; Aravis then gets the zero that v started with.
    std::memcpy(buffer, &v, 4);
  } else if (size == 8) {
    double v = 0;
    code = c->x->Fg_getParameterWithType(c->fg, id, &v, c->port, FG_PARAM_TYPE_DOUBLE);
    std::memcpy(buffer, &v, 8);
  } else if (size == kStringLength) {
    // One byte more than the length is zeroed, giving the applet room for a terminator; only the
    // first size bytes reach Aravis.
    std::vector<char> text(kStringLength + 1, 0);
    code = c->x->Fg_getParameterWithType(c->fg, id, text.data(), c->port, FG_PARAM_TYPE_CHAR_PTR);
    std::memcpy(buffer, text.data(), size);
  }
  return report(c, code, address, error);
}

gboolean writeMemory(ArvDevice* device, guint64 address, guint32 size, void* buffer,
                     GError** error) {
  DeviceContext* c = contextOf(device);
  const int id = static_cast<int>(static_cast<uint32_t>(address));
  int code = ERR_INVALID_PARAMETER;
  if (size == 4) {
    int32_t v = 0;
    std::memcpy(&v, buffer, 4);
    code = c->x->Fg_setParameterWithType(c->fg, id, &v, c->port, FG_PARAM_TYPE_INT32_T);
  } else if (size == 8) {
    double v = 0;
    std::memcpy(&v, buffer, 8);
    code = c->x->Fg_setParameterWithType(c->fg, id, &v, c->port, FG_PARAM_TYPE_DOUBLE);
  } else if (size == kStringLength) {
    // Aravis passes a fixed 4096-byte buffer. Cutting it at the first NUL sends the applet only
    // the text; if there is no NUL, c_str's own terminator stops strlen at size.
    std::string text(static_cast<const char*>(buffer), size);
    text.resize(std::strlen(text.c_str()));
    code = c->x->Fg_setParameterWithType(c->fg, id, text.c_str(), c->port,
                                         FG_PARAM_TYPE_CHAR_PTR);
  }
  return report(c, code, address, error);
}

gboolean readRegister(ArvDevice* device, guint64 address, guint32* value, GError** error) {
  // Register reads are 4-byte memory reads, so they always reach the applet as 32-bit integers.
  return readMemory(device, address, 4, value, error);
}

gboolean writeRegister(ArvDevice* device, guint64 address, guint32 value, GError** error) {
  return writeMemory(device, address, 4, &value, error);
}

// Aravis asks the device for its parser through this hook; it returns the one built in SetUp.
ArvGc* genicamOf(ArvDevice* device) { return contextOf(device)->gc; }

}  // namespace

// The fixture sets the context right after g_object_new, before any access can happen.
static void velmora_applet_device_init(VelmoraAppletDevice* self) { self->context = nullptr; }

static void velmora_applet_device_class_init(VelmoraAppletDeviceClass* klass) {
  // Installs the five hooks, so every read, write and parser lookup Aravis makes on this device
  // goes to the functions above.
  ArvDeviceClass* device = ARV_DEVICE_CLASS(klass);
  device->read_memory = readMemory;
  device->write_memory = writeMemory;
  device->read_register = readRegister;
  device->write_register = writeRegister;
  device->get_genicam = genicamOf;
}

namespace {

// Every warning or critical that GLib or Aravis logs while the client works.
std::vector<std::string>& glibComplaints() {
  // A function-local static, so the log writer and the tests share one list that lives until the
  // process ends.
  static std::vector<std::string> complaints;
  return complaints;
}

GLogWriterOutput recordComplaint(GLogLevelFlags level, const GLogField* fields, gsize count,
                                 gpointer) {
  // Errors, criticals and warnings are recorded. Every level returns HANDLED, so debug and info
  // messages are dropped instead of printed.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    std::string text;
    for (gsize i = 0; i < count; ++i)
      if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
        text = static_cast<const char*>(fields[i].value);
    glibComplaints().push_back(text.empty() ? "(no message)" : text);
  }
  return G_LOG_WRITER_HANDLED;
}

void watchGlib() {
  // The static is initialised once per process, so the writer is installed only once however many
  // tests call this.
  static const bool installed = [] {
    g_log_set_writer_func(recordComplaint, nullptr, nullptr);
    return true;
  }();
  (void)installed;
  // Clearing the list on each call makes a test see only the complaints logged after it started
  // watching.
  glibComplaints().clear();
}

std::string run(const std::string& command, int* status) {
  std::string out;
  // stderr is merged into the captured output, so tool messages and their diagnostics are read
  // together.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    *status = -1;
    return out;
  }
  char chunk[4096];
  // Reads until fread returns 0 at end of output.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  const int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A trailing newline does not add an empty last line: "a\n" gives {"a"}, "a\n\nb" gives {"a",
  // "", "b"}, and empty text gives no lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string cleaned(const char* text) {
  std::string out;
  // A null pointer is read as an empty string.
  for (const char* p = text ? text : ""; *p; ++p) {
    const char c = *p;
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Letters are always kept, while digits and underscores count only after the first kept
    // letter. So "3D-Space setup!" becomes "DSpacesetup" and "-- 42 --" becomes empty, the same
    // results the cleanIdentifier cases in the generator tests expect.
    if (letter || (!out.empty() && ((c >= '0' && c <= '9') || c == '_'))) out += c;
  }
  return out;
}

// A described parameter as the registry's description tree of the port shows it.
struct Expected {
  int id;
  // A PARAMINFO_* kind; it picks which GenApi node type and which checks the tests use.
  int kind;
  // Bit 1 means readable and bit 2 writable in these tests, and a feature is expected to be locked
  // when the value is below 2.
  int access;
  // Set only for integers and 0 otherwise; the read test compares it with the client's Inc only
  // when it is not negative.
  int32_t inc;
  std::string category;  // the GenApi category it must be listed in
  std::map<int32_t, std::string> entries;  // enumerations: by value, the later name winning
};

// Walks one category recursively. Each described leaf is keyed by its fgName, so a repeated name
// keeps the last record seen.
void collect(const ParameterInfoRecord* category, std::map<std::string, Expected>& out) {
  for (int i = 0; i < category->u.category.childCount; ++i) {
    const ParameterInfoRecord* child = category->u.category.children[i];
    if (!child) continue;
    if (child->kind == PARAMINFO_CATEGORY) {
      collect(child, out);
      continue;
    }
    const std::string name = child->fgName ? child->fgName : "";
    // Direct register parameters sit in the tree but are never part of the document.
    if (child->attrB == 0 || name.rfind("DRA_", 0) == 0) continue;
    // The expected category is the cleaned name of the leaf's direct parent, not of any higher
    // category.
    Expected e{child->id, child->kind, child->access, 0, cleaned(category->name), {}};
    // A parent whose name cleans to nothing places its features directly under AppletParameters;
    // the generator tests show the same for "-- 42 --".
    if (e.category.empty()) e.category = "AppletParameters";
    if (child->kind == PARAMINFO_INTEGER) e.inc = child->u.integer.inc;
    if (child->kind == PARAMINFO_ENUMERATION)
      for (int k = 0; k < child->u.enumeration.count; ++k)
        e.entries[child->u.enumeration.values[k]] = child->u.enumeration.names[k];
    out[name] = e;
  }
}

// Runs once per port; the parameter is the port number, 0 or 1.
class XmlClientTest : public AppletTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  void SetUp() override {
    AppletTest::SetUp();
    port = GetParam();
    context.x = &x();
    context.fg = fg;
    context.port = port;
    // The device is created before the parser, because arv_gc_new needs it to route every access
    // the parser makes.
    device = static_cast<VelmoraAppletDevice*>(
        g_object_new(velmora_applet_device_get_type(), nullptr));
    device->context = &context;
    unsigned size = 0;
    // The first call, with no buffer, only reports the size needed, terminator included; the
    // second call fills a buffer of that size.
    ASSERT_EQ(x().Fg_getParameterInfoXML(fg, static_cast<int>(port), nullptr, &size), 0);
    std::vector<char> text(size);
    ASSERT_EQ(x().Fg_getParameterInfoXML(fg, static_cast<int>(port), text.data(), &size), 0);
    doc.assign(text.data());
    // The log writer must be watching before parsing, or complaints from arv_gc_new would be
    // missed.
    watchGlib();
    context.gc = arv_gc_new(ARV_DEVICE(device), doc.data(), doc.size());
    ASSERT_NE(context.gc, nullptr);
    // Parsing must log nothing at warning level or above, since Aravis may accept a faulty
    // document and only complain.
    ASSERT_EQ(glibComplaints(), std::vector<std::string>{}) << "the client complained";

    const auto* root = reinterpret_cast<const ParameterInfoRecord*>(
        x().Fg_getParameterInfo(fg, static_cast<int>(port)));
    // Each top-level record is linked to the next through older, and each of them is walked.
    for (; root; root = root->older) collect(root, expected);
  }

  void TearDown() override {
    // The parser is released first, then the device it was built on.
    if (context.gc) g_object_unref(context.gc);
    if (device) g_object_unref(device);
    AppletTest::TearDown();
  }

  ArvGcNode* node(const std::string& name) { return arv_gc_get_node(context.gc, name.c_str()); }

  // The applet's own answer, read through its export; the result code goes to *code.
  int32_t appletInt(int id, int* code = nullptr) {
    int32_t v = 0;
    // Goes straight to the export and bypasses the client, which gives the answer the client's
    // result must match.
    const int r = x().Fg_getParameterWithType(fg, id, &v, port, FG_PARAM_TYPE_INT32_T);
    if (code) *code = r;
    return v;
  }
  double appletDouble(int id, int* code = nullptr) {
    double v = 0;
    const int r = x().Fg_getParameterWithType(fg, id, &v, port, FG_PARAM_TYPE_DOUBLE);
    if (code) *code = r;
    return v;
  }
  std::string appletString(int id, int* code = nullptr) {
    // The extra byte leaves room for a terminator; the returned string stops at the first NUL.
    std::vector<char> text(kStringLength + 1, 0);
    const int r =
        x().Fg_getParameterWithType(fg, id, text.data(), port, FG_PARAM_TYPE_CHAR_PTR);
    if (code) *code = r;
    return text.data();
  }
  int setDoubleOnPort(int id, double v) {
    return x().Fg_setParameterWithType(fg, id, &v, port, FG_PARAM_TYPE_DOUBLE);
  }
  int setStringOnPort(int id, const std::string& v) {
    return x().Fg_setParameterWithType(fg, id, v.c_str(), port, FG_PARAM_TYPE_CHAR_PTR);
  }

  // A client read of a value the applet refuses must fail with the applet's code.
  void expectReadRefused(GError*& error, int code) {
    // On a refused read, the client must report an error and the applet must have returned exactly
    // the code the direct read gave.
    EXPECT_NE(error, nullptr) << "the client read what the applet refuses";
    EXPECT_EQ(context.lastCode, code);
    g_clear_error(&error);
  }

  // The features listed under each category, walking from "Root".
  void walk(const std::string& category, std::map<std::string, std::string>& placed,
            std::set<std::string>& seen) {
    // A category already visited returns at once, so cycles and repeated listings do not recurse
    // again.
    if (!seen.insert(category).second) return;
    ArvGcNode* n = node(category);
    ASSERT_TRUE(n && ARV_IS_GC_CATEGORY(n)) << category;
    std::vector<std::string> features;
    for (const GSList* f = arv_gc_category_get_features(ARV_GC_CATEGORY(n)); f; f = f->next)
      features.emplace_back(static_cast<const char*>(f->data));
    for (const std::string& f : features) {
      ArvGcNode* child = node(f);
      ASSERT_NE(child, nullptr) << category << " lists " << f;
      // Nested categories are walked; a leaf records the category that lists it, and a second
      // listing anywhere fails.
      if (ARV_IS_GC_CATEGORY(child)) walk(f, placed, seen);
      else EXPECT_TRUE(placed.emplace(f, category).second) << f << " listed twice";
    }
  }

  // Writes through the client; a refusal must be the applet's own answer to that value.
  template <class Write, class Direct, class ReadBack>
  bool tryWrite(const std::string& name, Write&& write, Direct&& direct, ReadBack&& matches) {
    GError* error = nullptr;
    // Reset first, so a write that Aravis rejects without calling writeMemory leaves 0 and fails
    // the check below.
    context.lastCode = 0;
    write(&error);
    if (!error) {
      EXPECT_TRUE(matches()) << name << ": the applet does not hold what the client wrote";
      return true;
    }
    const int code = context.lastCode;
    g_clear_error(&error);
    EXPECT_LT(code, 0) << name;
    // The same value, sent straight to the applet, must be refused with the same negative code the
    // client saw.
    EXPECT_EQ(direct(), code) << name << ": the client's refusal is not the applet's";
    return false;
  }

  unsigned port = 0;
  DeviceContext context;
  VelmoraAppletDevice* device = nullptr;
  std::string doc;
  std::map<std::string, Expected> expected;
};

TEST_P(XmlClientTest, EveryReferenceNamesANode) {
  // Text of every p-element (pValue, pMin, pMax, pIsLocked, pPort, pFeature, pVariable, ...).
  const std::regex reference("<(p[A-Za-z]+)(?: [^>]*)?>([^<]*)</\\1>");
  int count = 0;
  for (std::sregex_iterator it(doc.begin(), doc.end(), reference), end; it != end; ++it, ++count)
    EXPECT_NE(node((*it)[2].str()), nullptr) << (*it)[0].str();
  // Makes sure the pattern actually found references, so an empty match cannot pass by accident.
  EXPECT_GT(count, 100);
}

TEST_P(XmlClientTest, CategoriesFromRootPlaceEveryDescribedParameterWhereTheRegistryDoes) {
  ASSERT_FALSE(expected.empty());
  std::map<std::string, std::string> placed;
  std::set<std::string> seen;
  walk("Root", placed, seen);
  // Checks both ways: every expected parameter is reachable and placed in its category, and every
  // placed feature is an expected parameter.
  for (const auto& [name, e] : expected) {
    auto it = placed.find(name);
    ASSERT_NE(it, placed.end()) << name << " is not reachable from Root";
    EXPECT_EQ(it->second, e.category) << name;
  }
  for (const auto& [name, category] : placed)
    EXPECT_TRUE(expected.count(name)) << name << " in " << category << " is not described";
}

TEST_P(XmlClientTest, ClientReadsValuesLimitsEntriesAndLocks) {
  int locked = 0, values = 0;
  for (const auto& [name, e] : expected) {
    SCOPED_TRACE(name);
    ArvGcNode* n = node(name);
    ASSERT_NE(n, nullptr);
    GError* error = nullptr;
    // A write-only value register is not read; every other read matches the applet's answer.
    const bool readable = e.access & 1;
    int code = 0;
    switch (e.kind) {
      case PARAMINFO_INTEGER: {
        ASSERT_TRUE(ARV_IS_GC_INTEGER(n));
        auto* i = ARV_GC_INTEGER(n);
        if (readable) {
          const int32_t want = appletInt(e.id, &code);
          const int64_t got = arv_gc_integer_get_value(i, &error);
          // Only code 0 is compared as a value; any other code must show up as a client error
          // carrying that code.
          if (code == 0) {
            EXPECT_EQ(got, want);
          } else {
            expectReadRefused(error, code);
          }
        }
        // Min and max must be the applet's own query answers; the same error pointer is reused, so
        // a failure is caught by the check after the switch.
        EXPECT_EQ(arv_gc_integer_get_min(i, &error), query(FG_PARAMETER_QUERY_MIN, e.id, port));
        EXPECT_EQ(arv_gc_integer_get_max(i, &error), query(FG_PARAMETER_QUERY_MAX, e.id, port));
        if (e.inc >= 0) {
          EXPECT_EQ(arv_gc_integer_get_inc(i, &error), e.inc);
        }
        break;
      }
      case PARAMINFO_FLOAT: {
        ASSERT_TRUE(ARV_IS_GC_FLOAT(n));
        auto* f = ARV_GC_FLOAT(n);
        // The query flag is ORed into the id, and the applet has to answer both limit queries for
        // every float.
        const auto qmin = static_cast<int>(FG_PARAMETER_QUERY_MIN | e.id);
        const auto qmax = static_cast<int>(FG_PARAMETER_QUERY_MAX | e.id);
        double min = 0, max = 0;
        ASSERT_EQ(x().Fg_getParameterWithType(fg, qmin, &min, port, FG_PARAM_TYPE_DOUBLE), 0);
        ASSERT_EQ(x().Fg_getParameterWithType(fg, qmax, &max, port, FG_PARAM_TYPE_DOUBLE), 0);
        if (readable) {
          const double want = appletDouble(e.id, &code);
          const double got = arv_gc_float_get_value(f, &error);
          if (code == 0) {
            EXPECT_EQ(got, want);
          } else {
            expectReadRefused(error, code);
          }
        }
        EXPECT_EQ(arv_gc_float_get_min(f, &error), min);
        EXPECT_EQ(arv_gc_float_get_max(f, &error), max);
        break;
      }
      case PARAMINFO_ENUMERATION: {
        ASSERT_TRUE(ARV_IS_GC_ENUMERATION(n));
        auto* en = ARV_GC_ENUMERATION(n);
        guint count = 0;
        // The array is freed with g_free alone; the strings it points to are not freed here.
        const char** names = arv_gc_enumeration_dup_available_string_values(en, &count, &error);
        const std::vector<std::string> listed(names, names + count);
        g_free(names);
        std::vector<std::string> want;
        for (const auto& [value, entry] : e.entries) want.push_back(entry);
        // e.entries is ordered by value, so the expected names ascend by value, whatever order
        // they were registered in.
        EXPECT_EQ(listed, want) << "entries ascend by value";
        if (readable) {
          const int32_t v = appletInt(e.id, &code);
          const char* current = arv_gc_enumeration_get_string_value(en, &error);
          if (code == 0) {
            // The applet's current value must be one of the described entries, or the client could
            // not name it.
            ASSERT_TRUE(e.entries.count(v)) << v;
            EXPECT_EQ(std::string(current ? current : "(none)"), e.entries.at(v));
          } else {
            expectReadRefused(error, code);
          }
        }
        break;
      }
      case PARAMINFO_STRING:
        ASSERT_TRUE(ARV_IS_GC_STRING(n));
        if (readable) {
          const std::string want = appletString(e.id, &code);
          const char* got = arv_gc_string_get_value(ARV_GC_STRING(n), &error);
          if (code == 0) {
            EXPECT_EQ(std::string(got ? got : "(none)"), want);
          } else {
            expectReadRefused(error, code);
          }
        }
        break;
      default: ADD_FAILURE() << "kind " << e.kind;
    }
    // Any error still set here comes from a limit, increment or value read that should have
    // worked.
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    values += readable && code == 0;
    const bool isLocked = arv_gc_feature_node_is_locked(ARV_GC_FEATURE_NODE(n), &error);
    EXPECT_EQ(error, nullptr);
    g_clear_error(&error);
    // Access 0 or 1 has no write bit and must come out locked; 2, 3 and above must not.
    EXPECT_EQ(isLocked, e.access < 2) << "access " << e.access;
    locked += isLocked;
  }
  EXPECT_GT(values, 0);
  EXPECT_GT(locked, 0) << "some described parameter is read-only";
}

TEST_P(XmlClientTest, ClientWritesReachTheAppletAndRefusalsSurface) {
  std::set<std::string> accepted;
  for (const auto& [name, e] : expected) {
    SCOPED_TRACE(name);
    ArvGcNode* n = node(name);
    ASSERT_NE(n, nullptr);
    GError* error = nullptr;
    int code = 0;
    // A parameter without the write bit is written with its current value, so nothing changes even
    // if the write were accepted.
    if (!(e.access & 2)) {
      // A locked feature: the client does not stop the write, the applet does.
      if (e.kind == PARAMINFO_INTEGER || e.kind == PARAMINFO_ENUMERATION)
        arv_gc_integer_set_value(ARV_GC_INTEGER(n), appletInt(e.id), &error);
      else if (e.kind == PARAMINFO_FLOAT)
        arv_gc_float_set_value(ARV_GC_FLOAT(n), appletDouble(e.id), &error);
      else
        arv_gc_string_set_value(ARV_GC_STRING(n), appletString(e.id).c_str(), &error);
      EXPECT_NE(error, nullptr);
      // The client forwards the write instead of enforcing the lock itself, so the refusal has to
      // come from the applet as ERR_READ_ONLY.
      EXPECT_EQ(context.lastCode, ERR_READ_ONLY);
      g_clear_error(&error);
      continue;
    }
    // A value within the limits, then the current one. An applet that keeps no readable value
    // (an action) or refuses every value (a setting the design cannot realise) still has to
    // give the client its own answer.
    bool ok = false;
    switch (e.kind) {
      case PARAMINFO_INTEGER: {
        auto* i = ARV_GC_INTEGER(n);
        const int32_t before = appletInt(e.id, &code);
        const bool readable = code == 0;
        const int64_t min = arv_gc_integer_get_min(i, nullptr);
        const int64_t max = arv_gc_integer_get_max(i, nullptr);
        // The step counts from 0: the smallest multiple at or above the minimum.
        int64_t v = min;
        // Rounds the minimum up to a multiple of inc. With min 5 and inc 4, (5+3)/4*4 = 8. For a
        // negative min, division truncates toward zero, which also rounds up: min -10 and inc 3
        // give -3*3 = -9.
        if (e.inc > 1) v = (min >= 0 ? (min + e.inc - 1) / e.inc : min / e.inc) * e.inc;
        // If rounding passed the maximum, the minimum itself is tried.
        std::vector<int64_t> candidates{v <= max ? v : min};
        // The current value is the fallback candidate for a setting that refuses every other
        // value.
        if (readable && before != candidates[0]) candidates.push_back(before);
        for (int64_t c : candidates) {
          ok = tryWrite(
              name, [&](GError** err) { arv_gc_integer_set_value(i, c, err); },
              [&] { return set(e.id, static_cast<int32_t>(c), port); },
              [&] { return !readable || appletInt(e.id) == c; });
          if (ok) break;
        }
        // The original value is restored directly, so later parameters and tests see the applet as
        // it was.
        if (readable) set(e.id, before, port);
        break;
      }
      case PARAMINFO_FLOAT: {
        auto* f = ARV_GC_FLOAT(n);
        const double before = appletDouble(e.id, &code);
        const bool readable = code == 0;
        const double min = arv_gc_float_get_min(f, nullptr);
        // Tries the minimum, or the maximum if the minimum is already the current value, so the
        // write is a real change.
        std::vector<double> candidates{min != before ? min : arv_gc_float_get_max(f, nullptr)};
        if (readable) candidates.push_back(before);
        for (double c : candidates) {
          ok = tryWrite(
              name, [&](GError** err) { arv_gc_float_set_value(f, c, err); },
              [&] { return setDoubleOnPort(e.id, c); },
              [&] { return !readable || appletDouble(e.id) == c; });
          if (ok) break;
        }
        if (readable) setDoubleOnPort(e.id, before);
        break;
      }
      case PARAMINFO_ENUMERATION: {
        auto* en = ARV_GC_ENUMERATION(n);
        const int32_t before = appletInt(e.id, &code);
        // The value counts as readable only if the applet answers and the answer is a described
        // entry; otherwise it cannot be written back by name.
        const bool readable = code == 0 && e.entries.count(before);
        std::vector<int32_t> candidates;
        for (const auto& [value, entry] : e.entries)
          if (candidates.empty() && (value != before || e.entries.size() == 1))
            candidates.push_back(value);
        if (readable && candidates.front() != before) candidates.push_back(before);
        for (int32_t c : candidates) {
          const std::string entry = e.entries.at(c);
          ok = tryWrite(
              name,
              [&](GError** err) { arv_gc_enumeration_set_string_value(en, entry.c_str(), err); },
              [&] { return set(e.id, c, port); },
              [&] { return !readable || appletInt(e.id) == c; });
          if (ok) break;
        }
        if (readable) set(e.id, before, port);
        break;
      }
      case PARAMINFO_STRING: {
        auto* s = ARV_GC_STRING(n);
        const std::string before = appletString(e.id, &code);
        const bool readable = code == 0;
        // The current text is written back unchanged. When it could not be read, the readback
        // check is skipped and only the refusal is compared.
        ok = tryWrite(
            name, [&](GError** err) { arv_gc_string_set_value(s, before.c_str(), err); },
            [&] { return setStringOnPort(e.id, before); },
            [&] { return !readable || appletString(e.id) == before; });
        break;
      }
    }
    if (ok) accepted.insert(name);
  }
  // The width must take a client write on both ports, and at least one other parameter must too.
  EXPECT_TRUE(accepted.count("FG_WIDTH"));
  EXPECT_GT(accepted.size(), 1u);

  // Limits and steps are the applet's to enforce; its refusals reach the client as errors.
  auto* width = ARV_GC_INTEGER(node("FG_WIDTH"));
  ASSERT_NE(width, nullptr);
  const int64_t max = arv_gc_integer_get_max(width, nullptr);
  const int64_t inc = arv_gc_integer_get_inc(width, nullptr);
  ASSERT_GT(inc, 1);
  struct Case {
    int64_t value;
    int code;
  } refused[] = {{max + inc, ERR_OUT_OF_RANGE}, {max - 1, ERR_NOT_ON_STEP}};
  for (const Case& c : refused) {
    GError* error = nullptr;
    arv_gc_integer_set_value(width, c.value, &error);
    EXPECT_NE(error, nullptr) << c.value;
    EXPECT_EQ(context.lastCode, c.code) << c.value;
    g_clear_error(&error);
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, XmlClientTest, ::testing::Values(0u, 1u),
                         [](const auto& info) { return info.param == 0 ? "A" : "B"; });

// The harness itself: a broken document must not pass unnoticed.
TEST(XmlClientHarness, ABrokenDocumentIsNoticed) {
  // Starts from an empty list, so only what this parse logs counts.
  watchGlib();
  const char broken[] =
      "<?xml version=\"1.0\"?>\n<RegisterDescription><Category Name='Root'><pFeature>X";
  // A truncated document with no device. Whether Aravis returns a parser or not, it must log at
  // least one complaint.
  ArvGc* gc = arv_gc_new(nullptr, broken, sizeof broken - 1);
  if (gc) g_object_unref(gc);
  EXPECT_FALSE(glibComplaints().empty()) << "GLib and Aravis said nothing";
  glibComplaints().clear();
}

// The document on disk, for the command-line checks.
class XmlFileTest : public AppletTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  void SetUp() override {
    AppletTest::SetUp();
    // mkdtemp replaces the X's in place; the directory holds the document and, for the schema
    // test, the extracted schema.
    char dir[] = "/tmp/velmora-xml-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    directory = dir;
    unsigned size = 0;
    ASSERT_EQ(x().Fg_getParameterInfoXML(fg, static_cast<int>(GetParam()), nullptr, &size), 0);
    std::vector<char> text(size);
    ASSERT_EQ(x().Fg_getParameterInfoXML(fg, static_cast<int>(GetParam()), text.data(), &size), 0);
    document = directory + "/applet.xml";
    // Writes the text up to its terminator, the same text the client tests parse.
    std::ofstream(document) << text.data();
  }
  void TearDown() override {
    // Both files are removed before the directory; std::remove can only remove a directory once it
    // is empty.
    std::remove(document.c_str());
    std::remove((directory + "/GenApiSchema_Version_1_0.xsd").c_str());
    std::remove(directory.c_str());
    AppletTest::TearDown();
  }
  std::string directory, document;
};

TEST_P(XmlFileTest, XmllintFindsItWellFormed) {
  int status = 0;
  // With --noout, xmllint prints nothing for a well-formed file, so any output at all counts as a
  // failure.
  const std::string out = run(std::string(XMLLINT_PROGRAM) + " --noout " + document, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");
}

// The schema travels inside an Aravis program as a resource; it is extracted for the test.
TEST_P(XmlFileTest, ValidatesAgainstTheGenApiSchemaBarEnumEntryNames) {
  const std::string schema = directory + "/GenApiSchema_Version_1_0.xsd";
  int status = 0;
  // Writes the schema resource into the test directory, where the document's schemaLocation names
  // the same file.
  const std::string extract = run(std::string(GRESOURCE_PROGRAM) + " extract " +
                                      ARAVIS_TEST_PROGRAM +
                                      " /org/aravis/GenApiSchema_Version_1_0.xsd > " + schema,
                                  &status);
  ASSERT_EQ(status, 0) << extract;
  const std::string out =
      run(std::string(XMLLINT_PROGRAM) + " --noout --schema " + schema + " " + document, &status);
  // Entry names such as "8bit" or "  Exsync" are the system's own, not identifiers.
  const std::regex entryName(
      "^.*:[0-9]+: element EnumEntry: Schemas validity error : Element "
      "'\\{http://www.genicam.org/GenApi/Version_1_0\\}EnumEntry', attribute 'Name': "
      "(\\[facet 'pattern'\\] The value '.*' is not accepted by the pattern "
      "'\\[A-Za-z\\]\\[0-9A-Za-z_\\]\\*'|'.*' is not a valid value of the atomic type "
      "'CName_t')\\.$");
  int complaints = 0;
  for (const std::string& line : splitLines(out)) {
    // xmllint's summary lines are not complaints; every other line must match the tolerated
    // pattern.
    if (line == document + " validates" || line == document + " fails to validate") continue;
    EXPECT_TRUE(std::regex_match(line, entryName)) << line;
    ++complaints;
  }
  // xmllint must exit with 0 exactly when no complaint was printed.
  EXPECT_EQ(status == 0, complaints == 0) << out;
  // The summary line must agree with the complaint count.
  EXPECT_NE(out.find(document + (complaints ? " fails to validate" : " validates")),
            std::string::npos)
      << out;
}

INSTANTIATE_TEST_SUITE_P(Ports, XmlFileTest, ::testing::Values(0u, 1u),
                         [](const auto& info) { return info.param == 0 ? "A" : "B"; });

}  // namespace
