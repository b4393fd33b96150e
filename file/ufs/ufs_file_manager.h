// The source that reads kernels and images from a UFS partition of a block device (a storage
// card the platform names DSK1:, DSK2: ...): the FileManager face of winblk and the UFS reader.
// A root, an open or a read that fails is told on the console in one line naming the disk and
// the reason ("DSK1: sector 1234 can't be read (error 23).").
#pragma once
#include <cstdint>

#include "file/file_manager.h"
#include "file/ufs/winblk.h"
#include "platform/heap.h"

namespace kestrel {

class UfsFileManager final : public FileManager {
 public:
  explicit UfsFileManager(ConsoleSlot console);
  // Closes the open file and the device: the disk opens exclusively, and the next boot
  // attempt's manager opens it again.
  ~UfsFileManager() override;

  // "N:..." with N from 1 to 9 selects DSKN:, anything else DSK1:; the rest of the text is not
  // used (names are looked up from the root). Opens the disk and finds the partition.
  bool setRoot(const char16_t* directory) override;
  bool open(const char16_t* name) override;
  std::uint32_t size() override;
  void close() override;
  std::int32_t read(void* buffer, std::uint32_t length, std::uint32_t offset) override;
  // Nothing is ever written: 0.
  std::int32_t write(const void* buffer, std::uint32_t length, std::uint32_t offset) override;
  bool seek(std::uint32_t offset) override;

  // The open-file record (for tests): device and file-system data.
  const OpenFile* openFile() const { return file_.get(); }

 private:
  // One console line: the disk and why the last operation on it failed.
  void printReason();

  ce::HeapPtr<OpenFile> file_;
  int unit_ = 1;
  bool readFailed_ = false;  // the failure of a read of the open file was told
};

}  // namespace kestrel
