// Fg_getParameterInfoXML of the real applet: the size protocol and the document frame.
#include <algorithm>
#include <string>
#include <vector>

#include "applet_fixture.h"

namespace {

class XmlExportTest : public AppletTest {
 protected:
  int xml(int port, char* buffer, unsigned* size) {
    // A null buffer asks only for the size; the size is read and written through the pointer.
    return x().Fg_getParameterInfoXML(fg, port, buffer, size);
  }
  std::string document(int port) {
    unsigned size = 0;
    EXPECT_EQ(xml(port, nullptr, &size), 0);
    std::vector<char> text(size);
    EXPECT_EQ(xml(port, text.data(), &size), 0);
    // The string stops at the terminator the export writes.
    return std::string(text.data());
  }
};

TEST_F(XmlExportTest, SizeQueryThenExactBufferThenOneByteLess) {
  for (int port : {0, 1}) {
    unsigned need = 0;
    ASSERT_EQ(xml(port, nullptr, &need), 0);
    ASSERT_GT(need, 1000u);

    // Filled with 'x', so the terminator check below proves the export wrote it.
    std::vector<char> buffer(need, 'x');
    unsigned size = need - 1;
    EXPECT_EQ(xml(port, buffer.data(), &size), ERR_NO_MEMORY);
    // A buffer one byte too small is refused, and the length is left as the caller passed it.
    EXPECT_EQ(size, need - 1) << "the length is left unchanged";

    size = need;
    ASSERT_EQ(xml(port, buffer.data(), &size), 0);
    EXPECT_EQ(size, need);
    // The size needed counts the terminator: the text is need-1 bytes, followed by a NUL.
    EXPECT_EQ(std::string(buffer.data()).size(), need - 1);
    EXPECT_EQ(buffer[need - 1], '\0');

    size = 0;
    // Passing a buffer with zero length is refused like any other buffer that is too small.
    EXPECT_EQ(xml(port, buffer.data(), &size), ERR_NO_MEMORY);
    EXPECT_EQ(size, 0u);
  }
}

TEST_F(XmlExportTest, FailuresDoNotTouchTheLastError) {
  int result = 0;
  get(424242, 0, &result);
  // Sets a known last error first, using an id the applet refuses.
  ASSERT_EQ(result, ERR_INVALID_PARAMETER);
  char byte = 0;
  unsigned size = 1;
  EXPECT_EQ(xml(0, &byte, &size), ERR_NO_MEMORY);
  // A failed XML call must leave the last error number as it was.
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), ERR_INVALID_PARAMETER);
}

TEST_F(XmlExportTest, PortsOtherThanAAndBAreRefused) {
  for (int port : {2, 3, -1}) {
    unsigned size = 0;
    EXPECT_EQ(xml(port, nullptr, &size), ERR_INVALID_PORT) << port;
    // A refused port leaves the size at 0.
    EXPECT_EQ(size, 0u);
  }
}

TEST_F(XmlExportTest, FrameCarriesTheAppletsNameAndDesignVersion) {
  const std::string doc = document(0);
  for (const char* line : {"\nModelName=\"Velmora\"\n", "\nVendorName=\"Zefo\"\n",
                           "\nMajorVersion=\"1\"\n", "\nMinorVersion=\"2\"\n"})
    EXPECT_NE(doc.find(line), std::string::npos) << line;
  // The tail is 32 + 23 = 55 characters, so finding it at size-55 shows the document ends with
  // exactly these two lines.
  EXPECT_EQ(doc.rfind("<Port Name=\"DevicePort\"></Port>\n</RegisterDescription>\n"),
            doc.size() - 55);
  // The window section's width is a described integer of both ports.
  EXPECT_NE(doc.find("<Integer Name='FG_WIDTH'>"), std::string::npos);
  EXPECT_NE(document(1).find("<Integer Name='FG_WIDTH'>"), std::string::npos);
}

}  // namespace
