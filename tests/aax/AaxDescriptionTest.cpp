// The description walking other name and configuration texts, in process.

#include "AaxModule.h"
#include "AAX_VCollection.h"
#include "TarnvelAAX.h"

#include <gtest/gtest.h>

using namespace aax_host;

namespace {

Registration DescribeWith(const AaxEffectTexts& texts)
{
  return RunRegistration([&](IACFUnknown* host, IACFUnknown** def) {
    *def = nullptr;
    AAX_VCollection collection(host);
    return DescribeAaxEffectWith(&collection, texts);
  });
}

Registration DescribeChannels(const char* channelIO)
{
  AaxEffectTexts texts = TarnvelAaxTexts();
  texts.channelIO = channelIO;
  return DescribeWith(texts);
}

TEST(AaxStemFormat, ByChannelCount)
{
  const std::pair<int, uint32_t> table[] = {
    {-7, AAX_eStemFormat_None},   {-1, AAX_eStemFormat_None}, {0, AAX_eStemFormat_None},    {1, AAX_eStemFormat_Mono},
    {2, AAX_eStemFormat_Stereo},  {3, AAX_eStemFormat_LCR},   {4, AAX_eStemFormat_Quad},    {5, AAX_eStemFormat_5_0},
    {6, AAX_eStemFormat_5_1},     {7, AAX_eStemFormat_6_1},   {8, AAX_eStemFormat_7_1_DTS}, {9, AAX_eStemFormat_None},
    {65538, AAX_eStemFormat_None}};
  for (const auto& [count, format] : table) EXPECT_EQ(AaxStemFormatForChannels(count), format) << count;

  // Out-of-range counts still describe a component, with the "none" format.
  const Registration reg = DescribeChannels("0-9 -3-8");
  ASSERT_EQ(reg.result, AAX_SUCCESS);
  const auto& comps = reg.effects.at(0).components;
  ASSERT_EQ(comps.size(), 2u);
  EXPECT_EQ(uint32_t(comps[0].PropertyValue(AAX_eProperty_InputStemFormat)), AAX_eStemFormat_None);
  EXPECT_EQ(uint32_t(comps[0].PropertyValue(AAX_eProperty_OutputStemFormat)), AAX_eStemFormat_None);
  EXPECT_EQ(uint32_t(comps[1].PropertyValue(AAX_eProperty_InputStemFormat)), AAX_eStemFormat_None);
  EXPECT_EQ(uint32_t(comps[1].PropertyValue(AAX_eProperty_OutputStemFormat)), AAX_eStemFormat_7_1_DTS);
}

// Each token that reads as "%d-%d" from its position yields a component and
// takes the next ids; the others are skipped and take none.
TEST(AaxDescription, ConfigurationTokens)
{
  struct Case
  {
    const char* text;
    std::vector<std::pair<int, int>> components; // channel counts, in order
  };
  const Case cases[] = {
    {"1-1 2-2", {{1, 1}, {2, 2}}},
    {"", {}},
    {"stereo", {}},
    {"1- 2-2", {{1, 2}, {2, 2}}}, // the second number may follow blanks
    {"x 1-2", {{1, 2}}},
    {"2-1x 1", {{2, 1}}},
    {"3-3,4-4", {{3, 3}}},
    {" 1-1", {{1, 1}, {1, 1}}}, // a leading blank: read once from 0, once after it
    {"1-1 2-2 1-2", {{1, 1}, {2, 2}}}, // two ids of each kind: no third component
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const Registration reg = DescribeChannels(c.text);
    ASSERT_EQ(reg.result, AAX_SUCCESS);
    const auto& comps = reg.effects.at(0).components;
    ASSERT_EQ(comps.size(), c.components.size());
    for (size_t i = 0; i < comps.size(); ++i)
    {
      EXPECT_EQ(comps[i].PropertyValue(AAX_eProperty_InputStemFormat) & 0xFFFF, c.components[i].first);
      EXPECT_EQ(comps[i].PropertyValue(AAX_eProperty_OutputStemFormat) & 0xFFFF, c.components[i].second);
      EXPECT_EQ(uint32_t(comps[i].PropertyValue(AAX_eProperty_PlugInID_Native)), 0x45464E31u + i);
      EXPECT_EQ(uint32_t(comps[i].PropertyValue(AAX_eProperty_PlugInID_AudioSuite)), 0x45464131u + i);
    }
  }
}

TEST(AaxDescription, NameTokens)
{
  struct Case
  {
    const char* names;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
    {"Tarnvel\nZEZE", {"Tarnvel", "ZEZE"}}, {"\nZEZE", {}}, {"Tarnvel\n", {"Tarnvel"}}, {"A\n\nB", {"A"}}, {"", {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.names);
    AaxEffectTexts texts = TarnvelAaxTexts();
    texts.names = c.names;
    texts.mfrNames = c.names;
    const Registration reg = DescribeWith(texts);
    EXPECT_EQ(reg.result, AAX_SUCCESS);
    ASSERT_EQ(reg.effects.size(), 1u);
    EXPECT_EQ(reg.effects[0].names, c.expected);
    EXPECT_EQ(reg.packageNames, c.expected);
    EXPECT_EQ(reg.manufacturerNames, c.expected);
  }
}

} // namespace
