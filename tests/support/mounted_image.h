// A real FAT or NTFS file system for tests: an image file in a temporary
// directory, made by the file system's own tool (mkfs.vfat, mkntfs) and
// mounted read-write through FUSE (fusefat, ntfs-3g) on a mount point beside
// it. The object unmounts and removes everything when it goes, after a
// failed test too; a mount that stays busy is detached, and a test process
// that dies takes the mount with it (its driver ends and unmounts).
//
// Where this machine cannot mount one (not root, no /dev/fuse, a tool
// missing, the mount refused), nothing is mounted and unavailable() says why
// in one line; a test then skips:
//
//   testsupport::MountedImage image(testsupport::FileSystem::kFat);
//   if (!image.mounted()) GTEST_SKIP() << image.unavailable();
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace testsupport {

enum class FileSystem { kFat, kNtfs };

// "FAT (fusefat)" or "NTFS (ntfs-3g)", for messages and test names.
std::string_view FileSystemName(FileSystem fileSystem);
void PrintTo(FileSystem fileSystem, std::ostream* out);

class MountedImage {
 public:
  // 32 MiB: FAT16 from mkfs.vfat, as on a DOS hard disk, and quick to make.
  static constexpr uint64_t kDefaultSize = uint64_t{32} << 20;

  explicit MountedImage(FileSystem fileSystem, uint64_t size = kDefaultSize);
  ~MountedImage();
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;

  bool mounted() const { return driver_ > 0; }
  // Why nothing is mounted, in one line; empty when mounted.
  const std::string& unavailable() const { return unavailable_; }
  FileSystem fileSystem() const { return fileSystem_; }

  // The mount point: the root directory of the file system.
  const std::filesystem::path& path() const { return mountPoint_; }
  std::filesystem::path operator/(std::string_view name) const { return mountPoint_ / name; }
  const std::filesystem::path& image() const { return image_; }
  // The process id of the FUSE driver serving the mount.
  pid_t driver() const { return driver_; }

  // How Remount ends the mount it replaces.
  enum class Stop {
    kUnmount,     // unmounted: the driver writes everything out and ends
    kKillDriver,  // the driver killed (SIGKILL): what it had not written to the image
                  // yet is lost. (fusefat and ntfs-3g write through at once, and the
                  // image file stays in the host's cache: no power cut.)
  };
  // Ends the mount, then mounts the same image again on the same mount
  // point. Throws std::runtime_error when the mount is busy (something in
  // it is still open or the current directory of a process) or the image
  // does not mount again.
  void Remount(Stop stop = Stop::kUnmount);

  // Ends the mount, runs the file system's own checker on the image with
  // repairs turned off (fsck.fat -n, ntfsfix -n), and mounts it again.
  // Answers "" when the checker found nothing wrong, else what it said.
  // Throws as Remount does.
  std::string Check();

 private:
  // Starts the driver and waits for its mount; "" or why it failed.
  std::string Mount();
  // Ends the mount and the driver. With `detach`, a mount still busy after
  // a while is detached (lazy unmount) and its driver killed; without, it
  // stays mounted and the answer says so. "" when it is gone.
  std::string Unmount(bool detach);
  std::string DriverLog() const;

  FileSystem fileSystem_;
  std::string unavailable_;
  TempDir dir_;
  std::filesystem::path image_;
  std::filesystem::path mountPoint_;
  std::filesystem::path log_;
  std::string driverProgram_;
  pid_t driver_ = -1;
};

}  // namespace testsupport
