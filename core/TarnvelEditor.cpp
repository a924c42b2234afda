#include "Tarnvel.h"

void Tarnvel::CreateEditor()
{
  MakeDefaultPreset("-", 1);
}
