// UfsFileManager: the disk is chosen and opened by setRoot; each open attaches a file of the
// UFS reader to the same open-file record.
#include "file/ufs/ufs_file_manager.h"

#include "file/ufs/ufs.h"
#include "platform/heap.h"

namespace kestrel {

UfsFileManager::UfsFileManager(ConsoleSlot console) : FileManager(console) {
  file_.reset(ce::heapNew<OpenFile>());
  if (file_) file_->device = &winblkEntry;
  this->console().print(u"FileManager: UFS\n");
}

UfsFileManager::~UfsFileManager() {
  // The UFS file goes with the record; the device is winblk's to close.
  if (file_) winblkClose(file_.get());
}

void UfsFileManager::printReason() {
  if (file_ && file_->reason[0] != u'\0') {
    console().print(u"DSK%d: %s.\n", unit_, file_->reason);
  } else {
    console().print(u"DSK%d: failed.\n", unit_);
  }
}

bool UfsFileManager::setRoot(const char16_t* directory) {
  char root[260];
  if (!file_) return false;
  // A second root replaces the first: its file and device are let go before the new disk opens.
  ufsClose(file_.get());
  winblkClose(file_.get());
  if (!toAscii(root, directory, sizeof root)) {
    console().print(u"the root \"%s\" can't be converted to 8-bit text.\n", directory);
    return false;
  }
  unit_ = root[0] >= '1' && root[0] <= '9' && root[1] == ':' ? root[0] - '0' : 1;
  if (winblkOpen(file_.get(), "DSK", unit_, 0) != 0) {
    printReason();
    return false;
  }
  return true;
}

bool UfsFileManager::open(const char16_t* name) {
  if (!file_ || !toAscii(nameBuffer_, name, sizeof nameBuffer_)) return false;
  readFailed_ = false;
  // Without a disk the root's failure has been told already.
  const int error = file_->deviceData ? ufsOpen(nameBuffer_, file_.get()) : ENoDevice;
  console().print(u"open file \"%s\" ", name);
  if (error != 0) {
    console().print(u"failed.\n");
    if (file_->deviceData) printReason();
    return false;
  }
  console().print(u"(%d byte).\n", size());
  return true;
}

std::uint32_t UfsFileManager::size() {
  UfsStat status;
  ufsStat(file_.get(), &status);
  return status.size;
}

void UfsFileManager::close() {
  if (file_) ufsClose(file_.get());
}

std::int32_t UfsFileManager::read(void* buffer, std::uint32_t length, std::uint32_t offset) {
  if (!file_ || !file_->fileSystemData) return 0;
  if (offset != CurrentPosition) ufsSeek(file_.get(), static_cast<std::int32_t>(offset));
  std::uint32_t remaining = length;
  if (ufsRead(file_.get(), buffer, length, &remaining) != 0 && !readFailed_) {
    // Told once per open: callers read on after a short count to meet the failure again.
    readFailed_ = true;
    printReason();
  }
  return static_cast<std::int32_t>(length - remaining);
}

std::int32_t UfsFileManager::write(const void* buffer, std::uint32_t length, std::uint32_t offset) {
  if (!file_ || !file_->fileSystemData) return 0;
  if (offset != CurrentPosition) ufsSeek(file_.get(), static_cast<std::int32_t>(offset));
  ufsWrite(file_.get(), buffer, length, nullptr);
  return 0;
}

bool UfsFileManager::seek(std::uint32_t offset) {
  if (file_) ufsSeek(file_.get(), static_cast<std::int32_t>(offset));
  return true;
}

}  // namespace kestrel
