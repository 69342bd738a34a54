/*
 * Checks the two ways the library reports failure: the log line built from a pending device error,
 * and the last-error text that API calls leave behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "QzalFixture.h"
#include "qzal/QZAL_Error.h"

TEST(QzalErrorReport, DeviceErrorReportIsExact) {
  QzalLog log;
  // Clears an error left by an earlier test, so the first check really starts from none.
  qzalGetError();
  EXPECT_EQ(QZAL_CheckALError("Playing source", "QZAL_Playback.cpp", "Audio_StartSoundNoise", 42), 0u);
  EXPECT_TRUE(QzalLog::Take().empty());
  struct Case {
    uint32_t code;
    const char* name;
  } cases[] = {{0xA001, "Invalid name"},      {0xA002, "Invalid enum"},  {0xA003, "Invalid value"},
               {0xA004, "Invalid operation"}, {0xA005, "Out of memory"}, {0xB000, "Unknown error"}};
  // The code is printed in decimal, so 0xA001 appears as 40961. 0xB000 stands for codes without a
  // name of their own.
  for (const Case& c : cases) {
    qzalSetError(c.code);
    EXPECT_EQ(QZAL_CheckALError("Setting source gain", "QZAL_Library.cpp", "QZAL_Tick", 7), c.code);
    auto lines = QzalLog::Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 2);
    EXPECT_EQ(lines[0].second, "OpenAL Error: " + std::to_string(c.code) + " (" + c.name +
                                   ")\n    After: Setting source gain\n    In file: QZAL_Library.cpp\n    In function: "
                                   "QZAL_Tick\n    On line: 7\n");
    EXPECT_EQ(qzalGetError(), 0u) << "reading the error clears it";
  }
}

TEST(QzalErrorReport, SuccessKeepsTheLastFailureText) {
  QZAL_SetLastError(5, "Index did not map to an existing audio asset\n");
  int32_t available = 0;
  EXPECT_EQ(QZAL_EngineIsAvailable(&available), 0);
  EXPECT_STREQ(QZAL_GetLastError(), "Index did not map to an existing audio asset\n");
  // A failing call does replace the text, which shows that the success above left it alone on
  // purpose.
  EXPECT_EQ(QZAL_EngineIsAvailable(nullptr), 3);
  EXPECT_STREQ(QZAL_GetLastError(), "A given parameter was nullptr\n");
}
