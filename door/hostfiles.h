// The host game's files inside the driver: where they are and the drop
// file's reading and writing. The records themselves are in door/door.h.
#pragma once
#include <string>
#include "door/door.h"

extern bool DropFileRead;       // ReadDropFile succeeded
extern std::string PlayerFilePath;
extern std::string DropFilePath;

void ReadDropFile();
void WriteDropFile();
