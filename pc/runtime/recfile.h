// Typed record files: fixed-size records, record n at byte n * size.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

struct RecordFile {
  int handle = -1;
  uint16_t recordSize = 0;
};

int RecReset(RecordFile& f, const std::string& dosName, uint16_t recordSize);  // read/write, must exist
int RecSeek(RecordFile& f, uint32_t record);
int RecRead(RecordFile& f, void* record);        // 100 when a whole record could not be read
int RecWrite(RecordFile& f, const void* record); // 101 when it could not all be written
int RecClose(RecordFile& f);

}  // namespace pc
