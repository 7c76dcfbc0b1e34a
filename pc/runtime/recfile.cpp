// Files of fixed-size records on top of the DOS handles.
#include "pc/recfile.h"

#include "pc/dos.h"

namespace pc {

// Record access keeps no position of its own: RecSeek moves the handle's offset, and each read or
// write carries on from there. RecReset must succeed first; a closed or never opened file answers
// 103.
int RecReset(RecordFile& f, const std::string& dosName, uint16_t recordSize) {
  f = RecordFile{};
  int handle;
  if (int err = DosOpen(dosName, OpenMode::ReadWrite, handle)) return err;
  f.handle = handle;
  f.recordSize = recordSize;
  return 0;
}

int RecSeek(RecordFile& f, uint32_t record) {
  if (f.handle < 0) return kFileNotOpen;
  // Multiplied in 64 bits so that a large product cannot wrap: record 16777216 of size 256 gives
  // 4294967296, one past the limit, and returns 100.
  uint64_t offset = uint64_t(record) * f.recordSize;
  if (offset > 0xFFFFFFFFull) return kReadPastEnd;
  return DosSeek(f.handle, uint32_t(offset));
}

int RecRead(RecordFile& f, void* record) {
  if (f.handle < 0) return kFileNotOpen;
  uint32_t got = 0;
  if (int err = DosRead(f.handle, record, f.recordSize, got)) return err;
  return got < f.recordSize ? kReadPastEnd : 0;
}

int RecWrite(RecordFile& f, const void* record) {
  if (f.handle < 0) return kFileNotOpen;
  uint32_t put = 0;
  if (int err = DosWrite(f.handle, record, f.recordSize, put)) return err;
  return put < f.recordSize ? kDiskWriteError : 0;
}

int RecClose(RecordFile& f) {
  if (f.handle < 0) return kFileNotOpen;
  int err = DosClose(f.handle);
  f = RecordFile{};
  return err;
}

}  // namespace pc
