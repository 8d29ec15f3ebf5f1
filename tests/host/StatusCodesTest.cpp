// Tests of the status table the host, the tool and the tests read meanings from.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "StatusCodes.h"

namespace {

using velmora::CodeInfo;

// Adds one table's codes to a set the caller owns, so passing the same set for a second table also
// finds a code repeated across the two.
template <size_t N>
void ExpectOneMeaningPerCode(const CodeInfo (&table)[N], std::set<int32_t> *seen) {
  for (const CodeInfo &row : table) {
    SCOPED_TRACE(row.code);
    // The bool from insert is false when the code was already in the set.
    EXPECT_TRUE(seen->insert(row.code).second) << "code tabled twice";
    // Fatal, because the next line would build a std::string from a null pointer; it leaves only
    // this helper, and the calling test goes on.
    ASSERT_NE(row.meaning, nullptr);
    EXPECT_NE(std::string(row.meaning), "");
  }
}

// The host's statuses are one number space across its two tables; the SDK's is another.
TEST(StatusCodes, EachCodeHasOneMeaningInItsNumberSpace) {
  std::set<int32_t> host;
  ExpectOneMeaningPerCode(velmora::kStatusMeanings, &host);
  ExpectOneMeaningPerCode(velmora::kHostCheckMeanings, &host);
  std::set<int32_t> sdk;
  ExpectOneMeaningPerCode(velmora::kSdkResultMeanings, &sdk);
  for (const int32_t code : sdk) EXPECT_EQ(host.count(code), 0u) << code;
}

TEST(StatusCodes, LookupGivesTheRowsMeaningOrNull) {
  EXPECT_STREQ(velmora::CodeMeaning(velmora::kStatusMeanings, FG_ERR_TIMEOUT),
               "waiting for a frame failed or timed out");
  EXPECT_STREQ(velmora::CodeMeaning(velmora::kHostCheckMeanings, VHOST_ERR_BAD_FREE),
               "release of a pointer that is not live (also null)");
  EXPECT_STREQ(velmora::CodeMeaning(velmora::kSdkResultMeanings, ATM_IDLE),
               "no acquisition is in progress");
  // A code from another table's number space gives null, not a neighbouring row.
  EXPECT_EQ(velmora::CodeMeaning(velmora::kStatusMeanings, VHOST_ERR_BAD_FREE), nullptr);
  EXPECT_EQ(velmora::CodeMeaning(velmora::kStatusMeanings, ATM_IDLE), nullptr);
  EXPECT_EQ(velmora::CodeMeaning(velmora::kSdkResultMeanings, FG_OK), nullptr);
  // Compiles only while the lookup and its table stay constexpr.
  static_assert(velmora::CodeMeaning(velmora::kStatusMeanings, FG_OK) != nullptr,
                "the table is usable at compile time");
}

}  // namespace
