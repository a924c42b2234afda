#pragma once
// Product configuration, fixed when the deliverables are built.

#include <cstdint>

// A four-character id as a 32-bit value, first character in the top byte.
constexpr uint32_t FourCC(const char (&s)[5])
{
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

#define PLUG_NAME "Tarnvel"
#define PLUG_NAME_SHORT "ZEZE"
#define PLUG_MFR "Hollowfen"
#define PLUG_MFR_SHORT "Hollowfen"
#define PLUG_MFR_ABBREV "Revo"
#define PLUG_VER 0x10100
#define PLUG_CHANNEL_IO "1-1 2-2"
#define PLUG_LATENCY 0
#define PLUG_IS_INST false
#define PLUG_DOES_MIDI false
#define PLUG_DOES_STATE_CHUNKS false
#define PLUG_SC_CHANS 0

// Names handed to hosts: one text, entries separated by line feeds, full name first.
#define PLUG_NAMES_FOR_HOST PLUG_NAME "\n" PLUG_NAME_SHORT
#define PLUG_MFR_NAMES_FOR_HOST PLUG_MFR "\n" PLUG_MFR_SHORT "\n" PLUG_MFR_ABBREV

constexpr uint32_t kPlugUniqueID = FourCC("Trnv");
constexpr uint32_t kPlugMfrID = FourCC("Hwfn");
constexpr uint32_t kPlugTypeIDs[] = {FourCC("EFN1"), FourCC("EFN2")}; // one per channel configuration
constexpr uint32_t kAudioSuiteIDs[] = {FourCC("EFA1"), FourCC("EFA2")};
constexpr int kPlugVersionValue = 1; // handed to the RTAS group with the product names

#define PLUG_CATEGORY "Effect"
#define AAX_EFFECT_ID "com.Hollowfen.aax.Tarnvel"
#define BUNDLE_ID "com.Hollowfen.standalone.Tarnvel"

constexpr int kEditorWidth = 750;
constexpr int kEditorHeight = 400;
constexpr int kEditorFPS = 0; // the toolkit's default

static_assert(FourCC("EFN1") == 0x45464E31);
