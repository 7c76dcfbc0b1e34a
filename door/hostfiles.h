// The host game's files inside the driver: where they are, what has been
// read, the drop file's reading and writing and the record's writing back
// (the save step does both at the end). The records are in door/door.h.
#pragma once
#include <string>
#include "door/door.h"

extern bool RecordLoaded;       // read and not yet written back by a forced exit
extern bool DropFileRead;       // ReadDropFile succeeded
extern std::string PlayerFilePath;
extern std::string DropFilePath;

void ReadDropFile();
void WriteDropFile();
void WritePlayerRecord();
