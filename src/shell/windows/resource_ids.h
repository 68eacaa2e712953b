// Ids shared by the program's resource script and its code.
#pragma once
#define SORVIK_ICON_ID 1
