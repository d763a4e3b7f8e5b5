// The GenApi register description of one port's parameters. Every "register" of the document is
// a parameter id (optionally with the query bits) that a client reads and writes through the
// frame-grabber parameter calls.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "parameters/vek_parameter.h"

class Fg_StdMaster;
class ParameterRegistry;

namespace velmora::xml {

// The five markup bytes become entities; every other byte is copied unchanged.
std::string escape(const std::string& text);
// Keeps letters anywhere, digits and '_' after the first kept byte, drops everything else.
std::string cleanIdentifier(const std::string& text);

// Register addresses derived from a parameter id.
uint32_t minimumAddress(int32_t id);
uint32_t maximumAddress(int32_t id);
uint32_t accessAddress(int32_t id);

}  // namespace velmora::xml

// A literal range for the selector variants.
struct SelectorRange {
  int64_t value = 0, min = 0, max = 0, inc = 1;
};

class ParameterInfoGeneratorBase {
 public:
  ParameterInfoGeneratorBase(std::ostream& out, unsigned int port,
                             const std::set<std::string>* names)
      : out(out), port(port), names(names) {}
  virtual ~ParameterInfoGeneratorBase() = default;
  ParameterInfoGeneratorBase(const ParameterInfoGeneratorBase&) = delete;
  ParameterInfoGeneratorBase& operator=(const ParameterInfoGeneratorBase&) = delete;

  virtual void emitFloatSelector(const VekParameter& record, const SelectorRange& selector,
                                 double min, double max) = 0;
  virtual void emitIntegerSelector(const VekParameter& record, const SelectorRange& selector,
                                   int64_t min, int64_t max, int64_t step) = 0;
  virtual void emitEnumeration(const VekParameter& record,
                               const std::vector<EnumInfo::Item>& entries) = 0;
  virtual void emitString(const VekParameter& record) = 0;
  virtual void emitFloat(const VekParameter& record, double def, double min, double max,
                         double step) = 0;
  virtual void emitInteger(const VekParameter& record, int64_t def, int64_t min, int64_t max,
                           int64_t step) = 0;

 protected:
  std::ostream& out;
  unsigned int port;
  const std::set<std::string>* names;  // carried for emitters that need it
};

class ParameterInfoGeneratorXML : public ParameterInfoGeneratorBase {
 public:
  using ParameterInfoGeneratorBase::ParameterInfoGeneratorBase;

  void emitFloatSelector(const VekParameter& record, const SelectorRange& selector, double min,
                         double max) override;
  void emitIntegerSelector(const VekParameter& record, const SelectorRange& selector, int64_t min,
                           int64_t max, int64_t step) override;
  void emitEnumeration(const VekParameter& record,
                       const std::vector<EnumInfo::Item>& entries) override;
  void emitString(const VekParameter& record) override;
  void emitFloat(const VekParameter& record, double def, double min, double max,
                 double step) override;
  void emitInteger(const VekParameter& record, int64_t def, int64_t min, int64_t max,
                   int64_t step) override;

 private:
  void accessPair(const std::string& n, int32_t id);
  void valueBody(const VekParameter& record, int length);
  void limitBody(uint32_t address, int length);
  void descriptionAndLock(const VekParameter& record, const std::string& n);
  void selectorNode(const std::string& n, const SelectorRange& selector);
};

namespace velmora::xml {

struct DocumentInfo {
  std::string modelName;
  unsigned int majorVersion = 0;
  unsigned int minorVersion = 0;
};

// The whole document for one port (0 or 1), built from the registry in ascending id order.
std::string buildDocument(const ParameterRegistry& registry, unsigned int port,
                          const DocumentInfo& info);
// The document of the applet behind `master`: model name and versions from the master and board.
std::string buildDocument(const Fg_StdMaster& master, unsigned int port);

// The size protocol of the exports that hand out a text: with a null buffer only *size is set
// (length + 1); a buffer of *size bytes gets the text and its zero, or -500 when too small.
int handOutText(const std::string& text, char* buffer, unsigned int* size);

// Fg_getParameterInfoXML: the size protocol over buildDocument.
int getParameterInfoXML(const Fg_StdMaster& master, int port, char* buffer,
                        unsigned int* bufferLength);

}  // namespace velmora::xml
