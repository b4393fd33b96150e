/*
 * Builds the hand-off image as bytes and writes it to a file. encodeHandoffImageHeader lays out
 * fixed words, an optional block of machine state and the two cut names, padded to four bytes.
 * appendHandoffFrameRecord adds one address-plus-frame record. writeHandoffImage writes the
 * header, pulls records from a FrameSource callback, and checks how many arrived against the count
 * already in the header.
 */
#include "platform/handheld/handoff_image.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/bytes.h"

namespace handheld {

namespace {

// Appends the four bytes that ce::putLe32 produces for v, so every header word is encoded the same
// way.
void appendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t b[4];
  ce::putLe32(b, v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace

std::vector<std::uint8_t> encodeHandoffImageHeader(Family family, const std::string& profile,
                                                   const std::string& processor, const std::uint32_t (&r)[4],
                                                   std::uint32_t frameCount, const HandoffMachineState* machine) {
  // The lengths written below are those of the cut names, so a 300-character profile records 255
  // and stores only its first 255 bytes.
  std::string p = profile.substr(0, HandoffMaxProfileName);
  std::string q = processor.substr(0, HandoffMaxProcessorName);
  std::vector<std::uint8_t> header;
  appendLe32(header, HandoffImageMagic);
  // The version word tells a reader whether the five machine-state words follow the frame count.
  appendLe32(header, machine ? HandoffImageVersion : HandoffImageVersionFlat);
  // PXA2x0 is stored as 1, the other family as 0.
  appendLe32(header, family == Family::PXA2x0 ? 1 : 0);
  for (std::uint32_t v : r) appendLe32(header, v);
  appendLe32(header, static_cast<std::uint32_t>(p.size()));
  appendLe32(header, static_cast<std::uint32_t>(q.size()));
  appendLe32(header, frameCount);
  if (machine) {
    for (std::uint32_t v : {machine->control, machine->table, machine->domains, machine->cpsr, machine->routine})
      appendLe32(header, v);
  }
  header.insert(header.end(), p.begin(), p.end());
  // Zero bytes then pad the header to a multiple of four: ten words (40 bytes) plus names of 5 and
  // 6 bytes end at 51, so one zero byte makes 52.
  header.insert(header.end(), q.begin(), q.end());
  while (header.size() % 4) header.push_back(0);
  return header;
}

void appendHandoffFrameRecord(std::vector<std::uint8_t>& out, std::uint32_t physical, const std::uint8_t* bytes) {
  appendLe32(out, physical);
  out.insert(out.end(), bytes, bytes + HandoffFrameSize);
}

bool writeHandoffImage(const std::filesystem::path& file, Family family, const std::string& profile,
                       const std::string& processor, const std::uint32_t (&r)[4], std::uint32_t frameCount,
                       const FrameSource& frames, std::string& error, const HandoffMachineState* machine) {
  const std::vector<std::uint8_t> header = encodeHandoffImageHeader(family, profile, processor, r, frameCount, machine);
  // errno is cleared so the messages below add the system's reason only when a failing call set
  // one.
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    // Which file, and why: the system's reason when it gave one.
    error = "can't create " + file.string() + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  std::uint32_t written = 0;
  if (frames) {
    frames([&](std::uint32_t physical, const std::uint8_t* data) {
      // Frames past frameCount are dropped here, so the file never holds more records than the
      // header announces.
      if (written == frameCount) return;
      std::vector<std::uint8_t> record;
      appendHandoffFrameRecord(record, physical, data);
      out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
      ++written;
    });
  }
  out.flush();
  // Too few frames is reported ahead of a stream error, and the partly written file stays on disk.
  if (written != frameCount) {
    error = "the frames written do not match the frame count";
    return false;
  }
  if (!out) {
    error = "can't write " + file.string() + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  return true;
}

}  // namespace handheld
