#pragma once
// The AAX effect description of Tarnvel and its two creation procedures.

#include "AAX_ICollection.h"

// The texts the description walks; the module describes the product's.
struct AaxEffectTexts
{
  const char* names; // "Tarnvel\nZEZE"
  const char* channelIO; // "1-1 2-2"
  const char* mfrNames; // "Hollowfen\nHollowfen\nRevo"
};

// The product's texts.
AaxEffectTexts TarnvelAaxTexts();

// Registration thread: DescribeAaxEffect with the given texts.
AAX_Result DescribeAaxEffectWith(AAX_ICollection* collection, const AaxEffectTexts& texts);

// The stem format of a side with count channels.
uint32_t AaxStemFormatForChannels(int count);

// Creation procedures, called by the host by id (0 and 1) on its own thread.
AAX_IEffectParameters* CreateTarnvelParameters();
AAX_IEffectGUI* CreateTarnvelGUI();
